#include "platform/env.h"

#include <cstdlib>
#include <unordered_map>

extern char** environ;

namespace velk::platform {

EnvList currentEnvironment() {
  EnvList out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

static std::string_view entryName(std::string_view entry) {
  const auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

std::optional<std::string> envLookup(const EnvList& env, std::string_view name) {
  for (const auto& entry : env) {
    if (entry.size() > name.size() && entry[name.size()] == '=' &&
        std::string_view(entry).substr(0, name.size()) == name) {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

EnvList reduceEnv(const EnvList& env) {
  std::unordered_map<std::string_view, std::size_t> slot;
  EnvList out;
  out.reserve(env.size());
  for (const auto& entry : env) {
    const auto name = entryName(entry);
    if (auto it = slot.find(name); it != slot.end()) {
      out[it->second] = entry;
    } else {
      slot.emplace(name, out.size());
      out.push_back(entry);
    }
  }
  // slot's keys view into `env`, which outlives this function's use of them.
  return out;
}

}  // namespace velk::platform
