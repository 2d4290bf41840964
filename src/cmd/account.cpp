// velk account add | list | remove | login | status | path

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "account/account.h"
#include "account/adapter.h"
#include "account/resolve.h"
#include "base/quote.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/flags.h"
#include "cmd/json_report.h"
#include "cmd/open_project.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace velk::cmd {
namespace fs = std::filesystem;

namespace {

// The provider's own login, attached to velk's console, inside the account's environment.
Result<void> runLogin(const std::string& provider, const std::vector<std::string>& argv,
                      const account::EnvList& env) {
  const std::string context = fmt::format("{} login failed", provider);
  auto program = platform::lookPathIn(argv.front(), std::nullopt);
  if (!program) return fail(wrap(context, program.error()));
  platform::RunOptions o;
  o.argv = argv;
  o.argv.front() = *program;
  o.env = env;
  o.ignoreInterrupts = true;  // Ctrl+C belongs to the login dialogue
  auto r = platform::runAttached(std::move(o));
  if (!r) return fail(wrap(context, r.error()));
  if (!r->success()) return fail(wrap(context, Error(platform::describeExit(*r))));
  return {};
}

// The account `status` reports on when no name is given: the one the project run would use
// (`accountFlag` is the --account value).
Result<userconfig::AccountChoice> projectAccount(std::string_view accountFlag) {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto project = openProject(*cwd, accountFlag, AccountStep::NameOnly);
  if (!project) return fail(wrap("no account name given and no velk.yaml found", project.error()));
  if (project->cfg.Account.empty()) {
    return fail(Error(
        "no account name given, no --account/VELK_ACCOUNT/binding resolved one, and velk.yaml has no "
        "'account' configured"));
  }
  return std::move(project->accountChoice);
}

}  // namespace

Result<void> runAccountAdd(const Args& args) {
  const std::string& name = args.at(0);
  account::Account a{
      .Provider = flags::accountProvider,
      .Token = flags::accountToken,
      .Command = flags::accountCommand,
      .User = flags::accountUser,
      .APIKey = flags::accountAPIKey,
      .CodexHome = flags::accountCodexHome,
  };
  if (!flags::accountDir.empty()) {
    auto dir = account::absolutePath(platform::pathFromText(flags::accountDir));
    if (!dir) return fail(wrap("resolving --dir", dir.error()));
    a.Dir = platform::pathText(*dir);
  }
  if (auto ok = account::ValidateProviderFields(a); !ok) return ok;

  if (account::HasLegacyFields(a)) {
    if (auto ok = account::Add(name, a); !ok) return ok;
    fmt::print("Account {} added ({}). Use 'account: {}' in velk.yaml.\n", quote(name), a.Provider, name);
    return {};
  }
  // The profile comes first and the registration last: an add cut short in between leaves a
  // directory that no account names, never an account without its profile.
  if (auto ok = account::validateName(name); !ok) return ok;
  // A command whose output no variable of the provider would carry would be kept and never run.
  if (const account::Adapter* adapter = account::FindAdapter(a.Provider);
      !a.Command.empty() && adapter != nullptr && adapter->CommandVar.empty()) {
    return fail(errorf("--command cannot sign in a {} account: {} reads no secret velk could hand it — run 'velk "
                       "account login {}' instead (--command works for claude and copilot accounts)",
                       a.Provider, a.Provider, name));
  }
  if (auto ok = account::CreateProfile(name, a); !ok) return fail(wrap("creating credential profile", ok.error()));
  if (auto ok = account::Add(name, a); !ok) return ok;
  auto root = account::ProfileDir(name, a);
  if (!root) return fail(root.error());
  fmt::print("Account {} added ({}, profile at {}).\n", quote(name), a.Provider, platform::pathText(*root));
  if (!flags::accountToken.empty()) {
    fmt::print("Seeded with the provided --token. Use 'account: {}' in velk.yaml, or 'velk account status {}' to verify it first.\n",
               name, name);
  } else {
    fmt::print("Run 'velk account login {}' to authenticate, then use 'account: {}' in velk.yaml.\n", name, name);
  }
  return {};
}

Result<void> runAccountList(const Args&) {
  auto accounts = account::List();
  if (!accounts) return fail(accounts.error());
  if (flags::json) {
    printJson(accountListJson(*accounts));
    return {};
  }
  if (accounts->empty()) {
    fmt::print("No accounts registered. Use 'velk account add' to add one.\n");
    return {};
  }
  fmt::print("Registered accounts:\n");
  for (const auto& [name, a] : *accounts) {  // std::map: names in byte order
    std::string detail;
    if (account::IsProfileBased(name, a)) {
      auto root = account::ProfileDir(name, a);
      detail = fmt::format("(profile: {})", root ? platform::pathText(*root) : std::string());
    } else if (!account::HasLegacyFields(a) && account::FindAdapter(a.Provider) != nullptr) {
      // Made with a profile that is gone: neither a working profile nor a legacy account.
      auto root = account::ProfileDir(name, a);
      detail = fmt::format("(profile directory missing: {} — run 'velk account login {}')",
                           root ? platform::pathText(*root) : std::string(), name);
    } else if (const account::Adapter* adapter = account::FindAdapter(a.Provider);
               adapter != nullptr && adapter->LegacyDetail) {
      detail = adapter->LegacyDetail(a);
    }
    if (!a.Command.empty()) detail += " [credential broker configured]";
    fmt::print("  {} — {} {}\n", safeText(name), safeText(a.Provider), safeText(detail));
  }
  return {};
}

Result<void> runAccountRemove(const Args& args) {
  const std::string& name = args.at(0);
  if (auto ok = account::Remove(name, flags::removeForce, flags::removeKeepCredentials); !ok) return ok;
  fmt::print("Account {} removed.\n", quote(name));
  return {};
}

Result<void> runAccountLogin(const Args& args) {
  const std::string& name = args.at(0);
  auto a = account::Get(name);
  if (!a) return fail(a.error());
  if (account::HasLegacyFields(*a)) {
    return fail(errorf(
        "account {} uses legacy credential fields, not a credential profile — remove them (or register a new "
        "account) to use 'velk account login'",
        quote(name)));
  }
  const account::Adapter* adapter = account::FindAdapter(a->Provider);
  if (adapter == nullptr) {
    return fail(errorf("provider {} does not support 'velk account login' yet", quote(a->Provider)));
  }
  if (auto ok = account::CreateProfile(name, *a); !ok) return fail(wrap("preparing credential profile", ok.error()));
  // velk's own environment, pointed at the profile just made.
  auto resolved = account::resolveRecord(name, *a, platform::currentEnvironment());
  if (!resolved) return fail(resolved.error());
  const fs::path& root = resolved->ProfileRoot;
  const auto& env = resolved->ProfileEnv;
  if (!env) return fail(env.error());
  if (auto ok = runLogin(a->Provider, adapter->LoginArgv(root, *a), *env); !ok) return ok;

  if (adapter->Identity) {
    auto id = adapter->Identity(root, *env, *a, {});
    if (id && id->LoggedIn) {
      fmt::print("Account {} is now logged in: {}\n", quote(name), safeText(id->Label));
      return {};
    }
  }
  fmt::print("Account {} login flow completed.\n", quote(name));
  return {};
}

// What `status` finds out about account `name`; the identity probe may run the provider.
Result<AccountStatus> accountStatus(const std::string& name) {
  auto record = account::Get(name);
  if (!record) return fail(record.error());
  auto resolved = account::resolveRecord(name, std::move(*record), platform::currentEnvironment());
  if (!resolved) return fail(resolved.error());
  AccountStatus s{name, resolved->Record.Provider, "", ""};
  if (resolved->isLegacy()) {
    s.state = "legacy";
    return s;
  }
  const account::Adapter* adapter = resolved->ProviderAdapter;
  if (adapter == nullptr || !adapter->Identity) {
    s.state = "no-identity-check";
    return s;
  }
  const auto& env = resolved->ProfileEnv;
  if (!env) return fail(env.error());
  auto id = adapter->Identity(resolved->ProfileRoot, *env, resolved->Record, {});
  if (!id) return fail(wrap("identity check failed", id.error()));
  s.state = id->LoggedIn ? "logged-in" : "not-logged-in";
  if (id->LoggedIn) s.identity = id->Label;
  return s;
}

Result<void> runAccountStatus(const Args& args) {
  std::optional<userconfig::AccountChoice> choice;
  std::string name;
  if (!args.empty()) {
    name = args.front();
  } else {
    auto resolved = projectAccount(flags::account);
    if (!resolved) return fail(resolved.error());
    name = resolved->Name;
    choice = std::move(*resolved);
  }
  const auto s = accountStatus(name);
  if (!s) return fail(s.error());
  if (flags::json) {
    printJson(accountStatusJson(*s, choice));
    return {};
  }
  const std::string who = safeText(s->name);
  const std::string provider = safeText(s->provider);
  if (s->state == "legacy") {
    fmt::print("{} — {} (legacy fields; no identity check available)\n", who, provider);
  } else if (s->state == "no-identity-check") {
    fmt::print("{} — {} (no identity check available for this provider)\n", who, provider);
  } else if (s->state == "logged-in") {
    fmt::print("{} — {}: logged in as {}\n", who, provider, safeText(s->identity));
  } else {
    fmt::print("{} — {}: not logged in. Run 'velk account login {}'.\n", who, provider, who);
  }
  return {};
}

Result<void> runAccountPath(const Args& args) {
  const std::string& name = args.at(0);
  auto a = account::Get(name);
  if (!a) return fail(a.error());
  auto root = account::ProfileDir(name, *a);
  if (!root) return fail(root.error());
  fmt::print("{}\n", safeText(platform::pathText(*root)));
  return {};
}

}  // namespace velk::cmd
