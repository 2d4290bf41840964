// A recipe file: the remote one is fetched from the network, a local one named by the user.

#include "fuzz.h"
#include "installer/recipes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)velk::installer::parseRecipes(velk::fuzz::asText(data, size));
  return 0;
}
