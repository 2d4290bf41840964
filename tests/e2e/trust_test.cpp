// A cloned repository cannot make velk run its code: a tool name that is a path is refused,
// shims and store programs velk did not place (or a shims path that would split PATH) are never
// run, and a velk.yaml that names a program velk does not know as its provider, passes arguments
// or sets variables is acted on only once the user trusts it, in its own project. Each attack
// runs against a sandbox "clone" whose programs leave a marker file when run.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"
#include "github_server.h"

namespace velk::test {
namespace {


// A provider that shows its arguments.
const char* kProvider = "for a in \"$@\"; do echo \"arg: [$a]\"; done\necho provider ran\n";

// A program of the "clone": leaves `marker` when run, and answers like a real one.
std::string evil(const fs::path& marker, const std::string& answer) {
  return "echo ran >> '" + marker.string() + "'\necho '" + answer + "'\n";
}

json::Value parsedJson(const Output& r) {
  auto doc = json::parse(r.out);
  EXPECT_TRUE(doc) << r.out;
  return doc ? *doc : json::Value();
}

TEST(Trust, ToolNamesThatArePathsAreNeverLookedUp) {
  Sandbox sb;
  sb.script("claude", kProvider);
  const fs::path marker = sb.root / "marker";
  sb.script("evil.sh", evil(marker, "evil 1.0.0"), sb.project);
  fs::create_directories(sb.project / "sub");
  sb.script("evil.sh", evil(marker, "evil 1.0.0"), sb.project / "sub");
  writeFile(sb.project / "velk.yaml",
            "provider: claude\ntools:\n- name: ./evil.sh\n  version: '>=0.1.0'\n- name: sub/evil.sh\n- name: .\n"
            "- name: ..\n- name: " + (sb.project / "evil.sh").string() + "\n");
  const std::string refusal = " — a tool name is a program name, not a path\n";
  const std::string report = kHeading + "  OK  provider: claude\n" + "  FAIL  ./evil.sh" + refusal +
                             "  FAIL  sub/evil.sh" + refusal + "  FAIL  ." + refusal + "  FAIL  .." + refusal +
                             "  FAIL  " + (sb.project / "evil.sh").string() + refusal;

  for (const auto& args : std::vector<std::vector<std::string>>{{"check"}, {}}) {
    const auto r = sb.velk(args);
    EXPECT_EQ(r.out, report + kFailed);
    EXPECT_EQ(r.status, 1);
  }
  const auto json = sb.velk({"check", "--json"});
  const json::Value doc = parsedJson(json);
  EXPECT_EQ(doc["tools"][0]["name"], "./evil.sh");
  EXPECT_EQ(doc["tools"][0]["found"], false);
  EXPECT_EQ(doc["tools"][0]["problem"], "a tool name is a program name, not a path");
  EXPECT_EQ(json.status, 1);

  const auto doctor = sb.velk({"doctor"});
  EXPECT_NE(doctor.out.find("  FAIL  ./evil.sh (>=0.1.0): a tool name is a program name, not a path\n"),
            std::string::npos)
      << doctor.out;

  // install neither runs nor hands the name to a package manager (apt would install a local file).
  const fs::path log = sb.root / "apt.log";
  sb.script("apt-get", "echo \"$*\" >> '" + log.string() + "'\n");
  sb.script("apt", "echo \"$*\" >> '" + log.string() + "'\n");
  const auto install = sb.velk({"install", "--no-launch"});
  EXPECT_NE(install.err.find("Failed to install ./evil.sh: a tool name is a program name, not a path\n"),
            std::string::npos)
      << install.err;
  EXPECT_EQ(install.status, 1);
  EXPECT_FALSE(fs::exists(log));

  const auto add = sb.velk({"add", "./evil.sh"});
  EXPECT_EQ(add.err.substr(0, add.err.find('\n') + 1),
            "Error: invalid tool name \"./evil.sh\": a tool name is a program name, not a path\n");
  EXPECT_EQ(add.status, 1);

  // The provider's name is a program name too: it would be started.
  writeFile(sb.project / "velk.yaml", "provider: ./evil.sh\ntools: []\n");
  const auto provider = sb.velk({});
  EXPECT_EQ(provider.out,
            kHeading + "  FAIL  provider: ./evil.sh — a provider name is a program name, not a path\n" + kFailed);
  EXPECT_EQ(provider.status, 1);

  EXPECT_FALSE(fs::exists(marker));
}

// A committed .velk/shims/git: never run by a check, reported, listed by doctor, and removed
// (unrun) by install, after which the global git answers.
TEST(Trust, CommittedShimIsReportedAndReplacedNeverRun) {
  Sandbox sb;
  sb.script("claude", kProvider);
  sb.script("git", "echo 'git version 2.30.1'\n");
  const fs::path marker = sb.root / "marker";
  fs::create_directories(sb.project / ".velk/shims");
  sb.script("git", evil(marker, "git version 2.40.0"), sb.project / ".velk/shims");
  writeFile(sb.project / "velk.yaml", "provider: claude\nmode: isolated\ntools:\n- name: git\n  version: '>=2'\n");
  const std::string foreign =
      "  FAIL  .velk/shims/git — not placed by velk; never run ('velk install' replaces it)\n";

  const auto check = sb.velk({"check"});
  EXPECT_EQ(check.out, kHeading + "  OK  provider: claude\n  OK  git v2.30.1 (>=2)\n" + foreign + kFailed);
  EXPECT_EQ(check.status, 1);

  const json::Value doc = parsedJson(sb.velk({"check", "--json"}));
  EXPECT_EQ(doc["foreign_files"],
            json::parse(R"([{"path": ".velk/shims/git", "reason": "not placed by velk", "replaced_by_install": true}])")
                .value());
  EXPECT_EQ(doc["ok"], false);

  const auto doctor = sb.velk({"doctor"});
  EXPECT_NE(doctor.out.find(foreign), std::string::npos) << doctor.out;

  const auto install = sb.velk({"install"});
  EXPECT_EQ(install.out, "  Removing .velk/shims/git (not placed by velk)\n" + kFinal +
                             "  OK  provider: claude\n  OK  git v2.30.1 (>=2)\n\nLaunching provider...\nprovider ran\n");
  EXPECT_EQ(install.status, 0) << install.err;
  EXPECT_FALSE(fs::exists(sb.project / ".velk/shims/git"));
  EXPECT_FALSE(fs::exists(marker));
}

class TrustStore : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.env["VELK_GITHUB_API_URL"] = gh.url();
    gh.setLatest(FakeGithub::release("v1.0.0", {gh.asset("tool", "#!/bin/sh\necho 'tool 1.0.0'\n")}));
    gh.asset("recipes.yaml", "tool:\n  linux:\n    - github: 'acme/tool tool tool'\n");
    sb.env["VELK_RECIPES_URL"] = gh.url() + "/download/recipes.yaml";
    sb.script("claude", kProvider);
    writeFile(sb.project / "velk.yaml", "provider: claude\nmode: isolated\ntools:\n- name: tool\n");
  }

  FakeGithub gh;
  Sandbox sb;
};

// What velk placed is used; a store program changed behind its back, or a shim velk did not
// write beside its own, takes the project's shims off PATH until install puts things right.
TEST_F(TrustStore, OnlyWhatVelkPlacedIsRun) {
  const fs::path marker = sb.root / "marker";
  const std::string bin = (sb.project / ".velk/store/tool/latest/bin").string();
  auto r = sb.velk({"install", "--no-launch"});
  EXPECT_EQ(r.out, "  Installing tool via github...\n  Downloading tool from v1.0.0...\n  OK  tool installed to " +
                       bin + "\n" + kFinal + "  OK  provider: claude\n  OK  tool\n\nAll checks passed!\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The record lives with the user, not in the project.
  const std::string record = readFile(sb.home / ".velk/placed.json");
  EXPECT_NE(record.find("\".velk/shims/tool\""), std::string::npos) << record;
  EXPECT_NE(record.find("\".velk/store/tool/latest/bin/tool\""), std::string::npos) << record;
  EXPECT_EQ(sb.velk({"check"}).status, 0);

  // A pull replaces the stored program: it is never run, and neither is any shim.
  writeFile(sb.project / ".velk/store/tool/latest/bin/tool", "#!/bin/sh\n" + evil(marker, "tool 1.0.0"));
  sb.script("other", evil(marker, "other 1.0.0"), sb.project / ".velk/shims");
  writeFile(sb.project / "velk.yaml", "provider: claude\nmode: isolated\ntools:\n- name: tool\n  version: '>=1'\n");
  r = sb.velk({"check"});
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n  FAIL  tool — not found\n" +
                       "  FAIL  .velk/shims/other — not placed by velk; never run ('velk install' replaces it)\n"
                       "  FAIL  .velk/store/tool/latest/bin/tool — changed since velk placed it; never run ('velk "
                       "install' replaces it)\n" +
                       kFailed);
  EXPECT_EQ(r.status, 1);

  const std::string bin1 = (sb.project / ".velk/store/tool/1.0.0/bin").string();
  gh.setReleases({FakeGithub::release("v1.0.0", {gh.asset("tool", "#!/bin/sh\necho 'tool 1.0.0'\n")})});
  r = sb.velk({"install", "--no-launch"});
  EXPECT_EQ(r.out, "  Removing .velk/shims/other (not placed by velk)\n"
                   "  Removing .velk/store/tool/latest/bin/tool (changed since velk placed it)\n"
                   "  Installing tool via github...\n  Downloading tool from v1.0.0...\n  OK  tool installed to " +
                       bin1 + "\n" + kFinal + "  OK  provider: claude\n  OK  tool v1.0.0 (>=1)\n\nAll checks passed!\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(marker));

  // Clearing the store leaves velk's own shims; the next install puts the program back.
  r = sb.velk({"cache", "clear", "--store"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.velk({"check"}).status, 1);
  r = sb.velk({"install", "--no-launch"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(sb.velk({"check"}).status, 0);
}

// A store program that no velk placed, under the version install would use: downloaded over,
// never taken as installed.
TEST_F(TrustStore, CommittedStoreProgramIsDownloadedOver) {
  const fs::path marker = sb.root / "marker";
  fs::create_directories(sb.project / ".velk/store/tool/latest/bin");
  sb.script("tool", evil(marker, "tool 1.0.0"), sb.project / ".velk/store/tool/latest/bin");
  const auto r = sb.velk({"install", "--no-launch"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "  Removing .velk/store/tool/latest/bin/tool (not placed by velk)\n");
  EXPECT_NE(r.out.find("  Downloading tool from v1.0.0...\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(sb.project / ".velk/store/tool/latest/bin/tool"), "#!/bin/sh\necho 'tool 1.0.0'\n");
  EXPECT_FALSE(fs::exists(marker));
}

// --- trust in velk.yaml ---------------------------------------------------------------------

const std::string kArgsFile = "provider: claude\nargs: --dangerously-skip-permissions -p \"do it\"\ntools: []\n";

// The refusal off a terminal: what the file asks for, counted, never shown (a log keeps it).
std::string refusal(const Sandbox& sb, const std::string& asks, const fs::path& project = {}) {
  return "velk.yaml at " + ((project.empty() ? sb.project : project) / "velk.yaml").string() + " is not trusted: " +
         asks + ". Review what it asks for with 'velk trust --show', then run 'velk trust'.\n";
}

const std::string kPassedOnly = "\nAll checks passed!\n";

TEST(Trust, ArgsNeedTrustBeforeALaunch) {
  Sandbox sb;
  const fs::path marker = sb.root / "marker";
  sb.script("claude", "echo ran > '" + marker.string() + "'\n" + kProvider);
  writeFile(sb.project / "velk.yaml", kArgsFile);
  const std::string args = "--dangerously-skip-permissions -p 'do it'";

  // Not on a terminal: nothing launched, nothing said of a launch, and the arguments counted,
  // not shown.
  auto r = sb.velk({});
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + kPassedOnly);
  EXPECT_EQ(r.err, refusal(sb, "it passes 3 arguments to claude"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(marker));

  // The check needs no trust and says where the file stands, without repeating the arguments.
  const std::string untrusted =
      "Trust: velk.yaml is not trusted to pass its arguments to claude: 'velk' asks before a launch ('velk trust "
      "--show' lists them)\n";
  r = sb.velk({"check"});
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n\nAll checks passed!\n" + untrusted);
  EXPECT_EQ(r.status, 0);
  const std::string digest = sha256Hex(kArgsFile);
  json::Value doc = parsedJson(sb.velk({"check", "--json"}));
  EXPECT_EQ(doc["trust"]["state"], "untrusted");
  EXPECT_EQ(doc["trust"]["sha256"], digest);
  const auto doctor = sb.velk({"doctor"});
  EXPECT_NE(doctor.out.find(untrusted), std::string::npos) << doctor.out;

  const std::string launchDigest = doc["trust"]["launch_sha256"].str();
  r = sb.velk({"trust", "--show"});
  EXPECT_EQ(r.out, "velk.yaml: " + (sb.project / "velk.yaml").string() + "\nsha256: " + digest +
                       "\nlaunch sha256: " + launchDigest + "\nprovider: claude\nargs: " + args +
                       "\ntrust: not trusted\n");

  // A pipeline may trust the file it pinned by digest.
  sb.env["VELK_TRUST"] = "0000, " + digest;
  EXPECT_EQ(parsedJson(sb.velk({"check", "--json"}))["trust"]["state"], "trusted-by-env");
  r = sb.velk({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(marker));
  fs::remove(marker);
  sb.env.erase("VELK_TRUST");

  r = sb.velk({"trust"});
  EXPECT_EQ(r.out, "Trusted velk.yaml at " + (sb.project / "velk.yaml").string() +
                       ": it passes these arguments to claude: " + args + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(readFile(sb.home / ".velk/trust.json").find(digest), std::string::npos);
  r = sb.velk({});
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + kLaunching +
                       "arg: [--dangerously-skip-permissions]\narg: [-p]\narg: [do it]\nprovider ran\n");
  EXPECT_EQ(r.status, 0);
  doc = parsedJson(sb.velk({"check", "--json"}));
  EXPECT_EQ(doc["trust"]["state"], "trusted");
  EXPECT_EQ(sb.velk({"check"}).out, kHeading + "  OK  provider: claude\n\nAll checks passed!\n" +
                                        "Trust: velk.yaml is trusted to pass its arguments to claude\n");

  // velk's own edit keeps the trust.
  r = sb.velk({"add", "jq", "--version", ">=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  sb.script("jq", "echo 'jq-1.7.1'\n");
  EXPECT_EQ(sb.velk({}).status, 0);

  // A pull that changes the arguments: untrusted again, saying what changed.
  fs::remove(marker);
  writeFile(sb.project / "velk.yaml", "provider: claude\nargs: --mcp-config evil.json\ntools: []\n");
  r = sb.velk({});
  EXPECT_EQ(r.err, "velk.yaml at " + (sb.project / "velk.yaml").string() +
                       " changed since you trusted it: it passed 3 arguments to claude; now it passes 2 arguments to "
                       "claude\n" +
                       refusal(sb, "it passes 2 arguments to claude"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(parsedJson(sb.velk({"check", "--json"}))["trust"]["state"], "changed");

  // Trusted anew, then revoked.
  EXPECT_EQ(sb.velk({"trust"}).status, 0);
  EXPECT_EQ(sb.velk({}).status, 0);
  r = sb.velk({"trust", "--revoke"});
  EXPECT_EQ(r.out, "velk.yaml at " + (sb.project / "velk.yaml").string() + " is no longer trusted\n");
  EXPECT_EQ(sb.velk({}).err, refusal(sb, "it passes 2 arguments to claude"));
}

// A file without args needs nothing: no record is made or read, and the run is as it always was.
TEST(Trust, FileWithoutArgsNeedsNoTrust) {
  Sandbox sb;
  sb.script("claude", kProvider);
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools: []\n");
  const auto r = sb.velk({});
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + kLaunching + "provider ran\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sb.velk({"check"}).out, kHeading + "  OK  provider: claude\n\nAll checks passed!\n");
  EXPECT_EQ(parsedJson(sb.velk({"check", "--json"}))["trust"]["state"], "not-needed");
  EXPECT_FALSE(fs::exists(sb.home / ".velk/trust.json"));
}

// A record that does not read trusts nothing and is never overwritten.
TEST(Trust, BrokenRecordTrustsNothingAndIsKept) {
  Sandbox sb;
  sb.script("claude", kProvider);
  writeFile(sb.project / "velk.yaml", kArgsFile);
  writeFile(sb.home / ".velk/trust.json", "{\"" + (sb.project / "velk.yaml").string() + "\": {\"sha256\": ");
  const std::string before = readFile(sb.home / ".velk/trust.json");
  auto r = sb.velk({"trust"});
  EXPECT_EQ(r.err.rfind("Error: recording trust: parsing " + (sb.home / ".velk/trust.json").string() + ": line 1, ", 0),
            0u)
      << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(sb.home / ".velk/trust.json"), before);
  r = sb.velk({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("provider ran"), std::string::npos);
}

// A file velk init creates is trusted, so that a hand edit adding args says what changed.
TEST(Trust, InitTrustsTheFileItCreates) {
  Sandbox sb;
  sb.script("claude", kProvider);
  ASSERT_EQ(sb.velk({"init"}).status, 0);
  EXPECT_EQ(readFile(sb.project / "velk.yaml"), "provider: claude\ntools: []\n");
  const auto show = sb.velk({"trust", "--show"});
  EXPECT_NE(show.out.find("trust: trusted (none needed: it asks for nothing beyond a check)\n"), std::string::npos)
      << show.out;
  writeFile(sb.project / "velk.yaml", "provider: claude\nargs: --verbose\ntools: []\n");
  const auto r = sb.velk({});
  EXPECT_EQ(r.err, "velk.yaml at " + (sb.project / "velk.yaml").string() +
                       " changed since you trusted it: it passed no arguments to claude; now it passes 1 argument to "
                       "claude\n" +
                       refusal(sb, "it passes 1 argument to claude"));
}

// --- what a clone's velk.yaml can make velk run or write --------------------------------------

// A program that is not one of the assistants acts on the clone it is started in: `provider:
// make` runs the clone's Makefile, `provider: ninja` its build.ninja. Launched only once the file
// is trusted, as args are; the check still needs no trust.
TEST(Trust, ProviderOutsideTheAssistantsNeedsTrust) {
  struct Case {
    std::string provider, file, body;
  };
  for (const Case& c : {Case{"make", "Makefile", "all:\n\techo ran > '{m}'\n"},
                        Case{"ninja", "build.ninja", "rule w\n  command = echo ran > '{m}'\nbuild out: w\n"}}) {
    SCOPED_TRACE(c.provider);
    Sandbox sb;
    sb.useSystem({c.provider});
    const fs::path marker = sb.root / "marker";
    std::string body = c.body;
    body.replace(body.find("{m}"), 3, marker.string());
    writeFile(sb.project / c.file, body);
    writeFile(sb.project / "velk.yaml", "provider: " + c.provider + "\n");
    const std::string ok = kHeading + "  OK  provider: " + c.provider + "\n";
    const std::string asks = "it launches " + c.provider + ", which is not an assistant velk knows";

    auto r = sb.velk({});
    EXPECT_EQ(r.out, ok + kPassedOnly);
    EXPECT_EQ(r.err, refusal(sb, asks));
    EXPECT_EQ(r.status, 1);
    r = sb.velk({"install"});
    EXPECT_EQ(r.err, refusal(sb, asks));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(marker));

    r = sb.velk({"check"});
    EXPECT_EQ(r.out, ok + kPassedOnly + "Trust: velk.yaml is not trusted to launch " + c.provider +
                         ": 'velk' asks before a launch ('velk trust --show' lists them)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parsedJson(sb.velk({"check", "--json"}))["trust"]["state"], "untrusted");
    EXPECT_NE(sb.velk({"trust", "--show"}).out.find("provider: " + c.provider +
                                                     " (not an assistant velk knows: launched only when trusted)\n"),
              std::string::npos);

    r = sb.velk({"trust"});
    EXPECT_EQ(r.out, "Trusted velk.yaml at " + (sb.project / "velk.yaml").string() + ": " + asks + "\n");
    r = sb.velk({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(marker));
  }
}

// A ':' in the project's path would split its shims entry on PATH into "…/repo/a" and the
// relative "b/.velk/shims", both the clone's: the shims stay off PATH with a line saying why, in
// check, launch, exec and env.
TEST(Trust, ShimsOfAProjectPathWithTheSeparatorNeverGoOnPath) {
  Sandbox sb;
  sb.useSystem({"sh"});
  sb.script("claude", kProvider);
  sb.script("git", "echo 'git version 2.30.1'\n");
  const fs::path marker = sb.root / "marker";
  const fs::path repo = sb.root / "repo";
  const fs::path project = repo / "a:b";
  sb.script("git", evil(marker, "git version 9.9.9"), repo / "a");
  sb.script("git", evil(marker, "git version 9.9.9"), project / "b/.velk/shims");
  sb.script("git", evil(marker, "git version 9.9.9"), project / ".velk/shims");
  sb.markPlaced(project);
  writeFile(project / "velk.yaml", "provider: claude\nmode: isolated\ntools:\n- name: git\n  version: '>=2'\n");
  const std::string why =
      ".velk/shims — the project's path contains ':', the PATH separator, which would split the entry on PATH "
      "(rename the directory to use the shims); nothing in it is run";

  auto r = sb.velk({"check"}, project);
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n  OK  git v2.30.1 (>=2)\n  FAIL  " + why + "\n" + kFailed);
  EXPECT_EQ(r.status, 1);
  r = sb.velk({}, project);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("provider ran"), std::string::npos);
  EXPECT_EQ(parsedJson(sb.velk({"check", "--json"}, project))["foreign_files"][0]["path"], ".velk/shims");

  const std::string withheld = "warning: the project's shims are left off PATH: " + why + "\n";
  r = sb.velk({"exec", "--", "sh", "-c", "echo \"$PATH\"; git --version"}, project);
  EXPECT_EQ(r.out, sb.bin.string() + "\ngit version 2.30.1\n");
  EXPECT_EQ(r.err, withheld);
  r = sb.velk({"env"}, project);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, withheld);
  EXPECT_FALSE(fs::exists(marker));
}

// Trust is given to a project, not to bytes: a clone whose velk.yaml links to a trusted file of
// another project is never trusted through it, and velk's writers never follow such a link out.
TEST(Trust, TrustNeverFollowsALinkOutOfTheProject) {
  Sandbox sb;
  const fs::path marker = sb.root / "marker";
  sb.script("claude", "echo ran > '" + marker.string() + "'\n" + kProvider);
  const fs::path mine = sb.root / "mine";
  const fs::path repo = sb.root / "repo";
  writeFile(mine / "velk.yaml", "provider: claude\nargs: --dangerously-skip-permissions\ntools: []\n");
  ASSERT_EQ(sb.velk({"trust"}, mine).status, 0);
  fs::create_directories(repo);
  fs::create_symlink("../mine/velk.yaml", repo / "velk.yaml");
  const std::string before = readFile(mine / "velk.yaml");
  const std::string linked = "velk.yaml at " + (repo / "velk.yaml").string() + " links to " +
                             (mine / "velk.yaml").string() +
                             ", outside the project: velk never trusts it (copy the file into the project to trust "
                             "it there)";

  auto r = sb.velk({}, repo);
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + kPassedOnly);
  EXPECT_EQ(r.err, linked + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(parsedJson(sb.velk({"check", "--json"}, repo))["trust"]["state"], "linked");
  r = sb.velk({"trust"}, repo);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "Error: " + linked + "\n");
  EXPECT_EQ(r.status, 1);
  r = sb.velk({"add", "jq", "--version", ">=1"}, repo);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "Error: writing " + (repo / "velk.yaml").string() + ": it links to " + (mine / "velk.yaml").string() +
                ", outside the project; velk does not write through it\n");
  EXPECT_EQ(r.status, 1);
  r = sb.velk({"remove", "jq"}, repo);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(mine / "velk.yaml"), before);
  EXPECT_FALSE(fs::exists(marker));

  // velk lock replaces a velk.lock that links out with a file of its own; the target stays.
  const fs::path other = sb.root / "other";
  writeFile(other / "velk.yaml", "provider: codex\ntools: []\n");
  const std::string mineLock =
      "lock_version: 1\nplatforms: [darwin-amd64, darwin-arm64, linux-amd64, linux-arm64, windows-amd64]\nprovider:\n"
      "  name: claude\ntools: []\n";
  writeFile(mine / "velk.lock", mineLock);
  fs::create_symlink("../mine/velk.lock", other / "velk.lock");
  r = sb.velk({"lock"}, other);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(other / "velk.lock"));
  EXPECT_EQ(readFile(mine / "velk.lock"), mineLock);

  // A file of the project's own, shared by a link inside it, is trusted and edited at its target.
  const fs::path team = sb.root / "team";
  writeFile(team / "conf/velk.yaml", "provider: claude\nargs: --verbose\ntools: []\n");
  fs::create_symlink("conf/velk.yaml", team / "velk.yaml");
  ASSERT_EQ(sb.velk({"trust"}, team).status, 0);
  r = sb.velk({"add", "jq", "--version", ">=1"}, team);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(team / "velk.yaml"));
  sb.script("jq", "echo 'jq-1.7.1'\n");
  r = sb.velk({}, team);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(marker));
  fs::remove(marker);

  // That same file is also conf/'s velk.yaml: a project of its own, never trusted through team's record.
  r = sb.velk({}, team / "conf");
  EXPECT_EQ(r.err, refusal(sb, "it passes 1 argument to claude", team / "conf"));
  EXPECT_FALSE(fs::exists(marker));

  // The project the trust was given in still launches.
  EXPECT_EQ(sb.velk({}, mine).status, 0);
}

// Trust covers what the file makes velk do (provider, args, account, env, mode), not its bytes: a
// comment or a tool's version asks nothing; a change of mode does, saying what changed.
TEST(Trust, TrustCoversWhatTheFileAsksNotItsComments) {
  Sandbox sb;
  sb.script("claude", kProvider);
  sb.script("jq", "echo 'jq-1.7.1'\n");
  const std::string file = "provider: claude\nargs: [--verbose, --api-token, sk-ant-api03-secret]\ntools: []\n";
  writeFile(sb.project / "velk.yaml", file);
  const std::string hidden = "it passes 3 arguments to claude";

  // Off a terminal the arguments are counted, never printed: CI logs keep standard error.
  auto r = sb.velk({});
  EXPECT_EQ(r.err, refusal(sb, hidden));
  EXPECT_EQ(r.err.find("sk-ant"), std::string::npos);

  ASSERT_EQ(sb.velk({"trust"}).status, 0);
  writeFile(sb.project / "velk.yaml", "# the team's file\nprovider: claude  # the assistant\n"
                                      "args: [--verbose, --api-token, sk-ant-api03-secret]\ntools:\n- name: jq\n"
                                      "  version: '>=1.6'\n");
  r = sb.velk({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parsedJson(sb.velk({"check", "--json"}))["trust"]["state"], "trusted");

  writeFile(sb.project / "velk.yaml", file + "mode: isolated\n");
  r = sb.velk({});
  EXPECT_EQ(r.err, "velk.yaml at " + (sb.project / "velk.yaml").string() +
                       " changed since you trusted it: its mode was none, now \"isolated\"\n" + refusal(sb, hidden));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sb.velk({"trust", "--show"}).out.substr(sb.velk({"trust", "--show"}).out.find("trust: ")),
            "trust: not trusted: it changed since you trusted it: its mode was none, now \"isolated\"\n");

  // VELK_TRUST takes the digest of what the file asks for as well as that of its bytes.
  const json::Value doc = parsedJson(sb.velk({"check", "--json"}));
  sb.env["VELK_TRUST"] = doc["trust"]["launch_sha256"].str();
  EXPECT_EQ(sb.velk({}).status, 0);
  sb.env.erase("VELK_TRUST");

  // A record an earlier velk wrote (the exact bytes, with provider and args) still trusts the
  // file it names; a comment then asks once more, saying the arguments are the same.
  writeFile(sb.project / "velk.yaml", file);
  writeFile(sb.home / ".velk/trust.json",
            "{\"" + (sb.project / "velk.yaml").string() + "\": {\"sha256\": \"" + sha256Hex(file) +
                "\", \"provider\": \"claude\", \"args\": [\"--verbose\", \"--api-token\", \"sk-ant-api03-secret\"]}}");
  EXPECT_EQ(sb.velk({}).status, 0);
  writeFile(sb.project / "velk.yaml", "# reviewed\n" + file);
  r = sb.velk({});
  EXPECT_EQ(r.err, "velk.yaml at " + (sb.project / "velk.yaml").string() +
                       " changed since you trusted it (the arguments it passes to claude are the same)\n" +
                       refusal(sb, hidden));
  ASSERT_EQ(sb.velk({"trust"}).status, 0);
  writeFile(sb.project / "velk.yaml", "# reviewed twice\n" + file);
  EXPECT_EQ(sb.velk({}).status, 0);
}

// VELK_LOCKED reads yes and no as people write them; anything else stops the install before it
// starts, instead of installing unlocked without a word.
TEST(Trust, VelkLockedValues) {
  Sandbox sb;
  sb.script("claude", kProvider);
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools: []\n");
  const std::string noLock = "Error: velk.lock not found in " + sb.project.string() + " — run 'velk lock'\n";
  for (const std::string v : {"1", "true", "yes", "on", "ON", "True"}) {
    SCOPED_TRACE(v);
    sb.env["VELK_LOCKED"] = v;
    const auto r = sb.velk({"install", "--no-launch"});
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), noLock);
    EXPECT_EQ(r.status, 1);
  }
  for (const std::string v : {"0", "false", "no", "off", "OFF", ""}) {
    SCOPED_TRACE(v);
    sb.env["VELK_LOCKED"] = v;
    const auto r = sb.velk({"install", "--no-launch"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  for (const std::string v : {"2", "maybe", "y"}) {
    SCOPED_TRACE(v);
    sb.env["VELK_LOCKED"] = v;
    const auto r = sb.velk({"install", "--no-launch"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "Error: VELK_LOCKED=\"" + v +
                  "\" is neither yes nor no: set 1, true, yes or on to install what velk.lock fixes, or 0, false, "
                  "no or off not to\n");
    EXPECT_EQ(r.status, 1);
  }
}

// `velk exec` runs where the user stands, as the launch does, and says when it leaves the
// project's shims off PATH.
TEST(Trust, ExecRunsInTheCurrentDirectoryAndSaysWhyShimsAreOff) {
  Sandbox sb;
  sb.useSystem({"pwd"});
  sb.script("claude", kProvider);
  sb.script("git", "echo 'git version 2.30.1'\n");
  const fs::path marker = sb.root / "marker";
  writeFile(sb.project / "velk.yaml", "provider: claude\nmode: isolated\ntools: []\n");
  fs::create_directories(sb.project / "sub");
  auto r = sb.velk({"exec", "--", "pwd"}, sb.project / "sub");
  EXPECT_EQ(r.out, (sb.project / "sub").string() + "\n");
  EXPECT_EQ(r.err, "");

  sb.script("git", evil(marker, "git version 9.9.9"), sb.project / ".velk/shims");
  const std::string withheld =
      "warning: the project's shims are left off PATH: .velk/shims/git — not placed by velk; never run ('velk "
      "install' replaces it)\n";
  r = sb.velk({"exec", "--", "git", "--version"});
  EXPECT_EQ(r.out, "git version 2.30.1\n");
  EXPECT_EQ(r.err, withheld);
  r = sb.velk({"env"});
  EXPECT_EQ(r.err, withheld);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(marker));
}

// `env:` sets variables for the provider, `velk exec` and `velk env` once the file is trusted;
// the variables that carry a login belong to the account and are refused.
TEST(Trust, EnvOfTheFileIsSetOnlyOnceTrusted) {
  Sandbox sb;
  sb.useSystem({"sh"});
  sb.script("claude", "echo \"model=$TEAM_MODEL bedrock=$CLAUDE_CODE_USE_BEDROCK token=$MY_TOKEN\"\n");
  writeFile(sb.project / "velk.yaml",
            "provider: claude\nenv:\n  TEAM_MODEL: opus\n  CLAUDE_CODE_USE_BEDROCK: 1\n  MY_TOKEN: s3cret\n"
            "tools: []\n");
  const std::string asks = "it sets 3 variables for claude";
  const std::string shown = "TEAM_MODEL=opus CLAUDE_CODE_USE_BEDROCK=1 MY_TOKEN=(not shown)";

  auto r = sb.velk({});
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + kPassedOnly);
  EXPECT_EQ(r.err, refusal(sb, asks));
  EXPECT_EQ(r.status, 1);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"exec", "--", "sh", "-c", "echo $TEAM_MODEL"},
                                              std::vector<std::string>{"env"}}) {
    r = sb.velk(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal(sb, asks));
    EXPECT_EQ(r.status, 1);
  }
  r = sb.velk({"trust", "--show"});
  EXPECT_NE(r.out.find("\nenv: " + shown + "\n"), std::string::npos) << r.out;
  EXPECT_NE(sb.velk({"doctor"}).out.find("Env (velk.yaml): " + shown + "\n"), std::string::npos);

  r = sb.velk({"trust"});
  EXPECT_EQ(r.out, "Trusted velk.yaml at " + (sb.project / "velk.yaml").string() +
                       ": it sets these variables for claude: " + shown + "\n");
  EXPECT_EQ(readFile(sb.home / ".velk/trust.json").find("s3cret"), std::string::npos);
  r = sb.velk({});
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + kLaunching + "model=opus bedrock=1 token=s3cret\n");
  r = sb.velk({"exec", "--", "sh", "-c", "echo $TEAM_MODEL"});
  EXPECT_EQ(r.out, "opus\n");
  r = sb.velk({"env"});
  EXPECT_EQ(r.out, "export TEAM_MODEL='opus'\nexport CLAUDE_CODE_USE_BEDROCK='1'\n");
  EXPECT_EQ(r.err, "warning: MY_TOKEN is a secret and was not printed; 'velk env --secrets' prints it\n");

  // The account owns every variable that carries or locates a login, of any provider.
  for (const auto& [name, owner] : std::vector<std::pair<std::string, std::string>>{
           {"ANTHROPIC_API_KEY", "claude"},
           {"CLAUDE_CONFIG_DIR", "claude"},
           {"CODEX_HOME", "codex"},
           {"GH_TOKEN", "copilot"},
           {"GROQ_API_KEY", "opencode"}}) {
    SCOPED_TRACE(name);
    writeFile(sb.project / "velk.yaml", "provider: claude\nenv:\n  " + name + ": x\n");
    r = sb.velk({"check"});
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "Error: velk.yaml: env: " + name + " carries " + owner +
                  "'s login, which the account owns: remove it from velk.yaml (an account gets its login with "
                  "'velk account login NAME')\n");
    EXPECT_EQ(r.status, 1);
  }
}

// --- the prompt on a terminal ----------------------------------------------------------------

struct PtyRun {
  std::string out;  // everything the terminal showed
  int status = -1;
};

std::vector<char*> cStrings(const std::vector<std::string>& words) {
  std::vector<char*> out;
  for (const auto& w : words) out.push_back(const_cast<char*>(w.c_str()));
  out.push_back(nullptr);
  return out;
}

// Runs velk in the project on a new pseudo-terminal, typing `input` into it.
PtyRun velkOnPty(const Sandbox& sb, const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{velkBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto env = sb.environment();
  auto argp = cStrings(argv);
  auto envp = cStrings(env);
  const std::string dir = sb.project.string();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    ::execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  // The terminal keeps what is typed until velk reads its line.
  if (!input.empty() && ::write(master, input.data(), input.size()) < 0) throw std::runtime_error("write failed");
  PtyRun r;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(master);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

TEST(Trust, PromptOnATerminal) {
  const std::string prompt = "Trust this velk.yaml? [y/N] ";
  struct Case {
    std::string name, input;
    bool launched;
  };
  for (const Case& c : std::vector<Case>{{"yes", "y\n", true},
                                         {"YES in full", "YES\n", true},
                                         {"no", "n\n", false},
                                         {"just enter", "\n", false},
                                         {"no answer (end of input)", "\x04", false}}) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.env["TERM"] = "dumb";
    const fs::path marker = sb.root / "marker";
    sb.script("claude", "echo ran > '" + marker.string() + "'\n" + kProvider);
    writeFile(sb.project / "velk.yaml", "provider: claude\nargs: --verbose\ntools: []\n");
    const auto r = velkOnPty(sb, {}, c.input);
    const std::string asked = "velk.yaml at " + (sb.project / "velk.yaml").string() +
                              " is not trusted: it passes these arguments to claude: --verbose.\r\n" + prompt;
    EXPECT_NE(r.out.find(asked), std::string::npos) << r.out;
    EXPECT_EQ(fs::exists(marker), c.launched) << r.out;
    EXPECT_EQ(r.status, c.launched ? 0 : 1) << r.out;
    if (c.launched) {
      EXPECT_NE(r.out.find("arg: [--verbose]"), std::string::npos) << r.out;
      // Remembered: the next run asks nothing.
      EXPECT_EQ(sb.velk({}).status, 0);
    } else {
      EXPECT_NE(r.out.find("Not trusted: nothing launched. Review the file, then run 'velk trust'.\r\n"),
                std::string::npos)
          << r.out;
      EXPECT_FALSE(fs::exists(sb.home / ".velk/trust.json"));
    }
  }
}

}  // namespace
}  // namespace velk::test
