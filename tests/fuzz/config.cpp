// velk.yaml as a cloned project brings it. Whatever the reader accepts, the text velk writes
// back for it (as `velk add` does) must read as the same record: otherwise a rewrite would
// change or drop entries the user never touched.

#include "config/config.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velk;
  const auto cfg = config::Parse(fuzz::asText(data, size));
  if (!cfg) return 0;
  const auto written = config::Marshal(*cfg);
  if (!written) return 0;  // a value that is not UTF-8 cannot be written, and is refused
  const auto again = config::Parse(*written);
  fuzz::require(again.has_value(), "the written velk.yaml does not read back: " +
                                       (again ? std::string() : again.error().message()) +
                                       "\nwritten: " + fuzz::escaped(*written));
  fuzz::require(*again == *cfg, "the written velk.yaml reads as another record\nwritten: " +
                                    fuzz::escaped(*written));
  return 0;
}
