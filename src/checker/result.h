#pragma once
// What the check found out, item by item, and the rule that decides whether it passed. The
// printer in display shows these; the checker never prints.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::checker {

// What asking a program for its version gave (see checker::askVersion).
struct VersionAnswer {
  std::vector<std::string> args;  // the arguments of the answer used (or of the probe that timed out)
  std::string output;             // standard output and standard error together
  bool answered = false;          // a probe answered as the rules above accept
  bool timedOut = false;          // a probe ran out of time (alone); no later argument was tried
  std::string version;            // the version read from the answer, or empty
  std::string error;              // why velk could not start the probe ("too many open files"), or empty

  bool operator==(const VersionAnswer&) const = default;
};

// The outcome of checking one program: the provider or a tool.
struct CheckResult {
  std::string Name;       // program name as configured
  std::string Required;   // the version constraint; always empty for the provider
  std::string Installed;  // the version found
  bool Ok = false;        // the check passed
  bool Found = false;     // the program is on PATH
  // Why the program was not even looked up (e.g. a name that is a path); empty otherwise.
  std::string Problem{};
  // velk's own failure to probe the program ("could not run NAME: too many open files"): the
  // program is not judged, and nothing is installed because of it.
  std::string Error{};
  std::string Locked{};   // the version velk.lock fixes, when the check was held against it
  // The constraint is not one velk can read ("latest"), so no version could ever meet it.
  bool InvalidConstraint = false;
  // The program found on PATH and, when it was asked for its version, its answer (whether the
  // probe ran out of time among it).
  std::string Program{};
  VersionAnswer Answer{};

  bool operator==(const CheckResult&) const = default;
};

// The result of a probe velk could not run for a reason of its own (out of descriptors, of
// memory): "could not run NAME: REASON".
CheckResult couldNotRun(std::string name, std::string required, std::string_view reason);

// The outcome of checking the account in play.
// What the provider named of a login it accepted: what an identity policy is judged against.
struct IdentitySeen {
  std::string Email, Login, Org, OrgName;  // each empty when the provider named nothing

  bool operator==(const IdentitySeen&) const = default;
};

struct AccountResult {
  std::string Name;    // empty: no account in play, so no line and no say in the verdict
  std::string Detail;  // what the line shows after the dash: the login found, or what is wrong
  bool Ok = true;
  // Set when the identity probe found the account logged in.
  std::optional<IdentitySeen> Seen{};

  bool operator==(const AccountResult&) const = default;
};

// True when every result is Ok (and for an empty list).
bool AllOk(const std::vector<CheckResult>& results);

}  // namespace velk::checker
