#pragma once
// velk's commands: the tree and the run function of every command. Each run function takes the
// positional arguments (flags removed) and returns an error or none.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"

namespace velk::cmd {

using Args = std::vector<std::string>;

// Runs the command tree over the process arguments (without the program name).
Result<void> Execute(const Args& args);

// velk's command tree, unprepared, as Execute runs it (the manual page is made from it).
std::unique_ptr<cli::Command> commandTree();

Result<void> runCheck(const Args& args);      // the root command: check, then launch
Result<void> runCheckOnly(const Args& args);  // velk check: the same check, never launching
Result<void> runAccountAdd(const Args& args);
Result<void> runAccountList(const Args& args);
Result<void> runAccountRemove(const Args& args);
Result<void> runAccountLogin(const Args& args);
Result<void> runAccountStatus(const Args& args);
Result<void> runAccountPath(const Args& args);
Result<void> runAdd(const Args& args);
Result<void> runCacheClear(const Args& args);
Result<void> runDoctor(const Args& args);
Result<void> runInit(const Args& args);
Result<void> runInstall(const Args& args);
Result<void> runLock(const Args& args);
Result<void> runStart(const Args& args);
Result<void> runTrust(const Args& args);
Result<void> runRemove(const Args& args);          // velk remove <tool>
Result<void> runProjects(const Args& args);        // velk projects: the registry
Result<void> runProjectsRemove(const Args& args);  // velk projects remove <name>
Result<void> runExec(const Args& args);            // velk exec -- CMD: in the project's environment
Result<void> runEnv(const Args& args);             // velk env: that environment for a shell

}  // namespace velk::cmd
