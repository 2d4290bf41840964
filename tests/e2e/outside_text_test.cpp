// What velk shows of text it did not write itself (a cloned project's velk.yaml, the files under
// ~/.velk, answers from the network and from programs), and what it refuses to read at all.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "e2e/support/sandbox.h"

namespace velk::test {
namespace {

// The first terminal control in `s` (C0 other than tab and line feed, DEL, ESC, or a C1 control
// in UTF-8 or as a raw byte), as an offset; npos when there is none.
std::size_t firstControl(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return i;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      return i;
    }
    // A lone byte 0x80..0x9F that does not continue a multi-byte character.
    if (b >= 0x80 && b <= 0x9F && (i == 0 || static_cast<unsigned char>(s[i - 1]) < 0x80)) return i;
  }
  return std::string::npos;
}

// The first line of an error run: the error itself, before the usage text that follows it.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n') + 1); }

// An OSC 52 clipboard write, a clear-screen and the 8-bit CSI, as YAML escapes.
constexpr const char* kHostile = R"(\e]52;c;ZWNobyBvd25lZA==\a\e[2J\e[H\x9b2J)";

TEST(OutsideText, TerminalEscapesFromAClonedProjectNeverReachTheTerminal) {
  Sandbox sb;
  writeFile(sb.project / "velk.yaml",
                 std::string("provider: \"claude") + kHostile + "\"\n" +
                     "account: \"work" + kHostile + "\"\n" +
                     "tools:\n"
                     "- name: \"gh" + kHostile + "\"\n" +
                     "  version: \">=2.0.0" + kHostile + "\"\n" +
                     "- name: jq\n"
                     "  version: \">=1.0" + kHostile + "\"\n");
  sb.script("jq", "echo 'jq-1.7.1'\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"add", "jq"}, {"install"}, {"account", "status"}}) {
    const auto r = sb.velk(args);
    std::string cmd = "velk";
    for (const auto& a : args) cmd += " " + a;
    EXPECT_EQ(firstControl(r.out), std::string::npos) << cmd << " stdout:\n" << r.out;
    EXPECT_EQ(firstControl(r.err), std::string::npos) << cmd << " stderr:\n" << r.err;
    if (args.empty() || args[0] != "add") {
      EXPECT_NE(r.status, 0) << cmd;
    }
  }
  // What is left of the names still tells the user which entry it was.
  const auto r = sb.velk({});
  EXPECT_NE(r.out.find("  FAIL  provider: claude — not found\n"), std::string::npos) << r.out;
}

TEST(OutsideText, TerminalEscapesFromAccountsAndProgramsAreDropped) {
  Sandbox sb;
  fs::create_directories(sb.home / ".velk");
  // A label that a provider's identity answer carries, and a provider name in the registry.
  sb.script("claude", "printf '{\"email\":\"me@x\\033]52;c;eA==\\007\\302\\233" "2J\"}'\n");
  writeFile(sb.home / ".velk" / "accounts.json",
                 "{\"a\": {\"provider\": \"codex\", \"codex_home\": \"/h\\u001b]52;c;eA==\\u0007\"},\n"
                 " \"b\": {\"provider\": \"claude\\u001b[2J\\u009b2J\"}}\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"account", "list"}, {"account", "status", "a"}, {"account", "status", "b"},
        {"account", "path", "a"}}) {
    const auto r = sb.velk(args);
    EXPECT_EQ(firstControl(r.out), std::string::npos) << args[1] << " stdout:\n" << r.out;
    EXPECT_EQ(firstControl(r.err), std::string::npos) << args[1] << " stderr:\n" << r.err;
  }
  EXPECT_EQ(sb.velk({"account", "list"}).out,
            "Registered accounts:\n  a — codex (home: /h)\n  b — claude \n");
}

// The audit's reproduction: the JSON reader's own message would quote the token it stopped in.
TEST(OutsideText, ACorruptRegistryIsDescribedWithoutItsContent) {
  Sandbox sb;
  const fs::path accounts = sb.home / ".velk" / "accounts.json";
  fs::create_directories(accounts.parent_path());
  writeFile(accounts, "{\"a\":{\"provider\":\"copilot\",\"token\":\"ghp_SECRETTOKEN999}}\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"account", "list"}, {"account", "status", "a"}, {"account", "remove", "a"}}) {
    const auto r = sb.velk(args);
    EXPECT_EQ(firstLine(r.err), "Error: parsing " + accounts.string() +
                         ": line 1, column 57: unescaped control character in string\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
  writeFile(accounts, R"({"a": {"provider": "copilot", "token": 999}})");
  EXPECT_EQ(firstLine(sb.velk({"account", "list"}).err),
            "Error: parsing " + accounts.string() +
                ": field \"token\" of account \"a\" must be a string, but is a number\n");
}

// A velk.yaml or state file that is a device or a FIFO is refused at once: reading /dev/zero
// would never end, opening a FIFO would wait for a writer forever.
TEST(OutsideText, InputFilesThatAreNoRegularFilesAreRefused) {
  Sandbox sb;
  const fs::path yaml = sb.project / "velk.yaml";
  fs::create_symlink("/dev/zero", yaml);
  auto r = sb.velk({});
  EXPECT_EQ(r.err, "Error: reading " + yaml.string() + ": read " + yaml.string() +
                       ": not a regular file\nTip: run 'velk init' to create velk.yaml\n");
  EXPECT_EQ(r.status, 1);
  fs::remove(yaml);
  ASSERT_EQ(::mkfifo(yaml.c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"install"}, {"add", "jq"}}) {
    r = sb.velk(args);
    EXPECT_NE(r.err.find("read " + yaml.string() + ": not a regular file\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
  }

  writeFile(yaml.string() + ".ok", "provider: claude\n");
  fs::remove(yaml);
  fs::rename(yaml.string() + ".ok", yaml);
  const fs::path accounts = sb.home / ".velk" / "accounts.json";
  fs::create_directories(accounts.parent_path());
  ASSERT_EQ(::mkfifo(accounts.c_str(), 0600), 0);
  r = sb.velk({"account", "list"});
  EXPECT_EQ(firstLine(r.err), "Error: reading " + accounts.string() + ": read " + accounts.string() +
                                  ": not a regular file\n");
  EXPECT_EQ(r.status, 1);

  fs::remove(accounts);
  writeFile(accounts, "{\"a\": {\"provider\": \"claude\", \"api_key\": \"" +
                               std::string(1 << 20, 'k') + "\"}}\n");
  r = sb.velk({"account", "list"});
  EXPECT_EQ(firstLine(r.err), "Error: reading " + accounts.string() + ": read " + accounts.string() +
                                  ": larger than 1 MiB\n");
}

// ---- The sweep: distinctive secrets in every state file, each file broken in several ways,
// every command run; no secret may appear on either stream.

constexpr const char* kSecret = "SWEEPSECRET";
constexpr const char* kRecipesURL = "http://127.0.0.1:9/recipes.yaml";

struct StateFile {
  std::string name;
  fs::path (*where)(const Sandbox&);
  std::string valid;                  // well-formed, secrets inside where velk never shows them
  std::vector<std::string> broken;    // truncated, bad escape, raw control character, wrong types
};

fs::path accountsFile(const Sandbox& sb) { return sb.home / ".velk" / "accounts.json"; }
fs::path projectsFile(const Sandbox& sb) { return sb.home / ".velk" / "projects.json"; }
fs::path userConfigFile(const Sandbox& sb) { return sb.home / ".velk" / "config.yaml"; }
fs::path recipeCacheFile(const Sandbox& sb) {
  return velk::test::recipeCacheFile(sb.home, kRecipesURL);
}
fs::path projectFile(const Sandbox& sb) { return sb.project / "velk.yaml"; }

std::vector<StateFile> stateFiles() {
  const std::string s = kSecret;
  return {
      {"accounts.json", accountsFile,
       R"({"a": {"provider": "claude", "api_key": "sk-ant-)" + s + R"(1"},
 "b": {"provider": "copilot", "token": "ghp_)" + s + R"(2"}})",
       {
           R"({"a": {"provider": "claude", "api_key": "sk-ant-)" + s + "1",
           R"({"a": {"provider": "claude", "api_key": "sk-ant-)" + s + R"(1\q"}})",
           R"({"a": {"provider": "claude", "api_key": "sk-ant-)" + s + "1\x01\"}}",
           "{\"a\": {\"provider\": \"claude\", \"api_key\": \"sk-ant-" + s + "1\n\"}}",
           R"({"a": {"provider": "claude", "api_key": ["sk-ant-)" + s + R"(1"]}})",
           R"({"a": {"provider": 5, "api_key": "sk-ant-)" + s + R"(1"}})",
           R"({"a": {"api_key": "sk-ant-)" + s + R"(1"}, "b": ")" + s + R"(3"})",
           R"(["sk-ant-)" + s + R"(1"])",
           R"({"a": {"api_key": "sk-ant-)" + s + R"(1"} "b")",
           R"({"a": {"api_key": sk-ant-)" + s + R"(1}})",
       }},
      // A project's directory is shown by design (`start`, completion), so the well-formed file
      // holds no secret; the broken forms do, where the reader stops.
      {"projects.json", projectsFile, R"({"p": "/nonexistent/p"})",
       {
           R"({"p": "/nonexistent/)" + s + "4",
           R"({"p": "/nonexistent/)" + s + R"(4\x"})",
           "{\"p\": \"/nonexistent/" + s + "4\x1b\"}",
           R"({"p": 5, "q": "/nonexistent/)" + s + R"(4"})",
           R"({"q": ["/nonexistent/)" + s + R"(4"]})",
           R"("/nonexistent/)" + s + R"(4")",
       }},
      {"config.yaml", userConfigFile,
       "bindings:\n- path: /nonexistent\n  account: " + s + "5\n",
       {
           "bindings:\n- path: /nonexistent\n  account: \"" + s + "5\n",
           "bindings:\n- path: /nonexistent\n  account: \"" + s + "5\\q\"\n",
           "bindings:\n- path: /nonexistent\n  account: \"" + s + "5\x01\"\n",
           "bindings:\n- path: /nonexistent\n  account: [" + s + "5]\n",
           "bindings: " + s + "5\n",
       }},
      {"recipe cache", recipeCacheFile,
       "zz:\n  linux:\n  - apt-get zz-" + s + "6\n",
       {
           "zz:\n  linux:\n  - \"apt-get zz-" + s + "6\n",
           "zz:\n  linux:\n  - \"apt-get zz-" + s + "6\\q\"\n",
           "zz:\n  linux:\n  - \"apt-get zz-" + s + "6\x01\"\n",
           "zz:\n  linux: apt-get zz-" + s + "6\n",
           "zz: [" + s + "6\n",
       }},
      {"velk.yaml", projectFile,
       "provider: claude\nargs: --token " + s + "7\ntools:\n- name: jq\n",
       {
           "provider: claude\nargs: \"--token " + s + "7\ntools:\n- name: jq\n",
           "provider: claude\nargs: \"--token " + s + "7\\q\"\n",
           "provider: claude\nargs: \"--token " + s + "7\x01\"\n",
           "provider: claude\nargs: [--token, " + s + "7]\n",
           "provider: claude\naccount: {" + s + "7: x}\n",
           "provider: [claude, " + s + "7]\n",
       }},
  };
}

const std::vector<std::vector<std::string>>& everyCommand() {
  static const std::vector<std::vector<std::string>> commands = {
      {},
      {"--account", "a"},
      {"install"},
      {"add", "jq"},
      {"init"},
      {"init", "--name", "p2"},
      {"start", "p"},
      {"account", "list"},
      {"account", "status"},
      {"account", "status", "a"},
      {"account", "add", "c", "--provider", "claude"},
      {"account", "remove", "b"},
      {"account", "login", "a"},
      {"account", "path", "a"},
      {"cache", "clear"},
      {"__complete", "account", "status", ""},
      {"__complete", "start", ""},
  };
  return commands;
}

// One case per state file, so that the several hundred runs spread over the cores.
class BrokenStateFile : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BrokenStateFile, NoSecretReachesAnyStream) {
  const auto files = stateFiles();
  const auto& target = files.at(GetParam());
  int runs = 0;
  for (std::size_t k = 0; k < target.broken.size(); ++k) {
    Sandbox sb;
    sb.env["VELK_RECIPES_URL"] = kRecipesURL;
    sb.script("jq", "echo 'jq-1.7.1'\n");
    for (const auto& args : everyCommand()) {
      // A command may change the files (add, remove, clear): every run starts from the same state.
      for (const auto& other : files) {
        fs::create_directories(other.where(sb).parent_path());
        writeFile(other.where(sb), &other == &target ? target.broken[k] : other.valid);
      }
      const auto r = sb.velk(args);
      ++runs;
      std::string cmd = "velk";
      for (const auto& a : args) cmd += " " + a;
      EXPECT_EQ(r.out.find(kSecret), std::string::npos)
          << target.name << " #" << k << ", " << cmd << ", stdout:\n" << r.out;
      EXPECT_EQ(r.err.find(kSecret), std::string::npos)
          << target.name << " #" << k << ", " << cmd << ", stderr:\n" << r.err;
    }
  }
  EXPECT_GE(runs, 80);
}

INSTANTIATE_TEST_SUITE_P(OutsideText, BrokenStateFile, ::testing::Range<std::size_t>(0, stateFiles().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           const std::string file = stateFiles().at(info.param).name;
                           std::string name;
                           for (char c : file) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace velk::test
