#pragma once
// What `velk env` prints: the difference between velk's own environment and the project's, as
// commands a shell evaluates (or one JSON document).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace velk::cmd {

struct EnvChanges {
  std::vector<std::pair<std::string, std::string>> set;  // in the project environment's order
  std::vector<std::string> unset;                        // in velk's environment's order
  std::vector<std::string> hidden;                       // secrets left out of `set`
};

// The changes that turn `from` into `to` (both reduced first: later entries win). A variable
// of `to` that `isSecret` names goes to `hidden` instead of `set` unless `showSecrets`.
EnvChanges envChanges(const platform::EnvList& from, const platform::EnvList& to, bool showSecrets);

// Whether a variable's value is a credential by its name: it holds a token, a key, a secret,
// a password or a credential (ANTHROPIC_API_KEY, COPILOT_GITHUB_TOKEN, ...).
bool secretName(std::string_view name);

// The changes as commands for `shell` ("bash", "zsh", "fish", "powershell"), or nullopt for a
// shell velk does not know. Values are quoted so that the shell takes them as they are, with no
// expansion; a name no shell can spell (not letters, digits and "_") is left out.
std::optional<std::string> envScript(const EnvChanges& changes, std::string_view shell);

}  // namespace velk::cmd
