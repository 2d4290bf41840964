/*
 * Folds check results into one verdict and builds the failing result that stands in when a probe
 * could not run.
 */
#include "checker/result.h"

#include <algorithm>

namespace velk::checker {

bool AllOk(const std::vector<CheckResult>& results) {
  return std::all_of(results.begin(), results.end(), [](const CheckResult& r) { return r.Ok; });
}

CheckResult couldNotRun(std::string name, std::string required, std::string_view reason) {
  CheckResult r;
  // Must come before name is moved from below.
  r.Error = "could not run " + name + ": " + std::string(reason);
  r.Name = std::move(name);
  r.Required = std::move(required);
  // Ok stays false, so AllOk fails.
  r.Found = true;
  return r;
}

}  // namespace velk::checker
