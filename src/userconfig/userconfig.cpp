/*
 * Turns the YAML text of the user's configuration into a Config, then picks the binding that
 * applies to a project directory and, from it, the account or identity policy. Load reads the file
 * and hands it to Parse; wrong shapes and repeated keys fail the whole file, while unknown keys
 * only add to Config::Warnings. Binding paths stay as written until Match or IdentityMatch
 * normalises them, so an unusable path does not fail the parse. The resolve functions come last
 * and rank the binding against the other sources.
 */
#include "userconfig/userconfig.h"

#include <algorithm>
#include <initializer_list>
#include <system_error>

#include <yaml-cpp/yaml.h>

#include "base/duration.h"
#include "base/quote.h"
#include "base/strings.h"
#include "platform/abspath.h"
#include "platform/file.h"
#include "platform/home.h"
#include "state/files.h"
#include "state/paths.h"
#include "yaml/identity.h"
#include "yaml/yaml.h"

namespace velk::userconfig {

namespace fs = std::filesystem;

namespace {

// The separator of normalised paths.
constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);

// A repeated key is refused like any other bad file.
Result<void> checkUniqueKeys(const YAML::Node& map) {
  // A null node has no entries, so it passes; parseBinding relies on this for an empty list entry.
  // Nested maps are not entered and need a call of their own.
  yaml::KeyLedger seen;
  for (const auto& kv : map) {
    if (auto r = seen.add(kv.first); !r) return r;
  }
  return {};
}

// The text of a key; a key that is no text (null, a list) is "", which no reader knows.
std::string keyText(const YAML::Node& key) { return key.IsScalar() ? yaml::textOf(key) : ""; }

// A scalar or null as text; anything else is a shape error.
Result<std::string> scalarText(const YAML::Node& n, std::string_view key) {
  // Null becomes "", so a key with its value left out reads the same as one set to "".
  if (!n || n.IsNull()) return std::string();
  if (!n.IsScalar()) {
    return fail(errorf("line {}: {} must be a text", n.Mark().line + 1, key));
  }
  return yaml::textOf(n);
}

// A plain ~ is YAML's null, which yaml-cpp keeps no text of; as a binding path it can only mean
// the home directory, as "~" quoted does. The text at the value's place tells a ~ from a null
// spelt "null" or left out, which leave the binding without a path like "" does.
bool isBareTilde(const YAML::Node& n, std::string_view text) {
  if (!n.IsNull()) return false;
  // The mark is an offset into the whole document, so `text` must be the very text that was
  // loaded.
  const auto pos = static_cast<std::size_t>(n.Mark().pos);
  if (n.Mark().pos < 0 || pos >= text.size() || text[pos] != '~') return false;
  // The tilde must stand alone. In "path: ~" it is at offset 6 and 6 + 1 is the text's size, so it
  // counts; in "{path: ~, account: x}" the comma after it ends the value.
  return pos + 1 == text.size() || std::string_view(" \t\r\n,]}").find(text[pos + 1]) != std::string_view::npos;
}

// Reads one list entry. The first shape error ends it, while anything merely unknown is added to
// `warnings` and skipped. An empty entry passes as a Binding with no path and no account, with
// both warnings at the end.
Result<Binding> parseBinding(const YAML::Node& n, std::string_view source,
                             std::vector<std::string>& warnings,
                             std::span<const std::string_view> providers) {
  Binding b;
  b.Line = n.Mark().line + 1;
  if (!n.IsNull() && !n.IsMap()) return fail(errorf("line {}: a binding must be a mapping", n.Mark().line + 1));
  if (auto r = checkUniqueKeys(n); !r) return fail(r.error());
  for (const auto& kv : n) {
    const std::string key = keyText(kv.first);
    // Tested before the general case, since scalarText would turn this null into "" and lose the
    // home directory.
    if (key == "path" && isBareTilde(kv.second, source)) {
      b.Path = "~";
    } else if (key == "path" || key == "account") {
      auto text = scalarText(kv.second, key);
      if (!text) return fail(text.error());
      (key == "path" ? b.Path : b.Account) = *text;
    } else if (key == "accounts") {
      const YAML::Node& m = kv.second;
      if (m.IsNull()) continue;
      if (!m.IsMap()) {
        return fail(errorf("line {}: accounts must be a mapping", m.Mark().line + 1));
      }
      if (auto r = checkUniqueKeys(m); !r) return fail(r.error());
      for (const auto& pa : m) {
        // Read before the provider is looked up, so a list or mapping as the value is an error
        // even under an unknown provider.
        auto text = scalarText(pa.second, "an account name");
        if (!text) return fail(text.error());
        const std::string provider = keyText(pa.first);
        // A provider no run asks for leaves its account unused: most likely a typo.
        if (std::ranges::find(providers, provider) == providers.end()) {
          warnings.push_back(yaml::unknownKey(pa.first, " in a binding's accounts", providers));
          continue;
        }
        // An empty name is stored too; AccountFor then falls back to the binding's general
        // account.
        b.Accounts[provider] = *text;
      }
    } else if (key == "identity") {
      std::vector<std::string> inner;
      auto policy = yaml::identityPolicy(kv.second, inner);
      if (!policy) return fail(policy.error());
      for (auto& w : inner) warnings.push_back(std::move(w));
      b.Identity = std::move(*policy);
    } else {
      warnings.push_back(yaml::unknownKey(kv.first, " in a binding", {"path", "account", "accounts", "identity"}));
    }
  }
  // A key written counts, even with its value left empty; an empty entry ("- ~") has neither.
  if (!n["path"]) warnings.push_back(fmt::format("line {}: binding without \"path\"", b.Line));
  // A binding with only an identity is complete and draws no warning.
  if (!n["account"] && !n["accounts"] && !n["identity"]) {
    warnings.push_back(fmt::format("line {}: binding without \"account\" or \"accounts\"", b.Line));
  }
  return b;
}

}  // namespace

// `providers` serves only to tell known names under a binding's accounts from mistyped ones. An
// empty document gives an empty Config, not an error.
Result<Config> Parse(std::string_view text, std::span<const std::string_view> providers) {
  Config cfg;
  auto loaded = yaml::Load(text);
  if (!loaded) return fail(loaded.error());
  const YAML::Node root = *loaded;
  if (!root || root.IsNull()) return cfg;
  if (!root.IsMap()) return fail(Error("the file must hold a mapping"));
  if (auto r = checkUniqueKeys(root); !r) return fail(r.error());
  for (const auto& kv : root) {
    const std::string key = keyText(kv.first);
    if (key == "min_release_age") {
      if (kv.second.IsNull()) continue;
      auto age = scalarText(kv.second, key);
      if (!age) return fail(age.error());
      // Like any key it cannot use, a bad value is ignored with a warning: the bindings of the
      // file still apply.
      if (auto d = parseDuration(*age); !d) {
        cfg.Warnings.push_back(fmt::format("line {}: min_release_age: {}; ignored", kv.second.Mark().line + 1,
                                           d.error().message()));
        continue;
      }
      // The text is kept, not the parsed duration; parsing it above only proved it usable.
      cfg.MinReleaseAge = *age;
    } else if (key != "bindings") {
      cfg.Warnings.push_back(yaml::unknownKey(kv.first, "", {"bindings", "min_release_age"}));
    }
  }
  // Taken after the loop, so warnings about top-level keys come before those from bindings,
  // wherever the list stands in the file.
  const YAML::Node bindings = root["bindings"];
  if (!bindings || bindings.IsNull()) return cfg;
  if (!bindings.IsSequence()) {
    return fail(errorf("line {}: bindings must be a list", bindings.Mark().line + 1));
  }
  for (const auto& n : bindings) {
    auto b = parseBinding(n, text, cfg.Warnings, providers);
    if (!b) return fail(b.error());
    cfg.Bindings.push_back(std::move(*b));
  }
  return cfg;
}

Result<Config> Load(std::span<const std::string_view> providers) {
  auto path = state::userConfigFile();
  if (!path) return fail(path.error());
  auto text = state::readIfPresent(*path);
  if (!text) return fail(wrap(fmt::format("reading {}", platform::pathText(*path)), text.error()));
  // No file means the same as an empty one: no bindings and no warnings.
  if (!*text) return Config{};
  auto cfg = Parse(**text, providers);
  if (!cfg) return fail(wrap(fmt::format("parsing {}", platform::pathText(*path)), cfg.error()));
  for (auto& w : cfg->Warnings) w = platform::pathText(*path) + ": " + w;
  return cfg;
}

Result<std::string> normalizePath(std::string_view raw) {
  std::string_view p = trimSpace(raw);
  if (p.ends_with("**")) p.remove_suffix(2);
  while (!p.empty() && platform::isPathSeparator(p.back())) p.remove_suffix(1);
  if (p.empty()) return fail(Error("empty binding path"));

  std::string expanded(p);
  // Only "~" alone or before a separator means home; "~bob" goes on unexpanded. A lone "~/" has
  // already lost its slash above.
  if (p == "~" || (p.size() > 1 && p[0] == '~' && platform::isPathSeparator(p[1]))) {
    auto home = platform::homeDir();
    if (!home) return fail(wrap("getting home directory", home.error()));
    expanded = platform::pathText(*home);
    std::string_view rest = p.substr(1);
    // A rooted rest would replace the home directory instead of extending it.
    while (!rest.empty() && platform::isPathSeparator(rest.front())) rest.remove_prefix(1);
    if (!rest.empty()) expanded += kSeparator + std::string(rest);
  }
  return platform::absolutePathText(expanded);
}

// With Account "main" and an Accounts entry giving "work" for one provider, that provider gets
// "work" and the others "main". An empty result means the binding has no say for this provider.
std::string Binding::AccountFor(std::string_view provider) const {
  if (auto it = Accounts.find(std::string(provider)); it != Accounts.end() && !it->second.empty()) {
    return it->second;
  }
  return Account;
}

// The longest normalised path containing the project wins: for /home/u/work/app/x, a binding at
// /home/u/work/app (16 characters) beats one at /home/u/work (12), in either order. At equal
// length the earlier one stays. The result points into Bindings, so it is good only while this
// Config lives and its list is unchanged.
const Binding* Config::Match(const fs::path& projectDir, std::string_view provider) const {
  const auto dir = normalizePath(platform::pathText(projectDir));
  if (!dir) return nullptr;
  const Binding* best = nullptr;
  std::size_t bestLen = 0;
  for (const auto& b : Bindings) {
    // Skipped before paths are compared, so a deeper binding without an account for this provider
    // does not hide an outer one that has it.
    if (b.AccountFor(provider).empty()) continue;
    const auto base = normalizePath(b.Path);
    // A path that cannot be normalised, such as an empty one, drops just this binding.
    if (!base) continue;
    if (platform::isWithin(*dir, *base) && (best == nullptr || base->size() > bestLen)) {
      best = &b;
      bestLen = base->size();
    }
  }
  return best;
}

// Chooses as Match does, but among bindings with an identity policy, so one project may take its
// account from one binding and its identity from another.
const Binding* Config::IdentityMatch(const fs::path& projectDir) const {
  const auto dir = normalizePath(platform::pathText(projectDir));
  if (!dir) return nullptr;
  const Binding* best = nullptr;
  std::size_t bestLen = 0;
  for (const auto& b : Bindings) {
    if (b.Identity.empty()) continue;
    const auto base = normalizePath(b.Path);
    if (!base) continue;
    if (platform::isWithin(*dir, *base) && (best == nullptr || base->size() > bestLen)) {
      best = &b;
      bestLen = base->size();
    }
  }
  return best;
}

// The first non-empty source wins: flag, environment, binding, then the project's own account. An
// empty flag or variable counts as not given. With no source left, the default AccountChoice is
// returned.
AccountChoice resolveAccount(std::string_view flagValue, std::string_view envValue, const Config* config,
                             const fs::path& projectDir, std::string_view provider,
                             std::string_view projectAccount) {
  if (!flagValue.empty()) return {std::string(flagValue), AccountSource::Flag};
  if (!envValue.empty()) return {std::string(envValue), AccountSource::Env};
  if (config != nullptr) {
    if (const Binding* b = config->Match(projectDir, provider)) {
      // Never an empty account, because Match passes over bindings that have none for this
      // provider.
      return {b->AccountFor(provider), AccountSource::Binding, *b};
    }
  }
  if (projectAccount.empty()) return {};
  return {std::string(projectAccount), AccountSource::Project};
}

// A matching binding's policy replaces the project's whole; the two are not merged.
IdentityChoice resolveIdentity(const Config* config, const fs::path& projectDir, const IdentityPolicy& project) {
  if (config != nullptr) {
    if (const Binding* b = config->IdentityMatch(projectDir)) return {b->Identity, PolicySource::Binding, *b};
  }
  if (project.empty()) return {};
  return {project, PolicySource::Project};
}

}  // namespace velk::userconfig
