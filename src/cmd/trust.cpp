// velk trust [--show | --revoke], and the trust gate every launch passes.

#include "cmd/trust.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "account/adapter.h"
#include "base/json.h"
#include "base/quote.h"
#include "cmd/env_script.h"
#include "config/config.h"
#include "platform/abspath.h"
#include "platform/sha256.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/file.h"
#include "state/paths.h"
#include "state/record.h"

namespace velk::cmd {

namespace fs = std::filesystem;

namespace {

// Tested with isTerminal in requireTrust: without a terminal on standard input nobody can answer
// the question, so the launch is refused without asking.
constexpr int kStdinFd = 0;
// Tested apart from standard input, because the user may be typing answers while standard error is
// redirected into a log.
constexpr int kStderrFd = 2;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Where a project's file really is: the project directory and the file with links resolved, and
// whether the file lies inside the directory. A velk.yaml that links to another project's file is
// that other file's bytes under this project's name: its trust never carries over.
struct Place {
  std::string key;   // the record's key: the project directory, links resolved, joined with "velk.yaml"
  std::string file;  // the file's real path
  bool inside = true;
};

// Only the directory's links are resolved for the key; the file name is appended as it is. For an
// ordinary velk.yaml key and file therefore come out equal, while a link makes them differ:
// /p/velk.yaml linking to /p/conf/v.yaml gives the key /p/velk.yaml, the file /p/conf/v.yaml, and
// inside stays true. entryTrusts relies on that difference.
Place placeOf(const fs::path& projectDir, const fs::path& file) {
  const fs::path dir = fs::path(platform::resolvedPathText(projectDir));
  Place place;
  place.key = platform::pathText(dir / config::kFileName);
  place.file = platform::resolvedPathText(file);
  // Both sides are resolved paths. Comparing with the directory as given would put an ordinary
  // file outside its own project whenever the project is reached through a link.
  place.inside = platform::isWithin(place.file, platform::pathText(dir));
  return place;
}

// The record's entry for the project file at `place`, or null.
json::Value recordedEntry(const Place& place) {
  // No path for the record, a record that fails to read, no entry under this key and an entry that
  // is not an object all end in the same null, which trustState takes as never trusted.
  const auto path = state::trustFile();
  if (!path) return nullptr;
  auto record = state::readRecord(*path);  // a record that does not read trusts nothing
  if (!record) return nullptr;
  const auto it = record->find(place.key);
  if (it == record->end() || !it->is_object()) return nullptr;
  return *it;
}

// A missing field and one of the wrong type both read as empty text. A digest that was computed is
// never empty, so a damaged digest field in the record cannot match one.
std::string textField(const json::Value& entry, const char* name) {
  const auto it = entry.find(name);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The variables as a record keeps them: the value of a secret-looking name only as its SHA-256,
// so that trust.json holds no secret and still tells a changed value apart.
EnvPairs storedEnv(const EnvPairs& env) {
  // Used both when an entry is written and when the current variables are compared with a recorded
  // entry, so that the two sides have the same form. Changing the prefix or the hash here would
  // make recorded secret values look changed.
  EnvPairs out;
  for (const auto& [name, value] : env) {
    out.emplace_back(name, secretName(name) ? "sha256:" + platform::sha256Hex(value) : value);
  }
  return out;
}

// The account is a parameter because a Project carries the file's own account apart from its
// Config, while the callers that hold only a Config pass cfg.Account.
TrustAsks asksOf(const config::Config& cfg, std::string_view fileAccount) {
  TrustAsks a;
  a.provider = cfg.Provider;
  a.foreignProvider = account::FindAdapter(cfg.Provider) == nullptr;
  // Both spellings of args end up as one vector here, so `args: "a b"` and `args: [a, b]` give the
  // same digest, and rewriting one as the other keeps the trust.
  a.args = cfg.providerArgs();
  a.env = cfg.Env;
  a.account = std::string(fileAccount);
  a.mode = cfg.Mode;
  return a;
}

// Whether the entry trusts the file at `place` asking for `asks`, read as `fileDigest`.
bool entryTrusts(const json::Value& entry, const Place& place, const TrustAsks& asks, std::string_view fileDigest) {
  if (entry.is_null()) return false;
  // The presence of this field tells the current kind of entry from the older one. The file's
  // digest plays no part in this branch, so edits outside the five hashed parts leave the trust
  // standing. The real path must match too: a link turned towards another file in the project
  // loses its trust even when that file asks for the same things.
  if (entry.contains("launch_sha256")) {
    return textField(entry, "launch_sha256") == asks.digest() && textField(entry, "file") == place.file;
  }
  // A record from before velk kept what the file asks for: trust in the exact bytes, and only for
  // a file that is no link (such a record was keyed by the file's real path).
  return textField(entry, "sha256") == fileDigest && place.file == place.key;
}

// VELK_TRUST: SHA-256 digests of project files (or of what they ask for) to trust without a
// record (a CI pipeline that pins the file it reviewed), separated by commas or white space.
bool trustedByEnv(std::string_view fileDigest, std::string_view asksDigest) {
  const auto value = platform::getEnv("VELK_TRUST");
  if (!value) return false;
  std::string list = *value;
  // Commas become blanks so that one split handles both separators: "d1,d2 d3" gives three
  // digests.
  for (char& c : list) {
    if (c == ',') c = ' ';
  }
  for (const auto& d : fields(list)) {
    // Either digest will do, and letter case is ignored because hex digits may be written in both.
    // A file digest stops matching at the first changed byte; a digest of what the file asks for
    // survives an edited comment. 'velk trust --show' prints both.
    if (equalFoldAscii(d, fileDigest) || equalFoldAscii(d, asksDigest)) return true;
  }
  return false;
}

// Decides whether a word can be shown unquoted. Empty text is not plain, so an empty argument
// appears as '' instead of vanishing from the list. Blanks, quotes, $, * and ; are outside the
// set, and so is every byte above 127.
bool plainWord(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("_@%+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string quotedWord(std::string_view a) {
  if (plainWord(a)) return std::string(a);
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote in the text closes the quoting, adds
  // an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : a) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string fileShown(const Project& p) { return safeText(platform::pathText(p.file)); }

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The verb is a parameter so that changeDetail can set the past beside the present: "it passed 1
// argument to make; now it passes 2 arguments to make".
std::string argsPhrase(std::string_view verb, const std::string& provider, const std::vector<std::string>& args,
                       bool shown) {
  // Only changeDetail gets here, when one side of the comparison had no arguments; asksFor leaves
  // out a part that is empty.
  if (args.empty()) return fmt::format("it {} no arguments to {}", verb, safeText(provider));
  if (!shown) return fmt::format("it {} {} to {}", verb, counted(args.size(), "argument", "arguments"), safeText(provider));
  return fmt::format("it {} these arguments to {}: {}", verb, safeText(provider), argsShown(args));
}

// The counterpart of argsPhrase for variables. Pairs from a record may hold a hash in place of a
// value, but only under a secret-looking name, and envShown hides those values.
std::string envPhrase(std::string_view verb, const std::string& provider, const EnvPairs& env, bool shown) {
  if (env.empty()) return fmt::format("it {} no variables for {}", verb, safeText(provider));
  if (!shown) return fmt::format("it {} {} for {}", verb, counted(env.size(), "variable", "variables"), safeText(provider));
  return fmt::format("it {} these variables for {}: {}", verb, safeText(provider), envShown(env));
}

// "it passes these arguments to claude: ARGS", one clause per part that needs trust. `shown`: the
// arguments and variables themselves, or only how many (off a terminal, where logs keep them).
std::string asksFor(const TrustAsks& a, bool shown) {
  // At least one clause results for every caller, since each comes here only when needed() holds.
  // Its three conditions are the ones tested below, so a new condition there needs a clause here.
  std::vector<std::string> parts;
  if (a.foreignProvider) {
    parts.push_back(fmt::format("it launches {}, which is not an assistant velk knows", safeText(a.provider)));
  }
  if (!a.args.empty()) parts.push_back(argsPhrase("passes", a.provider, a.args, shown));
  if (!a.env.empty()) parts.push_back(envPhrase("sets", a.provider, a.env, shown));
  return join(parts, "; ");
}

// "launch make, pass its arguments to make and set its variables for make"
std::string trustedTo(const TrustAsks& a) {
  const std::string provider = safeText(a.provider);
  std::vector<std::string> parts;
  if (a.foreignProvider) parts.push_back("launch " + provider);
  if (!a.args.empty()) parts.push_back("pass its arguments to " + provider);
  if (!a.env.empty()) parts.push_back("set its variables for " + provider);
  // Reached only for a file that asks for nothing. trustSummary builds this phrase before it looks
  // at the kind, and then returns empty text for NotNeeded.
  if (parts.empty()) return "pass its arguments to " + provider;
  std::string out = parts.front();
  // The last part is joined with " and ", those before it with a comma. With three parts, i = 1
  // gives ", " and i = 2 gives " and ".
  for (std::size_t i = 1; i < parts.size(); ++i) out += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return out;
}

// A real value is quoted, so an account actually called none still reads differently from no
// account.
std::string orNone(std::string_view s) { return s.empty() ? std::string("none") : quote(s); }

// What changed, after "changed since you trusted it".
std::string changeDetail(const TrustState& t, bool shown) {
  const TrustAsks& now = t.asks;
  const TrustAsks& was = t.before;
  std::vector<std::string> parts;
  // Compared for every record, because the older kind holds these two parts as well.
  if (was.provider != now.provider || was.args != now.args) {
    parts.push_back(argsPhrase("passed", was.provider, was.args, shown) + "; now " +
                    argsPhrase("passes", now.provider, now.args, shown));
  }
  // An older record lacks account, mode and variables. Comparing those would report each one the
  // file has now as newly added.
  if (t.complete) {
    if (was.account != now.account) {
      parts.push_back(fmt::format("its account was {}, now {}", safeText(orNone(was.account)), safeText(orNone(now.account))));
    }
    if (was.mode != now.mode) {
      parts.push_back(fmt::format("its mode was {}, now {}", safeText(orNone(was.mode)), safeText(orNone(now.mode))));
    }
    // The recorded side holds hashes for secret-looking names, so the current side is hashed the
    // same way before comparing. The text below is built from the plain pairs, where envShown
    // hides such values: a changed token is reported as a change without being printed.
    if (was.env != storedEnv(now.env)) {
      parts.push_back(envPhrase("set", was.provider, was.env, shown) + "; now " +
                      envPhrase("sets", now.provider, now.env, shown));
    }
  }
  // An entry can fail to match with none of these parts different: an older record whose file
  // changed in some other byte, or a link that now leads to another file inside the project.
  if (parts.empty()) return fmt::format(" (the arguments it passes to {} are the same)", safeText(now.provider));
  return ": " + join(parts, "; ");
}

// Ends without a line break; refusalText and requireTrust add their own.
std::string changedLine(const Project& p, const TrustState& t, bool shown) {
  return fmt::format("velk.yaml at {} changed since you trusted it{}", fileShown(p), changeDetail(t, shown));
}

// Needs a state of kind Linked, the only one for which trustState fills linkTarget.
std::string linkedLine(const Project& p, const TrustState& t) {
  return fmt::format("velk.yaml at {} links to {}, outside the project: velk never trusts it (copy the file into "
                     "the project to trust it there)",
                     fileShown(p), safeText(t.linkTarget));
}

// Empty text is a no, so pressing Enter or reaching the end of input refuses.
bool affirmative(std::string_view answer) {
  const std::string a = toLowerAscii(trimSpace(answer));
  return a == "y" || a == "yes";
}

// launch_sha256 and file are what entryTrusts checks. The parts themselves are kept in readable
// form so that trustState can later say what the file asked for before it changed.
json::Value recordEntry(const Place& place, std::string_view fileDigest, const TrustAsks& asks) {
  json::Value entry = json::Value::object();
  entry["sha256"] = std::string(fileDigest);
  entry["launch_sha256"] = asks.digest();
  entry["file"] = place.file;
  entry["provider"] = asks.provider;
  entry["args"] = asks.args;
  entry["account"] = asks.account;
  json::Value env = json::Value::object();
  // Goes through storedEnv, never asks.env directly; that is what keeps secret values out of the
  // record.
  for (const auto& [name, value] : storedEnv(asks.env)) env[name] = value;
  entry["env"] = std::move(env);
  entry["mode"] = asks.mode;
  return entry;
}

// Does not look at place.inside: callers must have turned away a file outside the project before
// coming here.
Result<void> writeTrust(const Place& place, std::string_view fileDigest, const TrustAsks& asks) {
  const auto path = state::trustFile();
  if (!path) return fail(wrap("recording trust", path.error()));
  const json::Value entry = recordEntry(place, fileDigest, asks);
  // Only this project's key is assigned, so entries of other projects stay. The whole entry is
  // replaced, which also turns an older entry into the current kind.
  auto r = state::updateRecord(*path, [&](json::Value& record) { record[place.key] = entry; });
  if (!r) return fail(wrap("recording trust", r.error()));
  return {};
}

}  // namespace

// Recorded entries and VELK_TRUST lists hold the result of this function, so any change to the
// parts, their names or their form makes files that are trusted today count as changed.
std::string TrustAsks::digest() const {
  // One fixed form: keys in this order, variables by name (their order in the file says nothing).
  EnvPairs sorted = env;
  // Sorts a copy by name, then by value, so moving a line within `env:` keeps the digest.
  // Arguments are not sorted, since their order has meaning to the provider.
  std::ranges::sort(sorted);
  json::Value vars = json::Value::array();
  for (const auto& [name, value] : sorted) vars.push_back(json::Value::array({name, value}));
  json::Value doc = json::Value::object();
  // foreignProvider is left out of the hash. It follows from the provider's name and the adapter
  // table, so a new adapter in velk does not undo trust already given.
  doc["provider"] = provider;
  doc["args"] = args;
  doc["account"] = account;
  doc["env"] = std::move(vars);
  doc["mode"] = mode;
  // Variables are hashed here with their real values, so a changed secret changes the digest even
  // though no display shows it.
  return platform::sha256Hex(doc.dump());
}

TrustAsks trustAsks(const Project& p) { return asksOf(p.cfg, p.fileAccount); }

std::string argsShown(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    // Testing for empty output works as a separator test because quotedWord never returns empty
    // text: an empty first argument has already added ''.
    if (!out.empty()) out += ' ';
    out += quotedWord(a);
  }
  return safeText(out);
}

std::string envShown(const EnvPairs& env) {
  std::string out;
  for (const auto& [name, value] : env) {
    if (!out.empty()) out += ' ';
    // Accepts current pairs and pairs read back from a record alike. PORT=80 is shown in full,
    // while a name containing TOKEN gets the placeholder whether its value is the secret or a
    // hash.
    out += name + "=" + (secretName(name) ? std::string("(not shown)") : quotedWord(value));
  }
  return safeText(out);
}

// The order of the tests decides the answer: nothing asked, then a link out of the project, then
// the record, then VELK_TRUST, and only then whether an entry that does not match exists.
// requireTrust, the summary and 'velk trust --show' all build on this result.
TrustState trustState(const Project& p) {
  TrustState t;
  t.asks = trustAsks(p);
  // Returns before any path is resolved or the record is read, so even a linked file is NotNeeded
  // when it asks for nothing.
  if (!t.asks.needed()) return t;
  const Place place = placeOf(p.dir, p.file);
  // Comes before the record and VELK_TRUST, so neither of them can make a file outside the project
  // trusted.
  if (!place.inside) {
    t.kind = TrustState::Kind::Linked;
    t.linkTarget = place.file;
    return t;
  }
  const json::Value entry = recordedEntry(place);
  if (entryTrusts(entry, place, t.asks, p.digest)) {
    t.kind = TrustState::Kind::Trusted;
  } else if (trustedByEnv(p.digest, t.asks.digest())) {
    t.kind = TrustState::Kind::TrustedByEnv;
  } else if (!entry.is_null()) {
    // What follows fills `before` for the messages only; the decision has been made. Values of an
    // unexpected type are dropped, so a damaged entry gives a shorter description and no error.
    t.kind = TrustState::Kind::Changed;
    t.before.provider = textField(entry, "provider");
    if (const auto it = entry.find("args"); it != entry.end() && it->is_array()) {
      for (const auto& a : *it) {
        if (a.is_string()) t.before.args.push_back(a.get<std::string>());
      }
    }
    // The same test entryTrusts uses to tell the two kinds of entry apart; the two must stay in
    // step.
    t.complete = entry.contains("launch_sha256");
    t.before.account = textField(entry, "account");
    t.before.mode = textField(entry, "mode");
    if (const auto it = entry.find("env"); it != entry.end() && it->is_object()) {
      for (const auto& [name, value] : it->items()) {
        if (value.is_string()) t.before.env.emplace_back(name, value.get<std::string>());
      }
    }
  } else {
    t.kind = TrustState::Kind::Untrusted;
  }
  return t;
}

std::string_view trustKindName(TrustState::Kind kind) {
  switch (kind) {
    case TrustState::Kind::NotNeeded: return "not-needed";
    case TrustState::Kind::Trusted: return "trusted";
    case TrustState::Kind::TrustedByEnv: return "trusted-by-env";
    case TrustState::Kind::Untrusted: return "untrusted";
    case TrustState::Kind::Changed: return "changed";
    case TrustState::Kind::Linked: return "linked";
  }
  // Reached only by a value outside the enumeration, which is then reported as not trusted.
  return "untrusted";
}

// The refusal of a launch off a terminal, after the change (if any): how many arguments and
// variables, never which.
static std::string refusalText(const Project& p, const TrustState& t) {
  // Both calls pass false for `shown`, so the text holds counts alone: "it passes 2 arguments to
  // make".
  std::string text = t.kind == TrustState::Kind::Changed ? changedLine(p, t, false) + "\n" : std::string();
  return text + fmt::format("velk.yaml at {} is not trusted: {}. Review what it asks for with 'velk trust --show', "
                            "then run 'velk trust'.\n",
                            fileShown(p), asksFor(t.asks, false));
}

std::string trustSummary(const Project&, const TrustState& t) {
  const std::string what = trustedTo(t.asks);
  const std::string asks = "'velk' asks before a launch ('velk trust --show' lists them)";
  switch (t.kind) {
    case TrustState::Kind::NotNeeded: return "";
    case TrustState::Kind::Trusted: return fmt::format("velk.yaml is trusted to {}", what);
    case TrustState::Kind::TrustedByEnv: return fmt::format("velk.yaml is trusted by VELK_TRUST to {}", what);
    case TrustState::Kind::Untrusted: return fmt::format("velk.yaml is not trusted to {}: {}", what, asks);
    case TrustState::Kind::Changed:
      return fmt::format("velk.yaml changed since you trusted it, and is not trusted to {}: {}", what, asks);
    case TrustState::Kind::Linked:
      return fmt::format("velk.yaml links to {}, outside the project, and is never trusted to {}",
                         safeText(t.linkTarget), what);
  }
  return "";
}

// Does not test whether the file lies inside the project. requireTrust and runTrust, which call
// it, both refuse a linked file first.
Result<void> recordTrust(const Project& p) { return writeTrust(placeOf(p.dir, p.file), p.digest, trustAsks(p)); }

Result<void> recordTrust(const fs::path& projectDir, const fs::path& file, std::string_view fileDigest,
                         const config::Config& cfg) {
  const Place place = placeOf(projectDir, file);
  // Counts as success, so a caller cannot tell from the result that no entry was written.
  if (!place.inside) return {};  // never trusted: nothing to keep
  return writeTrust(place, fileDigest, asksOf(cfg, cfg.Account));
}

bool recordedTrust(const fs::path& projectDir, const fs::path& file, std::string_view fileDigest,
                   const config::Config& cfg) {
  const Place place = placeOf(projectDir, file);
  // The link test comes first, so the record is not read for a file outside the project. An entry
  // can also exist for a file that asks for nothing, because 'velk trust' records such files too;
  // the answer is then true.
  return place.inside && entryTrusts(recordedEntry(place), place, asksOf(cfg, cfg.Account), fileDigest);
}

Result<void> requireTrust(Context& ctx, const Project& p, TrustUse use) {
  const TrustState t = trustState(p);
  if (t.trusted()) return {};
  // `velk exec` and `velk env` take only the variables from the file.
  if (use == TrustUse::Environment && t.asks.env.empty()) return {};
  // Earlier output goes out before anything is written to the error stream, so the two appear in
  // order on a shared terminal.
  ctx.out << std::flush;
  if (t.kind == TrustState::Kind::Linked) {
    ctx.err << linkedLine(p, t) << "\n" << std::flush;
    // The reason has just been printed; the error carries the exit status.
    return fail(Error::exit(1));
  }
  if (!platform::isTerminal(kStdinFd)) {
    ctx.err << refusalText(p, t) << std::flush;
    return fail(Error::exit(1));
  }
  // Shown in full only where the user reads them: standard error may be a log even so.
  const bool shown = platform::isTerminal(kStderrFd);
  if (t.kind == TrustState::Kind::Changed) ctx.err << changedLine(p, t, shown) << "\n";
  ctx.err << fmt::format("velk.yaml at {} is not trusted: {}.\n", fileShown(p), asksFor(t.asks, shown))
          << "Trust this velk.yaml? [y/N] " << std::flush;
  std::string answer;
  // At the end of input no Enter was typed, so the prompt's line is ended here. The answer stays
  // empty and is refused below.
  if (!std::getline(ctx.in, answer)) ctx.err << "\n";
  if (!affirmative(answer)) {
    ctx.err << "Not trusted: nothing launched. Review the file, then run 'velk trust'.\n" << std::flush;
    return fail(Error::exit(1));
  }
  // A yes that cannot be recorded also stops the launch: the gate opens only after the entry is
  // written.
  if (auto r = recordTrust(p); !r) return fail(r.error());
  return {};
}

// Three actions share one opening: --revoke removes the entry, --show only reports, and without a
// flag the file is recorded without a question, since running the command is the consent.
Result<void> runTrust(Context& ctx, const Args&) {
  if (ctx.flags.trustShow && ctx.flags.trustRevoke) return fail(Error("--show and --revoke cannot be used together"));
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto project = openProject(ctx, *cwd, ctx.flags.account, AccountStep::NameOnly);
  if (!project) return fail(project.error());
  const Project& p = *project;
  const TrustAsks asks = trustAsks(p);
  const Place place = placeOf(p.dir, p.file);

  if (ctx.flags.trustRevoke) {
    const auto path = state::trustFile();
    if (!path) return fail(wrap("revoking trust", path.error()));
    bool had = false;
    // The edit runs inside updateRecord and reports back through `had`, which chooses the message
    // below. There is no link test: the key depends on the project directory, so an entry can be
    // removed even after velk.yaml became a link.
    auto r = state::updateRecord(*path, [&](json::Value& record) { had = record.erase(place.key) > 0; });
    if (!r) return fail(wrap("revoking trust", r.error()));
    ctx.out << (had ? fmt::format("velk.yaml at {} is no longer trusted\n", fileShown(p))
                    : fmt::format("velk.yaml at {} was not trusted\n", fileShown(p)));
    // Revoking edits the record alone. The environment variable is outside its reach, so the user
    // is told when it still lists a digest of this file.
    if (trustedByEnv(p.digest, asks.digest())) {
      ctx.out << "It is still trusted through VELK_TRUST while that lists its digest.\n";
    }
    return {};
  }

  if (ctx.flags.trustShow) {
    const TrustState t = trustState(p);
    ctx.out << "velk.yaml: " << fileShown(p) << "\n"
            << "sha256: " << p.digest << "\n"
            << "launch sha256: " << asks.digest() << "\n"
            << "provider: " << safeText(asks.provider)
            << (asks.foreignProvider ? " (not an assistant velk knows: launched only when trusted)" : "") << "\n"
            << "args: " << (asks.args.empty() ? std::string("(none)") : argsShown(asks.args)) << "\n";
    if (!asks.env.empty()) ctx.out << "env: " << envShown(asks.env) << "\n";
    if (!asks.account.empty()) ctx.out << "account: " << safeText(asks.account) << "\n";
    if (!asks.mode.empty()) ctx.out << "mode: " << safeText(asks.mode) << "\n";
    std::string state;
    switch (t.kind) {
      case TrustState::Kind::NotNeeded:
        // trustState returns NotNeeded without reading the record, so the entry is looked up here
        // to tell a file the user did trust from one never recorded.
        state = place.inside && entryTrusts(recordedEntry(place), place, asks, p.digest)
                    ? "trusted (none needed: it asks for nothing beyond a check)"
                    : "not needed (it asks for nothing beyond a check)";
        break;
      case TrustState::Kind::Trusted: state = "trusted"; break;
      case TrustState::Kind::TrustedByEnv: state = "trusted by VELK_TRUST"; break;
      case TrustState::Kind::Untrusted: state = "not trusted"; break;
      case TrustState::Kind::Changed:
        // Passes true whatever the output is connected to, because --show is the place where the
        // full text is asked for.
        state = "not trusted: it changed since you trusted it" + changeDetail(t, true);
        break;
      case TrustState::Kind::Linked:
        state = fmt::format("never: it links to {}, outside the project", safeText(t.linkTarget));
        break;
    }
    ctx.out << "trust: " << state << "\n";
    return {};
  }

  // Must come before recordTrust, which would write an entry for the linked file.
  if (!place.inside) {
    return fail(errorf("velk.yaml at {} links to {}, outside the project: velk never trusts it (copy the file into "
                       "the project to trust it there)",
                       fileShown(p), safeText(place.file)));
  }
  if (auto r = recordTrust(p); !r) return fail(r.error());
  // The entry is written even when nothing needs trust; recordedTrust and --show then find it.
  if (!asks.needed()) {
    ctx.out << fmt::format("Trusted velk.yaml at {} (it asks for nothing beyond a check)\n", fileShown(p));
  } else {
    ctx.out << fmt::format("Trusted velk.yaml at {}: {}\n", fileShown(p), asksFor(asks, true));
  }
  return {};
}

}  // namespace velk::cmd
