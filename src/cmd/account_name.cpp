#include "cmd/account_name.h"

#include "account/adapter.h"
#include "cmd/warnings.h"
#include "platform/env.h"
#include "userconfig/userconfig.h"

namespace velk::cmd {

userconfig::AccountChoice resolveAccount(Context& ctx, std::string_view accountFlag, std::string_view provider,
                                         std::string_view projectAccount, const std::filesystem::path& projectDir) {
  // A broken config.yaml must not stop a project from running: it only loses its bindings.
  const auto loaded = userconfig::Load(account::ProviderNames());
  if (loaded) printWarnings(ctx, loaded->Warnings);
  const std::string env = platform::getEnv("VELK_ACCOUNT").value_or("");
  return userconfig::resolveAccount(accountFlag, env, loaded ? &*loaded : nullptr, projectDir, provider,
                                    projectAccount);
}

}  // namespace velk::cmd
