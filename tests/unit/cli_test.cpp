// These tests also run on Windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "cli/command.h"
#include "cli/complete.h"

namespace velk::cli {
namespace {

// A small tree with every kind of node: a runnable root with a version and persistent flags,
// a leaf with an exactly-1 rule and local flags of both kinds, a group, an alias, a none rule,
// a required flag, and a long name that widens the command column.
struct TestTree {
  // The constructor hands the addresses of these fields to the flags, and the recorders capture
  // this, so a tree must stay where it was built. Each test makes its own local one and never
  // copies or moves it.
  std::string config;
  bool debug = false;
  std::string mode;
  // Tells a mode that was given from one left at its default; "-m" with an empty value still sets
  // it.
  bool modeSet = false;
  bool dry = false;
  bool color = false;
  std::string out;
  std::string a, b;
  bool deep = false;
  std::string tag;
  // Filled by the recorders. The run functions of "quit" and "broken" do not write here, so for
  // those two an empty list does not mean that nothing ran.
  std::vector<std::string> ran;  // "command-path: args"
  std::unique_ptr<Command> root;

  TestTree() {
    // The trailing blanks and newline of the long text are there to be trimmed: the help test
    // expects "Really." followed by one blank line.
    root = std::make_unique<Command>("app", "The app", "The app does things.\nReally.  \n");
    // Gives the root its -v and --version flags. Commands below do not inherit them, so "run -v x"
    // is an unknown shorthand.
    root->version = "1.2.3";
    root->run = recorder("app");
    // Persistent flags are accepted by the commands below as well, before or after their names,
    // and are listed there under "Global Flags:".
    root->persistentStringFlag("config", "c", &config, "", "config file");
    root->persistentBoolFlag("debug", "", &debug, false, "debug output");

    // The first word is the command's name; the rest appears in its usage line but not in the
    // command list.
    auto& run = root->add("run <target>", "Run a target");
    run.args = exactArgs(1);
    run.run = recorder("run");
    // The choices are offered in this order, not sorted, and they guide completion without
    // limiting the value: "--mode --dry" is accepted and stores "--dry".
    run.stringFlag("mode", "m", &mode, "fast", "how to run").trackChanged(&modeSet)
        .completeWith({"fast", "slow", "safe"});
    run.boolFlag("dry", "d", &dry, false, "only pretend");
    // Defaults to true so that the help has a boolean default to print; dry, which defaults to
    // false, shows none.
    run.boolFlag("color", "", &color, true, "colored output");
    // The newline in the description checks that the help indents the second line to the
    // description column.
    run.stringFlag("out", "o", &out, "", "where to write\nthe result");

    // Has no run function, so naming it, even with an unknown word after it, prints its help and
    // reports no error.
    auto& group = root->add("group", "A group of things");
    auto& leaf = group.add("leaf [x]", "A leaf");
    leaf.args = maxArgs(1);
    leaf.run = recorder("leaf");
    leaf.boolFlag("deep", "", &deep, false, "go deep");
    // Takes a value, so "-t group leaf" uses up "group" as the tag and leaves "leaf" as the first
    // word that could name a command.
    leaf.stringFlag("tag", "t", &tag, "", "a tag");

    auto& list = root->add("list", "List things");
    // A stray word is reported as an unknown command of "app list", not as a wrong argument count.
    list.args = noArgs();
    list.run = recorder("list");

    auto& tool = root->add("tool", "Use a tool");
    // No argument rule is set on this command, so "t a b" passes both words on.
    tool.aliases = {"t", "tl"};
    tool.run = recorder("tool");

    auto& need = root->add("need", "Needs flags");
    need.run = recorder("need");
    // Registered before "a" on purpose: the message for missing flags is expected to list "a"
    // first, whatever the order of registration.
    need.stringFlag("b", "", &b, "", "flag b").markRequired();
    need.stringFlag("a", "", &a, "", "flag a").markRequired();

    auto& exit = root->add("quit", "Ends with its own status");
    // Carries a status and no message: the caller sees exit code 3 and nothing is printed.
    exit.run = [](const Args&) -> Result<void> { return fail(Error::exit(3)); };

    auto& failing = root->add("broken", "Always fails");
    // An ordinary error from a run function, to be told apart from a mistake on the command line:
    // it prints its one line without the usage.
    failing.run = [](const Args&) -> Result<void> { return fail(Error("it broke")); };
  }

  // Builds a run function that logs its call and succeeds. The name is copied into the lambda,
  // while this is kept as a pointer, so the function must not outlive the tree.
  RunFn recorder(std::string name) {
    return [this, name](const Args& args) -> Result<void> {
      std::string line = name + ":";
      // Each argument brings its own leading space, so a call without arguments is logged as
      // "leaf:" with nothing after the colon.
      for (const auto& a : args) line += " " + a;
      ran.push_back(line);
      return {};
    };
  }

  struct Outcome {
    std::string out, err, error;
    int exitCode = 0;
  };
  // Runs one command line against the tree with both streams captured. It can be called repeatedly
  // on the same tree, but ran keeps growing from call to call.
  Outcome exec(const Args& args) {
    std::ostringstream o, e;
    auto r = execute(*root, args, o, e);
    Outcome res{o.str(), e.str(), r ? "" : r.error().message(), 0};
    // The status is worked out here from the error: an Exit error supplies its own number, as 3
    // for "quit", any other error counts as 1, and success leaves 0.
    if (!r) res.exitCode = r.error().is(ErrorKind::Exit) ? r.error().exitCode() : 1;
    return res;
  }
};

// The rows fill this by position, so the order of the fields matters. The defaults match those of
// TestTree, which lets a row stop after the last value that differs. The color flag has no field
// here, so "--color=false" is checked for being accepted, not for its value.
struct ParseCase {
  Args args;
  std::string ran;  // the recorded run, or "" when nothing ran
  std::string error;
  std::string mode = "fast";
  bool dry = false;
  std::string out = "";
  std::string config = "";
  bool deep = false;
  std::string tag = "";
};

// Runs the case on a fresh tree: the error, the run, and the flag values the run saw.
void expectParse(const ParseCase& c) {
  // A new tree for each case keeps the run log at no more than this case's call, so looking at its
  // first entry is enough.
  TestTree t;
  const auto res = t.exec(c.args);
  std::string where;
  for (const auto& a : c.args) where += " " + a;
  SCOPED_TRACE(where);
  EXPECT_EQ(res.error, c.error);
  EXPECT_EQ(t.ran.empty() ? "" : t.ran[0], c.ran);
  // Where no run is expected, the flag fields are not compared: a parse that stopped halfway may
  // already have set some of them.
  if (!c.ran.empty()) {
    EXPECT_EQ(t.mode, c.mode);
    EXPECT_EQ(t.dry, c.dry);
    EXPECT_EQ(t.out, c.out);
    EXPECT_EQ(t.config, c.config);
    EXPECT_EQ(t.deep, c.deep);
    EXPECT_EQ(t.tag, c.tag);
  }
}

TEST(CliParse, FlagsAndArgumentsReachTheRunFunction) {
  // Short flags can be bundled until one takes a value. In "-do file", d is boolean, so o is read
  // as the next flag and takes the following word: dry is true and out is "file". In "-dofile" the
  // rest of the same word is the value. A text flag takes the next word whatever it looks like, so
  // "--mode --dry x" sets mode to "--dry" and leaves dry false. In "run -- -x", the "--" makes
  // "-x" an argument.
  const ParseCase cases[] = {
      {{"run", "x"}, "run: x", ""},
      {{"run", "--mode=slow", "x"}, "run: x", "", "slow"},
      {{"run", "--mode", "slow", "x"}, "run: x", "", "slow"},
      {{"run", "-mslow", "x"}, "run: x", "", "slow"},
      {{"run", "-m", "slow", "x"}, "run: x", "", "slow"},
      {{"run", "-m=slow", "x"}, "run: x", "", "slow"},
      {{"run", "--mode", "--dry", "x"}, "run: x", "", "--dry"},
      {{"run", "--mode=", "x"}, "run: x", "", ""},
      {{"run", "x", "-d"}, "run: x", "", "fast", true},
      {{"run", "-do", "file", "x"}, "run: x", "", "fast", true, "file"},
      {{"run", "-dofile", "x"}, "run: x", "", "fast", true, "file"},
      {{"run", "--dry=true", "x"}, "run: x", "", "fast", true},
      {{"run", "-d=false", "x"}, "run: x", "", "fast", false},
      {{"run", "--", "-x"}, "run: -x", ""},
      {{"run", "-"}, "run: -", ""},
      {{"--config", "c.yaml", "run", "x"}, "run: x", "", "fast", false, "", "c.yaml"},
      {{"run", "x", "-c", "c.yaml"}, "run: x", "", "fast", false, "", "c.yaml"},
      // A flag the root does not know keeps its value word: it belongs to the command below.
      {{"-m", "slow", "run", "x"}, "run: x", "", "slow"},
      {{"t", "a", "b"}, "tool: a b", ""},
      {{"tl", "--", "--debug"}, "tool: --debug", ""},
      {{"group", "leaf"}, "leaf:", ""},
      {{"group", "nosuch"}, "", ""},
      {{}, "app:", ""},
      {{"--debug"}, "app:", ""},
      {{"need", "--a", "1", "--b=2"}, "need:", ""},

      {{"run", "--nope", "x"}, "", "unknown flag: --nope"},
      {{"run", "--nope=1", "x"}, "", "unknown flag: --nope"},
      {{"run", "-z", "x"}, "", "unknown shorthand flag: 'z' in -z"},
      {{"run", "-dz", "x"}, "", "unknown shorthand flag: 'z' in -z"},
      {{"run", "x", "--mode"}, "", "flag needs an argument: --mode"},
      {{"run", "x", "-m"}, "", "flag needs an argument: 'm' in -m"},
      {{"run", "x", "-dm"}, "", "flag needs an argument: 'm' in -m"},
      {{"run", "x", "---m"}, "", "bad flag syntax: ---m"},
      {{"run", "x", "--dry=maybe"}, "",
       "invalid argument \"maybe\" for \"-d, --dry\" flag: expected true or false"},
      {{"run", "x", "--color=yes"}, "",
       "invalid argument \"yes\" for \"--color\" flag: expected true or false"},
      {{"run"}, "", "accepts 1 arg(s), received 0"},
      {{"run", "a", "b"}, "", "accepts 1 arg(s), received 2"},
      // The argument rule is checked before required flags.
      {{"need", "--a=1"}, "", "required flag(s) \"b\" not set"},
      {{"need"}, "", "required flag(s) \"a\", \"b\" not set"},
      {{"group", "leaf", "a", "b"}, "", "accepts at most 1 arg(s), received 2"},
      {{"list", "x"}, "", "unknown command \"x\" for \"app list\""},
      {{"nosuch"}, "", "unknown command \"nosuch\" for \"app\""},
      {{"--debug", "nosuch", "run"}, "", "unknown command \"nosuch\" for \"app\""},
      {{"RN"}, "", "unknown command \"RN\" for \"app\"\n\nDid you mean this?\n\trun\n"},
      {{"gr"}, "", "unknown command \"gr\" for \"app\"\n\nDid you mean this?\n\tgroup\n"},
      {{"lst"}, "", "unknown command \"lst\" for \"app\"\n\nDid you mean this?\n\tlist\n"},
      // After "--" no word names a command, and the root takes none: it does not run.
      {{"--"}, "app:", ""},
      {{"--", "run"}, "", "unknown command \"run\" for \"app\"\n\nDid you mean this?\n\trun\n"},
      {{"--debug", "--", "x"}, "", "unknown command \"x\" for \"app\""},
      {{"--", "--debug"}, "", "unknown command \"--debug\" for \"app\""},
  };
  for (const auto& c : cases) expectParse(c);
}

// A command's flags may stand before its name, among the names above it: the words are read
// with the flags of the command they end in, so a value is never taken for a name nor a name for
// a value.
TEST(CliParse, FlagsBeforeTheirCommandsName) {
  // In "--mode run run x" the first "run" is the value of mode, the second names the command and
  // "x" is its argument. "--dry -- run" fails because no word after "--" names a command: the
  // words end at the root, which has no dry flag.
  const ParseCase cases[] = {
      {{"--dry", "run", "x"}, "run: x", "", "fast", true},
      {{"-d", "run", "x"}, "run: x", "", "fast", true},
      {{"-dm", "slow", "run", "x"}, "run: x", "", "slow", true},
      {{"-dmslow", "run", "x"}, "run: x", "", "slow", true},
      {{"--color=false", "run", "x"}, "run: x", ""},
      // A value that is also a command's name stays a value.
      {{"--mode", "run", "run", "x"}, "run: x", "", "run"},
      {{"-o", "group", "run", "list"}, "run: list", "", "fast", false, "group"},
      {{"--deep", "group", "leaf"}, "leaf:", "", "fast", false, "", "", true},
      {{"group", "--deep", "leaf", "a"}, "leaf: a", "", "fast", false, "", "", true},
      {{"--tag", "leaf", "group", "leaf"}, "leaf:", "", "fast", false, "", "", false, "leaf"},
      {{"-t", "x", "--deep", "-c", "c.yaml", "group", "leaf", "y"}, "leaf: y", "", "fast", false,
       "", "c.yaml", true, "x"},
      {{"--tag=group", "group", "leaf"}, "leaf:", "", "fast", false, "", "", false, "group"},
      // The alias of a command works the same.
      {{"--debug", "t", "a"}, "tool: a", ""},
      // "-t" is the leaf's text flag, not a word for the root: "group" is its value here, and
      // what is left names no command.
      {{"-t", "group", "leaf"}, "", "unknown command \"leaf\" for \"app\""},
      // A flag no command on the way knows is still reported as unknown, by the command the
      // names lead to.
      {{"--nope", "run", "x"}, "", "unknown flag: --nope"},
      {{"--nope", "val", "run", "x"}, "", "unknown flag: --nope"},
      {{"-z", "group", "leaf"}, "", "unknown shorthand flag: 'z' in -z"},
      {{"--deep", "run", "x"}, "", "unknown flag: --deep"},
      {{"run", "--", "--dry"}, "run: --dry", ""},
      {{"--dry", "--", "run"}, "", "unknown flag: --dry"},
  };
  for (const auto& c : cases) expectParse(c);
}

TEST(CliParse, BooleanSpellingsAndTheChangedIndicator) {
  // Capitals count: "TRUE" and "True" are accepted, but a mix such as "tRUE" is refused below.
  const std::pair<std::string, bool> spellings[] = {
      {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},
      {"True", true}, {"0", false}, {"f", false}, {"F", false}, {"FALSE", false},
      {"false", false}, {"False", false},
  };
  for (const auto& [text, want] : spellings) {
    TestTree t;
    // The value is joined with "=" because a boolean flag does not take the next word: in "--dry
    // run x", "run" is still the command.
    t.exec({"run", "x", "--dry=" + text});
    EXPECT_EQ(t.dry, want) << text;
    // Setting another flag must not mark mode as changed.
    EXPECT_FALSE(t.modeSet) << text;
  }
  // Calls the parser directly, since a refused word and an accepted false would both leave dry at
  // false.
  for (const char* bad : {"yes", "", "tRUE", "2"}) {
    EXPECT_FALSE(parseBool(bad).has_value()) << bad;
  }

  // The same tree run twice starts from the defaults again.
  TestTree t;
  // An empty value is still a given one: mode becomes "" and the indicator is set, which the value
  // alone could not show.
  t.exec({"run", "x", "-m", ""});
  EXPECT_TRUE(t.modeSet);
  EXPECT_EQ(t.mode, "");
  // The second run gives no mode, so both the value and the indicator must be put back before
  // parsing; without that, "" would leak in from the run above.
  t.exec({"run", "x"});
  EXPECT_FALSE(t.modeSet);
  EXPECT_EQ(t.mode, "fast");
}

// The root's persistent flags as the commands below it print them. The root itself lists the same
// two under "Flags:", and a change to either flag in TestTree has to be repeated here.
const std::string kGlobal =
    "Global Flags:\n"
    "  -c, --config string   config file\n"
    "      --debug           debug output\n";

TEST(CliLayout, HelpAndUsageTexts) {
  // The completion and help commands and the -h flags are not registered by TestTree; the library
  // adds them. The name column is at least 11 characters wide plus a space, so "leaf" is followed
  // by 8 spaces even though no longer name stands beside it. Asking for help by the alias "t"
  // shows the command's real name.
  const std::pair<Args, std::string> cases[] = {
      {{"--help"},
       "The app does things.\nReally.\n\n"
       "Usage:\n"
       "  app [flags]\n"
       "  app [command]\n"
       "\n"
       "Available Commands:\n"
       "  broken      Always fails\n"
       "  completion  Generate the autocompletion script for the specified shell\n"
       "  group       A group of things\n"
       "  help        Help about any command\n"
       "  list        List things\n"
       "  need        Needs flags\n"
       "  quit        Ends with its own status\n"
       "  run         Run a target\n"
       "  tool        Use a tool\n"
       "\n"
       "Flags:\n"
       "  -c, --config string   config file\n"
       "      --debug           debug output\n"
       "  -h, --help            help for app\n"
       "  -v, --version         version for app\n"
       "\n"
       "Use \"app [command] --help\" for more information about a command.\n"},
      {{"run", "-h"},
       "Run a target\n\n"
       "Usage:\n"
       "  app run <target> [flags]\n"
       "\n"
       "Flags:\n"
       "      --color         colored output (default true)\n"
       "  -d, --dry           only pretend\n"
       "  -h, --help          help for run\n"
       "  -m, --mode string   how to run (default \"fast\")\n"
       "  -o, --out string    where to write\n"
       "                      the result\n"
       "\n" + kGlobal},
      {{"group"},
       "A group of things\n\n"
       "Usage:\n"
       "  app group [command]\n"
       "\n"
       "Available Commands:\n"
       "  leaf        A leaf\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for group\n"
       "\n" + kGlobal + "\n"
       "Use \"app group [command] --help\" for more information about a command.\n"},
      {{"help", "t"},
       "Use a tool\n\n"
       "Usage:\n"
       "  app tool [flags]\n"
       "\n"
       "Aliases:\n"
       "  tool, t, tl\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for tool\n"
       "\n" + kGlobal},
      {{"--version"}, "app version 1.2.3\n"},
  };
  for (const auto& [args, want] : cases) {
    TestTree t;
    const auto res = t.exec(args);
    // The label is the first word, so each row needs at least one. Help and version texts belong
    // on standard output, with nothing on the error stream.
    EXPECT_EQ(res.out, want) << args[0];
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.exitCode, 0);
    // The root and "run" have run functions that would log a call, so an empty log shows that
    // asking for help or the version does not start the command.
    EXPECT_TRUE(t.ran.empty());
  }
}

TEST(CliLayout, CommandColumnWidensForLongNames) {
  TestTree t;
  // Added to this tree alone, because a longer name moves the descriptions of all its neighbours.
  // It has 17 letters, so descriptions start after 17 + 1 = 18 characters, and "run" is padded
  // with 15 spaces.
  t.root->add("averyverylongname", "Long").run = t.recorder("long");
  const auto res = t.exec({"help"});
  EXPECT_NE(res.out.find("\n  run               Run a target\n"), std::string::npos) << res.out;
  EXPECT_NE(res.out.find("\n  averyverylongname Long\n"), std::string::npos);
}

TEST(CliErrors, WhatFollowsTheErrorLine) {
  // Two rows share this text: both a bad flag and a wrong argument count print the usage of the
  // command that was reached, followed by a blank line.
  const std::string runUsage =
      "Usage:\n"
      "  app run <target> [flags]\n"
      "\n"
      "Flags:\n"
      "      --color         colored output (default true)\n"
      "  -d, --dry           only pretend\n"
      "  -h, --help          help for run\n"
      "  -m, --mode string   how to run (default \"fast\")\n"
      "  -o, --out string    where to write\n"
      "                      the result\n"
      "\n" + kGlobal;
  struct Case {
    Args args;
    std::string out, err;
    int exitCode;
  };
  // How much is printed depends on where the error arose. A mistake after a known command brings
  // that command's usage, an unknown command brings a one-line hint, a failing run function brings
  // its message alone, and an exit status brings nothing.
  const Case cases[] = {
      {{"run", "-v", "x"}, "", "Error: unknown shorthand flag: 'v' in -v\n" + runUsage + "\n", 1},
      {{"run"}, "", "Error: accepts 1 arg(s), received 0\n" + runUsage + "\n", 1},
      {{"nosuch"}, "", "Error: unknown command \"nosuch\" for \"app\"\nRun 'app --help' for usage.\n", 1},
      // An error of the run function itself is its one line: the command line was right.
      {{"broken"}, "", "Error: it broke\n", 1},
      {{"quit"}, "", "", 3},
  };
  for (const auto& c : cases) {
    TestTree t;
    const auto res = t.exec(c.args);
    EXPECT_EQ(res.out, c.out) << c.args[0];
    EXPECT_EQ(res.err, c.err) << c.args[0];
    EXPECT_EQ(res.exitCode, c.exitCode) << c.args[0];
  }
}

// An unknown topic is not treated as a failure: the status stays 0, but the text goes to the error
// stream and standard output stays empty.
TEST(CliErrors, UnknownHelpTopicPrintsTheRootUsage) {
  TestTree t;
  const auto res = t.exec({"help", "nosuch", "x"});
  EXPECT_EQ(res.exitCode, 0);
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(res.err, "Unknown help topic [`nosuch` `x`]\n" + t.root->usageText());
  // The comparison above takes its expected text from usageText itself and would still pass if
  // that were wrong, so the beginning is also checked against fixed text.
  EXPECT_TRUE(res.err.starts_with("Unknown help topic [`nosuch` `x`]\nUsage:\n  app [flags]\n"));
}

// Keeps the candidates' order, which the comparisons depend on, and drops everything but the
// value.
std::vector<std::string> values(const Completion& c) {
  std::vector<std::string> v;
  for (const auto& cand : c.candidates) v.push_back(cand.value);
  return v;
}

TEST(CliComplete, CandidatesForTheWordBeingTyped) {
  struct Case {
    Args words;
    std::vector<std::string> want;
    bool noFiles;
  };
  // The last word is the one being typed, and "" means that a new word has just been started.
  // Flags come sorted by long name, each followed by its shorthand, while values keep the order
  // they were registered in. For "--mode=f" the candidate is the whole word "--mode=fast", not
  // just the value. noFiles is false where any text will do, so that the shell may offer file
  // names.
  const Case cases[] = {
      {{""}, {"broken", "completion", "group", "help", "list", "need", "quit", "run", "tool"}, true},
      {{"g"}, {"group"}, true},
      {{"group", ""}, {"leaf"}, true},
      {{"run", "--m"}, {"--mode"}, true},
      {{"run", "-"},
       {"--color", "--config", "-c", "--debug", "--dry", "-d", "--help", "-h", "--mode", "-m",
        "--out", "-o"},
       true},
      {{"run", "-d", "--d"}, {"--debug"}, true},  // a flag already given is not offered again
      {{"run", "--mode", "s"}, {"slow", "safe"}, true},
      {{"run", "-m", ""}, {"fast", "slow", "safe"}, true},
      {{"run", "--mode=f"}, {"--mode=fast"}, true},
      {{"run", "--out", ""}, {}, false},  // a value without choices: file names
      {{"run", ""}, {}, false},
      {{"run", "x", ""}, {}, true},  // the one argument is there already
      {{"list", ""}, {}, true},
      {{"help", "gr"}, {"group"}, true},
      {{"help", "group", ""}, {"leaf"}, true},
      {{"nosuch", ""}, {}, true},
  };
  for (const auto& c : cases) {
    TestTree t;
    // Works on a new tree each time and is called directly, without the text form that the next
    // test checks.
    const auto got = complete(*t.root, c.words);
    std::string where;
    for (const auto& w : c.words) where += " [" + w + "]";
    EXPECT_EQ(values(got), c.want) << where;
    EXPECT_EQ(got.noFiles, c.noFiles) << where;
  }
}

TEST(CliComplete, RequestCommandPrintsCandidatesAndDirective) {
  TestTree t;
  // Candidates come one per line, followed by a line with the directive: ":4" here, where file
  // names are unwanted, and ":0" further down for a flag without choices. A description follows
  // its value after a tab, and these values have none.
  auto res = t.exec({"__complete", "run", "--mode", ""});
  EXPECT_EQ(res.out, "fast\nslow\nsafe\n:4\n");
  res = t.exec({"__complete", "gr"});
  EXPECT_EQ(res.out, "group\tA group of things\n:4\n");
  // The same request without descriptions: the tab and the text after it are gone, and the
  // directive stays.
  res = t.exec({"__completeNoDesc", "gr"});
  EXPECT_EQ(res.out, "group\n:4\n");
  res = t.exec({"__complete", "run", "--out", ""});
  EXPECT_EQ(res.out, ":0\n");
  // Hidden request commands are neither listed nor suggested.
  res = t.exec({"__compl"});
  // "gr" earns a suggestion for "group" as the start of its name, so a hidden command that was not
  // left out would show up here in the same way.
  EXPECT_EQ(res.error, "unknown command \"__compl\" for \"app\"");
}

}  // namespace
}  // namespace velk::cli
