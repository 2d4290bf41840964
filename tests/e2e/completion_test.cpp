// Completion as the user meets it: the script `velk completion SHELL` prints is loaded into the
// real shell, which is asked for the candidates of a typed line. A shell that is not installed
// skips its test with a message (scripts/bootstrap installs all three).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/sandbox.h"
#include "github_server.h"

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
  writeFile(recipeCacheFile(sb.home, kRecipesURL),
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
      // The trust command and its flags.
      {{"velk", "tr"}, {{"trust", "Trust this project's velk.yaml to pass its args to the provider"}}},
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

// Names from hand-edited state files that a shell would read as code, quotes, globs, several
// words or flags. Each is offered as the shell must type it to pass the name unchanged; a name
// no line can carry (a line feed, an escape sequence) is not offered at all.
void prepareHostile(Sandbox& sb) {
  fs::create_symlink(velkBinary(), sb.bin / "velk");
  fs::create_directories(sb.home / ".velk");
  writeFile(sb.home / ".velk" / "accounts.json",
            R"({"my acct": {"provider": "claude"}, "it's": {"provider": "codex"},)"
            R"( "$(echo >PWNED)x": {"provider": "copilot"}, "`echo >PWNED2`y": {"provider": "claude"},)"
            R"( "glob*?[x]": {"provider": "codex"}, "-rf": {"provider": "claude"}, "a:b=c": {"provider": "claude"},)"
            R"( "back\\slash": {"provider": "claude"}, "dq\"!": {"provider": "claude"},)"
            R"( "nl\nx": {"provider": "claude"}, "esc\u001b[31m": {"provider": "claude"}})");
  writeFile(sb.home / ".velk" / "projects.json", R"J({"my proj": "/p/$(echo >PWNED3)", "nl\nz": "/p/z"})J");
}

struct LineCase {
  std::string typed;
  std::string bash, zsh;  // the command line the completion leaves; empty: not checked
};

const std::vector<LineCase>& hostileLines() {
  static const std::vector<LineCase> all = {
      {"velk --account my", R"(velk --account my\ acct )", R"(velk --account my\ acct )"},
      {"velk --account 'my", "velk --account 'my acct' ", "velk --account 'my acct' "},
      {"velk --account \"my", "velk --account \"my acct\" ", "velk --account \"my acct\" "},
      {"velk --account my\\ a", R"(velk --account my\ acct )", R"(velk --account my\ acct )"},
      {"velk account status it", R"(velk account status it\'s )", R"(velk account status it\'s )"},
      {"velk account status 'it", R"(velk account status 'it'\''s' )", R"(velk account status 'it'\''s' )"},
      {"velk account login \\$", R"(velk account login \$\(echo\ \>PWNED\)x )",
       R"(velk account login \$\(echo\ \>PWNED\)x )"},
      {"velk account remove \\`", R"(velk account remove \`echo\ \>PWNED2\`y )",
       R"(velk account remove \`echo\ \>PWNED2\`y )"},
      {"velk account path gl", R"(velk account path glob\*\?\[x\] )", R"(velk account path glob\*\?\[x\] )"},
      {"velk --account a:", "velk --account a:b=c ", "velk --account a:b=c "},
      {"velk --account=a", "velk --account=a:b=c ", "velk --account=a:b=c "},
      {"velk --account back", R"(velk --account back\\slash )", R"(velk --account back\\slash )"},
      {"velk --account dq", R"(velk --account dq\"\! )", R"(velk --account dq\"\! )"},
      // zsh's own quoting leaves "\!" inside double quotes, which its history expansion keeps as
      // two characters: not checked there.
      {"velk --account \"dq", R"(velk --account "dq\""\!"" )", ""},
      {"velk account status -- -", "velk account status -- -rf ", "velk account status -- -rf "},
      {"velk --account -r", "velk --account -rf ", "velk --account -rf "},
      {"velk --account nl", "velk --account nl", "velk --account nl"},
      {"velk --account esc", "velk --account esc", "velk --account esc"},
      {"velk start my", R"(velk start my\ proj )", R"(velk start my\ proj )"},
      {"velk start nl", "velk start nl", "velk start nl"},
  };
  return all;
}

std::vector<std::string> lineResults(const Sandbox& sb, const std::string& shell, const std::string& setup) {
  std::vector<std::string> argv = {"/usr/bin/timeout", "120", shellPath("zsh"),
                                   "-f", std::string(VELK_TEST_DATA) + "/e2e/completion/line_capture.zsh",
                                   shell, std::string(VELK_TEST_DATA) + "/e2e/completion/" + setup};
  for (const auto& c : hostileLines()) argv.push_back(c.typed);
  const auto r = sb.run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

void expectNothingRan(const Sandbox& sb) {
  for (const auto& dir : {sb.root, sb.project, sb.home}) {
    for (const char* name : {"PWNED", "PWNED2", "PWNED3"}) EXPECT_FALSE(fs::exists(dir / name)) << dir / name;
  }
}

// bash and zsh on a pseudo-terminal (zpty drives both): what the tab really leaves on the line.
TEST(ShellCompletion, HostileNamesAreQuotedOnTheLine) {
  if (shellPath("zsh").empty()) GTEST_SKIP() << "zsh is not installed: the line tests need its zpty";
  for (const bool bash : {true, false}) {
    if (bash && shellPath("bash").empty()) continue;
    SCOPED_TRACE(bash ? "bash" : "zsh");
    Sandbox sb;
    prepareHostile(sb);
    const auto got = bash ? lineResults(sb, shellPath("bash"), "bash_line_setup.bash")
                          : lineResults(sb, "zsh", "zsh_line_setup.zsh");
    ASSERT_EQ(got.size(), hostileLines().size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const LineCase& c = hostileLines()[i];
      const std::string& want = bash ? c.bash : c.zsh;
      if (!want.empty()) {
        EXPECT_EQ(got[i], want) << c.typed;
      }
    }
    expectNothingRan(sb);
  }
}

// fish quotes what it inserts itself; velk must get the word as fish reads it and offer whole names.
TEST(ShellCompletion, HostileNamesInFish) {
  const std::string fish = shellPath("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed: its completion is not tested";
  Sandbox sb;
  prepareHostile(sb);
  const struct {
    std::string typed;
    std::vector<Candidate> want;
  } cases[] = {
      {"velk --account 'my a", {{"my acct", "claude"}}},
      {"velk --account my\\ ", {{"my acct", "claude"}}},
      {"velk account status \"it", {{"it's", "codex"}}},
      {"velk account login '$", {{"$(echo >PWNED)x", "copilot"}}},
      {"velk account remove '`", {{"`echo >PWNED2`y", "claude"}}},
      {"velk --account 'a:", {{"a:b=c", "claude"}}},
      {"velk --account back", {{"back\\slash", "claude"}}},
      {"velk account status -- -", {{"-rf", "claude"}}},
      {"velk account status ", {{"$(echo >PWNED)x", "copilot"}, {"`echo >PWNED2`y", "claude"}, {"a:b=c", "claude"},
                                {"back\\slash", "claude"}, {"dq\"!", "claude"}, {"glob*?[x]", "codex"},
                                {"it's", "codex"}, {"my acct", "claude"}}},
      {"velk --account nl", {}},
      {"velk --account esc", {}},
      {"velk start 'my", {{"my proj", "/p/$(echo >PWNED3)"}}},
  };
  for (const auto& c : cases) {
    // The typed line goes to fish in a variable: no quoting of it in the program text.
    sb.env["TYPED"] = c.typed;
    const auto r = sb.run({"/usr/bin/timeout", "60", fish, "--no-config", "-c",
                           "velk completion fish | source; complete -C \"$TYPED\""});
    EXPECT_EQ(r.status, 0) << c.typed << r.err;
    EXPECT_EQ(describe(parse(r.out, "\t")), describe(c.want)) << c.typed;
  }
  expectNothingRan(sb);
}

// Every file below `dir` with its size and modification time.
std::vector<std::string> snapshot(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const auto when = fs::last_write_time(e.path()).time_since_epoch().count();
    out.push_back(e.path().string() + " " + (e.is_regular_file() ? std::to_string(e.file_size()) : "-") + " " +
                  std::to_string(when));
  }
  std::ranges::sort(out);
  return out;
}

// A broken, odd or hostile state file offers nothing from it: no text of the file is printed,
// nothing is written or created, and the remote recipe file is never asked for.
TEST(ShellCompletion, BrokenStateFilesOfferNothingAndChangeNothing) {
  FakeGithub server;
  const std::string url = server.url() + "/download/recipes.yaml";
  const struct {
    std::string file;  // below ~/.velk
    std::string content;
  } cases[] = {
      {"accounts.json", R"({"a": {"provider": "claude", "api_key": "sk-SECRET)"},
      {"accounts.json", R"(["SECRET"])"},
      {"accounts.json", "\x1b]0;SECRET\x07"},
      {"projects.json", R"({"p": 5, "SECRET": "/x"})"},
      {"projects.json", "{\"SECRET\": \"/p/\xff\"}\x01"},
      {"cache/" + sha256Hex(url) + ".yaml", "SECRET: [\n"},
  };
  const std::vector<std::vector<std::string>> requests = {
      {"__complete", "--account", ""}, {"__complete", "account", "status", ""},
      {"__complete", "start", ""},     {"__complete", "add", "SEC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.content);
    Sandbox sb;
    sb.env["VELK_RECIPES_URL"] = url;
    fs::create_directories(sb.home / ".velk" / "cache");
    writeFile(sb.home / ".velk" / c.file, c.content);
    const auto before = snapshot(sb.root);
    for (const auto& args : requests) {
      const auto r = sb.velk(args);
      EXPECT_EQ(r.status, 0) << args[1];
      EXPECT_EQ(r.err, "") << args[1];
      EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
      EXPECT_TRUE(r.out.ends_with(":4\n")) << r.out;
    }
    EXPECT_EQ(snapshot(sb.root), before);
  }
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velk::test
