#include "cmd/warnings.h"

#include <iostream>
#include <set>

#include "base/strings.h"

namespace velk::cmd {

void printWarnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  // A file read a second time in the same run says nothing new: its warnings stand once.
  static std::set<std::vector<std::string>> printed;
  if (!printed.insert(warnings).second) return;
  std::cout << std::flush;
  // Keys arrive quoted by quote() already; the file's path is outside text too.
  for (const auto& w : warnings) std::cerr << "warning: " << safeText(w) << "\n";
}

}  // namespace velk::cmd
