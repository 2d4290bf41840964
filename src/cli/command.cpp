#include "cli/command.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "base/quote.h"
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

std::size_t levenshtein(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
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
  const bool anyVisible = std::ranges::any_of(all, [](const Flag* f) { return !f->hidden(); });
  if (anyVisible && line.find("[flags]") == std::string::npos) line += " [flags]";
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
  auto visible = [](const std::vector<const Flag*>& list) {
    return std::ranges::any_of(list, [](const Flag* f) { return !f->hidden(); });
  };
  if (const auto local = localFlags(); visible(local)) {
    s += "\n\nFlags:\n" + trimRight(flagUsages(local));
  }
  if (const auto inherited = inheritedFlags(); visible(inherited)) {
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
Result<void> runCommand(Command& c, const Args& rest) {
  Args positional = rest;
  if (!c.disableFlagParsing) {
    auto all = c.flags();
    auto parsed = parseFlags(all, rest);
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
  return c.run(positional);
}

}  // namespace

namespace {

// Where the positional words stand among `words`, as the command walk sees them: values of the
// command's text flags are skipped, and so is the word after a flag the command does not know,
// which may belong to a command further down ("velk -p codex init").
std::vector<std::size_t> positionalIndexes(const Command& command, const Args& words) {
  auto known = command.flags();
  auto takesNoValue = [](const Flag* f) { return f != nullptr && f->isBool(); };
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") break;
    const bool hasEq = w.find('=') != std::string::npos;
    if (w.starts_with("--") && !hasEq) {
      if (!takesNoValue(findLong(known, std::string_view(w).substr(2)))) ++i;
      continue;
    }
    if (w.starts_with("-") && !hasEq && w.size() == 2) {
      if (!takesNoValue(findShort(known, w[1]))) ++i;
      continue;
    }
    if (!w.empty() && !w.starts_with("-")) found.push_back(i);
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
    if (levenshtein(typed, name) <= 2 || name.starts_with(typed)) names.push_back(c->name());
  }
  return names;
}

Result<Found> find(Command& root, const Args& words) {
  Found found{&root, words};
  for (;;) {
    const auto at = positionalIndexes(*found.command, found.rest);
    if (at.empty()) break;
    Command* next = found.command->child(found.rest[at[0]]);
    if (next == nullptr) break;
    found.rest.erase(found.rest.begin() + static_cast<std::ptrdiff_t>(at[0]));
    found.command = next;
  }
  if (rejectsLeftovers(*found.command)) {
    const Args positional = positionalWords(*found.command, found.rest);
    if (!positional.empty()) {
      return fail(errorf("unknown command {} for {}{}", quote(positional[0]),
                         quote(found.command->path()),
                         suggestionBlock(*found.command, positional[0])));
    }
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

Result<void> execute(Command& root, const Args& args, std::ostream& out, std::ostream& err) {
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
  auto result = runCommand(c, found->rest);
  if (!result && !result.error().is(ErrorKind::Exit)) {
    err << "Error: " << safeText(result.error().message(), Lines::Keep) << "\n";
    err << c.usageText() << "\n";
  }
  out.flush();
  return result;
}

}  // namespace velk::cli
