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
Identity loggedInAs(std::string_view label) {
  std::string clean = cleanOutput(label);
  if (clean.empty()) clean = kLoggedIn;
  return {true, std::move(clean)};
}

// Starts argv[0] found along velk's own PATH; nullopt when it cannot start, fails or runs too long.
std::optional<std::string> runProbeProgram(const EnvList& env, const std::vector<std::string>& argv,
                                           std::chrono::milliseconds timeout) {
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
                                  const LabelParser& parser, std::chrono::milliseconds timeout) {
  auto out = runProbeProgram(env, argv, timeout);
  if (!out) return notLoggedIn();
  // The output is cleaned before the first line is taken, so that a line made only of control
  // sequences does not hide the text after it.
  return loggedInAs(parser ? parser(*out) : firstLine(cleanOutput(*out)));
}

std::string firstLine(std::string_view output) {
  const std::string_view t = trimSpace(output);
  return std::string(t.substr(0, t.find('\n')));
}

std::string parseClaudeIdentity(std::string_view output) {
  const auto doc = json::parse(output);
  if (!doc || !doc->is_object()) return {};
  auto text = [&](const char* key) -> std::string {
    const auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string email = text("email");
  if (email.empty()) return {};
  const std::string org = text("orgId");
  return org.empty() ? email : email + " (" + org + ")";
}

std::string ghAuthToken(const EnvList& env, std::chrono::milliseconds timeout) {
  auto out = runProbeProgram(env, {"gh", "auth", "token"}, timeout);
  if (!out) return {};
  return std::string(trimSpace(*out));
}

Result<Identity> copilotIdentity(const EnvList& env) {
  std::string token = envValue(env, "COPILOT_GITHUB_TOKEN");
  if (token.empty()) token = ghAuthToken(env);
  if (token.empty()) return notLoggedIn();
  return copilotProbeUser(token);
}

std::string githubAPIBase() {
  std::string base = platform::getEnv("VELK_GITHUB_API_URL").value_or("");
  if (base.empty()) base = "https://api.github.com";
  return base;
}

Result<Identity> copilotProbeUser(const std::string& token) {
  return copilotProbeUser(token, githubAPIBase(), kGitHubUserTimeout);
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
  std::string login;
  if (doc && doc->is_object()) {
    if (const auto it = doc->find("login"); it != doc->end() && it->is_string()) login = it->get<std::string>();
  }
  return loggedInAs(login);
}

Result<Identity> opencodeIdentity(const EnvList& env) {
  const std::string dataHome = envValue(env, "XDG_DATA_HOME");
  if (dataHome.empty()) return notLoggedIn();
  const std::filesystem::path auth = platform::pathFromText(dataHome) / "opencode" / "auth.json";
  std::error_code ec;
  (void)std::filesystem::status(auth, ec);
  if (ec) return notLoggedIn();
  // opencode answers "auth list" with status 0 whether or not it holds credentials, so only the
  // credentials file decides; the program's answer gives at most a label.
  auto id = runIdentityCheck(env, {"opencode", "auth", "list"});
  if (!id || !id->LoggedIn) return Identity{true, std::string(kLoggedIn)};
  return id;
}

}  // namespace velk::account
