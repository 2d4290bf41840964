#pragma once
// A generic command tree: nested commands with aliases, help texts, argument rules, local and
// persistent flags, generated help and usage text, suggestions for mistyped commands, a help
// command and shell completion. It knows nothing of the program built on it.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/flag.h"

namespace velk::cli {

// How many positional arguments a command takes.
struct ArgRule {
  enum class Kind {
    Unset,    // a leaf takes any; the root rejects leftover words as unknown commands
    Any,
    None,     // any argument is an unknown command
    Exactly,
    AtMost,
    AtLeast,
  };
  Kind kind = Kind::Unset;
  int n = 0;
};
inline ArgRule anyArgs() { return {ArgRule::Kind::Any, 0}; }
inline ArgRule noArgs() { return {ArgRule::Kind::None, 0}; }
inline ArgRule exactArgs(int n) { return {ArgRule::Kind::Exactly, n}; }
inline ArgRule maxArgs(int n) { return {ArgRule::Kind::AtMost, n}; }
inline ArgRule minArgs(int n) { return {ArgRule::Kind::AtLeast, n}; }

// A run function gets the positional arguments, flags removed. An error of kind Exit is passed
// up untouched: the function has said everything itself.
using RunFn = std::function<Result<void>(const Args&)>;

// Shell completion of positional arguments.
struct Completion {
  std::vector<Candidate> candidates;
  bool noFiles = false;  // do not fall back to file names when nothing matches
};
using CompleteFn = std::function<Completion(const Args& args, const std::string& toComplete)>;

class Command {
 public:
  explicit Command(std::string use, std::string shortHelp = {}, std::string longHelp = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;  // first word: the name; the rest is shown in the usage line
  std::string shortHelp;
  std::string longHelp;
  std::vector<std::string> aliases;
  std::string version;  // set on the root: adds --version
  ArgRule args;
  RunFn run;  // none: a group, which prints its help
  bool hidden = false;
  bool disableFlagParsing = false;  // every word after the command goes to run as it is
  // When set, the words after "--" are not positional arguments: they are stored here, as they
  // are, for the run function to hand on (e.g. to a program velk starts). Cleared before a run.
  Args* passThrough = nullptr;
  CompleteFn completeArgs;

  // Attaches a child and returns it.
  Command& add(std::unique_ptr<Command> child);
  Command& add(std::string use, std::string shortHelp, std::string longHelp = {});

  Flag& stringFlag(std::string name, std::string shorthand, std::string* target, std::string def,
                   std::string usage);
  Flag& boolFlag(std::string name, std::string shorthand, bool* target, bool def,
                 std::string usage);
  Flag& persistentStringFlag(std::string name, std::string shorthand, std::string* target,
                             std::string def, std::string usage);
  Flag& persistentBoolFlag(std::string name, std::string shorthand, bool* target, bool def,
                           std::string usage);

  std::string name() const;
  // The names from the root down: "velk account add".
  std::string path() const;
  // The path of the parent, the usage line, and " [flags]" when the command has flags.
  std::string useLine() const;
  Command* parent() const { return parent_; }
  Command& root();
  const Command& root() const;
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  // The child whose name or alias is `word`.
  Command* child(std::string_view word) const;
  bool runnable() const { return static_cast<bool>(run); }
  // Shown in listings and offered as a suggestion: not hidden, not the help command, and either
  // runnable or a group with such children.
  bool isAvailable() const;
  bool hasAvailableSubcommands() const;

  // Every flag the command accepts: its own, its persistent ones and those of its ancestors (a
  // nearer flag shadows a farther one of the same name).
  std::vector<Flag*> flags() const;
  std::vector<const Flag*> localFlags() const;
  std::vector<const Flag*> inheritedFlags() const;
  // Null when the command accepts no flag of that name.
  const Flag* lookupFlag(std::string_view name) const;

  std::string usageText() const;
  std::string helpText() const;

  // Where the tree prints; set by execute on the root.
  std::ostream& out() const;
  std::ostream& err() const;

 private:
  friend void prepare(Command& root);
  friend Result<void> execute(Command&, const Args&, std::ostream&, std::ostream&, bool*);

  std::vector<std::unique_ptr<Flag>> localFlags_;
  std::vector<std::unique_ptr<Flag>> persistentFlags_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  bool isHelpCommand_ = false;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

// Adds what the framework gives every tree: `help` and `completion` commands (and the hidden
// commands that serve completion) on a root with children, --help on every command, --version on
// a root with a version. Safe to call more than once.
void prepare(Command& root);

// The outcome of walking the words down the tree: the command they name and the words left.
struct Found {
  Command* command = nullptr;
  Args rest;
};
// The command the positional words name from the root down; flags may stand anywhere, also
// before the name of the command they belong to ("velk --isolated init"): the words are read
// with the flags of each candidate command, so a text flag's value is never taken for a command
// name. Fails with "unknown command ..." (and suggestions) when a leftover word at the root
// names no command.
Result<Found> find(Command& root, const Args& words);

// The positional words among `words`, as the command walk sees them (flag values skipped).
Args positionalWords(const Command& command, const Args& words);

// Names of the available children of `command` that are close to `word`: edit distance at most
// 2 or a prefix, letter case ignored.
std::vector<std::string> suggestionsFor(const Command& command, std::string_view word);

// Runs the tree over `args`: finds the command, parses its flags, prints help, version, usage and
// errors as the user sees them, and returns the error of the command (or none). A mistake in the
// command line (finding the command, its flags, its argument rule, a required flag) is followed
// by the usage text; an error of the run function itself is its one "Error:" line.
// `commandLine`, when given, tells whether a failure was such a mistake.
Result<void> execute(Command& root, const Args& args, std::ostream& out, std::ostream& err,
                     bool* commandLine = nullptr);

}  // namespace velk::cli
