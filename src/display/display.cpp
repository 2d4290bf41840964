#include "display/display.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "base/strings.h"

namespace velk::display {

namespace {

// A check result as shown: every field comes from velk.yaml or from a program's answer, so each
// goes through safeText and stays on its line.
CheckResult shown(const CheckResult& r) {
  return CheckResult{safeText(r.Name), safeText(r.Required), safeText(r.Installed), r.Ok, r.Found};
}

}  // namespace

void PrintProviderResult(std::ostream& out, const CheckResult& result) {
  const CheckResult r = shown(result);
  if (r.Ok) {
    fmt::print(out, "  OK  provider: {}\n", r.Name);
  } else if (r.Found) {
    fmt::print(out, "  FAIL  provider: {} — found but could not determine version\n", r.Name);
  } else {
    fmt::print(out, "  FAIL  provider: {} — not found\n", r.Name);
  }
}

void PrintAccountResult(std::ostream& out, const CheckResult& result) {
  if (result.Name.empty()) return;
  const CheckResult r = shown(result);
  fmt::print(out, "  {}  account: {} — {}\n", r.Ok ? "OK" : "FAIL", r.Name, r.Installed);
}

void PrintToolResults(std::ostream& out, const std::vector<CheckResult>& results) {
  for (const auto& result : results) {
    const CheckResult r = shown(result);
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
