#pragma once
// The machine-readable forms of `velk check`, `velk account list` and `velk account status`
// (--json): one JSON document on standard output. Their fields are documented in the README and
// kept stable; "schema_version" changes only when a field changes meaning or goes away.

#include <optional>
#include <string>
#include <string_view>

#include "account/account.h"
#include "base/json.h"
#include "cmd/report.h"
#include "userconfig/userconfig.h"

namespace velk::cmd {

inline constexpr int kJsonSchemaVersion = 1;

// "flag", "env", "binding", "project" or "none".
std::string_view accountSourceName(userconfig::AccountSource source);

// {"name", "source", "binding"}: where the account name came from; a binding's object names the
// config file, the binding's path as written and its line. Never holds a secret.
json::Value accountSourceJson(const userconfig::AccountChoice& choice);

// The whole check of a project as one document.
json::Value checkJson(const Project& p, const Report& r, bool locked = false);

// `velk account list --json`: every account with what the text list shows, never a secret.
json::Value accountListJson(const account::Registry& accounts);

// What `velk account status` found for one account.
struct AccountStatus {
  std::string name;
  std::string provider;
  // "logged-in", "not-logged-in", "legacy" (legacy fields, no identity check) or
  // "no-identity-check" (the provider has none)
  std::string state;
  std::string identity;  // who it is logged in as (empty unless logged in)
};

// `velk account status --json`; `choice` is how the name was resolved when none was given.
json::Value accountStatusJson(const AccountStatus& status, const std::optional<userconfig::AccountChoice>& choice);

// Writes the document to standard output.
void printJson(const json::Value& doc);

}  // namespace velk::cmd
