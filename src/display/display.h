#pragma once
// The check report: one line per checked item, marked OK or FAIL, and the pass rule.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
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
void PrintAccountResult(std::ostream& out, const CheckResult& r, Colour colour = Colour::Off);
void PrintToolResults(std::ostream& out, const std::vector<CheckResult>& results,
                      Colour colour = Colour::Off);

// True when every result is Ok (and for an empty list).
bool AllOk(const std::vector<CheckResult>& results);

}  // namespace velk::display
