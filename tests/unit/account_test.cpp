// These tests also run on Windows.

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "account/account.h"
#include "account/adapter.h"
#include "account/env.h"
#include "base/quote.h"
#include "platform/file.h"
#include "support/files.h"
#include "unit/portable.h"

namespace velk::account {
namespace {

namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::writeFile;

// Permission bits as POSIX keeps them; Windows keeps only a read-only attribute, which these
// files and directories never get.
void expectMode(const fs::path& p, unsigned mode) {
#ifdef _WIN32
  (void)p;
  (void)mode;
#else
  struct stat st {};
  // An ASSERT in a helper function leaves only this helper, so a failed stat skips the comparison
  // below but the calling test goes on.
  ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask 07777 drops the file-type bits that stat keeps in the same field and leaves setuid,
  // setgid and sticky beside the nine permission bits. A regular file with mode 0600 has an
  // st_mode of 0100600 and so compares as 0600, while a stray setgid bit would still fail the
  // check.
  EXPECT_EQ(st.st_mode & 07777, mode) << p;
#endif
}

// Commands for the platform's command interpreter.
#ifdef _WIN32
constexpr const char* kPrintPadded = "echo  fromcmd ";
// Succeeds without printing, so a case can tell an empty credential from a failed command.
constexpr const char* kPrintNothing = "rem";
// Prints before it fails, so the exact error text in BuildEnvFailsWithTheBroker also shows that
// the output is left out of the message. There is no blank before the & because cmd would echo it
// as part of the text.
constexpr const char* kPrintAndFail = "echo secret-out& exit 1";
#else
// The blanks on both sides and the newline must be trimmed: the BuildEnv cases expect plain
// "fromcmd".
constexpr const char* kPrintPadded = "printf ' fromcmd \\n'";
constexpr const char* kPrintNothing = "true";
constexpr const char* kPrintAndFail = "echo secret-out; exit 1";
#endif

// A private home (and working directory) for tests that touch ~/.velk.
class AccountStore : public ::testing::Test {
 protected:
  // Moves the whole process into the scratch tree: the home variable points at root/home and the
  // working directory is root, which is what relative paths in the tests are resolved against. The
  // old directory has to be read before the change, or TearDown would have nothing to go back to.
  void SetUp() override {
    home = root / "home";
    fs::create_directories(home);
    homeVar.emplace(testsupport::kHomeVar, platform::pathText(home));
    oldCwd = fs::current_path();
    fs::current_path(root);
  }
  // Runs before the fixture's members are destroyed, so the process has left root by the time
  // scratch goes away; Windows refuses to delete a directory that is some process's working
  // directory.
  void TearDown() override { fs::current_path(oldCwd); }
  fs::path registry() const { return home / ".velk" / "accounts.json"; }
  fs::path accounts() const { return home / ".velk" / "accounts"; }

  // Declaration order matters here: root is initialised from scratch.path, so scratch must come
  // first. Destruction runs in reverse, so homeVar goes before the directory its value points
  // into.
  testsupport::ScratchDir scratch{"velk-account-"};
  fs::path root = scratch.path, home, oldCwd;
  // Optional because its value depends on home, which is known only once SetUp has run; emplace
  // then builds it in place.
  std::optional<testsupport::ScopedEnv> homeVar;
};

// Gives "" for success, so one comparison checks both whether a call was accepted and the exact
// message when it was not.
std::string errorOf(const Result<void>& r) { return r ? "" : r.error().message(); }

// Several names break more than one rule, and the expected message shows which rule is tested
// first. ".." also ends with a dot but is reported as not allowed, "../x" is reported for its
// separator, and " a\n" has white space at both ends but is reported for its control character.
// Reordering the checks in validateName changes these messages.
TEST(AccountName, RulesInOrder) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  // The device-name rows hold on every platform, since none stands under an #ifdef. The match
  // ignores letter case and looks at the part before the dot, so "Con.txt" and "LPT9.log" are
  // refused. It needs the whole part and a digit from the reserved range, so "CONSOLE", "COM0" and
  // "LPT10" pass. The byte 0x7f is accepted although 0x09 and 0x0a are refused as control
  // characters.
  const std::vector<Case> cases = {
      {"", "account name cannot be empty"},
      {".", R"(account name "." is not allowed)"},
      {"..", R"(account name ".." is not allowed)"},
      {"...", R"(account name "..." must not end with a dot)"},
      {"a/b", R"(account name "a/b" must not contain path separators or colons)"},
      {"a\\b", R"(account name "a\\b" must not contain path separators or colons)"},
      {"c:", R"(account name "c:" must not contain path separators or colons)"},
      {"../x", R"(account name "../x" must not contain path separators or colons)"},
      {"a\tb", R"(account name "a\tb" must not contain control characters)"},
      {" a\n", R"(account name " a\n" must not contain control characters)"},
      {" work", R"(account name " work" must not have leading or trailing whitespace)"},
      // The quoted name shows the no-break space as an escape: raw, the name would look blank-free.
      {"work\u00a0", R"(account name "work\u00a0" must not have leading or trailing whitespace)"},
      {"work.", R"(account name "work." must not end with a dot)"},
      {"con", R"(account name "con" is a reserved device name on Windows)"},
      {"Con.txt", R"(account name "Con.txt" is a reserved device name on Windows)"},
      {"LPT9.log", R"(account name "LPT9.log" is a reserved device name on Windows)"},
      {"nul", R"(account name "nul" is a reserved device name on Windows)"},
      {"COM0", ""},
      {"LPT10", ""},
      {"CONSOLE", ""},
      {"my work", ""},
      {"a\x7f", ""},
      {"работа", ""},
      {"仕事.v2", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(validateName(c.name)), c.error) << quote(c.name);
  }
}

TEST(accountsFile, EncodesToTheByte) {
  // An empty registry is two bytes, with no line break inside or after the braces.
  EXPECT_EQ(*encodeAccounts({}), "{}");
  // The names go in as b, a, Z, all and must come out as Z, a, all, b. Upper case sorts first
  // because "Z" is 0x5a and "a" is 0x61, and "a" comes before "all" because it is a prefix of it.
  Registry r;
  r["b"] = Account{.Provider = "codex", .CodexHome = "/x/codex-b"};
  r["a"] = Account{.Provider = "claude"};
  r["Z"] = Account{"copilot", "/d", "tok<&>", "cmd", "", "", ""};
  r["all"] = Account{"claude", "dir", "t", "c", "u", "k", "h"};
  // The whole text is compared, so indentation, key order, the omitted empty fields and the
  // missing newline after the last brace are all part of the format.
  EXPECT_EQ(*encodeAccounts(r),
            "{\n"
            "  \"Z\": {\n"
            "    \"provider\": \"copilot\",\n"
            "    \"dir\": \"/d\",\n"
            "    \"token\": \"tok\\u003c\\u0026\\u003e\",\n"
            "    \"command\": \"cmd\"\n"
            "  },\n"
            "  \"a\": {\n"
            "    \"provider\": \"claude\"\n"
            "  },\n"
            "  \"all\": {\n"
            "    \"provider\": \"claude\",\n"
            "    \"dir\": \"dir\",\n"
            "    \"token\": \"t\",\n"
            "    \"command\": \"c\",\n"
            "    \"user\": \"u\",\n"
            "    \"api_key\": \"k\",\n"
            "    \"codex_home\": \"h\"\n"
            "  },\n"
            "  \"b\": {\n"
            "    \"provider\": \"codex\",\n"
            "    \"codex_home\": \"/x/codex-b\"\n"
            "  }\n"
            "}");
}

TEST(accountsFile, NamesSortByBytesNotLocale) {
  Registry r{{"é", {.Provider = "claude"}}, {"z", {.Provider = "claude"}}, {"B", {.Provider = "claude"}}};
  const std::string text = *encodeAccounts(r);
  // The first bytes are 0x42 for "B", 0x7a for "z" and 0xc3 for "é". A collation by language would
  // usually put "é" before "z", and the file's order would then depend on the machine that wrote
  // it.
  EXPECT_LT(text.find("\"B\""), text.find("\"z\""));
  EXPECT_LT(text.find("\"z\""), text.find("\"é\""));
}

TEST(accountsFile, InvalidUtf8IsRefusedNotAltered) {
  // The byte 0xff occurs nowhere in valid UTF-8. Swapping it for a replacement character would
  // store a token other than the one given, so encoding has to fail instead.
  Registry r{{"a", {.Provider = "claude", .Token = "\xff"}}};
  EXPECT_FALSE(encodeAccounts(r));
}

TEST(accountsFile, Decodes) {
  struct Case {
    std::string data;
    Registry want;
  };
  // Reading is more lenient than writing: field names match in any letter case, unknown fields are
  // skipped, and a null field reads as empty. When two spellings of one field occur, the later
  // value wins, so "codex" followed by "claude" gives claude. A null account still counts as an
  // entry, with empty fields, and a null document is an empty registry.
  const std::vector<Case> cases = {
      {"null", {}},
      {"{}", {}},
      {R"({"a":{"PROVIDER":"claude","Api_Key":"k","extra":1,"dir":null}})",
       {{"a", {.Provider = "claude", .APIKey = "k"}}}},
      {R"({"a":{"provider":"codex","Provider":"claude"}})", {{"a", {.Provider = "claude"}}}},
      {R"({"x":{"provider":"copilot","token":"\u003ct\u003e"}, "y": null})",
       {{"x", {.Provider = "copilot", .Token = "<t>"}}, {"y", {}}}},
  };
  for (const auto& c : cases) {
    auto got = decodeAccounts(c.data);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // good result. ASSERT rather than EXPECT, because the next line dereferences got.
    ASSERT_TRUE(got) << c.data << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.data;
  }
  // Two kinds of failure: text that is not JSON is reported by position, and JSON of the wrong
  // shape by the account and field at fault. The position is one past the last character read: the
  // five characters of {"a": give column 6, and empty input gives column 1.
  const struct {
    const char* data;
    const char* error;
  } bad[] = {
      {"", "line 1, column 1: unexpected end of input (expected a value)"},
      {"[]", "the file must be an object of accounts, but is an array"},
      {"\"x\"", "the file must be an object of accounts, but is a string"},
      {"{\"a\":1}", "account \"a\" must be an object, but is a number"},
      {"{\"a\":{\"provider\":3}}", "field \"provider\" of account \"a\" must be a string, but is a number"},
      {"{\"a\":", "line 1, column 6: unexpected end of input (expected a value)"},
  };
  for (const auto& c : bad) {
    const auto got = decodeAccounts(c.data);
    ASSERT_FALSE(got) << c.data;
    EXPECT_EQ(got.error().message(), c.error) << c.data;
  }
}

TEST(accountsFile, RoundTrips) {
  // The characters < & > and the double quotes are ones the encoder has to escape, and they stand
  // in a name as well as in a command, so equality shows that keys and values are both unescaped
  // on the way back.
  Registry r{{"w <&> x", {"opencode", "/p", "t", "echo \"hi\" && x", "", "", ""}}};
  auto text = encodeAccounts(r);
  ASSERT_TRUE(text);
  EXPECT_EQ(*decodeAccounts(*text), r);
}

TEST(Env, Helpers) {
  // Holds the awkward forms together: "A" twice, "a" beside "A", "B" without an equals sign, a
  // value with an equals sign in it, and an entry whose name itself starts with "=", the form
  // Windows uses for its per-drive directories.
  const EnvList base{"PATH=/bin", "A=1", "=C:=C:\\x", "a=low", "B", "A=2", "C=x=y"};
  // Scrubbing nothing must change nothing: duplicates and the bare "B" survive, in their places.
  EXPECT_EQ(scrubEnv(base, {}), base);
#ifdef _WIN32
  // Windows names are one variable in any letter case.
  EXPECT_EQ(scrubEnv(base, {"A", "B"}), (EnvList{"PATH=/bin", "=C:=C:\\x", "C=x=y"}));
  // With names compared in any letter case, A=1, a=low and A=2 are one variable. "a=up" takes the
  // place of the first and the other two disappear, while the new spelling of the name is kept.
  EXPECT_EQ(mergeEnvKV(base, {"C=1=2", "skip", "D=", "a=up"}),
            (EnvList{"PATH=/bin", "a=up", "=C:=C:\\x", "B", "C=1=2", "D="}));
#else
  // Both copies of "A" and the bare "B" go, but "a" is a different variable here and stays.
  EXPECT_EQ(scrubEnv(base, {"A", "B"}), (EnvList{"PATH=/bin", "=C:=C:\\x", "a=low", "C=x=y"}));
  // Each addition is split at its first equals sign, so "C=1=2" sets C to "1=2" in C's old place.
  // "skip" has no equals sign and is ignored, "D=" is a new variable with an empty value and goes
  // to the end, and "a=up" replaces only a=low, leaving both copies of "A".
  EXPECT_EQ(mergeEnvKV(base, {"C=1=2", "skip", "D=", "a=up"}),
            (EnvList{"PATH=/bin", "A=1", "=C:=C:\\x", "a=up", "B", "A=2", "C=1=2", "D="}));
#endif
  // Every copy of a name set goes, wherever it stands; the entry without "=" is a copy too.
#ifdef _WIN32
  EXPECT_EQ(mergeEnvKV(base, {"A=9", "B=b"}), (EnvList{"PATH=/bin", "A=9", "=C:=C:\\x", "B=b", "C=x=y"}));
#else
  EXPECT_EQ(mergeEnvKV(base, {"A=9", "B=b"}), (EnvList{"PATH=/bin", "A=9", "=C:=C:\\x", "a=low", "B=b", "C=x=y"}));
#endif
  // The first copy wins, so the later A=2 is not seen.
  EXPECT_EQ(envValue(base, "A"), "1");
  EXPECT_EQ(envValue(base, "C"), "x=y");
  EXPECT_EQ(envValue(base, "B"), "");
  // "PAT" is a prefix of "PATH"; the name must match up to the equals sign. Like the bare "B"
  // above, a variable that is absent reads as "".
  EXPECT_EQ(envValue(base, "PAT"), "");
}

// Pins what each provider contributes: its directories under the profile root, the inherited
// variables to take out, the login command, and the variable that receives a credential command's
// output, which is empty for codex and opencode. Changing an adapter means changing its row here.
TEST(Adapters, Table) {
  struct Case {
    std::string provider;
    std::vector<std::string> dirs, scrub, login;
    bool prepare;
    std::string commandVar;
  };
  const std::vector<Case> cases = {
      {"claude",
       {"claude"},
       {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_OAUTH_REFRESH_TOKEN",
        "CLAUDE_CODE_API_KEY_FILE_DESCRIPTOR", "CLAUDE_CODE_OAUTH_TOKEN_FILE_DESCRIPTOR", "CLAUDE_CODE_USE_BEDROCK",
        "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY", "CLAUDE_SECURESTORAGE_CONFIG_DIR"},
       {"claude", "auth", "login"},
       true,
       "ANTHROPIC_API_KEY"},
      {"codex",
       {"codex"},
       {"CODEX_API_KEY", "OPENAI_API_KEY", "CODEX_ACCESS_TOKEN", "CODEX_SQLITE_HOME", "OPENAI_IDENTITY_TOKEN_FILE",
        "OPENAI_IDENTITY_TOKEN_SOURCE", "OPENAI_FEDERATION_RULE_ID"},
       {"codex", "login"},
       true,
       ""},
      {"copilot",
       {"copilot", "gh"},
       {"COPILOT_GITHUB_TOKEN", "GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN",
        "COPILOT_PROVIDER_API_KEY", "COPILOT_PROVIDER_API_KEY_COMMAND", "COPILOT_PROVIDER_BEARER_TOKEN"},
       {"gh", "auth", "login", "--insecure-storage"},
       false,
       "COPILOT_GITHUB_TOKEN"},
      {"opencode",
       {"opencode"},
       {"OPENCODE_AUTH_CONTENT", "OPENCODE_API_KEY", "OPENCODE_CONSOLE_TOKEN", "ANTHROPIC_AUTH_TOKEN", "*_API_KEY"},
       {"opencode", "auth", "login"},
       false,
       ""},
  };
  // Catches an adapter that was added without a row in the table, which the loop below would not
  // notice.
  EXPECT_EQ(Adapters().size(), cases.size());
  // Lookup is by exact letter case; ValidateProviderFields refuses "Claude" in the same way.
  EXPECT_EQ(FindAdapter("Claude"), nullptr);
  for (const auto& c : cases) {
    const Adapter* a = FindAdapter(c.provider);
    ASSERT_NE(a, nullptr) << c.provider;
    EXPECT_EQ(a->Provider, c.provider);
    EXPECT_EQ(a->Dirs, c.dirs);
    EXPECT_EQ(a->Scrub, c.scrub);
    EXPECT_EQ(a->CommandVar, c.commandVar);
    EXPECT_EQ(a->LoginArgv("/p", {}), c.login);
    // Prepare is optional and only tested for being set; the claude and codex adapters have one.
    // Identity, by contrast, must be set for every adapter.
    EXPECT_EQ(static_cast<bool>(a->Prepare), c.prepare);
    EXPECT_TRUE(a->Identity);
  }
}

TEST(Adapters, BuildEnv) {
  // The profile root as given, and the clean absolute form every variable starts with.
#ifdef _WIN32
  const std::string root = "C:\\p\\.\\", p = "C:\\p\\";
#else
  const std::string root = "/p/./", p = "/p/";
#endif
  struct Case {
    std::string provider;
    Account account;
    EnvList base, want;
  };
  // Scrubbing comes before the profile's variables are merged in, and positions show it. In the
  // first case CLAUDE_CONFIG_DIR is replaced where it stood, between A and B, while the
  // secure-storage variable is gone. In the token case the inherited COPILOT_GITHUB_TOKEN is
  // scrubbed first, so the account's own value lands at the end rather than in the old slot. A
  // command beats a stored token, and a command that prints nothing leaves the variable unset:
  // neither the stored nor the inherited token steps in.
  const std::vector<Case> cases = {
      {"claude", {}, {"A=1", "CLAUDE_CONFIG_DIR=/old", "CLAUDE_SECURESTORAGE_CONFIG_DIR=/s", "B=2"},
       {"A=1", "CLAUDE_CONFIG_DIR=" + p + "claude", "B=2", "DISABLE_AUTOUPDATER=1"}},
      // Windows has one variable whatever the letter case, so the inherited spelling is replaced.
#ifdef _WIN32
      {"claude", {}, {"claude_config_dir=/x"}, {"CLAUDE_CONFIG_DIR=" + p + "claude", "DISABLE_AUTOUPDATER=1"}},
#else
      {"claude", {}, {"claude_config_dir=/x"},
       {"claude_config_dir=/x", "CLAUDE_CONFIG_DIR=" + p + "claude", "DISABLE_AUTOUPDATER=1"}},
#endif
      {"codex", {}, {"CODEX_API_KEY=k", "CODEX_ACCESS_TOKEN=t", "CODEX_SQLITE_HOME=/s", "=C:=x", "OPENAI_API_KEY=o"},
       {"=C:=x", "CODEX_HOME=" + p + "codex"}},
      // Every login claude would take before its profile's.
      {"claude", {},
       {"ANTHROPIC_API_KEY=k", "ANTHROPIC_AUTH_TOKEN=t", "CLAUDE_CODE_OAUTH_TOKEN=o", "CLAUDE_CODE_USE_BEDROCK=1",
        "OPENAI_API_KEY=kept"},
       {"OPENAI_API_KEY=kept", "CLAUDE_CONFIG_DIR=" + p + "claude", "DISABLE_AUTOUPDATER=1"}},
      // A claude account's credential command gives its API key.
      {"claude", {.Command = kPrintPadded}, {"ANTHROPIC_API_KEY=inherited"},
       {"CLAUDE_CONFIG_DIR=" + p + "claude", "DISABLE_AUTOUPDATER=1", "ANTHROPIC_API_KEY=fromcmd"}},
      {"copilot", {.Token = "tok"}, {"GH_TOKEN=a", "GITHUB_TOKEN=b", "GH_TOKEN", "COPILOT_GITHUB_TOKEN=old"},
       {"COPILOT_HOME=" + p + "copilot", "GH_CONFIG_DIR=" + p + "gh", "COPILOT_AUTO_UPDATE=false", "COPILOT_GITHUB_TOKEN=tok"}},
      {"copilot", {.Token = "stored", .Command = kPrintPadded}, {},
       {"COPILOT_HOME=" + p + "copilot", "GH_CONFIG_DIR=" + p + "gh", "COPILOT_AUTO_UPDATE=false", "COPILOT_GITHUB_TOKEN=fromcmd"}},
      {"copilot", {.Token = "stored", .Command = kPrintNothing}, {"COPILOT_GITHUB_TOKEN=inherited"},
       {"COPILOT_HOME=" + p + "copilot", "GH_CONFIG_DIR=" + p + "gh", "COPILOT_AUTO_UPDATE=false"}},
      // opencode takes any provider's key as a login: every *_API_KEY goes, the bare suffix and
      // other names stay.
      {"opencode", {},
       {"OPENCODE_AUTH_CONTENT={}", "XDG_DATA_HOME=/home/u/.local/share", "ANTHROPIC_API_KEY=a", "GROQ_API_KEY=g",
        "_API_KEY=bare", "API_KEY_HINT=x", "GH_TOKEN=kept"},
       {"XDG_DATA_HOME=" + p + "opencode", "_API_KEY=bare", "API_KEY_HINT=x", "GH_TOKEN=kept"}},
  };
  for (const auto& c : cases) {
    // Dereferencing the lookup is fine here because every provider named in these cases has a row
    // in the Adapters table test.
    auto got = BuildEnv(*FindAdapter(c.provider), root, c.base, c.account);
    ASSERT_TRUE(got) << c.provider << ": " << got.error().message();
    // Compared as ordered lists, so the place of a variable counts as well as its value.
    EXPECT_EQ(*got, c.want) << c.provider;
  }
}

TEST(Adapters, BuildEnvFailsWithTheBroker) {
  // A failing command fails the whole build instead of giving an environment without a credential.
  // The message must hold neither the command line nor the "secret-out" it printed before exiting.
  auto got = BuildEnv(*FindAdapter("copilot"), "/p", {"A=1"}, {.Command = kPrintAndFail});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "running credential command (not shown): exit status 1");
}

#ifndef _WIN32
// Through /bin/sh; the same through cmd is tested with the other Windows forms.
TEST(CredentialCommand, OutputAndFailures) {
  // The newline that nearly every command ends its output with must not become part of the token.
  EXPECT_EQ(*runCredentialCommand("printf 'tok-123\\n'"), "tok-123");
  // Only standard output is the credential. Noise on standard error is ignored, and success with
  // no output is an empty credential, not an error.
  EXPECT_EQ(*runCredentialCommand("echo noise >&2; printf ''"), "");
  // "read" meets end of input at once and leaves x empty, so the result is "[]". A command that
  // prompts therefore gets no answer instead of waiting on the user's terminal.
  EXPECT_EQ(*runCredentialCommand("read x; echo \"[$x]\""), "[]");  // no standard input
  auto bad = runCredentialCommand("echo tok-123; echo oops >&2; exit 1");
  ASSERT_FALSE(bad);
  // The command wrote to both streams before failing, and neither "tok-123" nor "oops" may appear
  // in the message; only the exit status does.
  EXPECT_EQ(bad.error().message(), "running credential command (not shown): exit status 1");

  // A command that does not end in time is stopped with everything it started, and the run
  // goes on. Its background child would otherwise keep the pipe open.
  auto slow = runCredentialCommand("sleep 30 & sleep 30; echo late", {}, std::chrono::milliseconds(300));
  // Left alone, the shell would wait 30 seconds and then print "late". The third argument cuts
  // that to 300 ms, and running out of time is an error, not an empty credential.
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(),
            "running credential command (not shown): no answer within 300 ms, stopped (VELK_CREDENTIAL_TIMEOUT sets "
            "the limit in seconds)");

  // It runs in the directory it is given.
  const auto here = fs::temp_directory_path();
  // "pwd -P" prints the path with symbolic links resolved, so the expected side must be canonical
  // too; on macOS, for one, the temporary directory is reached through a link.
  EXPECT_EQ(*runCredentialCommand("pwd -P", here), platform::pathText(fs::canonical(here)));

  // Each resolver reads its own stored field, Token or APIKey, and does not mix them up when both
  // are present. A Command takes precedence over the stored value in both resolvers, as the last
  // two lines show.
  EXPECT_EQ(*ResolveToken({.Token = "t", .APIKey = "k"}), "t");
  EXPECT_EQ(*ResolveAPIKey({.Token = "t", .APIKey = "k"}), "k");
  EXPECT_EQ(*ResolveToken({.Token = "t", .Command = "echo c"}), "c");
  EXPECT_EQ(*ResolveAPIKey({.Command = "echo c", .APIKey = "k"}), "c");
}
#endif

TEST(Account, Kinds) {
  // Provider, Dir, Token and Command together do not count as legacy, whereas User, APIKey or
  // CodexHome alone is enough.
  EXPECT_FALSE(HasLegacyFields({.Provider = "claude", .Dir = "d", .Token = "t", .Command = "c"}));
  EXPECT_TRUE(HasLegacyFields({.User = "u"}));
  EXPECT_TRUE(HasLegacyFields({.APIKey = "k"}));
  EXPECT_TRUE(HasLegacyFields({.CodexHome = "h"}));
  for (const char* p : {"copilot", "claude", "codex", "opencode"}) {
    EXPECT_TRUE(ValidateProviderFields({.Provider = p})) << p;
  }
  // Provider names are matched exactly, so a capital letter or an empty name is as unknown as a
  // provider that does not exist.
  for (const char* p : {"Claude", "", "gemini"}) {
    EXPECT_EQ(errorOf(ValidateProviderFields({.Provider = p})),
              "unknown provider " + quote(p) + " — must be copilot, claude, codex, or opencode");
  }
}

TEST_F(AccountStore, EmptyRegistry) {
  // No registry file exists yet. That reads as an empty registry, so the error is about the
  // account and says how to add one, not about a file that cannot be opened.
  auto got = Get("work");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "account \"work\" not found — no accounts registered. Run 'velk account add work' first");
  EXPECT_TRUE(List()->empty());
  fs::create_directories(home / ".velk");
  // A file holding only null means the same as no file at all.
  writeFile(registry(), "null");
  EXPECT_TRUE(List()->empty());
}

TEST_F(AccountStore, AddCreatesStateWithModesAndReplaces) {
  // Neither .velk nor the registry exists before this call; Add creates both, readable by the
  // owner alone because the file can hold tokens.
  ASSERT_TRUE(Add("b", {.Provider = "codex", .Token = "t", .CodexHome = "/h"}));
  expectMode(home / ".velk", 0700u);
  expectMode(registry(), 0600u);
  ASSERT_TRUE(Add("a", {.Provider = "claude"}));
  ASSERT_TRUE(Add("b", {.Provider = "codex"}));  // replaces the whole record
  // The record for "b" is down to its provider: the token and codex_home from the first Add are
  // gone, so a second Add does not merge fields.
  EXPECT_EQ(readFile(registry()),
            "{\n  \"a\": {\n    \"provider\": \"claude\"\n  },\n  \"b\": {\n    \"provider\": \"codex\"\n  }\n}");
#ifndef _WIN32  // Windows keeps the lock file: its lock is a byte range held on the open file
  EXPECT_FALSE(fs::exists(platform::pathText(registry()) + ".lock"));
#endif

  auto got = Get("c");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "account \"c\" not found. Registered accounts: a, b");
  EXPECT_EQ(Get("b")->Provider, "codex");

  // Opens both up to everyone. The next Add must narrow them again to 0700 and 0600, so each write
  // sets the modes, not just the one that creates the files.
  fs::permissions(home / ".velk", fs::perms::all);
  fs::permissions(registry(), fs::perms::all);
  ASSERT_TRUE(Add("c", {.Provider = "claude"}));
  expectMode(home / ".velk", 0700u);
  expectMode(registry(), 0600u);
}

TEST_F(AccountStore, BadNameStoresNothing) {
  EXPECT_EQ(errorOf(Add("a/b", {.Provider = "claude"})),
            R"(account name "a/b" must not contain path separators or colons)");
  // The name is checked before anything is written, so a refused name does not leave even an empty
  // registry behind.
  EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(AccountStore, CorruptRegistryIsNeverOverwritten) {
  fs::create_directories(home / ".velk");
  // Cut off after the comma, so the text is not valid JSON although its first entry could be made
  // out.
  const std::string corrupt = "{\"a\": {\"provider\": \"claude\"},";
  writeFile(registry(), corrupt);
  const std::string prefix = "parsing " + platform::pathText(registry()) + ": ";
  // Add and Remove both read the registry before they write it, and a parse error must stop them
  // there. Treating a broken file as empty would replace the user's accounts with a single new
  // one. Both calls have run by the time the loop body starts, so the comparison after the loop
  // covers both.
  for (const auto& err : {errorOf(Add("b", {.Provider = "claude"})), errorOf(Remove("a", true, false))}) {
    EXPECT_TRUE(err.starts_with(prefix)) << err;
  }
  EXPECT_EQ(readFile(registry()), corrupt);
  auto got = Get("a");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with(prefix));
}

TEST_F(AccountStore, RemoveRules) {
  ASSERT_TRUE(Add("p", {.Provider = "claude"}));
  // Add only records the account; the directories come from CreateProfile. Both are needed before
  // Remove has a profile to be careful about.
  ASSERT_TRUE(CreateProfile("p", {.Provider = "claude"}));
  const fs::path profile = accounts() / "p";
  ASSERT_TRUE(fs::is_directory(profile / "claude"));

  EXPECT_EQ(errorOf(Remove("nope", true, false)), R"(account "nope" not found)");
  // With a profile on disk and neither flag given, Remove refuses and names both ways out. The
  // check comes before the registry is changed, so the entry is still there on the next line.
  EXPECT_EQ(errorOf(Remove("p", false, false)),
            "account \"p\" has a credential profile at " + platform::pathText(profile) +
                " — pass --force to delete it or --keep-credentials to leave it on disk");
  EXPECT_TRUE(Get("p"));

  // both flags: the entry goes, the directory stays
  ASSERT_TRUE(Remove("p", true, true));
  EXPECT_FALSE(Get("p"));
  EXPECT_TRUE(fs::is_directory(profile));

  // force alone: both go
  ASSERT_TRUE(Add("p", {.Provider = "claude"}));
  ASSERT_TRUE(Remove("p", true, false));
  EXPECT_FALSE(fs::exists(profile));

  // an adopted directory is never deleted, even with force
  const fs::path adopted = root / "mine";
  ASSERT_TRUE(Add("d", {.Provider = "claude", .Dir = platform::pathText(adopted)}));
  ASSERT_TRUE(CreateProfile("d", {.Provider = "claude", .Dir = platform::pathText(adopted)}));
  ASSERT_TRUE(Remove("d", true, false));
  EXPECT_TRUE(fs::is_directory(adopted / "claude"));

  // a plain file where the profile would be is no profile, and is left alone
  ASSERT_TRUE(Add("f", {.Provider = "claude"}));
  // The name of this account's profile is taken by a file, so Remove needs no flag: only a
  // directory counts as a profile.
  writeFile(accounts() / "f", "keep");
  ASSERT_TRUE(Remove("f", false, false));
  EXPECT_EQ(readFile(accounts() / "f"), "keep");
}

// Remove with force deletes a directory tree, so the path it builds from a registry name must lie
// strictly below the accounts directory. These names would lead it elsewhere.
TEST_F(AccountStore, RemoveNeverLeavesTheAccountsDirectory) {
  fs::create_directories(accounts());
  // Here accounts() is home/.velk/accounts, so "../../victim" climbs to home and reaches this
  // directory. ".." would reach .velk itself, and "" the accounts directory with every profile in
  // it.
  const fs::path victim = home / "victim";
  fs::create_directories(victim / "data");
  fs::create_directories(root / "elsewhere" / "x");
  // hand-edited registry names that point outside
  std::vector<std::pair<std::string, fs::path>> cases = {
      {"../../victim", accounts() / "../../victim"},
      {"..", accounts() / ".."},
      {"", accounts() / ""},
  };
#ifndef _WIN32
  fs::create_symlink(root / "elsewhere", accounts() / "link");
  // By its text this path is inside the accounts directory. Only following the link shows that it
  // ends in root/elsewhere/x, so comparing path strings would not be enough.
  cases.push_back({"link/x", accounts() / "link/x"});
#endif
  std::string registryText = "{";
  for (const auto& [name, candidate] : cases) {
    // The file is written directly because Add refuses such names. The text is just "{" before the
    // first entry, which is why a size above 1 means a comma is needed.
    registryText += (registryText.size() > 1 ? ", " : "") + quote(name) + R"(: {"provider": "claude"})";
  }
  writeFile(registry(), registryText + "}");
  for (const auto& [name, candidate] : cases) {
    // The message shows the path as it was joined, with its ".." parts still in it.
    EXPECT_EQ(errorOf(Remove(name, true, false)),
              "refusing to remove " + platform::pathText(candidate) + ": outside the accounts directory")
        << name;
  }
  EXPECT_TRUE(fs::is_directory(victim / "data"));
  EXPECT_TRUE(fs::is_directory(root / "elsewhere" / "x"));
  // A refusal leaves the registry alone too: every entry is still listed.
  EXPECT_EQ(List()->size(), cases.size());

#ifndef _WIN32
  // a profile that is itself a link goes as a link; what it points to stays
  ASSERT_TRUE(Add("linked", {.Provider = "claude"}));
  fs::create_symlink(victim, accounts() / "linked");
  ASSERT_TRUE(Remove("linked", true, false));
  // symlink_status looks at the link itself. Plain fs::exists would follow it, and a link left
  // behind with its target gone would pass as removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(accounts() / "linked")));
  EXPECT_TRUE(fs::is_directory(victim / "data"));
#endif
}

TEST_F(AccountStore, ProfileDir) {
  EXPECT_EQ(*ProfileDir("w", {.Provider = "claude"}), accounts() / "w");
  // relative Dir: absolute under the working directory, name not checked
  EXPECT_EQ(*ProfileDir("a/b", {.Provider = "claude", .Dir = "rel/./x/"}), root / "rel" / "x");
  EXPECT_EQ(ProfileDir("con", {.Provider = "claude"}).error().message(),
            R"(account name "con" is a reserved device name on Windows)");
  // Working out the path in the first line created nothing. Whether an account is profile based
  // depends on the directory being there, and a name that is not allowed simply answers false.
  EXPECT_FALSE(IsProfileBased("w", {.Provider = "claude"}));
  fs::create_directories(accounts() / "w");
  EXPECT_TRUE(IsProfileBased("w", {.Provider = "claude"}));
  EXPECT_FALSE(IsProfileBased("con", {.Provider = "claude"}));
}

TEST_F(AccountStore, CreateProfileLayouts) {
  struct Case {
    std::string provider;
    std::vector<std::string> dirs;
  };
  const std::vector<Case> cases = {
      {"claude", {"claude"}}, {"codex", {"codex"}}, {"copilot", {"copilot", "gh"}}, {"opencode", {"opencode"}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(CreateProfile(c.provider, {.Provider = c.provider})) << c.provider;
    const fs::path p = accounts() / c.provider;
    expectMode(p, 0700u);
    std::vector<std::string> found;
    // The iterator's order is unspecified, hence the sort before comparing. Files are collected as
    // well as directories, so a stray file at the top of a profile would fail the test.
    for (const auto& e : fs::directory_iterator(p)) {
      found.push_back(e.path().filename().string());
      if (e.is_directory()) {
        expectMode(e.path(), 0700u);
      }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.dirs) << c.provider;
  }
  expectMode(accounts(), 0700u);
  const fs::path config = accounts() / "codex" / "codex" / "config.toml";
  EXPECT_EQ(readFile(config), "cli_auth_credentials_store = \"file\"\n");
  // 26 characters for the key, 3 for the equals sign with its blanks, 6 for the quoted word and 1
  // newline make 36; a carriage return would make it 37.
  EXPECT_EQ(readFile(config).size(), 36u);
  expectMode(config, 0600u);

  writeFile(config, "edited");
  fs::permissions(accounts() / "codex", fs::perms::owner_all | fs::perms::group_read);
  // Creating a profile that exists must leave the user's edits to config.toml alone.
  ASSERT_TRUE(CreateProfile("codex", {.Provider = "codex"}));
  EXPECT_EQ(readFile(config), "edited");
  // 0700 for the owner plus 0040 for the group's read bit. Add, in contrast, does reset the modes
  // of .velk and the registry.
  expectMode(accounts() / "codex", 0740u);  // existing directories are not reset
}

TEST_F(AccountStore, CreateProfileEdges) {
  EXPECT_EQ(errorOf(CreateProfile("x", {.Provider = "gemini"})),
            R"(provider "gemini" does not support credential profiles yet)");
  // The provider is checked before any directory is made, so a refused call leaves no trace.
  EXPECT_FALSE(fs::exists(home / ".velk"));

  const fs::path adopted = root / "new" / "dir";
  // Neither "new" nor "new/dir" exists, so missing parents are created. The name would fail
  // validateName, but with a Dir it is not used for a path and is not checked.
  ASSERT_TRUE(CreateProfile("bad/name", {.Provider = "opencode", .Dir = platform::pathText(adopted)}));
  expectMode(adopted, 0700u);
  EXPECT_TRUE(fs::is_directory(adopted / "opencode"));
  EXPECT_FALSE(fs::exists(accounts()));

  writeFile(root / "file", "");
  const std::string err = errorOf(CreateProfile("x", {.Provider = "claude", .Dir = platform::pathText(root / "file")}));
  // Only the start is compared, because the rest comes from the operating system and differs
  // between platforms.
  EXPECT_TRUE(err.starts_with("creating " + platform::pathText(root / "file") + ": ")) << err;
}

}  // namespace
}  // namespace velk::account
