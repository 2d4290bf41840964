// velk exec -- CMD and velk env: the project's environment (its shims first on PATH, the
// account's variables) for any program, without a check and without the provider.

#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/env_script.h"
#include "cmd/context.h"
#include "cmd/json_report.h"
#include "checker/account_check.h"
#include "cmd/launch.h"
#include "cmd/report.h"
#include "cmd/trust.h"
#include "cmd/open_project.h"
#include "cmd/warnings.h"
#include "platform/exec.h"
#include "platform/file.h"
#include "platform/lookpath.h"

namespace velk::cmd {

namespace {

// The project found from the working directory and the environment its provider would get.
struct ProjectEnv {
  Project project;
  platform::EnvList env;
};

// Says on standard error why an isolated project's shims are not on PATH: its programs would
// otherwise be "not found", or be the global ones, with no word why.
void sayShimsWithheld(Context& ctx, const Project& p) {
  if (!p.cfg.IsIsolated() || p.placed.shimsUsable()) return;
  ctx.out << std::flush;
  for (const auto& f : p.placed.foreign) {
    ctx.err << "warning: the project's shims are left off PATH: " << foreignLine(f) << "\n";
  }
  ctx.err << std::flush;
}

Result<ProjectEnv> projectEnvironment(Context& ctx) {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto project = openProject(ctx, *cwd, ctx.flags.account);
  if (!project) return fail(project.error());
  sayShimsWithheld(ctx, *project);
  // The file's `env:` reaches a program only once the user trusts the file.
  if (auto r = requireTrust(ctx, *project, TrustUse::Environment); !r) return fail(r.error());
  auto env = finishedEnv(*project);
  if (!env) return fail(env.error());
  platform::EnvList list = *env ? std::move(**env) : platform::currentEnvironment();
  return ProjectEnv{std::move(*project), std::move(list)};
}

// Whether `program` (found along `env`'s PATH) is the project's provider.
bool isProvider(const Project& p, const std::string& program, const platform::EnvList& env) {
  const auto provider = platform::lookPathIn(p.cfg.Provider, env);
  if (!provider) return false;
  if (*provider == program) return true;
  return platform::resolvedPathText(*provider) == platform::resolvedPathText(program);
}

// The provider run through `velk exec` is held to the identity the project requires, as `velk`
// holds it before a launch: the account's login is probed and must match the policy.
Result<void> identityBeforeProvider(const Project& p, const std::string& program, const platform::EnvList& env) {
  if (p.identity.Policy.empty() || !isProvider(p, program, env)) return {};
  checker::AccountResult result;
  if (p.account) {
    result = checker::CheckAccount(p.cfg.Account, *p.account, p.identity.Policy);
  } else {
    result = {"(none)",
              "no account in play, so the identity this project requires cannot be confirmed — name one with "
              "--account, VELK_ACCOUNT, a binding or 'account' in velk.yaml",
              false};
  }
  if (result.Ok) return {};
  return fail(errorf("not running {}: the identity this project requires is not confirmed (account: {} — {})",
                     safeText(p.cfg.Provider), safeText(result.Name), safeText(result.Detail)));
}

}  // namespace

Result<void> runExec(Context& ctx, const Args& args) {
  auto found = projectEnvironment(ctx);
  if (!found) return fail(found.error());
  // Found along the project's PATH, as a shell in that environment would find it.
  const auto program = platform::lookPathIn(args[0], found->env);
  if (!program) return fail(errorf("command {} not found in PATH", quote(args[0])));
  if (auto r = identityBeforeProvider(found->project, *program, found->env); !r) return fail(r.error());
  std::vector<std::string> argv = args;
  argv[0] = *program;
  ctx.out.flush();
  ctx.err.flush();
  // In the directory velk was started in, as the provider is launched: a command given a path
  // relative to where the user stands finds it.
  const auto code = platform::handOver(argv, found->env, found->project.runDir);
  if (!code) return fail(code.error());
  if (*code != 0) return fail(Error::exit(*code));
  return {};
}

Result<void> runEnv(Context& ctx, const Args&) {
  const std::string& shell = ctx.flags.envShell;  // one of the values --shell accepts
  const bool json = shell == "json";
  auto found = projectEnvironment(ctx);
  if (!found) return fail(found.error());
  const EnvChanges changes = envChanges(platform::currentEnvironment(), found->env, ctx.flags.envSecrets);
  if (json) {
    json::Value doc = json::Value::object();
    doc["schema_version"] = kJsonSchemaVersion;
    doc["ok"] = true;
    doc["project_dir"] = platform::pathText(found->project.dir);
    json::Value set = json::Value::object();
    for (const auto& [name, value] : changes.set) set[name] = value;
    doc["set"] = std::move(set);
    doc["unset"] = changes.unset;
    doc["secrets_not_shown"] = changes.hidden;
    printJson(ctx, doc);
  } else {
    ctx.out << *envScript(changes, shell) << std::flush;
  }
  if (!changes.hidden.empty()) {
    std::vector<std::string> lines;
    for (const auto& name : changes.hidden) {
      lines.push_back(fmt::format("{} is a secret and was not printed; 'velk env --secrets' prints it", name));
    }
    printWarnings(ctx, lines);
  }
  return {};
}

}  // namespace velk::cmd
