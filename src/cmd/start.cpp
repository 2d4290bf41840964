// velk start <name>: look the name up in the project registry, move into that directory and run
// the same check-and-launch flow as `velk` run there.

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/quote.h"
#include "cmd/commands.h"
#include "platform/unicode.h"
#include "project/project.h"

namespace velk::cmd {

Result<void> runStart(const Args& args) {
  auto dir = project::Get(args.at(0));
  if (!dir) return fail(dir.error());
  std::error_code ec;
  std::filesystem::current_path(platform::pathFromText(*dir), ec);
  if (ec) {
    return fail(wrap(fmt::format("changing to project directory {}", quote(*dir)),
                     osError("chdir", *dir, ec.value())));
  }
  return runCheck(args);
}

}  // namespace velk::cmd
