#pragma once
// An identity policy: who a project's assistant must be signed in as. A project states it in
// velk.yaml, the user per directory tree in ~/.velk/config.yaml; the account check compares it
// with what the provider reports and refuses anything it cannot confirm.

#include <string>
#include <string_view>
#include <vector>

namespace velk {

struct IdentityPolicy {
  // E-mail patterns, any one of which the signed-in address must match: "*" stands for any run
  // of characters, "?" for one; letter case is ignored, as mail systems ignore it.
  std::vector<std::string> Emails;
  // The organisation, as the provider reports it (its id or its name); compared exactly.
  std::string Org;

  bool empty() const { return Emails.empty() && Org.empty(); }
  bool operator==(const IdentityPolicy&) const = default;
};

// Whether `text` matches `pattern` ("*" any run, "?" one character, ASCII letter case ignored).
bool emailMatches(std::string_view pattern, std::string_view text);

// The patterns as a person reads them: "*@acme.com", "*@acme.com or jane@acme.org".
std::string emailsText(const std::vector<std::string>& patterns);

}  // namespace velk
