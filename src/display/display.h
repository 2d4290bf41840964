#pragma once
// The check report: one line per checked item, marked OK or FAIL, and the pass rule.

#include <optional>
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

// Whether a terminal gets colour (and other decoration such as progress): only when the stream
// is a terminal, and not when NO_COLOR (set and not empty) or TERM=dumb asks for plain output.
bool ColourWanted(bool isTerminal, const std::optional<std::string>& noColor,
                  const std::optional<std::string>& term);

// `text` wrapped in the green (ok) or red escape sequence when colour is on; as it is otherwise.
std::string Painted(std::string_view text, bool ok, Colour colour);

void PrintProviderResult(std::ostream& out, const CheckResult& r, Colour colour = Colour::Off);
// Prints nothing when no account is in play (empty Name).
void PrintAccountResult(std::ostream& out, const AccountResult& r, Colour colour = Colour::Off);
void PrintToolResults(std::ostream& out, const std::vector<CheckResult>& results,
                      Colour colour = Colour::Off);

}  // namespace velk::display
