#pragma once
// Trust in a project file. A velk.yaml may come from a stranger's repository, and one that
// passes arguments to the provider (say, one that switches its permission checks off, with a
// prompt of the stranger's choosing) hands that stranger the assistant. So velk acts on such a
// file only once the user has trusted its exact content: its SHA-256, recorded in
// ~/.velk/trust.json under the file's path, or listed in VELK_TRUST. A check never needs trust,
// and a file that asks for nothing beyond a check needs none at all.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/context.h"
#include "cmd/open_project.h"

namespace velk::cmd {

struct TrustState {
  enum class Kind {
    NotNeeded,     // the file passes no arguments
    Trusted,       // recorded with this content
    TrustedByEnv,  // its digest is listed in VELK_TRUST
    Untrusted,     // never trusted (or trust revoked)
    Changed,       // trusted once, with other content
  };
  Kind kind = Kind::NotNeeded;
  std::vector<std::string> args;  // what the file passes to the provider
  // Changed: what the file passed, and to which provider, when it was trusted.
  std::vector<std::string> trustedArgs{};
  std::string trustedProvider{};

  bool trusted() const { return kind == Kind::NotNeeded || kind == Kind::Trusted || kind == Kind::TrustedByEnv; }
};

// Where the file of `p` stands, for the arguments `fileArgs` it passes to the provider.
TrustState trustState(const Project& p, const std::vector<std::string>& fileArgs);

// The gate before a launch: passes when the file passes no arguments or is trusted. Otherwise,
// on a terminal, shows what the file asks for and asks "Trust this velk.yaml? [y/N]" (a "y" or
// "yes" records the trust; anything else, or no answer, launches nothing); elsewhere prints
// "velk.yaml at PATH is not trusted: it passes these arguments to PROVIDER: ARGS. Review the
// file, then run 'velk trust'." A file that changed since it was trusted is first said to have
// changed, with its old and new arguments. Refusal: exit status 1.
Result<void> requireTrust(Context& ctx, const Project& p, const std::vector<std::string>& fileArgs);

// Records the file at `file` with content digest `digest` as trusted, with what it asks for.
Result<void> recordTrust(const std::filesystem::path& file, std::string_view digest, std::string_view provider,
                         const std::vector<std::string>& args);

// Whether the record trusts the file at `file` with content digest `digest` (VELK_TRUST aside):
// velk's own writes keep such a file trusted.
bool recordedTrust(const std::filesystem::path& file, std::string_view digest);

// Where the file stands, as `velk check` and `velk doctor` say it after "Trust: ", e.g. "velk.yaml
// is trusted to pass its arguments to claude"; empty for NotNeeded. The arguments themselves are
// not repeated (a check runs in logs, and a user may pass a token): `velk trust --show` and the
// question before a launch show them.
std::string trustSummary(const Project& p, const TrustState& t);

// The state's name in --json: "not-needed", "trusted", "trusted-by-env", "untrusted", "changed".
std::string_view trustKindName(TrustState::Kind kind);

// Arguments as a shell would need them typed: plain words as they are, others in single quotes,
// so that the user sees where each begins and ends; display-safe.
std::string argsShown(const std::vector<std::string>& args);

}  // namespace velk::cmd
