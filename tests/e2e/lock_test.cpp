// velk.lock end to end: `velk lock` against the loopback GitHub with assets for several
// platforms, `install --locked` refusing every kind of mismatch before it changes anything,
// `check --locked`, `add` keeping the lock current and the cooling-off period for new releases.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"
#include "github_server.h"

namespace velk::test {
namespace {

#if defined(__aarch64__)
// The spelling matches the ${GOARCH} part of the asset names in the recipes. Anything that is not
// aarch64 counts as amd64, so on a third architecture the host's asset names would not fit.
const std::string kHostArch = "arm64";
#else
const std::string kHostArch = "amd64";
#endif
// The platform the tests expect velk to detect for itself, for example linux-amd64. Tests that
// need one lock entry for the machine they run on pass it to --platform.
const std::string kHost = "linux-" + kHostArch;

// A release time `hours` before now, as GitHub writes it.
std::string hoursAgo(int hours) {
  // The time is formatted in UTC through gmtime because the pattern ends in a literal Z. A result
  // such as 2024-03-01T10:00:00Z takes 20 characters, which fits the buffer with its terminator.
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(hours));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

// Lists relative paths only, not contents, so two equal results mean that no entry was added or
// removed. Sorting is needed because directory iteration has no fixed order, and a missing
// directory gives an empty list rather than an exception.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The program a release asset holds: it prints its version.
std::string program(const std::string& version) { return "#!/bin/sh\necho \"tool " + version + "\"\n"; }

// Each test gets its own loopback GitHub and sandbox. SetUp points velk at that server through
// environment variables, fakes the installed programs with scripts and publishes the standard
// releases; a test then calls publish or setReleases again to change what GitHub offers between
// two runs of velk.
class Lock : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.env["VELK_GITHUB_API_URL"] = gh.url();
    sb.env["SHELL"] = "/bin/bash";
    sb.env["TMPDIR"] = (sb.root / "tmp").string();
    fs::create_directories(sb.root / "tmp");
    // velk fills in ${GOOS} and ${GOARCH} for each platform it locks, so linux with arm64 asks for
    // tool-linux-arm64.tar.gz. These patterns, the names built in publish and those in assetBlock
    // must agree. On macOS brew comes first, yet the lock is still expected to hold the GitHub
    // asset for darwin-arm64.
    gh.asset("recipes.yaml",
             "claude:\n  linux:\n    - npm: '@anthropic-ai/claude-code'\n"
             "jq:\n  linux:\n    - apt: jq\n"
             "tool:\n"
             "  linux:\n    - github: 'acme/tool tool-${GOOS}-${GOARCH}.tar.gz tool'\n"
             "  macos:\n    - brew: tool\n    - github: 'acme/tool tool-${GOOS}-${GOARCH}.tar.gz tool'\n"
             "  windows:\n    - github: 'acme/tool tool-${GOOS}-${GOARCH}.zip tool.exe'\n");
    sb.env["VELK_RECIPES_URL"] = gh.url() + "/download/recipes.yaml";
    sb.script("claude", "echo '1.0.3 (Claude Code)'\n");
    // The fake npm records its arguments instead of installing, so the absence of npm.log proves
    // that npm was never run.
    sb.script("npm", "echo \"npm $*\" >> '" + (sb.root / "npm.log").string() + "'\n");
    sb.script("apt-get", "exit 0\n");
    // The version is read out of this output: jq-1.7.1 becomes version 1.7.1 in the lock, just as
    // the line printed by claude becomes 1.0.3.
    sb.script("jq", "echo jq-1.7.1\n");
    writeFile(sb.project / "velk.yaml",
              "provider: claude\ntools:\n- name: tool\n  version: ^1.0\n- name: jq\n  version: '>=1.7'\n");
    publish();
  }

  // Releases v2.0.0 (outside ^1.0), a pre-release and v1.2.0, whose assets cover every default
  // platform but darwin-amd64; GitHub gives digests for all but linux-arm64. `extra` goes first.
  void publish(std::vector<nlohmann::json> extra = {}) {
    std::vector<nlohmann::json> v12;
    for (const std::string p : {"darwin-arm64", "linux-amd64", "linux-arm64", "windows-amd64"}) {
      const bool zip = p.starts_with("windows");
      const std::string name = "tool-" + p + (zip ? ".zip" : ".tar.gz");
      // Made once: a release's files do not change when it is listed again.
      if (!assets.contains(p)) {
        // The bytes are kept in the map because assetBlock and several tests compute the expected
        // sha256 from them; building an archive again could give other bytes and so another
        // digest.
        assets[p] = makeArchive(zip ? "zip" : "tar.gz", {{.path = zip ? "tool.exe" : "tool", .content = program("1.2.0")}});
      }
      const std::string& bytes = assets[p];
      // An empty digest stands for GitHub giving none, which makes velk download the linux-arm64
      // asset to compute the sha256 itself.
      v12.push_back(gh.asset(name, bytes, p == "linux-arm64" ? "" : "sha256:" + sha256Hex(bytes)));
    }
    auto rel = FakeGithub::release("v1.2.0", v12);
    // A fixed date long past keeps v1.2.0 older than every min_release_age the tests set, so it
    // remains the release to fall back on.
    rel["published_at"] = "2024-03-01T10:00:00Z";
    std::vector<nlohmann::json> list = std::move(extra);
    // The .v2 suffix keeps this file apart from v1.2.0's asset of the same platform on the server,
    // whose bytes must stay as they are.
    list.push_back(FakeGithub::release("v2.0.0", {gh.asset("tool-" + kHost + ".tar.gz.v2", "v2")}));
    // By number this is above 1.2.0, yet the lock is expected to hold 1.2.0, so the tests also
    // show that a pre-release is passed over.
    list.push_back(FakeGithub::release("v1.3.0-rc.1", {}, false, true));
    list.push_back(rel);
    gh.setReleases(list);
  }

  // The lines velk.lock should hold for one platform, indented as in the file. The digest comes
  // from the bytes publish stored, so the platform must be one that publish covers: at() throws
  // for darwin-amd64.
  std::string assetBlock(const std::string& p) const {
    const std::string name = "tool-" + p + (p.starts_with("windows") ? ".zip" : ".tar.gz");
    return "      - platform: " + p + "\n        repo: acme/tool\n        tag: v1.2.0\n        asset: " + name +
           "\n        url: " + gh.url() + "/download/" + name + "\n        sha256: " +
           sha256Hex(assets.at(p)) + "\n";
  }

  // A release `tag` of the tool for the host, its asset served from a file of its own, with
  // GitHub's digest.
  nlohmann::json hostRelease(const std::string& tag, const std::string& published = "2024-04-01T10:00:00Z") {
    // The program prints the version without the leading v, so v1.3.0 gives "tool 1.3.0".
    const std::string bytes = makeArchive("tar.gz", {{.path = "tool", .content = program(tag.substr(1))}});
    // The asset is registered under a name with the tag in it, such as v1.3.0-linux-amd64, so that
    // it does not replace v1.2.0's file on the server. Only afterwards is the listed name changed
    // to the one the recipe looks for.
    nlohmann::json a = gh.asset(tag + "-" + kHost, bytes, "sha256:" + sha256Hex(bytes));
    a["name"] = "tool-" + kHost + ".tar.gz";
    auto rel = FakeGithub::release(tag, {a});
    rel["published_at"] = published;
    return rel;
  }

  std::string lockPath() const { return (sb.project / "velk.lock").string(); }

  FakeGithub gh;
  Sandbox sb;
  std::map<std::string, std::string> assets;  // platform -> bytes of v1.2.0's asset
};

TEST_F(Lock, WritesTheWholeFileAndASecondRunLeavesItByteForByte) {
  const auto r = sb.velk({"lock"});
  // The two platforms publish treats specially show up here: darwin-amd64 has no asset and gets a
  // note, linux-arm64 has no digest and is downloaded.
  EXPECT_EQ(r.out, "  Note: tool v1.2.0 has no asset \"tool-darwin-amd64.tar.gz\" for darwin-amd64; not locked there\n"
                   "  Downloading tool-linux-arm64.tar.gz from v1.2.0 to compute its sha256...\n"
                   "Wrote " + lockPath() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Tools are sorted by name, so jq comes before tool although velk.yaml lists them the other way
  // round. darwin-amd64 stays in the platforms line but has no asset block.
  const std::string expected =
      "lock_version: 1\n"
      "platforms: [darwin-amd64, darwin-arm64, linux-amd64, linux-arm64, windows-amd64]\n"
      "provider:\n"
      "  name: claude\n"
      "  version: 1.0.3\n"
      "  manager: npm\n"
      "  package: \"@anthropic-ai/claude-code\"\n"
      "  exact: true\n"
      "tools:\n"
      "  - name: jq\n"
      "    constraint: \">=1.7\"\n"
      "    version: 1.7.1\n"
      "    manager: apt\n"
      "    package: jq\n"
      "    exact: false\n"
      "  - name: tool\n"
      "    constraint: ^1.0\n"
      "    version: 1.2.0\n"
      "    assets:\n" +
      assetBlock("darwin-arm64") + assetBlock("linux-amd64") + assetBlock("linux-arm64") + assetBlock("windows-amd64");
  EXPECT_EQ(readFile(sb.project / "velk.lock"), expected);
  // Nothing was installed, and npm was never asked: the provider's version was seen here.
  EXPECT_FALSE(fs::exists(sb.home / ".local"));
  EXPECT_FALSE(fs::exists(sb.root / "npm.log"));

  fs::permissions(sb.project / "velk.lock", fs::perms(0640));
  // Taken after the first run, so that an equal time later shows the file was not rewritten at
  // all, not even with the same bytes.
  const auto mtime = fs::last_write_time(sb.project / "velk.lock");
  const auto again = sb.velk({"lock"});
  EXPECT_EQ(again.out, "  Note: tool v1.2.0 has no asset \"tool-darwin-amd64.tar.gz\" for darwin-amd64; not locked there\n"
                       "  Downloading tool-linux-arm64.tar.gz from v1.2.0 to compute its sha256...\n" +
                           lockPath() + " is up to date\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(readFile(sb.project / "velk.lock"), expected);
  EXPECT_EQ(fs::last_write_time(sb.project / "velk.lock"), mtime);

  const auto check = sb.velk({"lock", "--check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_TRUE(check.out.ends_with("velk.lock is up to date\n")) << check.out;

  // A newer release the constraint accepts: the lock would change, and a rewrite keeps the mode.
  publish({hostRelease("v1.3.0")});
  // Limited to the host because v1.3.0 has an asset for that platform alone. The platforms line
  // changes as well, which gives the difference two separate places to look for.
  const auto changed = sb.velk({"lock", "--check", "--platform", kHost});
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.out.find("velk.lock would change:\n"), std::string::npos) << changed.out;
  EXPECT_NE(changed.out.find("  - platforms: [darwin-amd64, darwin-arm64, linux-amd64, linux-arm64, windows-amd64]\n"
                             "  + platforms: [" + kHost + "]\n"),
            std::string::npos)
      << changed.out;
  // Each added line is "  + " followed by the line of the lock as it stands, here with the eight
  // spaces of an asset's fields.
  EXPECT_NE(changed.out.find("  + " + std::string("        tag: v1.3.0\n")), std::string::npos) << changed.out;
  EXPECT_EQ(readFile(sb.project / "velk.lock"), expected);
  // Run as root (as CI runs), a rewrite gives the file back to its owner.
  const bool root = ::geteuid() == 0;
  if (root) {
    // The user and group ids differ from each other, so a rewrite that swapped them would fail the
    // comparison below.
    ASSERT_EQ(::chown((sb.project / "velk.lock").c_str(), 4321, 4322), 0);
  }
  ASSERT_EQ(sb.velk({"lock", "--platform", kHost}).status, 0);
  // The mode was set to 0640 before the second run; this is the first run since then that really
  // replaces the file.
  EXPECT_EQ(fs::status(sb.project / "velk.lock").permissions() & fs::perms::all, fs::perms(0640));
  struct stat st {};
  ASSERT_EQ(::stat((sb.project / "velk.lock").c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(std::pair(st.st_uid, st.st_gid), std::pair(uid_t{4321}, gid_t{4322}));
  }
  EXPECT_NE(readFile(sb.project / "velk.lock").find("version: 1.3.0\n"), std::string::npos);
}

TEST_F(Lock, CheckSaysWhatIsMissingOrStale) {
  auto r = sb.velk({"lock", "--check"});
  EXPECT_EQ(r.out, "velk.lock is missing — run 'velk lock'\n");
  EXPECT_EQ(r.status, 1);

  ASSERT_EQ(sb.velk({"lock", "--platform", kHost}).status, 0);
  // One edit makes three kinds of staleness: a changed constraint, a tool added and a tool
  // removed. The locked 1.2.0 would still satisfy ^1.2, so it is the constraint itself that is
  // compared, not whether the version fits.
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n- name: tool\n  version: ^1.2\n- name: gh\n");
  r = sb.velk({"lock", "--check"});
  EXPECT_EQ(r.status, 1);
  // Tools of velk.yaml are reported first, in that file's order, then those left only in the lock.
  EXPECT_TRUE(r.out.starts_with("velk.lock is stale against velk.yaml:\n"
                                "  \"tool\": velk.yaml asks for \"^1.2\", velk.lock was made for \"^1.0\"\n"
                                "  \"gh\": in velk.yaml but not in velk.lock\n"
                                "  \"jq\": in velk.lock but not in velk.yaml\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("Run 'velk lock' to update it.\n")) << r.out;
}

TEST_F(Lock, PlatformsAreCheckedAndKept) {
  // One bad name refuses the whole list: linux-amd64 is valid, but no lock is written for it
  // either.
  auto r = sb.velk({"lock", "--platform", "linux-amd64,beos-ppc"});
  EXPECT_TRUE(r.err.starts_with("Error: invalid platform \"beos-ppc\" (expected OS-ARCH, e.g. linux-amd64)\n")) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(sb.project / "velk.lock"));

  // The list is out of order, repeats a platform and has a space after a comma. On an amd64 host
  // it must come out as [linux-amd64, windows-amd64].
  ASSERT_EQ(sb.velk({"lock", "--platform", "windows-amd64, " + kHost + ",windows-amd64"}).status, 0);
  const std::string text = readFile(sb.project / "velk.lock");
  EXPECT_NE(text.find("platforms: [" + kHost + ", windows-amd64]\n"), std::string::npos) << text;
  // A later lock without --platform keeps the platforms the file has.
  ASSERT_EQ(sb.velk({"lock"}).status, 0);
  EXPECT_EQ(readFile(sb.project / "velk.lock"), text);
}

// install --locked installs the locked release even when a newer one is out; every mismatch
// stops it before anything is installed.
TEST_F(Lock, LockedInstallFollowsTheLockOrChangesNothing) {
  fs::remove(sb.bin / "jq");
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n- name: tool\n  version: ^1.0\n");
  ASSERT_EQ(sb.velk({"lock"}).status, 0);
  const std::string locked = readFile(sb.project / "velk.lock");
  // Taken after the lock was made, so anything that velk lock itself put into the home directory
  // does not count as a change.
  const auto before = tree(sb.home);
  // For refusals made before any work starts: nothing on standard output, and both the home
  // directory and the lock as they were. The caller checks standard error, which differs from case
  // to case.
  const auto unchanged = [&](const Output& r, const std::string& what) {
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(tree(sb.home), before) << what;
    EXPECT_EQ(readFile(sb.project / "velk.lock"), locked) << what;
  };
  const std::string refused = "velk.lock does not allow this install; nothing was changed:\n";
  const std::string fix = "Run 'velk lock' to update velk.lock, or 'velk install' without --locked.\n";

  // GitHub now publishes another digest for the asset.
  auto v12 = FakeGithub::release("v1.2.0", {gh.asset("tool-" + kHost + ".tar.gz", assets[kHost], "sha256:" + std::string(64, 'c'))});
  // The bytes served are still the locked ones and only the listed digest differs, so the refusal
  // must come from GitHub's listing, without a download.
  gh.setReleases({v12});
  auto r = sb.velk({"install", "--locked", "--no-launch"});
  unchanged(r, "changed digest");
  EXPECT_EQ(r.err, refused + "  \"tool\": GitHub's digest of \"tool-" + kHost + ".tar.gz\" is now sha256:" +
                       std::string(64, 'c') + ", velk.lock has sha256:" + sha256Hex(assets[kHost]) + "\n" + fix);

  // The asset's bytes changed while GitHub gives no digest: the download is refused.
  gh.setReleases({FakeGithub::release("v1.2.0", {gh.asset("tool-" + kHost + ".tar.gz", "tampered")})});
  // The variable takes the place of --locked in this run, and is erased afterwards so that the
  // later cases depend on the flag alone.
  sb.env["VELK_LOCKED"] = "1";
  r = sb.velk({"install", "--no-launch"});
  // With no digest in the listing, the mismatch appears only once the file has been downloaded.
  // The install has begun by then, so this case checks that the tool is missing and the lock is
  // intact instead of using unchanged.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to install tool: checksum mismatch for asset \"tool-" + kHost + ".tar.gz\": expected sha256:" +
                       sha256Hex(assets[kHost]) + ", got sha256:" + sha256Hex("tampered") + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(sb.home / ".local/bin/tool"));
  EXPECT_EQ(readFile(sb.project / "velk.lock"), locked);
  sb.env.erase("VELK_LOCKED");

  // The lock has no entry for this platform.
  publish();
  // This overwrites velk.lock with one for another platform, which is why the home directory is
  // compared directly below and the first lock is written back afterwards.
  ASSERT_EQ(sb.velk({"lock", "--platform", "darwin-arm64"}).status, 0);
  const std::string darwinOnly = readFile(sb.project / "velk.lock");
  r = sb.velk({"install", "--locked", "--no-launch"});
  EXPECT_EQ(r.err, refused + "  \"tool\": velk.lock has no entry for " + kHost + "\n" + fix);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(tree(sb.home), before);
  writeFile(sb.project / "velk.lock", locked);

  // velk.yaml changed since the lock.
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n- name: tool\n  version: ^1.3\n");
  r = sb.velk({"install", "--locked", "--no-launch"});
  unchanged(r, "stale");
  EXPECT_EQ(r.err, refused + "  \"tool\": velk.yaml asks for \"^1.3\", velk.lock was made for \"^1.0\"\n" + fix);
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n- name: tool\n  version: ^1.0\n");

  // No lock at all.
  fs::rename(sb.project / "velk.lock", sb.root / "velk.lock");
  r = sb.velk({"install", "--locked", "--no-launch"});
  // A missing lock is an ordinary error and not a refusal, so the text in refused and fix does not
  // appear.
  EXPECT_TRUE(r.err.starts_with("Error: velk.lock not found in " + sb.project.string() + " — run 'velk lock'\n")) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(tree(sb.home), before);
  fs::rename(sb.root / "velk.lock", sb.project / "velk.lock");

  // A good lock: v1.2.0 is installed although v1.3.0 is out and accepted by ^1.0.
  publish({hostRelease("v1.3.0")});
  // The directory velk installs into goes first on the path, so the tool can be found by name once
  // it is there.
  sb.path = sb.home.string() + "/.local/bin:" + sb.bin.string();
  r = sb.velk({"install", "--locked", "--no-launch"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The installed file is compared with the script packed for 1.2.0, which shows that the locked
  // release was unpacked and not just named in the output.
  EXPECT_EQ(readFile(sb.home / ".local/bin/tool"), program("1.2.0"));
  EXPECT_NE(r.out.find("  Downloading tool-" + kHost + ".tar.gz from v1.2.0...\n"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(sb.project / "velk.lock"), locked);
  (void)darwinOnly;
}

TEST_F(Lock, CheckLockedFailsAnotherInstalledVersion) {
  ASSERT_EQ(sb.velk({"lock", "--platform", kHost}).status, 0);
  // 1.3.0 satisfies ^1.0 but is not the locked 1.2.0, so the plain check passes and the one with
  // --locked fails on the same machine.
  sb.script("tool", "echo 'tool 1.3.0'\n");
  auto r = sb.velk({"check"});
  EXPECT_EQ(r.status, 0) << r.out;
  r = sb.velk({"check", "--locked"});
  EXPECT_EQ(r.out, kHeading +
                   "  OK  provider: claude\n"
                   "  FAIL  tool v1.3.0 (locked 1.2.0)\n"
                   "  OK  jq v1.7.1 (>=1.7)\n"
                   "\nSome items are missing or outdated. Run 'velk install' to fix.\n");
  EXPECT_EQ(r.status, 1);

  r = sb.velk({"check", "--locked", "--json"});
  EXPECT_EQ(r.status, 1);
  const auto parsed = json::parse(r.out);
  ASSERT_TRUE(parsed) << r.out;
  const json::Value& doc = *parsed;
  EXPECT_EQ(doc["schema_version"], 2);
  // The tools follow the order of velk.yaml, not the sorted order of the lock, so index 0 is tool
  // and index 1 is jq.
  EXPECT_EQ(doc["tools"][0]["locked"], "1.2.0");
  EXPECT_EQ(doc["tools"][0]["version"], "1.3.0");
  EXPECT_EQ(doc["tools"][0]["ok"], false);
  EXPECT_EQ(doc["tools"][1]["locked"], "1.7.1");
  EXPECT_EQ(doc["provider"]["locked"], "1.0.3");
  const auto unlocked = json::parse(sb.velk({"check", "--json"}).out);
  ASSERT_TRUE(unlocked);
  // Without --locked the key is absent altogether, not present with a null value.
  EXPECT_FALSE((*unlocked)["tools"][0].contains("locked"));

  // The provider at another version fails its line too.
  sb.script("claude", "echo '1.0.4 (Claude Code)'\n");
  sb.script("tool", "echo 'tool 1.2.0'\n");
  r = sb.velk({"check", "--locked"});
  EXPECT_NE(r.out.find("  FAIL  provider: claude v1.0.4 (locked 1.0.3)\n  OK  tool v1.2.0 (^1.0)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
}

TEST_F(Lock, AddUpdatesAnExistingLock) {
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n- name: tool\n  version: ^1.0\n");
  // No version is given, so velk takes one from the jq it finds: 1.7.1 becomes the constraint
  // >=1.7.1 that the lock shows further down.
  auto r = sb.velk({"add", "jq"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(sb.project / "velk.lock"));  // no lock: none is made

  ASSERT_EQ(sb.velk({"lock", "--platform", kHost}).status, 0);
  const std::string before = readFile(sb.project / "velk.lock");
  // A newer release is out: the entry of tool, which velk.yaml did not change, stays.
  publish({hostRelease("v1.3.0")});
  sb.script("jq", "echo jq-1.8.0\n");
  r = sb.velk({"add", "jq", "--version", ">=1.8"});
  EXPECT_EQ(r.out, "Updated \"jq\" version to >=1.8\nUpdated " + (sb.project / "velk.yaml").string() + "\nUpdated " +
                       lockPath() + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The expected file is the old lock with two lines of jq replaced, so any other difference fails
  // the test, including a move of tool to 1.3.0.
  std::string expected = before;
  const std::string oldJq = "    constraint: \">=1.7.1\"\n    version: 1.7.1\n";
  // Must stop the test when the text is not there, since replace throws when given npos as its
  // position.
  ASSERT_NE(expected.find(oldJq), std::string::npos);
  expected.replace(expected.find(oldJq), oldJq.size(), "    constraint: \">=1.8\"\n    version: 1.8.0\n");
  EXPECT_EQ(readFile(sb.project / "velk.lock"), expected);
}

TEST_F(Lock, YoungReleasesWaitUnlessNamedExactly) {
  publish({hostRelease("v1.4.0", hoursAgo(2))});
  writeFile(sb.home / ".velk/config.yaml", "min_release_age: 24h\n");
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n- name: tool\n  version: ^1.0\n");
  auto r = sb.velk({"lock", "--platform", kHost});
  // v1.4.0 is two hours old and the limit is 24, so the choice falls to v1.2.0. "Wrote" is the
  // word for a new lock; the later runs find one and say "Updated".
  EXPECT_EQ(r.out, "  Skipped tool v1.4.0: released 2h ago, younger than min_release_age 24h\nWrote " + lockPath() + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(sb.project / "velk.lock").find("    version: 1.2.0\n"), std::string::npos);

  // Named exactly, it is taken; the variable wins over the file (here: off).
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n- name: tool\n  version: 1.4.0\n");
  r = sb.velk({"lock", "--platform", kHost});
  EXPECT_EQ(r.out, "Updated " + lockPath() + "\n");
  EXPECT_NE(readFile(sb.project / "velk.lock").find("    version: 1.4.0\n"), std::string::npos);

  writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n- name: tool\n  version: ^1.0\n");
  // Two hours is more than one, so v1.4.0 is now old enough; with the file's 24h still in force it
  // would have been skipped again.
  sb.env["VELK_MIN_RELEASE_AGE"] = "1h";
  r = sb.velk({"lock", "--platform", kHost});
  EXPECT_EQ(r.out, "Updated " + lockPath() + "\n");
  EXPECT_NE(readFile(sb.project / "velk.lock").find("    version: 1.4.0\n"), std::string::npos);

  // An install without a lock skips it too.
  sb.env["VELK_MIN_RELEASE_AGE"] = "3h";
  // Without the lock, install has to choose the release itself, and with a limit of 3h the
  // two-hour-old v1.4.0 is too young once more.
  fs::remove(sb.project / "velk.lock");
  r = sb.velk({"install", "--no-launch"});
  EXPECT_NE(r.out.find("  Skipped tool v1.4.0: released 2h ago, younger than min_release_age 3h\n"
                       "  Downloading tool-" + kHost + ".tar.gz from v1.2.0...\n"),
            std::string::npos)
      << r.out;

  // A value that cannot be read as a duration stops the command with an error that names the
  // variable, rather than being ignored in favour of the file's 24h.
  sb.env["VELK_MIN_RELEASE_AGE"] = "soon";
  r = sb.velk({"lock"});
  EXPECT_TRUE(r.err.starts_with("Error: VELK_MIN_RELEASE_AGE: invalid duration \"soon\" (expected e.g. 24h, 90m, 7d or 0)\n")) << r.err;
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace velk::test
