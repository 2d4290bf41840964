#include "cmd/warnings.h"

#include <ostream>

#include "base/strings.h"

namespace velk::cmd {

void printWarnings(Context& ctx, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  // A file read a second time in the same run says nothing new: its warnings stand once.
  if (!ctx.printedWarnings.insert(warnings).second) return;
  ctx.out << std::flush;
  // Keys arrive quoted by quote() already; the file's path is outside text too.
  for (const auto& w : warnings) ctx.err << "warning: " << safeText(w) << "\n";
  ctx.warningLines += warnings.size();
}

}  // namespace velk::cmd
