#include "base/typo.h"

#include <algorithm>
#include <vector>

#include "base/quote.h"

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

std::string unknownKeyText(std::string_view key, std::string_view where,
                           std::initializer_list<std::string_view> known) {
  std::string text = "unknown key " + quote(key) + std::string(where);
  std::string_view best;
  std::size_t bestDistance = 3;
  for (const auto k : known) {
    const std::size_t d = editDistance(key, k);
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  if (!best.empty()) text += " (did you mean " + quote(best) + "?)";
  return text;
}

}  // namespace velk
