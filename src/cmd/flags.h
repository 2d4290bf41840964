#pragma once
// The values of velk's command-line flags, one per flag, filled by the parser before a run
// function is called. They are the only process-wide state that holds a user's choice: only the
// run functions in cmd/ read them, and hand the values to every helper as arguments. (The other
// globals of the process only remember what was done once: a library opened, a table built, a
// warning given.)

#include <string>
#include <vector>

namespace velk::cmd::flags {

// Persistent flags of the root, accepted by every command.
inline std::string recipesURL;
inline std::string account;

// The words after "--" of `velk`, `velk start` and `velk install`: the user's own arguments for
// the provider in this run, handed on as they are after the project file's args.
inline std::vector<std::string> providerArgs;

// account add
inline std::string accountProvider;
inline std::string accountUser;
inline std::string accountAPIKey;
inline std::string accountCodexHome;
inline std::string accountToken;
inline std::string accountDir;
inline std::string accountCommand;

// account remove
inline bool removeForce = false;
inline bool removeKeepCredentials = false;

// add: the constraint, and whether --version appeared at all (an explicit empty value clears)
inline std::string addVersion;
inline bool addVersionSet = false;

// cache clear
inline bool cacheClearStore = false;

// install
inline bool installNoLaunch = false;
inline bool installLocked = false;  // --locked (VELK_LOCKED=1 asks the same)

// lock
inline std::string lockPlatforms;  // --platform, comma-separated
inline bool lockCheck = false;

// check --locked
inline bool checkLocked = false;

// trust
inline bool trustShow = false;
inline bool trustRevoke = false;

// check, account list, account status: one JSON document instead of the text
inline bool json = false;

// check --strict: warnings fail the check
inline bool checkStrict = false;

// env
inline std::string envShell = "bash";
inline bool envSecrets = false;

// init
inline std::string initProvider = "claude";
inline std::string initName;
inline bool initIsolated = false;

}  // namespace velk::cmd::flags
