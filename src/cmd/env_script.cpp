#include "cmd/env_script.h"

#include <algorithm>
#include <map>

#include "base/strings.h"

namespace velk::cmd {

namespace {

bool shellName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// 'value' for sh-like shells: inside single quotes nothing is special but the quote itself.
std::string posixQuoted(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// 'value' for fish: inside single quotes only \' and \\ are escapes.
std::string fishQuoted(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// 'value' for PowerShell: a quote is doubled (its typographic quotes count as quotes too).
std::string powershellQuoted(std::string_view v) {
  std::string out = "'";
  for (std::size_t i = 0; i < v.size(); ++i) {
    out += v[i];
    if (v[i] == '\'') out += '\'';
    // U+2018..U+201B are single quotes to PowerShell: E2 80 98..9B.
    if (v.substr(i).starts_with("\xe2\x80") && i + 2 < v.size() && static_cast<unsigned char>(v[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(v[i + 2]) <= 0x9b) {
      out.append(v.substr(i + 1, 2));
      out.append(v.substr(i, 3));
      i += 2;
    }
  }
  return out + "'";
}

}  // namespace

bool secretName(std::string_view name) {
  const std::string upper = toUpperAscii(name);
  for (std::string_view word : {"TOKEN", "KEY", "SECRET", "PASSWORD", "PASSWD", "CREDENTIAL", "AUTH_CONTENT"}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

EnvChanges envChanges(const platform::EnvList& from, const platform::EnvList& to, bool showSecrets) {
  const platform::EnvList before = platform::reduceEnv(from);
  const platform::EnvList after = platform::reduceEnv(to);
  EnvChanges c;
  for (const auto& entry : after) {
    const std::string_view name = platform::envEntryName(entry);
    const std::string value = entry.size() > name.size() ? entry.substr(name.size() + 1) : "";
    bool same = false;
    for (const auto& old : before) {
      if (platform::sameEnvName(platform::envEntryName(old), name)) {
        same = old == entry;
        break;
      }
    }
    if (same) continue;
    if (!showSecrets && secretName(name)) {
      c.hidden.emplace_back(name);
      continue;
    }
    c.set.emplace_back(std::string(name), value);
  }
  for (const auto& old : before) {
    const std::string_view name = platform::envEntryName(old);
    const bool kept = std::ranges::any_of(after, [&](const std::string& e) {
      return platform::sameEnvName(platform::envEntryName(e), name);
    });
    if (!kept) c.unset.emplace_back(name);
  }
  return c;
}

std::optional<std::string> envScript(const EnvChanges& changes, std::string_view shell) {
  std::string out;
  if (shell == "bash" || shell == "zsh") {
    for (const auto& name : changes.unset) {
      if (shellName(name)) out += "unset " + name + "\n";
    }
    for (const auto& [name, value] : changes.set) {
      if (shellName(name)) out += "export " + name + "=" + posixQuoted(value) + "\n";
    }
    return out;
  }
  if (shell == "fish") {
    for (const auto& name : changes.unset) {
      if (shellName(name)) out += "set -e " + name + "\n";
    }
    for (const auto& [name, value] : changes.set) {
      if (!shellName(name)) continue;
      out += "set -gx " + name;
      // fish keeps a variable named like PATH as a list and joins it with ":" for programs: one
      // element per entry, so that every version of fish exports the same text.
      if (name.ends_with("PATH")) {
        for (const auto& part : split(value, ":")) out += " " + fishQuoted(part);
      } else {
        out += " " + fishQuoted(value);
      }
      out += "\n";
    }
    return out;
  }
  if (shell == "powershell") {
    for (const auto& name : changes.unset) {
      if (shellName(name)) out += "Remove-Item -ErrorAction SilentlyContinue Env:" + name + "\n";
    }
    for (const auto& [name, value] : changes.set) {
      if (shellName(name)) out += "$env:" + name + " = " + powershellQuoted(value) + "\n";
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace velk::cmd
