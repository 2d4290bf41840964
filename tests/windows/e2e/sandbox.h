#pragma once
// A throw-away world for running the real velk.exe as a Windows user would: a temporary
// profile directory (USERPROFILE), a project directory, a private bin directory of fake
// programs written as .cmd files, and a controlled environment block. Processes are started
// with CreateProcessW directly, not through velk's own platform code, so that a fault there
// cannot hide itself.

#include <windows.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace velk::wintest {

namespace fs = std::filesystem;

inline std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

inline std::string text(const fs::path& p) { return narrow(p.native()); }

inline std::optional<std::string> ownEnv(const char* name) {
  const std::wstring w = widen(name);
  const DWORD n = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring v(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(w.c_str(), v.data(), n);
  v.resize(got);
  return narrow(v);
}

// The quoting that the C runtime's argument parser undoes.
inline std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') q.append(slashes * 2 + 1, L'\\');
    else q.append(slashes, L'\\');
    slashes = 0;
    q.push_back(c);
  }
  q.append(slashes * 2, L'\\');
  q.push_back(L'"');
  return q;
}

struct Output {
  std::string out;
  std::string err;
  DWORD status = 0xFFFFFFFF;
};

using testsupport::readFile;
using testsupport::writeFile;

class Sandbox {
 public:
  Sandbox() {
    home = root / "home";
    project = root / "project";
    bin = root / "bin";
    for (const auto& d : {home, project, bin}) fs::create_directories(d);
    for (const char* name : {"SystemRoot", "ComSpec", "TEMP", "TMP", "WINDIR"}) {
      if (auto v = ownEnv(name)) env[name] = *v;
    }
    env["USERPROFILE"] = text(home);
    env["PATHEXT"] = ".COM;.EXE;.BAT;.CMD";
    path = text(bin);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

 private:
  // Before root, which is its path: removed at the end with everything in it.
  testsupport::ScratchDir scratch_{"velk-win-e2e-"};

 public:
  fs::path root = scratch_.path;
  fs::path home, project, bin;
  // The child's variables besides PATH, in this letter case; nullopt leaves one out.
  std::map<std::string, std::optional<std::string>> env;
  std::string path;
  std::string pathName = "PATH";  // the letter case the PATH entry is given in

  // A batch file `dir\name.cmd` (dir defaults to bin): "@echo off" and the lines, CR LF ended.
  fs::path script(const std::string& name, const std::vector<std::string>& lines,
                  const fs::path& dir = {}) const {
    std::string body = "@echo off\r\n";
    for (const auto& l : lines) body += l + "\r\n";
    const fs::path file = (dir.empty() ? bin : dir) / (name + ".cmd");
    writeFile(file, body);
    return file;
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> list;
    for (const auto& [k, v] : env) {
      if (v) list.push_back(k + "=" + *v);
    }
    list.push_back(pathName + "=" + path);
    return list;
  }

  Output run(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd = {}) const {
    std::wstring cmdline = quoteArg(program.native());
    for (const auto& a : args) cmdline += L" " + quoteArg(widen(a));
    std::wstring block;
    for (const auto& e : environment()) {
      block += widen(e);
      block.push_back(L'\0');
    }
    block.push_back(L'\0');

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outR, outW, errR, errW;
    ::CreatePipe(&outR, &outW, &sa, 0);
    ::CreatePipe(&errR, &errW, &sa, 0);
    ::SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = outW;
    si.hStdError = errW;
    PROCESS_INFORMATION pi{};
    const std::wstring dir = (cwd.empty() ? project : cwd).native();
    Output o;
    const BOOL ok = ::CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                                     CREATE_UNICODE_ENVIRONMENT, block.data(), dir.c_str(), &si, &pi);
    ::CloseHandle(outW);
    ::CloseHandle(errW);
    ::CloseHandle(nul);
    if (!ok) {
      ::CloseHandle(outR);
      ::CloseHandle(errR);
      o.err = "cannot start " + text(program);
      return o;
    }
    auto drain = [](HANDLE h, std::string& into) {
      char buf[4096];
      DWORD n = 0;
      while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
    };
    std::thread t([&] { drain(errR, o.err); });
    drain(outR, o.out);
    t.join();
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::GetExitCodeProcess(pi.hProcess, &o.status);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(outR);
    ::CloseHandle(errR);
    return o;
  }

  Output velk(const std::vector<std::string>& args, const fs::path& cwd = {}) const {
    return run(fs::path(widen(VELK_EXE)), args, cwd);
  }
};

}  // namespace velk::wintest
