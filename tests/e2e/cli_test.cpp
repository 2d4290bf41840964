/*
 * Runs the velk binary in sandboxes and compares what it prints and leaves behind with expected
 * results. Help, version and error output goes through tables: a helper runs each row and compares
 * both output streams and the exit status in full. The expected texts are assembled from shared
 * usage blocks, so a usage text is written once for the help page and the errors that print it.
 * Completion is tested by calling the generated bash function, and by searching the scripts of
 * four shells for their registration lines. The flag-order test runs two spellings of a command in
 * twin sandboxes and compares the outcomes, then checks two of them against fixed texts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"

namespace velk::test {
namespace {

// Serves as the tail of the `account add` help page and as the text after that command's usage
// errors, so a changed flag is edited here once. The comparison is exact: the padding between the
// columns counts, and adjacent literals without "\n" between them form one long output line.
const std::string kAccountAddUsage =
    "Usage:\n"
    "  velk account add <name> [flags]\n"
    "\n"
    "Flags:\n"
    "      --api-key string      API key (legacy, for Claude)\n"
    "      --codex-home string   Codex home directory path (legacy, for Codex)\n"
    "      --command string      Credential broker command; its stdout (trimmed) is used as the "
    "account's secret instead of --token/--api-key\n"
    "      --dir string          Adopt an existing directory as the credential profile root\n"
    "  -h, --help                help for add\n"
    "  -p, --provider string     Provider type (copilot, claude, codex, opencode)\n"
    "      --token string        Pre-provisioned credential to seed a profile with (e.g. a GitHub "
    "PAT for Copilot)\n"
    "      --user string         GitHub username (legacy, for Copilot)\n"
    "\n" +
    kGlobalFlags;

// The usage text of a command whose only local flags are --help and --json.
std::string jsonUsage(const std::string& useLine, const std::string& name) {
  // The result ends with kGlobalFlags and no extra line feed; the error rows append that
  // themselves. One padding fits both flags because "-h, --help" and "      --json" are equally
  // wide.
  return "Usage:\n  " + useLine + "\n\nFlags:\n  -h, --help   help for " + name +
         "\n      --json   Print one JSON document instead of the text (fields: see README)\n\n" + kGlobalFlags;
}

// The usage text of a command whose only local flag is --help.
std::string plainUsage(const std::string& useLine, const std::string& name) {
  // For example, ("velk start <name> [flags]", "start") gives "Usage:", the indented use line, a
  // blank line, "Flags:" with "help for start", a blank line and then the global flags.
  return "Usage:\n  " + useLine + "\n\nFlags:\n  -h, --help   help for " + name + "\n\n" +
         kGlobalFlags;
}

// One command line and everything it must produce. Both streams are compared whole, so an empty
// string is a demand for silence on that stream, not a skipped check.
struct Case {
  // The words after the program name, one element per argument.
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// All rows of a table share one sandbox and run in order, so files left by one row would be seen
// by the later ones. The checks are EXPECT, not ASSERT: a failing row does not keep the rest from
// running.
void expectRuns(const std::vector<Case>& cases) {
  Sandbox sb;
  for (const auto& c : cases) {
    std::string line = "velk";
    for (const auto& a : c.args) line += " " + a;
    // Puts the command line into every failure message of this iteration, since the checks below
    // do not say which row they belong to. The words are joined without quoting, for reading only.
    SCOPED_TRACE(line);
    const auto r = sb.velk(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// Asking for help or the version succeeds: the text goes to standard output, standard error stays
// empty and the status is 0. Several spellings share one expected string, which proves that they
// print the same page.
TEST(CliTree, VersionAndHelp) {
  // Ends in kRootUsage, the same block that an unknown help topic prints on standard error in the
  // next test.
  const std::string rootHelp =
      "Velk reads velk.yaml and verifies that your AI provider and all required\n"
      "tools are installed with correct versions.\n"
      "\n"
      "Without subcommands, velk runs a check and, when everything is ok, launches the provider\n"
      "with velk.yaml's args. Words after \"--\" are passed to the provider for this run, after\n"
      "those args, exactly as given (no splitting, no expansion):\n"
      "  velk -- --continue\n"
      "  velk --account work -- -p \"explain this repo\"\n"
      "\n"
      "The provider takes velk's place: its exit status is velk's, and velk's signals are its own.\n"
      "Errors in the command line print the usage text; other errors print one \"Error:\" line.\n"
      "\n" +
      kRootUsage;
  // "\xe2\x80\x94" is the em dash in UTF-8. A hex escape takes in every hex digit that follows it,
  // so the space after "\x94" is what ends it; a digit or a letter from a to f placed directly
  // there would change the character.
  const std::string accountAddHelp =
      "Register an account for use with the 'account' field in velk.yaml.\n"
      "\n"
      "Omitting the legacy flags below creates a credential profile at\n"
      "~/.velk/accounts/<name>/ instead \xe2\x80\x94 run 'velk account login <name>' next to\n"
      "authenticate it (claude, codex, opencode) or pass --token up front (copilot).\n"
      "\n"
      "Provider-specific flags:\n"
      "  Copilot:  --user <github-username>   (legacy \xe2\x80\x94 omit for a credential profile)\n"
      "            --token <github-pat>       (seeds COPILOT_GITHUB_TOKEN on a profile)\n"
      "  Claude:   --api-key <key>            (legacy \xe2\x80\x94 omit for a credential profile)\n"
      "  Codex:    --codex-home <path>        (legacy \xe2\x80\x94 omit for a credential profile)\n"
      "  Any:      --dir <path>               (adopt an existing directory as the profile root)\n"
      "            --command <cmd>           (credential broker: stdout becomes the\n"
      "                                        secret in place of --token/--api-key,\n"
      "                                        e.g. \"op read op://vault/item/field\")\n"
      "\n"
      "A --command runs in the project's directory and is stopped after 120 s\n"
      "(VELK_CREDENTIAL_TIMEOUT, in seconds); its text is never shown. On a profile its\n"
      "output is ANTHROPIC_API_KEY (claude) or COPILOT_GITHUB_TOKEN (copilot); codex and\n"
      "opencode read no such secret, so add refuses it for them: use 'velk account login'.\n"
      "\n" +
      kAccountAddUsage;
  // Expected both for `account` alone and for `account nosuch`: below this group an unknown word
  // prints the group's help with status 0, whereas an unknown word directly after velk is an error
  // with status 1.
  const std::string accountHelp =
      "Add, list, remove, and authenticate accounts stored in ~/.velk/accounts.json.\n"
      "\n"
      "Usage:\n"
      "  velk account [command]\n"
      "\n"
      "Available Commands:\n"
      "  add         Add or update a provider account\n"
      "  list        List registered accounts\n"
      "  login       Authenticate a credential profile account\n"
      "  path        Print an account's credential profile directory\n"
      "  remove      Remove a registered account\n"
      "  status      Show whether an account is logged in\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for account\n"
      "\n" +
      kGlobalFlags +
      "\n"
      "Use \"velk account [command] --help\" for more information about a command.\n";
  const std::string cacheHelp =
      "Manage the remote recipes cache and local tool store\n"
      "\n"
      "Usage:\n"
      "  velk cache [command]\n"
      "\n"
      "Available Commands:\n"
      "  clear       Clear the cached recipes, forcing a fresh download next time. With --store, "
      "also clears .velk/store/ for the current project.\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for cache\n"
      "\n" +
      kGlobalFlags +
      "\n"
      "Use \"velk cache [command] --help\" for more information about a command.\n";
  // Requested through the alias as `i -h`, yet the usage line and the --help description must
  // still say "install".
  const std::string installHelp =
      "Checks the environment, installs any missing or outdated tools, then launches the "
      "provider.\n"
      "\n"
      "In an isolated project, files in .velk/shims and .velk/store that velk did not place\n"
      "are removed first, never run, and replaced by velk's own.\n"
      "\n"
      "With --no-launch, stops after the final report: exit status 0 when every item\n"
      "passed, 1 when any could not be installed.\n"
      "\n"
      "With --locked (or VELK_LOCKED=1), installs exactly what velk.lock fixes for this\n"
      "platform: the same release asset with the same sha256, the exact package version. A\n"
      "velk.lock that is missing, stale against velk.yaml, has no entry for this platform or\n"
      "no longer matches GitHub's release fails the command before anything is installed.\n"
      "Without --locked, a velk.lock that exists is updated where velk.yaml changed.\n"
      "\n"
      "min_release_age in ~/.velk/config.yaml (or VELK_MIN_RELEASE_AGE), e.g. 24h: GitHub\n"
      "releases younger than that are skipped unless the constraint names the exact version.\n"
      "\n"
      "Usage:\n"
      "  velk install [flags]\n"
      "\n"
      "Aliases:\n"
      "  install, i\n"
      "\n"
      "Flags:\n"
      "  -h, --help        help for install\n"
      "      --locked      Install exactly what velk.lock fixes, or fail before changing anything (env: VELK_LOCKED=1)\n"
      "      --no-launch   Install and print the final report, but do not launch the provider\n"
      "\n" +
      kGlobalFlags;
  const std::string initHelp =
      "Generates a default velk.yaml with the specified provider. Use --name to register the "
      "project for 'velk start'. Use --isolated for per-project tool isolation.\n"
      "\n"
      "Usage:\n"
      "  velk init [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help              help for init\n"
      "      --isolated          Enable project-local tool isolation (.velk/store + .velk/shims)\n"
      "  -n, --name string       Register project with a name for 'velk start'\n"
      "  -p, --provider string   AI provider name (claude, copilot, codex, opencode) (default "
      "\"claude\")\n"
      "\n" +
      kGlobalFlags;
  // `init --help extra words` shows that --help is answered before surplus arguments can be
  // rejected.
  expectRuns({
      {{"--version"}, "velk version 0.9.0\n", "", 0},
      {{"-v"}, "velk version 0.9.0\n", "", 0},
      {{"--help"}, rootHelp, "", 0},
      {{"help"}, rootHelp, "", 0},
      {{"help", "account", "add"}, accountAddHelp, "", 0},
      {{"account", "add", "--help"}, accountAddHelp, "", 0},
      {{"account"}, accountHelp, "", 0},
      {{"account", "nosuch"}, accountHelp, "", 0},
      {{"cache"}, cacheHelp, "", 0},
      {{"i", "-h"}, installHelp, "", 0},
      {{"init", "--help", "extra", "words"}, initHelp, "", 0},
  });
}

// Failures leave standard output empty and exit with 1; the unknown help topic is the exception,
// with its message on standard error but status 0. An unknown top-level command gets a short
// pointer to --help, while errors inside a known command are followed by that command's whole
// usage text and one more line feed.
TEST(CliTree, ErrorsAndWhatFollowsThem) {
  const std::string startUsage = plainUsage("velk start <name> [flags]", "start");
  const std::string statusUsage = jsonUsage("velk account status [name] [flags]", "status");
  const std::string listUsage = jsonUsage("velk account list [flags]", "list");
  // Written out because this command has local flags beyond --help and --json, and its description
  // column is set by the longest one, --keep-credentials.
  const std::string removeUsage =
      "Usage:\n"
      "  velk account remove <name> [flags]\n"
      "\n"
      "Flags:\n"
      "      --force              Also delete the credential profile directory\n"
      "  -h, --help               help for remove\n"
      "      --keep-credentials   Remove the account entry but leave the credential profile on "
      "disk\n"
      "\n" +
      kGlobalFlags;
  // "instal" is one letter short of a real command and gets a suggestion; "nosuch" resembles none
  // and gets none. Surplus words are reported in two ways: `account status a b` counts its
  // arguments, while `account list x` calls x an unknown command. A missing flag value is named as
  // it was typed, "--account" for the long form and "'p' in -p" for the short one.
  expectRuns({
      {{"instal"},
       "",
       "Error: unknown command \"instal\" for \"velk\"\n"
       "\n"
       "Did you mean this?\n"
       "\tinstall\n"
       "\n"
       "Run 'velk --help' for usage.\n",
       1},
      {{"nosuch"},
       "",
       "Error: unknown command \"nosuch\" for \"velk\"\nRun 'velk --help' for usage.\n",
       1},
      {{"help", "nosuch"}, "", "Unknown help topic [`nosuch`]\n" + kRootUsage, 0},
      {{"start"}, "", "Error: accepts 1 arg(s), received 0\n" + startUsage + "\n", 1},
      {{"account", "status", "a", "b"},
       "",
       "Error: accepts at most 1 arg(s), received 2\n" + statusUsage + "\n",
       1},
      {{"account", "list", "x"},
       "",
       "Error: unknown command \"x\" for \"velk account list\"\n" + listUsage + "\n",
       1},
      {{"account", "add", "n"},
       "",
       "Error: required flag(s) \"provider\" not set\n" + kAccountAddUsage + "\n",
       1},
      // The argument rule comes before the required flag.
      {{"account", "add"}, "", "Error: accepts 1 arg(s), received 0\n" + kAccountAddUsage + "\n", 1},
      {{"start", "--bogus", "p"}, "", "Error: unknown flag: --bogus\n" + startUsage + "\n", 1},
      {{"start", "-x", "p"},
       "",
       "Error: unknown shorthand flag: 'x' in -x\n" + startUsage + "\n",
       1},
      {{"start", "p", "--account"},
       "",
       "Error: flag needs an argument: --account\n" + startUsage + "\n",
       1},
      {{"account", "add", "n", "-p"},
       "",
       "Error: flag needs an argument: 'p' in -p\n" + kAccountAddUsage + "\n",
       1},
      {{"account", "remove", "n", "--force=maybe"},
       "",
       "Error: invalid argument \"maybe\" for \"--force\" flag: expected true or false\n" +
           removeUsage + "\n",
       1},
  });
}

// Sources the real bash completion script and asks it for candidates, as bash would when the
// user presses tab: COMP_WORDS holds the words (bash splits "--flag=value" at "="), COMP_LINE
// the line typed. After "=" readline replaces only the text that follows it.
TEST(CliCompletion, BashScriptCompletesCommandsFlagsAndValues) {
  Sandbox sb;
  // The shell program calls velk by its bare name, so the binary under test needs an entry of that
  // name in the sandbox's bin directory.
  std::filesystem::create_symlink(velkBinary(), sb.bin / "velk");
  // Hides the outer Case within this test; the rows here describe words on a line, not a process
  // run.
  struct Case {
    std::vector<std::string> words;  // the last one is being completed
    std::string want;                // COMPREPLY, one per line
  };
  // An empty last word asks for everything that fits at that place. `start web ""` and `account
  // path work ""` expect nothing, as the one name they take is already there. In the row with
  // `--account x -p o`, the global flag and its value must be stepped over before the provider can
  // be completed.
  const Case cases[] = {
      {{"velk", "acc"}, "account\n"},
      {{"velk", "i"}, "init\ninstall\n"},
      {{"velk", "account", "l"}, "list\nlogin\n"},
      {{"velk", "help", "ca"}, "cache\n"},
      {{"velk", "init", "--pro"}, "--provider\n"},
      {{"velk", "init", "--provider", "c"}, "claude\ncodex\ncopilot\n"},
      {{"velk", "account", "add", "--account", "x", "-p", "o"}, "opencode\n"},
      {{"velk", "init", "--provider", "=", "co"}, "codex\ncopilot\n"},
      {{"velk", "init", "--provider", "="}, "claude\ncodex\ncopilot\nopencode\n"},
      {{"velk", "account", "remove", "x", "--f"}, "--force\n"},
      {{"velk", "completion", ""}, "bash\nfish\npowershell\nzsh\n"},
      {{"velk", "nosuch", ""}, ""},
      {{"velk", "start", "w"}, "web\nworker\n"},
      {{"velk", "start", "web", ""}, ""},
      {{"velk", "account", "login", "w"}, "work\nwork2\n"},
      {{"velk", "account", "status", ""}, "home\nwork\nwork2\n"},
      {{"velk", "account", "path", "work", ""}, ""},
  };
  // The state files must exist before the loop, because project and account names are read from
  // them. "api" and "home" are there to be filtered out: "w" must give web and worker, or work and
  // work2, without them.
  std::filesystem::create_directories(sb.home / ".velk");
  writeFile(sb.home / ".velk" / "projects.json",
                 "{\n  \"api\": \"/p/api\",\n  \"web\": \"/p/web\",\n  \"worker\": \"/p/w\"\n}");
  writeFile(sb.home / ".velk" / "accounts.json",
                 R"({"home": {"provider": "codex"}, "work": {"provider": "claude"},)"
                 R"( "work2": {"provider": "copilot"}})");
  for (const auto& c : cases) {
    // Builds two views of the same input: `words` for the COMP_WORDS array and `line` for
    // COMP_LINE. The single quotes keep an empty word as an array element of its own; a word that
    // itself held a single quote would break the program.
    std::string words, line;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      words += " '" + c.words[i] + "'";
      // No space goes before or after "=", so the words velk, init, --provider, =, co become the
      // line "velk init --provider=co". The test i > 0 comes first because it guards the access to
      // words[i - 1].
      const bool glued = i > 0 && (c.words[i] == "=" || c.words[i - 1] == "=");
      line += (i == 0 || glued ? "" : " ") + c.words[i];
    }
    // COMP_CWORD counts from zero, so "velk acc" gives 1, and COMP_POINT puts the cursor at the
    // end of the line. The count is tested before printf because printf with no values would still
    // print an empty line, which would look like a candidate. The closing "exit 0" keeps that
    // false test from becoming the program's status.
    const std::string program =
        "source <(velk completion bash) || exit 9\n"
        "COMP_WORDS=(" + words + ")\n"
        "COMP_CWORD=" + std::to_string(c.words.size() - 1) + "\n"
        "COMP_LINE='" + line + "'\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "__velk_complete\n"
        "(( ${#COMPREPLY[@]} )) && printf '%s\\n' \"${COMPREPLY[@]}\"\n"
        "exit 0\n";
    const auto r = sb.run({"/bin/bash", "-c", program});
    // Compares the raw text, so the order of the candidates matters as well as their names.
    EXPECT_EQ(r.out, c.want) << words;
    EXPECT_EQ(r.status, 0) << words << r.err;
  }
}

// Examines the script text without starting the shells, so none of them has to be installed.
TEST(CliCompletion, EveryShellGetsAScriptRegisteredForVelk) {
  Sandbox sb;
  // The leading line feed ties each registration to the start of a line, so the same words in the
  // middle of a line do not count. For zsh the indentation is part of the match.
  const std::pair<std::string, std::string> shells[] = {
      {"bash", "\ncomplete -o default -F __velk_complete velk\n"},
      {"zsh", "\n    compdef _velk velk\n"},
      {"fish", "\ncomplete -c velk -f -a '(__velk_complete)'\n"},
      {"powershell", "\nRegister-ArgumentCompleter -CommandName 'velk' -Native"},
  };
  for (const auto& [shell, registration] : shells) {
    const auto full = sb.velk({"completion", shell});
    EXPECT_EQ(full.status, 0) << shell;
    EXPECT_NE(full.out.find(registration), std::string::npos) << shell;
    // The surrounding spaces matter: without them "__completeNoDesc" would match too, and the two
    // variants could not be told apart.
    EXPECT_NE(full.out.find(" __complete "), std::string::npos) << shell;
    const auto plain = sb.velk({"completion", shell, "--no-descriptions"});
    EXPECT_EQ(plain.status, 0) << shell;
    // Checked in both directions: the default script must not use the variant without
    // descriptions, and --no-descriptions must switch to it.
    EXPECT_EQ(full.out.find("__completeNoDesc"), std::string::npos) << shell;
    EXPECT_NE(plain.out.find("__completeNoDesc"), std::string::npos) << shell;
  }
}

// A subcommand's flag may come before the subcommand's name and means the same there.
TEST(CliTree, FlagsBeforeTheirCommandsName) {
  const struct {
    // `after` is the ordinary spelling and serves as the reference: what it prints and does is the
    // expected result for `before`. This also covers failing rows such as --bogus, whose error
    // must be the same in either order.
    std::vector<std::string> before, after;
  } cases[] = {
      {{"--isolated", "init"}, {"init", "--isolated"}},
      {{"-p", "codex", "--isolated", "init"}, {"init", "-p", "codex", "--isolated"}},
      {{"--store", "cache", "clear"}, {"cache", "clear", "--store"}},
      {{"cache", "--store", "clear"}, {"cache", "clear", "--store"}},
      {{"completion", "--no-descriptions", "bash"}, {"completion", "bash", "--no-descriptions"}},
      {{"--no-descriptions", "completion", "zsh"}, {"completion", "zsh", "--no-descriptions"}},
      {{"-v", "^1.0", "add", "jq"}, {"add", "jq", "-v", "^1.0"}},
      // A value that is also a command's name stays a value.
      {{"--name", "init", "init"}, {"init", "--name", "init"}},
      {{"--bogus", "init"}, {"init", "--bogus"}},
  };
  for (const auto& c : cases) {
    std::string line = "velk";
    for (const auto& a : c.before) line += " " + a;
    SCOPED_TRACE(line);
    // init creates sub/velk.yaml; add and cache find the project file above.
    Sandbox first, second;
    // Each spelling gets its own sandbox with the same contents, because these commands change
    // files and a second run in the same place would start from a different state. The entry x
    // makes the store non-empty, so clearing it has something to remove.
    for (Sandbox* sb : {&first, &second}) {
      writeFile(sb->project / "velk.yaml", "provider: claude\n");
      fs::create_directories(sb->project / ".velk" / "store" / "x");
      fs::create_directories(sb->project / "sub");
    }
    const auto got = first.velk(c.before, first.project / "sub");
    const auto want = second.velk(c.after, second.project / "sub");
    // Rewrites the first sandbox's root as the second's, so that messages naming a path can be
    // compared. The search restarts at the beginning after each replacement, so it ends only if
    // the second root does not contain the first.
    auto same = [&](std::string text) {
      // Paths name each sandbox's own directory.
      for (std::size_t at; (at = text.find(first.root.string())) != std::string::npos;) {
        text.replace(at, first.root.string().size(), second.root.string());
      }
      return text;
    };
    EXPECT_EQ(same(got.out), want.out);
    EXPECT_EQ(same(got.err), want.err);
    EXPECT_EQ(got.status, want.status);
    // Equal output is not enough: the store must also have been removed by both spellings or kept
    // by both.
    EXPECT_EQ(fs::exists(first.project / ".velk" / "store"),
              fs::exists(second.project / ".velk" / "store"));
    // Looks at the project file that was there before and at the one init writes in sub. The
    // existence check is an ASSERT because the contents are read next: once it holds, finding the
    // file in the first sandbox means that it exists in the second too.
    for (const fs::path file : {"velk.yaml", "sub/velk.yaml"}) {
      ASSERT_EQ(fs::exists(first.project / file), fs::exists(second.project / file)) << file;
      if (fs::exists(first.project / file)) {
        EXPECT_EQ(readFile(first.project / file), readFile(second.project / file));
      }
    }
  }
  // And the outcome is the intended one, not the same error twice.
  Sandbox sb;
  auto r = sb.velk({"--isolated", "init"});
  EXPECT_EQ(r.status, 0) << r.err;
  // No provider was given, so claude is the default, and "mode: isolated" proves that the flag
  // typed before the command reached init.
  EXPECT_EQ(readFile(sb.project / "velk.yaml"), "provider: claude\nmode: isolated\ntools: []\n");
  // Runs in the project that the init above has just set up. The second line of the output shows
  // that --store took effect; the first alone would mean that it was dropped.
  r = sb.velk({"--store", "cache", "clear"});
  EXPECT_EQ(r.out, "Recipe cache cleared.\nProject-local .velk/store/ cleared.\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace velk::test
