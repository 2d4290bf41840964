// The Windows form of platform/exec.h; the POSIX one is in exec.cpp.
#ifdef _WIN32

#include "platform/exec.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/file.h"
#include "platform/unicode.h"

namespace velk::platform {
namespace {

// The program velk waits for, for the console handler (which runs on a thread of its own).
std::atomic<HANDLE> gProgram{nullptr};

// The console's events while the program runs. Ctrl+C and Ctrl+Break go to every process on
// the console, the program included: velk lets it decide and stays. A handler routine rather
// than SetConsoleCtrlHandler(NULL, TRUE), whose flag the program would inherit. Closing the
// console, logging off or shutting down ends velk when this returns: it first gives the program,
// which got the same event, the time the system allows to finish (about five seconds for a
// close); the job then ends whatever is left.
BOOL WINAPI onConsoleEvent(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  if (HANDLE program = gProgram.load(); program != nullptr) ::WaitForSingleObject(program, 4500);
  return FALSE;
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) ::CloseHandle(h);
  }
};

Handle inheritableCopy(DWORD which) {
  HANDLE source = ::GetStdHandle(which);
  if (source == nullptr || source == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

std::wstring systemCmd() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
  return std::wstring(dir, n) + L"\\cmd.exe";
}

Error startError(const std::string& program, DWORD code) {
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return Error("fork/exec " + program + ": " + win32ErrorText(code), missing ? ErrorKind::NotFound : ErrorKind::Generic);
}

}  // namespace

Result<int> handOver(const std::vector<std::string>& argv, const std::optional<EnvList>& env,
                     const std::optional<std::filesystem::path>& cwd) {
  if (argv.empty()) return fail(Error("exec: no program given"));
  const std::string& program = argv.front();
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return fail(Error("fork/exec " + program + ": an argument holds a NUL byte"));
  }
  std::wstring application = widen(program);
  std::wstring commandLine;
  if (isBatchFile(program)) {
    application = systemCmd();
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    auto line = batchCommandLine(narrow(application), program, args);
    if (!line) return fail(Error("fork/exec " + program + ": " + line.error().message()));
    commandLine = widen(*line);
  } else {
    commandLine = widen(joinCommandLine(argv));
  }
  std::wstring block;
  for (const auto& entry : reduceEnv(env ? *env : currentEnvironment())) {
    block += widen(std::string_view(entry.c_str()));
    block.push_back(L'\0');
  }
  block.push_back(L'\0');

  Handle in = inheritableCopy(STD_INPUT_HANDLE);
  Handle out = inheritableCopy(STD_OUTPUT_HANDLE);
  Handle err = inheritableCopy(STD_ERROR_HANDLE);
  std::vector<HANDLE> inherit;
  for (HANDLE h : {in.h, out.h, err.h}) {
    if (h != nullptr) inherit.push_back(h);
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(STARTUPINFOW);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = out.h;
  si.StartupInfo.hStdError = err.h;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  std::vector<char> attrStorage;
  LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrStorage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStorage.data());
    if (::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      attrs = list;
      if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                      inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
        si.lpAttributeList = list;
        si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      }
    }
  }

  // Everything the program starts stays in the job, and the job ends when its last handle, velk's,
  // closes: when velk returns, or is ended any way at all.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.h != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  std::wstring dir;
  if (cwd) dir = cwd->wstring();
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, !inherit.empty(),
                                        flags, block.data(), dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  const DWORD startErr = ::GetLastError();
  if (attrs != nullptr) ::DeleteProcThreadAttributeList(attrs);
  if (!started) return fail(startError(program, startErr));
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // A job velk itself runs in may forbid another: the program then runs without one.
  if (job.h != nullptr) ::AssignProcessToJobObject(job.h, process.h);
  gProgram.store(process.h);
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  ::ResumeThread(thread.h);
  ::WaitForSingleObject(process.h, INFINITE);
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  gProgram.store(nullptr);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.h, &code)) return fail(Error("wait: " + win32ErrorText(::GetLastError())));
  return static_cast<int>(code);
}

}  // namespace velk::platform

#endif  // _WIN32
