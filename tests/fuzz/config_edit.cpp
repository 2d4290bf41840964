// velk.yaml as `velk add` edits it. Whatever the reader accepts, the text add writes, edited in
// place or rewritten, must read as exactly the intended record: the one entry added or changed,
// every other value as it was.

#include "config/config.h"
#include "config/edit.h"
#include "fuzz.h"

namespace {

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
