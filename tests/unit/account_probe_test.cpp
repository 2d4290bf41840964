/*
 * Exercises the checks that tell whether a provider login works and under which label, against
 * fake programs and a fake HTTP server. The fixture makes a private directory the process's whole
 * PATH, and each test writes shell scripts there under the names the probes look up. The probes
 * get a second, separate environment list, so lookup and child environment can be told apart.
 * Results go through expectIdentity, which compares the login flag and the label; the HTTP tests
 * also read back the requests the server saw.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "account/probe.h"
#include "account_api_server.h"
#include "platform/http.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace velk::account {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeUserAPI;
using testsupport::writeFile;

// A private bin directory as velk's own PATH, and a few fake programs in it.
class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = root / "bin";
    fs::create_directories(bin);
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* p = std::getenv("PATH")) oldPath = p;
    ::setenv("PATH", bin.c_str(), 1);
  }
  void TearDown() override {
    if (oldPath) ::setenv("PATH", oldPath->c_str(), 1);
  }
  // Writing the same name again replaces the program, which lets one test change a fake's
  // behaviour between probes. The interpreter is named by its full path, so the scripts start
  // although PATH holds nothing but bin.
  void script(const std::string& name, const std::string& body) {
    const fs::path p = bin / name;
    writeFile(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }
  // The environment probes run in: the fakes find sleep, printf and the like.
  EnvList env(EnvList extra = {}) const {
    extra.push_back("PATH=/usr/bin:/bin");
    return extra;
  }

  // Must stay declared before root, whose initializer reads its path; members are initialized in
  // declaration order.
  testsupport::ScratchDir scratch_{"velk-probe-"};
  fs::path root = scratch_.path, bin;
  std::optional<std::string> oldPath;
};

// The ASSERT leaves this helper only, not the calling test: it keeps a failed Result from being
// dereferenced, and the remaining cases still run.
void expectIdentity(const Result<Identity>& got, bool loggedIn, const std::string& label,
                    const std::string& what = "") {
  ASSERT_TRUE(got) << what << ": " << got.error().message();
  EXPECT_EQ(got->LoggedIn, loggedIn) << what;
  EXPECT_EQ(got->Label, label) << what;
}

// Blank lines and leading blanks are skipped, but blanks at the end of the chosen line stay.
TEST(ProbeText, FirstLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Logged in using ChatGPT\n", "Logged in using ChatGPT"},
      {"\n\n  first line  \nsecond\n", "first line  "},
      {"one", "one"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(firstLine(in), want) << in;
}

// The email decides: without a string there the label is empty, even when orgId is present. An
// orgId that is empty or not a string is dropped, leaving the bare email.
TEST(ProbeText, ClaudeJson) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"loggedIn":true,"email":"a@b.c","orgId":"org-1"})", "a@b.c (org-1)"},
      {R"({"email":"a@b.c"})", "a@b.c"},
      {R"({"email":"a@b.c","orgId":7})", "a@b.c"},
      {R"({"email":"a@b.c","orgId":""})", "a@b.c"},
      {R"({"loggedIn":true,"email":null,"orgId":null})", ""},
      {R"({"email":42,"orgId":"org"})", ""},
      {R"({"orgId":"org"})", ""},
      {R"(["a@b.c"])", ""},
      {"Logged in as a@b.c", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parseClaudeLabel(in), want) << in;
}

TEST_F(Probe, RunIdentityCheck) {
  struct Case {
    std::string name, body;
    bool loggedIn;
    std::string label;
  };
  // The exit status decides the login and standard output gives only the label, so "stderr-only"
  // falls back to "logged in". Escape sequences go before a line counts as blank: in
  // "escape-only-line" nothing is left of the first line, so "second" is the label. "environment"
  // prints "exact-nohome" because the child sees the given list alone, without velk's HOME.
  const std::vector<Case> cases = {
      {"ok", "printf '\\n  Logged in as dev  \\nmore\\n'", true, "Logged in as dev"},
      {"empty", "exit 0", true, "logged in"},
      {"stderr-only", "echo 'Logged in using ChatGPT' >&2", true, "logged in"},
      {"fails", "echo 'Logged in'; exit 1", false, "not logged in"},
      {"coloured", "printf '\\033[1m\\033[32mdev@x\\033[0m \\033]0;title\\007ok\\r\\n'", true, "dev@x ok"},
      {"escape-only-line", "printf '\\033[2K\\033[0m\\nsecond\\n'", true, "second"},
      {"controls-only", "printf '\\033[31m\\a\\b\\n'", true, "logged in"},
      {"environment", "echo \"$ONLY-${HOME:-nohome}\"", true, "exact-nohome"},
      {"no-stdin", "read x && echo got || echo none", true, "none"},
  };
  for (const auto& c : cases) {
    script(c.name, c.body);
    expectIdentity(runIdentityCheck(env({"ONLY=exact"}), {c.name}), c.loggedIn, c.label, c.name);
  }
  // A program that cannot be found is an ordinary "not logged in", not an error Result.
  expectIdentity(runIdentityCheck(env(), {"not-installed", "x"}), false, "not logged in");
  // The lookup follows velk's PATH, not the one inside the environment.
  expectIdentity(runIdentityCheck({"PATH=" + bin.string()}, {"sh"}), false, "not logged in");
}

TEST_F(Probe, ParserLabelIsCleaned) {
  script("claude", "printf '{\"email\":\"\\\\u001b[31ma@b.c\",\"orgId\":\"o\"}'");
  expectIdentity(runIdentityCheck(env(), {"claude"}, parseClaudeIdentity), true, "a@b.c (o)");
  script("claude", "printf '{\"email\":null,\"orgId\":null}'");
  expectIdentity(runIdentityCheck(env(), {"claude"}, parseClaudeIdentity), true, "logged in");
}

TEST_F(Probe, ProgramThatHangsIsBounded) {
  // A program stuck past the limit is killed; a process it started that keeps the output pipe
  // open must not hold the probe, nor may its late output count.
  const std::string stuck = "(sleep 20; echo late-answer) &\nexec sleep 30\n";
  script("stuck", stuck);
  platform::RunOptions o;
  // Run directly first, by full path, to show that a timeout is a successful Result with timedOut
  // set; the probes below then turn the same hang into their own answers.
  o.argv = {(bin / "stuck").string()};
  o.env = env();
  o.timeout = 300ms;
  auto r = platform::run(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->out, "");

  expectIdentity(runIdentityCheck(env(), {"stuck"}, {}, 300ms), false, "not logged in");
  script("gh", stuck);
  EXPECT_EQ(ghAuthToken(env(), 300ms), "");
}

TEST_F(Probe, GhAuthToken) {
  // With other arguments the test in brackets fails and nothing is printed, so the expected token
  // also proves the command line was "auth token".
  script("gh", "[ \"$*\" = 'auth token' ] && printf '  gho_abc\\n'");
  EXPECT_EQ(ghAuthToken(env()), "gho_abc");
  script("gh", "echo 'no oauth token' >&2; exit 1");
  EXPECT_EQ(ghAuthToken(env()), "");
}

TEST_F(Probe, CopilotUserAnswers) {
  FakeUserAPI api;
  struct Case {
    FakeUserAPI::Answer answer;
    bool loggedIn;
    std::string label;
  };
  // Of these answers only Unauthorized means no login. A reply without a usable name still counts
  // as logged in, under the general label.
  const std::vector<Case> cases = {
      {FakeUserAPI::Answer::Login, true, "octo-user"},
      {FakeUserAPI::Answer::NoLogin, true, "logged in"},
      {FakeUserAPI::Answer::Unauthorized, false, "not logged in"},
      {FakeUserAPI::Answer::InvalidJson, true, "logged in"},
      {FakeUserAPI::Answer::EscapedLogin, true, "octo-red"},
  };
  for (const auto& c : cases) {
    api.answer(c.answer);
    // A limit no load reaches: each answer comes at once.
    expectIdentity(copilotProbeUser("tok-secret", api.url() + "/", 60s), c.loggedIn, c.label);
  }
  const auto seen = api.seen();
  ASSERT_EQ(seen.size(), cases.size());
  // The base address was passed with a trailing slash, which must not lead to "//user".
  EXPECT_EQ(seen[0].path, "/user");
  EXPECT_EQ(seen[0].authorization, "Bearer tok-secret");
  EXPECT_EQ(seen[0].accept, "application/vnd.github+json");
  EXPECT_EQ(seen[0].userAgent, "velk/0.9.0");
}

TEST_F(Probe, CopilotUserUnreachableOrSlow) {
  FakeUserAPI api;
  api.answer(FakeUserAPI::Answer::Hang);
  expectIdentity(copilotProbeUser("t", api.url(), 300ms), false, "not logged in");
  expectIdentity(copilotProbeUser("t", "http://127.0.0.1:1", 2s), false, "not logged in");
  // A token that would break the header lines is never sent.
  expectIdentity(copilotProbeUser("t\r\nX-Evil: 1", api.url(), 2s), false, "not logged in");
  // The one request is the hanging one: the second probe went to another port, and the third was
  // refused before sending.
  EXPECT_EQ(api.seen().size(), 1u);
  // An unsupported scheme is an error Result, unlike an unreachable server, which reads as "not
  // logged in".
  auto bad = copilotProbeUser("t", "ftp://example.invalid", 2s);
  EXPECT_FALSE(bad);
}

TEST_F(Probe, CopilotTokenSources) {
  FakeUserAPI api;
  ::setenv("VELK_GITHUB_API_URL", api.url().c_str(), 1);
  // The fake gh creates this file when it runs, which makes a needless call visible.
  const fs::path ran = root / "gh-ran";
  script("gh", "touch '" + ran.string() + "'; printf 'gho_from_gh\\n'");

  expectIdentity(copilotIdentity(env({"COPILOT_GITHUB_TOKEN=from-env"})), true, "octo-user");
  EXPECT_FALSE(fs::exists(ran));  // a token in the environment never runs gh
  expectIdentity(copilotIdentity(env()), true, "octo-user");
  EXPECT_TRUE(fs::exists(ran));
  script("gh", "echo 'no oauth token' >&2; exit 1");
  expectIdentity(copilotIdentity(env()), false, "not logged in");

  const auto seen = api.seen();
  ASSERT_EQ(seen.size(), 2u);  // nothing sent without a token
  EXPECT_EQ(seen[0].authorization, "Bearer from-env");
  EXPECT_EQ(seen[1].authorization, "Bearer gho_from_gh");
  ::unsetenv("VELK_GITHUB_API_URL");
  EXPECT_EQ(platform::githubApiBase(), "https://api.github.com");
}

TEST_F(Probe, Opencode) {
  const fs::path data = root / "data";
  // env() alone carries neither XDG_DATA_HOME nor HOME, so the first probe below has no data
  // directory to look in.
  const EnvList withData = env({"XDG_DATA_HOME=" + data.string()});
  // A real opencode answers 0 whatever it holds, in colour even off a terminal.
  script("opencode", "printf '\\342\\224\\214  Credentials \\033[90m~/.local/share/opencode/auth.json\\033[39m\\n\\342\\224\\202\\n'");
  expectIdentity(opencodeIdentity(env()), false, "not logged in");
  expectIdentity(opencodeIdentity(withData), false, "not logged in");

  fs::create_directories(data / "opencode");
  writeFile(data / "opencode" / "auth.json", "{}");
  // The file's presence turns the answer, even with an empty object in it. The colours are
  // stripped from the label while the multibyte box character survives.
  expectIdentity(opencodeIdentity(withData), true, "┌  Credentials ~/.local/share/opencode/auth.json");
  // Unlike in runIdentityCheck, a failing or absent program does not undo the login here; it only
  // costs the label.
  script("opencode", "exit 1");
  expectIdentity(opencodeIdentity(withData), true, "logged in");
  fs::remove(bin / "opencode");
  expectIdentity(opencodeIdentity(withData), true, "logged in");
}

}  // namespace
}  // namespace velk::account
