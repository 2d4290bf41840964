#pragma once
// The check report: one line per checked item, marked OK or FAIL, and the pass rule.

#include <ostream>
#include <string>
#include <vector>

namespace velk::display {

// The outcome of one check: the provider, a tool, or the account.
struct CheckResult {
  std::string Name;       // program name as configured; the account name (empty: no account)
  std::string Required;   // the version constraint; always empty for the provider and the account
  std::string Installed;  // the version found; for the account, the detail after the dash
  bool Ok = false;        // the check passed
  bool Found = false;     // the program is on PATH; always false for the account

  bool operator==(const CheckResult&) const = default;
};

void PrintProviderResult(std::ostream& out, const CheckResult& r);
// Prints nothing when no account is in play (empty Name).
void PrintAccountResult(std::ostream& out, const CheckResult& r);
void PrintToolResults(std::ostream& out, const std::vector<CheckResult>& results);

// True when every result is Ok (and for an empty list).
bool AllOk(const std::vector<CheckResult>& results);

}  // namespace velk::display
