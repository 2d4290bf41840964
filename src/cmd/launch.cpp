#include "cmd/launch.h"

#include <utility>

#include "base/quote.h"
#include "base/strings.h"
#include "cmd/trust.h"
#include "launcher/launcher.h"

namespace velk::cmd {

Result<void> launchProvider(const Project& p, const std::optional<std::filesystem::path>& workDir) {
  // No quoting or escaping: args is a plain list of words. What the file asks for is passed
  // only when the user trusts the file.
  std::vector<std::string> args = fields(p.cfg.Args);
  if (auto r = requireTrust(p, args); !r) return r;
  std::optional<platform::EnvList> env = p.env;
  if (p.account) {
    const std::string context = "applying account " + quote(p.cfg.Account);
    if (!*p.account) return fail(wrap(context, p.account->error()));
    auto accountEnv = account::providerEnv(**p.account);
    if (!accountEnv) return fail(wrap(context, accountEnv.error()));
    env = std::move(*accountEnv);
  }
  return launcher::Launch(p.cfg.Provider, std::move(env), std::move(args), workDir);
}

}  // namespace velk::cmd
