// --json of `velk check`, `velk account list` and `velk account status`: one document on
// standard output, read back with the tests' own JSON reader and compared field by field.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/provider_fakes.h"
#include "e2e/support/texts.h"

namespace velk::test {
namespace {

using namespace fakes;

using JsonOutput = AccountWorld;

json::Value parsed(const Output& r) {
  auto doc = json::parse(r.out);
  EXPECT_TRUE(doc.has_value()) << r.out;
  return doc ? *doc : json::Value();
}

// Every byte printable ASCII or a line feed: nothing in the document can act on a terminal.
bool printableAscii(const std::string& s) {
  for (const unsigned char c : s) {
    if (c != '\n' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

json::Value program(const std::string& name, std::optional<std::string> required, bool found,
                    std::optional<std::string> version, bool ok, bool withRequired = true) {
  json::Value v = json::Value::object();
  v["name"] = name;
  if (withRequired) v["required"] = required ? json::Value(*required) : json::Value(nullptr);
  v["found"] = found;
  v["version"] = version ? json::Value(*version) : json::Value(nullptr);
  v["ok"] = ok;
  return v;
}

TEST_F(JsonOutput, CheckDocumentAndExitStatus) {
  accounts(R"({"bound": {"provider": "claude", "api_key": "SECRET-KEY-1"}, "envacct": {"provider": "claude", "api_key": "k"},
  "flagacct": {"provider": "claude", "api_key": "k"}, "fileacct": {"provider": "codex", "codex_home": "/c"}})");
  const fs::path work = sb.root / "work";
  userConfig("# my bindings\n"
             "bindings:\n"
             "  - path: /nowhere\n"
             "    account: other\n"
             "  - path: " + work.string() + "/**\n"
             "    account: bound\n");
  sb.script("gh", "echo 'gh version 2.40.1 (2023-12-13)'\n");
  sb.script("jq", "echo 'jq-1.7'\n");
  const std::string tools = "tools:\n- name: gh\n  version: '>=2'\n- name: jq\n";
  project(work / "app", "provider: claude\naccount: fileacct\n" + tools);
  project(sb.root / "free", "provider: claude\naccount: fileacct\n" + tools + "- name: nosuch\n  version: '^1'\n");
  project(sb.root / "none", "provider: claude\n" + tools);

  const auto binding = [&] {
    json::Value b = json::Value::object();
    b["config_file"] = (sb.home / ".velk" / "config.yaml").string();
    b["path"] = work.string() + "/**";
    b["line"] = 5;
    return b;
  }();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> env;
    fs::path dir;
    std::optional<std::string> name;
    std::string source;
    json::Value binding;
    bool accountOk;
    std::optional<std::string> detail;
    bool ok;
  } cases[] = {
      {"flag", {"--account", "flagacct"}, "envacct", work / "app", "flagacct", "flag", nullptr, true, "claude (legacy)", true},
      {"env", {}, "envacct", work / "app", "envacct", "env", nullptr, true, "claude (legacy)", true},
      {"binding", {}, std::nullopt, work / "app", "bound", "binding", binding, true, "claude (legacy)", true},
      {"project file, failing", {}, std::nullopt, sb.root / "free", "fileacct", "project", nullptr, false,
       "configured for provider \"codex\", but velk.yaml provider is \"claude\"", false},
      {"no account", {}, std::nullopt, sb.root / "none", std::nullopt, "none", nullptr, true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sb.env["VELK_ACCOUNT"] = c.env;
    std::vector<std::string> args = {"check", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Output r = sb.velk(args, c.dir);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.ok ? 0 : 1);
    EXPECT_TRUE(printableAscii(r.out));
    const json::Value doc = parsed(r);
    EXPECT_EQ(doc["schema_version"], 2);
    EXPECT_EQ(doc["project_file"], (c.dir / "velk.yaml").string());
    EXPECT_EQ(doc["provider"], program("claude", std::nullopt, true, std::nullopt, true, false));
    const json::Value& a = doc["account"];
    EXPECT_EQ(a["name"], c.name ? json::Value(*c.name) : json::Value(nullptr));
    EXPECT_EQ(a["source"], c.source);
    EXPECT_EQ(a["binding"], c.binding);
    EXPECT_EQ(a["ok"], c.accountOk);
    EXPECT_EQ(a["detail"], c.detail ? json::Value(*c.detail) : json::Value(nullptr));
    json::Value tools = json::Value::array();
    tools.push_back(program("gh", ">=2", true, "2.40.1", true));
    tools.push_back(program("jq", std::nullopt, true, std::nullopt, true));
    if (c.dir == sb.root / "free") tools.push_back(program("nosuch", "^1", false, std::nullopt, false));
    EXPECT_EQ(doc["tools"], tools);
    EXPECT_EQ(doc["ok"], c.ok);
    EXPECT_EQ(doc.size(), 8u);  // with foreign_files and trust
    EXPECT_EQ(a["identity_policy"], nullptr);  // none stated
    EXPECT_EQ(a.size(), 7u);
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
  }
}

// Outside text of any kind stays a valid document: controls are escaped, bytes that are not
// UTF-8 become U+FFFD, and the text reads back as it was otherwise. Warnings and errors keep to
// standard error.
TEST_F(JsonOutput, OutsideTextIsEscapedAndStandardOutputHoldsOnlyTheDocument) {
  const fs::path dir = sb.root / "proj\xff\x1b[2J";
  project(dir, "provider: claude\ntool: x\ntools:\n- name: \"esc\\e[31mred\\u00e9\"\n");
  const Output r = sb.velk({"check", "--json"}, dir);
  EXPECT_EQ(r.err, "warning: velk.yaml: unknown key \"tool\" (did you mean \"tools\"?)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(printableAscii(r.out)) << r.out;
  const json::Value doc = parsed(r);
  EXPECT_EQ(doc["project_file"], (sb.root / "proj\xEF\xBF\xBD\x1b[2J" / "velk.yaml").string());
  EXPECT_EQ(doc["tools"][0]["name"], "esc\x1b[31mred\xC3\xA9");
  EXPECT_NE(r.out.find("\\u001b[31mred\\u00e9"), std::string::npos) << r.out;

  const Output missing = sb.velk({"check", "--json"}, sb.root);
  EXPECT_EQ(missing.out, "{\n  \"schema_version\": 2,\n  \"ok\": false,\n  \"error\": {\n    \"kind\": \"no_project\",\n"
                         "    \"message\": \"velk.yaml not found (searched from " + sb.root.string() + " upward)\"\n  }\n}\n");
  EXPECT_EQ(missing.err, "Error: velk.yaml not found (searched from " + sb.root.string() + " upward)\n" + kTip);
  EXPECT_EQ(missing.status, 1);
}

TEST_F(JsonOutput, AccountListShowsWhatTheTextShowsAndNoSecret) {
  const fs::path adopted = sb.root / "adopted";
  fs::create_directories(adopted);
  profile("prof", "claude");
  accounts(R"({"prof": {"provider": "claude", "command": "echo SECRET-BROKER"},
  "adopt": {"provider": "codex", "dir": ")" + adopted.string() + R"("},
  "old": {"provider": "claude", "api_key": "SECRET-KEY-2"},
  "gh-old": {"provider": "copilot", "user": "ann", "token": "SECRET-TOKEN"},
  "home": {"provider": "codex", "codex_home": "/codex"}})");
  const Output r = sb.velk({"account", "list", "--json"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
  const json::Value doc = parsed(r);
  EXPECT_EQ(doc["schema_version"], 2);
  struct Want {
    std::string name, provider, kind;
    json::Value dir, user, home;
    bool key, broker;
  } want[] = {
      {"adopt", "codex", "profile", adopted.string(), nullptr, nullptr, false, false},
      {"gh-old", "copilot", "legacy", nullptr, "ann", nullptr, false, false},
      {"home", "codex", "legacy", nullptr, nullptr, "/codex", false, false},
      {"old", "claude", "legacy", nullptr, nullptr, nullptr, true, false},
      {"prof", "claude", "profile", (velkDir() / "accounts" / "prof").string(), nullptr, nullptr, false, true},
  };
  ASSERT_EQ(doc["accounts"].size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    const json::Value& a = doc["accounts"][i];
    EXPECT_EQ(a["name"], want[i].name);
    EXPECT_EQ(a["provider"], want[i].provider);
    EXPECT_EQ(a["kind"], want[i].kind);
    EXPECT_EQ(a["profile_dir"], want[i].dir);
    EXPECT_EQ(a["user"], want[i].user);
    EXPECT_EQ(a["codex_home"], want[i].home);
    EXPECT_EQ(a["api_key_set"], want[i].key);
    EXPECT_EQ(a["credential_broker"], want[i].broker);
    EXPECT_EQ(a["profile_missing"], false);
    EXPECT_EQ(a.size(), 9u);
  }

  accounts("{}");
  EXPECT_EQ(sb.velk({"account", "list", "--json"}).out, "{\n  \"schema_version\": 2,\n  \"accounts\": []\n}\n");
}

TEST_F(JsonOutput, AccountStatus) {
  writeFile(profile("in", "claude") / "fake-login.json", kClaudeWithOrg);
  profile("out", "claude");
  accounts(R"({"in": {"provider": "claude"}, "out": {"provider": "claude"},
  "old": {"provider": "claude", "api_key": "SECRET-KEY-3"}})");
  userConfig("bindings:\n  - path: " + sb.project.string() + "\n    account: in\n");
  writeFile(sb.project / "velk.yaml", "provider: claude\n");

  const auto binding = [&] {
    json::Value v = json::Value::object();
    v["name"] = "in";
    v["source"] = "binding";
    json::Value b = json::Value::object();
    b["config_file"] = (sb.home / ".velk" / "config.yaml").string();
    b["path"] = sb.project.string();
    b["line"] = 2;
    v["binding"] = b;
    return v;
  }();
  struct Case {
    std::vector<std::string> args;
    std::string name, state;
    json::Value loggedIn, identity, resolved;
  } cases[] = {
      {{"old"}, "old", "legacy", nullptr, nullptr, nullptr},
      {{"out"}, "out", "not-logged-in", false, nullptr, nullptr},
      {{}, "in", "logged-in", true, "ann@example.com (org-7)", binding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"account", "status", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Output r = sb.velk(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
    const json::Value doc = parsed(r);
    EXPECT_EQ(doc["schema_version"], 2);
    EXPECT_EQ(doc["name"], c.name);
    EXPECT_EQ(doc["provider"], "claude");
    EXPECT_EQ(doc["state"], c.state);
    EXPECT_EQ(doc["logged_in"], c.loggedIn);
    EXPECT_EQ(doc["identity"], c.identity);
    EXPECT_EQ(doc["resolved"], c.resolved);
    EXPECT_EQ(doc.size(), 7u);
  }

  const Output unknown = sb.velk({"account", "status", "--json", "nosuch"});
  EXPECT_EQ(parsed(unknown)["error"]["kind"], "error");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("account \"nosuch\" not found"), std::string::npos) << unknown.err;
}

// A credential command that fails: the document says so without the command, which may spell
// its secret out; the text report keeps its message as it is.
TEST_F(JsonOutput, CheckNeverHoldsTheCredentialCommand) {
  sb.script("copilot", "exit 0\n");
  fs::create_directories(velkDir() / "accounts" / "cp" / "copilot");
  accounts(R"({"cp": {"provider": "copilot", "command": "echo SECRET-TOKEN; exit 3"}})");
  project(sb.project, "provider: copilot\naccount: cp\n");
  const Output r = sb.velk({"check", "--json"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
  const json::Value doc = parsed(r);
  EXPECT_EQ(doc["account"]["detail"], "running credential command (not shown): exit status 3");
  EXPECT_EQ(doc["account"]["ok"], false);
  EXPECT_EQ(doc["ok"], false);
}

// Whatever goes wrong before the report is complete, standard output holds one document of the
// failure (ok false, the error's kind and text); the error (and any usage text) is on standard
// error too, and the exit status is 1.
TEST_F(JsonOutput, ErrorsGiveOneFailureDocument) {
  project(sb.project, "provider: claude\n");
  project(sb.root / "broken", "provider: [claude\n");
  project(sb.root / "typed", "tools: 5\n");
  const struct {
    std::string what;
    std::vector<std::string> args;
    std::string accountsFile;  // empty: none
    fs::path dir;
    std::string error;
  } cases[] = {
      {"extra word", {"check", "--json", "extra"}, "", {}, "unknown command \"extra\" for \"velk check\""},
      {"unknown flag", {"check", "--json", "--no-launch"}, "", {}, "unknown flag: --no-launch"},
      {"bad value", {"account", "list", "--json=maybe"}, "", {}, "invalid argument \"maybe\" for \"--json\" flag"},
      {"two names", {"account", "status", "--json", "a", "b"}, "", {}, "accepts at most 1 arg(s), received 2"},
      {"malformed velk.yaml", {"check", "--json"}, "", sb.root / "broken", "flow sequence without a closing bracket"},
      {"wrong-typed velk.yaml", {"check", "--json"}, "", sb.root / "typed", "tools"},
      {"empty accounts.json", {"account", "list", "--json"}, " ", {}, "unexpected end of input"},
      {"wrong-typed accounts.json", {"account", "list", "--json"}, "[]", {}, "must be an object of accounts"},
      {"wrong-typed account", {"account", "status", "--json", "a"}, R"({"a": 5})", {}, "account \"a\" must be an object"},
      {"no account in play", {"account", "status", "--json"}, "", {}, "no account name given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(velkDir());
    if (!c.accountsFile.empty()) accounts(c.accountsFile);
    const Output r = sb.velk(c.args, c.dir);
    const auto doc = json::parse(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ((*doc)["schema_version"], 2);
    EXPECT_EQ((*doc)["ok"], false);
    EXPECT_NE((*doc)["error"]["message"].str().find(c.error), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace velk::test
