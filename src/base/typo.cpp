#include "base/typo.h"

#include <algorithm>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"

namespace velk {

std::size_t editDistance(std::string_view a, std::string_view b) {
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

namespace {

// The key as a warning shows it: quoted, and cut (at a character's start) when it is long.
std::string shownKey(std::string_view key) {
  if (key.size() <= kShownKeyBytes) return quote(key);
  std::size_t cut = kShownKeyBytes;
  while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
  return quote(key.substr(0, cut)) + "…";
}

}  // namespace

std::string unknownKeyText(std::string_view key, std::string_view where, std::span<const std::string_view> known) {
  std::string text = "unknown key " + shownKey(key) + std::string(where);
  // Known keys are lower case: "Tools" or "TOOLS" is "tools" written in other letters.
  const std::string lowered = toLowerAscii(key);
  constexpr std::size_t kFarthest = 2;
  std::string_view best;
  std::size_t bestDistance = kFarthest + 1;
  for (const auto k : known) {
    // Lengths more than two apart need more than two edits; a long key costs nothing.
    const std::size_t gap = lowered.size() > k.size() ? lowered.size() - k.size() : k.size() - lowered.size();
    if (gap > kFarthest) continue;
    const std::size_t d = editDistance(lowered, k);
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  if (!best.empty()) text += " (did you mean " + quote(best) + "?)";
  return text;
}

std::string unknownKeyKindText(std::string_view what, std::string_view where) {
  return "unknown key " + std::string(what) + std::string(where);
}

}  // namespace velk
