// These tests also run on Windows.

#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/fileio.h"
#include "platform/tempdir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

// Reads until a read returns 0 bytes. A read error ends the loop too and is not reported, so it
// shows up in a test as text shorter than expected. The nine bytes of "one\ntwo\r\n" need at least
// three reads with data before the one that returns 0.
std::string readAll(File& f) {
  std::string out;
  char buf[4];  // small on purpose: the read loop must be continued by the caller
  for (;;) {
    auto n = f.read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// One file passes through all the modes, so the steps depend on their order: each expected content
// is what the previous step left behind.
TEST(File, OpenModesKeepOrReplaceWhatIsThere) {
  auto dir = TempDir::create("velk-file-");
  ASSERT_TRUE(dir);
  const fs::path p = dir->path() / "f";

  auto created = File::open(p, OpenMode::CreateNew, 0644);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_TRUE(created->writeAll("one\n"));
  ASSERT_TRUE(created->close());

  // openErrno gives the plain error number and hands the file back through its last argument,
  // which must stay closed when the open fails.
  File again;
  EXPECT_EQ(File::openErrno(p, OpenMode::CreateNew, 0644, again), EEXIST);
  EXPECT_FALSE(again.isOpen());

  auto app = File::open(p, OpenMode::Append);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->writeAll("two\r\n"));  // bytes go out unchanged, no line-end translation
  ASSERT_TRUE(app->close());
  EXPECT_EQ(*readWholeFile(p), "one\ntwo\r\n");

  auto rd = File::open(p, OpenMode::Read);
  ASSERT_TRUE(rd);
  EXPECT_EQ(readAll(*rd), "one\ntwo\r\n");

  auto tr = File::open(p, OpenMode::Truncate);
  ASSERT_TRUE(tr);
  ASSERT_TRUE(tr->writeAll("x"));
  ASSERT_TRUE(tr->sync());
  ASSERT_TRUE(tr->close());
  EXPECT_EQ(*readWholeFile(p), "x");
}

TEST(File, ErrorsNameTheOperationAndPath) {
  auto dir = TempDir::create("velk-file-");
  ASSERT_TRUE(dir);
  // Both the last element and its parent are missing.
  const fs::path missing = dir->path() / "no" / "such";
  auto r = File::open(missing, OpenMode::Read);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open " + pathText(missing) + ": No such file or directory");
  EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
}

TEST(File, RenameReplacesAnExistingTarget) {
  auto dir = TempDir::create("velk-file-");
  ASSERT_TRUE(dir);
  const fs::path a = dir->path() / "a", b = dir->path() / "b";
  // The two files start with different text, so the content of b afterwards tells whether a
  // replaced it. Each f goes out of scope at the end of its round, before the rename.
  for (auto [path, text] : {std::pair{a, "new"}, std::pair{b, "old"}}) {
    auto f = File::open(path, OpenMode::CreateNew);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->writeAll(text));
  }
  ASSERT_TRUE(renameReplace(a, b));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(*readWholeFile(b), "new");
  // removeFile returns 0 or an error number, so removing the same path twice tells success from a
  // missing file.
  EXPECT_EQ(removeFile(b), 0);
  EXPECT_EQ(removeFile(b), ENOENT);
}

TEST(File, MakeDirReportsWhatIsThere) {
  auto dir = TempDir::create("velk-file-");
  ASSERT_TRUE(dir);
  const fs::path d = dir->path() / "d";
  EXPECT_EQ(makeDir(d, 0755), 0);
  EXPECT_EQ(makeDir(d, 0755), EEXIST);
  // The parent x does not exist, and makeDir creates one level, not the chain leading to it.
  EXPECT_EQ(makeDir(dir->path() / "x" / "y", 0755), ENOENT);
  EXPECT_TRUE(fs::is_directory(d));
}

TEST(File, InputFilesAreBoundedRegularFiles) {
  auto dir = TempDir::create("velk-file-");
  ASSERT_TRUE(dir);
  const fs::path small = dir->path() / "small";
  {
    auto f = File::open(small, OpenMode::CreateNew);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->writeAll(std::string(1024, 'x')));
  }
  // The limit is inclusive: 1024 bytes pass with a limit of 1024 and fail with 1023.
  auto r = readInputFile(small, 1024);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), 1024u);

  r = readInputFile(small, 1023);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + pathText(small) + ": larger than 1023 bytes");
  r = readInputFile(small, 512);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + pathText(small) + ": larger than 512 bytes");

  const fs::path big = dir->path() / "big";
  {
    auto f = File::open(big, OpenMode::CreateNew);
    ASSERT_TRUE(f);
    // One byte above the default limit is the smallest size that must be refused. The message then
    // gives the limit as 1 MiB, not as a count of bytes.
    ASSERT_TRUE(f->writeAll(std::string(kMaxInputFileSize + 1, 'x')));
  }
  r = readInputFile(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + pathText(big) + ": larger than 1 MiB");

  r = readInputFile(dir->path());
  ASSERT_FALSE(r);
#ifndef _WIN32
  // Windows refuses to open a directory at all; elsewhere the read names it.
  EXPECT_EQ(r.error().message(), "read " + pathText(dir->path()) + ": Is a directory");
#endif

  r = readInputFile(dir->path() / "missing");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound));
}

#ifndef _WIN32
// A device or a FIFO would never end or never begin; both are refused at once, before any read.
TEST(File, InputFilesRefuseDevicesAndFifos) {
  auto dir = TempDir::create("velk-file-");
  ASSERT_TRUE(dir);
  const fs::path zero = dir->path() / "zero";
  // The path itself is a symbolic link, so the check has to judge what the link leads to.
  fs::create_symlink("/dev/zero", zero);
  auto r = readInputFile(zero);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + pathText(zero) + ": not a regular file");

  const fs::path fifo = dir->path() / "fifo";
  // Asserted because without the FIFO the next call would fail for a missing file and prove
  // nothing about FIFOs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  r = readInputFile(fifo);  // no writer: a blocking open would wait here forever
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + pathText(fifo) + ": not a regular file");
}
#endif

}  // namespace
}  // namespace velk::platform
