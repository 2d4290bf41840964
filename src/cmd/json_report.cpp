#include "cmd/json_report.h"

#include <iostream>

#include "platform/file.h"
#include "state/paths.h"

namespace velk::cmd {

namespace {

// A text that may be absent: null when empty.
json::Value textOrNull(std::string_view s) {
  if (s.empty()) return nullptr;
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
  return "none";
}

json::Value accountSourceJson(const userconfig::AccountChoice& choice) {
  json::Value v = json::Value::object();
  v["name"] = textOrNull(choice.Name);
  v["source"] = std::string(accountSourceName(choice.Source));
  if (choice.Source == userconfig::AccountSource::Binding && choice.Bound) {
    json::Value b = json::Value::object();
    const auto file = state::userConfigFile();
    b["config_file"] = file ? json::Value(platform::pathText(*file)) : json::Value(nullptr);
    b["path"] = choice.Bound->Path;
    b["line"] = choice.Bound->Line;
    v["binding"] = std::move(b);
  } else {
    v["binding"] = nullptr;
  }
  return v;
}

json::Value checkJson(const Project& p, const Report& r, bool locked) {
  json::Value doc = json::Value::object();
  doc["schema_version"] = kJsonSchemaVersion;
  doc["project_file"] = platform::pathText(p.file);
  doc["provider"] = programJson(r.provider, false, locked);

  json::Value account = accountSourceJson(p.accountChoice);
  account["ok"] = r.account.Ok;
  account["detail"] = textOrNull(accountDetailShown(p, r.account.Detail));
  doc["account"] = std::move(account);

  json::Value tools = json::Value::array();
  for (const auto& t : r.tools) tools.push_back(programJson(t, true, locked));
  doc["tools"] = std::move(tools);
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
      if (auto root = account::ProfileDir(name, a)) dir = platform::pathText(*root);
    }
    v["profile_dir"] = std::move(dir);
    // Legacy fields: the user and the home are shown by the text list too; the key never is.
    v["user"] = textOrNull(a.User);
    v["codex_home"] = textOrNull(a.CodexHome);
    v["api_key_set"] = !a.APIKey.empty();
    v["credential_broker"] = !a.Command.empty();
    list.push_back(std::move(v));
  }
  json::Value doc = json::Value::object();
  doc["schema_version"] = kJsonSchemaVersion;
  doc["accounts"] = std::move(list);
  return doc;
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
  doc["state"] = status.state;
  doc["logged_in"] = status.state == "logged-in"       ? json::Value(true)
                     : status.state == "not-logged-in" ? json::Value(false)
                                                       : json::Value(nullptr);
  doc["identity"] = textOrNull(status.identity);
  return doc;
}

void printJson(const json::Value& doc) { std::cout << json::write(doc) << std::flush; }

}  // namespace velk::cmd
