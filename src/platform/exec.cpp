#include "platform/exec.h"

// The Windows form lives in exec_win.cpp.
#ifndef _WIN32

#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>

#include "platform/file.h"

extern char** environ;

namespace velk::platform {

Result<int> handOver(const std::vector<std::string>& argv, const std::optional<EnvList>& env,
                     const std::optional<std::filesystem::path>& cwd) {
  if (argv.empty()) return fail(Error("exec: no program given"));
  const std::string& program = argv.front();
  for (const auto& a : argv) {
    // execve would cut the argument at the NUL: the program would get something else.
    if (a.find('\0') != std::string::npos) return fail(Error("fork/exec " + program + ": an argument holds a NUL byte"));
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child's list as a start would give it (later entries win); none: velk's own, as it is.
  const EnvList reduced = env ? reduceEnv(*env) : EnvList{};
  std::vector<char*> envp;
  envp.reserve(reduced.size() + 1);
  for (const auto& e : reduced) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  if (cwd && ::chdir(cwd->c_str()) != 0) return fail(osError("chdir", pathText(*cwd), errno));
  std::fflush(nullptr);
#ifdef __linux__
  // Keeps nothing of velk's process bookkeeping: the program adopts no orphans it never made.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
#endif
  // Blocked signals stay blocked across execve; a program started from a shell has none.
  sigset_t none;
  sigemptyset(&none);
  sigset_t saved;
  ::sigprocmask(SIG_SETMASK, &none, &saved);
  ::execve(program.c_str(), args.data(), env ? envp.data() : environ);
  const int err = errno;
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
  return fail(osError("fork/exec", program, err));
}

}  // namespace velk::platform

#endif  // !_WIN32
