// velk start <name>: look the name up in the project registry and run the same check-and-launch
// flow as `velk` run in that directory, without changing velk's own working directory.

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/quote.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "cmd/launch.h"
#include "platform/file.h"
#include "platform/unicode.h"
#include "project/project.h"

namespace velk::cmd {

namespace fs = std::filesystem;

Result<void> runStart(Context& ctx, const Args& args) {
  auto dir = project::Get(args.at(0));
  if (!dir) return fail(dir.error());
  const fs::path path = platform::pathFromText(*dir);
  // The project is opened as a run started in the directory would see it: by its physical path
  // (what the working directory reads there), refused for what would refuse entering it.
  std::error_code ec;
  int err = platform::enterableDir(path);
  fs::path physical;
  if (err == 0) {
    physical = fs::canonical(path, ec);
    err = ec.value();
  }
  if (err != 0) {
    return fail(wrap(fmt::format("changing to project directory {}", quote(*dir)), osError("chdir", *dir, err)));
  }
  return checkAndLaunch(ctx, physical, ctx.flags.account, ctx.flags.providerArgs, physical);
}

}  // namespace velk::cmd
