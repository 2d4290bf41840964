#pragma once
// The account registry (~/.velk/accounts.json), account names, credential-profile paths and the
// credential broker. Several accounts per provider live side by side; each account's provider
// program is pointed at a profile directory of its own so that logins never mix.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::account {

// One registered account. The name is not part of the record: it is the key it is stored under.
struct Account {
  std::string Provider = {};   // "claude", "codex", "copilot" or "opencode"
  std::string Dir = {};        // adopted profile root (absolute) instead of the managed one
  std::string Token = {};      // pre-provisioned credential handed to the provider (copilot)
  std::string Command = {};    // credential broker; its trimmed output replaces Token / APIKey
  std::string User = {};       // legacy: GitHub user of the removed copilot method
  std::string APIKey = {};     // legacy: Claude API key, set at launch
  std::string CodexHome = {};  // legacy: Codex home directory, set at launch

  bool operator==(const Account&) const = default;
};

using Registry = std::map<std::string, Account>;

// Registry operations. Add and Remove run under the registry lock; Get and List read without it.
Result<void> Add(const std::string& name, const Account& account);
Result<Account> Get(const std::string& name);
Result<Registry> List();
Result<void> Remove(const std::string& name, bool force, bool keepCredentials);

// The credential-profile root: the adopted Dir made absolute, or the managed directory under the
// accounts directory (after the name rules). Nothing is created.
Result<std::filesystem::path> ProfileDir(const std::string& name, const Account& account);
// Whether the profile root exists and is a directory.
bool IsProfileBased(const std::string& name, const Account& account);
// Whether the record carries User, APIKey or CodexHome.
bool HasLegacyFields(const Account& account);
Result<void> ValidateProviderFields(const Account& account);

// Secrets: the broker's output when Command is set, otherwise the stored field. The broker runs in
// `workDir` (empty: velk's own working directory), the project's directory for a project run.
Result<std::string> ResolveToken(const Account& account, const std::filesystem::path& workDir = {});
Result<std::string> ResolveAPIKey(const Account& account, const std::filesystem::path& workDir = {});

// How long a credential command may run: VELK_CREDENTIAL_TIMEOUT (whole seconds, at least 1) or
// 120 s, long enough for a password manager's prompt to be answered.
std::chrono::seconds credentialTimeout();

// --- pieces shared inside the module and with its tests ---

// The seven name rules, first broken rule decides the message.
Result<void> validateName(std::string_view name);

// Runs COMMAND through /bin/sh -c in `workDir` (empty: velk's own) with no standard input;
// standard error is collected and dropped (brokers may print secrets or prompts there). Returns
// trimmed standard output. The command text is never part of an error: it may hold a secret.
// A command still running after `timeout` is ended with everything it started.
// Errors: "running credential command (not shown): exit status 4",
// "running credential command (not shown): no answer within 120 s, stopped".
Result<std::string> runCredentialCommand(const std::string& command, const std::filesystem::path& workDir = {},
                                         std::chrono::milliseconds timeout = credentialTimeout());

// accounts.json content: two-space indentation, names in byte order, empty optional keys left
// out, <, > and & escaped, no final line feed, "{}" when empty.
Result<std::string> encodeAccounts(const Registry& accounts);
// Decodes accounts.json content (null is empty; keys matched without regard to letter case).
Result<Registry> decodeAccounts(std::string_view data);

// Creates ~/.velk and the directory of the managed profiles.
Result<void> ensureAccountsDir();
// The path made absolute against the working directory and cleaned ("." and ".." resolved,
// no trailing separator).
Result<std::filesystem::path> absolutePath(const std::filesystem::path& p);

}  // namespace velk::account
