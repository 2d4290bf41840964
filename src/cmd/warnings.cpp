#include "cmd/warnings.h"

#include <iostream>
#include <set>

#include "base/strings.h"

namespace velk::cmd {

namespace {
std::size_t gPrinted = 0;
}  // namespace

std::size_t warningCount() { return gPrinted; }

void printWarnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  // A file read a second time in the same run says nothing new: its warnings stand once.
  static std::set<std::vector<std::string>> printed;
  if (!printed.insert(warnings).second) return;
  std::cout << std::flush;
  // Keys arrive quoted by quote() already; the file's path is outside text too.
  for (const auto& w : warnings) std::cerr << "warning: " << safeText(w) << "\n";
  gPrinted += warnings.size();
}

}  // namespace velk::cmd
