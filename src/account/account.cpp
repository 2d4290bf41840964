#include "account/account.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "account/adapter.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "state/files.h"
#include "state/paths.h"
#include "platform/abspath.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fileio.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace velk::account {
namespace fs = std::filesystem;

namespace {

constexpr platform::FileMode kAccountsMode = 0600;
constexpr platform::FileMode kProfileDirMode = 0700;

// The record's keys in the order they are written.
constexpr std::array<std::pair<const char*, std::string Account::*>, 7> kFields{{
    {"provider", &Account::Provider},
    {"dir", &Account::Dir},
    {"token", &Account::Token},
    {"command", &Account::Command},
    {"user", &Account::User},
    {"api_key", &Account::APIKey},
    {"codex_home", &Account::CodexHome},
}};

Result<Account> decodeAccount(std::string_view name, const json::Value& value) {
  Account a;
  if (value.is_null()) return a;
  if (!value.is_object()) {
    return fail(json::typeError(fmt::format("account {}", quote(name)), "an object", value));
  }
  // Keys match without regard to letter case; a later member overwrites an earlier one.
  for (const auto& [key, v] : value.items()) {
    for (const auto& [field, member] : kFields) {
      if (!equalFoldAscii(key, field)) continue;
      if (v.is_null()) break;
      if (!v.is_string()) {
        return fail(json::typeError(fmt::format("field {} of account {}", quote(key), quote(name)),
                                    "a string", v));
      }
      a.*member = v.get<std::string>();
      break;
    }
  }
  return a;
}

Result<Registry> readAccounts() {
  auto path = state::accountsFile();
  if (!path) return fail(path.error());
  return state::readStateFile<Registry>(*path, decodeAccounts);
}

// Under the registry's lock (withLock).
Result<void> writeAccounts(const Registry& accounts) {
  auto path = state::accountsFile();
  if (!path) return fail(path.error());
  auto data = encodeAccounts(accounts);
  if (!data) return fail(wrap("marshaling accounts", data.error()));
  return state::writeStateFile(*path, *data, kAccountsMode);
}

// Runs `change` holding the registry lock; the guard releases it on every way out.
template <typename F>
Result<void> withLock(F&& change) {
  auto path = state::accountsFile();
  if (!path) return fail(path.error());
  auto guard = state::lockStateFile(*path);
  if (!guard) return fail(guard.error());
  return std::forward<F>(change)();
}

bool isDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Drops trailing separators so that "a/b/" and "a/b" compare equal; a root ("/", "C:\\") keeps
// its own.
std::string withoutTrailingSlash(const fs::path& p) {
  std::string s = platform::pathText(p);
  const std::size_t keep = std::max<std::size_t>(1, platform::pathText(p.root_path()).size());
  while (s.size() > keep && platform::isPathSeparator(s.back())) s.pop_back();
  return s;
}

// A managed profile may only be deleted when it lies inside the accounts directory, both as
// written and once symbolic links on its way are resolved: a hand-edited registry name such as
// "../x" or "link/x" must never reach anything else.
bool insideAccountsDir(const fs::path& candidate, const fs::path& dir) {
  std::error_code ec;
  const fs::path absCandidate = fs::absolute(candidate, ec);
  if (ec) return false;
  const fs::path absDir = fs::absolute(dir, ec);
  if (ec) return false;
  const std::string lexCandidate = withoutTrailingSlash(absCandidate.lexically_normal());
  const std::string lexDir = withoutTrailingSlash(absDir.lexically_normal());
  if (lexCandidate == lexDir || !platform::isWithin(lexCandidate, lexDir)) return false;
  // The last element itself is removed as a link if it is one, so only its parent is resolved.
  const fs::path realParent = fs::canonical(platform::pathFromText(lexCandidate).parent_path(), ec);
  if (ec) return false;
  const fs::path realDir = fs::canonical(absDir, ec);
  if (ec) return false;
  const std::string parent = withoutTrailingSlash(realParent);
  const std::string base = withoutTrailingSlash(realDir);
  return platform::isWithin(parent, base);
}

}  // namespace

Result<void> validateName(std::string_view name) {
  if (name.empty()) return fail(Error("account name cannot be empty"));
  if (name == "." || name == "..") return fail(errorf("account name {} is not allowed", quote(name)));
  if (name.find_first_of("/\\:") != std::string_view::npos) {
    return fail(errorf("account name {} must not contain path separators or colons", quote(name)));
  }
  // Bytes below 0x20 are always whole characters in UTF-8.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return fail(errorf("account name {} must not contain control characters", quote(name)));
  }
  if (trimSpace(name) != name) {
    return fail(errorf("account name {} must not have leading or trailing whitespace", quote(name)));
  }
  if (name.ends_with('.')) return fail(errorf("account name {} must not end with a dot", quote(name)));
  // Windows refuses these as file names whatever follows the first dot; keeping them out here
  // keeps a registry portable between systems.
  static constexpr std::array<std::string_view, 22> kReserved{
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  std::string stem = toUpperAscii(name);
  stem = stem.substr(0, stem.find('.'));
  if (std::find(kReserved.begin(), kReserved.end(), stem) != kReserved.end()) {
    return fail(errorf("account name {} is a reserved device name on Windows", quote(name)));
  }
  return {};
}

Result<std::string> encodeAccounts(const Registry& accounts) {
  json::Value root = json::Value::object();
  for (const auto& [name, a] : accounts) {  // std::map keeps names in byte order
    json::Value record = json::Value::object();
    for (const auto& [key, field] : kFields) {
      const std::string& value = a.*field;
      if (value.empty() && field != &Account::Provider) continue;
      record[key] = value;
    }
    root[name] = std::move(record);
  }
  // Strict: invalid UTF-8 is refused rather than altered.
  auto text = json::writeStateText(root, json::InvalidUtf8::Refuse);
  if (!text) return fail(Error("an account name or field is not valid UTF-8"));
  return std::move(*text);
}

Result<Registry> decodeAccounts(std::string_view data) {
  auto root = json::parse(data);
  if (!root) return fail(root.error());
  Registry accounts;
  if (root->is_null()) return accounts;
  if (!root->is_object()) return fail(json::typeError("the file", "an object of accounts", *root));
  for (const auto& [name, value] : root->items()) {
    auto a = decodeAccount(name, value);
    if (!a) return fail(a.error());
    accounts[name] = std::move(*a);
  }
  return accounts;
}

Result<void> ensureAccountsDir() {
  if (auto made = state::ensureStateDir(); !made) return fail(made.error());
  auto dir = state::accountProfilesDir();
  if (!dir) return fail(dir.error());
  return state::makeDirs(*dir, kProfileDirMode);
}

Result<fs::path> absolutePath(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(p, ec);
  if (ec) return fail(osError("getwd", ec.value()));
  return platform::pathFromText(withoutTrailingSlash(abs.lexically_normal()));
}

Result<void> Add(const std::string& name, const Account& account) {
  if (auto ok = validateName(name); !ok) return ok;
  return withLock([&]() -> Result<void> {
    auto accounts = readAccounts();
    if (!accounts) return fail(accounts.error());
    (*accounts)[name] = account;
    return writeAccounts(*accounts);
  });
}

Result<Account> Get(const std::string& name) {
  auto accounts = readAccounts();
  if (!accounts) return fail(accounts.error());
  if (auto it = accounts->find(name); it != accounts->end()) return it->second;
  if (accounts->empty()) {
    return fail(notFoundf("account {} not found — no accounts registered. Run 'velk account add {}' first",
                          quote(name), name));
  }
  std::vector<std::string> names;
  for (const auto& [n, a] : *accounts) names.push_back(n);
  return fail(notFoundf("account {} not found. Registered accounts: {}", quote(name), join(names, ", ")));
}

Result<Registry> List() { return readAccounts(); }

Result<void> Remove(const std::string& name, bool force, bool keepCredentials) {
  return withLock([&]() -> Result<void> {
    auto accounts = readAccounts();
    if (!accounts) return fail(accounts.error());
    const auto it = accounts->find(name);
    if (it == accounts->end()) return fail(notFoundf("account {} not found", quote(name)));

    // An adopted directory belongs to the user and is never deleted.
    std::optional<fs::path> profile;
    if (it->second.Dir.empty()) {
      auto dir = state::accountProfilesDir();
      if (!dir) return fail(dir.error());
      const fs::path candidate = *dir / platform::pathFromText(name);
      if (isDirectory(candidate)) {
        if (!insideAccountsDir(candidate, *dir)) {
          return fail(errorf("refusing to remove {}: outside the accounts directory",
                             platform::pathText(candidate)));
        }
        profile = candidate;
      }
    }
    if (profile && !force && !keepCredentials) {
      return fail(errorf(
          "account {} has a credential profile at {} — pass --force to delete it or --keep-credentials to leave it on disk",
          quote(name), platform::pathText(*profile)));
    }
    accounts->erase(it);
    if (auto ok = writeAccounts(*accounts); !ok) return ok;
    if (profile && force && !keepCredentials) {
      std::error_code ec;
      fs::remove_all(*profile, ec);
      if (ec) return fail(wrap(fmt::format("removing {}", platform::pathText(*profile)), Error(ec.message())));
    }
    return {};
  });
}

Result<fs::path> ProfileDir(const std::string& name, const Account& account) {
  if (!account.Dir.empty()) return absolutePath(platform::pathFromText(account.Dir));
  if (auto ok = validateName(name); !ok) return fail(ok.error());
  auto dir = state::accountProfilesDir();
  if (!dir) return fail(dir.error());
  return *dir / platform::pathFromText(name);
}

bool IsProfileBased(const std::string& name, const Account& account) {
  auto dir = ProfileDir(name, account);
  return dir && isDirectory(*dir);
}

bool HasLegacyFields(const Account& account) {
  return !account.APIKey.empty() || !account.CodexHome.empty() || !account.User.empty();
}

Result<void> ValidateProviderFields(const Account& account) {
  const std::string& p = account.Provider;
  if (FindAdapter(p) != nullptr) return {};
  return fail(errorf("unknown provider {} — must be copilot, claude, codex, or opencode", quote(p)));
}

std::chrono::seconds credentialTimeout() {
  constexpr std::chrono::seconds kDefault{120};
  const std::string text = platform::getEnv("VELK_CREDENTIAL_TIMEOUT").value_or("");
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefault;
  }
  const long seconds = std::stol(text);
  return seconds < 1 ? kDefault : std::chrono::seconds(seconds);
}

Result<std::string> runCredentialCommand(const std::string& command, const fs::path& workDir,
                                         std::chrono::milliseconds timeout) {
  // "/bin/sh -c" here, "cmd /C" on Windows.
  platform::RunOptions o;
  o.in = platform::Stream::Null;
  o.out = platform::Stream::Capture;
  o.err = platform::Stream::Capture;  // collected, never shown: it may hold secrets or prompts
  if (!workDir.empty()) o.cwd = workDir;
  o.timeout = timeout;
  // A broker that hangs (a prompt nobody answers, a stuck agent) must not hang every run of
  // velk; at the limit it is ended together with whatever it started.
  o.ownProcessGroup = true;
  auto r = platform::runShellCommand(command, o);
  // The command names where the secret comes from, and often holds it: it is never shown.
  constexpr std::string_view kContext = "running credential command (not shown)";
  if (!r) return fail(wrap(kContext, r.error()));
  if (r->timedOut) {
    const auto ms = timeout.count();
    const std::string limit = ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
    return fail(wrap(kContext, errorf("no answer within {}, stopped (VELK_CREDENTIAL_TIMEOUT sets the limit in seconds)", limit)));
  }
  if (!r->success()) return fail(wrap(kContext, Error(platform::describeExit(*r))));
  return std::string(trimSpace(r->out));
}

Result<std::string> ResolveToken(const Account& account, const fs::path& workDir) {
  if (!account.Command.empty()) return runCredentialCommand(account.Command, workDir);
  return account.Token;
}

Result<std::string> ResolveAPIKey(const Account& account, const fs::path& workDir) {
  if (!account.Command.empty()) return runCredentialCommand(account.Command, workDir);
  return account.APIKey;
}

}  // namespace velk::account
