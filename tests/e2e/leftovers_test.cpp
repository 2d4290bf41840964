// What velk leaves behind when it is stopped, killed or starved: locks that never outlive their
// holder nor are taken from a live one, probes that cannot start reported as velk's own failure,
// no process of a probe outliving the probe or velk, temporaries swept only when theirs, and
// files that keep their owner when velk runs as root.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"
#include "process_watch.h"

namespace velk::test {
namespace {

using namespace std::chrono_literals;

// Starts velk with `args` in the project directory, standard output into `outFd` and standard
// error into `errFile`; the caller waits for it.
pid_t spawnVelk(const Sandbox& sb, const std::vector<std::string>& args, int outFd, const fs::path& errFile) {
  std::vector<std::string> argv{velkBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::vector<std::string> env = sb.environment();
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cargv.push_back(nullptr);
  cenv.push_back(nullptr);
  const std::string dir = sb.project.string();
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(err, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(err);
  return pid;
}

// The wait status of `pid`, waiting a minute at most before killing it.
int waitStatus(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 600; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "velk did not end";
  return status;
}

// Waits (a minute at most) until `done` holds.
template <typename F>
bool eventually(F&& done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// A pipe whose buffer is already full: velk printing into it blocks at that print until the
// test reads. `velk add` prints its "Added" line while it holds the lock of velk.yaml, so this
// holds it there for as long as the test likes, with no timing involved.
struct FullPipe {
  int r = -1, w = -1;
  FullPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    r = fds[0];
    w = fds[1];
    ::fcntl(w, F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, '.');
    while (::write(w, chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(w, F_SETFL, 0);
  }
  ~FullPipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  void closeWriter() {
    ::close(w);
    w = -1;
  }
  // Everything after the filler, read until the writers are gone.
  std::string drain() {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(r, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    const auto start = all.find_first_not_of('.');
    return start == std::string::npos ? "" : all.substr(start);
  }
};

// A process id that names no process: that of a child already reaped.
pid_t deadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.script("claude", "echo 'claude 1.0.0'\n");
    writeFile(sb.project / "velk.yaml", "provider: claude\n");
  }
  fs::path yaml() const { return sb.project / "velk.yaml"; }
  fs::path lockFile() const { return sb.project / "velk.yaml.lock"; }
  std::string lockText() const { return lockFile().string(); }

  // Starts `velk add NAME` and returns once it holds the lock of velk.yaml, blocked on its
  // "Added" line in `pipe`.
  pid_t holdLock(FullPipe& pipe, const std::string& name) {
    const pid_t holder = spawnVelk(sb, {"add", name}, pipe.w, sb.root / "holder.err");
    pipe.closeWriter();
    const std::string mine = "pid " + std::to_string(holder) + "\n";
    EXPECT_TRUE(eventually([&] { return fs::exists(lockFile()) && readFile(lockFile()) == mine; }))
        << readFile(sb.root / "holder.err");
    return holder;
  }

  Sandbox sb;
};

// A writer stopped (Ctrl+Z, a paused machine, a stalled disk) for longer than any time-out
// keeps its lock: the other writer waits, says for whom and how to go on, and gives up without
// writing; once the stopped one goes on, both tools are in the file.
TEST_F(Leftovers, AStoppedLockHolderLosesNothing) {
  FullPipe pipe;
  const pid_t holder = holdLock(pipe, "slowone");
  ASSERT_EQ(::kill(holder, SIGSTOP), 0);

  const auto waiter = sb.velk({"add", "fastone"});
  const std::string pid = std::to_string(holder);
  EXPECT_EQ(waiter.out, "");
  EXPECT_EQ(waiter.err, "Waiting for lock " + lockText() + " (held by process " + pid + ")...\n" +
                            "Error: writing " + yaml().string() + ": timed out waiting for lock " + lockText() +
                            ": held by process " + pid +
                            "; it is released when that process ends; try again then, or end it (kill " + pid + ")\n");
  EXPECT_EQ(waiter.status, 1);
  EXPECT_EQ(readFile(yaml()), "provider: claude\n");

  ASSERT_EQ(::kill(holder, SIGCONT), 0);
  EXPECT_EQ(pipe.drain(), "Added \"slowone\" (no version constraint — tool not found in PATH)\nUpdated " +
                              yaml().string() + "\n");
  const int status = waitStatus(holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(sb.root / "holder.err");
  EXPECT_EQ(sb.velk({"add", "fastone"}).status, 0);
  EXPECT_EQ(readFile(yaml()), "provider: claude\ntools:\n- name: slowone\n- name: fastone\n");
  EXPECT_FALSE(fs::exists(lockFile()));
}

// A holder killed outright leaves its lock file, but not its lock: the next writer goes on at
// once, with no word of waiting.
TEST_F(Leftovers, AKilledLockHolderBlocksNoOne) {
  FullPipe pipe;
  const pid_t holder = holdLock(pipe, "slowone");
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  waitStatus(holder);
  ASSERT_TRUE(fs::exists(lockFile()));

  const auto next = sb.velk({"add", "fastone"});
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(readFile(yaml()), "provider: claude\ntools:\n- name: fastone\n");
}

// A lock file dated in the future (clock skew, a restored backup) or long ago holds nothing.
TEST_F(Leftovers, ALockFileOfAnyDateThatNoOneHoldsIsFree) {
  for (const char* date : {"+1 day", "-1 year"}) {
    SCOPED_TRACE(date);
    writeFile(lockFile(), "");
    ASSERT_EQ(sb.run({"/usr/bin/touch", "-d", date, lockText()}).status, 0);
    const std::string name = std::string("t") + date[0];
    const auto r = sb.velk({"add", name});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(readFile(yaml()).find("- name: " + name + "\n"), std::string::npos);
  }
}

// A run killed mid-write leaves a hidden temporary named with its pid; the next write of that
// file removes it, and nothing else: not a live run's, not a user's file of a like name.
TEST_F(Leftovers, AKilledRunsTemporariesAreSweptAndOnlyThose) {
  const std::string dead = std::to_string(deadPid());
  const std::string live = std::to_string(::getpid());
  const std::vector<std::pair<std::string, bool>> files = {
      {".velk.yaml.tmp-" + dead + "-0", true},
      {".velk.yaml.tmp-" + live + "-0", false},
      {".velk.yaml.tmp-" + dead, false},
      {"velk.yaml.tmp-2024", false},
      {"velk.yaml.tmp-" + dead + "-0", false},
  };
  for (const auto& [name, swept] : files) {
    writeFile(sb.project / name, "x");
    ASSERT_EQ(sb.run({"/usr/bin/touch", "-d", "-1 year", (sb.project / name).string()}).status, 0);
  }
  ASSERT_EQ(sb.velk({"add", "tool"}).status, 0);
  for (const auto& [name, swept] : files) EXPECT_EQ(fs::exists(sb.project / name), !swept) << name;
}

// Tools that print a version, one per line of the report.
std::string toolsFile(int n, std::string& okLines) {
  std::string file = "provider: claude\ntools:\n";
  for (int i = 0; i < n; ++i) {
    const std::string name = "t" + std::to_string(i);
    file += "- name: " + name + "\n  version: '>=1'\n";
    okLines += "  OK  " + name + " v1.2.3 (>=1)\n";
  }
  return file;
}

void writeTools(Sandbox& sb, int n) {
  for (int i = 0; i < n; ++i) sb.script("t" + std::to_string(i), "echo 't" + std::to_string(i) + " 1.2.3'\n");
}

// Each report line a tool's OK or velk's own failure to run its probe, never a judgement of a
// tool velk did not manage to ask; returns how many were velk's failures.
int expectOkOrVelksOwn(const std::string& out, int tools, const std::string& reason) {
  std::istringstream in(out);
  std::string line;
  int velks = 0, seen = 0;
  while (std::getline(in, line)) {
    if (!line.starts_with("  OK  t") && !line.starts_with("  FAIL  t")) continue;
    ++seen;
    const std::string name = line.substr(line.find('t'), line.find(' ', line.find('t')) - line.find('t'));
    if (line.starts_with("  FAIL  ")) {
      EXPECT_EQ(line, "  FAIL  " + name + " — could not run " + name + ": " + reason);
      ++velks;
    } else {
      EXPECT_EQ(line, "  OK  " + name + " v1.2.3 (>=1)");
    }
  }
  EXPECT_EQ(seen, tools) << out;
  return velks;
}

// Under a tight limit of open files, a check that passes one probe at a time passes side by
// side too; under one too tight for any probe, the report says velk could not run them, and
// `install` installs nothing because of it.
TEST_F(Leftovers, ProbesWithinTheLimitOfOpenFiles) {
  constexpr int kTools = 40;
  writeTools(sb, kTools);
  std::string ok;
  writeFile(yaml(), toolsFile(kTools, ok));
  const std::string velk = "'" + velkBinary() + "'";

  const auto roomy = sb.run({"/bin/bash", "-c", "ulimit -n 20; exec " + velk + " check"});
  EXPECT_EQ(roomy.out, kHeading + "  OK  provider: claude\n" + ok + "\nAll checks passed!\n");
  EXPECT_EQ(roomy.status, 0);

  // Each probe velk cannot start costs it two seconds of trying: a short list.
  std::string few;
  writeFile(yaml(), toolsFile(3, few));
  const auto starved = sb.run({"/bin/bash", "-c", "ulimit -n 6; exec " + velk + " check"});
  EXPECT_GT(expectOkOrVelksOwn(starved.out, 3, "too many open files"), 0) << starved.out;
  EXPECT_TRUE(starved.out.ends_with("\nSome checks could not be run (see above).\n")) << starved.out;
  EXPECT_EQ(starved.status, 1);

  sb.env["VELK_RECIPES_URL"] = "file:///nonexistent";
  const auto install = sb.run({"/bin/bash", "-c", "ulimit -n 6; exec " + velk + " install --no-launch"});
  EXPECT_EQ(install.err.find("Failed to install t"), std::string::npos) << install.err;
  EXPECT_EQ(install.out.find("Installing"), std::string::npos) << install.out;
  EXPECT_EQ(install.status, 1);
}

// Under a process limit (which binds every user but root), the same: a limit that leaves room
// for a few processes passes, one that leaves none says velk could not run the probes.
TEST_F(Leftovers, ProbesWithinTheLimitOfProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs velk as nobody, which needs root";
  constexpr int kTools = 40;
  writeTools(sb, kTools);
  fs::permissions(sb.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  for (const auto& dir : {sb.home, sb.project}) ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  // A copy nobody can run, wherever the build is (a checkout may be private to its owner).
  const fs::path velk = sb.root / "velk";
  fs::copy_file(velkBinary(), velk);
  fs::permissions(velk, fs::perms(0755));
  const auto asNobody = [&](int limit) {
    return sb.run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c",
                   "ulimit -u " + std::to_string(limit) + "; exec '" + velk.string() + "' check"});
  };
  std::string ok;
  writeFile(yaml(), toolsFile(kTools, ok));
  const auto roomy = asNobody(6);
  EXPECT_EQ(roomy.out, kHeading + "  OK  provider: claude\n" + ok + "\nAll checks passed!\n") << roomy.err;
  EXPECT_EQ(roomy.status, 0);

  std::string few;
  writeFile(yaml(), toolsFile(2, few));
  const auto starved = asNobody(1);
  EXPECT_EQ(starved.out, kHeading + "  OK  provider: claude\n"
                                    "  FAIL  t0 — could not run t0: resource temporarily unavailable\n"
                                    "  FAIL  t1 — could not run t1: resource temporarily unavailable\n"
                                    "\nSome checks could not be run (see above).\n");
  EXPECT_EQ(starved.status, 1);
}

// Short of memory, velk reports what it could not do and never aborts.
TEST_F(Leftovers, ShortOfMemoryVelkNeverAborts) {
  constexpr int kTools = 40;
  writeTools(sb, kTools);
  std::string ok;
  writeFile(yaml(), toolsFile(kTools, ok));
  for (const int kib : {200000, 120000, 80000, 60000}) {
    SCOPED_TRACE(kib);
    const auto r = sb.run({"/bin/bash", "-c", "ulimit -v " + std::to_string(kib) + "; exec '" + velkBinary() + "' check"});
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
    if (r.status == 0) {
      EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n" + ok + "\nAll checks passed!\n");
    }
  }
}

// A tool that leaves its session (setsid) behind a quick answer: its child is gone once velk
// has returned, as is every process of a probe velk gave up on.
TEST_F(Leftovers, AProbesChildThatLeftItsGroupEndsWithTheCheck) {
  sb.useSystem({"setsid", "sleep", "sh"});
  const fs::path pid = sb.root / "escaped.pid";
  sb.script("escaper", "setsid sh -c 'echo $$ > \"" + pid.string() + "\"; exec sleep 9876' &\n"
                       "while [ ! -s '" + pid.string() + "' ]; do sleep 0.01; done\necho 'escaper 1.2.3'\n");
  writeFile(yaml(), "provider: claude\ntools:\n- name: escaper\n  version: '>=1'\n");
  const auto r = sb.velk({"check"});
  EXPECT_EQ(r.out, kHeading + "  OK  provider: claude\n  OK  escaper v1.2.3 (>=1)\n\nAll checks passed!\n");
  const pid_t escaped = readPid(pid);
  ASSERT_GT(escaped, 0);
  EXPECT_TRUE(endsSoon(escaped)) << "the probe's child outlived the check";
}

// Reaps every child the test has, until it has none (true), or a minute has passed (false).
bool childrenAllEnd() {
  for (int i = 0; i < 1200; ++i) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == ECHILD) return true;
    if (pid <= 0) std::this_thread::sleep_for(50ms);
  }
  return false;
}

// velk killed outright (the OOM killer, a CI hard kill) while a probe hangs: every process of
// the probe dies with it instead of running on without a time limit, the program a wrapper
// script waits for too (gradle, mvn and most npm bins are such scripts), and nothing velk
// started stays behind.
TEST_F(Leftovers, AProbeDiesWithAKilledVelk) {
  sb.useSystem({"sleep"});
  const fs::path pid = sb.root / "hung.pid";
  struct Case {
    const char* name;
    std::string script;  // writes the id of the process that hangs
  };
  const Case cases[] = {
      {"hung", "echo $$ > '" + pid.string() + "'\nexec sleep 9877\n"},
      {"wrapper", "sleep 9878 &\necho $! > '" + pid.string() + "'\nwait\n"},
  };
  // What velk leaves comes to the test once velk is gone, to be seen and waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid);
    sb.script(c.name, c.script);
    writeFile(yaml(), "provider: claude\ntools:\n- name: " + std::string(c.name) + "\n  version: '>=1'\n");
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t velk = spawnVelk(sb, {"check"}, devnull, sb.root / "velk.err");
    ::close(devnull);
    ASSERT_TRUE(eventually([&] { return readPid(pid) > 0; }));
    const pid_t probe = readPid(pid);
    ASSERT_EQ(::kill(velk, SIGKILL), 0);
    waitStatus(velk);
    EXPECT_TRUE(endsSoon(probe)) << "the probe's process outlived velk";
    EXPECT_TRUE(childrenAllEnd()) << "a process velk started outlived it";
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// Run as root with the user's HOME (sudo -E, a devcontainer): what velk replaces keeps its
// owner, and what it creates in a directory of the user's is the user's.
TEST_F(Leftovers, AsRootFilesKeepTheirOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t nobody = 65534;
  for (const auto& dir : {sb.home, sb.project}) ASSERT_EQ(::chown(dir.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chown(yaml().c_str(), nobody, nobody), 0);
  ::chmod(yaml().c_str(), 0640);
  ASSERT_EQ(sb.velk({"add", "tool"}).status, 0);
  const fs::path fresh = sb.home / "fresh";
  fs::create_directory(fresh);
  ASSERT_EQ(::chown(fresh.c_str(), nobody, nobody), 0);
  const auto init = sb.velk({"init", "--name", "fresh"}, fresh);
  ASSERT_EQ(init.status, 0) << init.err;
  for (const fs::path& p : {yaml(), fresh / "velk.yaml", sb.home / ".velk", sb.home / ".velk" / "projects.json"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, nobody) << p;
    EXPECT_EQ(st.st_gid, nobody) << p;
  }
  struct stat st {};
  ASSERT_EQ(::stat(yaml().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace velk::test
