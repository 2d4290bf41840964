#pragma once
// Fake provider programs for end-to-end tests of accounts, and a small world around them: a
// registry, credential profiles, config.yaml and project files written straight to disk. The
// fakes behave like the real programs do where it matters to velk (exit statuses, which stream
// they write to, colour in their output), and print on launch what they were given.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"

namespace velk::test::fakes {

// The whole standard output of a check run up to its verdict.
inline std::string report(const std::vector<std::string>& lines, bool pass) {
  std::string s = kHeading;
  for (const auto& l : lines) s += l + "\n";
  s += pass ? kLaunching : kFailed;
  return s;
}

// A provider that reports how it was started: its arguments, then NAME=value (or <unset>) for
// every variable named in FAKE_SHOW. Shell built-ins only: PATH holds nothing else.
inline std::string launchBody(const std::string& name) {
  return "echo \"" + name + " started:$*\"\n"
         "for v in $FAKE_SHOW; do eval \"printf '%s=%s\\n' $v \\\"\\${$v-<unset>}\\\"\"; done\n";
}

// claude as it behaves: "auth status --json" answers from the login kept in CLAUDE_CONFIG_DIR
// (exit 1 with loggedIn false when there is none); "auth login" stores FAKE_CLAUDE_LOGIN there.
inline const char* kClaudeAuth = R"(if [ "$1" = auth ] && [ "$2" = status ]; then
  if [ -f "$CLAUDE_CONFIG_DIR/fake-login.json" ]; then
    while IFS= read -r line || [ -n "$line" ]; do printf '%s\n' "$line"; done < "$CLAUDE_CONFIG_DIR/fake-login.json"
    exit 0
  fi
  printf '{\n  "loggedIn": false,\n  "authMethod": "none",\n  "apiProvider": "firstParty"\n}\n'
  exit 1
fi
if [ "$1" = auth ] && [ "$2" = login ]; then
  printf '%s' "$FAKE_CLAUDE_LOGIN" > "$CLAUDE_CONFIG_DIR/fake-login.json"
  exit 0
fi
)";

inline const char* kClaudeWithOrg =
    R"({"loggedIn": true, "authMethod": "claude.ai", "apiProvider": "firstParty", "email": "ann@example.com", "orgId": "org-7", "subscriptionType": "max"})";
inline const char* kClaudeNullEmail =
    R"({"loggedIn": true, "authMethod": "claude.ai", "apiProvider": "firstParty", "email": null, "orgId": null, "orgName": null})";

class AccountWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.script("claude", std::string(kClaudeAuth) + launchBody("claude"));
    sb.env["FAKE_SHOW"] = "";
  }

  fs::path velkDir() const { return sb.home / ".velk"; }
  void accounts(const std::string& json) const {
    fs::create_directories(velkDir());
    writeFile(velkDir() / "accounts.json", json);
  }
  void userConfig(const std::string& yaml) const {
    fs::create_directories(velkDir());
    writeFile(velkDir() / "config.yaml", yaml);
  }
  // A managed credential profile with the provider's sub-directory.
  fs::path profile(const std::string& name, const std::string& sub) const {
    const fs::path dir = velkDir() / "accounts" / name / sub;
    fs::create_directories(dir);
    return dir;
  }
  static void project(const fs::path& dir, const std::string& yaml) {
    fs::create_directories(dir);
    writeFile(dir / "velk.yaml", yaml);
  }
  // What velk prints on standard error when a run function fails: the error line alone (the
  // usage text follows only mistakes in the command line).
  static std::string rootFailure(const std::string& message) { return "Error: " + message + "\n"; }

  Sandbox sb;
};

// codex writes its status only to standard error, after a warning about its home directory.
inline const char* kCodex = R"(if [ "$1" = login ] && [ "$2" = status ]; then
  echo "WARNING: proceeding, even though we could not update PATH: $CODEX_HOME is not writable" >&2
  if [ -f "$CODEX_HOME/auth.json" ]; then echo "Logged in using ChatGPT" >&2; exit 0; fi
  echo "Not logged in" >&2
  exit 1
fi
if [ "$1" = login ]; then printf '{"auth_mode": "chatgpt"}' > "$CODEX_HOME/auth.json"; exit 0; fi
)";

// opencode answers "auth list" with status 0 whether or not it holds credentials, in colour and
// box drawing even off a terminal and with NO_COLOR set. Its login needs mkdir on PATH.
inline const char* kOpencode = R"(E=$(printf '\033')
if [ "$1" = auth ] && [ "$2" = list ]; then
  printf '\342\224\214  Credentials %s[90m%s/opencode/auth.json%s[39m\n' "$E" "$XDG_DATA_HOME" "$E"
  printf '\342\224\202\n'
  if [ -f "$XDG_DATA_HOME/opencode/auth.json" ]; then
    printf '\342\227\217  Anthropic %s[90mapi%s[39m\n\342\224\202\n\342\224\224  1 credentials\n' "$E" "$E"
  else
    printf '\342\224\224  0 credentials\n'
  fi
  exit 0
fi
if [ "$1" = auth ] && [ "$2" = login ]; then
  mkdir -p "$XDG_DATA_HOME/opencode"
  printf '{"anthropic": {"type": "api"}}' > "$XDG_DATA_HOME/opencode/auth.json"
  printf '%s[32m\342\234\223%s[0m Login successful\n' "$E" "$E"
  exit 0
fi
)";

// gh without a login: no token, and a login that cannot reach GitHub.
inline const char* kGh = R"(if [ "$1" = auth ] && [ "$2" = token ]; then echo "no oauth token" >&2; exit 1; fi
if [ "$1" = auth ] && [ "$2" = login ]; then echo "error connecting to api.github.com" >&2; exit 1; fi
exit 1
)";

// No byte below 0x20 except line feeds, and so no ESC, in anything velk printed.
inline void expectPlainText(const Output& r) {
  for (const std::string* text : {&r.out, &r.err}) {
    for (std::size_t i = 0; i < text->size(); ++i) {
      const auto c = static_cast<unsigned char>((*text)[i]);
      EXPECT_FALSE(c < 0x20 && c != '\n') << "byte " << int(c) << " at " << i << " in:\n" << *text;
    }
  }
}

}  // namespace velk::test::fakes
