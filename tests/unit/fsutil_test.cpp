/*
 * Runs directory creation, atomic file replacement and lock files against a real file system, with
 * each test in its own temporary directory. VelkDir finds its place through HOME, which the tests
 * redirect for their duration; as HOME belongs to the whole process, these tests must not overlap
 * in one process. WriteFileAtomic is judged by what it leaves on disk: contents, mode bits and no
 * leftover temporary file, after failures too. The lock tests cover release, timeouts and
 * staleness by age, and end with the full cycle of locking, reading, writing and releasing by
 * scope.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fsutil/fsutil.h"

namespace velk::fsutil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  // mkdtemp overwrites the trailing XXXXXX in place with a unique suffix, which is why it gets a
  // writable string.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velk-fsutil-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  // Owner permissions are added back first, so that a directory whose mode a test reduced can
  // still be emptied. The error_code overloads keep a failed cleanup from throwing out of the
  // destructor.
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  fs::path path;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// lstat does not follow a link, so the mode is that of the entry itself. The mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type, which lets callers compare
// with plain values such as 0600.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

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

// Sets access and modification time alike. The nanosecond count is split into seconds and
// remainder, so 1700000000 s plus 5 ns becomes tv_sec 1700000000 and tv_nsec 5. Times before 1970
// would give a negative remainder, which tv_nsec does not allow.
void setMtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class HomeOverride {
 public:
  // The old value is copied into a string because the pointer from getenv may not survive the
  // setenv that follows. An empty old_ means HOME was unset, and the destructor then unsets it
  // again instead of leaving an empty value.
  explicit HomeOverride(const fs::path& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~HomeOverride() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> old_;
};

TEST(VelkDir, CreatesOrResetsTheDirectoryToOwnerOnly) {
  // The first round starts without the directory, the second with one that others may read; both
  // must end at 0700.
  for (std::optional<mode_t> existing : {std::optional<mode_t>{}, std::optional<mode_t>{0755}}) {
    TempDir tmp;
    HomeOverride home(tmp.path);
    if (existing) {
      ASSERT_EQ(::mkdir((tmp.path / ".velk").c_str(), 0700), 0);
      // mkdir's mode is reduced by the umask, so chmod sets the exact starting mode.
      ASSERT_EQ(::chmod((tmp.path / ".velk").c_str(), *existing), 0);
    }
    auto dir = VelkDir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, tmp.path / ".velk");
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_EQ(modeOf(*dir), 0700u);
  }
}

TEST(VelkDir, CreatesMissingParents) {
  TempDir tmp;
  HomeOverride home(tmp.path / "not" / "yet");
  auto dir = VelkDir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_TRUE(fs::is_directory(tmp.path / "not" / "yet" / ".velk"));
}

TEST(VelkDir, ReportsTheDirectoryItCannotCreate) {
  TempDir tmp;
  HomeOverride home(tmp.path);
  std::ofstream(tmp.path / ".velk") << "a file in the way";
  auto dir = VelkDir();
  ASSERT_FALSE(dir);
  const std::string p = (tmp.path / ".velk").string();
  EXPECT_EQ(dir.error().message(), "creating " + p + ": mkdir " + p + ": Not a directory");
}

TEST(WriteFileAtomic, WritesDataAndModeWhateverWasThereBefore) {
  const struct {
    std::optional<mode_t> oldMode;  // nullopt: no file before
    mode_t mode;
  } cases[] = {{{}, 0644}, {{}, 0600}, {0600, 0644}, {0644, 0600}, {0755, 0644}};
  for (const auto& c : cases) {
    TempDir tmp;
    fs::path target = tmp.path / "projects.json";
    if (c.oldMode) {
      // The stream is a temporary and closes at the end of this statement, so the old text is on
      // disk before the replacement. Being longer than the new text, it would leave a tail behind
      // if the file were overwritten without being cut.
      std::ofstream(target) << "old contents that are longer than the new ones";
      ASSERT_EQ(::chmod(target.c_str(), *c.oldMode), 0);
    }
    auto r = WriteFileAtomic(target, "{\n  \"a\": 1\n}", c.mode);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(readFile(target), "{\n  \"a\": 1\n}");
    // The requested mode wins over the old file's: 0755 before and 0644 asked for gives 0644.
    EXPECT_EQ(modeOf(target), c.mode);
    EXPECT_EQ(tempFiles(tmp.path), std::vector<std::string>{});
  }
}

TEST(WriteFileAtomic, WritesEmptyAndBinaryData) {
  TempDir tmp;
  // The explicit length keeps all four bytes; without it the string would end at the zero byte
  // after the a.
  const std::string binary("a\0b\xff", 4);
  for (const std::string& data : {std::string(), binary}) {
    auto r = WriteFileAtomic(tmp.path / "f", data, 0600);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(readFile(tmp.path / "f"), data);
  }
}

TEST(WriteFileAtomic, ReplacesASymbolicLinkItselfNotItsTarget) {
  TempDir tmp;
  std::ofstream(tmp.path / "real") << "real";
  fs::create_symlink("real", tmp.path / "link");
  ASSERT_TRUE(WriteFileAtomic(tmp.path / "link", "new", 0644));
  EXPECT_FALSE(fs::is_symlink(tmp.path / "link"));
  EXPECT_EQ(readFile(tmp.path / "link"), "new");
  EXPECT_EQ(readFile(tmp.path / "real"), "real");
}

TEST(WriteFileAtomic, MissingDirectoryFailsCreatingTheTempFile) {
  TempDir tmp;
  fs::path target = tmp.path / "missing" / "accounts.json";
  auto r = WriteFileAtomic(target, "x", 0600);
  ASSERT_FALSE(r);
  // The star stands in the message where the temporary file's varying part would be.
  EXPECT_EQ(r.error().message(), "creating temp file: open " + (tmp.path / "missing").string() +
                                     "/accounts.json.tmp-*: No such file or directory");
  EXPECT_EQ(tempFiles(tmp.path), std::vector<std::string>{});
}

TEST(WriteFileAtomic, FailedRenameLeavesTargetAndNoTempFile) {
  TempDir tmp;
  fs::path target = tmp.path / "dir";
  // A file cannot be renamed onto a directory, so the failure comes in the last step, when the
  // temporary file already exists and has to be cleaned up.
  fs::create_directories(target / "inside");
  auto r = WriteFileAtomic(target, "x", 0644);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("renaming temp file into place: rename " +
                                              (tmp.path / "dir.tmp-").string()))
      << r.error().message();
  // The temporary name varies in the middle of the message, so the text is checked from both ends.
  EXPECT_TRUE(r.error().message().ends_with(" " + target.string() + ": Is a directory"))
      << r.error().message();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(tempFiles(tmp.path), std::vector<std::string>{});
}

TEST(Lock, TakesAnOwnerOnlyLockFileAndRemovesItOnRelease) {
  TempDir tmp;
  fs::path file = tmp.path / "accounts.json";
  fs::path lockFile = tmp.path / "accounts.json.lock";
  {
    auto guard = Lock(file, 5000ms);
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_EQ(guard->path(), lockFile);
    EXPECT_TRUE(fs::exists(lockFile));
    EXPECT_EQ(modeOf(lockFile), 0600u);
    EXPECT_EQ(fs::file_size(lockFile), 0u);

    // A moved guard releases once, from its new owner.
    LockGuard moved = std::move(*guard);
    EXPECT_TRUE(fs::exists(lockFile));
    moved.release();
    EXPECT_FALSE(fs::exists(lockFile));
    std::ofstream(lockFile) << "";  // someone else's lock now: a second release must not touch it
    moved.release();
    EXPECT_TRUE(fs::exists(lockFile));
    fs::remove(lockFile);
  }
  {
    auto guard = Lock(file, 5000ms);
    ASSERT_TRUE(guard);
  }
  EXPECT_FALSE(fs::exists(lockFile));
}

TEST(Lock, ZeroTimeoutAgainstALiveLockTimesOut) {
  TempDir tmp;
  fs::path file = tmp.path / "projects.json";
  // Even a zero timeout allows one attempt, so a free lock is taken.
  auto held = Lock(file, 0ms);
  ASSERT_TRUE(held);
  // Also not re-entrant: the same process waits like anyone else.
  auto second = Lock(file, 0ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "timed out waiting for lock " + file.string() + ".lock");
  EXPECT_TRUE(fs::exists(file.string() + ".lock"));
}

TEST(Lock, ALockFileIsStaleOnlyWhenOlderThanTenSeconds) {
  // The lock file's time and the clock passed in are both fixed, so the age is exact and no test
  // run has to wait ten seconds.
  const auto takenAt = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  const struct {
    std::chrono::nanoseconds age;
    bool taken;
  } cases[] = {
      {0s, false},
      {9999ms, false},
      {10s, false},
      {10s + 1ns, true},
      {1h, true},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::path file = tmp.path / "accounts.json";
    fs::path lockFile = tmp.path / "accounts.json.lock";
    std::ofstream(lockFile) << "";
    setMtime(lockFile, takenAt);
    auto now = [&] {
      // The cast rounds down to the system clock's tick. The row of 10 s plus 1 ns therefore needs
      // a clock that counts nanoseconds; a coarser one would turn it into exactly 10 s, which is
      // not stale.
      return takenAt + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.age);
    };
    auto guard = detail::lockWithClock(file, 0ms, now);
    EXPECT_EQ(guard.has_value(), c.taken) << c.age.count();
    if (!c.taken) {
      EXPECT_EQ(guard.error().message(), "timed out waiting for lock " + lockFile.string());
    }
    // The file exists in both outcomes: either the old lock was left alone or the guard, still in
    // scope, holds a new one.
    EXPECT_TRUE(fs::exists(lockFile));
  }
}

TEST(Lock, StaleLockIsTakenEvenWhenTheDeadlineHasPassed) {
  TempDir tmp;
  fs::path file = tmp.path / "accounts.json";
  fs::path lockFile = tmp.path / "accounts.json.lock";
  std::ofstream(lockFile) << "";
  setMtime(lockFile, std::chrono::system_clock::now() - 11s);
  // The negative timeout puts the deadline in the past before the first attempt, so staleness has
  // to be looked at before giving up.
  auto guard = Lock(file, -1000ms);
  ASSERT_TRUE(guard) << guard.error().message();
  // The lock file is ours now: freshly created.
  EXPECT_LT(std::chrono::file_clock::now() - fs::last_write_time(lockFile), 10s);
}

TEST(Lock, MissingDirectoryFailsAtOnce) {
  TempDir tmp;
  fs::path file = tmp.path / "missing" / "projects.json";
  auto guard = Lock(file, 5000ms);
  ASSERT_FALSE(guard);
  const std::string lockFile = file.string() + ".lock";
  // The text is that of the failed open, not of a timeout: waiting cannot make the directory
  // appear.
  EXPECT_EQ(guard.error().message(),
            "acquiring lock " + lockFile + ": open " + lockFile + ": No such file or directory");
}

// The lock and the atomic write together keep every read-change-write cycle: concurrent
// incrementers lose no update.
TEST(Lock, SerialisesReadChangeWriteCycles) {
  TempDir tmp;
  fs::path file = tmp.path / "counter";
  ASSERT_TRUE(WriteFileAtomic(file, "0", 0644));
  constexpr int kThreads = 8, kRounds = 6;
  std::vector<std::thread> threads;
  // Each thread writes to its own slot and the slots are read after the joins, so they need no
  // lock.
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The guard lives until the end of the round and so covers both the read and the write.
        // Released in between, two threads could read the same number and one increment would be
        // lost.
        auto guard = Lock(file, 5000ms);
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
  // Eight threads with six rounds each must arrive at 48.
  EXPECT_EQ(readFile(file), std::to_string(kThreads * kRounds));
  EXPECT_FALSE(fs::exists(file.string() + ".lock"));
}

}  // namespace
}  // namespace velk::fsutil
