// velk trust [--show | --revoke], and the trust gate every launch passes.

#include "cmd/trust.h"

#include <istream>
#include <ostream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/json.h"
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

// The record's key for a project file: its path with links resolved, so that reaching the same
// file through a link finds the same trust.
std::string fileKey(const fs::path& file) { return platform::resolvedPathText(file); }

// The record's entry for `file`, or null.
json::Value recordedEntry(const fs::path& file) {
  const auto path = state::trustFile();
  if (!path) return nullptr;
  auto record = state::readRecord(*path);  // a record that does not read trusts nothing
  if (!record) return nullptr;
  const auto it = record->find(fileKey(file));
  if (it == record->end() || !it->is_object()) return nullptr;
  return *it;
}

std::string textField(const json::Value& entry, const char* name) {
  const auto it = entry.find(name);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// VELK_TRUST: SHA-256 digests of project files to trust without a record (a CI pipeline that
// pins the file it reviewed), separated by commas or white space.
bool trustedByEnv(std::string_view digest) {
  const auto value = platform::getEnv("VELK_TRUST");
  if (!value) return false;
  std::string list = *value;
  for (char& c : list) {
    if (c == ',') c = ' ';
  }
  for (const auto& d : fields(list)) {
    if (equalFoldAscii(d, digest)) return true;
  }
  return false;
}

bool plainWord(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("_@%+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string fileShown(const Project& p) { return safeText(platform::pathText(p.file)); }

// "it passes these arguments to claude: ARGS"
std::string asksFor(const Project& p, const std::vector<std::string>& args) {
  return fmt::format("it passes these arguments to {}: {}", safeText(p.cfg.Provider), argsShown(args));
}

std::string changedLine(const Project& p, const TrustState& t) {
  if (t.trustedArgs == t.args && t.trustedProvider == p.cfg.Provider) {
    return fmt::format("velk.yaml at {} changed since you trusted it (the arguments it passes to {} are the same)",
                       fileShown(p), safeText(p.cfg.Provider));
  }
  const std::string before = t.trustedArgs.empty()
                                 ? fmt::format("it passed no arguments to {}", safeText(t.trustedProvider))
                                 : fmt::format("it passed these arguments to {}: {}", safeText(t.trustedProvider),
                                               argsShown(t.trustedArgs));
  return fmt::format("velk.yaml at {} changed since you trusted it: {}; now {}", fileShown(p), before,
                     asksFor(p, t.args));
}

bool affirmative(std::string_view answer) {
  const std::string a = toLowerAscii(trimSpace(answer));
  return a == "y" || a == "yes";
}

constexpr int kStdinFd = 0;

}  // namespace

std::string argsShown(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    if (plainWord(a)) {
      out += a;
      continue;
    }
    out += '\'';
    for (char c : a) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return safeText(out);
}

TrustState trustState(const Project& p, const std::vector<std::string>& fileArgs) {
  TrustState t;
  t.args = fileArgs;
  if (fileArgs.empty()) return t;
  const json::Value entry = recordedEntry(p.file);
  if (!entry.is_null() && textField(entry, "sha256") == p.digest) {
    t.kind = TrustState::Kind::Trusted;
  } else if (trustedByEnv(p.digest)) {
    t.kind = TrustState::Kind::TrustedByEnv;
  } else if (!entry.is_null()) {
    t.kind = TrustState::Kind::Changed;
    t.trustedProvider = textField(entry, "provider");
    if (const auto it = entry.find("args"); it != entry.end() && it->is_array()) {
      for (const auto& a : *it) {
        if (a.is_string()) t.trustedArgs.push_back(a.get<std::string>());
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
  }
  return "untrusted";
}

// The refusal of a launch off a terminal, after the change (if any).
static std::string refusalText(const Project& p, const TrustState& t) {
  std::string text = t.kind == TrustState::Kind::Changed ? changedLine(p, t) + "\n" : std::string();
  return text + fmt::format("velk.yaml at {} is not trusted: {}. Review the file, then run 'velk trust'.\n",
                            fileShown(p), asksFor(p, t.args));
}

std::string trustSummary(const Project& p, const TrustState& t) {
  const std::string provider = safeText(p.cfg.Provider);
  const std::string asks = "'velk' asks before a launch ('velk trust --show' lists them)";
  switch (t.kind) {
    case TrustState::Kind::NotNeeded: return "";
    case TrustState::Kind::Trusted: return fmt::format("velk.yaml is trusted to pass its arguments to {}", provider);
    case TrustState::Kind::TrustedByEnv:
      return fmt::format("velk.yaml is trusted by VELK_TRUST to pass its arguments to {}", provider);
    case TrustState::Kind::Untrusted:
      return fmt::format("velk.yaml is not trusted to pass its arguments to {}: {}", provider, asks);
    case TrustState::Kind::Changed:
      return fmt::format("velk.yaml changed since you trusted it, and is not trusted to pass its arguments to {}: {}",
                         provider, asks);
  }
  return "";
}

Result<void> recordTrust(const fs::path& file, std::string_view digest, std::string_view provider,
                         const std::vector<std::string>& args) {
  const auto path = state::trustFile();
  if (!path) return fail(wrap("recording trust", path.error()));
  json::Value entry = json::Value::object();
  entry["sha256"] = std::string(digest);
  entry["provider"] = std::string(provider);
  entry["args"] = args;
  const std::string key = fileKey(file);
  auto r = state::updateRecord(*path, [&](json::Value& record) { record[key] = entry; });
  if (!r) return fail(wrap("recording trust", r.error()));
  return {};
}

bool recordedTrust(const fs::path& file, std::string_view digest) {
  const json::Value entry = recordedEntry(file);
  return !entry.is_null() && textField(entry, "sha256") == digest;
}

Result<void> requireTrust(Context& ctx, const Project& p, const std::vector<std::string>& fileArgs) {
  const TrustState t = trustState(p, fileArgs);
  if (t.trusted()) return {};
  ctx.out << std::flush;
  if (!platform::isTerminal(kStdinFd)) {
    ctx.err << refusalText(p, t) << std::flush;
    return fail(Error::exit(1));
  }
  if (t.kind == TrustState::Kind::Changed) ctx.err << changedLine(p, t) << "\n";
  ctx.err << fmt::format("velk.yaml at {} is not trusted: {}.\n", fileShown(p), asksFor(p, t.args))
            << "Trust this velk.yaml? [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(ctx.in, answer)) ctx.err << "\n";
  if (!affirmative(answer)) {
    ctx.err << "Not trusted: nothing launched. Review the file, then run 'velk trust'.\n" << std::flush;
    return fail(Error::exit(1));
  }
  if (auto r = recordTrust(p.file, p.digest, p.cfg.Provider, t.args); !r) return fail(r.error());
  return {};
}

Result<void> runTrust(Context& ctx, const Args&) {
  if (ctx.flags.trustShow && ctx.flags.trustRevoke) return fail(Error("--show and --revoke cannot be used together"));
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto project = openProject(ctx, *cwd, ctx.flags.account, AccountStep::NameOnly);
  if (!project) return fail(project.error());
  const Project& p = *project;
  const std::vector<std::string> args = p.cfg.providerArgs();

  if (ctx.flags.trustRevoke) {
    const auto path = state::trustFile();
    if (!path) return fail(wrap("revoking trust", path.error()));
    bool had = false;
    const std::string key = fileKey(p.file);
    auto r = state::updateRecord(*path, [&](json::Value& record) { had = record.erase(key) > 0; });
    if (!r) return fail(wrap("revoking trust", r.error()));
    ctx.out << (had ? fmt::format("velk.yaml at {} is no longer trusted\n", fileShown(p))
                      : fmt::format("velk.yaml at {} was not trusted\n", fileShown(p)));
    if (trustedByEnv(p.digest)) ctx.out << "It is still trusted through VELK_TRUST while that lists its digest.\n";
    return {};
  }

  if (ctx.flags.trustShow) {
    const TrustState t = trustState(p, args);
    ctx.out << "velk.yaml: " << fileShown(p) << "\n"
              << "sha256: " << p.digest << "\n"
              << "provider: " << safeText(p.cfg.Provider) << "\n"
              << "args: " << (args.empty() ? std::string("(none)") : argsShown(args)) << "\n";
    std::string state;
    switch (t.kind) {
      case TrustState::Kind::NotNeeded:
        state = recordedTrust(p.file, p.digest) ? "trusted (none needed: it passes no arguments)"
                                                : "not needed (it passes no arguments)";
        break;
      case TrustState::Kind::Trusted: state = "trusted"; break;
      case TrustState::Kind::TrustedByEnv: state = "trusted by VELK_TRUST"; break;
      case TrustState::Kind::Untrusted: state = "not trusted"; break;
      case TrustState::Kind::Changed:
        state = fmt::format("not trusted: it changed since you trusted it (then it passed these arguments to {}: {})",
                            safeText(t.trustedProvider), argsShown(t.trustedArgs));
        break;
    }
    ctx.out << "trust: " << state << "\n";
    return {};
  }

  if (auto r = recordTrust(p.file, p.digest, p.cfg.Provider, args); !r) return fail(r.error());
  if (args.empty()) {
    ctx.out << fmt::format("Trusted velk.yaml at {} (it passes no arguments to {})\n", fileShown(p),
                             safeText(p.cfg.Provider));
  } else {
    ctx.out << fmt::format("Trusted velk.yaml at {}: {}\n", fileShown(p), asksFor(p, args));
  }
  return {};
}

}  // namespace velk::cmd
