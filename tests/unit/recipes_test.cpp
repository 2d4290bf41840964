// These tests also run on Windows.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "installer/recipes.h"
#include "installer_support.h"

namespace velk::installer {
namespace {

using testsupport::ScratchDir;
using testsupport::writeFile;

// "winget,scoop" for a list of one-pair items; "?" marks an item that is not one pair.
std::string managers(const std::vector<PMEntry>& list) {
  // An empty list gives an empty string, and ColumnComposition uses that as the key for tools with
  // nothing on a system. An item with no pair, or with two, becomes "?", so such a row lands under
  // a key of its own and raises the count of shapes.
  std::string out;
  for (const auto& entry : list) {
    if (!out.empty()) out += ",";
    out += entry.size() == 1 ? entry.front().first : "?";
  }
  return out;
}

std::string package(const std::vector<PMEntry>& list, size_t i) {
  return i < list.size() && list[i].size() == 1 ? list[i].front().second : "<none>";
}

// The empty path leaves out any external file, so this is the built-in table alone. A failed load
// is recorded as a test failure and an empty table is returned, which callers must not take for a
// valid catalogue. The message is built only on failure because error() has no meaning while a
// value is held.
RecipeTable catalogue() {
  auto table = LoadRecipes({});
  EXPECT_TRUE(table.has_value()) << (table ? "" : table.error().message());
  return table.value_or(RecipeTable{});
}

// Adding or removing a tool means changing this list and its count, the column counts in
// ColumnComposition, and the table sizes 93 and 94 that the load tests expect.
TEST(Catalogue, HoldsExactlyTheNamedTools) {
  const std::vector<std::string> want = {
      "claude", "codex", "copilot", "opencode", "age", "ansible", "argocd", "atuin", "aws", "az",
      "bat", "buildah", "bun", "clickhouse", "cmake", "cosign", "datadog", "deno", "docker",
      "doctl", "dotnet", "duckdb", "elixir", "emacs", "erlang", "eza", "fd", "fzf", "gcloud", "gh",
      "git", "glab", "go", "gpg", "gradle", "grafana", "graphify", "groovy", "haskell", "helix",
      "helm", "httpie", "java", "jq", "kotlin", "kubectl", "lua", "make", "maven", "micro",
      "mongosh", "mysql", "neovim", "netcat", "newrelic", "ngrok", "ninja", "node", "nodejs", "openssl",
      "opentelemetry-collector", "pack", "perl", "php", "pipx", "pnpm", "podman", "postgresql",
      "prometheus", "pulumi", "python", "python3", "redis", "rg", "rtk", "ruby", "rustup", "scala", "skopeo",
      "sops", "sqlite3", "starship", "swift", "terraform", "tmux", "vault", "vim", "wget", "yarn",
      "yq", "zellij", "zig", "zoxide"};
  // Checks the list itself before it is used, so a name lost while editing is reported as a wrong
  // count and not as a fault of the catalogue.
  ASSERT_EQ(want.size(), 93u);
  std::vector<std::string> got;
  for (const auto& [name, recipe] : catalogue()) got.push_back(name);
  // The names above are grouped by hand with the four providers first, while the table is walked
  // in its own order. Sorting only this side also pins that the table iterates by name.
  std::vector<std::string> sorted = want;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(got, sorted);
}

// A check reads only its tools' entries of the catalogue: each one, and several at once, read so
// are the recipes the whole catalogue gives; names it lacks (or that only appear inside an
// entry) give nothing.
TEST(Catalogue, EntriesReadAloneAreTheWholeCataloguesRecipes) {
  const RecipeTable all = catalogue();
  // With an empty table the loop below would pass without checking a single entry.
  ASSERT_FALSE(all.empty());
  for (const auto& [name, recipe] : all) {
    auto one = embeddedRecipesOf({name});
    ASSERT_TRUE(one.has_value()) << name << ": " << one.error().message();
    ASSERT_EQ(one->size(), 1u) << name;
    EXPECT_TRUE(one->begin()->first == name && one->begin()->second == recipe) << name;
  }
  // The request is out of order and mixes in an unknown tool, an empty name, and "linux" and
  // "apt", which are keys inside entries and not tools. Just the three real tools may come back,
  // equal to their recipes in the full table.
  auto some = embeddedRecipesOf({"zoxide", "no-such-tool", "linux", "claude", "fd", "apt", ""});
  ASSERT_TRUE(some.has_value()) << some.error().message();
  EXPECT_EQ(*some, (RecipeTable{{"claude", all.at("claude")}, {"fd", all.at("fd")}, {"zoxide", all.at("zoxide")}}));
  auto none = embeddedRecipesOf({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// The shape of each system's column, counted so that an edit cannot drift from it unnoticed.
TEST(Catalogue, ColumnComposition) {
  // Each map leads from a sequence of managers, such as "winget,scoop", to the tools that have it.
  // Names are appended in table order, so the lists compared below have to be alphabetical.
  std::map<std::string, std::vector<std::string>> windows, macos, linux;
  for (const auto& [name, recipe] : catalogue()) {
    windows[managers(recipe.Windows)].push_back(name);
    macos[managers(recipe.MacOS)].push_back(name);
    linux[managers(recipe.Linux)].push_back(name);
  }
  const std::vector<std::string> providers = {"claude", "codex", "copilot", "opencode"};

  // The ten Windows groups cover the whole catalogue: 58 + 10 + 9 + 3 + 4 + 4 + 1 + 1 + 1 + 2 =
  // 93. Giving a tool another manager, or reordering its managers, moves it from one group to
  // another.
  EXPECT_EQ(windows["winget,scoop,choco"].size(), 58u);
  EXPECT_EQ(windows["winget,scoop"].size(), 10u);
  EXPECT_EQ(windows["scoop,choco"].size(), 9u);
  EXPECT_EQ(windows["winget"], (std::vector<std::string>{"az", "git", "glab"}));
  EXPECT_EQ(windows["scoop"], (std::vector<std::string>{"atuin", "buildah", "opentelemetry-collector", "zellij"}));
  EXPECT_EQ(windows["npm"], providers);
  EXPECT_EQ(windows["pipx,pip"], (std::vector<std::string>{"graphify"}));
  EXPECT_EQ(windows["scoop,pip"], (std::vector<std::string>{"pipx"}));
  EXPECT_EQ(windows["github"], (std::vector<std::string>{"rtk"}));
  EXPECT_EQ(windows[""], (std::vector<std::string>{"clickhouse", "skopeo"}));
  // Checked after the lookups on purpose: operator[] adds an empty group for a shape that is gone,
  // and that lookup's own line then fails. What this count catches is a shape nobody listed, which
  // would make it 11.
  EXPECT_EQ(windows.size(), 10u) << "an unexpected Windows column shape";

  // On macOS the sum is 87 + 4 + 1 + 1 = 93.
  EXPECT_EQ(macos["brew"].size(), 87u);
  EXPECT_EQ(macos["npm"], providers);
  EXPECT_EQ(macos["pipx,pip"], (std::vector<std::string>{"graphify"}));
  EXPECT_EQ(macos["curl"], (std::vector<std::string>{"rustup"}));
  EXPECT_EQ(macos.size(), 4u) << "an unexpected macOS column shape";

  // On Linux the sum is 73 + 1 + 1 + 13 + 4 + 1 = 93.
  EXPECT_EQ(linux["apt,dnf"].size(), 73u);
  EXPECT_EQ(linux["npm,apt,dnf"], (std::vector<std::string>{"yarn"}));
  EXPECT_EQ(linux["apt,dnf,pip"], (std::vector<std::string>{"pipx"}));
  EXPECT_EQ(linux["curl"].size(), 13u);
  // The curl group is pinned by its size and these four members; the other nine are not named.
  for (const char* tool : {"aws", "clickhouse", "rtk", "rustup"}) {
    EXPECT_NE(std::find(linux["curl"].begin(), linux["curl"].end(), tool), linux["curl"].end()) << tool;
  }
  EXPECT_EQ(linux["npm"], providers);
  EXPECT_EQ(linux["pipx,pip"], (std::vector<std::string>{"graphify"}));
  EXPECT_EQ(linux.size(), 6u) << "an unexpected Linux column shape";
}

// Pins the package texts of rows where the name differs from the tool's, differs between managers,
// or is more than a name. Positions count, because package() reads the item at an index and the
// order of items is part of the recipe.
TEST(Catalogue, TellingRows) {
  const RecipeTable table = catalogue();
  const std::map<std::string, std::string> providers = {{"claude", "@anthropic-ai/claude-code"},
                                                        {"codex", "@openai/codex"},
                                                        {"copilot", "@github/copilot"},
                                                        {"opencode", "opencode-ai"}};
  for (const auto& [tool, pkg] : providers) {
    const Recipe& r = table.at(tool);
    for (const auto* list : {&r.Windows, &r.MacOS, &r.Linux}) {
      EXPECT_EQ(managers(*list), "npm") << tool;
      EXPECT_EQ(package(*list, 0), pkg) << tool;
    }
  }

  // The package is spelled with a second "y", unlike the tool. Both managers of each system, pipx
  // and then pip, must use that spelling.
  const Recipe& graphify = table.at("graphify");
  EXPECT_EQ(graphify.Requires, std::vector<std::string>{"pipx"});
  for (const auto* list : {&graphify.Windows, &graphify.MacOS, &graphify.Linux}) {
    EXPECT_EQ(package(*list, 0), "graphifyy");
    EXPECT_EQ(package(*list, 1), "graphifyy");
  }

  const Recipe& pipx = table.at("pipx");
  EXPECT_EQ(package(pipx.Windows, 0) + " " + package(pipx.Windows, 1), "pipx pipx");
  EXPECT_EQ(package(pipx.MacOS, 0), "pipx");
  EXPECT_EQ(package(pipx.Linux, 0) + package(pipx.Linux, 1) + package(pipx.Linux, 2), "pipxpipxpipx");

  // Shared by rtk and aws, whose texts contain ${ARCH}.
  const std::map<std::string, std::string> archMap = {{"amd64", "x86_64"}, {"arm64", "aarch64"}};
  const Recipe& rtk = table.at("rtk");
  EXPECT_EQ(rtk.ArchMap, archMap);
  // One text holds three fields separated by spaces: the repository, the asset pattern and the
  // binary's name. Loading leaves ${ARCH} as written and keeps the map beside it, so the
  // placeholder itself is expected here.
  EXPECT_EQ(package(rtk.Windows, 0), "rtk-ai/rtk rtk-${ARCH}-pc-windows-msvc.zip rtk.exe");
  EXPECT_EQ(managers(rtk.MacOS) + " " + package(rtk.MacOS, 0), "brew rtk");
  EXPECT_NE(package(rtk.Linux, 0).find("| sh"), std::string::npos);

  const Recipe& aws = table.at("aws");
  EXPECT_EQ(aws.ArchMap, archMap);
  EXPECT_EQ(package(aws.Windows, 0) + " " + package(aws.Windows, 1) + " " + package(aws.Windows, 2),
            "Amazon.AWSCLI aws awscli");
  EXPECT_EQ(package(aws.MacOS, 0), "awscli");
  const std::string awsLinux = package(aws.Linux, 0);
  // Checks for the parts the command cannot do without, which leaves the rest of its wording free
  // to change.
  for (const char* part : {"awscli-exe-linux-${ARCH}.zip", "/tmp", "unzip", "sudo"}) {
    EXPECT_NE(awsLinux.find(part), std::string::npos) << part;
  }

  const Recipe& java = table.at("java");
  EXPECT_EQ(package(java.Windows, 0) + " " + package(java.Windows, 1) + " " + package(java.Windows, 2),
            "EclipseAdoptium.Temurin.21.JDK temurin21-jdk temurin");
  EXPECT_EQ(package(java.MacOS, 0), "openjdk");
  // The first name belongs to apt and the second to dnf, so swapping the two items would ask each
  // manager for the other's package.
  EXPECT_EQ(package(java.Linux, 0) + " " + package(java.Linux, 1), "default-jdk java-21-openjdk");

  const Recipe& rustup = table.at("rustup");
  EXPECT_EQ(package(rustup.Windows, 0) + " " + package(rustup.Windows, 1), "Rustlang.Rustup rustup");
  for (const auto* list : {&rustup.MacOS, &rustup.Linux}) {
    // The script arrives on standard input, so "-s --" is what lets sh hand "-y" on to it; with
    // that option the rustup script asks no questions.
    EXPECT_NE(package(*list, 0).find("| sh -s -- -y"), std::string::npos);
  }

  EXPECT_EQ(package(table.at("clickhouse").MacOS, 0), "clickhouse");
  EXPECT_EQ(package(table.at("skopeo").Linux, 0) + " " + package(table.at("skopeo").Linux, 1), "skopeo skopeo");

  const Recipe& jq = table.at("jq");
  EXPECT_EQ(package(jq.Windows, 0) + " " + package(jq.Windows, 1) + " " + package(jq.Windows, 2), "jqlang.jq jq jq");
  EXPECT_EQ(package(jq.Linux, 0) + " " + package(jq.Linux, 1), "jq jq");
  // On Linux the package name differs from the tool's name "fd" for both managers.
  EXPECT_EQ(package(table.at("fd").Linux, 0) + " " + package(table.at("fd").Linux, 1), "fd-find fd-find");
}

TEST(Catalogue, OpensWithTheFormatComment) {
  const std::string_view text = embeddedRecipes();
  ASSERT_TRUE(text.starts_with("#"));
  // Cuts the text at the line that opens the claude entry, so that a word found in a recipe
  // further down does not count as documented. This relies on claude being the first entry.
  const std::string head(text.substr(0, text.find("\nclaude:")));
  for (const char* word : {"arch_map", "requires", "tried in order",
                           "winget, scoop, choco, brew, apt, dnf, curl, github, pip, pipx",
                           "owner/repo asset-pattern binary-name", "url | sh", "${GOOS}", "${OS}",
                           "${GOARCH}", "${ARCH}"}) {
    EXPECT_NE(head.find(word), std::string::npos) << word;
  }
}

// The external claude entry names only linux. Its windows and macos lists must come out empty,
// which shows that an external entry takes the place of the built-in one and is not merged with
// it.
TEST(LoadRecipes, ExternalFileReplacesWholeRecipesAndAddsTools) {
  ScratchDir dir;
  writeFile(dir / "extra.yaml",
            "claude:\n  linux:\n    - npm: '@anthropic-ai/claude-code@beta'\n"
            "mytool:\n  requires: [jq]\n  arch_map: {amd64: x64}\n  linux:\n    - apt: mytool\n");
  auto table = LoadRecipes(dir / "extra.yaml");
  ASSERT_TRUE(table) << table.error().message();
  // 93 built-in tools plus mytool; claude replaces an existing entry and adds nothing to the
  // count.
  EXPECT_EQ(table->size(), 94u);
  const Recipe& claude = table->at("claude");
  EXPECT_TRUE(claude.Windows.empty());
  EXPECT_TRUE(claude.MacOS.empty());
  EXPECT_EQ(package(claude.Linux, 0), "@anthropic-ai/claude-code@beta");
  EXPECT_EQ(table->at("mytool").Requires, std::vector<std::string>{"jq"});
  EXPECT_EQ(table->at("mytool").ArchMap.at("amd64"), "x64");
  EXPECT_EQ(managers(table->at("jq").Linux), "apt,dnf");  // untouched tools keep their recipe
}

// Having no path at all and naming a file that does not exist both give the built-in table
// unchanged.
TEST(LoadRecipes, MissingExternalFileIsNoError) {
  ScratchDir dir;
  for (const auto& path : {std::filesystem::path(), dir / "absent.yaml"}) {
    auto table = LoadRecipes(path);
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(table->size(), 93u);
  }
}

TEST(LoadRecipes, UnreadableExternalFile) {
  ScratchDir dir;
  // The scratch directory itself is passed as the file: it exists, so the rule for missing files
  // does not apply.
  auto table = LoadRecipes(dir.path);
  ASSERT_FALSE(table);
  // A directory: POSIX systems open it and refuse the read, Windows refuses the open.
#ifdef _WIN32
  const std::string cause = "open " + dir.path.string() + ": Permission denied";
#else
  const std::string cause = "read " + dir.path.string() + ": Is a directory";
#endif
  EXPECT_EQ(table.error().message(), "reading external recipes " + dir.path.string() + ": " + cause);
}

TEST(ParseRecipes, Shapes) {
  const struct {
    const char* yaml;
    const char* error;  // empty: accepted
  } cases[] = {
      {"", ""},
      {"# nothing but a comment\n", ""},
      {"t:\n", ""},
      {"t:\n  windows: []\n  future_key: {anything: [1, 2]}\n", ""},
      {"t:\n  linux:\n    - apt: a\n      dnf: b\n", ""},
      {"t:\n  linux:\n    - apt:\n", ""},
      {"t:\n  linux:\n    - apt: a\n    - apt: a\n", ""},
      {"- a\n- b\n", "line 1: recipes must be a mapping of tool names"},
      {"t: 3\n", "tool \"t\": line 1: a recipe must be a mapping"},
      {"t:\n  linux: apt\n", "tool \"t\": line 2: linux must be a list"},
      {"t:\n  linux:\n    - apt\n", "tool \"t\": line 3: linux items must be manager: package pairs"},
      {"t:\n  linux:\n    - apt: [a, b]\n", "tool \"t\": line 3: package must be a text"},
      {"t:\n  requires: pipx\n", "tool \"t\": line 2: requires must be a list"},
      {"t:\n  arch_map: [x86_64]\n", "tool \"t\": line 2: arch_map must be a mapping"},
      {"t: {}\nu: {}\nt: {}\n", "line 3, column 1: mapping key \"t\" already defined at line 1"},
      {"t:\n  linux: []\n  linux: []\n", "tool \"t\": line 3, column 3: mapping key \"linux\" already defined at line 2"},
      {"t:\n  linux:\n    - {apt: a, apt: b}\n", "tool \"t\": line 3, column 16: mapping key \"apt\" already defined at line 3"},
      {"t:\n  arch_map: {amd64: a, amd64: b}\n", "tool \"t\": line 2, column 24: mapping key \"amd64\" already defined at line 2"},
      {"t: [\n", "line 2, column 1: flow sequence without a closing bracket"},
  };
  for (const auto& c : cases) {
    auto table = parseRecipes(c.yaml);
    if (*c.error == '\0') {
      EXPECT_TRUE(table) << c.yaml << (table ? "" : table.error().message());
    } else {
      // A text accepted by mistake ends the whole test here, since there is no error to read; a
      // wrong message only marks its own case and the loop goes on.
      ASSERT_FALSE(table) << c.yaml;
      EXPECT_EQ(table.error().message(), c.error) << c.yaml;
    }
  }
}

TEST(ParseRecipes, ItemWithSeveralPairsKeepsThemAll) {
  // The second item is a bare dash. It stays in the list as an entry without pairs, so positions
  // in the list still match those in the file.
  auto table = parseRecipes("t:\n  linux:\n    - apt: a\n      dnf: b\n    -\n");
  ASSERT_TRUE(table);
  const auto& linux = table->at("t").Linux;
  ASSERT_EQ(linux.size(), 2u);
  EXPECT_EQ(linux[0], (PMEntry{{"apt", "a"}, {"dnf", "b"}}));
  EXPECT_TRUE(linux[1].empty());
}

// The parser's own message, as listed in Shapes, is kept whole behind a prefix that tells which
// source was being read.
TEST(LoadRecipes, BrokenExternalFileNamesItsPart) {
  ScratchDir dir;
  writeFile(dir / "bad.yaml", "t:\n  linux: apt\n");
  auto table = LoadRecipes(dir / "bad.yaml");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().message(), "parsing external recipes: tool \"t\": line 2: linux must be a list");
}

}  // namespace
}  // namespace velk::installer
