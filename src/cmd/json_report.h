#pragma once
// The machine-readable forms of `velk check`, `velk account list` and `velk account status`
// (--json): one JSON document on standard output. Their fields are documented in the README and
// kept stable; "schema_version" changes only when a field changes meaning or goes away.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/account.h"
#include "base/json.h"
#include "cmd/context.h"
#include "cmd/report.h"
#include "userconfig/userconfig.h"

namespace velk::cmd {

// 2: a failure prints a document too ({"schema_version", "ok": false, "error": {...}}).
inline constexpr int kJsonSchemaVersion = 2;

// "flag", "env", "binding", "project" or "none".
std::string_view accountSourceName(userconfig::AccountSource source);

// {"name", "source", "binding"}: where the account name came from; a binding's object names the
// config file, the binding's path as written and its line. Never holds a secret.
// `identity_policy`: the policy's patterns, organisation and source (null when none).
json::Value identityPolicyJson(const userconfig::IdentityChoice& choice);
// `identity_seen`: what the provider named of the login (null when it was not found logged in).
json::Value identitySeenJson(const std::optional<checker::IdentitySeen>& seen);

json::Value accountSourceJson(const userconfig::AccountChoice& choice);

// The whole check of a project as one document.
json::Value checkJson(const Project& p, const Report& r, bool locked = false);

// `velk account list --json`: every account with what the text list shows, never a secret.
json::Value accountListJson(const account::Registry& accounts);

// What `velk account status` found for one account.
struct AccountStatus {
  std::string name;
  std::string provider;
  enum class State {
    LoggedIn,
    NotLoggedIn,
    Legacy,           // legacy fields: no identity check
    NoIdentityCheck,  // the provider has none
  };
  State state = State::NoIdentityCheck;
  std::string identity;  // who it is logged in as (empty unless logged in)
};

// The state's word in the JSON document: "logged-in", "not-logged-in", "legacy" or
// "no-identity-check".
std::string_view accountStateName(AccountStatus::State state);

// `velk account status --json`; `choice` is how the name was resolved when none was given.
json::Value accountStatusJson(const AccountStatus& status, const std::optional<userconfig::AccountChoice>& choice);

// Writes the document to the run's output stream and notes in ctx.jsonPrinted that it did (a
// command prints at most one).
void printJson(Context& ctx, const json::Value& doc);

// The document of a failure: {"schema_version", "ok": false, "error": {"kind", "message", and
// "file", "line", "column" when the message names a place}}. `kind` is "usage" (a mistake in
// the command line), "no_project" (no velk.yaml found), "project_file" (velk.yaml unreadable or
// invalid) or "error" (any other failure, e.g. an unreadable state file).
json::Value errorJson(const Error& e, std::string_view kind, const std::optional<std::string>& file);

// Whether this run answers in JSON: --json, or `velk env --shell json`.
bool jsonWanted(const Context& ctx);

// The failure document for an error that reached the command line's end: `commandLine` says it
// was a mistake in the command line. The kind and the project file are read from the error;
// `start` is where a velk.yaml was looked for.
json::Value failureJson(const Error& e, bool commandLine, const std::filesystem::path& start);

}  // namespace velk::cmd
