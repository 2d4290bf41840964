// velk init: create velk.yaml in the current directory, and optionally register the directory
// under a name for `velk start`. velk start: jump to a registered project and run the check there.

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "base/quote.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "cmd/open_project.h"
#include "cmd/trust.h"
#include "platform/sha256.h"
#include "config/config.h"
#include "state/files.h"
#include "platform/file.h"
#include "project/project.h"

namespace velk::cmd {

Result<void> runInit(Context& ctx, const Args&) {
  const std::string file(config::kFileName);
  // Any failure to query the file counts as "absent"; creating it then reports the real cause.
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  const bool exists = !ec;
  const std::string& name = ctx.flags.initName;

  if (exists && name.empty()) return fail(errorf("{} already exists", file));

  if (!exists) {
    const std::string& provider = ctx.flags.initProvider;
    config::Config cfg = ctx.flags.initIsolated ? config::GenerateIsolated(provider)
                                             : config::GenerateDefault(provider);
    auto data = config::Marshal(cfg);
    if (!data) return fail(wrap("marshaling config", data.error()));
    // Written whole before it gets its name, so a kill never leaves an empty project file; and
    // only created: a file (or a dangling link) that appeared since the look above is not ours
    // to overwrite. The mode is what the umask gives any new file.
    auto written = state::WriteFileAtomic(file, *data, state::WriteOptions{.noReplace = true});
    if (!written) {
      if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        return fail(errorf("{} already exists", file));
      }
      return fail(wrap(fmt::format("writing {}", file), written.error()));
    }
    fmt::print(ctx.out, "Created {} with provider: {}{}\n", file, provider,
               ctx.flags.initIsolated ? " (isolated mode)" : "");
    // The file velk wrote is the user's own: trusted, so that a later change is told apart.
    if (auto r = recordTrust(std::filesystem::absolute(file).parent_path(), std::filesystem::absolute(file),
                                 platform::sha256Hex(*data), cfg); !r) {
      ctx.out << std::flush;
      fmt::print(ctx.err, "warning: {}\n", r.error().message());
    }
  }

  if (!name.empty()) {
    const auto cwd = workingDirectory();
    if (!cwd) return fail(cwd.error());
    if (auto r = project::Register(name, platform::pathText(*cwd)); !r) {
      return fail(wrap("registering project", r.error()));
    }
    fmt::print(ctx.out, "Registered {}project {} — use 'velk start {}' to jump here from anywhere.\n",
               exists ? "existing " : "", quote(name), name);
  }

  if (!exists) {
    fmt::print(ctx.out, "Next: add the tools this project needs to the tools list (or run 'velk add "
               "<tool>'), then run 'velk' to check them and launch the provider.\n");
  }
  ctx.out << std::flush;
  return {};
}

}  // namespace velk::cmd
