// A command run in the test's own process through a context of its own: what it prints goes to
// the context's streams and nowhere else.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/version.h"
#include "cmd/commands.h"
#include "unit/portable.h"

namespace velk::cmd {
namespace {

using testsupport::kHomeVar;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

TEST(CommandContext, RunsACommandInProcess) {
  ScratchDir home;  // no accounts, no projects
  ScopedEnv homeVar(kHomeVar, home.path.string());
  struct Case {
    Args args;
    std::string out;
  } cases[] = {
      {{"--version"}, "velk version " + std::string(kVersion) + "\n"},
      {{"account", "list"}, "No accounts registered. Use 'velk account add' to add one.\n"},
      {{"projects"}, "No projects registered. Register one with 'velk init --name NAME'.\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    Context ctx(in, out, err);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto result = Execute(ctx, c.args);
    const std::string stdoutText = ::testing::internal::GetCapturedStdout();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result) << c.args.front();
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(stdoutText, "") << "printed around the context";
    EXPECT_EQ(stderrText, "") << "printed around the context";
  }
}

}  // namespace
}  // namespace velk::cmd
