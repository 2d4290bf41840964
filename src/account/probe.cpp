#include "account/probe.h"

#include <algorithm>
#include <filesystem>
#include <system_error>


#include "account/env.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/http.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace velk::account {
namespace {

constexpr std::string_view kLoggedIn = "logged in";

Identity notLoggedIn() { return {false, "not logged in"}; }

// Labels come from another program (or service) and are printed by velk: nothing in them may
// drive the user's terminal. An empty label says only that the provider accepted the login.
Identity loggedInAs(Identity named) {
  named.LoggedIn = true;
  named.Label = cleanOutput(named.Label);
  if (named.Label.empty()) named.Label = kLoggedIn;
  for (std::string* part : {&named.Email, &named.Login, &named.Org, &named.OrgName}) *part = safeText(*part);
  return named;
}

Identity labelled(std::string label) {
  Identity id;
  id.Label = std::move(label);
  return id;
}

// Starts argv[0] found along velk's own PATH; nullopt when it cannot start, fails or runs too long.
std::optional<std::string> runProbeProgram(const EnvList& env, const std::vector<std::string>& argv,
                                           std::chrono::milliseconds timeout, const std::filesystem::path& workDir) {
  auto program = platform::lookPathIn(argv.front(), std::nullopt);
  if (!program) return std::nullopt;
  platform::RunOptions o;
  o.argv = argv;
  o.argv.front() = *program;
  o.env = env;
  o.in = platform::Stream::Null;
  o.out = platform::Stream::Capture;
  o.err = platform::Stream::Capture;  // collected, never shown
  o.timeout = timeout;
  if (!workDir.empty()) o.cwd = workDir;
  o.ownProcessGroup = true;  // a time-out ends whatever the provider started, too
  auto r = platform::run(o);
  if (!r || !r->success()) return std::nullopt;
  return std::move(r->out);
}

// A bearer token with control characters would break the request's header lines; such a token
// cannot be sent at all.
bool sendableToken(std::string_view token) {
  return std::none_of(token.begin(), token.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

}  // namespace

Result<Identity> runIdentityCheck(const EnvList& env, const std::vector<std::string>& argv,
                                  const LabelParser& parser, std::chrono::milliseconds timeout,
                                  const std::filesystem::path& workDir) {
  auto out = runProbeProgram(env, argv, timeout, workDir);
  if (!out) return notLoggedIn();
  // The output is cleaned before the first line is taken, so that a line made only of control
  // sequences does not hide the text after it.
  return loggedInAs(parser ? parser(*out) : labelled(firstLine(cleanOutput(*out))));
}

std::string firstLine(std::string_view output) {
  const std::string_view t = trimSpace(output);
  return std::string(t.substr(0, t.find('\n')));
}

Identity parseClaudeIdentity(std::string_view output) {
  Identity id;
  const auto doc = json::parse(output);
  if (!doc || !doc->is_object()) return id;
  auto text = [&](const char* key) -> std::string {
    const auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  id.Email = text("email");
  id.Org = text("orgId");
  id.OrgName = text("orgName");
  if (!id.Email.empty()) id.Label = id.Org.empty() ? id.Email : id.Email + " (" + id.Org + ")";
  return id;
}

std::string parseClaudeLabel(std::string_view output) { return parseClaudeIdentity(output).Label; }

Identity parseCodexIdentity(std::string_view output) {
  Identity id = labelled(firstLine(cleanOutput(output)));
  // The first word holding an "@" with text on both sides.
  std::string_view rest = id.Label;
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \t()<>,;:'\"");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find_first_of(" \t()<>,;:'\""), rest.size());
    const std::string_view word = rest.substr(0, end);
    if (const auto at = word.find('@'); at != std::string_view::npos && at > 0 && at + 1 < word.size()) {
      id.Email = std::string(word);
      break;
    }
    rest.remove_prefix(end);
  }
  return id;
}

std::string ghAuthToken(const EnvList& env, std::chrono::milliseconds timeout, const std::filesystem::path& workDir) {
  auto out = runProbeProgram(env, {"gh", "auth", "token"}, timeout, workDir);
  if (!out) return {};
  return std::string(trimSpace(*out));
}

Result<Identity> copilotIdentity(const EnvList& env, const std::filesystem::path& workDir) {
  std::string token = envValue(env, "COPILOT_GITHUB_TOKEN");
  if (token.empty()) token = ghAuthToken(env, kProbeProgramTimeout, workDir);
  if (token.empty()) return notLoggedIn();
  return copilotProbeUser(token);
}

Result<Identity> copilotProbeUser(const std::string& token) {
  return copilotProbeUser(token, platform::githubApiBase(), kGitHubUserTimeout);
}

Result<Identity> copilotProbeUser(const std::string& token, std::string_view apiBase,
                                  std::chrono::milliseconds timeout) {
  if (!apiBase.starts_with("https://") && !apiBase.starts_with("http://")) {
    return fail(errorf("building request for {}/user: unsupported URL scheme", apiBase));
  }
  if (!sendableToken(token)) return notLoggedIn();
  while (apiBase.ends_with('/')) apiBase.remove_suffix(1);
  platform::HttpRequest req;
  req.url = std::string(apiBase) + "/user";
  req.headers = {"Authorization: Bearer " + token, "Accept: application/vnd.github+json"};
  req.timeout = timeout;
  auto resp = platform::httpGet(req);
  if (!resp || resp->status != 200) return notLoggedIn();
  const auto doc = json::parse(resp->body);
  Identity id;
  if (doc && doc->is_object()) {
    auto text = [&](const char* key) -> std::string {
      const auto it = doc->find(key);
      return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    id.Login = text("login");
    id.Email = text("email");  // the public e-mail address; null when the user shows none
  }
  id.Label = id.Login;
  return loggedInAs(std::move(id));
}

Result<Identity> opencodeIdentity(const EnvList& env, const std::filesystem::path& workDir) {
  const std::string dataHome = envValue(env, "XDG_DATA_HOME");
  if (dataHome.empty()) return notLoggedIn();
  const std::filesystem::path auth = platform::pathFromText(dataHome) / "opencode" / "auth.json";
  std::error_code ec;
  (void)std::filesystem::status(auth, ec);
  if (ec) return notLoggedIn();
  // opencode answers "auth list" with status 0 whether or not it holds credentials, so only the
  // credentials file decides; the program's answer gives at most a label.
  auto id = runIdentityCheck(env, {"opencode", "auth", "list"}, {}, kProbeProgramTimeout, workDir);
  if (!id || !id->LoggedIn) return Identity{true, std::string(kLoggedIn)};
  return id;
}

}  // namespace velk::account
