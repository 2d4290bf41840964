#pragma once
// Command-line flags: string and boolean values with a long name, an optional one-letter
// shorthand and a default, bound to a variable of the caller (or to storage of their own), and
// the parser that takes them out of a list of words.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::cli {

using Args = std::vector<std::string>;

// A value shell completion offers, with a description shown beside it where the shell can.
struct Candidate {
  std::string value;
  std::string description;
};
// Values looked up when completion asks (from state files, say), not fixed when the tree is built.
using ValuesFn = std::function<std::vector<Candidate>()>;

class Flag {
 public:
  enum class Type { String, Bool };

  // `target` may be null: the flag then keeps its value itself (see boolValue).
  static std::unique_ptr<Flag> makeString(std::string name, std::string shorthand,
                                          std::string* target, std::string def,
                                          std::string usage);
  static std::unique_ptr<Flag> makeBool(std::string name, std::string shorthand, bool* target,
                                        bool def, std::string usage);

  const std::string& name() const { return name_; }
  const std::string& shorthand() const { return shorthand_; }
  const std::string& usage() const { return usage_; }
  const std::string& defaultText() const { return default_; }
  Type type() const { return type_; }
  bool isBool() const { return type_ == Type::Bool; }

  // Whether the flag appeared on the command line of the current run.
  bool changed() const { return changed_; }
  bool boolValue() const { return *bool_; }

  // Sets the value from command-line text and marks the flag as changed.
  Result<void> set(std::string_view text);
  // Back to the default, not changed (done before every run).
  void reset();

  // "-n, --name" or "--name", as errors about the flag's value name it.
  std::string displayName() const;
  // The word shown after the flag in help: "string" for text flags, nothing for booleans.
  std::string typeWord() const { return isBool() ? "" : "string"; }

  // Options, set after adding the flag to a command.
  Flag& markRequired() { required_ = true; return *this; }
  // Another variable that mirrors changed() (for run functions that must tell "given empty"
  // from "not given").
  Flag& trackChanged(bool* indicator) { changedOut_ = indicator; return *this; }
  // Values offered by shell completion: a fixed list, or a function asked at completion time.
  Flag& completeWith(std::vector<std::string> values) { choices_ = std::move(values); return *this; }
  Flag& completeWith(ValuesFn values) { values_ = std::move(values); return *this; }
  // Only these values are accepted (a mistake in the command line otherwise); completion offers
  // them.
  Flag& oneOf(std::vector<std::string> values) {
    restricted_ = true;
    return completeWith(std::move(values));
  }

  bool required() const { return required_; }
  // The values completion offers, in the order given; empty when the flag has none.
  std::vector<Candidate> completionValues() const;
  // Whether completion knows the flag's values (possibly none right now): file names never are.
  bool hasCompletionValues() const { return values_ != nullptr || !choices_.empty(); }

  // A flag may point into its own storage, so it never moves once made.
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

 private:
  Flag() = default;

  std::string name_;
  std::string shorthand_;
  std::string usage_;
  std::string default_;
  Type type_ = Type::String;
  std::string* str_ = nullptr;
  bool* bool_ = nullptr;
  std::string ownStr_;
  bool ownBool_ = false;
  bool changed_ = false;
  bool* changedOut_ = nullptr;
  bool required_ = false;
  bool restricted_ = false;
  std::vector<std::string> choices_;
  ValuesFn values_;
};

// Looks a flag up by long name or by shorthand letter in a list; null when absent.
const Flag* findLong(const std::vector<const Flag*>& flags, std::string_view name);
Flag* findLong(std::vector<Flag*>& flags, std::string_view name);
Flag* findShort(std::vector<Flag*>& flags, char letter);

// Parses `words` against `flags`: sets the flags it meets and returns the remaining positional
// words in order. Flags may stand anywhere; "--" ends flag parsing. The words after "--" go to
// `afterDash` when it is given, else they follow the positional words.
Result<Args> parseFlags(std::vector<Flag*>& flags, const Args& words, Args* afterDash = nullptr);

// Parses a boolean flag value: 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
Result<bool> parseBool(std::string_view text);

// The flag-help block: one line per flag, sorted by name, help texts in one column.
std::string flagUsages(std::vector<const Flag*> flags);

}  // namespace velk::cli
