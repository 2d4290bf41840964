#pragma once
// The one door every YAML input of velk comes through: velk.yaml, ~/.velk/config.yaml, the
// built-in recipe catalogue and remote recipe files. yaml-cpp builds the trees velk reads, but it
// accepts some malformed input (a quoted text left open runs to the end of the file and swallows
// the entries after it), so every text is first read through by libfyaml, a strict reader that
// refuses every malformed YAML text; only a text that passes reaches yaml-cpp.
//
// Errors name the place and the kind of fault, never the text itself: a file may hold secrets.

#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "base/error.h"

namespace velk::yaml {

// From now on Check frees its parsers after use (all but those a libfyaml fault leaves unfit to
// free, see Check). velk itself keeps them; a program that reads millions of texts, a fuzz
// target, calls this first.
void freeParsersAfterUse();

// Refuses a text that is not well-formed YAML, every document of it.
// Error: "line L, column C: <kind of fault>" (counted from 1).
Result<void> Check(std::string_view text);

// Check, then yaml-cpp's tree of the first document. yaml-cpp's own refusals are worded like
// Check's (see Refusal).
Result<YAML::Node> Load(std::string_view text);

// The text of a scalar node; every text velk reads from a tree comes through here, never through
// Node::Scalar itself. yaml-cpp decodes the escapes \N and \_ to the lone bytes 0x85 and 0xA0
// rather than to the UTF-8 of U+0085 and U+00A0 (every other escape it encodes as UTF-8); this
// mends them, so that a quoted text means what YAML says it means and writes back the same.
std::string textOf(const YAML::Node& scalar);
// The same for a scalar's value as an event handler is given it.
std::string mended(std::string parsed);

// "line L, column C" of a yaml-cpp mark, counted from 1.
std::string At(const YAML::Mark& mark);

// A refusal of yaml-cpp's as "line L, column C: <kind>"; nesting too deep for yaml-cpp is
// "lists or mappings nested too deeply".
Error Refusal(const YAML::Exception& e);

// The warning for a mapping key no reader knows (see unknownKeyText): a scalar is named by its
// text, anything else by what it is: null, (a list) or (a mapping).
std::string unknownKey(const YAML::Node& key, std::string_view where, std::span<const std::string_view> known);
inline std::string unknownKey(const YAML::Node& key, std::string_view where,
                              std::initializer_list<std::string_view> known) {
  return unknownKey(key, where, std::span(known.begin(), known.size()));
}

// The keys met so far in one mapping. yaml-cpp keeps every pair of a mapping, a repeated key
// included, and a lookup then sees only one of them; a hand-written file with a key twice is far
// more likely a mistake than an intent. This is the one check for it, and its one message: every
// reader of a mapping feeds it the keys in order.
class KeyLedger {
 public:
  // Records the key at `mark`: its text as yaml-cpp gives it (mended, see textOf), or nullptr for
  // a null key (never the same key as an empty text). A key met before is refused:
  // "line L, column C: mapping key "K" already defined at line N" (K is null for a null key).
  Result<void> add(const std::string* key, const YAML::Mark& mark);
  // The same for a key node; a list, a mapping or an alias used as a key is never the same key
  // as another and passes.
  Result<void> add(const YAML::Node& key);

 private:
  std::map<std::string, int> firstLines_;
};

}  // namespace velk::yaml
