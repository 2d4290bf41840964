// The Windows forms that wine can really show, through the real velk.exe: the PATHEXT search,
// a .cmd shim found and run by its plain name, the credential broker through cmd /C, variable
// names that differ only in letter case, SYSTEMROOT handed on, and "\" binding paths.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <fstream>
#include <iterator>

#include "base/json.h"
#include "e2e/support/texts.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "windows/e2e/sandbox.h"

namespace velk::wintest {
namespace {

using test::kHeading;
using test::kLaunching;

std::string report(const std::vector<std::string>& lines) {
  std::string s = kHeading;
  for (const auto& l : lines) s += l + "\n";
  return s + kLaunching;
}

// This test program doubles as a stored tool: copied under another name, it prints a version
// and the arguments it was given (see main below).
fs::path selfPath() {
  wchar_t buf[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n));
}

// Records what is in the project's .velk/shims and .velk/store as placed by velk, as its install
// does: only such files are run.
void markPlaced(const Sandbox& sb) {
  velk::json::Value entries = velk::json::Value::object();
  for (const char* sub : {".velk/shims", ".velk/store"}) {
    if (!fs::exists(sb.project / sub)) continue;
    for (const auto& e : fs::recursive_directory_iterator(sb.project / sub)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      entries[fs::relative(e.path(), sb.project).generic_string()] = velk::platform::sha256Hex(data);
    }
  }
  velk::json::Value record = velk::json::Value::object();
  record[velk::platform::pathText(fs::weakly_canonical(sb.project))] = std::move(entries);
  fs::create_directories(sb.home / ".velk");
  writeFile(sb.home / ".velk" / "placed.json", record.dump(2));
}

TEST(Windows, VersionRunsUnderTheBuiltExe) {
  Sandbox sb;
  const Output r = sb.velk({"--version"});
  EXPECT_EQ(r.out, "velk version 0.9.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0u);
}

TEST(Windows, ProgramsAreFoundThroughPathext) {
  Sandbox sb;
  sb.script("claude", {"echo claude started with [%*]"});
  sb.script("gh", {"echo gh version 2.40.1 (2023-12-13)"});
  writeFile(sb.project / "velk.yaml",
            "provider: claude\n"
            "args: --model opus\n"
            "tools:\n"
            "- name: gh\n"
            "  version: \">=2.0.0\"\n"
            "- name: jq\n");
  // The file passes args: its user trusts it, as velk asks before a launch.
  ASSERT_EQ(sb.velk({"trust"}).status, 0u);
  // Mixed-case and dotless extensions are read the way the system reads them.
  for (const char* pathext : {".COM;.EXE;.BAT;.CMD", ".exe;cmd", ""}) {
    SCOPED_TRACE(pathext);
    sb.env["PATHEXT"] = pathext;
    Output r = sb.velk({});
    EXPECT_EQ(r.out, kHeading +
                         "  OK  provider: claude\n"
                         "  OK  gh v2.40.1 (>=2.0.0)\n"
                         "  FAIL  jq — not found\n"
                         "\nSome items are missing or outdated. Run 'velk install' to fix.\n");
    EXPECT_EQ(r.status, 1u);
  }

  sb.script("jq", {"echo jq-1.7.1"});
  sb.env["PATHEXT"] = ".COM;.EXE;.BAT;.CMD";
  const Output r = sb.velk({});
  EXPECT_EQ(r.out, report({"  OK  provider: claude", "  OK  gh v2.40.1 (>=2.0.0)", "  OK  jq"}) +
                       "claude started with [--model opus]\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0u);

  // A program found only in the working directory is not found.
  fs::rename(sb.bin / "jq.cmd", sb.project / "jq.cmd");
  EXPECT_EQ(sb.velk({}).status, 1u);
}

TEST(Windows, ShimIsFoundAndRunByItsPlainName) {
  Sandbox sb;
  const fs::path store = sb.project / ".velk" / "store" / "tool" / "1.2.3" / "bin";
  fs::create_directories(store);
  fs::copy_file(selfPath(), store / "tool.exe");
  writeFile(sb.project / ".velk" / "shims" / "tool.cmd",
            "@\"%~dp0..\\store\\tool\\1.2.3\\bin\\tool.exe\" %*\r\n");
  sb.script("tool", {"echo tool 0.1.0"});  // a global one, shadowed in the isolated project
  sb.script("claude", {"call tool --flag \"a b\""});
  writeFile(sb.project / "velk.yaml",
            "provider: claude\n"
            "mode: isolated\n"
            "tools:\n"
            "- name: tool\n"
            "  version: \">=1.0.0\"\n");
  markPlaced(sb);
  const Output r = sb.velk({});
  EXPECT_EQ(r.out, report({"  OK  provider: claude", "  OK  tool v1.2.3 (>=1.0.0)"}) +
                       "tool 1.2.3\n"
                       "arg: [--flag]\n"
                       "arg: [a b]\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0u);
}

TEST(Windows, IsolatedPathIsRewrittenWhateverItsLetterCase) {
  Sandbox sb;
  sb.pathName = "Path";  // as Windows itself spells it
  sb.script("claude", {"echo PATH=[%PATH%]", "echo SYSTEMROOT=[%SYSTEMROOT%]"});
  writeFile(sb.project / "velk.yaml", "provider: claude\nmode: isolated\n");
  const Output r = sb.velk({});
  const std::string shims = text(sb.project / ".velk" / "shims");
  EXPECT_EQ(r.out, report({"  OK  provider: claude"}) + "PATH=[" + shims + ";" + sb.path + "]\r\n" +
                       "SYSTEMROOT=[" + *sb.env["SystemRoot"] + "]\r\n");
  EXPECT_EQ(r.status, 0u);
}

TEST(Windows, AccountVariablesWinOverOthersSpelledInAnotherCase) {
  Sandbox sb;
  writeFile(sb.home / ".velk" / "accounts.json",
            "{\"work\": {\"provider\": \"claude\", \"api_key\": \"key-work\"}}");
  sb.env["anthropic_api_key"] = "inherited";
  sb.script("claude", {"echo key=[%ANTHROPIC_API_KEY%]"});
  writeFile(sb.project / "velk.yaml", "provider: claude\naccount: work\n");
  const Output r = sb.velk({});
  EXPECT_EQ(r.out, report({"  OK  provider: claude", "  OK  account: work — claude (legacy)"}) +
                       "key=[key-work]\r\n");
  EXPECT_EQ(r.status, 0u);
}

TEST(Windows, CredentialBrokerRunsThroughCmd) {
  // An account with a key and a broker command: the command's output is the key handed over.
  // "cmd" is looked up along PATH, which on Windows always holds the system directory.
  Sandbox sb;
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  sb.path += ";" + narrow(std::wstring(system, n));
  sb.script("claude", {"echo key=[%ANTHROPIC_API_KEY%]"});
  Output add = sb.velk({"account", "add", "brk", "-p", "claude", "--api-key", "unused", "--command", "echo sk-brokered& echo ignored>&2"});
  ASSERT_EQ(add.status, 0u) << add.err;
  writeFile(sb.project / "velk.yaml", "provider: claude\naccount: brk\n");
  Output r = sb.velk({});
  EXPECT_NE(r.out.find("key=[sk-brokered]\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ignored"), std::string::npos);
  EXPECT_EQ(r.err.find("ignored"), std::string::npos);
  EXPECT_EQ(r.status, 0u) << r.err;

  // Quotes inside the command reach cmd as written.
  sb.script("secret", {"echo %~1"});
  ASSERT_EQ(sb.velk({"account", "add", "q", "-p", "claude", "--api-key", "unused", "--command", "secret \"sk-quoted\""}).status, 0u);
  writeFile(sb.project / "velk.yaml", "provider: claude\naccount: q\n");
  r = sb.velk({});
  EXPECT_NE(r.out.find("key=[sk-quoted]\r\n"), std::string::npos) << r.out;
}

TEST(Windows, BindingPathsWithBackslashes) {
  Sandbox sb;
  writeFile(sb.home / ".velk" / "accounts.json",
            "{\"wide\": {\"provider\": \"claude\", \"api_key\": \"k1\"},"
            " \"deep\": {\"provider\": \"claude\", \"api_key\": \"k2\"}}");
  const fs::path work = sb.root / "work";
  // One binding written with backslashes and "\**", one with forward slashes and a trailing one.
  std::string fwd = text(work / "client");
  for (auto& c : fwd) if (c == '\\') c = '/';
  writeFile(sb.home / ".velk" / "config.yaml",
            "bindings:\n"
            "  - path: '" + text(work) + "\\**'\n"
            "    account: wide\n"
            "  - path: '" + fwd + "/'\n"
            "    account: deep\n");
  sb.script("claude", {"echo key=[%ANTHROPIC_API_KEY%]"});
  struct Case {
    fs::path dir;
    std::string account, key;
  } cases[] = {
      {work / "client" / "app", "deep", "k2"},
      {work / "clientele", "wide", "k1"},
      {work, "wide", "k1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.dir));
    writeFile(c.dir / "velk.yaml", "provider: claude\n");
    const Output r = sb.velk({}, c.dir);
    EXPECT_EQ(r.out, report({"  OK  provider: claude", "  OK  account: " + c.account + " — claude (legacy)"}) +
                         "key=[" + c.key + "]\r\n");
  }
}

}  // namespace
}  // namespace velk::wintest

int main(int argc, char** argv) {
  const std::wstring self = velk::wintest::selfPath().filename().native();
  if (self != L"velk_windows_e2e.exe") {
    // Acting as a stored tool: one version line, then every argument as received.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    std::printf("%s 1.2.3\n", velk::wintest::narrow(velk::wintest::selfPath().stem().native()).c_str());
    for (int i = 1; i < argc; ++i) std::printf("arg: [%s]\n", argv[i]);
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
