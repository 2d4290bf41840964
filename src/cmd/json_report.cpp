/*
 * Builds JSON documents for checks, account lists, account status and failures, as trees of values
 * made from results computed elsewhere. Small builders turn one program, binding, account choice
 * or identity into a fragment, and checkJson, accountListJson and accountStatusJson put the
 * fragments under a schema version. A failure takes its own path: failureJson derives a kind and a
 * file from the error's text, and errorJson adds the line and column found there. The builders
 * only return values; printJson does the writing and marks the context. Absent data is mostly
 * written as null, so that a key stays present, while a few keys are left out instead.
 */
#include "cmd/json_report.h"

#include <ostream>

#include "base/strings.h"
#include "cmd/trust.h"
#include "cmd/context.h"
#include "config/config.h"
#include "account/adapter.h"
#include "platform/file.h"
#include "state/paths.h"

namespace velk::cmd {

namespace {

// A text that may be absent: null when empty.
json::Value textOrNull(std::string_view s) {
  if (s.empty()) return nullptr;
  // Copied into an owned string, so the value does not depend on the text behind the view.
  return std::string(s);
}

// The provider has no constraint, so no "required". "locked" only when the check was held
// against velk.lock (check --locked): the version the lock fixes, null when it fixes none.
json::Value programJson(const checker::CheckResult& r, bool withRequired, bool locked) {
  json::Value v = json::Value::object();
  v["name"] = r.Name;
  if (withRequired) v["required"] = textOrNull(r.Required);
  v["found"] = r.Found;
  v["version"] = textOrNull(r.Installed);
  if (locked) v["locked"] = textOrNull(r.Locked);
  v["ok"] = r.Ok;
  // Only for a name velk refused to look up, so that every other entry keeps its fields.
  if (!r.Problem.empty()) v["problem"] = r.Problem;
  // Left out when empty, like "problem": a reader tests whether the key exists, whereas "version"
  // is there either way and may be null.
  if (!r.Error.empty()) v["error"] = r.Error;
  return v;
}

}  // namespace

std::string_view accountSourceName(userconfig::AccountSource source) {
  switch (source) {
    case userconfig::AccountSource::Flag: return "flag";
    case userconfig::AccountSource::Env: return "env";
    case userconfig::AccountSource::Binding: return "binding";
    case userconfig::AccountSource::Project: return "project";
    case userconfig::AccountSource::None: break;
  }
  // Reached for None and for a value outside the enumeration, so the caller gets a word in either
  // case.
  return "none";
}

// The binding a choice came from: the config file, the binding's path as written and its line.
static json::Value bindingJson(const std::optional<userconfig::Binding>& bound) {
  if (!bound) return nullptr;
  json::Value b = json::Value::object();
  const auto file = state::userConfigFile();
  // The location is looked up again here, not taken from the binding. If that lookup fails, only
  // "config_file" becomes null; the path and line are still reported.
  b["config_file"] = file ? json::Value(platform::pathText(*file)) : json::Value(nullptr);
  b["path"] = bound->Path;
  b["line"] = bound->Line;
  return b;
}

json::Value accountSourceJson(const userconfig::AccountChoice& choice) {
  // checkJson adds its own keys to this object and accountStatusJson uses it as it is, so a field
  // added here shows up in both documents.
  json::Value v = json::Value::object();
  v["name"] = textOrNull(choice.Name);
  v["source"] = std::string(accountSourceName(choice.Source));
  // The source decides, not whether Bound is filled: a choice made by flag or environment gives a
  // null binding even if Bound holds one.
  v["binding"] = bindingJson(choice.Source == userconfig::AccountSource::Binding ? choice.Bound : std::nullopt);
  return v;
}

json::Value identityPolicyJson(const userconfig::IdentityChoice& choice) {
  if (choice.Source == userconfig::PolicySource::None) return nullptr;
  json::Value v = json::Value::object();
  json::Value emails = json::Value::array();
  for (const auto& e : choice.Policy.Emails) emails.push_back(e);
  // With no email patterns this is an empty array, not null; a policy that names just an
  // organisation gives [] beside its "org".
  v["email"] = std::move(emails);
  v["org"] = textOrNull(choice.Policy.Org);
  // Any source other than Binding and None is written as "project", so a new enumerator needs its
  // own case here.
  v["source"] = choice.Source == userconfig::PolicySource::Binding ? "binding" : "project";
  v["binding"] = bindingJson(choice.Source == userconfig::PolicySource::Binding ? choice.Bound : std::nullopt);
  return v;
}

json::Value identitySeenJson(const std::optional<checker::IdentitySeen>& seen) {
  // Null means nothing was seen of a login. An object whose fields are null means a login was
  // seen, but the provider left those details out.
  if (!seen) return nullptr;
  json::Value v = json::Value::object();
  v["email"] = textOrNull(seen->Email);
  v["login"] = textOrNull(seen->Login);
  v["org"] = textOrNull(seen->Org);
  v["org_name"] = textOrNull(seen->OrgName);
  return v;
}

json::Value checkJson(const Project& p, const Report& r, bool locked) {
  json::Value doc = json::Value::object();
  doc["schema_version"] = kJsonSchemaVersion;
  doc["project_file"] = platform::pathText(p.file);
  doc["provider"] = programJson(r.provider, false, locked);

  // Starts from the name, source and binding of the choice, then adds what the check found, so
  // both sit in one "account" object.
  json::Value account = accountSourceJson(p.accountChoice);
  account["ok"] = r.account.Ok;
  account["detail"] = textOrNull(accountDetailShown(p, r.account.Detail));
  account["identity_policy"] = identityPolicyJson(p.identity);
  account["identity_seen"] = identitySeenJson(r.account.Seen);
  doc["account"] = std::move(account);

  json::Value tools = json::Value::array();
  for (const auto& t : r.tools) tools.push_back(programJson(t, true, locked));
  doc["tools"] = std::move(tools);
  json::Value foreign = json::Value::array();
  for (const auto& f : r.foreign) {
    foreign.push_back(json::Value{{"path", f.path}, {"reason", f.reason}, {"replaced_by_install", f.replaceable}});
  }
  doc["foreign_files"] = std::move(foreign);
  const TrustState t = trustState(p);
  json::Value trust = json::Value::object();
  trust["state"] = std::string(trustKindName(t.kind));
  trust["sha256"] = p.digest;
  trust["launch_sha256"] = t.asks.digest();
  doc["trust"] = std::move(trust);
  // The verdict comes from the report; the trust state above is not fed into it. launchProvider
  // asks for trust separately, so "ok": true does not promise that a launch will go ahead.
  doc["ok"] = r.passed();
  return doc;
}

json::Value accountListJson(const account::Registry& accounts) {
  json::Value list = json::Value::array();
  for (const auto& [name, a] : accounts) {
    json::Value v = json::Value::object();
    v["name"] = name;
    v["provider"] = a.Provider;
    const bool profile = account::IsProfileBased(name, a);
    v["kind"] = profile ? "profile" : "legacy";
    json::Value dir = nullptr;
    if (profile) {
      // If the directory cannot be resolved, "profile_dir" stays null and the account is still
      // listed.
      if (auto root = account::ProfileDir(name, a)) dir = platform::pathText(*root);
    }
    // An account made with a profile whose directory is gone is no legacy account.
    const bool missing = !profile && !account::HasLegacyFields(a) && account::FindAdapter(a.Provider) != nullptr;
    // Overrides the "legacy" set above, which was chosen merely because the account did not count
    // as profile-based.
    if (missing) v["kind"] = "profile";
    if (missing) {
      // Gives the place where the profile belongs, so "profile_dir" can hold a path while
      // "profile_missing" is true.
      if (auto root = account::ProfileDir(name, a)) dir = platform::pathText(*root);
    }
    v["profile_dir"] = std::move(dir);
    v["profile_missing"] = missing;
    // Legacy fields: the user and the home are shown by the text list too; the key never is.
    v["user"] = textOrNull(a.User);
    v["codex_home"] = textOrNull(a.CodexHome);
    v["api_key_set"] = !a.APIKey.empty();
    // Only whether a command is set is told, as with the key; its text stays out of the document.
    v["credential_broker"] = !a.Command.empty();
    list.push_back(std::move(v));
  }
  json::Value doc = json::Value::object();
  doc["schema_version"] = kJsonSchemaVersion;
  doc["accounts"] = std::move(list);
  return doc;
}

std::string_view accountStateName(AccountStatus::State state) {
  switch (state) {
    case AccountStatus::State::LoggedIn: return "logged-in";
    case AccountStatus::State::NotLoggedIn: return "not-logged-in";
    case AccountStatus::State::Legacy: return "legacy";
    case AccountStatus::State::NoIdentityCheck: return "no-identity-check";
  }
  // Reached only by a value outside the four enumerators.
  return "";
}

json::Value accountStatusJson(const AccountStatus& status, const std::optional<userconfig::AccountChoice>& choice) {
  json::Value doc = json::Value::object();
  doc["schema_version"] = kJsonSchemaVersion;
  doc["name"] = status.name;
  doc["provider"] = status.provider;
  if (choice) {
    doc["resolved"] = accountSourceJson(*choice);
  } else {
    doc["resolved"] = nullptr;  // named on the command line
  }
  doc["state"] = std::string(accountStateName(status.state));
  // Three-valued: Legacy and NoIdentityCheck give null, because no check was made and false would
  // claim that the account is logged out.
  doc["logged_in"] = status.state == AccountStatus::State::LoggedIn      ? json::Value(true)
                     : status.state == AccountStatus::State::NotLoggedIn ? json::Value(false)
                                                                         : json::Value(nullptr);
  doc["identity"] = textOrNull(status.identity);
  return doc;
}

namespace {

// "line L, column C" in a message (the YAML and JSON readers name places so), or nullopt.
std::optional<std::pair<long, long>> placeIn(std::string_view message) {
  for (std::size_t at = message.find("line "); at != std::string_view::npos; at = message.find("line ", at + 1)) {
    long line = 0, column = 0;
    std::size_t i = at + 5;
    const std::size_t lineStart = i;
    while (i < message.size() && message[i] >= '0' && message[i] <= '9') line = line * 10 + (message[i++] - '0');
    if (i == lineStart || !message.substr(i).starts_with(", column ")) continue;
    // Steps over ", column ", which is 9 characters long.
    i += 9;
    const std::size_t colStart = i;
    while (i < message.size() && message[i] >= '0' && message[i] <= '9') column = column * 10 + (message[i++] - '0');
    if (i == colStart) continue;
    return std::pair{line, column};
  }
  return std::nullopt;
}
}  // namespace

void printJson(Context& ctx, const json::Value& doc) {
  ctx.jsonPrinted = true;
  ctx.out << json::write(doc) << std::flush;
}

bool jsonWanted(const Context& ctx) { return ctx.flags.json || ctx.flags.envShell == "json"; }

json::Value failureJson(const Error& e, bool commandLine, const std::filesystem::path& start) {
  const std::string& m = e.message();
  std::string_view kind = "error";
  std::optional<std::string> file;
  // The command-line flag wins over the text. The other kinds rest on how the message begins, so
  // rewording or wrapping those errors changes the kind reported.
  if (commandLine) {
    kind = "usage";
  } else if (m.starts_with("velk.yaml not found")) {
    kind = "no_project";
  } else if (m.starts_with("parsing velk.yaml") || m.starts_with("velk.yaml:") ||
             (m.starts_with("reading ") && m.find(config::kFileName) != std::string::npos)) {
    kind = "project_file";
    // If no path is found, the file stays unset and the search below may still take one from the
    // message.
    if (auto path = config::FindPath(start)) file = platform::pathText(*path);
  }
  if (!file) {
    // "parsing PATH: line L, column C: ..." names the file it read.
    const std::size_t at = m.find(": line ");
    const std::size_t from = m.rfind("parsing ", at);
    if (at != std::string::npos && from != std::string::npos && at > from + 8) {
      const std::string path = m.substr(from + 8, at - from - 8);
      // A name without a separator is not taken for a path, and "file" is then left out.
      if (path.find_first_of("/\\") != std::string::npos) file = path;
    }
  }
  return errorJson(e, kind, file);
}

json::Value errorJson(const Error& e, std::string_view kind, const std::optional<std::string>& file) {
  json::Value err = json::Value::object();
  err["kind"] = kind;
  err["message"] = e.message();
  if (file) err["file"] = *file;
  // "line" and "column" appear together or not at all.
  if (const auto place = placeIn(e.message())) {
    err["line"] = place->first;
    err["column"] = place->second;
  }
  json::Value doc = json::Value::object();
  doc["schema_version"] = kJsonSchemaVersion;
  doc["ok"] = false;
  doc["error"] = std::move(err);
  return doc;
}

}  // namespace velk::cmd
