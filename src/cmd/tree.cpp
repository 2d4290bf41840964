#include "cmd/commands.h"

namespace velk::cmd {

Result<void> Execute(const Args& args) {
  if (args.empty()) return runCheck(args);
  return fail(Error("the command tree is not available yet"));
}

}  // namespace velk::cmd
