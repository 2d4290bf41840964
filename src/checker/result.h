#pragma once
// What the check found out, item by item, and the rule that decides whether it passed. The
// printer in display shows these; the checker never prints.

#include <string>
#include <vector>

namespace velk::checker {

// The outcome of checking one program: the provider or a tool.
struct CheckResult {
  std::string Name;       // program name as configured
  std::string Required;   // the version constraint; always empty for the provider
  std::string Installed;  // the version found
  bool Ok = false;        // the check passed
  bool Found = false;     // the program is on PATH
  std::string Locked{};   // the version velk.lock fixes, when the check was held against it

  bool operator==(const CheckResult&) const = default;
};

// The outcome of checking the account in play.
struct AccountResult {
  std::string Name;    // empty: no account in play, so no line and no say in the verdict
  std::string Detail;  // what the line shows after the dash: the login found, or what is wrong
  bool Ok = true;

  bool operator==(const AccountResult&) const = default;
};

// True when every result is Ok (and for an empty list).
bool AllOk(const std::vector<CheckResult>& results);

}  // namespace velk::checker
