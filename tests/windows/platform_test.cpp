// The Windows platform layer against the real system (run under wine here): the PATHEXT search
// with real files, the environment reduction, the argument quoting read back by a real child,
// batch files started through cmd, the shell command through cmd /C, the home directory.
//
// The child programs are this test binary itself: started with VELK_TEST_CHILD set, it does one
// small job (print its arguments, an environment variable, ...) before any test runs.

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/quote.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/filename.h"
#include "platform/home.h"
#include "platform/system.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "platform/tempdir.h"
#include "platform/unicode.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::writeFile;

// ---- the child side ----------------------------------------------------------------------

void writeOut(DWORD which, std::string_view bytes) {
  // WriteFile goes straight to the handle, with no buffer and no newline translation. The streams
  // job relies on this: its three writes reach a shared pipe in the order they were made, and
  // nothing is left to flush when ExitProcess ends the child. The count has to be supplied because
  // the overlapped argument is null.
  DWORD n = 0;
  ::WriteFile(::GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

// VELK_TEST_CHILD=args          every argument after the program, each followed by a NUL
// VELK_TEST_CHILD=env:NAME      the value of NAME, or "<unset>"
// VELK_TEST_CHILD=streams       "o1" to stdout, "e1" to stderr, "o2" to stdout
// VELK_TEST_CHILD=cwd           the working directory
// VELK_TEST_CHILD=explorer      whether startedFromExplorer() holds
// VELK_TEST_CHILD=spawn         runs VELK_TEST_TARGET as "explorer" and prints what it printed
// VELK_TEST_CHILD=sleep         sleeps 20 s
// VELK_TEST_CHILD=exit:N        exits with N
[[maybe_unused]] const bool childDone = [] {
  // Runs while this namespace-scope constant is initialised, hence before main. It returns solely
  // when the variable is unset; every job, even an unknown one, ends in ExitProcess, so a child
  // never goes on to run the tests itself.
  const auto job = getEnv("VELK_TEST_CHILD");
  if (!job) return false;
  if (*job == "args") {
    int argc = 0;
    // There is no argc or argv here, as main has not started, so the raw command line is split by
    // the system's own rules. That makes it an independent check of the quoting done by run().
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    // An argument cannot contain a NUL, so ending each one with it keeps empty arguments and
    // embedded spaces apart: "a b" and "c" become a b NUL c NUL. The one-character string is built
    // by count because a "\0" literal would append nothing.
    for (int i = 1; i < argc; ++i) writeOut(STD_OUTPUT_HANDLE, narrow(argv[i]) + std::string(1, '\0'));
  } else if (job->starts_with("env:")) {
    // "env:" is four characters long, and the name follows. The marker text lets the parent tell
    // an unset variable from an empty one.
    writeOut(STD_OUTPUT_HANDLE, getEnv(job->substr(4).c_str()).value_or("<unset>"));
  } else if (*job == "streams") {
    writeOut(STD_OUTPUT_HANDLE, "o1");
    writeOut(STD_ERROR_HANDLE, "e1");
    writeOut(STD_OUTPUT_HANDLE, "o2");
  } else if (*job == "cwd") {
    writeOut(STD_OUTPUT_HANDLE, pathText(fs::current_path()));
  } else if (*job == "explorer") {
    writeOut(STD_OUTPUT_HANDLE, startedFromExplorer() ? "explorer" : "other");
  } else if (*job == "spawn") {
    // Starts VELK_TEST_TARGET as the "explorer" job and passes its answer on.
    RunOptions o;
    o.argv = {getEnv("VELK_TEST_TARGET").value_or("")};
    o.env = currentEnvironment();
    // The inherited list already holds VELK_TEST_CHILD=spawn. This later entry wins when run()
    // folds duplicates; without that the grandchild would spawn again instead of answering.
    o.env->push_back("VELK_TEST_CHILD=explorer");
    auto r = run(o);
    // A failed start is printed as its message, so it shows up in the parent test's comparison
    // rather than as empty output.
    writeOut(STD_OUTPUT_HANDLE, r ? r->out : r.error().message());
  } else if (*job == "sleep") {
    ::Sleep(20000);
  } else if (job->starts_with("exit:")) {
    ::ExitProcess(static_cast<UINT>(std::stoul(job->substr(5))));
  }
  ::ExitProcess(0);
}();

// Full path of the running executable as UTF-8, used as argv[0] wherever a test starts itself as a
// child. The length that comes back excludes the terminator, so the view ends at the last
// character of the path.
std::string selfPath() {
  wchar_t buf[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return narrow(std::wstring_view(buf, n));
}

// Reads back what the args job writes. NUL ends an item rather than separating two, so "a", NUL,
// NUL gives {"a", ""}, empty input gives no items, and text after the last NUL is dropped.
std::vector<std::string> splitNul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nul; (nul = s.find('\0', start)) != std::string::npos; start = nul + 1) {
    out.push_back(s.substr(start, nul - start));
  }
  return out;
}

// Keeps the whole current environment and appends the job at the end, where it takes precedence
// over an earlier entry of the same name.
EnvList childEnv(const std::string& job) {
  EnvList env = currentEnvironment();
  env.push_back("VELK_TEST_CHILD=" + job);
  return env;
}

// Sets one of velk's own variables for the test's lifetime (nullopt: removed).
class ScopedEnv {
 public:
  // The old value is read in the initialiser list, before the body overwrites it. Swapping the two
  // would make the destructor restore the test's value.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(widen(name)), old_(getEnv(name)) {
    set(value);
  }
  // A variable that was unset before has nullopt in old_, so it is removed again rather than left
  // behind empty.
  ~ScopedEnv() { set(old_); }
  // A copy would restore the old value a second time, possibly in the middle of another test's
  // changes.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // A null value removes the variable, while an empty string sets it to empty; the tests need
  // both. The temporary made by widen lives until the call has returned, so the pointer into it
  // stays valid.
  void set(const std::optional<std::string>& v) {
    ::SetEnvironmentVariableW(name_.c_str(), v ? widen(*v).c_str() : nullptr);
  }
  std::wstring name_;
  std::optional<std::string> old_;
};

// GoogleTest builds a new fixture object for each test, so each one starts with its own scratch
// directory and cannot see files left by another.
class WindowsPlatform : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path; }
  std::string at(const std::string& rel) const { return pathText(dir() / pathFromText(rel)); }
  // Parent directories are created first, so a test can name a nested file in one call. Empty
  // content is enough for the search tests, which look files up without running them.
  void file(const std::string& rel, const std::string& content = "") const {
    const fs::path p = dir() / pathFromText(rel);
    fs::create_directories(p.parent_path());
    writeFile(p, content);
  }
  void directory(const std::string& rel) const { fs::create_directories(dir() / pathFromText(rel)); }

  testsupport::ScratchDir tmp_{"velk-win-"};
};

// ---- executable search -------------------------------------------------------------------

TEST_F(WindowsPlatform, ExecutableSearchFollowsPathAndPathext) {
  // Directory a has just the .cmd form of tool and b just the .exe form, so the extension of the
  // result also tells which directory was used.
  file("a/tool.cmd");
  file("a/other.exe");
  file("b/tool.exe");
  directory("d/prog.exe");  // a directory named like a program
  file("c/prog.cmd");
  file("cwd/only.exe");
  file("e/ver.exe.cmd");
  file("e/ver.exe");
  struct Case {
    const char* name;
    std::string search;
    std::optional<std::string> pathext;  // nullopt: unset
    std::optional<std::string> want;     // relative to the temp dir; nullopt: not found
  };
  const std::string a = at("a"), b = at("b"), c = at("c"), d = at("d"), e = at("e");
  // Directories are tried in order before extensions matter: with a;b the .cmd in a beats the .exe
  // in b. A name that already ends in a listed extension is tried as it stands, keeping the
  // caller's letter case. With PATHEXT=.cmd, ver.exe counts as having no extension, so .cmd is
  // appended and ver.exe.cmd is found although ver.exe exists.
  const Case cases[] = {
      {"tool", a + ";" + b, std::nullopt, "a\\tool.cmd"},
      {"tool", b + ";" + a, std::nullopt, "b\\tool.exe"},
      {"tool", ";;" + a + ";", "", "a\\tool.cmd"},                   // empty entries skipped
      {"tool", a, ".EXE;.CMD", "a\\tool.cmd"},                       // lower-cased
      {"tool", a, "exe;cmd", "a\\tool.cmd"},                         // "." added
      {"tool", a, ".com;.exe", std::nullopt},
      {"tool.cmd", a, std::nullopt, "a\\tool.cmd"},                  // already has its extension
      {"tool.CMD", a, std::nullopt, "a\\tool.CMD"},
      {"ver.exe", e, std::nullopt, "e\\ver.exe"},                    // as it is before appending
      {"ver.exe", e, ".cmd", "e\\ver.exe.cmd"},                      // .exe is no extension now
      {"prog", d + ";" + c, std::nullopt, "c\\prog.cmd"},            // directories skipped
      {"prog.exe", d, std::nullopt, std::nullopt},
      {"only", "cwd", std::nullopt, std::nullopt},                   // relative entry skipped
      {"only", a, std::nullopt, std::nullopt},                       // cwd never searched
      {"tool", "", std::nullopt, std::nullopt},
      {"", a, std::nullopt, std::nullopt},
  };
  const fs::path oldCwd = fs::current_path();
  // From here the relative entry "cwd" names a real directory holding only.exe, so that case would
  // find the file if relative entries were followed.
  fs::current_path(dir());
  for (const auto& tc : cases) {
    // Declared inside the loop, so each case's PATHEXT is undone before the next case sets its
    // own.
    ScopedEnv pathext("PATHEXT", tc.pathext);
    const auto got = lookPath(tc.name, tc.search);
    SCOPED_TRACE(std::string(tc.name) + " in " + tc.search + " PATHEXT=" + tc.pathext.value_or("<unset>"));
    if (tc.want) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, at(*tc.want));
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_TRUE(got.error().is(ErrorKind::NotFound));
    }
  }
  // Windows does not delete a directory that is some process's current one, so the scratch
  // directory has to be left before the fixture removes it.
  fs::current_path(oldCwd);
}

TEST_F(WindowsPlatform, NamesWithASeparatorAreNotSearched) {
  file("a/tool.cmd");
  file("b/tool.exe");
  // b holds a tool.exe that a search would find. Getting a's file, or an error for a missing one,
  // shows that a name with a separator bypasses the list. The extension is still completed: a\tool
  // becomes a\tool.cmd, while a/tool.cmd comes back with its slash untouched.
  const std::string b = at("b");
  EXPECT_EQ(lookPath(at("a") + "\\tool", b).value_or("<none>"), at("a\\tool.cmd"));
  EXPECT_EQ(lookPath(at("a") + "/tool.cmd", b).value_or("<none>"), at("a") + "/tool.cmd");
  const auto missing = lookPath(at("a") + "\\nothing", b);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "exec: " + quote(at("a") + "\\nothing") + ": not an executable file");
}

// A name from velk.yaml that the search would take as a path is not a program name.
TEST(WindowsFileName, ProgramNamesHoldNoPath) {
  // Three dots are an ordinary name, unlike one or two. The empty name passes here too, though
  // lookPath finds nothing for it. "C:evil" in the list below has no separator but is refused for
  // its drive prefix.
  for (const char* name : {"git", "gh.exe", "a.b", "...", ""}) EXPECT_TRUE(platform::isProgramName(name)) << name;
  for (const char* name : {".", "..", ".\\evil.cmd", "sub/evil", "C:evil", "C:\\x\\evil.exe", "\\\\host\\share\\x"}) {
    EXPECT_FALSE(platform::isProgramName(name)) << name;
  }
}

TEST_F(WindowsPlatform, SearchPathComesFromTheFirstPathEntryInAnyCase) {
  file("a/tool.cmd");
  file("b/tool.cmd");
  struct Case {
    EnvList env;
    std::optional<std::string> want;
  };
  // The order in the list decides, not the spelling: path=b stands before PATH=a, so b is
  // searched. PATHEXT and MYPATH merely start or end with the same letters and must not be taken
  // for the search path.
  const Case cases[] = {
      {{"Path=" + at("a")}, "a\\tool.cmd"},
      {{"OTHER=1", "path=" + at("b"), "PATH=" + at("a")}, "b\\tool.cmd"},
      {{"PATHEXT=.cmd", "MYPATH=" + at("a")}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& tc : cases) {
    const auto got = lookPathIn("tool", tc.env);
    EXPECT_EQ(got.has_value() ? std::optional(*got) : std::nullopt,
              tc.want ? std::optional(at(*tc.want)) : std::nullopt);
  }
  EXPECT_TRUE(isPathEntry("pAtH=x"));
  EXPECT_FALSE(isPathEntry("PATHS=x"));
}

// ---- environment ---------------------------------------------------------------------------

TEST(WindowsEnv, ReduceFoldsLetterCaseAndKeepsSystemRoot) {
  // Expected at the end of each result whose input names no SYSTEMROOT in any letter case.
  const std::string root = "SYSTEMROOT=" + getEnv("SYSTEMROOT").value_or("");
  struct Case {
    EnvList in, want;
  };
  // A folded variable keeps the position of its first entry and the full text of its last: A=1,
  // B=2, a=3 gives a=3, B=2. Entries that begin with "=" are exempt, so both "=C:" lines stay.
  // Folding also covers letters beyond ASCII, as the Ä case shows.
  const Case cases[] = {
      {{"A=1", "B=2", "a=3"}, {"a=3", "B=2", root}},
      {{"Path=x", "PATH=y", "path=z"}, {"path=z", root}},
      {{"SystemRoot=C:\\W", "X=1"}, {"SystemRoot=C:\\W", "X=1"}},
      {{"SYSTEMROOT=", "systemroot=D:\\W"}, {"systemroot=D:\\W"}},
      {{"=C:=C:\\a", "=D:=D:\\b", "=C:=C:\\c", "X=1"}, {"=C:=C:\\a", "=D:=D:\\b", "=C:=C:\\c", "X=1", root}},
      {{"ÄRGER=1", "ärger=2"}, {"ärger=2", root}},
      {{}, {root}},
  };
  for (const auto& tc : cases) EXPECT_EQ(reduceEnv(tc.in), tc.want);
}

TEST(WindowsEnv, SetAndUnsetTakeTheNameInEveryLetterCase) {
  // The new entry takes the place of the first match, in the spelling passed in, and later matches
  // are dropped. Without a match it is appended. Unsetting compares whole names, so GH_TOKENS
  // survives the removal of GH_TOKEN.
  EXPECT_EQ(setEnvVar({"Path=a", "B=2", "PATH=b", "path=c"}, "PATH", "v"), (EnvList{"PATH=v", "B=2"}));
  EXPECT_EQ(setEnvVar({"=C:=C:\\x", "A=1"}, "KEY", "v"), (EnvList{"=C:=C:\\x", "A=1", "KEY=v"}));
  EXPECT_EQ(unsetEnvVars({"gh_token=a", "GH_TOKEN=b", "GH_TOKENS=c"}, {"GH_TOKEN"}), EnvList{"GH_TOKENS=c"});
  EXPECT_TRUE(sameEnvName("Path", "PATH"));
  EXPECT_FALSE(sameEnvName("PATHS", "PATH"));
}

TEST(WindowsEnv, OwnEnvironmentIsUtf8) {
  ScopedEnv v("VELK_TEST_TEXT", "grüße ✓");
  // Read back in another letter case, since Windows ignores case in variable names.
  EXPECT_EQ(getEnv("velk_test_text"), "grüße ✓");
  const EnvList own = currentEnvironment();
  EXPECT_NE(std::find(own.begin(), own.end(), "VELK_TEST_TEXT=grüße ✓"), own.end());
  ScopedEnv empty("VELK_TEST_EMPTY", "");
  // Set but empty must stay distinct from unset; the next line expects nullopt for a name that
  // does not exist.
  EXPECT_EQ(getEnv("VELK_TEST_EMPTY"), "");
  EXPECT_EQ(getEnv("VELK_TEST_SURELY_UNSET"), std::nullopt);
}

// ---- process start -------------------------------------------------------------------------

RunResult mustRun(RunOptions o) {
  auto r = run(o);
  // A failed start is recorded without stopping the test, because the fatal ASSERT macros need a
  // function returning void. The caller then goes on with a default result.
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r.value_or(RunResult{});
}

TEST(WindowsProcess, ArgumentsReachTheChildUnchanged) {
  // A backslash is special just in front of a double quote, which is what most of these cases
  // press on. Two backslashes and a quote have to be sent as five backslashes and a quote, and a
  // final backslash inside quotes must be doubled or it would swallow the closing quote. The shell
  // characters and %PATH% must arrive as typed, since no cmd is involved.
  const std::vector<std::string> args = {
      "plain", "two words", "", "tab\there", "quote\"inside", "\"", "trailing\\", "trailing space\\",
      "back\\\\\"quote", "\\\\server\\share\\", "a\\b c\\", "ünïcödé ✓", "a&b|c<d>e^f", "%PATH%", "-x=\"y z\"",
  };
  RunOptions o;
  o.argv = {selfPath()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = childEnv("args");
  const RunResult r = mustRun(o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(splitNul(r.out), args);
}

TEST(WindowsProcess, EnvironmentBlockIsReducedAndComplete) {
  struct Case {
    EnvList extra;
    std::string name, want;
  };
  const std::string root = getEnv("SYSTEMROOT").value_or("");
  // Wine gives every new process its own SystemRoot, so only real Windows can show the second
  // case failing, and a SystemRoot the list names itself cannot be seen under wine at all.
  const Case cases[] = {
      {{"Velk_Probe=first", "VELK_PROBE=later ✓"}, "VELK_PROBE", "later ✓"},
      {{}, "SYSTEMROOT", root},
      {{}, "PATH", "<unset>"},  // the list is the whole environment, nothing of velk's own
  };
  for (const auto& tc : cases) {
    RunOptions o;
    o.argv = {selfPath()};
    // Only what the child needs: SYSTEMROOT must come from the reduction, not from here.
    o.env = EnvList{"VELK_TEST_CHILD=env:" + tc.name};
    // In the first case both spellings of the probe go in, and the child must see the later value.
    // Its check mark also has to survive the conversion to UTF-16 and back.
    o.env->insert(o.env->end(), tc.extra.begin(), tc.extra.end());
    EXPECT_EQ(mustRun(o).out, tc.want);
  }
}

TEST_F(WindowsPlatform, StreamsWorkingDirectoryAndExitCode) {
  RunOptions o;
  o.argv = {selfPath()};
  o.env = childEnv("streams");
  RunResult r = mustRun(o);
  EXPECT_EQ(r.out, "o1o2");
  EXPECT_EQ(r.err, "e1");

  // Both streams now share one destination, so the child's write order becomes visible in a single
  // string and the separate error text stays empty.
  o.err = Stream::ToStdout;
  r = mustRun(o);
  EXPECT_EQ(r.out, "o1e1o2");
  EXPECT_EQ(r.err, "");

  o.out = Stream::Null;
  o.err = Stream::Null;
  r = mustRun(o);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.exitCode, 0);

  // Starting from fresh options brings back the default capture; with the Null streams of the
  // previous step the child's answer would be lost.
  o = RunOptions{};
  o.argv = {selfPath()};
  o.env = childEnv("cwd");
  o.cwd = dir();
  // Compares the directories themselves, as one directory can be spelled in several ways, for
  // example with short names.
  EXPECT_TRUE(fs::equivalent(pathFromText(mustRun(o).out), dir()));

  struct ExitCase {
    std::string code, describe;
  };
  // Exit codes are unsigned 32-bit values on Windows. The last one exceeds 2147483647 and would
  // read as -1073741819 if it were described through a signed int. Code 0 has an empty
  // description.
  for (const auto& tc : {ExitCase{"0", ""}, ExitCase{"3", "exit status 3"},
                         ExitCase{"3221225477", "exit status 3221225477"}}) {
    o.env = childEnv("exit:" + tc.code);
    r = mustRun(o);
    EXPECT_EQ(r.success(), tc.code == "0");
    EXPECT_EQ(describeExit(r), tc.describe);
  }
}

TEST(WindowsProcess, TimeoutTerminatesTheChild) {
  for (const Stream out : {Stream::Capture, Stream::Null}) {
    RunOptions o;
    o.argv = {selfPath()};
    o.env = childEnv("sleep");
    o.out = out;
    // Far below the child's 20 s sleep, so the run can end this early just by stopping the child,
    // with or without captured output.
    o.timeout = std::chrono::milliseconds(300);
    const RunResult r = mustRun(o);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.success());
  }
}

TEST_F(WindowsPlatform, StartFailureNamesProgramAndReason) {
  RunOptions o;
  o.argv = {at("missing.exe")};
  const auto r = run(o);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("fork/exec " + at("missing.exe") + ": ")) << r.error().message();
  // The reason comes from the system and its wording can vary, so the test asks merely that some
  // text follows the prefix.
  EXPECT_GT(r.error().message().size(), ("fork/exec " + at("missing.exe") + ": ").size());
}

// ---- batch files ---------------------------------------------------------------------------

// A shim like npm's: hands its arguments on to a program with %*.
void writeForwarder(const fs::path& p, const std::string& target) {
  // %~dp0 is the script's own directory with its trailing backslash, so starting the script leaves
  // a directory "ran" beside it as a trace. 2>nul hides the complaint when that directory already
  // exists. The target is quoted in case its path has spaces, and %* passes the arguments on
  // exactly as cmd received them.
  writeFile(p, "@echo off\r\nmkdir \"%~dp0ran\" 2>nul\r\n\"" + target + "\" %*\r\n");
}

TEST_F(WindowsPlatform, BatchFilesGetEveryArgumentThroughCmdUnchanged) {
  const std::vector<std::string> args = {
      "plain", "two words", "", "x & echo INJECTED", "a|b", "(paren)", "semi;colon", "comma,", "eq=ual",
      "caret^", "<in>", "!bang!", "trailing\\", "ünï", "C:\\dir with space\\", "--flag=va lue",
  };
  // Two extensions in different letter case, since both must be recognised as batch files and get
  // cmd's quoting.
  for (const char* name : {"fwd.cmd", "FWD2.BAT"}) {
    const fs::path script = dir() / name;
    writeForwarder(script, selfPath());
    RunOptions o;
    o.argv = {pathText(script)};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = childEnv("args");
    const RunResult r = mustRun(o);
    EXPECT_EQ(r.exitCode, 0) << name;
    EXPECT_EQ(splitNul(r.out), args) << name;
  }
}

TEST_F(WindowsPlatform, BatchFilesRefuseWhatCmdWouldReadAsItsOwn) {
  const fs::path script = dir() / "fwd.cmd";
  writeForwarder(script, selfPath());
  // cmd expands percent signs even between double quotes, a double quote in the argument would
  // switch its quoting off, and a line break ends the command. The second field is the part of the
  // error message that names the offending character.
  const struct {
    std::string arg, holds;
  } cases[] = {
      {"50%", "\"%\""},        {"%PATH%", "\"%\""},          {"say \"hi\"", "a double quote"},
      {"line\nbreak", "a line feed"}, {"cr\r", "a carriage return"},
  };
  for (const auto& tc : cases) {
    RunOptions o;
    // The harmless argument in front shows that one bad argument is enough to refuse the whole
    // start.
    o.argv = {pathText(script), "fine", tc.arg};
    o.env = childEnv("args");
    const auto r = run(o);
    ASSERT_FALSE(r.has_value()) << tc.arg;
    EXPECT_TRUE(r.error().message().starts_with("fork/exec " + pathText(script) + ": argument "))
        << r.error().message();
    EXPECT_NE(r.error().message().find("holds " + tc.holds + ", which cannot be passed to a batch file safely"),
              std::string::npos)
        << r.error().message();
  }
  EXPECT_FALSE(fs::exists(dir() / "ran"));  // nothing was started
  // The same arguments go to an ordinary program as they are.
  RunOptions o;
  o.argv = {selfPath(), "50%", "say \"hi\""};
  o.env = childEnv("args");
  EXPECT_EQ(splitNul(mustRun(o).out), (std::vector<std::string>{"50%", "say \"hi\""}));
}

// ---- the shell command -------------------------------------------------------------------

TEST_F(WindowsPlatform, ShellCommandRunsThroughCmdVerbatim) {
  const std::string self = selfPath();
  struct Case {
    std::string command;
    std::string wantOut;
    unsigned long wantCode;
  };
  // The commands go to cmd as typed: echo keeps its quotes, and "&" separates two commands. The
  // last command starts with a quoted program and has more quotes after it, a form from which cmd
  // /C may strip the outer pair. Its expected output has an explicit length of 6 because a plain
  // literal would end at the first NUL.
  const Case cases[] = {
      {"echo \"a b\"", "\"a b\"\r\n", 0},
      {"echo one& echo two", "one\r\ntwo\r\n", 0},
      {"exit /b 3", "", 3},
      {"\"" + self + "\" \"a b\" c", std::string("a b\0c\0", 6), 0},
  };
  for (const auto& tc : cases) {
    RunOptions o;
    o.env = childEnv("args");
    // There is no program of this name to run; the expected outputs hold just if the command
    // replaces argv.
    o.argv = {"ignored"};
    auto r = runShellCommand(tc.command, o);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->out, tc.wantOut) << tc.command;
    EXPECT_EQ(static_cast<unsigned long>(static_cast<DWORD>(r->exitCode)), tc.wantCode) << tc.command;
  }
}

TEST(WindowsShell, CmdComesFromPath) {
  // An empty string rather than nullopt: PATH exists but lists no directory, so even cmd cannot be
  // found. The error keeps the $PATH spelling on Windows too.
  ScopedEnv path("PATH", std::string());
  RunOptions o;
  const auto r = runShellCommand("echo hi", o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "exec: \"cmd\": executable file not found in $PATH");
}

// ---- home and system names -----------------------------------------------------------------

TEST(WindowsHome, ProfileDirectory) {
  {
    ScopedEnv profile("USERPROFILE", "C:\\Users\\Zoë Müller");
    const auto home = homeDir();
    ASSERT_TRUE(home.has_value()) << home.error().message();
    EXPECT_EQ(home->native(), L"C:\\Users\\Zo\u00EB M\u00FCller");
  }
  // Set but empty is treated like unset. The fallback directory depends on the machine, so the
  // test checks that it is absolute, which an empty path would not be.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv profile("USERPROFILE", unset);
    const auto home = homeDir();
    ASSERT_TRUE(home.has_value()) << home.error().message();
    EXPECT_TRUE(home->is_absolute()) << pathText(*home);
  }
  EXPECT_STREQ(osName(), "windows");
  EXPECT_FALSE(runningAsRoot());
}

TEST_F(WindowsPlatform, ExplorerIsRecognisedAsTheParent) {
  // A copy of this program named explorer.exe stands in for Explorer.
  for (const char* name : {"explorer.exe", "Explorer.exe", "explorer2.exe"}) {
    // Three processes take part: this test starts the renamed copy with the spawn job, the copy
    // starts the original binary with the explorer job, and that one looks at its parent's name.
    // The answer travels back through the copy's output.
    const fs::path parent = dir() / name;
    fs::copy_file(pathFromText(selfPath()), parent, fs::copy_options::overwrite_existing);
    RunOptions o;
    o.argv = {pathText(parent)};
    o.env = childEnv("spawn");
    o.env->push_back("VELK_TEST_TARGET=" + selfPath());
    // The name must match exactly, letter case included, so Explorer.exe gives "other" just as
    // explorer2.exe does.
    EXPECT_EQ(mustRun(o).out, std::string(name) == "explorer.exe" ? "explorer" : "other") << name;
    // Where file names ignore case, explorer.exe and Explorer.exe are the same file. Left in
    // place, the first copy would be overwritten under its old spelling and the second case would
    // test the wrong name.
    fs::remove(parent);
  }
}

TEST(WindowsTempDir, RemovedWithReadOnlyContents) {
  // Declared outside the block so the path is still known after the TempDir has been destroyed at
  // its closing brace.
  fs::path kept;
  {
    auto t = TempDir::create("velk-ro-");
    ASSERT_TRUE(t.has_value()) << t.error().message();
    kept = t->path();
    EXPECT_TRUE(pathText(kept.filename()).starts_with("velk-ro-"));
    fs::create_directories(kept / "sub");
    writeFile(kept / "sub" / "locked.exe", "x");
    // Mode 0555 has no owner write bit, which becomes the read-only attribute. Windows refuses to
    // delete such a file until the attribute is cleared, so the cleanup has to do that first.
    ASSERT_TRUE(setMode(kept / "sub" / "locked.exe", 0555).has_value());
  }
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace velk::platform
