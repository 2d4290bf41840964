// velk account add | list | remove | login | status | path

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "account/account.h"
#include "account/adapter.h"
#include "account/resolve.h"
#include "base/quote.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/context.h"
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
Result<void> runLogin(std::ostream& out, const std::string& provider,
                      const std::vector<std::string>& argv, const account::EnvList& env) {
  // Prefix for each way this can fail: program not found, not started, or ended without success.
  const std::string context = fmt::format("{} login failed", provider);
  auto program = platform::lookPathIn(argv.front(), std::nullopt);
  if (!program) return fail(wrap(context, program.error()));
  platform::RunOptions o;
  o.argv = argv;
  // The path found by the lookup replaces the bare name, so the program started is the one just
  // resolved.
  o.argv.front() = *program;
  o.env = env;
  o.ignoreInterrupts = true;  // Ctrl+C belongs to the login dialogue
  // The login writes to the same console directly; text still in velk's buffer would otherwise
  // appear after the dialogue it introduces.
  out << std::flush;
  auto r = platform::runAttached(std::move(o));
  if (!r) return fail(wrap(context, r.error()));
  // The program did run here but reported failure, so the error describes its exit instead of a
  // start problem.
  if (!r->success()) return fail(wrap(context, Error(platform::describeExit(*r))));
  return {};
}

// The account `status` reports on when no name is given: the one the project run would use
// (`accountFlag` is the --account value).
Result<userconfig::AccountChoice> projectAccount(Context& ctx, std::string_view accountFlag) {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  // NameOnly is enough here: only the chosen name and how it was chosen are used, and
  // accountStatus looks up the record itself.
  auto project = openProject(ctx, *cwd, accountFlag, AccountStep::NameOnly);
  if (!project) return fail(wrap("no account name given and no velk.yaml found", project.error()));
  // A project can open without naming an account, which is a separate error from finding no
  // project.
  if (project->cfg.Account.empty()) {
    return fail(Error(
        "no account name given, no --account/VELK_ACCOUNT/binding resolved one, and velk.yaml has no "
        "'account' configured"));
  }
  // Only the choice leaves this function; the rest of the opened project is dropped with the local
  // variable.
  return std::move(project->accountChoice);
}

}  // namespace

// Registers an account in one of two ways. A record with legacy fields is only added to the
// registry; one without them also gets a credential profile. The provider fields are checked
// before either path writes anything, and each step returns its error at once, so later steps can
// rely on the earlier ones.
Result<void> runAccountAdd(Context& ctx, const Args& args) {
  const std::string& name = args.at(0);
  account::Account a{
      .Provider = ctx.flags.accountProvider,
      .Token = ctx.flags.accountToken,
      .Command = ctx.flags.accountCommand,
      .User = ctx.flags.accountUser,
      .APIKey = ctx.flags.accountAPIKey,
      .CodexHome = ctx.flags.accountCodexHome,
  };
  // The directory is kept in the record and read by later commands, which may run from another
  // working directory, so a relative path is resolved now.
  if (!ctx.flags.accountDir.empty()) {
    auto dir = account::absolutePath(platform::pathFromText(ctx.flags.accountDir));
    if (!dir) return fail(wrap("resolving --dir", dir.error()));
    a.Dir = platform::pathText(*dir);
  }
  if (auto ok = account::ValidateProviderFields(a); !ok) return ok;

  // Legacy accounts stop here: they have no profile to create and need no login hint.
  if (account::HasLegacyFields(a)) {
    if (auto ok = account::Add(name, a); !ok) return ok;
    fmt::print(ctx.out, "Account {} added ({}). Use 'account: {}' in velk.yaml.\n", quote(name), a.Provider, name);
    return {};
  }
  // The profile comes first and the registration last: an add cut short in between leaves a
  // directory that no account names, never an account without its profile.
  if (auto ok = account::validateName(name); !ok) return ok;
  // A command whose output no variable of the provider would carry would be kept and never run.
  if (const account::Adapter* adapter = account::FindAdapter(a.Provider);
      !a.Command.empty() && adapter != nullptr && adapter->CommandVar.empty()) {
    // Refused before CreateProfile, so the mistake leaves neither a directory nor a registration
    // behind.
    return fail(errorf("--command cannot sign in a {} account: {} reads no secret velk could hand it — run 'velk "
                       "account login {}' instead (--command works for claude and copilot accounts)",
                       a.Provider, a.Provider, name));
  }
  if (auto ok = account::CreateProfile(name, a); !ok) return fail(wrap("creating credential profile", ok.error()));
  if (auto ok = account::Add(name, a); !ok) return ok;
  // Looked up for the message only; the account is already registered at this point.
  auto root = account::ProfileDir(name, a);
  if (!root) return fail(root.error());
  fmt::print(ctx.out, "Account {} added ({}, profile at {}).\n", quote(name), a.Provider, platform::pathText(*root));
  // A token given on the command line means there is something to verify already; without one the
  // next step is a login.
  if (!ctx.flags.accountToken.empty()) {
    fmt::print(ctx.out, "Seeded with the provided --token. Use 'account: {}' in velk.yaml, or 'velk account status {}' to verify it first.\n",
               name, name);
  } else {
    fmt::print(ctx.out, "Run 'velk account login {}' to authenticate, then use 'account: {}' in velk.yaml.\n", name, name);
  }
  return {};
}

Result<void> runAccountList(Context& ctx, const Args&) {
  auto accounts = account::List();
  if (!accounts) return fail(accounts.error());
  // Comes before the test for an empty list, so a script asking for JSON gets JSON even when no
  // account is registered.
  if (ctx.flags.json) {
    printJson(ctx, accountListJson(*accounts));
    return {};
  }
  if (accounts->empty()) {
    fmt::print(ctx.out, "No accounts registered. Use 'velk account add' to add one.\n");
    return {};
  }
  fmt::print(ctx.out, "Registered accounts:\n");
  for (const auto& [name, a] : *accounts) {  // std::map: names in byte order
    std::string detail;
    // The order of these tests decides the text: a profile account first, then one whose profile
    // is gone, and only then the provider's own description of a legacy account. If none applies,
    // detail stays empty and the line shows just name and provider.
    if (account::IsProfileBased(name, a)) {
      auto root = account::ProfileDir(name, a);
      // A path that cannot be worked out is shown as empty, so one bad record does not stop the
      // whole list.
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
    // Appended after the tests because a command can accompany any of the cases above.
    if (!a.Command.empty()) detail += " [credential broker configured]";
    // These texts come from stored records, so they go through safeText before they reach the
    // console.
    fmt::print(ctx.out, "  {} — {} {}\n", safeText(name), safeText(a.Provider), safeText(detail));
  }
  return {};
}

Result<void> runAccountRemove(Context& ctx, const Args& args) {
  const std::string& name = args.at(0);
  // Both options are passed on unchanged; whether the removal is allowed is decided in
  // account::Remove, and success is printed only after it returns without an error.
  if (auto ok = account::Remove(name, ctx.flags.removeForce, ctx.flags.removeKeepCredentials); !ok) return ok;
  fmt::print(ctx.out, "Account {} removed.\n", quote(name));
  return {};
}

// Runs the provider's login against the account's profile. Accounts that cannot have one, because
// of legacy fields or a provider without an adapter, are turned away before anything is created.
// Then the profile is prepared, the environment is resolved from it, the login runs, and the
// identity is looked up for the closing message.
Result<void> runAccountLogin(Context& ctx, const Args& args) {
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
  // Called for registered accounts too, which is why the list can point to this command when a
  // profile directory is missing.
  if (auto ok = account::CreateProfile(name, *a); !ok) return fail(wrap("preparing credential profile", ok.error()));
  // velk's own environment, pointed at the profile just made.
  auto resolved = account::resolveRecord(name, *a, platform::currentEnvironment());
  if (!resolved) return fail(resolved.error());
  // References into resolved, which must therefore outlive the login and the identity check below.
  const fs::path& root = resolved->ProfileRoot;
  const auto& env = resolved->ProfileEnv;
  // ProfileEnv is a result of its own: the record can resolve while its environment fails, so it
  // needs this second test before it is dereferenced.
  if (!env) return fail(env.error());
  if (auto ok = runLogin(ctx.out, a->Provider, adapter->LoginArgv(root, *a), *env); !ok) return ok;

  // The login has already succeeded, so this check only improves the message. If it fails, or does
  // not report a login, the neutral line below is printed and the command still succeeds.
  if (adapter->Identity) {
    auto id = adapter->Identity(root, *env, *a, {});
    if (id && id->LoggedIn) {
      fmt::print(ctx.out, "Account {} is now logged in: {}\n", quote(name), safeText(id->Label));
      return {};
    }
  }
  fmt::print(ctx.out, "Account {} login flow completed.\n", quote(name));
  return {};
}

// What `status` finds out about account `name`; the identity probe may run the provider.
static Result<AccountStatus> accountStatus(const std::string& name) {
  auto record = account::Get(name);
  if (!record) return fail(record.error());
  // The record is moved away here; from now on it is read through resolved->Record.
  auto resolved = account::resolveRecord(name, std::move(*record), platform::currentEnvironment());
  if (!resolved) return fail(resolved.error());
  AccountStatus s{name, resolved->Record.Provider, AccountStatus::State::Legacy, ""};
  if (resolved->isLegacy()) {
    s.state = AccountStatus::State::Legacy;
    return s;
  }
  const account::Adapter* adapter = resolved->ProviderAdapter;
  // An unknown provider and a known one without an identity function give the same state, not an
  // error.
  if (adapter == nullptr || !adapter->Identity) {
    s.state = AccountStatus::State::NoIdentityCheck;
    return s;
  }
  const auto& env = resolved->ProfileEnv;
  if (!env) return fail(env.error());
  auto id = adapter->Identity(resolved->ProfileRoot, *env, resolved->Record, {});
  // A check that could not be carried out is an error. One that ran and found nobody logged in is
  // an ordinary answer, the NotLoggedIn state.
  if (!id) return fail(wrap("identity check failed", id.error()));
  s.state = id->LoggedIn ? AccountStatus::State::LoggedIn : AccountStatus::State::NotLoggedIn;
  if (id->LoggedIn) s.identity = id->Label;
  return s;
}

Result<void> runAccountStatus(Context& ctx, const Args& args) {
  // Filled only when the project picked the account, so the JSON report can tell a resolved name
  // from one typed by the user, where it stays empty.
  std::optional<userconfig::AccountChoice> choice;
  std::string name;
  if (!args.empty()) {
    name = args.front();
  } else {
    auto resolved = projectAccount(ctx, ctx.flags.account);
    if (!resolved) return fail(resolved.error());
    // Copied before the next line moves the choice away.
    name = resolved->Name;
    choice = std::move(*resolved);
  }
  const auto s = accountStatus(name);
  if (!s) return fail(s.error());
  if (ctx.flags.json) {
    printJson(ctx, accountStatusJson(*s, choice));
    return {};
  }
  const std::string who = safeText(s->name);
  const std::string provider = safeText(s->provider);
  // Each state has its own case and there is no default, so a compiler that warns about unhandled
  // enum values can point here when a state is added.
  switch (s->state) {
    case AccountStatus::State::Legacy:
      fmt::print(ctx.out, "{} — {} (legacy fields; no identity check available)\n", who, provider);
      break;
    case AccountStatus::State::NoIdentityCheck:
      fmt::print(ctx.out, "{} — {} (no identity check available for this provider)\n", who, provider);
      break;
    case AccountStatus::State::LoggedIn:
      fmt::print(ctx.out, "{} — {}: logged in as {}\n", who, provider, safeText(s->identity));
      break;
    case AccountStatus::State::NotLoggedIn:
      fmt::print(ctx.out, "{} — {}: not logged in. Run 'velk account login {}'.\n", who, provider, who);
      break;
  }
  // Not being logged in is reported as text or JSON only; the command itself still succeeds.
  return {};
}

// Prints the path and a line end, nothing else, so the output can be used inside another shell
// command. Unlike login, it does not turn away accounts with legacy fields itself.
Result<void> runAccountPath(Context& ctx, const Args& args) {
  const std::string& name = args.at(0);
  auto a = account::Get(name);
  if (!a) return fail(a.error());
  auto root = account::ProfileDir(name, *a);
  if (!root) return fail(root.error());
  fmt::print(ctx.out, "{}\n", safeText(platform::pathText(*root)));
  return {};
}

}  // namespace velk::cmd
