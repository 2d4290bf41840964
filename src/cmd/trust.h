#pragma once
// Trust in a project file. A velk.yaml may come from a stranger's repository. One that names a
// program other than the assistants velk knows (`provider: make` runs the clone's Makefile),
// passes arguments to the provider (say, one that switches its permission checks off, with a
// prompt of the stranger's choosing) or sets variables for it hands that stranger the machine or
// the assistant. So velk acts on such a file only once the user has trusted what it asks for:
// the SHA-256 of those parts (provider, args, account, env, mode), recorded in ~/.velk/trust.json
// for this project, or listed in VELK_TRUST. A comment or a tool's version changes none of them.
// A check never needs trust, and a file that asks for nothing beyond a check needs none at all.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cmd/context.h"
#include "cmd/open_project.h"

namespace velk::cmd {

// What a project file makes velk do beyond checking.
struct TrustAsks {
  std::string provider;
  bool foreignProvider = false;  // not one of the assistants in the adapter table
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string account;  // the file's own `account:`
  std::string mode;

  // Whether any of it needs the user's trust: a program velk does not know, arguments or variables.
  bool needed() const { return foreignProvider || !args.empty() || !env.empty(); }
  // The SHA-256 of these parts, in one fixed form: what a trust record keeps.
  std::string digest() const;
  bool operator==(const TrustAsks&) const = default;
};

TrustAsks trustAsks(const Project& p);

struct TrustState {
  enum class Kind {
    NotNeeded,     // the file asks for nothing beyond a check
    Trusted,       // recorded for this project with what it asks now
    TrustedByEnv,  // its digest is listed in VELK_TRUST
    Untrusted,     // never trusted (or trust revoked)
    Changed,       // trusted once, asking for something else
    Linked,        // velk.yaml links to a file outside the project: never trusted
  };
  Kind kind = Kind::NotNeeded;
  TrustAsks asks;
  // Changed: what the file asked for when it was trusted. A record from before velk kept all of
  // it holds the provider and the args only (`complete` false).
  TrustAsks before{};
  bool complete = true;
  // Linked: where the link leads.
  std::string linkTarget{};

  bool trusted() const { return kind == Kind::NotNeeded || kind == Kind::Trusted || kind == Kind::TrustedByEnv; }
};

// Where the file of `p` stands.
TrustState trustState(const Project& p);

// What a command is about to do with the file: launch its provider (everything it asks counts),
// or give its environment to another program (`velk exec`, `velk env`: only `env:` counts).
enum class TrustUse { Launch, Environment };

// The gate: passes when what `use` takes from the file needs no trust or is trusted. Otherwise,
// on a terminal, shows what the file asks for and asks "Trust this velk.yaml? [y/N]" (a "y" or
// "yes" records the trust; anything else, or no answer, refuses); elsewhere prints that it is not
// trusted, saying only how many arguments and variables it passes (a log keeps what standard
// error shows) and pointing to 'velk trust --show'. A file that changed since it was trusted is
// first said to have changed. A velk.yaml that links outside the project is refused, unasked.
// Refusal: exit status 1, with nothing launched.
Result<void> requireTrust(Context& ctx, const Project& p, TrustUse use);

// Records the file of `p` as trusted with what it asks for now.
Result<void> recordTrust(const Project& p);
// The same for the file at `file` in `projectDir`, read with content `cfg` (velk's own writes).
Result<void> recordTrust(const std::filesystem::path& projectDir, const std::filesystem::path& file,
                         std::string_view fileDigest, const config::Config& cfg);

// Whether the record trusts the project file read as `cfg` with content digest `fileDigest` (VELK_TRUST
// aside): velk's own writes keep such a file trusted.
bool recordedTrust(const std::filesystem::path& projectDir, const std::filesystem::path& file,
                   std::string_view fileDigest, const config::Config& cfg);

// Where the file stands, as `velk check` and `velk doctor` say it after "Trust: ", e.g. "velk.yaml
// is trusted to pass its arguments to claude"; empty for NotNeeded. The arguments and variables
// themselves are not repeated (a check runs in logs, and a user may pass a token):
// `velk trust --show` and the question before a launch show them.
std::string trustSummary(const Project& p, const TrustState& t);

// The state's name in --json: "not-needed", "trusted", "trusted-by-env", "untrusted", "changed",
// "linked".
std::string_view trustKindName(TrustState::Kind kind);

// Arguments as a shell would need them typed: plain words as they are, others in single quotes,
// so that the user sees where each begins and ends; display-safe.
std::string argsShown(const std::vector<std::string>& args);

// Variables as NAME=value, blank-separated, a value quoted like an argument; the value of a
// secret-looking name (TOKEN, KEY, SECRET, ...) is "(not shown)". Display-safe.
std::string envShown(const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace velk::cmd
