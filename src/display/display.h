#pragma once
// The check report: one line per checked item, marked OK or FAIL, and the pass rule.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "checker/result.h"

namespace velk::display {

using checker::AccountResult;
using checker::CheckResult;

// Whether the report is coloured: OK in green and FAIL in red (and the verdict line to match).
enum class Colour { Off, On };

// `text` wrapped in the green (ok) or red escape sequence when colour is on; as it is otherwise.
std::string Painted(std::string_view text, bool ok, Colour colour);

void PrintProviderResult(std::ostream& out, const CheckResult& r, Colour colour = Colour::Off);
// Prints nothing when no account is in play (empty Name).
void PrintAccountResult(std::ostream& out, const AccountResult& r, Colour colour = Colour::Off);
void PrintToolResults(std::ostream& out, const std::vector<CheckResult>& results,
                      Colour colour = Colour::Off);

}  // namespace velk::display
