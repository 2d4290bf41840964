// The Windows form of platform/process.h; the POSIX one is in process.cpp.
#ifdef _WIN32

#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/file.h"
#include "platform/lookpath.h"
#include "platform/unicode.h"

namespace velk::platform {
namespace {

// Closes on every path.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h = o.h;
      o.h = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr) ::CloseHandle(h);
    h = nullptr;
  }
};

Error startError(const std::string& program, DWORD code) {
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return Error("fork/exec " + program + ": " + win32ErrorText(code),
               missing ? ErrorKind::NotFound : ErrorKind::Generic);
}

// An inheritable copy of one of velk's own standard handles; none when velk has none.
Handle inheritableCopy(HANDLE source) {
  if (source == nullptr || source == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

Handle openNul() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A pipe whose read end velk reads with overlapped I/O (so that one thread can wait for both
// pipes, the child and the time limit at once) and whose write end the child inherits.
// Anonymous pipes cannot do overlapped I/O, hence a uniquely named one.
bool openPipe(Handle& read, Handle& write) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\velk-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial++) + L"-" + std::to_wstring(::GetTickCount64());
  read = Handle(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   0, 64 * 1024, 0, nullptr));
  if (read.h == nullptr) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  write = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return write.h != nullptr;
}

// Ctrl+C and Ctrl+Break go to every process on the console; while the child runs velk lets the
// child alone decide. A handler routine rather than SetConsoleCtrlHandler(NULL, TRUE): that flag
// is inherited by children started while it is set, so the child would ignore Ctrl+C too.
BOOL WINAPI swallowInterrupt(DWORD type) { return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT; }

class InterruptsLeftToChild {
 public:
  explicit InterruptsLeftToChild(bool active) : active_(active && ::SetConsoleCtrlHandler(swallowInterrupt, TRUE)) {}
  ~InterruptsLeftToChild() {
    if (active_) ::SetConsoleCtrlHandler(swallowInterrupt, FALSE);
  }
  InterruptsLeftToChild(const InterruptsLeftToChild&) = delete;
  InterruptsLeftToChild& operator=(const InterruptsLeftToChild&) = delete;

 private:
  bool active_;
};

// The UTF-16 block CreateProcessW takes: "NAME=value\0" per entry and one more "\0".
std::wstring environmentBlock(const EnvList& env) {
  std::wstring block;
  for (const auto& entry : env) {
    // A NUL would end the entry early and make the rest a variable of its own; cut it there, as
    // the POSIX start does.
    block += widen(std::string_view(entry.c_str()));
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// One outstanding overlapped read per captured pipe.
struct Reader {
  HANDLE pipe;
  std::string* into;
  std::size_t limit;  // bytes kept; the rest is read and dropped
  Handle event;
  OVERLAPPED ov{};
  char buf[64 * 1024];
  bool pending = false;
  bool done = false;

  void keep(DWORD got) {
    if (into->size() < limit) into->append(buf, std::min<std::size_t>(got, limit - into->size()));
  }

  // Starts reads until one stays pending, the pipe ends, or a few reads completed at once (a
  // child that writes without pause must not keep velk from its clock).
  void start() {
    for (int round = 0; round < 16 && !done && !pending; ++round) {
      ov = OVERLAPPED{};
      ov.hEvent = event.h;
      DWORD got = 0;
      if (::ReadFile(pipe, buf, sizeof buf, &got, &ov)) {
        keep(got);
        continue;
      }
      if (::GetLastError() == ERROR_IO_PENDING) {
        pending = true;
      } else {
        done = true;  // ERROR_BROKEN_PIPE: every writer has closed it
      }
    }
  }

  void finish() {
    pending = false;
    DWORD got = 0;
    if (::GetOverlappedResult(pipe, &ov, &got, FALSE)) {
      keep(got);
    } else if (::GetLastError() != ERROR_MORE_DATA) {
      done = true;
    }
  }

  void cancel() {
    if (pending) {
      ::CancelIoEx(pipe, &ov);
      DWORD got = 0;
      if (::GetOverlappedResult(pipe, &ov, &got, TRUE)) keep(got);
      pending = false;
    }
    done = true;
  }
};

// The child's standard handles: the pipes velk reads what it captures from, and what the child
// inherits for each stream.
struct ChildStreams {
  Handle outRead, outWrite, errRead, errWrite;
  Handle childIn, childOut, childErr;
  // The child's standard output and error: a pipe's write end, childOut or childErr.
  HANDLE outHandle = nullptr;
  HANDLE errHandle = nullptr;
  // Only these handles go to the child, whatever else velk has open as inheritable.
  std::vector<HANDLE> inherit;

  // velk's copies of the write ends must go, or the pipes never report their end.
  void closeChildEnds() {
    outWrite.reset();
    errWrite.reset();
    childIn.reset();
    childOut.reset();
    childErr.reset();
  }
};

// Fills `s` from the options; fails only when a pipe cannot be made.
Result<void> openStreams(const RunOptions& options, ChildStreams& s) {
  const bool captureOut = options.out == Stream::Capture;
  const bool captureErr = options.err == Stream::Capture;
  if (captureOut && !openPipe(s.outRead, s.outWrite)) return fail(Error("pipe: " + win32ErrorText(::GetLastError())));
  if (captureErr && !openPipe(s.errRead, s.errWrite)) return fail(Error("pipe: " + win32ErrorText(::GetLastError())));

  s.childIn = options.in == Stream::Inherit ? inheritableCopy(::GetStdHandle(STD_INPUT_HANDLE)) : openNul();
  if (options.out == Stream::Inherit) s.childOut = inheritableCopy(::GetStdHandle(STD_OUTPUT_HANDLE));
  else if (options.out == Stream::Null) s.childOut = openNul();
  s.outHandle = captureOut ? s.outWrite.h : s.childOut.h;
  if (options.err == Stream::ToStdout) {
    s.errHandle = s.outHandle;  // the same handle: one pipe, in the order written
  } else if (captureErr) {
    s.errHandle = s.errWrite.h;
  } else {
    s.childErr = options.err == Stream::Inherit ? inheritableCopy(::GetStdHandle(STD_ERROR_HANDLE)) : openNul();
    s.errHandle = s.childErr.h;
  }

  for (HANDLE h : {s.childIn.h, s.outHandle, s.errHandle}) {
    if (h != nullptr && std::find(s.inherit.begin(), s.inherit.end(), h) == s.inherit.end()) s.inherit.push_back(h);
  }
  return {};
}

// The job holds the child and everything it starts, so that the time limit can end them all.
// Kill-on-close: the job's last handle is velk's, so when velk ends, however it ends, the
// system ends the probe and everything it started. None when the system gives none.
Handle killOnCloseJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.h != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  return job;
}

// A started child: the job that holds it (none without ownProcessGroup, or when velk could not
// put it in one), its process and its first thread.
struct Child {
  Handle job, process, thread;
};

// Starts `application` with `streams` as its standard handles, in a job of its own when the
// options ask for its own group.
Result<Child> createChild(const std::string& program, const std::wstring& application, std::wstring& commandLine,
                          const std::wstring& envBlock, const RunOptions& options, ChildStreams& streams) {
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = streams.childIn.h;
  si.StartupInfo.hStdOutput = streams.outHandle;
  si.StartupInfo.hStdError = streams.errHandle;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  std::vector<char> attrStorage;
  struct AttrList {
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    ~AttrList() {
      if (list != nullptr) ::DeleteProcThreadAttributeList(list);
    }
  } attrs;
  std::vector<HANDLE>& inherit = streams.inherit;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrStorage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStorage.data());
    if (::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      attrs.list = list;
      if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                      inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
        si.lpAttributeList = list;
        si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      }
    }
  }
  if ((flags & EXTENDED_STARTUPINFO_PRESENT) == 0) si.StartupInfo.cb = sizeof(STARTUPINFOW);

  Child child;
  if (options.ownProcessGroup) child.job = killOnCloseJob();
  // Started suspended, so that nothing it starts escapes the job before it is in it.
  if (child.job.h != nullptr) flags |= CREATE_SUSPENDED;

  std::wstring cwd;
  if (options.cwd) cwd = options.cwd->wstring();
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, !inherit.empty(), flags,
                        const_cast<wchar_t*>(envBlock.c_str()), cwd.empty() ? nullptr : cwd.c_str(),
                        &si.StartupInfo, &pi)) {
    return fail(startError(program, ::GetLastError()));
  }
  child.process = Handle(pi.hProcess);
  child.thread = Handle(pi.hThread);
  if (child.job.h != nullptr) {
    // A job velk itself runs in may forbid another: then the time limit ends the child alone.
    if (!::AssignProcessToJobObject(child.job.h, child.process.h)) child.job.reset();
    ::ResumeThread(child.thread.h);
  }
  return child;
}

using Clock = std::chrono::steady_clock;

// The wait until `t` in milliseconds, as the wait functions take it.
DWORD msUntil(Clock::time_point t) {
  if (t == Clock::time_point::max()) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

// Ends the child for its time limit, and with its job everything it started.
void killForTimeLimit(const Child& child, RunResult& result) {
  if (child.job.h == nullptr || !::TerminateJobObject(child.job.h, 1)) ::TerminateProcess(child.process.h, 1);
  result.timedOut = true;
}

// Reads the captured pipes (`outRead`, `errRead`, null when not captured) into `result`, killing
// the child when its time limit passes first.
void collectOutput(const Child& child, HANDLE outRead, HANDLE errRead, const RunOptions& options,
                   Clock::time_point deadline, RunResult& result) {
  std::vector<std::unique_ptr<Reader>> readers;
  for (auto [pipe, into] : {std::pair{outRead, &result.out}, std::pair{errRead, &result.err}}) {
    if (pipe == nullptr) continue;
    auto r = std::make_unique<Reader>();
    r->pipe = pipe;
    r->into = into;
    r->limit = options.captureLimit;
    r->event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    readers.push_back(std::move(r));
  }
  // The pipes are read until they end, the time limit passes, or kExitGrace after the child's
  // exit: a process it left running may hold them open for as long as it likes.
  bool exited = false;
  auto graceEnd = Clock::time_point::max();
  for (;;) {
    std::vector<HANDLE> waits;
    std::vector<Reader*> waiting;
    bool busy = false;  // a reader returned with data still coming
    bool open = false;
    for (auto& r : readers) {
      r->start();
      if (r->pending) {
        waits.push_back(r->event.h);
        waiting.push_back(r.get());
      }
      busy = busy || (!r->pending && !r->done);
      open = open || !r->done;
    }
    if (!open) break;
    if (!exited) waits.push_back(child.process.h);
    const auto limit = exited ? graceEnd : deadline;
    if (waits.empty()) {  // exited, and every open pipe had data at once: only the clock to look at
      if (Clock::now() < limit) continue;
      for (auto& r : readers) r->cancel();
      break;
    }
    const DWORD w = ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE,
                                             busy ? 0 : msUntil(limit));
    if (w == WAIT_TIMEOUT) {
      if (Clock::now() < limit) continue;
      if (!exited) killForTimeLimit(child, result);
      for (auto& r : readers) r->cancel();
      break;
    }
    if (w >= WAIT_OBJECT_0 && w < WAIT_OBJECT_0 + waiting.size()) {
      waiting[w - WAIT_OBJECT_0]->finish();
    } else if (!exited && w == WAIT_OBJECT_0 + waiting.size()) {
      exited = true;
      graceEnd = Clock::now() + kExitGrace;
    } else {
      for (auto& r : readers) r->cancel();
      break;
    }
  }
}

// Waits for the child's end (killing it when its time limit passes first) and takes its exit code.
Result<RunResult> finish(const Child& child, Clock::time_point deadline, RunResult result) {
  if (!result.timedOut && ::WaitForSingleObject(child.process.h, msUntil(deadline)) == WAIT_TIMEOUT) {
    killForTimeLimit(child, result);
  }
  ::WaitForSingleObject(child.process.h, INFINITE);
  // What the child left running in its job ends with it: a probe leaves nothing behind.
  if (child.job.h != nullptr) ::TerminateJobObject(child.job.h, 1);
  DWORD code = 0;
  if (!::GetExitCodeProcess(child.process.h, &code)) return fail(Error("wait: " + win32ErrorText(::GetLastError())));
  result.exitCode = static_cast<int>(code);
  return result;
}

// Starts `application` with the command line `commandLine` and waits; the shared part of run
// and runShellCommand.
Result<RunResult> start(const std::string& program, const std::wstring& application, std::wstring commandLine,
                        const RunOptions& options) {
  const std::wstring envBlock = environmentBlock(reduceEnv(options.env ? *options.env : currentEnvironment()));
  ChildStreams streams;
  if (auto opened = openStreams(options, streams); !opened) return fail(opened.error());
  auto child = createChild(program, application, commandLine, envBlock, options, streams);
  if (!child) return fail(child.error());
  InterruptsLeftToChild guard(options.ignoreInterrupts);
  streams.closeChildEnds();

  RunResult result;
  const auto deadline = options.timeout ? Clock::now() + *options.timeout : Clock::time_point::max();
  collectOutput(*child, streams.outRead.h, streams.errRead.h, options, deadline, result);
  return finish(*child, deadline, std::move(result));
}

// cmd.exe of the running system, not one found along PATH or in the working directory.
std::wstring systemCmd() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
  return std::wstring(dir, n) + L"\\cmd.exe";
}

}  // namespace

// A job object already holds each child's processes and dies with velk: nothing to keep up.
ProbeBatch::ProbeBatch() = default;
ProbeBatch::~ProbeBatch() = default;

Result<RunResult> run(const RunOptions& options) {
  if (options.argv.empty()) return fail(Error("run: no program given"));
  const std::string& program = options.argv.front();
  for (const auto& a : options.argv) {
    if (a.find('\0') != std::string::npos) {
      return fail(Error("fork/exec " + program + ": an argument holds a NUL byte"));
    }
  }
  if (isBatchFile(program)) {
    const std::wstring cmd = systemCmd();
    const std::vector<std::string> args(options.argv.begin() + 1, options.argv.end());
    auto line = batchCommandLine(narrow(cmd), program, args);
    if (!line) return fail(Error("fork/exec " + program + ": " + line.error().message()));
    return start(program, cmd, widen(*line), options);
  }
  return start(program, widen(program), widen(joinCommandLine(options.argv)), options);
}

Result<RunResult> runShellCommand(std::string_view command, RunOptions options) {
  auto cmd = lookPathIn("cmd", std::nullopt);
  if (!cmd) return fail(cmd.error());
  if (command.find('\0') != std::string_view::npos) {
    return fail(Error("fork/exec " + *cmd + ": the command holds a NUL byte"));
  }
  options.argv = {*cmd};
  return start(*cmd, widen(*cmd), widen(shellCommandLine(*cmd, command)), options);
}

std::string describeExit(const RunResult& result) {
  if (result.exitCode != 0) return "exit status " + std::to_string(static_cast<std::uint32_t>(result.exitCode));
  return {};
}

}  // namespace velk::platform

#endif  // _WIN32
