#pragma once
// Identity probes: whether a provider accepts an account's login, and as whom. Every probe runs
// in the account's environment (BuildEnv), shows nothing to the user, and reads any failure of
// the provider's program as "not logged in". Labels are cleaned of terminal control text, since
// they come from another program's output and velk prints them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/env.h"

namespace velk::account {

using platform::EnvList;

struct Identity {
  bool LoggedIn = false;
  std::string Label = {};  // who is logged in; "logged in" when unknown, "not logged in" when not
  // What the provider named of the login, each empty when it named nothing: what an identity
  // policy is judged against. Cleaned like the label.
  std::string Email = {};
  std::string Login = {};    // a user name (the GitHub login of a copilot account)
  std::string Org = {};      // an organisation id
  std::string OrgName = {};  // an organisation name
};

// A probe program that has not answered in this long is killed and reads as not logged in: a
// provider stuck on its network or an update check must not hang velk.
inline constexpr std::chrono::milliseconds kProbeProgramTimeout{15000};
// The whole exchange with the GitHub API.
inline constexpr std::chrono::milliseconds kGitHubUserTimeout{10000};

// The identity a logged-in provider's output names: Label and the named parts (LoggedIn unused).
using LabelParser = std::function<Identity(std::string_view output)>;

// Runs argv (argv[0] looked up along velk's own PATH) with exactly `env` in `workDir` (empty:
// velk's own), no standard input, standard error collected and dropped. Exit 0: logged in,
// label from `parser` or the first output line; anything else (not installed, failure,
// time-out): not logged in.
Result<Identity> runIdentityCheck(const EnvList& env, const std::vector<std::string>& argv,
                                  const LabelParser& parser = {},
                                  std::chrono::milliseconds timeout = kProbeProgramTimeout,
                                  const std::filesystem::path& workDir = {});

// "email (orgId)", "email", or "" when the JSON carries no email string.
std::string parseClaudeLabel(std::string_view output);
// The same label with the email, orgId and orgName that claude's JSON names.
Identity parseClaudeIdentity(std::string_view output);
// codex names no account in its status ("Logged in using ChatGPT"); the first line is the label,
// and an e-mail address in it, if a version ever prints one, is the email.
Identity parseCodexIdentity(std::string_view output);
// The output trimmed, up to its first line feed.
std::string firstLine(std::string_view output);

// Token from COPILOT_GITHUB_TOKEN in env, else from "gh auth token"; then the GitHub user.
Result<Identity> copilotIdentity(const EnvList& env, const std::filesystem::path& workDir = {});
// "gh auth token" in env; "" on any failure.
std::string ghAuthToken(const EnvList& env, std::chrono::milliseconds timeout = kProbeProgramTimeout,
                        const std::filesystem::path& workDir = {});
// GET <base>/user with the token as bearer.
Result<Identity> copilotProbeUser(const std::string& token);
Result<Identity> copilotProbeUser(const std::string& token, std::string_view apiBase,
                                  std::chrono::milliseconds timeout);
// Credentials file under XDG_DATA_HOME decides; "opencode auth list" only gives the label.
Result<Identity> opencodeIdentity(const EnvList& env, const std::filesystem::path& workDir = {});

}  // namespace velk::account
