#include "account/resolve.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace velk::account {

Result<Resolved> Resolve(const std::string& name, std::string_view provider, const EnvList& base,
                         const std::filesystem::path& workDir) {
  auto record = Get(name);
  if (!record) return fail(record.error());
  // A mismatch is refused before any profile or identity work: probing another provider's login
  // would only produce a misleading detail.
  if (record->Provider != provider) {
    return fail(errorf("configured for provider {}, but velk.yaml provider is {}", quote(record->Provider),
                       quote(provider)));
  }
  return resolveRecord(name, std::move(*record), base, workDir);
}

Result<Resolved> resolveRecord(const std::string& name, Account record, const EnvList& base,
                               const std::filesystem::path& workDir) {
  Resolved r;
  r.Name = name;
  r.Record = std::move(record);
  r.ProviderAdapter = FindAdapter(r.Record.Provider);
  r.Base = base;
  r.WorkDir = workDir;
  if (!IsProfileBased(name, r.Record)) {
    // Only an account registered with legacy fields lives without a profile; any other of a
    // provider with profiles had one, and without it the provider would run on whatever login
    // it finds.
    if (!HasLegacyFields(r.Record) && r.ProviderAdapter != nullptr) {
      return fail(errorf("profile directory missing — run 'velk account login {}'", name));
    }
    return r;
  }

  auto root = ProfileDir(name, r.Record);
  if (!root) return fail(root.error());
  r.ProfileRoot = std::move(*root);
  if (r.ProviderAdapter == nullptr) {
    r.ProfileEnv = fail(errorf("provider {} does not support credential profiles", quote(r.Record.Provider)));
  } else {
    r.ProfileEnv = BuildEnv(*r.ProviderAdapter, r.ProfileRoot, base, r.Record, workDir);
  }
  return r;
}

std::optional<std::string> unusable(const Resolved& account) {
  if (!account.isLegacy() || account.ProviderAdapter == nullptr || !account.ProviderAdapter->LegacyRemoved) {
    return std::nullopt;
  }
  return account.ProviderAdapter->LegacyRemoved(account.Name);
}

Result<EnvList> providerEnv(const Resolved& account) {
  if (!account.isLegacy()) return account.ProfileEnv;
  if (auto reason = unusable(account)) return fail(errorf("account {} {}", quote(account.Name), *reason));
  const Adapter* adapter = account.ProviderAdapter;
  if (adapter == nullptr || !adapter->LegacyEnv) {
    return fail(errorf("unknown provider {} for account {}", quote(account.Record.Provider), quote(account.Name)));
  }
  return adapter->LegacyEnv(scrubEnv(account.Base, adapter->Scrub), account.Record, account.WorkDir);
}

}  // namespace velk::account
