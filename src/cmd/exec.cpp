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
#include "cmd/launch.h"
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

Result<ProjectEnv> projectEnvironment(Context& ctx) {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto project = openProject(ctx, *cwd, ctx.flags.account);
  if (!project) return fail(project.error());
  auto env = finishedEnv(*project);
  if (!env) return fail(env.error());
  platform::EnvList list = *env ? std::move(**env) : platform::currentEnvironment();
  return ProjectEnv{std::move(*project), std::move(list)};
}

}  // namespace

Result<void> runExec(Context& ctx, const Args& args) {
  auto found = projectEnvironment(ctx);
  if (!found) return fail(found.error());
  // Found along the project's PATH, as a shell in that environment would find it.
  const auto program = platform::lookPathIn(args[0], found->env);
  if (!program) return fail(errorf("command {} not found in PATH", quote(args[0])));
  std::vector<std::string> argv = args;
  argv[0] = *program;
  ctx.out.flush();
  ctx.err.flush();
  const auto code = platform::handOver(argv, found->env, found->project.dir);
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
