// These tests also run on Windows.

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "state/files.h"
#include "state/paths.h"
#include "platform/file.h"
#include "platform/system.h"
#include "support/files.h"
#include "unit/portable.h"

namespace velk::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::ScratchDir;

using testsupport::readFile;
using testsupport::writeFile;

// Permission bits as POSIX keeps them; Windows reduces modes to a read-only attribute, which
// none of these modes sets.
void expectMode(const fs::path& p, unsigned mode) {
#ifdef _WIN32
  (void)p;
  (void)mode;
#else
  struct stat st {};
  ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
  EXPECT_EQ(st.st_mode & 07777, mode) << p;
#endif
}

std::string pidText() { return std::to_string(platform::currentPid()); }

// Every entry of `dir` whose name contains ".tmp-".
std::vector<std::string> tempFiles(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) {
      found.push_back(e.path().filename().string());
    }
  }
  return found;
}

void setMtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
}

class HomeOverride {
 public:
  explicit HomeOverride(const fs::path& home) : var_(testsupport::kHomeVar, platform::pathText(home)) {}

 private:
  testsupport::ScopedEnv var_;
};

TEST(ensureStateDir, CreatesOrResetsTheDirectoryToOwnerOnly) {
  for (std::optional<fs::perms> existing : {std::optional<fs::perms>{}, std::optional<fs::perms>{fs::perms(0755)}}) {
    ScratchDir tmp;
    HomeOverride home(tmp.path);
    if (existing) {
      fs::create_directory(tmp.path / ".velk");
      fs::permissions(tmp.path / ".velk", *existing);
    }
    auto dir = ensureStateDir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, tmp.path / ".velk");
    EXPECT_TRUE(fs::is_directory(*dir));
    expectMode(*dir, 0700u);
  }
}

TEST(ensureStateDir, CreatesMissingParents) {
  ScratchDir tmp;
  HomeOverride home(tmp.path / "not" / "yet");
  auto dir = ensureStateDir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_TRUE(fs::is_directory(tmp.path / "not" / "yet" / ".velk"));
}

TEST(ensureStateDir, ReportsTheDirectoryItCannotCreate) {
  ScratchDir tmp;
  HomeOverride home(tmp.path);
  writeFile(tmp.path / ".velk", "a file in the way");
  auto dir = ensureStateDir();
  ASSERT_FALSE(dir);
  const std::string p = platform::pathText(tmp.path / ".velk");
  EXPECT_EQ(dir.error().message(), "creating " + p + ": mkdir " + p + ": Not a directory");
}

TEST(WriteFileAtomic, WritesDataAndModeWhateverWasThereBefore) {
  const struct {
    std::optional<unsigned> oldMode;  // nullopt: no file before
    unsigned mode;
  } cases[] = {{{}, 0644}, {{}, 0600}, {0600, 0644}, {0644, 0600}, {0755, 0644}};
  for (const auto& c : cases) {
    ScratchDir tmp;
    fs::path target = tmp.path / "projects.json";
    if (c.oldMode) {
      writeFile(target, "old contents that are longer than the new ones");
      fs::permissions(target, fs::perms(*c.oldMode));
    }
    auto r = WriteFileAtomic(target, "{\n  \"a\": 1\n}", c.mode);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(readFile(target), "{\n  \"a\": 1\n}");
    expectMode(target, c.mode);
    EXPECT_EQ(tempFiles(tmp.path), std::vector<std::string>{});
  }
}

TEST(WriteFileAtomic, WithoutAModeKeepsTheOldFilesOne) {
  for (const unsigned oldMode : {0600u, 0640u, 0664u, 0755u}) {
    ScratchDir tmp;
    const fs::path target = tmp.path / "velk.yaml";
    writeFile(target, "old");
    fs::permissions(target, fs::perms(oldMode));
    auto r = WriteFileAtomic(target, "new", WriteOptions{});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(readFile(target), "new");
    expectMode(target, oldMode);
    EXPECT_EQ(tempFiles(tmp.path), std::vector<std::string>{});
  }
}

#ifndef _WIN32
// A file created without a mode gets what the umask leaves of 0666, as from any program.
TEST(WriteFileAtomic, WithoutAModeANewFileFollowsTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    ScratchDir tmp;
    const mode_t before = ::umask(mask);
    auto created = WriteFileAtomic(tmp.path / "a", "x", WriteOptions{});
    auto createdOnly = WriteFileAtomic(tmp.path / "b", "x", WriteOptions{.noReplace = true});
    ::umask(before);
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_TRUE(createdOnly) << createdOnly.error().message();
    expectMode(tmp.path / "a", 0666u & ~mask);
    expectMode(tmp.path / "b", 0666u & ~mask);
  }
}
#endif

TEST(WriteFileAtomic, NoReplaceCreatesButNeverReplaces) {
  ScratchDir tmp;
  const fs::path target = tmp.path / "velk.yaml";
  auto r = WriteFileAtomic(target, "first", WriteOptions{.mode = 0644, .noReplace = true});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFile(target), "first");
  expectMode(target, 0644u);

  r = WriteFileAtomic(target, "second", WriteOptions{.noReplace = true});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("renaming temp file into place: rename " +
                                              platform::pathText(tmp.path / ".velk.yaml.tmp-") + pidText() + "-"))
      << r.error().message();
  EXPECT_EQ(readFile(target), "first");
  EXPECT_EQ(tempFiles(tmp.path), std::vector<std::string>{});
#ifndef _WIN32
  EXPECT_TRUE(r.error().message().ends_with(" " + target.string() + ": File exists"))
      << r.error().message();
  // A dangling link is something there too.
  const fs::path link = tmp.path / "link.yaml";
  fs::create_symlink("nowhere", link);
  EXPECT_FALSE(WriteFileAtomic(link, "x", WriteOptions{.noReplace = true}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(tmp.path / "nowhere"));
  EXPECT_EQ(tempFiles(tmp.path), std::vector<std::string>{});
#endif
}

TEST(WriteFileAtomic, WritesEmptyAndBinaryData) {
  ScratchDir tmp;
  const std::string binary("a\0b\xff", 4);
  for (const std::string& data : {std::string(), binary}) {
    auto r = WriteFileAtomic(tmp.path / "f", data, 0600);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(readFile(tmp.path / "f"), data);
  }
}

#ifndef _WIN32
TEST(WriteFileAtomic, ReplacesASymbolicLinkItselfNotItsTarget) {
  ScratchDir tmp;
  writeFile(tmp.path / "real", "real");
  fs::create_symlink("real", tmp.path / "link");
  ASSERT_TRUE(WriteFileAtomic(tmp.path / "link", "new", 0644));
  EXPECT_FALSE(fs::is_symlink(tmp.path / "link"));
  EXPECT_EQ(readFile(tmp.path / "link"), "new");
  EXPECT_EQ(readFile(tmp.path / "real"), "real");
}
#endif

TEST(WriteFileAtomic, MissingDirectoryFailsCreatingTheTempFile) {
  ScratchDir tmp;
  fs::path target = tmp.path / "missing" / "accounts.json";
  auto r = WriteFileAtomic(target, "x", 0600);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("creating temp file: open " +
                                              platform::pathText(tmp.path / "missing" / ".accounts.json.tmp-") +
                                              pidText() + "-"))
      << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with(": No such file or directory")) << r.error().message();
  EXPECT_EQ(tempFiles(tmp.path), std::vector<std::string>{});
}

TEST(WriteFileAtomic, FailedRenameLeavesTargetAndNoTempFile) {
  ScratchDir tmp;
  fs::path target = tmp.path / "dir";
  fs::create_directories(target / "inside");
  auto r = WriteFileAtomic(target, "x", 0644);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("renaming temp file into place: rename " +
                                              platform::pathText(tmp.path / ".dir.tmp-") + pidText() + "-"))
      << r.error().message();
#ifdef _WIN32
  // The system's own wording follows, which differs between Windows versions and languages.
  EXPECT_NE(r.error().message().find(" " + platform::pathText(target) + ": "), std::string::npos)
      << r.error().message();
#else
  EXPECT_TRUE(r.error().message().ends_with(" " + target.string() + ": Is a directory"))
      << r.error().message();
#endif
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(tempFiles(tmp.path), std::vector<std::string>{});
}

TEST(Lock, TakesAnOwnerOnlyLockFileRecordsItsPidAndRemovesItOnRelease) {
  ScratchDir tmp;
  fs::path file = tmp.path / "accounts.json";
  fs::path lockFile = tmp.path / "accounts.json.lock";
  {
    auto guard = Lock(file, 5000ms);
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_EQ(guard->path(), lockFile);
    expectMode(lockFile, 0600u);
    EXPECT_EQ(readFile(lockFile), "pid " + pidText() + "\n");
    EXPECT_TRUE(guard->verify());

    // A moved guard releases once, from its new owner.
    LockGuard moved = std::move(*guard);
    moved.release();
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(lockFile));
    writeFile(lockFile, "");  // someone else's lock file now: a second release must not touch it
    moved.release();
    EXPECT_TRUE(fs::exists(lockFile));
    fs::remove(lockFile);
#endif
  }
  {
    auto guard = Lock(file, 5000ms);
    ASSERT_TRUE(guard);
  }
#ifndef _WIN32
  EXPECT_FALSE(fs::exists(lockFile));
#endif
}

TEST(Lock, ZeroTimeoutAgainstAHeldLockTimesOutNamingTheHolder) {
  ScratchDir tmp;
  fs::path file = tmp.path / "projects.json";
  auto held = Lock(file, 0ms);
  ASSERT_TRUE(held);
  // Also not re-entrant: the same process waits like anyone else.
  auto second = Lock(file, 0ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "timed out waiting for lock " + platform::pathText(file) +
                                          ".lock: held by process " + pidText() +
                                          "; it is released when that process ends; try again then, or end it (kill " +
                                          pidText() + ")");
  EXPECT_TRUE(second.error().is(ErrorKind::Busy));
  EXPECT_TRUE(held->verify());
}

// Only a held kernel lock counts: a lock file left by a killed holder is free at once, whatever
// its date (a clock that was wrong, a restored backup) or its content. The one exception is the
// empty file an older velk makes, honoured for the 10 s that velk itself honours it.
TEST(Lock, ALockFileNoOneHoldsIsFreeWhateverItsDate) {
  const auto now = std::chrono::system_clock::now();
  const struct {
    std::string content;
    std::chrono::seconds age;  // negative: dated in the future
    bool taken;
  } cases[] = {
      {"pid 2147483646\n", 0s, true},
      {"pid 2147483646\n", -24h, true},
      {"pid 2147483646\n", 48h, true},
      {"", -3600s, true},  // a future date proves nothing
      {"", 11s, true},
      {"", 1s, false},     // an older velk's live lock
      {"junk", 1s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content + " " + std::to_string(c.age.count()));
    ScratchDir tmp;
    fs::path file = tmp.path / "accounts.json";
    fs::path lockFile = tmp.path / "accounts.json.lock";
    writeFile(lockFile, c.content);
    setMtime(lockFile, now - c.age);
    auto guard = Lock(file, 0ms);
    EXPECT_EQ(guard.has_value(), c.taken);
    if (!c.taken) {
      EXPECT_EQ(guard.error().message(), "timed out waiting for lock " + platform::pathText(lockFile) +
                                             ": held by an older velk (it records no pid); it is released when "
                                             "that velk ends, or at most 10s after it was taken");
      EXPECT_EQ(readFile(lockFile), c.content);
    }
  }
}

#ifndef _WIN32
// An older velk may remove a lock file it thinks stale while this one is stopped: the write
// that follows must fail instead of replacing what the new holder wrote.
TEST(Lock, AWriterThatLostItsLockFileWritesNothing) {
  ScratchDir tmp;
  const fs::path file = tmp.path / "projects.json";
  writeFile(file, "theirs");
  auto guard = Lock(file, 0ms);
  ASSERT_TRUE(guard);
  fs::remove(tmp.path / "projects.json.lock");
  writeFile(tmp.path / "projects.json.lock", "");
  auto r = WriteFileAtomic(file, "mine", 0644);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "lock " + platform::pathText(tmp.path / "projects.json.lock") +
                                     " was lost: its file was removed or replaced by another program; nothing was "
                                     "written");
  EXPECT_EQ(readFile(file), "theirs");
  EXPECT_EQ(tempFiles(tmp.path), std::vector<std::string>{});
  // Its release leaves the other program's lock file alone.
  guard->release();
  EXPECT_TRUE(fs::exists(tmp.path / "projects.json.lock"));
}

// A process id that names no process: one of a child that has been reaped.
long deadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Temporary files of writers killed mid-write go when the file is next written: only velk's
// own hidden names for that file, only files, only once their pid is gone. Age plays no part,
// and a user's file of a similar name is never touched.
TEST(WriteFileAtomic, SweepsTheTemporariesOfKilledWritersOnly) {
  ScratchDir tmp;
  const fs::path file = tmp.path / "velk.yaml";
  const std::string dead = std::to_string(deadPid());
  const std::string live = std::to_string(::getppid());
  const struct {
    std::string name;
    bool isDir;
    bool removed;
  } cases[] = {
      {".velk.yaml.tmp-" + dead + "-0", false, true},
      {".velk.yaml.tmp-" + dead + "-123456", false, true},
      {".velk.yaml.tmp-" + live + "-0", false, false},      // a live writer's
      {".velk.yaml.tmp-" + pidText() + "-999", false, false},  // this process's own
      {".velk.yaml.tmp-" + dead + "-1", true, false},
      {".velk.yaml.tmp-" + dead, false, false},
      {".velk.yaml.tmp-" + dead + "-", false, false},
      {".velk.yaml.tmp-" + dead + "-1x", false, false},
      {".velk.yaml.tmp--1", false, false},
      {".Velk.yaml.tmp-" + dead + "-1", false, false},
      {".velk.yamlx.tmp-" + dead + "-1", false, false},
      {"velk.yaml.tmp-" + dead + "-1", false, false},
      {"velk.yaml.tmp-2024", false, false},  // a user's file, however old
  };
  const auto old = std::chrono::system_clock::now() - 24h;
  for (const auto& c : cases) {
    const fs::path p = tmp.path / c.name;
    if (c.isDir) {
      fs::create_directory(p);
    } else {
      writeFile(p, "partial");
      setMtime(p, old);
    }
  }
  ASSERT_TRUE(WriteFileAtomic(file, "new", 0644));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp.path / c.name), !c.removed) << c.name;
  EXPECT_EQ(readFile(file), "new");
}

// Run as root (sudo -E, a container), a replaced file keeps its owner and a new one gets its
// directory's owner, so that the user who owns them keeps the use of them.
TEST(WriteFileAtomic, AsRootKeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ScratchDir tmp;
  const uid_t nobody = 65534;
  ASSERT_EQ(::chown(tmp.path.c_str(), nobody, nobody), 0);
  const fs::path existing = tmp.path / "accounts.json";
  writeFile(existing, "old");
  ASSERT_EQ(::chown(existing.c_str(), nobody, nobody), 0);
  ASSERT_TRUE(WriteFileAtomic(existing, "new", 0600));
  ASSERT_TRUE(WriteFileAtomic(tmp.path / "fresh.json", "new", 0600));
  ASSERT_TRUE(makeDirs(tmp.path / "a" / "b", 0700));
  auto lock = Lock(tmp.path / "locked", 0ms);
  ASSERT_TRUE(lock);
  for (const char* name : {"accounts.json", "fresh.json", "a", "a/b", "locked.lock"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((tmp.path / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, nobody) << name;
    EXPECT_EQ(st.st_gid, nobody) << name;
  }
  expectMode(existing, 0600u);
}
#endif

TEST(Lock, MissingDirectoryFailsAtOnce) {
  ScratchDir tmp;
  fs::path file = tmp.path / "missing" / "projects.json";
  auto guard = Lock(file, 5000ms);
  ASSERT_FALSE(guard);
  const std::string lockFile = platform::pathText(file) + ".lock";
  EXPECT_EQ(guard.error().message(),
            "acquiring lock " + lockFile + ": open " + lockFile + ": No such file or directory");
}

// The lock and the atomic write together keep every read-change-write cycle: concurrent
// incrementers lose no update.
TEST(Lock, SerialisesReadChangeWriteCycles) {
  ScratchDir tmp;
  fs::path file = tmp.path / "counter";
  ASSERT_TRUE(WriteFileAtomic(file, "0", 0644));
  constexpr int kThreads = 8, kRounds = 6;
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = Lock(file, 60000ms);  // a margin no machine load eats: the waits are polled
        if (!guard) {
          errors[t] = guard.error().message();
          return;
        }
        int n = std::stoi(readFile(file));
        if (auto r = WriteFileAtomic(file, std::to_string(n + 1), 0644); !r) {
          errors[t] = r.error().message();
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(readFile(file), std::to_string(kThreads * kRounds));
#ifndef _WIN32  // Windows keeps the lock file: its lock is a byte range held on the open file
  EXPECT_FALSE(fs::exists(fs::path(file) += ".lock"));
#endif
}

}  // namespace
}  // namespace velk::state
