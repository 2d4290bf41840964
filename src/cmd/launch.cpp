#include "cmd/launch.h"

#include <ostream>
#include <utility>

#include "base/quote.h"
#include "base/strings.h"
#include "cmd/trust.h"
#include "launcher/launcher.h"

namespace velk::cmd {

Result<std::optional<platform::EnvList>> finishedEnv(const Project& p) {
  std::optional<platform::EnvList> env = p.env;
  if (p.account) {
    const std::string context = "applying account " + quote(p.cfg.Account);
    if (!*p.account) return fail(wrap(context, p.account->error()));
    auto accountEnv = account::providerEnv(**p.account);
    if (!accountEnv) return fail(wrap(context, accountEnv.error()));
    env = std::move(*accountEnv);
  }
  // The file's own variables come last, over the account's: none of them carries a login (the
  // project refuses those), and the callers have had the file trusted for them.
  if (!p.cfg.Env.empty()) {
    platform::EnvList list = env ? std::move(*env) : platform::currentEnvironment();
    for (const auto& [name, value] : p.cfg.Env) list = platform::setEnvVar(std::move(list), name, value);
    env = std::move(list);
  }
  return env;
}

Result<void> launchProvider(Context& ctx, const Project& p, const std::vector<std::string>& runArgs,
                            const std::optional<std::filesystem::path>& workDir, std::string_view announce,
                            display::Colour colour) {
  // What the file asks for is used only when the user trusts the file; the arguments for one run
  // come from the user's own command line and need no trust. Asked before the launch is
  // announced: a refusal launches nothing, and says only that the checks passed.
  if (auto r = requireTrust(ctx, p, TrustUse::Launch); !r) {
    ctx.out << "\n" << display::Painted("All checks passed!", true, colour) << "\n" << std::flush;
    return r;
  }
  // Announced before the account is applied: an account that cannot be applied is a failure of
  // the launch, reported after the announcement like a provider that cannot be started.
  ctx.out << "\n" << display::Painted(announce, true, colour) << "\n" << std::flush;
  std::vector<std::string> args = p.cfg.providerArgs();
  auto env = finishedEnv(p);
  if (!env) return fail(env.error());
  args.insert(args.end(), runArgs.begin(), runArgs.end());
  return launcher::Launch(p.cfg.Provider, std::move(*env), args, workDir);
}

}  // namespace velk::cmd
