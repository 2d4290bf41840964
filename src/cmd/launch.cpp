#include "cmd/launch.h"

#include <utility>

#include "base/quote.h"
#include "base/strings.h"
#include "cmd/trust.h"
#include "launcher/launcher.h"

namespace velk::cmd {

Result<std::optional<platform::EnvList>> finishedEnv(const Project& p) {
  if (!p.account) return p.env;
  const std::string context = "applying account " + quote(p.cfg.Account);
  if (!*p.account) return fail(wrap(context, p.account->error()));
  auto accountEnv = account::providerEnv(**p.account);
  if (!accountEnv) return fail(wrap(context, accountEnv.error()));
  return std::optional<platform::EnvList>(std::move(*accountEnv));
}

Result<void> launchProvider(Context& ctx, const Project& p, const std::vector<std::string>& runArgs,
                            const std::optional<std::filesystem::path>& workDir) {
  // What the file asks for is passed only when the user trusts the file; the arguments for one
  // run come from the user's own command line and need no trust.
  std::vector<std::string> args = p.cfg.providerArgs();
  if (auto r = requireTrust(ctx, p, args); !r) return r;
  auto env = finishedEnv(p);
  if (!env) return fail(env.error());
  args.insert(args.end(), runArgs.begin(), runArgs.end());
  return launcher::Launch(p.cfg.Provider, std::move(*env), args, workDir);
}

}  // namespace velk::cmd
