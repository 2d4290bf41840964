#pragma once
// velk's commands: the tree and the run function of every command. Each run function takes the
// run's context (flag values, output streams) and the positional arguments (flags removed), and
// returns an error or none.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "cmd/context.h"

namespace velk::cmd {

using Args = std::vector<std::string>;

// Runs the command tree over the process arguments (without the program name); the command
// prints on the context's streams.
Result<void> Execute(Context& ctx, const Args& args);

// velk's command tree, unprepared, as Execute runs it (the manual page is made from it); its
// flags fill `ctx.flags` and its run functions get `ctx`.
std::unique_ptr<cli::Command> commandTree(Context& ctx);

Result<void> runCheck(Context& ctx, const Args& args);      // the root command: check, then launch
Result<void> runCheckOnly(Context& ctx, const Args& args);  // velk check: the same check, never launching
Result<void> runAccountAdd(Context& ctx, const Args& args);
Result<void> runAccountList(Context& ctx, const Args& args);
Result<void> runAccountRemove(Context& ctx, const Args& args);
Result<void> runAccountLogin(Context& ctx, const Args& args);
Result<void> runAccountStatus(Context& ctx, const Args& args);
Result<void> runAccountPath(Context& ctx, const Args& args);
Result<void> runAdd(Context& ctx, const Args& args);
Result<void> runCacheClear(Context& ctx, const Args& args);
Result<void> runDoctor(Context& ctx, const Args& args);
Result<void> runInit(Context& ctx, const Args& args);
Result<void> runInstall(Context& ctx, const Args& args);
Result<void> runLock(Context& ctx, const Args& args);
Result<void> runStart(Context& ctx, const Args& args);
Result<void> runTrust(Context& ctx, const Args& args);
Result<void> runRemove(Context& ctx, const Args& args);          // velk remove <tool>
Result<void> runProjects(Context& ctx, const Args& args);        // velk projects: the registry
Result<void> runProjectsRemove(Context& ctx, const Args& args);  // velk projects remove <name>
Result<void> runExec(Context& ctx, const Args& args);            // velk exec -- CMD: in the project's environment
Result<void> runEnv(Context& ctx, const Args& args);             // velk env: that environment for a shell

}  // namespace velk::cmd
