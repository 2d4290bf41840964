#include "cmd/launch.h"

#include <optional>

#include "base/strings.h"
#include "launcher/launcher.h"

namespace velk::cmd {

Result<void> launchProvider(const config::Config& cfg, const std::filesystem::path& projectDir) {
  launcher::Launcher l;
  l.AccountName = cfg.Account;
  // No quoting or escaping: args is a plain list of words.
  const auto args = fields(cfg.Args);
  std::optional<platform::EnvList> env;
  if (cfg.IsIsolated()) env = launcher::IsolatedEnv(projectDir);
  return l.LaunchWithEnv(cfg.Provider, std::move(env), args);
}

}  // namespace velk::cmd
