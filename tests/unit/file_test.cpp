#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/fileio.h"
#include "platform/tempdir.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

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

TEST(File, OpenModesKeepOrReplaceWhatIsThere) {
  auto dir = TempDir::create("velk-file-");
  ASSERT_TRUE(dir);
  const fs::path p = dir->path() / "f";

  auto created = File::open(p, OpenMode::CreateNew, 0644);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_TRUE(created->writeAll("one\n"));
  ASSERT_TRUE(created->close());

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
  for (auto [path, text] : {std::pair{a, "new"}, std::pair{b, "old"}}) {
    auto f = File::open(path, OpenMode::CreateNew);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->writeAll(text));
  }
  ASSERT_TRUE(renameReplace(a, b));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(*readWholeFile(b), "new");
  EXPECT_EQ(removeFile(b), 0);
  EXPECT_EQ(removeFile(b), ENOENT);
}

TEST(File, MakeDirReportsWhatIsThere) {
  auto dir = TempDir::create("velk-file-");
  ASSERT_TRUE(dir);
  const fs::path d = dir->path() / "d";
  EXPECT_EQ(makeDir(d, 0755), 0);
  EXPECT_EQ(makeDir(d, 0755), EEXIST);
  EXPECT_EQ(makeDir(dir->path() / "x" / "y", 0755), ENOENT);
  EXPECT_TRUE(fs::is_directory(d));
}

}  // namespace
}  // namespace velk::platform
