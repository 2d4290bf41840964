#include "cmd/commands.h"

namespace velk::cmd {

static Result<void> notYet() { return fail(Error("this command is not available yet")); }

Result<void> runAccountAdd(const Args&) { return notYet(); }
Result<void> runAccountList(const Args&) { return notYet(); }
Result<void> runAccountRemove(const Args&) { return notYet(); }
Result<void> runAccountLogin(const Args&) { return notYet(); }
Result<void> runAccountStatus(const Args&) { return notYet(); }
Result<void> runAccountPath(const Args&) { return notYet(); }

}  // namespace velk::cmd
