// The Windows forms of the state files, bindings, accounts and the isolated environment: "\"
// paths, drive letters, the PATH entry in any letter case, ";" lists, a rename over an existing
// file, and the credential broker through cmd.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "account/account.h"
#include "checker/checker.h"
#include "config/config.h"
#include "platform/abspath.h"
#include "platform/system.h"
#include "state/files.h"
#include "state/paths.h"
#include "cmd/open_project.h"
#include "installer/placed.h"
#include "platform/lookpath.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/unicode.h"
#include "project/project.h"
#include "support/files.h"
#include "unit/portable.h"
#include "userconfig/userconfig.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

using testsupport::readFile;
using testsupport::writeFile;

TEST(WindowsBindings, NormalizePathForms) {
  // A fixed home makes the "~" cases comparable with literal text. The directory need not exist,
  // as the expected results come from the text alone.
  ScopedEnv home(testsupport::kHomeVar, "C:\\Users\\ann");
  const std::string cwd = platform::pathText(fs::current_path());
  const std::string drive = cwd.substr(0, 2);  // "C:" or whichever drive the tests run on
  // Outer spaces, a final "**" and trailing separators are cut, "/" becomes "\", and "." and ".."
  // are resolved in the text. A ".." at the drive root has nowhere to go and is dropped, so
  // C:\work\..\..\etc ends as C:\etc.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"C:\\work\\client", "C:\\work\\client"},
      {"C:\\work\\**", "C:\\work"},
      {"C:\\work\\client\\", "C:\\work\\client"},
      {"C:\\work\\client\\/\\", "C:\\work\\client"},
      {"C:/work/client/", "C:\\work\\client"},
      {"C:/work\\client/**", "C:\\work\\client"},
      {"  C:\\work\\.\\client\\app\\..  ", "C:\\work\\client"},
      {"C:\\work\\..\\..\\etc", "C:\\etc"},
      {"D:\\clients\\beta", "D:\\clients\\beta"},
      {"~", "C:\\Users\\ann"},
      {"~\\", "C:\\Users\\ann"},
      {"~\\src", "C:\\Users\\ann\\src"},
      {"~/src", "C:\\Users\\ann\\src"},
      {"~\\\\src\\..\\lib", "C:\\Users\\ann\\lib"},
      {"rel\\dir", cwd + "\\rel\\dir"},
      {"rel/dir", cwd + "\\rel\\dir"},
      {"\\top\\dir", drive + "\\top\\dir"},  // rooted without a drive: the current drive
      {"C:\\Work\\Client", "C:\\Work\\Client"},  // letter case is kept
      // A drive root loses its separator when trailing ones are cut; it still means the drive.
      {"D:\\", "D:\\"},
      {"D:\\**", "D:\\"},
      {"d:/", "d:\\"},
  };
  for (const auto& c : cases) {
    auto got = userconfig::normalizePath(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // Nothing is left of these once spaces, "**" and separators are cut. They must give an error
  // instead of quietly meaning the root of the current drive, which would bind everything on it.
  for (const char* empty : {"\\", "\\\\", "/\\/", " \\** ", "**"}) {
    auto got = userconfig::normalizePath(empty);
    ASSERT_FALSE(got) << empty << " gave " << *got;
    EXPECT_EQ(got.error().message(), "empty binding path");
  }
}

TEST(WindowsBindings, UnderOrEqualUsesTheBackslash) {
  // A common prefix is not enough: "clientele" begins with "client", but the next character is no
  // separator. The base "C:\" already ends in one, so no second may be demanded there, or nothing
  // would lie under a drive root.
  struct Case {
    const char *path, *base;
    bool want;
  } cases[] = {
      {"C:\\work\\client\\app", "C:\\work\\client", true},
      {"C:\\work\\client", "C:\\work\\client", true},
      {"C:\\work\\clientele", "C:\\work\\client", false},
      {"C:\\work/client", "C:\\work", false},  // normalised paths hold no "/"
      {"C:\\Work\\client", "C:\\work", false},  // no case folding
      {"C:\\work", "C:\\", true},
      {"D:\\work", "C:\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::isWithin(c.path, c.base), c.want) << c.path << " under " << c.base;
  }
}

TEST(WindowsBindings, DeepestBindingWins) {
  ScopedEnv home(testsupport::kHomeVar, "C:\\Users\\ann");
  // The paths are given in unnormalised forms on purpose, so matching has to normalise them first.
  // The shallow C:\work stands before the deeper client entry, so taking the first match would
  // give "a" where "b" is expected.
  const userconfig::Config cfg{{
      {"C:\\work\\**", "a", {}},
      {"C:/work/client/", "b", {}},
      {"~\\src", "s", {}},
      {"D:\\clients\\beta", "beta", {}},
  }};
  struct Case {
    const char* dir;
    std::optional<std::string> want;
  } cases[] = {
      {"C:\\work\\client\\app", "b"},
      {"C:\\work\\clientele", "a"},
      {"C:\\work", "a"},
      {"C:\\Work\\client", std::nullopt},
      {"C:\\Users\\ann\\src\\x", "s"},
      {"D:\\clients\\beta\\web", "beta"},
      {"D:\\clients", std::nullopt},
  };
  for (const auto& c : cases) {
    // Match returns a null pointer when no binding covers the directory. It is turned into nullopt
    // here so that both outcomes go through one comparison.
    const userconfig::Binding* b = cfg.Match(c.dir, "claude");
    EXPECT_EQ(b ? std::optional<std::string>(b->AccountFor("claude")) : std::nullopt, c.want) << c.dir;
  }
}

TEST(WindowsState, WriteFileAtomicReplacesAnExistingFile) {
  ScratchDir tmp;
  const fs::path target = tmp.path / "accounts.json";
  // Each text is shorter than the one before, so a write that reused the old file without cutting
  // it would leave a visible tail. The empty text must produce an empty file.
  for (const std::string data : {"first, the longer one", "second", ""}) {
    auto r = state::WriteFileAtomic(target, data, 0600);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(readFile(target), data);
  }
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(tmp.path)) left.push_back(e.path().filename());
  // Nothing but the target may remain after three writes; a leftover helper file would appear in
  // this list.
  EXPECT_EQ(left, std::vector<fs::path>{"accounts.json"});

  // A mode without the owner's write bit is the read-only attribute.
  ASSERT_TRUE(state::WriteFileAtomic(tmp.path / "ro", "x", 0444));
  // Masks out the other permission bits, since the read-only attribute says nothing about them.
  EXPECT_EQ(fs::status(tmp.path / "ro").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(WindowsState, LockFileIsTakenAndReleased) {
  ScratchDir tmp;
  const fs::path file = tmp.path / "projects.json";
  // A zero timeout makes a busy lock fail at once instead of waiting, so the second attempt
  // returns its error immediately.
  auto held = state::Lock(file, std::chrono::milliseconds(0));
  ASSERT_TRUE(held) << held.error().message();
  auto second = state::Lock(file, std::chrono::milliseconds(0));
  ASSERT_FALSE(second);
  const std::string pid = std::to_string(platform::currentPid());
  // The lock is a separate file beside the state file, with ".lock" added to its name. The holder
  // reported is this very process: the lock also excludes a second attempt from within the same
  // process.
  EXPECT_EQ(second.error().message(), "timed out waiting for lock " + platform::pathText(tmp.path) +
                                          "\\projects.json.lock: held by process " + pid +
                                          "; it is released when that process ends; try again then, or end it (kill " +
                                          pid + ")");
  // Released by hand because held stays in scope until the end of the test, and the third attempt
  // would otherwise fail like the second.
  held->release();
  // Windows keeps the file (others may hold it open); it locks nothing now.
  auto again = state::Lock(file, std::chrono::milliseconds(0));
  EXPECT_TRUE(again) << again.error().message();
}

TEST(WindowsState, StateDirIsUnderTheProfileDirectory) {
  ScratchDir tmp;
  // Points velk's home at the scratch directory so the real profile is not touched. Being declared
  // after tmp, it is destroyed first, and the variable is restored before the directory goes away.
  ScopedEnv home(testsupport::kHomeVar, platform::pathText(tmp.path));
  auto dir = state::ensureStateDir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, tmp.path / ".velk");
  EXPECT_TRUE(fs::is_directory(*dir));
}

// Text in velk is UTF-8 and the system's names are UTF-16: a profile directory and a project
// directory outside the ANSI code page must come back as they went in.
TEST(WindowsState, NamesOutsideTheCodePageSurvive) {
  ScratchDir tmp;
  // The name is spelled as UTF-8 bytes, so what is tested does not depend on the encoding the
  // compiler assumes for this source.
  const fs::path home = tmp.path / platform::pathFromText("Zo\xc3\xab \xe2\x80\x94 \xe5\xb7\xa5");
  fs::create_directories(home);
  const std::string homeText = platform::pathText(home);
  ScopedEnv var(testsupport::kHomeVar, homeText);

  auto dir = state::ensureStateDir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, home / ".velk");
  EXPECT_TRUE(fs::is_directory(home / ".velk"));

  // This directory is not created on disk; registering and reading back deal with the path as
  // text, which must return byte for byte.
  const std::string project = homeText + "\\\xe9\xa1\xb9\xe7\x9b\xae";
  ASSERT_TRUE(project::Register("web", project));
  EXPECT_EQ(project::Get("web").value(), project);

  EXPECT_EQ(userconfig::normalizePath("~\\\xe9\xa1\xb9\xe7\x9b\xae\\**").value(), project);
  // With no Dir the profile lies under the state directory, named after the account. Further down
  // the same account is stored with a Dir, and then that directory is returned instead.
  auto profile = account::ProfileDir("w\xc3\xb6rk", {.Provider = "claude"});
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(*profile, home / ".velk" / "accounts" / platform::pathFromText("w\xc3\xb6rk"));
  ASSERT_TRUE(account::Add("w\xc3\xb6rk", {.Provider = "claude", .Dir = project}));
  EXPECT_EQ(account::ProfileDir("w\xc3\xb6rk", account::Get("w\xc3\xb6rk").value()).value(),
            platform::pathFromText(project));
}

TEST(WindowsLaunch, ProjectEnvRewritesThePathEntryWhateverItsCase) {
  const fs::path project = "C:\\work\\app";
  const std::string shims = "C:\\work\\app\\.velk\\shims";
  struct Case {
    const char* name;  // spelling of the variable in velk's environment; nullptr: none
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {"Path", "C:\\bin;C:\\tools", "PATH=" + shims + ";C:\\bin;C:\\tools"},
      {"path", "C:\\bin", "PATH=" + shims + ";C:\\bin"},
      {"PATH", "", "PATH=" + shims + ";"},
      {"Path", std::nullopt, "PATH=" + shims},
  };
  for (const auto& c : cases) {
    ScopedEnv var(c.name, c.value);
    const platform::EnvList env = cmd::projectEnv(config::GenerateIsolated("claude"), project).value();
    // Collects every entry that counts as PATH, not just the first, so an old one surviving in
    // another letter case beside the new one fails the test.
    std::vector<std::string> pathEntries;
    for (const auto& e : env) {
      if (platform::isPathEntry(e)) pathEntries.push_back(e);
    }
    EXPECT_EQ(pathEntries, std::vector<std::string>{c.want}) << c.name;
    if (c.value) {
      // In the old entry's place, not appended.
      const auto own = platform::currentEnvironment();
      // Index of the first PATH entry, or the list's length if there is none. Equal indexes in
      // both lists mean the entry was replaced where it stood.
      const auto at = [](const platform::EnvList& l) {
        return std::find_if(l.begin(), l.end(), platform::isPathEntry) - l.begin();
      };
      EXPECT_EQ(at(env), at(own)) << c.name;
    } else {
      // With no old entry there is no place to keep, so the new one must be the last in the list.
      EXPECT_EQ(env.back(), c.want);
    }
  }
}

TEST(WindowsLaunch, LookupTakesThePathEntryInAnyCase) {
  ScratchDir tmp;
  writeFile(tmp.path / "claude.cmd", "@echo off\r\n");
  const std::string dir = platform::pathText(tmp.path);
  auto found = platform::lookPathIn("claude", platform::EnvList{"pAtH=" + dir});
  ASSERT_TRUE(found) << found.error().message();
  // Compared as paths, so a different kind of separator in the text would not matter.
  EXPECT_EQ(fs::path(*found), tmp.path / "claude.cmd");
  EXPECT_FALSE(platform::lookPathIn("claude", platform::EnvList{"PATHX=" + dir}));
}

TEST(WindowsChecker, ShimDirectoryGoesFirstWithASemicolon) {
  ScratchDir tmp;
  const fs::path shims = tmp.path / ".velk" / "shims";
  const fs::path global = tmp.path / "global";
  fs::create_directories(shims);
  fs::create_directories(global);
  // The two tools differ in the version they print, which reveals which was run. Both satisfy
  // >=1.0.0, so Found alone would not show the order; Installed being 2.0.0 does.
  writeFile(shims / "tool.cmd", "@echo tool 2.0.0\r\n");
  writeFile(global / "tool.cmd", "@echo tool 1.0.0\r\n");
  ScopedEnv path("Path", platform::pathText(global));
  config::Config cfg = config::GenerateIsolated("claude");
  cfg.Tools = {{"tool", ">=1.0.0"}};
  const auto results = checker::CheckTools(cfg, cmd::projectEnv(cfg, tmp.path, installer::PlacedState{}), std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Found);
  EXPECT_EQ(results[0].Installed, "2.0.0");
  EXPECT_EQ(platform::getEnv("PATH"), platform::pathText(global));  // velk's own is untouched
}

TEST(WindowsAccounts, BrokerRunsThroughCmd) {
  struct Case {
    std::string command;
    std::optional<std::string> token;  // nullopt: fails
    std::string error;
  } cases[] = {
      {"echo tok-123", "tok-123", ""},
      {"echo  padded  ", "padded", ""},
      {"echo tok& echo noise>&2", "tok", ""},
      {"echo \"quoted value\"", "\"quoted value\"", ""},
      {"echo tok-123& exit 1", std::nullopt, "running credential command (not shown): exit status 1"},
      {"exit 7", std::nullopt, "running credential command (not shown): exit status 7"},
  };
  for (const auto& c : cases) {
    // A stored token is given as well, so these cases also show that the command takes precedence
    // and that its failure does not fall back to "stored".
    auto got = account::ResolveToken({.Token = "stored", .Command = c.command});
    if (c.token) {
      ASSERT_TRUE(got) << c.command << ": " << got.error().message();
      EXPECT_EQ(*got, *c.token) << c.command;
    } else {
      ASSERT_FALSE(got) << c.command;
      // The exact comparison also ensures that neither the command nor its output, such as
      // tok-123, gets into the message.
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(WindowsAccounts, ProfilePathsUseBackslashes) {
  ScratchDir tmp;
  ScopedEnv home(testsupport::kHomeVar, platform::pathText(tmp.path));
  auto managed = account::ProfileDir("work", {.Provider = "claude"});
  ASSERT_TRUE(managed) << managed.error().message();
  EXPECT_EQ(platform::pathText(*managed), platform::pathText(tmp.path) + "\\.velk\\accounts\\work");
  // A given Dir replaces the managed location, so the account name does not appear in the result.
  // It is normalised on the way: slashes turn into backslashes and the trailing one is cut.
  auto adopted = account::ProfileDir("x", {.Provider = "claude", .Dir = "D:/creds/x/"});
  ASSERT_TRUE(adopted) << adopted.error().message();
  EXPECT_EQ(platform::pathText(*adopted), "D:\\creds\\x");
  // A drive root must keep its backslash, because "D:" alone means the current directory on that
  // drive.
  auto root = account::ProfileDir("x", {.Provider = "claude", .Dir = "D:\\"});
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(platform::pathText(*root), "D:\\");

  // Removal still refuses names that climb out of the accounts directory.
  ASSERT_TRUE(account::Add("keep", {.Provider = "claude"}));
  // Writing the entry into the file directly means the name is already on record, so the refusal
  // has to come from Remove itself. Seen from .velk\accounts, the two steps up lead to the scratch
  // directory, which makes the target tmp\victim.
  writeFile(tmp.path / ".velk" / "accounts.json", R"({"..\\..\\victim": {"provider": "claude"}})");
  // Has to exist, otherwise the final check could not tell a refused removal from one that was
  // carried out.
  fs::create_directories(tmp.path / "victim");
  auto removed = account::Remove("..\\..\\victim", true, false);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().message().starts_with("refusing to remove ")) << removed.error().message();
  EXPECT_TRUE(fs::is_directory(tmp.path / "victim"));
}

}  // namespace
}  // namespace velk
