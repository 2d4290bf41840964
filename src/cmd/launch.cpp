#include "cmd/launch.h"

#include <utility>

#include "base/quote.h"
#include "base/strings.h"
#include "launcher/launcher.h"

namespace velk::cmd {

Result<void> launchProvider(const Project& p, const std::optional<std::filesystem::path>& workDir) {
  std::optional<platform::EnvList> env = p.env;
  if (p.account) {
    const std::string context = "applying account " + quote(p.cfg.Account);
    if (!*p.account) return fail(wrap(context, p.account->error()));
    auto accountEnv = account::providerEnv(**p.account);
    if (!accountEnv) return fail(wrap(context, accountEnv.error()));
    env = std::move(*accountEnv);
  }
  // No quoting or escaping: args is a plain list of words.
  return launcher::Launch(p.cfg.Provider, std::move(env), fields(p.cfg.Args), workDir);
}

}  // namespace velk::cmd
