#include "base/identity_policy.h"

#include "base/strings.h"

namespace velk {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool emailMatches(std::string_view pattern, std::string_view text) {
  // Greedy matching with one back-tracking point, the last "*": linear in practice, and never
  // exponential whatever the pattern.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string emailsText(const std::vector<std::string>& patterns) { return join(patterns, " or "); }

}  // namespace velk
