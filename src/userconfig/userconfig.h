#pragma once
// The user's own configuration, ~/.velk/config.yaml: path bindings that pick an account for every
// project below a directory, so that a user with several accounts per provider does not have to
// name one in each velk.yaml, and the cooling-off period for new GitHub releases
// (min_release_age). velk only reads this file; the user writes it by hand.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/identity_policy.h"

namespace velk::userconfig {

struct Binding {
  std::string Path;                             // the directory covered, with everything below it
  std::string Account;                          // account for any provider
  std::map<std::string, std::string> Accounts;  // provider -> account; wins over Account
  IdentityPolicy Identity = {};                 // who projects below Path must be signed in as
  int Line = 0;                                 // where the binding starts in the file, from 1

  // The account this binding names for `provider` (Accounts first); empty when none.
  std::string AccountFor(std::string_view provider) const;
};

struct Config {
  std::vector<Binding> Bindings;  // in file order
  // min_release_age: GitHub releases younger than this are not chosen ("24h"); empty: off.
  // Checked when read, so it is a valid duration (base/duration.h) when set; an invalid one is
  // left out with a warning.
  std::string MinReleaseAge{};
  // What the reader ignored but a user likely meant otherwise (an unknown key, a binding
  // without "path" or without an account), one line each without the "warning: " prefix.
  // Load() starts each with the file's path; the command layer prints them.
  std::vector<std::string> Warnings{};

  // The deepest binding covering `projectDir` that names an account for `provider` (its
  // AccountFor), or null. Bindings of equal depth: the first in the file wins.
  const Binding* Match(const std::filesystem::path& projectDir, std::string_view provider) const;
  // The deepest binding covering `projectDir` that states an identity policy (the first in the
  // file among equally deep ones), or null. Whatever account the run uses, the policy holds.
  const Binding* IdentityMatch(const std::filesystem::path& projectDir) const;
};

// Reads config.yaml (its path is state::userConfigFile); a missing file is an empty Config.
// `providers` are the names a binding's "accounts" may use (the account layer's adapters); any
// other is left out with a warning. Errors: "reading PATH: CAUSE", "parsing PATH: CAUSE".
Result<Config> Load(std::span<const std::string_view> providers);

// Parses the text of a config.yaml (an empty text gives an empty Config). A binding's `path: ~`
// (YAML's null, spelt ~) is the home directory, like "~"; a path left empty or spelt null is
// none, like "", and its binding applies nowhere.
Result<Config> Parse(std::string_view text, std::span<const std::string_view> providers);

// The normalised absolute form of a binding path or project directory: white space trimmed, a
// trailing "**" and trailing separators removed, "~" and "~/" expanded to the home directory,
// then platform::absolutePathText. Letter case is kept. Fails with
// "empty binding path" when nothing is left.
Result<std::string> normalizePath(std::string_view p);

// Where the account name of a run came from, in the order the sources are tried.
enum class AccountSource { None, Flag, Env, Binding, Project };

// The account name for a run and its source; for a binding, a copy of the binding that named it.
struct AccountChoice {
  std::string Name;  // empty: no account (Source is None)
  AccountSource Source = AccountSource::None;
  std::optional<Binding> Bound{};
};

// Where the identity policy of a run came from: a binding of config.yaml wins over velk.yaml, as
// it does for the account.
enum class PolicySource { None, Project, Binding };

struct IdentityChoice {
  IdentityPolicy Policy;  // empty: no policy (Source is None)
  PolicySource Source = PolicySource::None;
  std::optional<Binding> Bound{};
};

// The policy for a project in `projectDir` whose velk.yaml states `project` (may be empty): the
// deepest binding's that states one, else the project's.
IdentityChoice resolveIdentity(const Config* config, const std::filesystem::path& projectDir,
                               const IdentityPolicy& project);

// The account name for a run with where it came from, the first that applies: the --account
// flag value, the VELK_ACCOUNT value, a binding of `config` (may be null: no configuration), the
// project's `account`. Empty values count as absent; the name may be empty (no account).
AccountChoice resolveAccount(std::string_view flagValue, std::string_view envValue, const Config* config,
                             const std::filesystem::path& projectDir, std::string_view provider,
                             std::string_view projectAccount);

}  // namespace velk::userconfig
