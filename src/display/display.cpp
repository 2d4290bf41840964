/*
 * Turns check results into report lines on a stream, at most one per result. The provider and tool
 * printers take a copy from shown, build the mark from Ok, then walk an if chain where the first
 * match picks the wording, so the order of the tests matters. The account printer has a single
 * wording.
 */
#include "display/display.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "base/quote.h"
#include "base/strings.h"

namespace velk::display {

namespace {

// A check result as shown: every field comes from velk.yaml or from a program's answer, so each
// goes through safeText and stays on its line.
CheckResult shown(const CheckResult& r) {
  CheckResult s = r;
  s.Name = safeText(r.Name);
  s.Required = safeText(r.Required);
  s.Installed = safeText(r.Installed);
  s.Error = safeText(r.Error);
  s.Locked = safeText(r.Locked);
  return s;
}

// "OK" or "FAIL", painted to match.
std::string mark(bool ok, Colour colour) { return Painted(ok ? "OK" : "FAIL", ok, colour); }

}  // namespace

std::string Painted(std::string_view text, bool ok, Colour colour) {
  if (colour == Colour::Off) return std::string(text);
  // The reset code ends the colour right after the text, so the rest of the line is not painted.
  return fmt::format("{}{}\x1b[0m", ok ? "\x1b[32m" : "\x1b[31m", text);
}

void PrintProviderResult(std::ostream& out, const CheckResult& result, Colour colour) {
  const CheckResult r = shown(result);
  const std::string m = mark(r.Ok, colour);
  // Problem is tested before Error and Ok, so its text is shown whatever the other fields say; the
  // mark still follows Ok alone.
  if (!r.Problem.empty()) {
    fmt::print(out, "  {}  provider: {} — {}\n", m, r.Name, r.Problem);
  } else if (!r.Error.empty()) {
    fmt::print(out, "  {}  provider: {} — {}\n", m, r.Name, r.Error);
  } else if (r.Ok) {
    fmt::print(out, "  {}  provider: {}\n", m, r.Name);
  } else if (!r.Locked.empty() && !r.Installed.empty()) {
    // Ok was taken above, so this is a failure: Installed 1.2.0 with Locked 1.3.0 ends the line in
    // "v1.2.0 (locked 1.3.0)".
    fmt::print(out, "  {}  provider: {} v{} (locked {})\n", m, r.Name, r.Installed, r.Locked);
  } else if (r.Found) {
    fmt::print(out, "  {}  provider: {} — found but could not determine version\n", m, r.Name);
  } else {
    fmt::print(out, "  {}  provider: {} — not found\n", m, r.Name);
  }
}

void PrintAccountResult(std::ostream& out, const AccountResult& r, Colour colour) {
  if (r.Name.empty()) return;
  fmt::print(out, "  {}  account: {} — {}\n", mark(r.Ok, colour), safeText(r.Name), safeText(r.Detail));
}

void PrintToolResults(std::ostream& out, const std::vector<CheckResult>& results, Colour colour) {
  for (const auto& result : results) {
    const CheckResult r = shown(result);
    const std::string m = mark(r.Ok, colour);
    if (!r.Problem.empty()) {
      fmt::print(out, "  {}  {} — {}\n", m, r.Name, r.Problem);
    } else if (!r.Error.empty()) {
      fmt::print(out, "  {}  {} — {}\n", m, r.Name, r.Error);
    } else if (r.Ok && !r.Required.empty()) {
      fmt::print(out, "  {}  {} v{} ({})\n", m, r.Name, r.Installed, r.Required);
    } else if (r.Ok && !r.Installed.empty()) {
      fmt::print(out, "  {}  {} v{}\n", m, r.Name, r.Installed);
    } else if (r.Ok) {
      fmt::print(out, "  {}  {}\n", m, r.Name);
    } else if (!r.Locked.empty() && !r.Installed.empty()) {
      // Tested before the constraint branches, so a failed tool with both versions known is
      // reported against the lock even when its constraint is invalid too.
      fmt::print(out, "  {}  {} v{} (locked {})\n", m, r.Name, r.Installed, r.Locked);
    } else if (r.Found && r.InvalidConstraint) {
      // Not a version mismatch: no version could ever meet it.
      fmt::print(out, "  {}  {} — invalid version constraint {}{}\n", m, r.Name, safeText(quote(result.Required)),
                 r.Installed.empty() ? std::string() : fmt::format(" (found v{})", r.Installed));
    } else if (!r.Installed.empty()) {
      // Locked is empty here, since a failure with both versions was taken above, so the line
      // names the requirement instead.
      fmt::print(out, "  {}  {} — version {}, required {}\n", m, r.Name, r.Installed, r.Required);
    } else if (r.Found) {
      fmt::print(out, "  {}  {} — found but could not determine version (required {})\n", m, r.Name,
                 r.Required);
    } else {
      fmt::print(out, "  {}  {} — not found\n", m, r.Name);
    }
  }
}

}  // namespace velk::display
