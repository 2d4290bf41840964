#include "cli/command.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/typo.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cli/complete.h"

namespace velk::cli {

namespace {

constexpr std::size_t kMinNamePadding = 11;

// Removes trailing Unicode white space.
std::string trimRight(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    std::size_t len = 0;
    const char32_t c = utf8::decode(s, start, len);
    if (c == utf8::kInvalid || start + len != end || !utf8::isSpace(c)) break;
    end = start;
  }
  return std::string(s.substr(0, end));
}

std::vector<const Flag*> constFlags(const std::vector<Flag*>& flags) {
  return {flags.begin(), flags.end()};
}

}  // namespace

Command::Command(std::string use, std::string shortHelp, std::string longHelp)
    : use(std::move(use)), shortHelp(std::move(shortHelp)), longHelp(std::move(longHelp)) {}

Command& Command::add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::add(std::string use, std::string shortHelp, std::string longHelp) {
  return add(std::make_unique<Command>(std::move(use), std::move(shortHelp), std::move(longHelp)));
}

Flag& Command::stringFlag(std::string name, std::string shorthand, std::string* target,
                          std::string def, std::string usage) {
  localFlags_.push_back(Flag::makeString(std::move(name), std::move(shorthand), target,
                                         std::move(def), std::move(usage)));
  return *localFlags_.back();
}

Flag& Command::boolFlag(std::string name, std::string shorthand, bool* target, bool def,
                        std::string usage) {
  localFlags_.push_back(
      Flag::makeBool(std::move(name), std::move(shorthand), target, def, std::move(usage)));
  return *localFlags_.back();
}

Flag& Command::persistentStringFlag(std::string name, std::string shorthand, std::string* target,
                                    std::string def, std::string usage) {
  persistentFlags_.push_back(Flag::makeString(std::move(name), std::move(shorthand), target,
                                              std::move(def), std::move(usage)));
  return *persistentFlags_.back();
}

Flag& Command::persistentBoolFlag(std::string name, std::string shorthand, bool* target, bool def,
                                  std::string usage) {
  persistentFlags_.push_back(
      Flag::makeBool(std::move(name), std::move(shorthand), target, def, std::move(usage)));
  return *persistentFlags_.back();
}

std::string Command::name() const {
  const auto space = use.find(' ');
  return use.substr(0, space);
}

std::string Command::path() const {
  if (parent_ == nullptr) return name();
  return parent_->path() + " " + name();
}

std::string Command::useLine() const {
  std::string line = parent_ == nullptr ? use : parent_->path() + " " + use;
  const auto all = flags();
  if (!all.empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command& Command::root() { return parent_ == nullptr ? *this : parent_->root(); }
const Command& Command::root() const { return parent_ == nullptr ? *this : parent_->root(); }

Command* Command::child(std::string_view word) const {
  for (const auto& c : children_) {
    if (c->name() == word || std::ranges::find(c->aliases, word) != c->aliases.end()) {
      return c.get();
    }
  }
  return nullptr;
}

bool Command::isAvailable() const {
  if (hidden || isHelpCommand_) return false;
  return runnable() || hasAvailableSubcommands();
}

bool Command::hasAvailableSubcommands() const {
  return std::ranges::any_of(children_, [](const auto& c) { return c->isAvailable(); });
}

std::vector<Flag*> Command::flags() const {
  std::vector<Flag*> all;
  auto addUnique = [&all](const std::vector<std::unique_ptr<Flag>>& list) {
    for (const auto& f : list) {
      if (findLong(all, f->name()) == nullptr) all.push_back(f.get());
    }
  };
  addUnique(localFlags_);
  for (const Command* c = this; c != nullptr; c = c->parent_) addUnique(c->persistentFlags_);
  return all;
}

std::vector<const Flag*> Command::localFlags() const {
  std::vector<const Flag*> local;
  for (const auto& f : localFlags_) local.push_back(f.get());
  for (const auto& f : persistentFlags_) {
    if (findLong(local, f->name()) == nullptr) local.push_back(f.get());
  }
  return local;
}

std::vector<const Flag*> Command::inheritedFlags() const {
  const auto local = localFlags();
  std::vector<const Flag*> inherited;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistentFlags_) {
      if (findLong(local, f->name()) == nullptr && findLong(inherited, f->name()) == nullptr) {
        inherited.push_back(f.get());
      }
    }
  }
  return inherited;
}

const Flag* Command::lookupFlag(std::string_view name) const {
  return findLong(constFlags(flags()), name);
}

std::string Command::usageText() const {
  std::string s = "Usage:";
  const bool groups = hasAvailableSubcommands();
  if (runnable()) s += "\n  " + useLine();
  if (groups) s += "\n  " + path() + " [command]";
  if (!aliases.empty()) {
    std::vector<std::string> names{name()};
    names.insert(names.end(), aliases.begin(), aliases.end());
    s += "\n\nAliases:\n  " + join(names, ", ");
  }
  if (groups) {
    std::vector<const Command*> listed;
    std::size_t padding = kMinNamePadding;
    for (const auto& c : children_) {
      if (c->isAvailable() || c->name() == "help") {
        listed.push_back(c.get());
        padding = std::max(padding, c->name().size());
      }
    }
    std::ranges::stable_sort(listed, {}, &Command::name);
    s += "\n\nAvailable Commands:";
    for (const Command* c : listed) {
      s += fmt::format("\n  {:<{}} {}", c->name(), padding, c->shortHelp);
    }
  }
  if (const auto local = localFlags(); !local.empty()) {
    s += "\n\nFlags:\n" + trimRight(flagUsages(local));
  }
  if (const auto inherited = inheritedFlags(); !inherited.empty()) {
    s += "\n\nGlobal Flags:\n" + trimRight(flagUsages(inherited));
  }
  if (groups) {
    s += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                     path());
  }
  s += "\n";
  return s;
}

std::string Command::helpText() const {
  std::string s;
  const std::string& text = longHelp.empty() ? shortHelp : longHelp;
  if (!text.empty()) s = trimRight(text) + "\n\n";
  if (runnable() || !children_.empty()) s += usageText();
  return s;
}

std::ostream& Command::out() const {
  const Command& r = root();
  return r.out_ != nullptr ? *r.out_ : std::cout;
}

std::ostream& Command::err() const {
  const Command& r = root();
  return r.err_ != nullptr ? *r.err_ : std::cerr;
}

namespace {

bool hasFlagShorthand(const Command& c, char letter) {
  auto all = c.flags();
  return findShort(all, letter) != nullptr;
}

void addDefaultFlags(Command& c, bool isRoot) {
  if (c.lookupFlag("help") == nullptr) {
    c.boolFlag("help", hasFlagShorthand(c, 'h') ? "" : "h", nullptr, false,
               "help for " + c.name());
  }
  if (isRoot && !c.version.empty() && c.lookupFlag("version") == nullptr) {
    c.boolFlag("version", hasFlagShorthand(c, 'v') ? "" : "v", nullptr, false,
               "version for " + c.name());
  }
  for (const auto& child : c.children()) addDefaultFlags(*child, false);
}

void resetFlags(const Command& c) {
  for (Flag* f : c.flags()) f->reset();
  for (const auto& child : c.children()) resetFlags(*child);
}

std::string suggestionBlock(const Command& c, std::string_view word) {
  const auto names = suggestionsFor(c, word);
  if (names.empty()) return "";
  std::string s = "\n\nDid you mean this?\n";
  for (const auto& n : names) s += "\t" + n + "\n";
  return s;
}

// The root's rule for words that name no command.
bool rejectsLeftovers(const Command& c) {
  return c.parent() == nullptr && c.args.kind == ArgRule::Kind::Unset && !c.children().empty();
}

Result<void> checkArgs(const Command& c, const Args& args) {
  const auto count = static_cast<int>(args.size());
  switch (c.args.kind) {
    case ArgRule::Kind::None:
      if (!args.empty()) {
        return fail(errorf("unknown command {} for {}", quote(args[0]), quote(c.path())));
      }
      break;
    case ArgRule::Kind::Exactly:
      if (count != c.args.n) {
        return fail(errorf("accepts {} arg(s), received {}", c.args.n, count));
      }
      break;
    case ArgRule::Kind::AtMost:
      if (count > c.args.n) {
        return fail(errorf("accepts at most {} arg(s), received {}", c.args.n, count));
      }
      break;
    case ArgRule::Kind::AtLeast:
      if (count < c.args.n) {
        return fail(errorf("requires at least {} arg(s), only received {}", c.args.n, count));
      }
      break;
    case ArgRule::Kind::Unset:
    case ArgRule::Kind::Any:
      break;
  }
  return {};
}

Result<void> checkRequired(const Command& c) {
  std::vector<std::string> missing;
  for (const Flag* f : c.flags()) {
    if (f->required() && !f->changed()) missing.push_back(f->name());
  }
  if (missing.empty()) return {};
  std::ranges::sort(missing);
  return fail(errorf("required flag(s) \"{}\" not set", join(missing, "\", \"")));
}

// Everything after the command was found: flags, help, version, groups, rules, the run.
// `commandLine` tells whether an error is a mistake in the command line (usage follows) or the
// run function's own (a runtime error: its one line is enough).
Result<void> runCommand(Command& c, const Args& rest, bool& commandLine) {
  commandLine = true;
  Args positional = rest;
  if (c.passThrough != nullptr) c.passThrough->clear();
  if (!c.disableFlagParsing) {
    auto all = c.flags();
    auto parsed = parseFlags(all, rest, c.passThrough);
    if (!parsed) return fail(parsed.error());
    positional = std::move(*parsed);
    if (const Flag* help = c.lookupFlag("help"); help != nullptr && help->boolValue()) {
      c.out() << c.helpText();
      return {};
    }
    if (c.parent() == nullptr && !c.version.empty()) {
      if (const Flag* v = c.lookupFlag("version"); v != nullptr && v->boolValue()) {
        c.out() << fmt::format("{} version {}\n", c.name(), c.version);
        return {};
      }
    }
  }
  if (!c.runnable()) {
    c.out() << c.helpText();
    return {};
  }
  if (auto r = checkArgs(c, positional); !r) return r;
  if (auto r = checkRequired(c); !r) return r;
  commandLine = false;
  return c.run(positional);
}

}  // namespace

namespace {

// Whether a flag word takes the word after it as its value.
enum class TakesNext { No, Yes, Unknown };

// For a word that starts with "-" (not "--" alone), read with the flags `known`: "--name" takes
// the next word when it names a text flag; "-abc" runs through boolean letters up to a text flag,
// which takes the rest of the word or, as the last letter, the next word. Unknown when a flag
// of the word is not among `known`.
TakesNext takesNext(std::vector<Flag*>& known, std::string_view w) {
  if (w.starts_with("--")) {
    if (w.find('=') != std::string_view::npos) return TakesNext::No;
    const Flag* f = findLong(known, w.substr(2));
    if (f == nullptr) return TakesNext::Unknown;
    return f->isBool() ? TakesNext::No : TakesNext::Yes;
  }
  for (std::size_t j = 1; j < w.size(); ++j) {
    if (w[j] == '=') return TakesNext::No;
    const Flag* f = findShort(known, w[j]);
    if (f == nullptr) return TakesNext::Unknown;
    if (!f->isBool()) return j + 1 == w.size() ? TakesNext::Yes : TakesNext::No;
  }
  return TakesNext::No;
}

bool isFlagWord(std::string_view w) { return w.size() >= 2 && w[0] == '-' && w != "--"; }

struct WordScan {
  std::vector<std::size_t> positional;
  std::size_t terminator = std::string::npos;  // where the "--" that ends the flags stands
};

// Where the positional words stand among `words`, as the command walk sees them: values of the
// command's text flags are skipped, and so is the word after a flag the command does not know,
// which may belong to a command further down ("velk -p codex init"). The walk ends at "--".
WordScan scanWords(const Command& command, const Args& words) {
  auto known = command.flags();
  WordScan scan;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      scan.terminator = i;
      break;
    }
    if (isFlagWord(w)) {
      if (takesNext(known, w) != TakesNext::No) ++i;
      continue;
    }
    if (!w.empty() && w != "-") scan.positional.push_back(i);
  }
  return scan;
}

std::vector<std::size_t> positionalIndexes(const Command& command, const Args& words) {
  return scanWords(command, words).positional;
}

// Whether `words`, read with the flags of the last command of `chain` (the commands from the
// root down), name exactly that chain: the positional words start with the names of the
// commands below the root, and the one after them names no child of the last command (a deeper
// command would be meant). A flag unknown to the command may take the next word or not; both
// readings are tried unless `strict`, which lets no unknown flag through. On success `at` holds
// where the names stand and `next` where the first positional word after them stands (npos:
// none before the end or "--").
class ChainMatch {
 public:
  ChainMatch(const std::vector<Command*>& chain, const Args& words, bool strict)
      : chain_(chain), words_(words), known_(chain.back()->flags()), strict_(strict),
        failed_((words.size() + 2) * chain.size(), false) {}

  bool run() { return from(0, 0); }
  const std::vector<std::size_t>& at() const { return at_; }
  std::size_t next() const { return next_; }

 private:
  // Words from `i` on, with the first `k` names below the root already met.
  bool from(std::size_t i, std::size_t k) {
    const std::size_t want = chain_.size() - 1;
    const Command& last = *chain_.back();
    // The words after such a command are its own, whatever they look like.
    if (k == want && last.disableFlagParsing) return true;
    if (i >= words_.size()) return k == want;
    const std::size_t state = i * chain_.size() + k;
    if (failed_[state]) return false;
    const std::string& w = words_[i];
    bool ok = false;
    if (w == "--") {
      ok = k == want;
    } else if (isFlagWord(w)) {
      switch (takesNext(known_, w)) {
        case TakesNext::No: ok = from(i + 1, k); break;
        case TakesNext::Yes: ok = from(i + 2, k); break;
        case TakesNext::Unknown: ok = !strict_ && (from(i + 1, k) || from(i + 2, k)); break;
      }
    } else if (w.empty() || w == "-") {
      ok = from(i + 1, k);
    } else if (k < want) {
      if (chain_[k]->child(w) == chain_[k + 1]) {
        at_.push_back(i);
        ok = from(i + 1, k + 1);
        if (!ok) at_.pop_back();
      }
    } else {
      ok = last.child(w) == nullptr;
      if (ok) next_ = i;
    }
    if (!ok) failed_[state] = true;
    return ok;
  }

  const std::vector<Command*>& chain_;
  const Args& words_;
  std::vector<Flag*> known_;
  bool strict_;
  std::vector<bool> failed_;  // states already known to lead nowhere
  std::vector<std::size_t> at_;
  std::size_t next_ = std::string::npos;
};

// The best command the words name, reading the flags before a command's name as that command's
// own, so that flags may stand anywhere: a reading with every flag known beats one that needs an
// unknown flag, and then the deeper command wins. None when no command fits.
struct Best {
  int rank = -1;
  std::size_t depth = 0;
  std::vector<Command*> chain;
  std::vector<std::size_t> at;
  std::size_t next = std::string::npos;
};

void searchChains(std::vector<Command*>& chain, const Args& words, Best& best) {
  for (const bool strict : {true, false}) {
    ChainMatch match(chain, words, strict);
    if (!match.run()) continue;
    const int rank = strict ? 1 : 0;
    if (rank > best.rank || (rank == best.rank && chain.size() > best.depth)) {
      best = Best{rank, chain.size(), chain, match.at(), match.next()};
    }
    break;
  }
  if (chain.back()->disableFlagParsing) return;
  for (const auto& c : chain.back()->children()) {
    chain.push_back(c.get());
    searchChains(chain, words, best);
    chain.pop_back();
  }
}

// The walk of old: each first positional word that names a child leads into it. Used when no
// command fits the words as a whole, so that the error names the command the user most
// likely meant.
Found greedyWalk(Command& root, const Args& words) {
  Found found{&root, words};
  for (;;) {
    const auto at = positionalIndexes(*found.command, found.rest);
    if (at.empty()) break;
    Command* next = found.command->child(found.rest[at[0]]);
    if (next == nullptr) break;
    found.rest.erase(found.rest.begin() + static_cast<std::ptrdiff_t>(at[0]));
    found.command = next;
  }
  return found;
}

}  // namespace

Args positionalWords(const Command& command, const Args& words) {
  Args found;
  for (std::size_t i : positionalIndexes(command, words)) found.push_back(words[i]);
  return found;
}

std::vector<std::string> suggestionsFor(const Command& command, std::string_view word) {
  const std::string typed = toLowerAscii(word);
  std::vector<std::string> names;
  for (const auto& c : command.children()) {
    if (!c->isAvailable()) continue;
    const std::string name = toLowerAscii(c->name());
    if (editDistance(typed, name) <= 2 || name.starts_with(typed)) names.push_back(c->name());
  }
  return names;
}

Result<Found> find(Command& root, const Args& words) {
  std::vector<Command*> chain{&root};
  Best best;
  searchChains(chain, words, best);
  Found found;
  std::optional<std::string> leftover;
  if (best.rank < 0) {
    found = greedyWalk(root, words);
    const Args positional = positionalWords(*found.command, found.rest);
    if (!positional.empty()) leftover = positional[0];
  } else {
    found.command = best.chain.back();
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (!std::ranges::binary_search(best.at, i)) found.rest.push_back(words[i]);
    }
    if (best.next != std::string::npos) leftover = words[best.next];
  }
  if (rejectsLeftovers(*found.command) && !leftover && found.command->passThrough == nullptr) {
    // A word after "--" names no command, and the root takes no word either: "velk -- check"
    // must not run the root (and launch) as if "check" were not there.
    const std::size_t end = scanWords(*found.command, found.rest).terminator;
    if (end != std::string::npos && end + 1 < found.rest.size()) leftover = found.rest[end + 1];
  }
  if (rejectsLeftovers(*found.command) && leftover) {
    return fail(errorf("unknown command {} for {}{}", quote(*leftover),
                       quote(found.command->path()), suggestionBlock(*found.command, *leftover)));
  }
  return found;
}

void prepare(Command& root) {
  if (!root.children().empty()) {
    if (root.child("help") == nullptr) {
      auto help = std::make_unique<Command>(
          "help [command]", "Help about any command",
          "Help provides help for any command in the application.\nSimply type " + root.name() +
              " help [path to command] for full details.");
      help->isHelpCommand_ = true;
      Command* r = &root;
      help->run = [r](const Args& args) -> Result<void> {
        auto found = find(*r, args);
        if (!found) {
          r->err() << "Unknown help topic " << backquote(args) << "\n" << r->usageText();
        } else {
          r->out() << found->command->helpText();
        }
        return {};
      };
      help->completeArgs = [r](const Args& args, const std::string& toComplete) {
        return completeCommandNames(*r, args, toComplete);
      };
      root.add(std::move(help));
    }
    if (root.child("completion") == nullptr) addCompletionCommands(root);
  }
  addDefaultFlags(root, true);
}

Result<void> execute(Command& root, const Args& args, std::ostream& out, std::ostream& err, bool* commandLineOut) {
  if (commandLineOut != nullptr) *commandLineOut = true;
  root.out_ = &out;
  root.err_ = &err;
  prepare(root);
  resetFlags(root);
  auto found = find(root, args);
  if (!found) {
    err << "Error: " << safeText(found.error().message(), Lines::Keep) << "\n";
    err << fmt::format("Run '{} --help' for usage.\n", root.path());
    return fail(found.error());
  }
  Command& c = *found->command;
  bool commandLine = true;
  auto result = runCommand(c, found->rest, commandLine);
  if (commandLineOut != nullptr) *commandLineOut = commandLine;
  if (!result && !result.error().is(ErrorKind::Exit)) {
    err << "Error: " << safeText(result.error().message(), Lines::Keep) << "\n";
    if (commandLine) err << c.usageText() << "\n";
  }
  out.flush();
  return result;
}

}  // namespace velk::cli
