#pragma once
// Likely typos: how far apart two words are, and the warning text for a key no reader knows.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace velk {

// The Levenshtein distance: single-byte insertions, deletions and substitutions.
std::size_t editDistance(std::string_view a, std::string_view b);

// `unknown key "KEY"` and `where` (e.g. " in a binding"), followed by ` (did you mean "K"?)`
// when a known key K lies within an edit distance of 2, letter case aside (the closest; of
// equally close ones the first in `known`). The key is shown through quote(), so any byte of it
// is shown safely on one line; a key longer than kShownKeyBytes is cut there, an ellipsis after
// the closing quote saying so.
std::string unknownKeyText(std::string_view key, std::string_view where, std::span<const std::string_view> known);
inline std::string unknownKeyText(std::string_view key, std::string_view where,
                                  std::initializer_list<std::string_view> known) {
  return unknownKeyText(key, where, std::span(known.begin(), known.size()));
}

// The same for a key that is no text at all (a null, a list or a mapping used as a key):
// `unknown key WHAT` and `where`, WHAT saying what it is, e.g. "null" or "(a list)".
std::string unknownKeyKindText(std::string_view what, std::string_view where);

inline constexpr std::size_t kShownKeyBytes = 64;

}  // namespace velk
