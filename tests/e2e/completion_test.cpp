// Completion as the user meets it: the script `velk completion SHELL` prints is loaded into the
// real shell, which is asked for the candidates of a typed line. A shell that is not installed
// skips its test with a message (scripts/bootstrap installs all three).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/sandbox.h"
#include "state/paths.h"

namespace velk::test {
namespace {

struct Candidate {
  std::string value;
  std::string description;
};

struct Case {
  std::vector<std::string> words;  // the last one is being completed
  std::vector<Candidate> want;
};

const char* const kRecipesURL = "http://127.0.0.1:9/recipes.yaml";

// A world with three accounts, two projects, and a cached copy of the remote recipe file that
// adds one tool to the built-in catalogue. The cached copy's URL answers nothing: completion
// must never download.
void prepare(Sandbox& sb) {
  fs::create_symlink(velkBinary(), sb.bin / "velk");
  fs::create_directories(sb.home / ".velk" / "cache");
  writeFile(sb.home / ".velk" / "projects.json",
                 "{\n  \"web\": \"/p/web\",\n  \"worker\": \"/p/w\"\n}");
  writeFile(sb.home / ".velk" / "accounts.json",
                 R"({"home": {"provider": "codex"}, "work": {"provider": "claude"},)"
                 R"( "work2": {"provider": "copilot"}})");
  writeFile(state::recipeCacheFile(sb.home / ".velk", kRecipesURL),
                 "ghx-remote:\n  linux:\n    - apt: ghx\n");
  sb.env["VELK_RECIPES_URL"] = kRecipesURL;
}

const std::vector<Candidate> kAccounts = {{"home", "codex"}, {"work", "claude"}, {"work2", "copilot"}};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Tool names of the catalogue, the cached remote copy's included.
      {{"velk", "add", "gh"}, {{"gh", ""}, {"ghx-remote", ""}}},
      {{"velk", "add", "jq", ""}, {}},
      // Account names with their provider, for the global flag and the account commands.
      {{"velk", "--account", ""}, kAccounts},
      {{"velk", "check", "--account", "w"}, {{"work", "claude"}, {"work2", "copilot"}}},
      {{"velk", "install", "--account", "h"}, {{"home", "codex"}}},
      {{"velk", "account", "status", ""}, kAccounts},
      {{"velk", "account", "login", "work"}, {{"work", "claude"}, {"work2", "copilot"}}},
      {{"velk", "account", "remove", "ho"}, {{"home", "codex"}}},
      {{"velk", "account", "path", "work2", ""}, {}},
      // Project names with their directory.
      {{"velk", "start", "w"}, {{"web", "/p/web"}, {"worker", "/p/w"}}},
      // The four providers.
      {{"velk", "init", "--provider", ""},
       {{"claude", ""}, {"codex", ""}, {"copilot", ""}, {"opencode", ""}}},
      {{"velk", "account", "add", "x", "--provider", "co"}, {{"codex", ""}, {"copilot", ""}}},
  };
  return all;
}

std::string line(const Case& c) {
  std::string s;
  for (const auto& w : c.words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// "value" or "value<sep>description" per line, as a shell lists them, read back sorted.
std::vector<Candidate> parse(const std::string& text, const std::string& sep) {
  std::vector<Candidate> got;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    const auto at = l.find(sep);
    if (at == std::string::npos) {
      got.push_back({l, ""});
    } else {
      got.push_back({l.substr(0, at), l.substr(at + sep.size())});
    }
  }
  std::ranges::sort(got, {}, &Candidate::value);
  return got;
}

std::vector<Candidate> valuesOnly(std::vector<Candidate> want) {
  for (auto& c : want) c.description.clear();
  return want;
}

std::string shellPath(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (fs::exists(std::string(dir) + name)) return std::string(dir) + name;
  }
  return "";
}

std::string describe(const std::vector<Candidate>& list) {
  std::string s;
  for (const auto& c : list) s += "[" + c.value + "|" + c.description + "] ";
  return s;
}

// bash passes no descriptions on: COMPREPLY holds the values.
TEST(ShellCompletion, Bash) {
  const std::string bash = shellPath("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed: its completion is not tested";
  Sandbox sb;
  prepare(sb);
  for (const auto& c : cases()) {
    std::string words;
    for (const auto& w : c.words) words += " '" + w + "'";
    const std::string program =
        "source <(velk completion bash) || exit 9\n"
        "COMP_WORDS=(" + words + ")\n"
        "COMP_CWORD=" + std::to_string(c.words.size() - 1) + "\n"
        "COMP_LINE='" + line(c) + "'\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "__velk_complete\n"
        "(( ${#COMPREPLY[@]} )) && printf '%s\\n' \"${COMPREPLY[@]}\"\n"
        "exit 0\n";
    const auto r = sb.run({"/usr/bin/timeout", "60", bash, "--norc", "--noprofile", "-c", program});
    EXPECT_EQ(r.status, 0) << line(c) << r.err;
    EXPECT_EQ(describe(parse(r.out, "\t")), describe(valuesOnly(c.want))) << line(c);
  }
}

// zsh runs interactively on a pseudo-terminal; a tab after the typed line starts the completion
// system, whose candidates the capture script prints as "value -- description", each line's
// followed by "<end>".
TEST(ShellCompletion, Zsh) {
  const std::string zsh = shellPath("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh is not installed: its completion is not tested";
  Sandbox sb;
  prepare(sb);
  const fs::path script = sb.root / "velk.zsh";
  const auto printed = sb.velk({"completion", "zsh"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  writeFile(script, printed.out);
  std::vector<std::string> argv = {"/usr/bin/timeout", "120", zsh, "-f",
                                   std::string(VELK_TEST_DATA) + "/e2e/completion/zsh_capture.zsh",
                                   script.string()};
  for (const auto& c : cases()) argv.push_back(line(c));
  const auto r = sb.run(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> answers(1);
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    if (l == "<end>") {
      answers.emplace_back();
    } else {
      answers.back() += l + "\n";
    }
  }
  ASSERT_EQ(answers.size(), cases().size() + 1) << r.out;
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    EXPECT_EQ(describe(parse(answers[i], " -- ")), describe(c.want)) << line(c);
  }
}

// fish answers `complete -C LINE` with "value<TAB>description" lines.
TEST(ShellCompletion, Fish) {
  const std::string fish = shellPath("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed: its completion is not tested";
  Sandbox sb;
  prepare(sb);
  for (const auto& c : cases()) {
    std::string typed = line(c);
    if (c.words.back().empty()) typed += " ";
    const std::string program = "velk completion fish | source; complete -C '" + typed + "'";
    const auto r = sb.run({"/usr/bin/timeout", "60", fish, "--no-config", "-c", program});
    EXPECT_EQ(r.status, 0) << typed << r.err;
    EXPECT_EQ(describe(parse(r.out, "\t")), describe(c.want)) << typed;
  }
}

}  // namespace
}  // namespace velk::test
