/*
 * Holds the per-provider knowledge as a table of records with callbacks, and the shared steps that
 * run on it. CreateProfile looks a record up, makes the profile root and its sub-directories, then
 * runs the record's optional preparation. BuildEnv asks the record for its variables, strips
 * inherited logins from the base environment and lays the new variables on top. The table is built
 * once on first use and never changed, so the pointers and name views handed out refer straight
 * into it.
 */
#include "account/adapter.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/quote.h"
#include "state/files.h"
#include "platform/file.h"

namespace velk::account {
namespace fs = std::filesystem;

namespace {

// NAME=<absolute root/sub>
Result<std::string> pathVar(std::string_view name, const fs::path& root, std::string_view sub) {
  // Made absolute because the provider may run in another working directory than velk. With velk
  // in /w, root "p" and sub "claude", CLAUDE_CONFIG_DIR becomes /w/p/claude.
  auto abs = absolutePath(root / sub);
  if (!abs) return fail(abs.error());
  return std::string(name) + "=" + platform::pathText(*abs);
}

// A profile account takes its key from Command alone: Env reads neither Token nor APIKey, and the
// stored APIKey matters only to LegacyEnv.
Adapter claudeAdapter() {
  Adapter a;
  a.Provider = "claude";
  a.Dirs = {"claude"};
  a.Env = [](const fs::path& root, const Account& account, const fs::path& workDir) -> Result<EnvList> {
    auto dir = pathVar("CLAUDE_CONFIG_DIR", root, "claude");
    if (!dir) return fail(dir.error());
    EnvList env{*dir, "DISABLE_AUTOUPDATER=1"};
    // A credential command's output is the account's API key; without one the login kept in the
    // profile counts.
    if (!account.Command.empty()) {
      // A failing command fails the whole environment; going on without the key would let claude
      // run under whatever login the profile holds.
      auto key = runCredentialCommand(account.Command, workDir);
      if (!key) return fail(key.error());
      // Empty output sets no variable, so the login kept in the profile counts, just as without a
      // command.
      if (!key->empty()) env.push_back("ANTHROPIC_API_KEY=" + *key);
    }
    return env;
  };
  // claude takes a key or token from any of these before the login in CLAUDE_CONFIG_DIR (its
  // "auth status" then reports logged in whatever the profile holds), and the USE_ switches make
  // it sign in to a cloud provider instead.
  a.Scrub = {"ANTHROPIC_API_KEY",
             "ANTHROPIC_AUTH_TOKEN",
             "CLAUDE_CODE_OAUTH_TOKEN",
             "CLAUDE_CODE_OAUTH_REFRESH_TOKEN",
             "CLAUDE_CODE_API_KEY_FILE_DESCRIPTOR",
             "CLAUDE_CODE_OAUTH_TOKEN_FILE_DESCRIPTOR",
             "CLAUDE_CODE_USE_BEDROCK",
             "CLAUDE_CODE_USE_VERTEX",
             "CLAUDE_CODE_USE_FOUNDRY",
             "CLAUDE_SECURESTORAGE_CONFIG_DIR"};
  a.CommandVar = "ANTHROPIC_API_KEY";
  a.ProfileVars = {"CLAUDE_CONFIG_DIR"};
  // These names stand in Scrub as well: Scrub removes inherited values, while this list only
  // exempts the names in LoginVariableOwner.
  a.Switches = {"CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"};
  a.Prepare = [](const fs::path& root, const Account&) { return mkdirProfile(root / "claude"); };
  // Neither root nor account reaches the check, so `env` must already carry CLAUDE_CONFIG_DIR for
  // the answer to concern this profile.
  a.Identity = [](const fs::path&, const EnvList& env, const Account&, const fs::path& workDir) {
    return runIdentityCheck(env, {"claude", "auth", "status", "--json"}, parseClaudeIdentity, kProbeProgramTimeout,
                            workDir);
  };
  a.LoginArgv = [](const fs::path&, const Account&) {
    return std::vector<std::string>{"claude", "auth", "login"};
  };
  // The output of Command takes precedence over the stored APIKey, and a failing command is an
  // error rather than a fallback to that key.
  a.LegacyEnv = [](const EnvList& base, const Account& account, const fs::path& workDir) -> Result<EnvList> {
    auto key = ResolveAPIKey(account, workDir);
    if (!key) return fail(key.error());
    return platform::setEnvVar(base, "ANTHROPIC_API_KEY", *key);
  };
  a.LegacyDetail = [](const Account&) { return std::string("(api key set)"); };  // never the key itself
  return a;
}

// Codex gets no secret from velk: Env ignores the account and CommandVar stays empty, so the login
// has to live in the profile's own home directory.
Adapter codexAdapter() {
  Adapter a;
  a.Provider = "codex";
  a.Dirs = {"codex"};
  a.Env = [](const fs::path& root, const Account&, const fs::path&) -> Result<EnvList> {
    auto home = pathVar("CODEX_HOME", root, "codex");
    if (!home) return fail(home.error());
    return EnvList{*home};
  };
  // Keys and tokens codex reads beside its home's auth.json, and the workload-identity login.
  a.Scrub = {"CODEX_API_KEY",
             "OPENAI_API_KEY",
             "CODEX_ACCESS_TOKEN",
             "CODEX_SQLITE_HOME",
             "OPENAI_IDENTITY_TOKEN_FILE",
             "OPENAI_IDENTITY_TOKEN_SOURCE",
             "OPENAI_FEDERATION_RULE_ID"};
  a.ProfileVars = {"CODEX_HOME"};
  // The directory comes first because the configuration is written into it. CreateProfile has
  // already made it by then; repeating the step lets Prepare work without relying on that.
  a.Prepare = [](const fs::path& root, const Account&) -> Result<void> {
    if (auto ok = mkdirProfile(root / "codex"); !ok) return ok;
    return seedCodexConfig(root / "codex");
  };
  a.Identity = [](const fs::path&, const EnvList& env, const Account&, const fs::path& workDir) {
    return runIdentityCheck(env, {"codex", "login", "status"}, parseCodexIdentity, kProbeProgramTimeout, workDir);
  };
  a.LoginArgv = [](const fs::path&, const Account&) {
    return std::vector<std::string>{"codex", "login"};
  };
  // CodexHome is passed on exactly as stored, without the absolute-path step that pathVar applies
  // to a profile.
  a.LegacyEnv = [](const EnvList& base, const Account& account, const fs::path&) -> Result<EnvList> {
    return platform::setEnvVar(base, "CODEX_HOME", account.CodexHome);
  };
  a.LegacyDetail = [](const Account& account) { return "(home: " + account.CodexHome + ")"; };
  return a;
}

// Copilot needs two locations, its own home and gh's configuration, since the login command is
// gh's. Its legacy form survives only as messages: LegacyRemoved is set and LegacyEnv is left
// empty.
Adapter copilotAdapter() {
  Adapter a;
  a.Provider = "copilot";
  a.Dirs = {"copilot", "gh"};
  a.Env = [](const fs::path& root, const Account& account, const fs::path& workDir) -> Result<EnvList> {
    auto home = pathVar("COPILOT_HOME", root, "copilot");
    if (!home) return fail(home.error());
    auto gh = pathVar("GH_CONFIG_DIR", root, "gh");
    if (!gh) return fail(gh.error());
    EnvList env{*home, *gh, "COPILOT_AUTO_UPDATE=false"};
    // Yields the command's output if Command is set, otherwise the stored Token. When the result
    // is empty the variable is left out, and the logins stored in the two directories count.
    auto token = ResolveToken(account, workDir);
    if (!token) return fail(token.error());
    if (!token->empty()) env.push_back("COPILOT_GITHUB_TOKEN=" + *token);
    return env;
  };
  // The tokens copilot and gh take before a stored login (enterprise hosts included), and the
  // key of a model provider of the user's own that copilot would use instead of GitHub's.
  a.Scrub = {"COPILOT_GITHUB_TOKEN",
             "GH_TOKEN",
             "GITHUB_TOKEN",
             "GH_ENTERPRISE_TOKEN",
             "GITHUB_ENTERPRISE_TOKEN",
             "COPILOT_PROVIDER_API_KEY",
             "COPILOT_PROVIDER_API_KEY_COMMAND",
             "COPILOT_PROVIDER_BEARER_TOKEN"};
  a.CommandVar = "COPILOT_GITHUB_TOKEN";
  a.ProfileVars = {"COPILOT_HOME", "GH_CONFIG_DIR"};
  a.Identity = [](const fs::path&, const EnvList& env, const Account&, const fs::path& workDir) {
    return copilotIdentity(env, workDir);
  };
  a.LoginArgv = [](const fs::path&, const Account&) {
    // Without this flag gh prefers the system's credential store, which all accounts share; with
    // it the token is written to a file under GH_CONFIG_DIR, inside the profile.
    return std::vector<std::string>{"gh", "auth", "login", "--insecure-storage"};
  };
  a.LegacyRemoved = [](std::string_view name) {
    return fmt::format("uses the removed 'gh auth switch' method — re-add without --user to get a "
                       "credential profile, then run 'velk account login {}'",
                       name);
  };
  a.LegacyDetail = [](const Account& account) {
    return "(user: " + account.User + " — legacy, gh auth switch removed; re-add without --user)";
  };
  return a;
}

Adapter opencodeAdapter() {
  Adapter a;
  a.Provider = "opencode";
  a.Dirs = {"opencode"};
  a.Env = [](const fs::path& root, const Account&, const fs::path&) -> Result<EnvList> {
    // XDG_DATA_HOME is a general base directory, not one of opencode's own, so other programs that
    // honour it and inherit this environment keep their data in the profile too.
    auto data = pathVar("XDG_DATA_HOME", root, "opencode");
    if (!data) return fail(data.error());
    return EnvList{*data};
  };
  // opencode signs in to model providers with its auth.json or with any provider key it finds in
  // the environment ("opencode auth list" counts every *_API_KEY it knows as a credential).
  a.Scrub = {"OPENCODE_AUTH_CONTENT", "OPENCODE_API_KEY", "OPENCODE_CONSOLE_TOKEN", "ANTHROPIC_AUTH_TOKEN", "*_API_KEY"};
  a.ProfileVars = {"XDG_DATA_HOME"};
  a.Identity = [](const fs::path&, const EnvList& env, const Account&, const fs::path& workDir) {
    return opencodeIdentity(env, workDir);
  };
  a.LoginArgv = [](const fs::path&, const Account&) {
    return std::vector<std::string>{"opencode", "auth", "login"};
  };
  return a;
}

}  // namespace

// Initialisation of a local static is thread-safe, so concurrent first calls still build one
// table. The transparent std::less<> lets FindAdapter search with a string_view without making a
// string.
const std::map<std::string, Adapter, std::less<>>& Adapters() {
  static const std::map<std::string, Adapter, std::less<>> table = [] {
    std::map<std::string, Adapter, std::less<>> t;
    // Elements of an initializer list are const, so each is copied into `a`, which can then be
    // moved into the map.
    for (auto a : {claudeAdapter(), codexAdapter(), copilotAdapter(), opencodeAdapter()}) {
      std::string key = a.Provider;
      t.emplace(std::move(key), std::move(a));
    }
    return t;
  }();
  return table;
}

// The views point at the map's keys, which stay put because the table is never modified. The map's
// order gives claude, codex, copilot, opencode.
std::span<const std::string_view> ProviderNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& entry : Adapters()) v.push_back(entry.first);
    return v;
  }();
  return names;
}

// The match is exact, letter case included: "Claude" finds nothing. The pointer refers into the
// static table and must not be freed.
const Adapter* FindAdapter(std::string_view provider) {
  const auto& table = Adapters();
  const auto it = table.find(provider);
  return it == table.end() ? nullptr : &it->second;
}

// Asks scrubEnv instead of comparing names: a one-entry environment that comes back empty means
// the name matched. The first provider in table order wins, so ANTHROPIC_API_KEY belongs to claude
// although opencode's "*_API_KEY" covers it too, while FOO_API_KEY falls through to opencode.
const Adapter* LoginVariableOwner(std::string_view name) {
  const EnvList probe{std::string(name) + "="};
  for (const auto& [provider, a] : Adapters()) {
    // Matched as the scrub matches (exact names, "*SUFFIX" patterns): what it would remove.
    if (scrubEnv(probe, a.Switches).empty()) continue;
    // A copy, because the table is const and the other two kinds of owned names are appended to
    // it.
    std::vector<std::string> owned = a.Scrub;
    owned.insert(owned.end(), a.ProfileVars.begin(), a.ProfileVars.end());
    if (!a.CommandVar.empty()) owned.push_back(a.CommandVar);
    if (scrubEnv(probe, owned).empty()) return &a;
  }
  return nullptr;
}

// Profile directories hold credentials: owner only.
Result<void> mkdirProfile(const fs::path& dir) { return state::makeDirs(dir, 0700); }

// The directory must exist already. Looking at the entry itself, not at a link's target, makes
// even a dangling symbolic link count as present, so it is never replaced.
Result<void> seedCodexConfig(const fs::path& codexDir) {
  const fs::path path = codexDir / "config.toml";
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  if (!ec) return {};  // whatever is there belongs to the user
  // Only a missing entry may lead to the write. After any other error, such as denied permission,
  // a user's file might still be there.
  if (ec.value() != ENOENT) return fail(osError("lstat", platform::pathText(path), ec.value()));
  return state::WriteFileAtomic(path, kCodexConfig, 0600);
}

// Safe to repeat after a partial failure, since each step accepts what already exists; nothing is
// rolled back on error.
Result<void> CreateProfile(const std::string& name, const Account& account) {
  const Adapter* adapter = FindAdapter(account.Provider);
  if (adapter == nullptr) {
    return fail(errorf("provider {} does not support credential profiles yet", quote(account.Provider)));
  }
  // An adopted directory lies wherever the user chose, so the managed accounts directory isn't
  // needed for it.
  if (account.Dir.empty()) {
    if (auto ok = ensureAccountsDir(); !ok) return ok;
  }
  auto root = ProfileDir(name, account);
  if (!root) return fail(root.error());
  if (auto ok = mkdirProfile(*root); !ok) return ok;
  for (const auto& sub : adapter->Dirs) {
    if (auto ok = mkdirProfile(*root / sub); !ok) return ok;
  }
  // Runs last because it may write into the sub-directories, as codex's does.
  if (adapter->Prepare) return adapter->Prepare(*root, account);
  return {};
}

// Scrubbing must come before merging, and must touch `base` only: claude's Env may set
// ANTHROPIC_API_KEY, which is also in its Scrub, so the reverse order would drop the account's own
// key. Env may run the credential command, so a call can block until that command's time limit,
// and its failure yields no environment at all.
Result<EnvList> BuildEnv(const Adapter& adapter, const fs::path& root, const EnvList& base,
                         const Account& account, const fs::path& workDir) {
  auto vars = adapter.Env(root, account, workDir);
  if (!vars) return fail(vars.error());
  return mergeEnvKV(scrubEnv(base, adapter.Scrub), *vars);
}

}  // namespace velk::account
