// The Windows forms of an install: the .cmd shim and NAME.exe in the store, archives written
// under the name Windows runs, and the user-level Path handed to powershell.

#include <gtest/gtest.h>
#include <windows.h>
#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "installer/archive.h"
#include "installer/path.h"
#include "installer/store.h"
#include "platform/file.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "platform/userpath.h"
#include "unit/installer_support.h"

namespace velk::installer {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::writeFile;

// GetModuleFileNameW returns the number of characters written, without the terminator, so the
// resize cuts the buffer to exactly the path. The buffer is far larger than MAX_PATH, so a build
// directory with a long path is not cut short.
fs::path thisProgram() {
  std::wstring buf(32768, L'\0');
  buf.resize(::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return fs::path(buf);
}

// Names only, not recursive, and sorted because directory_iterator gives no fixed order. The
// iterator throws when dir does not exist, so a caller that expects an empty list also needs the
// directory to be there.
std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(platform::pathText(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WindowsStore, NamesOfProgramAndShim) {
  // One trailing ".exe" is taken off in any letter case, and the suffixes are then added to what
  // is left. "a.exe.exe" becomes "a.exe", which gives "a.exe.exe" and "a.exe.cmd". In
  // "tool.exe.bak" the ".exe" is not at the end, so nothing is removed.
  const struct {
    std::string binary, name, file, shim;
  } cases[] = {
      {"rtk.exe", "rtk", "rtk.exe", "rtk.cmd"},
      {"rtk", "rtk", "rtk.exe", "rtk.cmd"},
      {"Tool.EXE", "Tool", "Tool.exe", "Tool.cmd"},
      {"a.exe.exe", "a.exe", "a.exe.exe", "a.exe.cmd"},
      {"tool.exe.bak", "tool.exe.bak", "tool.exe.bak.exe", "tool.exe.bak.cmd"},
  };
  for (const auto& c : cases) {
    const std::string name = programName(c.binary);
    EXPECT_EQ(name, c.name) << c.binary;
    EXPECT_EQ(programFileName(name), c.file) << c.binary;
    EXPECT_EQ(shimFileName(name), c.shim) << c.binary;
  }
}

TEST(WindowsStore, ShimBytesAndInstalledCheck) {
  ScratchDir dir;
  // cmd replaces %~dp0 with the directory of the batch file, trailing backslash included, so ".."
  // steps from .velk\shims to .velk and on into store. The quotes keep a project path with spaces
  // in one piece, "@" keeps the line itself out of the output, and %* passes the arguments on.
  EXPECT_EQ(shimText("rtk", "1.8.0"), "@\"%~dp0..\\store\\rtk\\1.8.0\\bin\\rtk.exe\" %*\r\n");

  const Store store(dir.path);
  EXPECT_EQ(store.BinDir("rtk", "latest"), dir.path / ".velk" / "store" / "rtk" / "latest" / "bin");
  fs::create_directories(store.BinDir("rtk", "latest"));
  writeFile(store.BinDir("rtk", "latest") / "rtk", "no suffix");
  EXPECT_FALSE(store.IsInstalled("rtk", "latest"));  // only NAME.exe counts
  // Two bytes are no runnable program: the check is expected to go by the file's name and
  // presence, not by its content.
  writeFile(store.BinDir("rtk", "latest") / "rtk.exe", "MZ");
  EXPECT_TRUE(store.IsInstalled("rtk", "latest"));
  EXPECT_FALSE(store.IsInstalled("rtk", "1.8.0"));

  // Nothing is stored under "old", so writing a shim must not depend on the version being
  // installed.
  ASSERT_TRUE(CreateShim(dir.path, "rtk", "old"));
  ASSERT_TRUE(CreateShim(dir.path, "rtk", "latest"));  // replaces the previous one
  // The whole listing is compared, so a leftover temporary or second shim file would fail here
  // too.
  EXPECT_EQ(listDir(ShimDir(dir.path)), std::vector<std::string>{"rtk.cmd"});
  EXPECT_EQ(readFile(ShimDir(dir.path) / "rtk.cmd"), "@\"%~dp0..\\store\\rtk\\latest\\bin\\rtk.exe\" %*\r\n");
}

TEST(WindowsStore, NamesCmdWouldReadAsCodeAreRefused) {
  ScratchDir dir;
  // Both values end up inside the shim's command line. A percent sign would start a variable
  // expansion, "!" does the same under delayed expansion, and a line break would begin a new
  // command. With version 1.0"&calc&" the first quote would close the quoted path, and cmd would
  // then run calc as a command of its own.
  const struct {
    std::string name, version;
  } cases[] = {
      {"t%PATH%", "1.0.0"}, {"t", "1.0\"&calc&\""}, {"t", "1.0!x!"}, {"t\r\ncalc", "1.0"}, {"t", "1.0%"},
  };
  for (const auto& c : cases) {
    auto r = CreateShim(dir.path, c.name, c.version);
    ASSERT_FALSE(r) << c.name << " " << c.version;
    EXPECT_TRUE(r.error().message().starts_with("creating shim ")) << r.error().message();
  }
  // A refusal must leave no partly written shim behind. As listDir throws on a missing directory,
  // this line also relies on the shim directory existing after the refused calls.
  EXPECT_TRUE(listDir(ShimDir(dir.path)).empty());
}

// The shim is found by the tool's plain name through PATHEXT and forwards every argument, one
// with a space included, to the stored program (a copy of this test program, asked to list a
// few of its tests and to write that list to a file in a directory with a space).
TEST(WindowsStore, ShimFoundByPlainNameRunsTheStoredProgram) {
  ScratchDir dir;
  const fs::path project = dir.path / "my project";
  const Store store(project);
  fs::create_directories(store.BinDir("rtk", "1.8.0"));
  fs::copy_file(thisProgram(), store.BinDir("rtk", "1.8.0") / "rtk.exe");
  ASSERT_TRUE(CreateShim(project, "rtk", "1.8.0"));

  // The search list holds the shim directory alone, so a hit cannot come from a program of the
  // same name elsewhere on the machine.
  auto shim = platform::lookPath("rtk", platform::pathText(ShimDir(project)));
  ASSERT_TRUE(shim) << shim.error().message();
  // Letter case is ignored, so the suffix may come back as .CMD or .cmd.
  EXPECT_TRUE(equalFoldAscii(fs::path(*shim).filename().string(), "rtk.cmd")) << *shim;

  const fs::path listing = dir.path / "out dir" / "list.json";
  fs::create_directories(listing.parent_path());
  platform::RunOptions o;
  // The listing option makes the copy print test names instead of running them, and the filter
  // narrows that to one test. Each option leaves its own trace, which the checks below look for.
  o.argv = {*shim, "--gtest_list_tests", "--gtest_filter=WindowsStore.NamesOfProgramAndShim",
            "--gtest_output=json:" + platform::pathText(listing)};
  // Without its arguments the copy would run every test, this one included, again and again:
  // the filter in the environment makes such a copy run nothing.
  o.env = platform::currentEnvironment();
  // A filter on the command line overrides the one in the environment. This entry therefore takes
  // effect only when the shim loses the arguments.
  o.env->push_back("GTEST_FILTER=NoSuchTest.*");
  auto r = platform::run(o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exitCode, 0) << r->out << r->err;
  EXPECT_NE(r->out.find("NamesOfProgramAndShim"), std::string::npos) << r->out;
  // This test belongs to the same suite, so it would be listed too if the filter argument had not
  // arrived.
  EXPECT_EQ(r->out.find("ShimBytesAndInstalledCheck"), std::string::npos) << r->out;
  // The listing file exists only if the output argument, with the space in its path, came through
  // cmd and the shim as a single argument.
  EXPECT_NE(readFile(listing).find("NamesOfProgramAndShim"), std::string::npos);

  // The shim holds no absolute path: the project still works after a move.
  fs::rename(project, dir.path / "moved");
  auto moved = platform::lookPath("rtk", platform::pathText(dir.path / "moved" / ".velk" / "shims"));
  ASSERT_TRUE(moved) << moved.error().message();
  // Only the program changes. The listing path lies outside the project, so it is still valid
  // after the move.
  o.argv[0] = *moved;
  auto again = platform::run(o);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->exitCode, 0) << again->out;
}

// Builds a zip with a single regular file in memory and returns its bytes. The fixed 1 MiB buffer
// is the upper limit for the whole archive, headers included.
std::string zipOf(const std::string& entryPath, const std::string& content) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  std::vector<char> buf(1 << 20);
  // libarchive keeps a pointer to this counter and updates it as it writes. The zip's central
  // directory is written only on close, so the value is complete only after archive_write_close.
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, entryPath.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  // The size must be set before the header is written, because libarchive limits the entry's data
  // to the size announced there.
  archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
  archive_write_header(a, e);
  archive_write_data(a, content.data(), content.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

TEST(WindowsArchive, ZipEntryWrittenUnderTheGivenName) {
  ScratchDir dir;
  writeFile(dir / "rtk-x86_64-pc-windows-msvc.zip", zipOf("rtk-1.8/bin/rtk.exe", "program bytes"));
  const fs::path dest = dir.path / "bin dir";
  fs::create_directories(dest);
  // The third argument is the file name to look for inside the archive, the last one the name to
  // write. The entry is found although it lies under rtk-1.8/bin.
  auto r = extractArchive(dir / "rtk-x86_64-pc-windows-msvc.zip", dest, "rtk.exe",
                          programFileName(programName("rtk.exe")));
  ASSERT_TRUE(r) << r.error().message();
  // Only the program itself lands in dest; the archive's directories are not recreated.
  EXPECT_EQ(listDir(dest), std::vector<std::string>{"rtk.exe"});
  EXPECT_EQ(readFile(dest / "rtk.exe"), "program bytes");

  // The name looked for is matched with its suffix: "rtk" does not find rtk.exe, even though the
  // name to write would be the same.
  auto missing = extractArchive(dir / "rtk-x86_64-pc-windows-msvc.zip", dest, "rtk", "rtk.exe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "binary \"rtk\" not found in zip archive");
}

TEST(WindowsPath, MembershipTable) {
  const std::string dir = "C:\\Users\\Jörg\\.local\\bin";
  // Each entry is compared as a whole, after separators, doubled separators and "." parts are
  // evened out. Quotes, a leading space and %VAR% are taken literally, so such entries do not
  // match even where they would lead to the same directory.
  const struct {
    std::string path;
    bool want;
  } cases[] = {
      {"C:\\Windows;C:\\Users\\Jörg\\.local\\bin", true},
      {"c:\\users\\JÖRG\\.LOCAL\\BIN", true},  // letter case, beyond ASCII too
      // Separators spelt otherwise name the same directory, as Windows finds programs through it.
      {"C:\\Users\\Jörg\\.local\\bin\\", true},
      {"C:/Users/Jörg/.local/bin", true},
      {"C:\\Users\\Jörg\\\\.local\\.\\bin", true},
      {"\"C:\\Users\\Jörg\\.local\\bin\"", false},
      {" C:\\Users\\Jörg\\.local\\bin", false},
      {"%USERPROFILE%\\.local\\bin", false},
      {";;C:\\Windows;", false},
      {"", false},
      {"C:\\Users\\Jörg\\.local\\bin;;", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isInPath(dir, c.path), c.want) << c.path;
  EXPECT_FALSE(isInPath("", ";;"));  // empty entries never match
  EXPECT_FALSE(isInPath("", ""));
}

TEST(WindowsPath, ComposedUserValueKeepsEveryEntry) {
  const std::string dir = "C:\\Users\\me\\.local\\bin";
  // The directory goes at the end, with a ";" added only if the value does not already end in one:
  // "D:\tools;" gains no second separator. If the directory is present in any letter case, the
  // value comes back unchanged, in its old spelling.
  const struct {
    std::string current, want;
  } cases[] = {
      {"", dir},
      {"%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps",
       "%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps;" + dir},
      {"D:\\tools;", "D:\\tools;" + dir},  // no doubled ";"
      {"D:\\tools;;E:\\x", "D:\\tools;;E:\\x;" + dir},  // empty entries kept as they were
      {"\"D:\\my tools\";D:\\y\\", "\"D:\\my tools\";D:\\y\\;" + dir},
      {"D:\\tools;c:\\users\\ME\\.local\\bin", "D:\\tools;c:\\users\\ME\\.local\\bin"},  // there already
  };
  for (const auto& c : cases) EXPECT_EQ(composeUserPath(c.current, dir), c.want) << c.current;
}

// HKCU\Environment "Path" set for one test, and put back as it was (or removed) afterwards.
class ScopedUserPath {
 public:
  // The default type is REG_EXPAND_SZ, and nullopt stands for a user without a Path value. The key
  // is opened with both query and set rights, as deleting a value needs the latter as well.
  explicit ScopedUserPath(const std::optional<std::wstring>& value, DWORD type = REG_EXPAND_SZ) {
    ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      nullptr, &key_, nullptr);
    DWORD bytes = 0;
    // With no data buffer this call reports only the type and the size. If it fails, old_ stays
    // unset, and the destructor then removes the value instead of restoring one.
    if (::RegQueryValueExW(key_, L"Path", nullptr, &oldType_, nullptr, &bytes) == ERROR_SUCCESS) {
      std::vector<BYTE> data(bytes);
      ::RegQueryValueExW(key_, L"Path", nullptr, &oldType_, data.data(), &bytes);
      old_ = std::move(data);
    }
    set(value, type);
  }
  // Writes back the raw bytes with their old type, so a value of any type survives. As a
  // destructor it also runs when a failed ASSERT leaves the test early.
  ~ScopedUserPath() {
    if (old_) ::RegSetValueExW(key_, L"Path", 0, oldType_, old_->data(), static_cast<DWORD>(old_->size()));
    else ::RegDeleteValueW(key_, L"Path");
    ::RegCloseKey(key_);
  }
  // A copy would restore the value twice and close the same key twice.
  ScopedUserPath(const ScopedUserPath&) = delete;
  ScopedUserPath& operator=(const ScopedUserPath&) = delete;

 private:
  // The byte count includes the terminating null that registry strings carry. For L"x" that makes
  // (1 + 1) * 2 = 4 bytes, which is also the size of a REG_DWORD.
  void set(const std::optional<std::wstring>& value, DWORD type) {
    if (!value) {
      ::RegDeleteValueW(key_, L"Path");
      return;
    }
    ::RegSetValueExW(key_, L"Path", 0, type, reinterpret_cast<const BYTE*>(value->c_str()),
                     static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
  DWORD oldType_ = 0;
  // Unset means there was no value before, which differs from a value with no bytes.
  std::optional<std::vector<BYTE>> old_;
};

TEST(WindowsPath, UserValueIsReadAsStored) {
  {
    // %USERPROFILE% must come back unexpanded: written back in expanded form, the entry would no
    // longer follow the variable. Each block ends its guard before the next one sets up its own
    // state.
    ScopedUserPath user(L"%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps;D:\\Jörg");
    auto v = platform::readStoredUserPath();
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->value, "%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps;D:\\Jörg");
    EXPECT_TRUE(v->present);
    EXPECT_TRUE(v->expandable);
  }
  {
    // A missing value is a normal result with present set to false, not an error.
    ScopedUserPath user(std::nullopt);
    auto v = platform::readStoredUserPath();
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->value, "");
    EXPECT_FALSE(v->present);
  }
  {
    ScopedUserPath user(L"x", REG_DWORD);  // not text: nothing to keep "as it was"
    EXPECT_FALSE(platform::readStoredUserPath());
  }
}

// A stand-in for powershell, first on PATH: it records its arguments and the VELK_NEW_PATH it
// was handed (wine's own powershell runs nothing, so only a stand-in shows what velk passes).
class FakePowershell : public ::testing::Test {
 protected:
  // The fixture's PATH holds only bin_, so no real powershell can be found and reg.exe needs its
  // full path. The output files and the markers "ps51" and "fail" lie beside the script, where
  // %~dp0 points; a test switches a behaviour on by creating the marker.
  void SetUp() override {
    writeFile(bin_ / "powershell.cmd",
              "@echo off\r\n"
              "echo %*>\"%~dp0args.txt\"\r\n"
              "set VELK_NEW_PATH>\"%~dp0value.txt\"\r\n"
              // Windows PowerShell stores the value as REG_SZ, whatever its type was.
              "if exist \"%~dp0ps51\" \"%SystemRoot%\\system32\\reg.exe\" add HKCU\\Environment /v Path /t REG_SZ /d \"%VELK_NEW_PATH%\" /f >nul\r\n"
              "if exist \"%~dp0fail\" (echo access denied & exit /b 3)\r\n");
  }
  std::string handedOver() { return fs::exists(bin_ / "value.txt") ? readFile(bin_ / "value.txt") : "<not run>"; }

  // The two directories are declared first because path_ and dir_ are initialised from them, in
  // declaration order.
  ScratchDir bin_;
  ScratchDir home_;
  ScopedEnv path_{"PATH", platform::pathText(bin_.path)};
  const std::string dir_ = platform::pathText(home_.path / ".local" / "bin");
};

TEST_F(FakePowershell, AppendsToTheStoredUserValue) {
  ScopedUserPath user(L"%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps;D:\\tools");
  auto r = ensureInPath(home_.path / ".local" / "bin");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(handedOver(), "VELK_NEW_PATH=%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps;D:\\tools;" +
                              dir_ + "\r\n");
  // The command text is constant and the value travels in the environment, so quotes or other
  // special characters in a path cannot change what powershell executes.
  EXPECT_EQ(readFile(bin_ / "args.txt"),
            "-NoProfile -Command \"[Environment]::SetEnvironmentVariable('Path', $env:VELK_NEW_PATH, 'User')\"\r\n");
  EXPECT_EQ(platform::getEnv("PATH"), platform::pathText(bin_.path));  // velk's own PATH unchanged
}

TEST_F(FakePowershell, NoStoredValueGivesTheDirectoryAlone) {
  ScopedUserPath user(std::nullopt);
  ASSERT_TRUE(ensureInPath(home_.path / ".local" / "bin"));
  // With nothing stored, no separator is put before the directory.
  EXPECT_EQ(handedOver(), "VELK_NEW_PATH=" + dir_ + "\r\n");
}

TEST_F(FakePowershell, DirectoryOnPathInOtherCaseRunsNothing) {
  ScopedUserPath user(L"D:\\tools");
  std::string upper = dir_;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes beyond ASCII would give where char is signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ScopedEnv path("PATH", platform::pathText(bin_.path) + ";" + upper);
  ASSERT_TRUE(ensureInPath(home_.path / ".local" / "bin"));
  EXPECT_EQ(handedOver(), "<not run>");

  // With a trailing backslash it is the same directory: nothing to register either.
  ScopedEnv slash("PATH", platform::pathText(bin_.path) + ";" + dir_ + "\\");
  ASSERT_TRUE(ensureInPath(home_.path / ".local" / "bin"));
  EXPECT_EQ(handedOver(), "<not run>");

  // A different directory is registered.
  ScopedEnv other("PATH", platform::pathText(bin_.path) + ";" + dir_ + "2");
  ASSERT_TRUE(ensureInPath(home_.path / ".local" / "bin"));
  // An entry that merely begins with the directory's text does not count as a match. The directory
  // is appended to the stored value "D:\tools", not to the process's PATH, whose other entries
  // must not leak into the user's setting.
  EXPECT_EQ(handedOver(), "VELK_NEW_PATH=D:\\tools;" + dir_ + "\r\n");
}

// Reads the value straight from the registry, not through the platform code under test.
// RRF_NOEXPAND keeps %VAR% as stored; the first call asks for the size and the second fetches the
// data.
std::pair<DWORD, std::wstring> storedUserPath() {
  DWORD type = 0;
  DWORD bytes = 0;
  ::RegGetValueW(HKEY_CURRENT_USER, L"Environment", L"Path", RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &bytes);
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  ::RegGetValueW(HKEY_CURRENT_USER, L"Environment", L"Path", RRF_RT_ANY | RRF_NOEXPAND, &type, value.data(), &bytes);
  // The buffer is one character longer than the reported size, and that size can include the
  // terminator, so the text is cut at the first null.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return {type, value};
}

TEST_F(FakePowershell, StoredTypeIsKept) {
  const std::wstring dir = home_.path / ".local" / "bin";
  const struct {
    std::wstring before;
    DWORD type;
  } cases[] = {
      // No %VAR% in the value: the stand-in's own "reg add" line would expand it under wine.
      {L"D:\\kept", REG_EXPAND_SZ},
      {L"D:\\tools", REG_SZ},
  };
  writeFile(bin_ / "ps51", "");
  for (const auto& c : cases) {
    ScopedUserPath user(c.before, c.type);
    auto r = ensureInPath(home_.path / ".local" / "bin");
    ASSERT_TRUE(r) << r.error().message();
    const auto [type, value] = storedUserPath();
    EXPECT_EQ(type, c.type);
    // The values are compared as wide strings, and a mismatch is printed as UTF-8 through
    // pathText.
    EXPECT_TRUE(value == c.before + L";" + dir) << platform::pathText(fs::path(value));
  }
}

TEST_F(FakePowershell, FailureCarriesTheExitAndTheOutput) {
  ScopedUserPath user(L"D:\\tools");
  writeFile(bin_ / "fail", "");
  auto r = ensureInPath(home_.path / ".local" / "bin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "setting user PATH: exit status 3: access denied");
}

TEST_F(FakePowershell, PowershellNotFound) {
  ScopedUserPath user(L"D:\\tools");
  ScratchDir empty;
  ScopedEnv path("PATH", platform::pathText(empty.path));
  auto r = ensureInPath(home_.path / ".local" / "bin");
  ASSERT_FALSE(r);
  const std::string& msg = r.error().message();
  // The message ends in ": " because the output would follow there, and a program that never
  // started has none.
  EXPECT_TRUE(msg.starts_with("setting user PATH: ") && msg.ends_with(": ")) << msg;
  EXPECT_NE(msg.find("powershell"), std::string::npos) << msg;
  EXPECT_EQ(handedOver(), "<not run>");
}

}  // namespace
}  // namespace velk::installer
