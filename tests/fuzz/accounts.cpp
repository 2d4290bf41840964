// ~/.velk/accounts.json, which the user may edit by hand. Whatever the reader accepts, velk's
// own rewrite (every add and remove) must read back as the same registry.

#include "account/account.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velk;
  const auto registry = account::decodeAccounts(fuzz::asText(data, size));
  if (!registry) return 0;
  const auto written = account::encodeAccounts(*registry);
  if (!written) return 0;  // text that is not UTF-8 cannot be written as JSON, and is refused
  const auto again = account::decodeAccounts(*written);
  fuzz::require(again.has_value(), "the written accounts.json does not read back");
  fuzz::require(*again == *registry, "the written accounts.json reads as another registry\nwritten: " +
                                         fuzz::escaped(*written));
  return 0;
}
