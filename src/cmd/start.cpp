// velk start <name>: look the name up in the project registry, move into that directory and run
// the same check-and-launch flow as `velk` run there.

#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "base/quote.h"
#include "cmd/commands.h"
#include "project/project.h"

namespace velk::cmd {

Result<void> runStart(const Args& args) {
  auto dir = project::Get(args.at(0));
  if (!dir) return fail(dir.error());
  if (::chdir(dir->c_str()) != 0) {
    return fail(wrap(fmt::format("changing to project directory {}", quote(*dir)),
                     osError("chdir", *dir, errno)));
  }
  return runCheck(args);
}

}  // namespace velk::cmd
