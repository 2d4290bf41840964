#pragma once
// What one run of a velk command works with: the values of its command-line flags, filled by the
// parser before the run function is called, the streams it reads answers from and prints on, and what it has warned
// about already. main() makes one on standard output and standard error; a test makes its own
// and runs a command in the same process. Only the run functions in cmd/ read the flags, and they
// hand the values to every helper as arguments.

#include <cstddef>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

namespace velk::cmd {

struct Flags {
  // Persistent flags of the root, accepted by every command.
  std::string recipesURL;
  std::string account;

  // The words after "--" of `velk`, `velk start` and `velk install`: the user's own arguments for
  // the provider in this run, handed on as they are after the project file's args.
  std::vector<std::string> providerArgs;

  // account add
  std::string accountProvider;
  std::string accountUser;
  std::string accountAPIKey;
  std::string accountCodexHome;
  std::string accountToken;
  std::string accountDir;
  std::string accountCommand;

  // account remove
  bool removeForce = false;
  bool removeKeepCredentials = false;

  // add: the constraint, and whether --version appeared at all (an explicit empty value clears)
  std::string addVersion;
  bool addVersionSet = false;

  // cache clear
  bool cacheClearStore = false;

  // install
  bool installNoLaunch = false;
  bool installLocked = false;  // --locked (VELK_LOCKED=1 asks the same)

  // lock
  std::string lockPlatforms;  // --platform, comma-separated
  bool lockCheck = false;

  // check --locked
  bool checkLocked = false;

  // trust
  bool trustShow = false;
  bool trustRevoke = false;

  // check, account list, account status: one JSON document instead of the text
  bool json = false;

  // check --strict: warnings fail the check
  bool checkStrict = false;

  // env
  std::string envShell = "bash";
  bool envSecrets = false;

  // init
  std::string initProvider = "claude";
  std::string initName;
  bool initIsolated = false;
};

struct Context {
  Context(std::istream& inStream, std::ostream& outStream, std::ostream& errStream)
      : in(inStream), out(outStream), err(errStream) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Flags flags;
  std::istream& in;  // answers to velk's own questions (`velk trust`'s prompt)
  std::ostream& out;
  std::ostream& err;

  // Warning lists printed in this run: a file read a second time says nothing new.
  std::set<std::vector<std::string>> printedWarnings;
  // How many warning lines this run has printed (`velk check --strict` fails on any).
  std::size_t warningLines = 0;
  // Whether a JSON document went to `out` already (a failure under --json then adds none).
  bool jsonPrinted = false;
};

}  // namespace velk::cmd
