// velk add <tool-name>: put a tool into velk.yaml or change its constraint. Without --version the
// constraint pins the installed version or newer (">=1.2.3").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/flags.h"
#include "config/config.h"
#include "fsutil/fsutil.h"
#include "launcher/launcher.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "semver/semver.h"

namespace velk::cmd {

namespace fs = std::filesystem;

namespace {

constexpr platform::FileMode kProjectFileMode = 0644;

Result<void> checkReadable(const fs::path& path) {
  // Opened without waiting: a FIFO in its place must not hang here; the reader refuses it next.
  auto file = platform::File::open(path, platform::OpenMode::ReadInput);
  if (!file) return fail(file.error());
  char byte;
  if (auto n = file->read(&byte, 1); !n) return fail(n.error());
  return {};
}

// Writes the project file so that an interrupted write never leaves it half-written. A velk.yaml
// that is a symbolic link (a file shared between checkouts, say) is written at its target, so
// the link itself stays.
Result<void> writeProjectFile(const fs::path& path, std::string_view data) {
  fs::path target = path;
  if (fs::is_symlink(path)) {
    std::error_code ec;
    target = fs::canonical(path, ec);
    if (ec) return fail(osError("realpath", platform::pathText(path), ec.value()));
  }
  return fsutil::WriteFileAtomic(target, data, kProjectFileMode);
}

}  // namespace

// ">=" and the version the installed tool reports, or "" when it is not found or says nothing
// that reads as a version. Only standard output counts; "-v" is deliberately not tried, since
// many tools take it for "verbose".
std::string detectVersion(const config::Config& cfg, const fs::path& projectDir,
                          std::string_view tool) {
  // The child gets the same search path that found it: in an isolated project a shim calls its
  // sibling store, and a tool may call other project tools.
  std::optional<platform::EnvList> env;
  if (cfg.IsIsolated()) env = launcher::IsolatedEnv(projectDir);
  auto program = platform::lookPathIn(tool, env);
  if (!program) return "";

  for (const char* arg : {"--version", "version"}) {
    platform::RunOptions opts;
    opts.argv = {*program, arg};
    opts.env = env;
    opts.in = platform::Stream::Null;
    opts.out = platform::Stream::Capture;
    opts.err = platform::Stream::Null;
    auto result = platform::run(opts);
    if (!result || !result->success()) continue;
    auto version = semver::ExtractVersion(trimSpace(result->out));
    if (version) return ">=" + *version;
  }
  return "";
}

Result<void> runAdd(const Args& args) {
  const std::string& name = args.at(0);

  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail(wrap("getting current directory", osError("getcwd", ec.value())));

  auto path = config::FindPath(cwd);
  if (!path) return fail(wrap("velk.yaml not found — run 'velk init' first", path.error()));
  if (auto r = checkReadable(*path); !r) {
    return fail(wrap(fmt::format("reading {}", platform::pathText(*path)), r.error()));
  }
  auto cfg = config::FindAndParse(cwd);
  if (!cfg) return fail(wrap("parsing config", cfg.error()));
  const fs::path projectDir = path->parent_path();

  std::string version = flags::addVersion;
  if (!flags::addVersionSet) version = detectVersion(*cfg, projectDir, name);

  config::Tool* existing = nullptr;
  for (auto& tool : cfg->Tools) {
    if (tool.Name == name) {
      existing = &tool;
      break;
    }
  }

  if (existing) {
    if (existing->Version == version) {
      fmt::print("Tool {} is already in velk.yaml with the same version ({})\n", quote(name),
                 version);
      return {};
    }
    if (!version.empty() || flags::addVersionSet) {
      existing->Version = version;
      fmt::print("Updated {} version to {}\n", quote(name), version);
    } else {
      fmt::print("Warning: could not detect an installed version for {}; keeping existing "
                 "constraint {} (pass --version \"\" to clear it)\n",
                 quote(name), quote(existing->Version));
      return {};
    }
  } else {
    cfg->Tools.push_back(config::Tool{name, version});
    if (!version.empty()) {
      fmt::print("Added {} with version {}\n", quote(name), version);
    } else {
      fmt::print("Added {} (no version constraint — tool not found in PATH)\n", quote(name));
    }
  }
  std::fflush(stdout);

  auto data = config::Marshal(*cfg);
  if (!data) return fail(wrap("marshaling config", data.error()));
  if (auto r = writeProjectFile(*path, *data); !r) {
    return fail(wrap(fmt::format("writing {}", platform::pathText(*path)), r.error()));
  }
  fmt::print("Updated {}\n", platform::pathText(*path));
  std::fflush(stdout);
  return {};
}

}  // namespace velk::cmd
