/*
 * Turns the text of velk.lock into a Lock and back, and moves that text between disk and memory.
 * Reading goes from the YAML tree through one shared mapping walker, which hands each known key to
 * a callback that checks the value and fills the record; the first error ends the parse. Writing
 * sorts a copy, builds the text by hand in a fixed key order, and replaces the file under a lock
 * unless it already holds the same bytes. Reader and writer must stay in step: the reader refuses
 * unsorted lists, so the writer sorts before it prints.
 */
#include "lockfile/lockfile.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "base/quote.h"
#include "config/yaml_writer.h"
#include "platform/file.h"
#include "platform/owner.h"
#include "state/files.h"
#include "yaml/yaml.h"

namespace velk::lockfile {

namespace fs = std::filesystem;

namespace {

// Long enough for a `velk lock` queued behind another; a lock file left by a killed run is
// broken after 10 s anyway.
constexpr auto kWriteLockTimeout = std::chrono::seconds(10);

// The position comes from the node passed in, so callers pass the narrowest one: the bad value or
// key itself, or the mapping when something is absent from it.
Error at(const YAML::Node& n, std::string_view what) { return errorf("{}: {}", yaml::At(n.Mark()), what); }

bool isHex64(std::string_view s) {
  return s.size() == 64 && std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A scalar's text; the strict reader takes no null, list or mapping where a text belongs.
Result<std::string> text(const YAML::Node& n, std::string_view key) {
  if (!n.IsScalar()) return fail(at(n, fmt::format("{} must be a text", key)));
  return yaml::textOf(n);
}

// Walks a mapping: every key known, none twice, the required ones present.
template <typename Fn>
Result<void> fields(const YAML::Node& map, std::string_view what, std::initializer_list<std::string_view> known,
                    std::initializer_list<std::string_view> required, Fn&& onField) {
  if (!map.IsMap()) return fail(at(map, fmt::format("{} must be a mapping", what)));
  // seen refuses a repeated key; present keeps the names for the check of required keys after the
  // loop.
  yaml::KeyLedger seen;
  std::set<std::string, std::less<>> present;
  for (const auto& kv : map) {
    if (!kv.first.IsScalar()) return fail(at(kv.first, fmt::format("a key of {} must be a text", what)));
    const std::string key = yaml::textOf(kv.first);
    if (std::ranges::find(known, key) == known.end()) {
      return fail(at(kv.first, fmt::format("unknown key {} in {}", quote(key), what)));
    }
    if (auto r = seen.add(kv.first); !r) return r;
    present.insert(key);
    // Callbacks run in the order of the file, so the handler of one key cannot rely on another
    // having been read. Rules that span several keys belong after the walk, as in parseEntry.
    if (auto r = onField(key, kv.second); !r) return r;
  }
  for (std::string_view key : required) {
    if (!present.contains(key)) return fail(at(map, fmt::format("{} lacks {}", what, quote(key))));
  }
  return {};
}

// All six keys are both known and required, so a returned Asset has had each field set from the
// file. Platform and digest are also checked for form; the other four are taken as any text.
Result<Asset> parseAsset(const YAML::Node& n) {
  Asset a;
  auto r = fields(n, "an asset", {"platform", "repo", "tag", "asset", "url", "sha256"},
                  {"platform", "repo", "tag", "asset", "url", "sha256"},
                  [&](const std::string& key, const YAML::Node& v) -> Result<void> {
                    auto t = text(v, key);
                    if (!t) return fail(t.error());
                    if (key == "platform") {
                      if (!validPlatform(*t)) return fail(at(v, fmt::format("invalid platform {}", quote(*t))));
                      a.Platform = *t;
                    } else if (key == "repo") {
                      a.Repo = *t;
                    } else if (key == "tag") {
                      a.Tag = *t;
                    } else if (key == "asset") {
                      a.Name = *t;
                    } else if (key == "url") {
                      a.URL = *t;
                    } else {
                      // Upper-case digits are refused, which lets the verifier compare digests as
                      // plain text.
                      if (!isHex64(*t)) return fail(at(v, "sha256 must be 64 lower-case hexadecimal digits"));
                      a.Sha256 = *t;
                    }
                    return {};
                  });
  if (!r) return fail(r.error());
  return a;
}

Result<Entry> parseEntry(const YAML::Node& n, bool provider) {
  Entry e;
  // Tells a written "exact: false" from an absent key; e.Exact is false in both cases.
  bool exactGiven = false;
  const std::string_view what = provider ? "the provider" : "a tool";
  std::initializer_list<std::string_view> known = {"name", "constraint", "version", "manager", "package", "exact",
                                                   "assets"};
  // The same keys without "constraint": a provider entry that has one fails as an unknown key
  // instead of being silently accepted.
  std::initializer_list<std::string_view> knownProvider = {"name", "version", "manager", "package", "exact",
                                                           "assets"};
  auto r = fields(n, what, provider ? knownProvider : known, {"name"},
                  [&](const std::string& key, const YAML::Node& v) -> Result<void> {
                    if (key == "exact") {
                      auto t = text(v, key);
                      if (!t) return fail(t.error());
                      if (*t != "true" && *t != "false") return fail(at(v, "exact must be true or false"));
                      e.Exact = *t == "true";
                      exactGiven = true;
                      return {};
                    }
                    if (key == "assets") {
                      if (!v.IsSequence()) return fail(at(v, "assets must be a list"));
                      for (const auto& item : v) {
                        auto a = parseAsset(item);
                        if (!a) return fail(a.error());
                        // One comparison with the last asset kept refuses both disorder and
                        // repeats: after linux-arm64, neither linux-amd64 nor a second linux-arm64
                        // passes. The list is therefore strictly ascending once read.
                        if (!e.Assets.empty() && e.Assets.back().Platform >= a->Platform) {
                          return fail(at(item, fmt::format("asset for {} out of order or repeated", a->Platform)));
                        }
                        e.Assets.push_back(std::move(*a));
                      }
                      return {};
                    }
                    auto t = text(v, key);
                    if (!t) return fail(t.error());
                    if (key == "name") e.Name = *t;
                    if (key == "constraint") e.Constraint = *t;
                    if (key == "version") e.Version = *t;
                    if (key == "manager") e.Manager = *t;
                    if (key == "package") e.Package = *t;
                    return {};
                  });
  if (!r) return fail(r.error());
  // The walker proves that the key is there, not that it has a value: `name: ""` gets this far.
  if (e.Name.empty()) return fail(at(n, fmt::format("{} has an empty name", what)));
  // True when exactly one of the two is empty; both given or both absent is fine.
  if (e.Manager.empty() != e.Package.empty()) return fail(at(n, "manager and package go together"));
  // exact says what the manager can install; without one it would be read and never written.
  if (exactGiven && e.Manager.empty()) return fail(at(n, "exact goes with manager and package"));
  return e;
}

// The YAML text of a scalar; every text of a lock is UTF-8 (names, URLs, versions).
std::string scalar(std::string_view s) { return config::FormatScalar(s); }

// Appends one entry in the fixed key order. `first` opens the name line and `indent` the others;
// they must be equally wide, or the keys of a list item would not line up: "  - " and "    " are
// both four characters. Empty optional parts are left out and read back as empty, while a tool's
// constraint is written even when empty.
void writeEntry(std::string& out, const Entry& e, std::string_view first, std::string_view indent, bool provider) {
  out += fmt::format("{}name: {}\n", first, scalar(e.Name));
  if (!provider) out += fmt::format("{}constraint: {}\n", indent, scalar(e.Constraint));
  if (!e.Version.empty()) out += fmt::format("{}version: {}\n", indent, scalar(e.Version));
  // The three lines are written together because the reader refuses manager without package, and
  // exact without both.
  if (!e.Manager.empty()) {
    out += fmt::format("{}manager: {}\n{}package: {}\n{}exact: {}\n", indent, scalar(e.Manager), indent,
                       scalar(e.Package), indent, e.Exact ? "true" : "false");
  }
  if (!e.Assets.empty()) {
    out += fmt::format("{}assets:\n", indent);
    for (const auto& a : e.Assets) {
      out += fmt::format("{0}  - platform: {1}\n{0}    repo: {2}\n{0}    tag: {3}\n{0}    asset: {4}\n"
                         "{0}    url: {5}\n{0}    sha256: {6}\n",
                         indent, scalar(a.Platform), scalar(a.Repo), scalar(a.Tag), scalar(a.Name), scalar(a.URL),
                         scalar(a.Sha256));
    }
  }
}

}  // namespace

// The pointer leads into Assets, so it holds only while this entry lives and its list is
// unchanged; nullptr means the platform is not locked.
const Asset* Entry::assetFor(std::string_view platform) const {
  for (const auto& a : Assets) {
    if (a.Platform == platform) return &a;
  }
  return nullptr;
}

// As with assetFor, the result points into the lock's own list and must not outlive it.
const Entry* Lock::tool(std::string_view name) const {
  for (const auto& t : Tools) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

bool validPlatform(std::string_view p) {
  // Splits at the first dash, and a dash is not among the characters an architecture may have. So
  // linux-amd64 passes, while linux-arm-v7 (architecture "arm-v7"), "linux-" (empty architecture)
  // and linux-AMD64 (capitals) fail.
  const std::size_t dash = p.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view os = p.substr(0, dash), arch = p.substr(dash + 1);
  if (os != "linux" && os != "darwin" && os != "windows") return false;
  return !arch.empty() && std::ranges::all_of(arch, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

Result<Lock> Parse(std::string_view source) {
  auto loaded = yaml::Load(source);
  if (!loaded) return fail(loaded.error());
  const YAML::Node root = *loaded;
  // An empty document has no node to take a position from, so the message carries a fixed one.
  if (!root || root.IsNull()) return fail(Error("line 1, column 1: the file is empty"));
  Lock lock;
  // platforms and provider may be absent, which leaves an empty list and no provider; tools must
  // be present even when there are none.
  auto r = fields(root, "the file", {"lock_version", "platforms", "provider", "tools"}, {"lock_version", "tools"},
                  [&](const std::string& key, const YAML::Node& v) -> Result<void> {
                    if (key == "lock_version") {
                      // Compared as text, not as a number: 1 is accepted, 01 and 1.0 are not.
                      if (!v.IsScalar() || yaml::textOf(v) != std::to_string(kLockVersion)) {
                        return fail(at(v, fmt::format("unsupported lock_version (this velk reads {})", kLockVersion)));
                      }
                    } else if (key == "platforms") {
                      if (!v.IsSequence()) return fail(at(v, "platforms must be a list"));
                      for (const auto& p : v) {
                        auto t = text(p, "a platform");
                        if (!t) return fail(t.error());
                        if (!validPlatform(*t)) return fail(at(p, fmt::format("invalid platform {}", quote(*t))));
                        // Strictly ascending, as for assets: darwin-arm64 followed by darwin-amd64
                        // or by itself is refused.
                        if (!lock.Platforms.empty() && lock.Platforms.back() >= *t) {
                          return fail(at(p, fmt::format("platform {} out of order or repeated", *t)));
                        }
                        lock.Platforms.push_back(*t);
                      }
                    } else if (key == "provider") {
                      auto e = parseEntry(v, true);
                      if (!e) return fail(e.error());
                      lock.Provider = std::move(*e);
                    } else {
                      if (!v.IsSequence()) return fail(at(v, "tools must be a list"));
                      for (const auto& item : v) {
                        auto e = parseEntry(item, false);
                        if (!e) return fail(e.error());
                        // Strict order by name also makes names unique, so tool() can stop at its
                        // first match.
                        if (!lock.Tools.empty() && lock.Tools.back().Name >= e->Name) {
                          return fail(at(item, fmt::format("tool {} out of order or repeated", quote(e->Name))));
                        }
                        lock.Tools.push_back(std::move(*e));
                      }
                    }
                    return {};
                  });
  if (!r) return fail(r.error());
  return lock;
}

std::string Marshal(const Lock& input) {
  // Works on a copy so that the caller's lock keeps its order. Sorting makes the text independent
  // of the order in which entries were gathered, which keeps diffs small and lets write() detect
  // an unchanged lock by comparing bytes. Repeats are not removed here, and Parse would refuse
  // them.
  Lock lock = input;
  std::ranges::sort(lock.Platforms);
  std::ranges::sort(lock.Tools, {}, &Entry::Name);
  const auto byPlatform = [](Entry& e) { std::ranges::sort(e.Assets, {}, &Asset::Platform); };
  for (auto& t : lock.Tools) byPlatform(t);
  if (lock.Provider) byPlatform(*lock.Provider);

  std::string out = fmt::format("lock_version: {}\n", kLockVersion);
  out += "platforms: [";
  for (std::size_t i = 0; i < lock.Platforms.size(); ++i) out += (i ? ", " : "") + scalar(lock.Platforms[i]);
  out += "]\n";
  if (lock.Provider) {
    out += "provider:\n";
    writeEntry(out, *lock.Provider, "  ", "  ", true);
  }
  if (lock.Tools.empty()) {
    // A bare "tools:" would be a YAML null, which Parse refuses where it wants a list.
    out += "tools: []\n";
  } else {
    out += "tools:\n";
    for (const auto& t : lock.Tools) writeEntry(out, t, "  - ", "    ", false);
  }
  return out;
}

fs::path pathIn(const fs::path& projectDir) { return projectDir / kFileName; }

// Three outcomes: an error, an empty optional when there is no file, or the parsed lock. Callers
// must test the Result first and then the optional.
Result<std::optional<Lock>> read(const fs::path& projectDir) {
  const fs::path path = pathIn(projectDir);
  auto content = state::readIfPresent(path);
  if (!content) return fail(wrap(fmt::format("reading {}", platform::pathText(path)), content.error()));
  if (!*content) return std::optional<Lock>();
  auto lock = Parse(**content);
  if (!lock) return fail(wrap(fmt::format("parsing {}", platform::pathText(path)), lock.error()));
  return std::optional<Lock>(std::move(*lock));
}

Result<bool> write(const fs::path& projectDir, const Lock& lock) {
  const fs::path path = pathIn(projectDir);
  const std::string writing = fmt::format("writing {}", platform::pathText(path));
  const std::string data = Marshal(lock);
  // Taken before the old text is read and held until return, so the comparison and the replacement
  // see the same file as far as other velk runs go.
  auto guard = state::Lock(path, kWriteLockTimeout);
  if (!guard) return fail(wrap(writing, guard.error()));
  auto old = state::readIfPresent(path);
  // An old file that cannot be read does not stop the write: it counts as different and is
  // replaced.
  if (old && *old && **old == data) return false;
  // Must be asked before the write, since afterwards the path names the new file.
  const auto owner = platform::fileOwner(path);
  // No mode given: an existing file keeps the one its owner chose; a new one gets what the umask
  // leaves of 0666, as velk.yaml does.
  if (auto r = state::WriteFileAtomic(path, data, state::WriteOptions{}); !r) return fail(wrap(writing, r.error()));
  // The new file is the writer's; the one it replaced may have been another user's.
  if (owner && platform::fileOwner(path) != owner) {
    // A failure here is reported although the new text is already in place, so an error from
    // write() does not prove that the file is unchanged.
    if (auto r = platform::setOwner(path, *owner); !r) return fail(wrap(writing, r.error()));
  }
  return true;
}

}  // namespace velk::lockfile
