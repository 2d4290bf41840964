// velk check: the report of plain `velk`, its exit status, and never a launch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"

namespace velk::test {
namespace {


// A provider that answers its version probe and records every other start in launched.log.
std::string recordingProvider(const Sandbox& sb) {
  return "if [ \"$1\" = --version ]; then echo '1.0.0'; exit 0; fi\n"
         "echo \"launched: $*\" >> '" + (sb.root / "launched.log").string() + "'\n"
         "echo provider ran\n";
}

std::string launches(const Sandbox& sb) {
  const auto log = sb.root / "launched.log";
  return fs::exists(log) ? readFile(log) : "";
}

// Each project is checked by `velk check` and then by plain `velk`: the reports are the same
// byte for byte; only plain `velk` launches, and only when everything passed.
TEST(CheckCommand, SameReportAsPlainVelkAndNeverLaunches) {
  struct Case {
    std::string name;
    std::string file;
    std::string report;  // the lines between the heading and the verdict
    bool pass;
  } cases[] = {
      {"passing tools", "provider: claude\nargs: --fast\ntools:\n- name: gh\n  version: '>=2'\n- name: jq\n",
       "  OK  provider: claude\n  OK  gh v2.40.1 (>=2)\n  OK  jq\n", true},
      {"no tools", "provider: claude\n", "  OK  provider: claude\n", true},
      {"outdated and missing tools",
       "provider: claude\ntools:\n- name: gh\n  version: '>=3'\n- name: nosuch\n",
       "  OK  provider: claude\n  FAIL  gh — version 2.40.1, required >=3\n  FAIL  nosuch — not found\n", false},
      {"missing provider", "provider: codex\ntools:\n- name: jq\n",
       "  FAIL  provider: codex — not found\n  OK  jq\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.script("claude", recordingProvider(sb));
    sb.script("gh", "echo 'gh version 2.40.1 (2023-12-13)'\n");
    sb.script("jq", "exit 1\n");
    writeFile(sb.project / "velk.yaml", c.file);
    ASSERT_EQ(sb.velk({"trust"}).status, 0);
    // A file with args says where it stands after the check's verdict.
    const std::string trust =
        c.file.find("args:") == std::string::npos ? "" : "Trust: velk.yaml is trusted to pass its arguments to claude\n";

    const auto check = sb.velk({"check"});
    EXPECT_EQ(launches(sb), "");
    const auto plain = sb.velk({});
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(plain.err, "");
    if (c.pass) {
      EXPECT_EQ(check.out, kHeading + c.report + "\nAll checks passed!\n" + trust);
      EXPECT_EQ(check.status, 0);
      EXPECT_EQ(plain.out, kHeading + c.report + "\nAll checks passed! Launching provider...\nprovider ran\n");
      EXPECT_EQ(plain.status, 0);
      // The recorder works: plain velk's launch is in the log.
      EXPECT_NE(launches(sb), "");
    } else {
      EXPECT_EQ(check.out,
                kHeading + c.report + "\nSome items are missing or outdated. Run 'velk install' to fix.\n");
      EXPECT_EQ(check.status, 1);
      EXPECT_EQ(plain.out, check.out);
      EXPECT_EQ(plain.status, 1);
      EXPECT_EQ(launches(sb), "");
    }
  }
}

// An account in play is checked and reported the same way; an unknown one fails the check.
TEST(CheckCommand, AccountLineMatchesPlainVelk) {
  Sandbox sb;
  sb.script("claude", recordingProvider(sb));
  writeFile(sb.project / "velk.yaml", "provider: claude\naccount: nosuch\n");
  const auto check = sb.velk({"check"});
  const auto plain = sb.velk({});
  EXPECT_TRUE(check.out.starts_with(kHeading + "  OK  provider: claude\n  FAIL  account: nosuch — "))
      << check.out;
  EXPECT_EQ(check.out, plain.out);
  EXPECT_EQ(check.err, plain.err);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(launches(sb), "");
}

TEST(CheckCommand, ProjectFileErrorsAndArguments) {
  Sandbox sb;
  auto r = sb.velk({"check"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: velk.yaml not found (searched from " + sb.project.string() + " upward)\n" + kTip);
  EXPECT_EQ(r.status, 1);

  writeFile(sb.project / "velk.yaml", "tools:\n- name: gh\n");
  r = sb.velk({"check"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: velk.yaml: 'provider' is required\n" + kTip);
  EXPECT_EQ(r.status, 1);

  r = sb.velk({"check", "extra"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: unknown command \"extra\" for \"velk check\"\n")) << r.err;
  EXPECT_EQ(r.status, 1);
}

// Words after `velk check` or after its "--" are never passed on and never lead to a launch:
// `velk check` takes none. The root's words after "--" are the provider's for that run, so
// "velk -- check" launches with "check" as its argument, never runs the check command.
TEST(CheckCommand, ExtraWordsNeverLaunch) {
  Sandbox sb;
  sb.script("claude", recordingProvider(sb));
  writeFile(sb.project / "velk.yaml", "provider: claude\n");
  const std::string passed = kHeading + "  OK  provider: claude\n\nAll checks passed!\n";
  const std::string checkUsage = "Usage:\n  velk check [flags]\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, errStart;
    int status;
  } cases[] = {
      {{"check", "--"}, passed, "", 0},
      {{"check", "--", "extra"}, "", "Error: unknown command \"extra\" for \"velk check\"\n" + checkUsage, 1},
      {{"check", "--", "--json"}, "", "Error: unknown command \"--json\" for \"velk check\"\n" + checkUsage, 1},
      {{"check", "--no-launch"}, "", "Error: unknown flag: --no-launch\n" + checkUsage, 1},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const auto& a : c.args) words += " " + a;
    SCOPED_TRACE(words);
    const auto r = sb.velk(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(launches(sb), "");
  }
  const std::string launching = kHeading + "  OK  provider: claude\n\nAll checks passed! Launching provider...\nprovider ran\n";
  for (const auto& [args, launched] : {std::pair<std::vector<std::string>, std::string>{{"--", "check"}, "launched: check\n"},
                                       {{"--", "--fast"}, "launched: --fast\n"}}) {
    fs::remove(sb.root / "launched.log");
    const auto r = sb.velk(args);
    EXPECT_EQ(r.out, launching);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(launches(sb), launched);
  }
}

}  // namespace
}  // namespace velk::test
