#include "checker/result.h"

#include <algorithm>

namespace velk::checker {

bool AllOk(const std::vector<CheckResult>& results) {
  return std::all_of(results.begin(), results.end(), [](const CheckResult& r) { return r.Ok; });
}

}  // namespace velk::checker
