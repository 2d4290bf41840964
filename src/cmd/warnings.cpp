#include "cmd/warnings.h"

#include <iostream>

#include "base/strings.h"

namespace velk::cmd {

void printWarnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  std::cout << std::flush;
  // Keys arrive quoted by quote() already; the file's path is outside text too.
  for (const auto& w : warnings) std::cerr << "warning: " << safeText(w) << "\n";
}

}  // namespace velk::cmd
