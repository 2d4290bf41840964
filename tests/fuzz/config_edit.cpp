// velk.yaml as `velk add` edits it. Whatever the reader accepts, the text add writes, edited in
// place or rewritten, must read as exactly the intended record: the one entry added or changed,
// every other value as it was. An edit in place adds a tool without losing a line of the file
// (the tools key's own line may change: "tools: []" opens), and uses only the file's own line
// breaks.

#include <algorithm>
#include <vector>

#include "config/config.h"
#include "config/edit.h"
#include "fuzz.h"

namespace {

// The lines of `text` without their breaks.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t nl = text.find('\n', i);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(i, nl - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    i = nl + 1;
  }
  return out;
}

// How many lines of `before` are missing from `after`, which keeps the others in their order
// (the length of the longest common subsequence, subtracted).
std::size_t linesLost(std::string_view before, std::string_view after) {
  const auto b = linesOf(before), a = linesOf(after);
  std::vector<std::size_t> row(a.size() + 1, 0), next(a.size() + 1, 0);
  for (std::size_t i = b.size(); i-- > 0;) {
    for (std::size_t j = a.size(); j-- > 0;) next[j] = b[i] == a[j] ? row[j + 1] + 1 : std::max(row[j], next[j + 1]);
    std::swap(row, next);
  }
  return b.size() - row[0];
}

std::size_t crlfCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) ++n;
  return n;
}

bool hasBareLineFeed(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
  }
  return false;
}

void requireAdds(std::string_view text, const velk::config::Config& cfg, const std::string& name,
                 const std::string& version) {
  using namespace velk;
  const auto added = config::textAfterAdd(text, cfg, name, version);
  if (!added) return;  // a value that is not UTF-8 cannot be written, and is refused
  config::Config intended = cfg;
  bool listed = false;
  for (auto& tool : intended.Tools) {
    if (tool.Name == name) {
      tool.Version = version;
      listed = true;
      break;
    }
  }
  if (!listed) intended.Tools.push_back({name, version});
  const auto again = config::Parse(added->text);
  fuzz::require(again.has_value(), "the added velk.yaml does not read back: " +
                                       (again ? std::string() : again.error().message()) +
                                       "\nwritten: " + fuzz::escaped(added->text));
  fuzz::require(*again == intended, "the added velk.yaml reads as another record\nwritten: " +
                                        fuzz::escaped(added->text));
  if (!added->rewriteReason.empty()) return;
  const std::string written = "\nwritten: " + fuzz::escaped(added->text);
  // A last line that ends in a CR alone (a character of that line to yaml-cpp) makes one CR LF
  // when a line is added after it: the added line break follows the CR.
  const std::size_t allowed = text.ends_with('\r') ? 1 : 0;
  fuzz::require(text.find("\r\n") != std::string_view::npos || crlfCount(added->text) <= allowed,
                "an edit brought CR LF into a file without it" + written);
  fuzz::require(text.find("\r\n") == std::string_view::npos || hasBareLineFeed(text) || !hasBareLineFeed(added->text),
                "an edit brought a bare line feed into a CR LF file" + written);
  if (!listed && text.size() < 20000)
    fuzz::require(linesLost(text, added->text) <= 1, "adding a tool lost lines of the file" + written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velk;
  const auto text = fuzz::asText(data, size);
  const auto cfg = config::Parse(text);
  if (!cfg) return 0;
  // A new tool, and a change of the first listed one (set, then cleared).
  requireAdds(text, *cfg, "new-tool", ">=1.2.3");
  if (!cfg->Tools.empty()) {
    requireAdds(text, *cfg, cfg->Tools.front().Name, "^2.0.0");
    requireAdds(text, *cfg, cfg->Tools.front().Name, "");
  }
  return 0;
}
