#include "cmd/commands.h"

namespace velk::cmd {

Result<void> runInit(const Args&) { return fail(Error("this command is not available yet")); }

}  // namespace velk::cmd
