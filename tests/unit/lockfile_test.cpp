// velk.lock's record, reader and writer; the staleness rule; the cooling-off choice of a release
// and the duration setting behind it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/duration.h"
#include "config/config.h"
#include "installer/pin.h"
#include "installer/release_age.h"
#include "lockfile/lockfile.h"
#include "lockfile/verify.h"

namespace velk {
namespace {

using lockfile::Asset;
using lockfile::Entry;

// The fixture holds one entry of each shape the lock knows: a provider and a tool that go through
// a package manager, a tool with downloaded assets, and a bare name. Tools and assets stand in
// sorted order, because the reader refuses any other order and the round trip compares with this
// value. The tests below also reach in by index, so a new tool must not move gh from first place
// or yes from third.
lockfile::Lock sample() {
  lockfile::Lock l;
  l.Platforms = {"darwin-arm64", "linux-amd64"};
  l.Provider = Entry{.Name = "claude", .Version = "1.0.3", .Manager = "npm", .Package = "@anthropic-ai/claude-code", .Exact = true};
  // The second asset holds the values that test quoting: a space in the file name can stay plain,
  // while the colon and space in the url would read as a key and force quotes.
  l.Tools.push_back(Entry{.Name = "gh",
                          .Constraint = "^2.40",
                          .Version = "2.40.1",
                          .Assets = {Asset{"darwin-arm64", "cli/cli", "v2.40.1", "gh_macOS_arm64.zip", "https://x/a.zip", std::string(64, 'a')},
                                     Asset{"linux-amd64", "cli/cli", "v2.40.1", "gh linux.tar.gz", "https://x/b: c", std::string(64, '0')}}});
  // Version 1.7 would read back as a number and must be quoted, unlike 1.0.3 above. The constraint
  // starts with >, which opens a block text in YAML, so it needs quotes too.
  l.Tools.push_back(Entry{.Name = "jq", .Constraint = ">=1.7", .Version = "1.7", .Manager = "apt", .Package = "jq"});
  // The name is a word that YAML readers may take for a boolean. Its empty constraint is still
  // written, as a pair of quotes, while the empty version gets no line.
  l.Tools.push_back(Entry{.Name = "yes", .Constraint = "", .Version = ""});
  return l;
}

TEST(LockFile, WritesKeysInOrderAndReadsBackTheSameLock) {
  const std::string text = lockfile::Marshal(sample());
  // Comparing the whole text fixes key order and indentation as well as values. It also shows
  // which keys depend on others: exact appears, even when false, on entries that have a manager,
  // and gh has none of the three.
  EXPECT_EQ(text,
            "lock_version: 1\n"
            "platforms: [darwin-arm64, linux-amd64]\n"
            "provider:\n"
            "  name: claude\n"
            "  version: 1.0.3\n"
            "  manager: npm\n"
            "  package: \"@anthropic-ai/claude-code\"\n"
            "  exact: true\n"
            "tools:\n"
            "  - name: gh\n"
            "    constraint: ^2.40\n"
            "    version: 2.40.1\n"
            "    assets:\n"
            "      - platform: darwin-arm64\n"
            "        repo: cli/cli\n"
            "        tag: v2.40.1\n"
            "        asset: gh_macOS_arm64.zip\n"
            "        url: https://x/a.zip\n"
            "        sha256: " + std::string(64, 'a') + "\n"
            "      - platform: linux-amd64\n"
            "        repo: cli/cli\n"
            "        tag: v2.40.1\n"
            "        asset: gh linux.tar.gz\n"
            "        url: \"https://x/b: c\"\n"
            // All digits would read back as a number: quoted.
            "        sha256: \"" + std::string(64, '0') + "\"\n"
            "  - name: jq\n"
            "    constraint: \">=1.7\"\n"
            "    version: \"1.7\"\n"
            "    manager: apt\n"
            "    package: jq\n"
            "    exact: false\n"
            "  - name: \"yes\"\n"
            "    constraint: \"\"\n");
  auto back = lockfile::Parse(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, sample());
  // Writing the parsed lock again must give the same bytes, so rewriting an unchanged lock leaves
  // no difference in the file.
  EXPECT_EQ(lockfile::Marshal(*back), text);

  // Out of order in memory, sorted when written.
  auto shuffled = sample();
  // The swap leaves yes, jq, gh, so gh is now at index 2 and its assets are the ones to reverse
  // next.
  std::swap(shuffled.Tools[0], shuffled.Tools[2]);
  std::swap(shuffled.Tools[2].Assets[0], shuffled.Tools[2].Assets[1]);
  EXPECT_EQ(lockfile::Marshal(shuffled), text);
  // An empty lock still writes both lists, as [], but leaves the provider out entirely.
  EXPECT_EQ(lockfile::Marshal(lockfile::Lock{}), "lock_version: 1\nplatforms: []\ntools: []\n");

  // A text a hand may write with any escape reads back the same after velk writes it.
  const std::string escaped =
      "lock_version: 1\nplatforms: []\nprovider:\n  name: claude\n  manager: npm\n"
      "  package: \"@a\\N\\_\\\\\\x85b\"\n  exact: true\ntools: []\n";
  auto read = lockfile::Parse(escaped);
  ASSERT_TRUE(read) << read.error().message();
  // In a double-quoted YAML text \N is U+0085, \_ is U+00A0 and \x85 is the code point U+0085, not
  // a raw byte, so it arrives as the two bytes c2 85. The C++ literal is split before b because b
  // would otherwise be read as another hexadecimal digit.
  EXPECT_EQ(read->Provider->Package, "@a\xc2\x85\xc2\xa0\\\xc2\x85" "b");
  auto again = lockfile::Parse(lockfile::Marshal(*read));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *read);
}

TEST(LockFile, TheReaderRefusesAnythingItDoesNotKnowWithLineAndColumn) {
  const std::string head = "lock_version: 1\n";
  const struct {
    std::string text, error;
  } cases[] = {
      {"", "line 1, column 1: the file is empty"},
      {"tools: []\n", "line 1, column 1: the file lacks \"lock_version\""},
      {"lock_version: 2\ntools: []\n", "line 1, column 15: unsupported lock_version (this velk reads 1)"},
      {head + "tools: []\nextra: 1\n", "line 3, column 1: unknown key \"extra\" in the file"},
      {head + "tools: []\ntools: []\n", "line 3, column 1: mapping key \"tools\" already defined at line 2"},
      {head + "tools: {}\n", "line 2, column 8: tools must be a list"},
      {head + "tools:\n  - constraint: x\n", "line 3, column 5: a tool lacks \"name\""},
      {head + "tools:\n  - name: [a]\n", "line 3, column 11: name must be a text"},
      {head + "tools:\n  - name: b\n  - name: a\n", "line 4, column 5: tool \"a\" out of order or repeated"},
      {head + "tools:\n  - name: a\n    exact: yes\n", "line 4, column 12: exact must be true or false"},
      {head + "tools:\n  - name: a\n    manager: npm\n", "line 3, column 5: manager and package go together"},
      {head + "provider:\n  name: c\n  exact: true\ntools: []\n", "line 3, column 3: exact goes with manager and package"},
      {head + "provider:\n  name: c\n  constraint: x\ntools: []\n", "line 4, column 3: unknown key \"constraint\" in the provider"},
      {head + "platforms: [linux-amd64, beos-x]\ntools: []\n", "line 2, column 26: invalid platform \"beos-x\""},
      {head + "platforms: [linux-amd64, linux-amd64]\ntools: []\n",
       "line 2, column 26: platform linux-amd64 out of order or repeated"},
      {head + "tools:\n  - name: a\n    assets:\n      - platform: linux-amd64\n        repo: r\n        tag: t\n"
              "        asset: a\n        url: u\n        sha256: " + std::string(64, 'A') + "\n",
       "line 10, column 17: sha256 must be 64 lower-case hexadecimal digits"},
      {head + "tools:\n  - name: a\n    assets:\n      - platform: linux-amd64\n        repo: r\n",
       "line 5, column 9: an asset lacks \"tag\""},
      {head + "tools: [\n", "line 3, column 1: flow sequence without a closing bracket"},
  };
  for (const auto& c : cases) {
    auto r = lockfile::Parse(c.text);
    // The error may be read only once the parse is known to have failed, so this check ends the
    // test instead of going on.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

config::Config project(std::string provider, std::vector<config::Tool> tools) {
  config::Config c;
  c.Provider = std::move(provider);
  c.Tools = std::move(tools);
  return c;
}

TEST(LockFile, StalenessNamesEveryMismatch) {
  const auto lock = sample();
  config::Config cfg = project("claude", {{"gh", "^2.40"}, {"jq", ">=1.7"}, {"yes", ""}});
  // An empty list means the lock is up to date. The entry yes has neither constraint nor locked
  // version, and that counts as a match.
  EXPECT_EQ(lockfile::staleness(cfg, lock), std::vector<std::string>{});
  // The mismatches come in a fixed order: the provider, then the config's tools in config order,
  // then tools found only in the lock. The repeated gh is reported once, and only for its changed
  // constraint, although locked 2.40.1 would not satisfy ^2.41 either.
  cfg = project("codex", {{"gh", "^2.41"}, {"fd", ""}, {"gh", "^2.41"}});
  EXPECT_EQ(lockfile::staleness(cfg, lock),
            (std::vector<std::string>{"provider \"codex\": velk.lock was made for provider \"claude\"",
                                      "\"gh\": velk.yaml asks for \"^2.41\", velk.lock was made for \"^2.40\"",
                                      "\"fd\": in velk.yaml but not in velk.lock",
                                      "\"jq\": in velk.lock but not in velk.yaml",
                                      "\"yes\": in velk.lock but not in velk.yaml"}));
  // A hand-edited version the constraint refuses.
  auto edited = lock;
  // The constraint texts still agree here, so only the check of the locked version against ^2.40
  // can notice the edit.
  edited.Tools[0].Version = "2.39.0";
  cfg = project("claude", {{"gh", "^2.40"}, {"jq", ">=1.7"}, {"yes", ""}});
  EXPECT_EQ(lockfile::staleness(cfg, edited),
            std::vector<std::string>{"\"gh\": locked version 2.39.0 does not satisfy \"^2.40\""});
  EXPECT_TRUE(lockfile::sameVersion("v2.40.1", "2.40.1"));
  EXPECT_FALSE(lockfile::sameVersion("2.40.1", "2.40.2"));
}

TEST(Duration, ParsesTheSettingsForms) {
  using std::chrono::seconds;
  // Units add up, so 1d12h is 86400 + 43200 = 129600 seconds. A bare number is refused except 0,
  // and the twenty-digit count of days does not fit in 64 bits, so it must be refused rather than
  // wrap.
  const struct {
    const char* text;
    long long secs;  // -1: refused
  } cases[] = {{"24h", 86400}, {"90m", 5400}, {"7d", 604800}, {"1d12h", 129600}, {" 30s ", 30}, {"0", 0},
               {"", -1},       {"24", -1},    {"h", -1},      {"1w", -1},       {"-1h", -1},   {"1.5h", -1},
               {"99999999999999999999d", -1}};
  for (const auto& c : cases) {
    auto d = parseDuration(c.text);
    if (c.secs < 0) {
      ASSERT_FALSE(d) << c.text;
      EXPECT_EQ(d.error().message(), std::string("invalid duration \"") + c.text + "\" (expected e.g. 24h, 90m, 7d or 0)");
    } else {
      ASSERT_TRUE(d) << c.text;
      EXPECT_EQ(d->count(), c.secs) << c.text;
    }
  }
  EXPECT_EQ(shortDuration(seconds{59}), "59s");
  EXPECT_EQ(shortDuration(seconds{7200}), "2h");
  EXPECT_EQ(shortDuration(seconds{3 * 86400}), "3d");
}

TEST(ReleaseAge, YoungReleasesAreSkippedUnlessNamedExactly) {
  using namespace installer;
  // The result is dereferenced unchecked, so this helper is for valid times only; the refused
  // forms below call parseTimestamp directly.
  const auto at = [](const char* t) { return *parseTimestamp(t); };
  EXPECT_EQ(at("1970-01-02T00:00:00Z").time_since_epoch(), std::chrono::seconds{86400});
  // The offset is taken off to reach UTC, 12:00 at +02:00 being 10:00Z, and the next line shows
  // that fractions of a second are dropped.
  EXPECT_EQ(at("2024-03-01T12:00:00+02:00"), at("2024-03-01T10:00:00Z"));
  EXPECT_EQ(at("2024-03-01T10:00:00.123Z"), at("2024-03-01T10:00:00Z"));
  EXPECT_FALSE(parseTimestamp("2024-03-01"));
  EXPECT_FALSE(parseTimestamp("2024-13-01T10:00:00Z"));

  const std::vector<GithubRelease> releases = {
      {"v2.0.0", false, false, {}, "2024-03-10T00:00:00Z"},  // outside <2
      {"v1.9.0", false, false, {}, "2024-03-09T23:00:00Z"},  // an hour old
      {"v1.8.1", false, false, {}, ""},                      // no time given
      {"v1.8.0", false, false, {}, "2024-03-01T00:00:00Z"},
  };
  // The clock is passed in, which keeps the ages fixed: at midnight on 10 March v1.9.0 is one hour
  // old and v1.8.0 nine days, so v1.8.0 is the first match past the 24 hours.
  ReleaseAge age{std::chrono::hours(24), "24h", at("2024-03-10T00:00:00Z")};
  auto c = chooseReleaseAged(releases, "<2", age);
  ASSERT_TRUE(c.release);
  EXPECT_EQ(c.release->TagName, "v1.8.0");
  // Two, not three: v2.0.0 fails the constraint, so it is not reported as skipped for its age. The
  // indexing below relies on this size.
  ASSERT_EQ(c.skipped.size(), 2u);
  EXPECT_EQ(skippedLine("t", c.skipped[0], age), "  Skipped t v1.9.0: released 1h ago, younger than min_release_age 24h\n");
  EXPECT_EQ(skippedLine("t", c.skipped[1], age), "  Skipped t v1.8.1: release of unknown age, min_release_age is 24h\n");
  for (const char* exact : {"1.9.0", "=1.9.0", "v1.9.0", " = v1.9.0 "}) {
    c = chooseReleaseAged(releases, exact, age);
    ASSERT_TRUE(c.release) << exact;
    EXPECT_EQ(c.release->TagName, "v1.9.0") << exact;
    EXPECT_TRUE(c.skipped.empty()) << exact;
  }
  // A shortened version or one with a range operator still leaves a choice open, so neither gets
  // round the waiting time.
  EXPECT_FALSE(namesExactly("1.9", "v1.9.0"));
  EXPECT_FALSE(namesExactly(">=1.9.0", "v1.9.0"));
  // Off: the first match, as always.
  c = chooseReleaseAged(releases, "<2", ReleaseAge{});
  EXPECT_EQ(c.release->TagName, "v1.9.0");
  EXPECT_TRUE(c.skipped.empty());
}

TEST(Pin, ExactVersionsWhereTheManagerTakesThem) {
  using namespace installer;
  // The scope's own leading @ stays, and the version is joined with a second one.
  EXPECT_EQ(exactPackage("npm", "@openai/codex", "0.5.1"), "@openai/codex@0.5.1");
  EXPECT_EQ(exactPackage("pip", "graphifyy", "1.0"), "graphifyy==1.0");
  EXPECT_EQ(exactPackage("pipx", "graphifyy", "1.0"), "graphifyy==1.0");
  // For apt the name comes back without the version, so the caller cannot rely on 1.7.1 being
  // installed.
  EXPECT_EQ(exactPackage("apt", "jq", "1.7.1"), "jq");
  EXPECT_EQ(exactPackage("npm", "x", ""), "x");
  auto m = pinned(PackageManager{"npm", {"install", "-g", "x"}, "npm", "", ""}, Pin{std::nullopt, "1.2.3"});
  // Only the package argument gains the version; install and -g keep their places.
  EXPECT_EQ(std::get<PackageManager>(m).args, (std::vector<std::string>{"install", "-g", "x@1.2.3"}));
}

}  // namespace
}  // namespace velk
