// ~/.velk/config.yaml, written by hand: the reader, then the binding lookup that turns its
// paths into directories.

#include "account/adapter.h"
#include "fuzz.h"
#include "userconfig/userconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velk;
  const auto cfg = userconfig::Parse(fuzz::asText(data, size), account::ProviderNames());
  if (!cfg) return 0;
  (void)cfg->Match("/home/fuzz/work/project", "claude");
  (void)cfg->Match("/", "copilot");
  return 0;
}
