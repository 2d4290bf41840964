// velk add <tool-name>: put a tool into velk.yaml or change its constraint. Without --version the
// constraint pins the installed version or newer (">=1.2.3").

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "base/quote.h"
#include "base/strings.h"
#include "checker/checker.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "cmd/lock.h"
#include "cmd/open_project.h"
#include "cmd/trust.h"
#include "platform/sha256.h"
#include "cmd/report.h"
#include "cmd/warnings.h"
#include "config/config.h"
#include "config/edit.h"
#include "state/files.h"
#include "platform/abspath.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/filename.h"
#include "platform/fileio.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "semver/semver.h"

namespace velk::cmd {

namespace fs = std::filesystem;

namespace {

// Long enough for every add queued behind a busy one; a lock left by a killed add is broken
// after 10 s anyway.
constexpr auto kProjectLockTimeout = std::chrono::seconds(10);

Result<void> checkReadable(const fs::path& path) {
  // Opened without waiting: a FIFO in its place must not hang here; the reader refuses it next.
  auto file = platform::File::open(path, platform::OpenMode::ReadInput);
  if (!file) return fail(file.error());
  char byte;
  if (auto n = file->read(&byte, 1); !n) return fail(n.error());
  return {};
}

// The file a write of the project file changes: a velk.yaml that is a symbolic link (to a file
// kept elsewhere in the repository, say) is written at its target, so the link itself stays. A
// link that leads out of the project (to another project's file, planted by a clone) is refused:
// velk's edit of this project never changes a file elsewhere.
Result<fs::path> writeTarget(const fs::path& path) {
  if (!fs::is_symlink(path)) return path;
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) return fail(osError("realpath", platform::pathText(path), ec.value()));
  const std::string dir = platform::resolvedPathText(path.parent_path());
  if (!platform::isWithin(platform::pathText(target), dir)) {
    return fail(errorf("it links to {}, outside the project; velk does not write through it",
                       safeText(platform::pathText(target))));
  }
  return target;
}

// A velk.yaml its owner made read-only is left as it is, as an editor leaves it, also for a user
// the permission bits do not bind: the atomic rename would replace it all the same.
Result<void> checkWritable(const fs::path& target) {
  std::error_code ec;
  const fs::perms perms = fs::status(target, ec).permissions();
  if (!ec && (perms & fs::perms::owner_write) == fs::perms::none) return fail(Error("the file is read-only"));
  // Opened for writing, not written: the OS says whether this user may change it.
  auto file = platform::File::open(target, platform::OpenMode::Append);
  if (!file) return fail(file.error());
  return {};
}

}  // namespace

// Writes velk's own edit of velk.yaml. Trust is in the content velk reads: an edit of a trusted
// file keeps it trusted. No mode given: the file keeps the one its owner chose.
static Result<void> writeKeepingTrust(const fs::path& path, const fs::path& target, const std::string& original,
                               const std::string& text, const config::Config& cfg, const std::string& writing) {
  auto before = config::Parse(original);
  const bool wasTrusted =
      before && recordedTrust(path.parent_path(), path, platform::sha256Hex(original), *before);
  if (auto r = checkWritable(target); !r) return fail(wrap(writing, r.error()));
  if (auto r = state::WriteFileAtomic(target, text, state::WriteOptions{}); !r) return fail(wrap(writing, r.error()));
  if (!wasTrusted) return {};
  auto after = config::Parse(text);
  return after ? recordTrust(path.parent_path(), path, platform::sha256Hex(text), *after)
               : recordTrust(path.parent_path(), path, platform::sha256Hex(text), cfg);
  return {};
}

namespace {

// The project's velk.yaml, found upward from the working directory and readable.
Result<fs::path> findProjectFile() {
  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto path = config::FindPath(*cwd);
  if (!path) return fail(wrap("velk.yaml not found — run 'velk init' first", path.error()));
  if (auto r = checkReadable(*path); !r) {
    return fail(wrap(fmt::format("reading {}", platform::pathText(*path)), r.error()));
  }
  return std::move(*path);
}

// velk.yaml held for one edit: read, changed and written under one lock, so that concurrent
// edits each see the others' changes. The text itself is kept: the change is edited into it.
struct Edit {
  fs::path path;    // velk.yaml as found
  fs::path target;  // the file written (a link's target)
  state::LockGuard lock;
  std::string original;
  config::Config cfg;
  std::string writing;  // "writing PATH", the prefix of a failed write
};

Result<Edit> beginEdit(const fs::path& path) {
  const std::string writing = fmt::format("writing {}", platform::pathText(path));
  auto target = writeTarget(path);
  if (!target) return fail(wrap(writing, target.error()));
  auto lock = state::Lock(*target, kProjectLockTimeout);
  if (!lock) return fail(wrap(writing, lock.error()));
  auto original = platform::readInputFile(path);
  if (!original)
    return fail(wrap("parsing config", wrap(fmt::format("reading {}", platform::pathText(path)), original.error())));
  auto cfg = config::Parse(*original);
  if (!cfg) return fail(wrap("parsing config", cfg.error()));
  return Edit{path, std::move(*target), std::move(*lock), std::move(*original), std::move(*cfg), writing};
}

// Writes the edited text, saying so when the file could not be edited in place.
Result<void> finishEdit(Context& ctx, const Edit& edit, const Result<config::AddedText>& data) {
  if (!data) return fail(wrap("marshaling config", data.error()));
  if (!data->rewriteReason.empty()) {
    printWarnings(ctx, {fmt::format("{}: not edited in place ({}); rewritten in full without its comments, blank "
                                    "lines, key order or unknown keys",
                                    config::kFileName, data->rewriteReason)});
  }
  return writeKeepingTrust(edit.path, edit.target, edit.original, data->text, edit.cfg, edit.writing);
}

// The constraint `velk add` writes: --version as given, else ">=" and the version the installed
// tool reports, empty when it reports none.
struct Pinned {
  std::string version;
  bool found = false;     // the installed tool was looked for and found on PATH
  bool timedOut = false;  // it was asked for its version and did not answer in time
};

// The program is found and asked exactly as the check finds and asks it (its other names and
// version arguments from the catalogue, standard output and standard error together), so that
// the pinned version is the one the check reads.
Pinned pinnedVersion(const Context& ctx, const config::Config& cfg, const fs::path& projectDir,
                     const std::string& name) {
  if (ctx.flags.addVersionSet) return {.version = ctx.flags.addVersion, .found = false, .timedOut = false};
  // The child gets the same search path that found it: in an isolated project a shim calls its
  // sibling store, and a tool may call other project tools.
  const auto env = projectEnv(cfg, projectDir);
  const auto hints = catalogueHintsOf({config::Tool{name, ""}});
  const auto found = checker::probe(name, checker::hintFor(hints, name), env, std::nullopt);
  if (!found.program) return {.version = "", .found = false, .timedOut = false};
  const auto& v = found.answer.version;
  return {.version = v.empty() ? "" : ">=" + v, .found = true, .timedOut = found.answer.timedOut};
}

// Says what the add does to velk.yaml; false when it leaves the file as it is.
bool announceAdd(Context& ctx, const std::string& name, const config::Tool* existing, const Pinned& pinned) {
  const std::string& version = pinned.version;
  if (existing) {
    if (existing->Version == version) {
      fmt::print(ctx.out, "Tool {} is already in velk.yaml with the same version ({})\n", quote(name), version);
      return false;
    }
    if (version.empty() && !ctx.flags.addVersionSet) {
      fmt::print(ctx.out, "Warning: could not detect an installed version for {}; keeping existing "
                 "constraint {} (pass --version \"\" to clear it)\n",
                 quote(name), quote(existing->Version));
      return false;
    }
    fmt::print(ctx.out, "Updated {} version to {}\n", quote(name), version);
  } else if (!version.empty()) {
    fmt::print(ctx.out, "Added {} with version {}\n", quote(name), version);
  } else if (pinned.found && pinned.timedOut) {
    fmt::print(ctx.out, "Added {} (no version constraint — found in PATH, but it did not answer within {} s)\n",
               quote(name), checker::versionProbeTimeout().count() / 1000);
  } else if (pinned.found) {
    fmt::print(ctx.out, "Added {} (no version constraint — found in PATH, but no version in its output)\n",
               quote(name));
  } else {
    fmt::print(ctx.out, "Added {} (no version constraint — tool not found in PATH)\n", quote(name));
  }
  ctx.out << std::flush;
  return true;
}

}  // namespace

Result<void> runAdd(Context& ctx, const Args& args) {
  const std::string& name = args.at(0);
  // Looked up and run for its version below: a path would run that file.
  if (!platform::isProgramName(name)) {
    return fail(errorf("invalid tool name {}: a tool name is a program name, not a path", quote(name)));
  }
  auto path = findProjectFile();
  if (!path) return fail(path.error());
  auto cfg = config::parseFile(*path);
  if (!cfg) return fail(wrap("parsing config", cfg.error()));
  // Once per run: the second reading below, under the lock, sees the same keys.
  printWarnings(ctx, cfg->Warnings);
  const fs::path projectDir = path->parent_path();

  // A constraint no version could meet is refused before anything changes; empty clears.
  if (ctx.flags.addVersionSet && !ctx.flags.addVersion.empty()) {
    if (auto c = semver::ParseConstraint(ctx.flags.addVersion); !c) {
      return fail(errorf("invalid version constraint {}: {}", quote(ctx.flags.addVersion), c.error().message()));
    }
  }

  // The probe runs before the lock: it may take long, and other adds must not wait for it.
  const Pinned pinned = pinnedVersion(ctx, *cfg, projectDir, name);
  auto edit = beginEdit(*path);
  if (!edit) return fail(edit.error());
  const auto existing = std::ranges::find(edit->cfg.Tools, name, &config::Tool::Name);
  if (!announceAdd(ctx, name, existing == edit->cfg.Tools.end() ? nullptr : &*existing, pinned)) return {};
  if (auto r = finishEdit(ctx, *edit, config::textAfterAdd(edit->original, edit->cfg, name, pinned.version)); !r) {
    return r;
  }
  fmt::print(ctx.out, "Updated {}\n", platform::pathText(*path));
  ctx.out << std::flush;
  // A velk.lock follows: the tool added or changed is resolved, every other entry stays.
  return updateLockAfterEdit(ctx, projectDir);
}

// velk remove <tool-name>: the first tools entry of that name leaves velk.yaml, edited in place
// as `add` edits it. All of the change to the project's files happens here.
Result<void> runRemove(Context& ctx, const Args& args) {
  const std::string& name = args.at(0);
  auto path = findProjectFile();
  if (!path) return fail(path.error());
  auto edit = beginEdit(*path);
  if (!edit) return fail(edit.error());
  printWarnings(ctx, edit->cfg.Warnings);
  const auto& tools = edit->cfg.Tools;
  if (std::ranges::find(tools, name, &config::Tool::Name) == tools.end()) {
    std::vector<std::string> names;
    for (const auto& t : tools) names.push_back(t.Name);
    return fail(errorf("tool {} is not in velk.yaml{}", quote(name),
                       names.empty() ? std::string(" (its tools list is empty)") : " (it lists: " + join(names, ", ") + ")"));
  }
  if (auto r = finishEdit(ctx, *edit, config::textAfterRemove(edit->original, edit->cfg, name)); !r) return r;
  fmt::print(ctx.out, "Removed {}\nUpdated {}\n", quote(name), platform::pathText(*path));
  ctx.out << std::flush;
  // A velk.lock follows: the tool removed leaves it, every other entry stays.
  return updateLockAfterEdit(ctx, path->parent_path());
}

}  // namespace velk::cmd
