// The POSIX forms of the platform rules that the Windows build spells differently (see
// tests/windows/platform_test.cpp for those).

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/process.h"

namespace velk::platform {
namespace {

TEST(PosixEnv, PathEntryAndReductionAreCaseSensitive) {
  struct Case {
    const char* entry;
    bool path;
  };
  for (const auto& tc : {Case{"PATH=/bin", true}, Case{"PATH=", true}, Case{"Path=/bin", false},
                         Case{"PATHEXT=.exe", false}, Case{"MYPATH=/bin", false}}) {
    EXPECT_EQ(isPathEntry(tc.entry), tc.path) << tc.entry;
  }
  struct Reduce {
    EnvList in, want;
  };
  const Reduce cases[] = {
      {{"A=1", "B=2", "A=3"}, {"A=3", "B=2"}},
      {{"Path=x", "PATH=y", "path=z"}, {"Path=x", "PATH=y", "path=z"}},
      {{}, {}},  // nothing added: SYSTEMROOT is a Windows matter
  };
  for (const auto& tc : cases) EXPECT_EQ(reduceEnv(tc.in), tc.want);
}

TEST(PosixProcess, ShellCommandRunsThroughSh) {
  struct Case {
    const char* command;
    const char* out;
    int exitCode;
    const char* describe;
  };
  const Case cases[] = {
      {"echo \"a b\" 'c'", "a b c\n", 0, ""},
      {"printf one; echo two >&2; exit 3", "one", 3, "exit status 3"},
      {"kill -9 $$", "", -1, "signal: killed"},
  };
  for (const auto& tc : cases) {
    RunOptions o;
    o.argv = {"/nonexistent/ignored"};
    auto r = runShellCommand(tc.command, o);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->out, tc.out) << tc.command;
    EXPECT_EQ(r->exitCode, tc.exitCode) << tc.command;
    EXPECT_EQ(describeExit(*r), tc.describe) << tc.command;
  }
}

}  // namespace
}  // namespace velk::platform
