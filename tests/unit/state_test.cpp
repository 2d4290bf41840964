// These tests also run on Windows.

#ifndef _WIN32
#include <sys/stat.h>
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
                                              platform::pathText(tmp.path / "velk.yaml.tmp-")))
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
  EXPECT_EQ(r.error().message(),
            "creating temp file: open " + platform::pathText(tmp.path / "missing" / "accounts.json.tmp-*") +
                ": No such file or directory");
  EXPECT_EQ(tempFiles(tmp.path), std::vector<std::string>{});
}

TEST(WriteFileAtomic, FailedRenameLeavesTargetAndNoTempFile) {
  ScratchDir tmp;
  fs::path target = tmp.path / "dir";
  fs::create_directories(target / "inside");
  auto r = WriteFileAtomic(target, "x", 0644);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("renaming temp file into place: rename " +
                                              platform::pathText(tmp.path / "dir.tmp-")))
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

TEST(Lock, TakesAnOwnerOnlyLockFileAndRemovesItOnRelease) {
  ScratchDir tmp;
  fs::path file = tmp.path / "accounts.json";
  fs::path lockFile = tmp.path / "accounts.json.lock";
  {
    auto guard = Lock(file, 5000ms);
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_EQ(guard->path(), lockFile);
    EXPECT_TRUE(fs::exists(lockFile));
    expectMode(lockFile, 0600u);
    EXPECT_EQ(fs::file_size(lockFile), 0u);

    // A moved guard releases once, from its new owner.
    LockGuard moved = std::move(*guard);
    EXPECT_TRUE(fs::exists(lockFile));
    moved.release();
    EXPECT_FALSE(fs::exists(lockFile));
    writeFile(lockFile, "");  // someone else's lock now: a second release must not touch it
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
  ScratchDir tmp;
  fs::path file = tmp.path / "projects.json";
  auto held = Lock(file, 0ms);
  ASSERT_TRUE(held);
  // Also not re-entrant: the same process waits like anyone else.
  auto second = Lock(file, 0ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "timed out waiting for lock " + platform::pathText(file) +
                                          ".lock (held for 0s; a lock older than 10s is treated "
                                          "as stale)");
  EXPECT_TRUE(fs::exists(fs::path(file) += ".lock"));
}

TEST(Lock, ALockFileIsStaleOnlyWhenOlderThanTenSeconds) {
  const auto takenAt = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  const struct {
    std::chrono::nanoseconds age;
    bool taken;
    std::string held;  // the age the time-out names
  } cases[] = {
      {0s, false, "0s"},
      {9999ms, false, "9s"},
      {10s, false, "10s"},
      {10s + 1ns, true, ""},
      {1h, true, ""},
  };
  for (const auto& c : cases) {
    ScratchDir tmp;
    fs::path file = tmp.path / "accounts.json";
    fs::path lockFile = tmp.path / "accounts.json.lock";
    writeFile(lockFile, "");
    setMtime(lockFile, takenAt);
    auto now = [&] {
      return takenAt + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.age);
    };
    auto guard = detail::lockWithClock(file, 0ms, now);
    EXPECT_EQ(guard.has_value(), c.taken) << c.age.count();
    if (!c.taken) {
      EXPECT_EQ(guard.error().message(), "timed out waiting for lock " +
                                             platform::pathText(lockFile) + " (held for " +
                                             c.held +
                                             "; a lock older than 10s is treated as stale)");
    }
    EXPECT_TRUE(fs::exists(lockFile));
  }
}

TEST(Lock, StaleLockIsTakenEvenWhenTheDeadlineHasPassed) {
  ScratchDir tmp;
  fs::path file = tmp.path / "accounts.json";
  fs::path lockFile = tmp.path / "accounts.json.lock";
  writeFile(lockFile, "");
  setMtime(lockFile, std::chrono::system_clock::now() - 11s);
  auto guard = Lock(file, -1000ms);
  ASSERT_TRUE(guard) << guard.error().message();
  // The lock file is ours now: freshly created.
  EXPECT_LT(std::chrono::file_clock::now() - fs::last_write_time(lockFile), 10s);
}

// Temporary files of writers killed mid-write go when the lock is next taken: only velk's own
// names for the locked file, only files, only once older than a live writer could be.
TEST(Lock, RemovesStaleTemporaryFilesOfTheLockedFile) {
  ScratchDir tmp;
  const fs::path file = tmp.path / "accounts.json";
  const auto old = std::chrono::system_clock::now() - 11s;
  const struct {
    std::string name;
    bool isDir;
    bool oldEnough;
    bool removed;
  } cases[] = {
      {"accounts.json.tmp-123", false, true, true},
      {"accounts.json.tmp-4294967295", false, true, true},
      {"accounts.json.tmp-9", false, false, false},  // may be a writer that ignores the lock
      {"accounts.json.tmp-", false, true, false},
      {"accounts.json.tmp-12a", false, true, false},
      {"accounts.json.tmp-x1", false, true, false},
      {"accounts.json.tmp-77", true, true, false},
      {"Accounts.json.tmp-5", false, true, false},
      {"projects.json.tmp-5", false, true, false},
      {"accounts.jsonx.tmp-5", false, true, false},
      {"accounts.json", false, true, false},
  };
  for (const auto& c : cases) {
    const fs::path p = tmp.path / c.name;
    if (c.isDir) {
      fs::create_directory(p);
    } else {
      writeFile(p, "partial");
    }
    // wine cannot set a directory's time; a directory is kept whatever its age anyway.
    if (c.oldEnough) {
      std::error_code ec;
      fs::last_write_time(p, std::chrono::file_clock::from_sys(old), ec);
      if (!c.isDir) {
        ASSERT_FALSE(ec) << c.name << ": " << ec.message();
      }
    }
  }
  fs::create_directory(tmp.path / "sub");
  writeFile(tmp.path / "sub" / "accounts.json.tmp-1", "");
  setMtime(tmp.path / "sub" / "accounts.json.tmp-1", old);

  auto guard = Lock(file, 5000ms);
  ASSERT_TRUE(guard) << guard.error().message();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp.path / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(tmp.path / "sub" / "accounts.json.tmp-1"));
}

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
  EXPECT_EQ(readFile(file), std::to_string(kThreads * kRounds));
  EXPECT_FALSE(fs::exists(fs::path(file) += ".lock"));
}

}  // namespace
}  // namespace velk::state
