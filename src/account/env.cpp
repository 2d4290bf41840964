#include "account/env.h"

#include <algorithm>

namespace velk::account {
namespace {

std::string_view entryName(std::string_view entry) {
  return entry.substr(0, std::min(entry.find('='), entry.size()));
}

bool hasName(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
}

}  // namespace

EnvList scrubEnv(const EnvList& env, const std::vector<std::string>& names) {
  if (names.empty()) return env;
  EnvList out;
  out.reserve(env.size());
  for (const auto& entry : env) {
    const auto name = entryName(entry);
    if (std::find(names.begin(), names.end(), name) == names.end()) out.push_back(entry);
  }
  return out;
}

EnvList mergeEnvKV(const EnvList& env, const std::vector<std::string>& entries) {
  EnvList out = env;
  for (const auto& entry : entries) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    out = replaceEnvVar(out, std::string_view(entry).substr(0, eq), std::string_view(entry).substr(eq + 1));
  }
  return out;
}

EnvList replaceEnvVar(const EnvList& env, std::string_view name, std::string_view value) {
  EnvList out = env;
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& e : out) {
    if (hasName(e, name)) {
      e = std::move(entry);
      return out;
    }
  }
  out.push_back(std::move(entry));
  return out;
}

std::string envValue(const EnvList& env, std::string_view name) {
  for (const auto& e : env) {
    if (hasName(e, name)) return e.substr(name.size() + 1);
  }
  return {};
}

}  // namespace velk::account
