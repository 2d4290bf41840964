#include "display/display.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ostream.h>

namespace velk::display {

void PrintProviderResult(std::ostream& out, const CheckResult& r) {
  if (r.Ok) {
    fmt::print(out, "  OK  provider: {}\n", r.Name);
  } else if (r.Found) {
    fmt::print(out, "  FAIL  provider: {} — found but could not determine version\n", r.Name);
  } else {
    fmt::print(out, "  FAIL  provider: {} — not found\n", r.Name);
  }
}

void PrintAccountResult(std::ostream& out, const CheckResult& r) {
  if (r.Name.empty()) return;
  fmt::print(out, "  {}  account: {} — {}\n", r.Ok ? "OK" : "FAIL", r.Name, r.Installed);
}

void PrintToolResults(std::ostream& out, const std::vector<CheckResult>& results) {
  for (const auto& r : results) {
    if (r.Ok && !r.Required.empty()) {
      fmt::print(out, "  OK  {} v{} ({})\n", r.Name, r.Installed, r.Required);
    } else if (r.Ok && !r.Installed.empty()) {
      fmt::print(out, "  OK  {} v{}\n", r.Name, r.Installed);
    } else if (r.Ok) {
      fmt::print(out, "  OK  {}\n", r.Name);
    } else if (!r.Installed.empty()) {
      fmt::print(out, "  FAIL  {} — version {}, required {}\n", r.Name, r.Installed, r.Required);
    } else if (r.Found) {
      fmt::print(out, "  FAIL  {} — found but could not determine version (required {})\n", r.Name, r.Required);
    } else {
      fmt::print(out, "  FAIL  {} — not found\n", r.Name);
    }
  }
}

bool AllOk(const std::vector<CheckResult>& results) {
  return std::all_of(results.begin(), results.end(), [](const CheckResult& r) { return r.Ok; });
}

}  // namespace velk::display
