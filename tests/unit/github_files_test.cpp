// Archive extraction, digest checks, shims, .gitignore, PATH registration and progress: the
// parts of a GitHub install that work on local files only.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "base/strings.h"
#include "github_server.h"
#include "installer/archive.h"
#include "installer/download.h"
#include "installer/github.h"
#include "installer/installer.h"
#include "installer/path.h"
#include "installer/progress.h"
#include "installer/store.h"
#include "platform/fileio.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "unit/portable.h"

namespace velk::installer {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::makeArchive;

using testsupport::readFile;
using testsupport::writeFile;

using testsupport::modeOf;

// Directory iteration has no defined order, so the names are sorted to be comparable with a fixed
// list. Subdirectories are named but not entered.
std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a scratch directory of its own. dir is initialised from tmp_, so tmp_ has to
// stay declared before it.
class Dir : public ::testing::Test {
 protected:
  testsupport::ScratchDir tmp_{"velk-unit-"};
  fs::path dir = tmp_.path;
};

// The ending is compared with its letter case, and the short form .tgz does not count as tar.gz.
TEST(Archive, IsArchiveByExactEnding) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tool.zip", true},      {"tool-linux.tar.gz", true}, {"tool.tgz", false},
      {"tool.tar.xz", false},  {"tool.ZIP", false},         {"tool", false},
      {"tool.zip.sig", false}, {"tool.TAR.GZ", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(isArchive(name), want) << name;
}

TEST(Archive, EntryMatchesByLastElementOrWholePath) {
  struct Case {
    std::string entry, binary;
    bool want;
  };
  // A binary without a slash is compared with the last element of the entry, so tool matches
  // tool-1.2/bin/tool. One with a slash must equal the whole entry: bin/tool does not match
  // x/bin/tool. Neither letter case nor an .exe ending is overlooked.
  const std::vector<Case> cases = {
      {"tool", "tool", true},
      {"tool-1.2/bin/tool", "tool", true},
      {"bin/tool", "bin/tool", true},
      {"x/bin/tool", "bin/tool", false},
      {"tool.exe", "tool", false},
      {"bin/Tool", "tool", false},
      {"bin/tool-helper", "tool", false},
      {"../../tool", "tool", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matchesEntry(c.entry, c.binary), c.want) << c.entry << " vs " << c.binary;
}

TEST_F(Dir, ExtractsTheFirstMatchingFileFromZipAndTarGz) {
  for (const std::string format : {"zip", "tar.gz"}) {
    SCOPED_TRACE(format);
    const fs::path archive = dir / ("a." + format);
    // The entry tool-1.2/tool matches by name but is a directory and has to be passed over. Of the
    // two files that match, the earlier one wins. Its mode of 0644 is not carried over: the
    // program comes out as 0755.
    writeFile(archive, makeArchive(format, {
                                               {.path = "tool-1.2/", .directory = true},
                                               {.path = "tool-1.2/README", .content = "read me"},
                                               {.path = "tool-1.2/tool", .directory = true},
                                               {.path = "tool-1.2/bin/tool", .content = "first", .mode = 0644},
                                               {.path = "other/tool", .content = "second"},
                                           }));
    const fs::path dest = dir / ("out-" + format);
    fs::create_directories(dest);
    auto r = extractArchive(archive, dest, "tool");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(readFile(dest / "tool"), "first");
    EXPECT_EQ(modeOf(dest / "tool"), 0755);
    // Nothing else of the archive, and no temporary file, is left in the destination.
    EXPECT_EQ(listDir(dest), std::vector<std::string>{"tool"});
  }
}

TEST_F(Dir, ExtractWritesUnderTheOutputNameAndSkipsLinks) {
  const fs::path archive = dir / "a.tar.gz";
  writeFile(archive, makeArchive("tar.gz", {
                                               {.path = "rtk.exe", .symlink = "/etc/passwd"},
                                               {.path = "dist/rtk.exe", .content = "prog"},
                                           }));
  auto r = extractArchive(archive, dir, "rtk.exe", "rtk");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFile(dir / "rtk"), "prog");
  EXPECT_FALSE(fs::exists(dir / "rtk.exe"));
}

TEST_F(Dir, ExtractErrors) {
  writeFile(dir / "only-exe.zip", makeArchive("zip", {{.path = "tool.exe", .content = "x"}}));
  writeFile(dir / "only-exe.tar.gz", makeArchive("tar.gz", {{.path = "tool.exe", .content = "x"}}));
  writeFile(dir / "plain.tar.gz", "this is not gzip");
  writeFile(dir / "broken.zip", "PK but not really a zip file");
  // The content is a valid tar.gz that holds the program; the name alone makes it unsupported.
  writeFile(dir / "tool.tgz", makeArchive("tar.gz", {{.path = "tool", .content = "x"}}));
  struct Case {
    std::string file, binary, prefix;
  };
  // Messages are compared as prefixes, which leaves the reader's own wording after "opening zip: "
  // open.
  const std::vector<Case> cases = {
      {"only-exe.zip", "tool", "binary \"tool\" not found in zip archive"},
      {"only-exe.tar.gz", "tool", "binary \"tool\" not found in tar.gz archive"},
      {"plain.tar.gz", "tool", "reading gzip: gzip: invalid header"},
      {"broken.zip", "tool", "opening zip: "},
      {"missing.zip", "tool", "opening zip: open " + (dir / "missing.zip").string() + ": No such file or directory"},
      {"tool.tgz", "tool", "unsupported archive format: " + (dir / "tool.tgz").string()},
  };
  for (const auto& c : cases) {
    auto r = extractArchive(dir / c.file, dir, c.binary);
    ASSERT_FALSE(r) << c.file;
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << c.file << ": " << r.error().message();
  }
  EXPECT_FALSE(fs::exists(dir / "tool"));
}

// The records of a zip's central directory, in their order, and the bytes around them.
struct CentralDirectory {
  // before holds everything up to the directory, local headers and file data included; after
  // starts at the end record. Joined in the order before, records, after, they give the original
  // bytes.
  std::string before, after;
  std::vector<std::string> records;
};

// Reads four bytes, lowest first: 2a 01 00 00 gives 42 + 256 = 298. The detour through unsigned
// char matters where plain char is signed, since a byte such as ff would otherwise spread its sign
// over the higher bits.
std::uint32_t le32At(const std::string& b, size_t at) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}
std::uint16_t le16At(const std::string& b, size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// The end record closes a zip, so its signature is searched from the back. Counted from there, the
// number of entries is at offset 10 and the start of the directory at offset 16. The input must be
// a well-formed zip, as nothing is checked on the way.
CentralDirectory splitCentralDirectory(const std::string& zip) {
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  const size_t count = le16At(zip, end + 10);
  const size_t offset = le32At(zip, end + 16);
  CentralDirectory cd{zip.substr(0, offset), zip.substr(end), {}};
  for (size_t at = offset, i = 0; i < count; ++i) {
    // A directory record has 46 fixed bytes followed by name, extra field and comment, whose
    // lengths stand at 28, 30 and 32. A record for tool without extra field and comment is 50
    // bytes long.
    const size_t len = 46 + le16At(zip, at + 28) + le16At(zip, at + 30) + le16At(zip, at + 32);
    cd.records.push_back(zip.substr(at, len));
    at += len;
  }
  return cd;
}

// The end record is put back unchanged, with its count, size and offset of the directory. The
// result is therefore consistent as long as the records are reordered but not added, dropped or
// resized.
std::string joinCentralDirectory(const CentralDirectory& cd) {
  std::string out = cd.before;
  for (const auto& r : cd.records) out += r;
  return out + cd.after;
}

// The bytes of `data` compressed with gzip, no tar inside.
std::string gzipped(const std::string& data) {
  // The raw format writes the bytes of its one entry with no container around them, so the gzip
  // filter's output holds just data.
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  std::vector<char> buf(1024 * 1024);
  // libarchive keeps this variable up to date with the bytes written to buf. It must be read after
  // archive_write_close, which flushes the last compressed block and the gzip trailer. The
  // compressed data has to fit into buf's 1 MiB.
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "data");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// The zip's own table of contents decides: its order picks the first match, and its names and
// sizes win over local headers that say otherwise.
TEST_F(Dir, ZipEntriesComeFromTheCentralDirectory) {
  struct Case {
    std::string label;
    std::vector<ArchiveEntry> entries;
    // Alters the finished zip in place before it is extracted; null leaves it as made.
    std::function<void(std::string&)> change;
    std::string binary, want;  // want: the extracted content, or the error
  };
  // Turns the directory round while the file data stays where it is, so order in the file and
  // order in the directory disagree.
  const auto reversed = [](std::string& zip) {
    auto cd = splitCentralDirectory(zip);
    std::reverse(cd.records.begin(), cd.records.end());
    zip = joinCentralDirectory(cd);
  };
  // Overwrites the name in the first local header (a name of the same length).
  const auto localName = [](std::string name) {
    // A local header has 30 fixed bytes, and the name follows at once. With another length the
    // replacement would shift everything behind it and spoil the offsets. The inner function keeps
    // its own copy of name because it runs after the outer one has returned.
    return [name](std::string& zip) { zip.replace(30, name.size(), name); };
  };
  // The two evil rows are a pair: the name present in the local header alone neither hides the
  // program nor can be asked for. The row with zeroed sizes overwrites two four-byte fields from
  // offset 18, the compressed and the uncompressed size, and still expects all 5000 bytes.
  const std::vector<Case> cases = {
      {"same name twice, directory order reversed",
       {{.path = "tool", .content = "first in the file"}, {.path = "tool", .content = "first in the directory"}},
       reversed, "tool", "first in the directory"},
      {"two folders, directory order reversed",
       {{.path = "a/tool", .content = "a"}, {.path = "b/tool", .content = "b"}},
       reversed, "tool", "b"},
      {"local header names another file",
       {{.path = "tool", .content = "the program"}},
       localName("evil"), "tool", "the program"},
      {"a name only a local header has",
       {{.path = "tool", .content = "the program"}},
       localName("evil"), "evil", "binary \"evil\" not found in zip archive"},
      {"local header sizes of zero",
       {{.path = "tool", .content = std::string(5000, 'z')}},
       [](std::string& zip) { zip.replace(18, 8, std::string(8, '\0')); }, "tool", std::string(5000, 'z')},
      {"a valid empty zip", {}, nullptr, "tool", "binary \"tool\" not found in zip archive"},
      {"a link in the directory",
       {{.path = "tool", .symlink = "/etc/passwd"}, {.path = "bin/tool", .content = "real"}},
       nullptr, "tool", "real"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    std::string zip = makeArchive("zip", c.entries);
    if (c.change) c.change(zip);
    const fs::path archive = dir / (std::to_string(i) + ".zip");
    writeFile(archive, zip);
    const fs::path dest = dir / ("out" + std::to_string(i));
    fs::create_directories(dest);
    auto r = extractArchive(archive, dest, c.binary);
    // Content and error message share one comparison, so an unexpected error shows its text in
    // place of the content.
    EXPECT_EQ(r ? readFile(dest / c.binary) : r.error().message(), c.want);
  }
}

// velk reads the zip's table of contents itself: every cut and every damaged byte of a small
// zip ends in an error or the right program, never in a crash, a hang or a stray file.
TEST_F(Dir, DamagedZipsFailCleanly) {
  const std::string content = "#!/bin/sh\necho tool\n";
  const std::string zip = makeArchive("zip", {{.path = "dir/", .directory = true},
                                              {.path = "dir/tool", .content = content},
                                              {.path = "other", .content = "x"}});
  std::vector<std::string> variants;
  // Covers each length from 0 to one byte short of the whole, so the intact zip is not among the
  // variants.
  for (size_t cut = 0; cut < zip.size(); ++cut) variants.push_back(zip.substr(0, cut));
  for (size_t i = 0; i < zip.size(); ++i) {
    // 0x01 changes the lowest bit of a byte, 0xff all eight. Together with the cuts this gives
    // three variants per byte of the zip.
    for (const unsigned char flip : {0x01, 0xff}) {
      std::string damaged = zip;
      damaged[i] = static_cast<char>(static_cast<unsigned char>(damaged[i]) ^ flip);
      variants.push_back(std::move(damaged));
    }
  }
  const fs::path dest = dir / "dest";
  fs::create_directories(dest);
  size_t failed = 0;
  for (size_t i = 0; i < variants.size(); ++i) {
    writeFile(dir / "a.zip", variants[i]);
    auto r = extractArchive(dir / "a.zip", dest, "tool");
    if (r) {
      // Damage the reader cannot see (a time stamp, a comment) leaves the right program.
      EXPECT_EQ(readFile(dest / "tool"), content) << i;
      // Removed so that the next variant starts with an empty directory and the listing below can
      // expect the same after success and failure.
      fs::remove(dest / "tool");
    } else {
      ++failed;
    }
    EXPECT_EQ(listDir(dest), std::vector<std::string>{}) << i;
  }
  // There are as many cuts as bytes, so a count above that shows that some of the changed bytes
  // were noticed as well.
  EXPECT_GT(failed, zip.size());  // every cut at least
}

TEST_F(Dir, GzipWithoutTarIsATarFault) {
  struct Case {
    std::string content, want;
  };
  // In the first two rows the gzip layer is intact and the fault lies in what it holds, so the
  // message blames tar. Nothing at all, or the two 512-byte zero blocks that end a tar, reads as
  // an archive without entries, and the error is then the missing program.
  const std::vector<Case> cases = {
      {"plain text, not a tar archive\n", "reading tar: not a tar archive"},
      {std::string(100, '\x7f'), "reading tar: not a tar archive"},
      {"", "binary \"tool\" not found in tar.gz archive"},
      {std::string(1024, '\0'), "binary \"tool\" not found in tar.gz archive"},  // a tar with no entries
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path archive = dir / (std::to_string(i) + ".tar.gz");
    writeFile(archive, gzipped(cases[i].content));
    auto r = extractArchive(archive, dir, "tool");
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(r.error().message(), cases[i].want) << i;
  }
  EXPECT_FALSE(fs::exists(dir / "tool"));
}

// Entry paths are only ever compared, never used as a place to write: whatever an archive
// holds, the one file written is DEST/NAME, and nothing appears anywhere else.
TEST_F(Dir, HostileEntriesWriteNothingOutsideTheDestination) {
  struct Case {
    std::vector<ArchiveEntry> entries;
    // Doubles as a switch: empty means that extraction has to fail and that no tool may appear in
    // the listing.
    std::string want;  // the program's content, or empty when none is found
  };
  // In the row with link, the entry link/tool matches by its last element and is written as
  // dest/tool; the link pointing upwards is not created. In the rows with a link or directory
  // called tool, nothing is left that could be the program, so extraction fails.
  const std::vector<Case> cases = {
      {{{.path = "../tool", .content = "up"}}, "up"},
      {{{.path = "../../../../../../tmp/tool", .content = "far up"}}, "far up"},
      {{{.path = "/abs/dir/tool", .content = "absolute"}}, "absolute"},
      {{{.path = "sub/../../tool", .content = "dotted"}}, "dotted"},
      {{{.path = "tool", .symlink = "../outside/tool"}}, ""},
      {{{.path = "tool", .symlink = "/etc/passwd"}}, ""},
      {{{.path = "link", .symlink = ".."}, {.path = "link/tool", .content = "through a link"}}, "through a link"},
      {{{.path = "tool/", .directory = true}, {.path = "../evil", .content = "not the program"}}, ""},
      {{{.path = "..", .content = "dots"}, {.path = ".", .content = "dot"}}, ""},
  };
  for (const std::string format : {"zip", "tar.gz"}) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(format + " case " + std::to_string(i));
      const fs::path root = dir / (format + std::to_string(i));
      // The destination lies three levels below root, so an entry such as ../tool, if its path
      // were followed, would land in a/b and turn up in the listing of root.
      const fs::path dest = root / "a" / "b" / "dest";
      fs::create_directories(dest);
      fs::create_directories(root / "outside");
      const fs::path archive = root / ("asset." + format);
      writeFile(archive, makeArchive(format, cases[i].entries));
      auto r = extractArchive(archive, dest, "tool");
      EXPECT_EQ(r ? readFile(dest / "tool") : "", cases[i].want) << (r ? "" : r.error().message());
      std::vector<std::string> all;
      // Paths are taken relative to root and sorted, as the walk has no defined order.
      for (const auto& e : fs::recursive_directory_iterator(root)) all.push_back(fs::relative(e.path(), root).string());
      std::sort(all.begin(), all.end());
      std::vector<std::string> want = {"a", "a/b", "a/b/dest", "asset." + format, "outside"};
      // Position 3 is right behind a/b/dest, where the sorted listing has the program: the slash
      // sorts before the s of asset.
      if (!cases[i].want.empty()) want.insert(want.begin() + 3, "a/b/dest/tool");
      EXPECT_EQ(all, want);
    }
  }
}

TEST_F(Dir, CorruptEntryKeepsThePreviousProgram) {
  std::string zip = makeArchive("zip", {{.path = "tool", .content = std::string(4096, 'a')}});
  // Damage the compressed data of the only entry (it starts after the 30-byte local header and
  // the 4-byte name); the reader's checksum or inflate check must catch it.
  for (size_t i = 40; i < 60 && i < zip.size(); ++i) zip[i] = static_cast<char>(zip[i] ^ 0x5a);
  writeFile(dir / "bad.zip", zip);
  const fs::path dest = dir / "dest";
  fs::create_directories(dest);
  // The old program is there before the damaged archive is opened. To pass, extraction must not
  // touch it until the new content has been read and checked in full.
  writeFile(dest / "tool", "old working program");
  auto r = extractArchive(dir / "bad.zip", dest, "tool");
  ASSERT_FALSE(r);
  // Both prefixes are accepted, since the damage may be noticed while the zip is opened or while
  // the entry is unpacked.
  EXPECT_TRUE(r.error().message().starts_with("extracting: ") || r.error().message().starts_with("opening zip: "))
      << r.error().message();
  EXPECT_EQ(readFile(dest / "tool"), "old working program");
  EXPECT_EQ(listDir(dest), std::vector<std::string>{"tool"});
}

TEST_F(Dir, PlaceFileMovesWithMode0755ReplacingTheOldFile) {
  writeFile(dir / "download", "new");
  ::chmod((dir / "download").c_str(), 0600);
  writeFile(dir / "tool", "old");
  auto r = placeFile(dir / "download", dir / "tool");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFile(dir / "tool"), "new");
  // The download's own mode of 0600 is not kept; a program has to be executable. The source is
  // gone afterwards because the file is moved, not copied.
  EXPECT_EQ(modeOf(dir / "tool"), 0755);
  EXPECT_FALSE(fs::exists(dir / "download"));
}

TEST(Github, DigestIsCheckedWhenGithubPublishedOne) {
  // sha256 of "hello\n", the downloaded bytes
  const std::string good = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
  // 64 zeros are a well-formed digest with the wrong value, so they lead to a mismatch and not to
  // the message about an invalid digest.
  const std::string bad = std::string(64, '0');
  struct Case {
    std::string digest;
    std::string error;  // empty: accepted
  };
  // The text before the colon must be exactly the algorithm's name; sha2566, or sha256 without a
  // colon, counts as unknown and is accepted unchecked. Blanks are dropped at the ends but not
  // after the colon. A mismatch reports the name in lower case, while an invalid digest is quoted
  // as it was given.
  const std::vector<Case> cases = {
      {"", ""},
      {"sha256:" + good, ""},
      {"sha256:" + toUpperAscii(good), ""},
      {"sha512:abcd", ""},  // another algorithm cannot be checked here and is left alone
      {"sha2566:abcd", ""},
      {"sha256", ""},
      // The algorithm's name in any case, blanks around the whole text: still checked.
      {"SHA256:" + bad, "checksum mismatch for asset \"tool.zip\": expected sha256:" + bad + ", got sha256:" + good},
      {" sha256:" + bad + " ", "checksum mismatch for asset \"tool.zip\": expected sha256:" + bad + ", got sha256:" + good},
      {"\tSha256:" + bad + "\n", "checksum mismatch for asset \"tool.zip\": expected sha256:" + bad + ", got sha256:" + good},
      {" SHA256:" + good + " ", ""},
      {"SHA256:xyz", "invalid digest \"SHA256:xyz\" for asset \"tool.zip\""},
      {"sha256: " + good, "invalid digest \"sha256: " + good + "\" for asset \"tool.zip\""},
      {"sha256:" + bad, "checksum mismatch for asset \"tool.zip\": expected sha256:" + bad + ", got sha256:" + good},
      {"sha256:xyz", "invalid digest \"sha256:xyz\" for asset \"tool.zip\""},
  };
  for (const auto& c : cases) {
    // The hash of the download is passed in ready-made, so this compares texts and hashes nothing.
    // Good stands for what was downloaded, the asset's digest for what was published.
    auto r = verifyDigestHex(good, ReleaseAsset{"tool.zip", "", c.digest});
    EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.digest;
  }
}

TEST(Github, BinaryNamesThatLeaveTheDestinationAreRefused) {
  // A .. counts when it is a whole path element, so ..tool passes while a/.. does not, even though
  // it stays inside. An absolute path is refused, and so is a name whose last element is empty or
  // a single dot, because no file name would remain.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tool", true},     {"rtk.exe", true},  {"bin/tool", true},   {"./tool", true},
      {"..", false},      {"../tool", false}, {"a/../../b", false}, {"/usr/bin/tool", false},
      {"", false},        {"a/..", false},    {"..tool", true},
      {".", false},       {"bin/.", false},   {"tool/", false},     {"./.", false},
      {".tool", true},    {"tool.", true},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(checkBinaryName(name).has_value(), ok) << name;
  EXPECT_EQ(checkBinaryName("../x").error().message(), "invalid binary name \"../x\": it must not contain \"..\"");
  EXPECT_EQ(checkBinaryName(".").error().message(), "invalid binary name \".\": it must end in a file name");
  EXPECT_EQ(checkBinaryName("").error().message(), "invalid binary name \"\": it is empty");
}

// One ending is taken off and the result is not looked at again, so a.exe.exe keeps its inner
// .exe.
TEST(Github, ProgramNameDropsOneExeSuffix) {
  EXPECT_EQ(programName("rtk.exe"), "rtk");
  EXPECT_EQ(programName("rtk"), "rtk");
  EXPECT_EQ(programName("a.exe.exe"), "a.exe");
}

TEST(Github, ReleaseJsonDecoding) {
  // A null draft reads as false and a null digest as empty, the same value that the digest check
  // accepts as not published. Fields that are not used, such as body and size, do no harm.
  auto r = parseRelease(R"({"tag_name":"v1.2.0","draft":null,"body":"x","assets":[
      {"name":"t.zip","browser_download_url":"http://h/t.zip","digest":null,"size":3},
      {"name":"t.tar.gz","browser_download_url":"http://h/t.tar.gz","digest":"sha256:ab"}]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->TagName, "v1.2.0");
  EXPECT_FALSE(r->Draft);
  ASSERT_EQ(r->Assets.size(), 2u);
  EXPECT_EQ(r->Assets[0].Digest, "");
  EXPECT_EQ(r->Assets[1].Digest, "sha256:ab");
  EXPECT_EQ(r->Assets[1].BrowserDownloadURL, "http://h/t.tar.gz");

  // Errors name the field, the type expected and the type found. For text that is not JSON at all
  // they give the position instead: column 2 is the o of not.
  const struct {
    const char* json;
    const char* error;
  } bad[] = {
      {R"({"tag_name":5})", "field \"tag_name\" of a release must be a string, but is a number"},
      {R"({"assets":{}})", "field \"assets\" of a release must be an array, but is an object"},
      {"not json", "line 1, column 2: invalid value (expected a string, number, object, array, true, false or null)"},
      {R"([1])", "a release must be an object, but is an array"},
  };
  for (const auto& c : bad) {
    const auto got = parseRelease(c.json);
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error().message(), c.error) << c.json;
  }
  // A single object where a list is expected is an error, not a list of one.
  const auto notAList = parseReleases(R"({"message":"x"})");
  ASSERT_FALSE(notAList);
  EXPECT_EQ(notAList.error().message(), "the list of releases must be an array, but is an object");
  auto list = parseReleases(R"([{"tag_name":"a"},{"tag_name":"b","prerelease":true}])");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[1].Prerelease);
}

TEST(Github, ConstraintChoosesTheFirstMatchInApiOrder) {
  // Builds a release without assets, since the choice depends on the tag and the two flags.
  const auto rel = [](std::string tag, bool draft = false, bool pre = false) {
    return GithubRelease{std::move(tag), draft, pre, {}};
  };
  // For <2.0.0 the search passes nightly, which is no version, then v2.1.0 as too high, v1.9.0 as
  // a prerelease and v1.8.5 as a draft, and stops at v1.8.0. ^1.9 skips the flagged v1.9.0 and
  // takes 1.9.5, whose tag has no v. The last tag carries rc1 in its version but not the
  // prerelease flag, so a constraint that admits such versions can pick it.
  const std::vector<GithubRelease> releases = {
      rel("nightly"), rel("v2.1.0"), rel("v1.9.0", false, true), rel("v1.8.5", true),
      rel("v1.8.0"),  rel("1.9.5"),  rel("v1.2.3-rc1"),
  };
  struct Case {
    std::string constraint, want;
  };
  const std::vector<Case> cases = {
      {"<2.0.0", "v1.8.0"},  // not the highest (1.9.5): the first in the API's order
      {">=2", "v2.1.0"},
      {"^1.9", "1.9.5"},
      {">=1.2.3-0 <1.5", "v1.2.3-rc1"},
      {">=3", ""},
      {"latest", ""},  // a constraint that does not parse matches nothing
  };
  for (const auto& c : cases) {
    auto got = chooseRelease(releases, c.constraint);
    EXPECT_EQ(got ? got->TagName : "", c.want) << c.constraint;
  }
}

TEST_F(Dir, ShimRunsTheStoredProgramThroughItsRelativePath) {
  // The expansion cuts the shim's own name off the path it was called by, which leaves the shims
  // directory, and the store is reached from there. The quoted argument list passes each argument
  // on unchanged, blanks included.
  EXPECT_EQ(shimText("rtk", "1.8.0"),
            "#!/bin/sh\nexec \"${0%/*}/../store/rtk/1.8.0/bin/rtk\" \"$@\"\n");
  // Inside double quotes the shell would expand a dollar sign and end the string at a quote, so
  // both get a backslash.
  EXPECT_EQ(shimText("a$b\"c", "latest"),
            "#!/bin/sh\nexec \"${0%/*}/../store/a\\$b\\\"c/latest/bin/a\\$b\\\"c\" \"$@\"\n");

  const Store store(dir);
  EXPECT_EQ(store.StoreDir(), dir / ".velk" / "store");
  EXPECT_EQ(store.BinDir("rtk", "1.8.0"), dir / ".velk/store/rtk/1.8.0/bin");
  EXPECT_EQ(ShimDir(dir), dir / ".velk" / "shims");
  EXPECT_FALSE(store.IsInstalled("rtk", "1.8.0"));

  fs::create_directories(store.BinDir("rtk", "1.8.0"));
  writeFile(store.BinDir("rtk", "1.8.0") / "rtk", "#!/bin/sh\necho \"rtk 1.8.0 args:$#:$1:$2\"\n");
  ::chmod((store.BinDir("rtk", "1.8.0") / "rtk").c_str(), 0755);
  EXPECT_TRUE(store.IsInstalled("rtk", "1.8.0"));
  // Versions are kept apart: having 1.8.0 in the store does not make latest count as installed.
  EXPECT_FALSE(store.IsInstalled("rtk", "latest"));

  writeFile(ShimDir(dir).parent_path() / "placeholder", "");  // .velk exists, shims not yet
  // There is no version old in the store, and the shim is written all the same: creating one does
  // not require its program.
  ASSERT_TRUE(CreateShim(dir, "rtk", "old"));
  ASSERT_TRUE(CreateShim(dir, "rtk", "1.8.0"));  // replaces the previous one
  const fs::path shim = ShimDir(dir) / "rtk";
  EXPECT_EQ(readFile(shim), shimText("rtk", "1.8.0"));
  EXPECT_EQ(modeOf(shim), 0755);
  EXPECT_EQ(listDir(ShimDir(dir)), std::vector<std::string>{"rtk"});

  // Moved elsewhere, the project still works: the shim holds no absolute path.
  fs::rename(dir / ".velk", dir / "moved");
  // Shims and store move together inside .velk, so the relative way from one to the other stays
  // the same.
  fs::create_directories(dir / "other");
  fs::rename(dir / "moved", dir / "other" / ".velk");
  platform::RunOptions o;
  o.argv = {(dir / "other/.velk/shims/rtk").string(), "a b", "--version"};
  auto r = platform::run(o);
  ASSERT_TRUE(r) << r.error().message();
  // A count of 2 with "a b" in one piece shows that the blank did not split the argument.
  EXPECT_EQ(r->out, "rtk 1.8.0 args:2:a b:--version\n");
}

TEST_F(Dir, GitignoreGetsTheVelkLineOnce) {
  std::ostringstream quiet;
  std::set<fs::path> warned;
  struct Case {
    // nullopt means that there is no .gitignore yet, as opposed to an empty one.
    std::optional<std::string> before;
    std::string after;
  };
  // A line counts when it is exactly .velk/ between line feeds. A trailing blank, a carriage
  // return or a spelling such as /.velk/ makes it a different line, and the entry is added. A last
  // line without line feed is ended first: node_modules becomes node_modules, line feed, .velk/.
  // If the entry is there already, the file stays as it is, even without a final line feed.
  const std::vector<Case> cases = {
      {std::nullopt, ".velk/\n"},
      {"", ".velk/\n"},
      {"node_modules", "node_modules\n.velk/\n"},
      {"node_modules\n", "node_modules\n.velk/\n"},
      {".velk/\n", ".velk/\n"},
      {"a\n.velk/", "a\n.velk/"},
      {".velk/\r\n", ".velk/\r\n.velk/\n"},
      {".velk\n/.velk/\n.velk/*\n.velk/ \n", ".velk\n/.velk/\n.velk/*\n.velk/ \n.velk/\n"},
      {"a\n\n.velk/", "a\n\n.velk/"},
      {"a\n.velk/\rb", "a\n.velk/\rb\n.velk/\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path p = dir / std::to_string(i);
    fs::create_directories(p);
    if (cases[i].before) writeFile(p / ".gitignore", *cases[i].before);
    ASSERT_TRUE(ensureGitignore(p, quiet, warned));
    ASSERT_TRUE(ensureGitignore(p, quiet, warned));  // a second run finds the line
    EXPECT_EQ(readFile(p / ".gitignore"), cases[i].after) << i;
    EXPECT_EQ(modeOf(p / ".gitignore") & 0777, cases[i].before ? 0644 : (0644 & ~0)) << i;
  }

  // A directory under that name cannot be read as a file, which is a different case from a missing
  // file and must be reported.
  fs::create_directories(dir / "dirignore" / ".gitignore");
  auto r = ensureGitignore(dir / "dirignore", quiet, warned);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("reading .gitignore: ")) << r.error().message();

  ASSERT_TRUE(EnsureShimDir(dir / "0", quiet, warned));
  // The stream was passed to each call above, so this also shows that ordinary files caused no
  // warning.
  EXPECT_EQ(quiet.str(), "");
  EXPECT_TRUE(fs::is_directory(ShimDir(dir / "0")));
}

TEST_F(Dir, LinkedGitignoreIsLeftAloneWithOneWarning) {
  const fs::path project = dir / "project";
  fs::create_directories(project);
  writeFile(dir / "gitconfig", "[user]\n\tname = A\n");
  // The link leads to a file outside the project; appending through it would change the user's own
  // git configuration.
  fs::create_symlink(dir / "gitconfig", project / ".gitignore");
  std::ostringstream err;
  std::set<fs::path> warned;
  ASSERT_TRUE(EnsureShimDir(project, err, warned));
  // The set is handed from call to call and remembers what has been warned about. The two calls
  // together must therefore give one copy of the warning.
  ASSERT_TRUE(ensureGitignore(project, err, warned));
  EXPECT_EQ(readFile(dir / "gitconfig"), "[user]\n\tname = A\n");
  EXPECT_TRUE(fs::is_symlink(project / ".gitignore"));
  EXPECT_EQ(err.str(),
            "  Warning: .gitignore is a symbolic link; velk leaves it unchanged (add the line .velk/ yourself)\n");

  // A link inside the project, even a dangling one, is a link all the same.
  const fs::path other = dir / "other";
  fs::create_directories(other);
  // The target does not exist, so a test that follows the link would report no file, and writing
  // would then create nowhere. The same set is used again, and the warning still appears, so it is
  // held back per project and not altogether.
  fs::create_symlink("nowhere", other / ".gitignore");
  std::ostringstream err2;
  ASSERT_TRUE(ensureGitignore(other, err2, warned));
  EXPECT_FALSE(fs::exists(other / "nowhere"));
  EXPECT_FALSE(err2.str().empty());
}

TEST_F(Dir, StoreAndShimsAreNotWrittenThroughLinksLeavingTheProject) {
  // Shared by all cases and the store part below; as it must stay empty throughout, one stray
  // write anywhere shows up.
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> setUp;
    std::string link;  // the refused link below the project, empty when allowed
  };
  // A relative link is resolved from the directory that holds it: ../outside in p2 leads to the
  // shared directory next to p2. Links as such are allowed, as the last row shows; what counts is
  // whether the target lies inside the project.
  const std::vector<Case> cases = {
      {".velk leads outside", [&](const fs::path& p) { fs::create_directory_symlink(outside, p / ".velk"); }, ".velk"},
      {".velk/shims leads outside",
       [&](const fs::path& p) {
         fs::create_directories(p / ".velk");
         fs::create_directory_symlink(outside, p / ".velk/shims");
       },
       ".velk/shims"},
      {"relative link up and out",
       [&](const fs::path& p) { fs::create_directory_symlink("../outside", p / ".velk"); }, ".velk"},
      {"link to a place inside the project",
       [&](const fs::path& p) {
         // The shims directory exists at the target beforehand, so the shim is found under kept,
         // the real place behind the link.
         fs::create_directories(p / "kept/shims");
         fs::create_directory_symlink("kept", p / ".velk");
       },
       ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const fs::path project = dir / ("p" + std::to_string(i));
    fs::create_directories(project);
    cases[i].setUp(project);
    std::ostringstream err;
    std::set<fs::path> warned;
    // Both calls are made in every case, since each must refuse on its own and with the same
    // message, without relying on the other having run.
    auto ensured = EnsureShimDir(project, err, warned);
    auto shim = CreateShim(project, "tool", "1.0.0");
    if (cases[i].link.empty()) {
      EXPECT_TRUE(ensured) << ensured.error().message();
      EXPECT_TRUE(shim) << shim.error().message();
      EXPECT_TRUE(fs::exists(project / "kept/shims/tool"));
    } else {
      const std::string want = "creating shims dir: " + (project / cases[i].link).string() +
                               " is a symbolic link leading outside the project; velk does not write through it";
      EXPECT_EQ(ensured ? "" : ensured.error().message(), want);
      EXPECT_EQ(shim ? "" : shim.error().message(), want);
    }
    EXPECT_EQ(listDir(outside), std::vector<std::string>{});
  }

  // The store: a link anywhere on the way to the program file is refused before anything is
  // fetched (no server is asked: the check comes first).
  const fs::path project = dir / "store";
  fs::create_directories(project / ".velk/store/tool");
  // The recipe below names no version and the program goes under latest, so this link sits on the
  // way to the file while the directories above it are real.
  fs::create_directory_symlink(outside, project / ".velk/store/tool/latest");
  test::FakeGithub gh;
  // Sends the installer's API calls to the local server, which records them. The server is
  // declared first so that its address is known here and it outlives the setting.
  const testsupport::ScopedEnv api("VELK_GITHUB_API_URL", gh.url());
  std::ostringstream out, err;
  auto recipes = parseRecipes("tool:\n  linux:\n    - github: acme/tool tool.zip tool\n");
  ASSERT_TRUE(recipes);
  auto r = Installer(*recipes, HostInfo{"linux", "amd64", false}, out, err).InstallWithOptions("tool", project, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "installing tool into .velk/store/: " + (project / ".velk/store/tool/latest").string() +
                                     " is a symbolic link leading outside the project; velk does not write through it");
  // The progress line comes before the check, so it appears although the installation is refused.
  EXPECT_EQ(out.str(), "  Installing tool via github...\n");
  EXPECT_EQ(gh.requests(), std::vector<std::string>{});
  EXPECT_EQ(listDir(outside), std::vector<std::string>{});
}

// The spelling of separators does not count; letter case, other names and relative entries do.
TEST(Path, MembershipIgnoresOnlyTheSpellingOfSeparators) {
  // Each row holds the directory, the PATH value and whether the one is in the other. Repeated and
  // trailing slashes and single dots are ignored on both sides. The last row keeps an empty
  // directory from matching the empty element in a::b.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"/h/.local/bin", "/usr/bin:/h/.local/bin", true},
      {"/h/.local/bin", "/h/.local/bin/:/usr/bin", true},
      {"/h/.local/bin", "/usr/bin://h//.local///bin//", true},
      {"/h/.local/bin", "/h/./.local/bin/.", true},
      {"/h//.local/bin/", "/h/.local/bin", true},
      {"/h/.local/bin", "/h/x/../.local/bin", false},  // x may be a link: not the same text
      {"/h/.local/bin", "/h/.local/bin2:/h/.local:/h/.local/bin/x", false},
      {"/h/.local/bin", "h/.local/bin:.local/bin", false},
      {"/h/.local/bin", "/H/.local/bin", false},
      {"/h/.local/bin", "", false},
      {"/h/.local/bin", "::", false},
      {"", "a::b", false},
  };
  for (const auto& [dir, path, want] : cases) EXPECT_EQ(isInPath(dir, path), want) << dir << " in " << path;
}

// Registration through the environment velk runs in: HOME, SHELL and a PATH without the
// directory. What it reports is the file it added the line to and that same line.
struct Registered {
  std::string addedBy, command, error;
};
// The three variables are set for the length of this call and put back on return. ensureInPath has
// three outcomes: an error, success with nothing to do, and a line added. The second gets a marker
// text in the error field, so a test expecting an empty error also fails if nothing was
// registered.
Registered registerDir(const fs::path& dir, const std::string& shell, const fs::path& home) {
  const testsupport::ScopedEnv homeEnv("HOME", home.string());
  const testsupport::ScopedEnv shellEnv("SHELL", shell);
  const testsupport::ScopedEnv path("PATH", "/usr/bin:/bin");
  auto r = ensureInPath(dir);
  if (!r) return {"", "", r.error().message()};
  if (!*r) return {"", "", "<already on PATH>"};
  return {(*r)->addedBy, (*r)->shellCommand, ""};
}

TEST_F(Dir, ProfileAndLinePerShell) {
  const fs::path home = dir / "u";
  const std::string h = home.string();
  struct Case {
    std::string shell;
    fs::path dir;
    std::string profile, line;
  };
  // The shell is recognised by the last element of SHELL, so bash and /bin/bash are the same; dash
  // and an empty value fall back to .profile. The row with user2 has a directory whose text begins
  // like the home directory u but is not inside it, so $HOME must not be put in. Dollar signs and
  // quotes in a path are escaped, while the $HOME in front stays active.
  const std::vector<Case> cases = {
      {"/bin/bash", home / ".local/bin", h + "/.bashrc", R"(export PATH="$HOME/.local/bin:$PATH")"},
      {"/usr/bin/zsh", home / ".local/bin", h + "/.zshrc", R"(export PATH="$HOME/.local/bin:$PATH")"},
      {"/usr/bin/fish", home / ".local/bin", h + "/.config/fish/config.fish", R"(fish_add_path "$HOME/.local/bin")"},
      {"/bin/dash", home / ".local/bin", h + "/.profile", R"(export PATH="$HOME/.local/bin:$PATH")"},
      {"/bin/csh", home / ".local/bin", h + "/.cshrc", R"(setenv PATH "$HOME/.local/bin:$PATH")"},
      {"/usr/bin/tcsh", home / ".local/bin", h + "/.cshrc", R"(setenv PATH "$HOME/.local/bin:$PATH")"},
      {"", home / ".local/bin", h + "/.profile", R"(export PATH="$HOME/.local/bin:$PATH")"},
      {"bash", "/opt/tools", h + "/.bashrc", R"(export PATH="/opt/tools:$PATH")"},
      {"bash", dir / "user2/bin", h + "/.bashrc", "export PATH=\"" + (dir / "user2/bin").string() + ":$PATH\""},
      {"bash", home / "my $dir", h + "/.bashrc", R"(export PATH="$HOME/my \$dir:$PATH")"},
      {"fish", "/opt/a\"b", h + "/.config/fish/config.fish", R"(fish_add_path "/opt/a\"b")"},
  };
  for (const auto& c : cases) {
    // Each row starts without a home directory, so the profile and the directories above it have
    // to be created, and its whole content can be compared.
    fs::remove_all(home);
    const auto r = registerDir(c.dir, c.shell, home);
    EXPECT_EQ(r.error, "") << c.shell;
    EXPECT_EQ(r.addedBy, c.profile) << c.shell;
    EXPECT_EQ(r.command, c.line) << c.shell << " " << c.dir;
    EXPECT_EQ(readFile(c.profile), "# added by velk\n" + c.line + "\n") << c.shell;
  }

  // On PATH already: nothing is written and nothing reported.
  fs::remove_all(home);
  const testsupport::ScopedEnv homeEnv("HOME", h);
  const testsupport::ScopedEnv path("PATH", "/usr/bin:" + h + "/.local/bin");
  auto r = ensureInPath(home / ".local/bin");
  ASSERT_TRUE(r) << r.error().message();
  // Success with an empty value inside: the directory was on PATH and there is nothing to tell the
  // user.
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(home));
}

TEST_F(Dir, RegistrationAppendsOnceUnderAComment) {
  const fs::path bin = dir / ".local" / "bin";
  writeFile(dir / ".bashrc", "alias ll='ls -l'");  // no final line feed
  EXPECT_EQ(registerDir(bin, "/bin/bash", dir).error, "");
  // The second call still sees a PATH without the directory, so it is the line in the profile that
  // keeps it from adding another.
  EXPECT_EQ(registerDir(bin, "/bin/bash", dir).error, "");
  // The missing line feed is supplied first, then a blank line sets the entry apart; without that
  // line feed the comment would be glued to the alias.
  EXPECT_EQ(readFile(dir / ".bashrc"),
            "alias ll='ls -l'\n\n# added by velk\nexport PATH=\"$HOME/.local/bin:$PATH\"\n");

  // fish: the configuration directory is created as needed.
  EXPECT_EQ(registerDir(bin, "/usr/bin/fish", dir).error, "");
  EXPECT_EQ(readFile(dir / ".config/fish/config.fish"), "# added by velk\nfish_add_path \"$HOME/.local/bin\"\n");

  // The line typed by the user, without the comment, counts too.
  writeFile(dir / ".zshrc", "export PATH=\"$HOME/.local/bin:$PATH\"\n");
  EXPECT_EQ(registerDir(bin, "zsh", dir).error, "");
  EXPECT_EQ(readFile(dir / ".zshrc"), "export PATH=\"$HOME/.local/bin:$PATH\"\n");

  // The profile line really puts the directory on PATH for a new shell.
  writeFile(dir / ".profile", "");
  EXPECT_EQ(registerDir(bin, "sh", dir).error, "");
  platform::RunOptions o;
  // Reads the profile in a fresh shell and prints PATH without a line feed, so the output can be
  // compared as it is. Single quotes around the format are not needed, as it holds no blanks.
  o.argv = {"/bin/sh", "-c", ". \"$HOME/.profile\"; printf %s \"$PATH\""};
  o.env = platform::EnvList{"HOME=" + dir.string(), "PATH=/usr/bin:/bin"};
  auto r = platform::run(o);
  ASSERT_TRUE(r);
  // The profile holds $HOME as text, and the new shell turns it into the real path; the directory
  // comes first, ahead of the system ones.
  EXPECT_EQ(r->out, bin.string() + ":/usr/bin:/bin");

  // A directory in the profile's place makes reading fail, and the error has to name the file.
  fs::create_directories(dir / "ro" / ".bashrc");
  const auto bad = registerDir(bin, "bash", dir / "ro");
  EXPECT_TRUE(bad.error.starts_with("reading " + (dir / "ro/.bashrc").string() + ": ")) << bad.error;
}

TEST(Progress, ShownOnlyOnAPlainTerminal) {
  struct Case {
    bool tty;
    std::optional<std::string> noColor, term;
    bool want;
  };
  // An empty noColor counts as not set, while any text in it, here 1, turns the display off. A
  // missing term does no harm, but dumb rules it out, as such a terminal cannot redraw a line.
  const std::vector<Case> cases = {
      {true, std::nullopt, "xterm-256color", true}, {true, std::nullopt, std::nullopt, true},
      {false, std::nullopt, "xterm", false},        {true, "1", "xterm", false},
      {true, "", "xterm", true},                    {true, std::nullopt, "dumb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(progressWanted(c.tty, c.noColor, c.term), c.want);
}

TEST(Progress, FormatsBytesTotalAndRate) {
  // Units step by 1024, and plain bytes have no decimals: 1536 / 1024 gives 1.5 KiB.
  EXPECT_EQ(formatBytes(512), "512 B");
  EXPECT_EQ(formatBytes(1536), "1.5 KiB");
  EXPECT_EQ(formatBytes(50.0 * 1024 * 1024), "50.0 MiB");
  EXPECT_EQ(formatBytes(3.0 * 1024 * 1024 * 1024), "3.0 GiB");
  EXPECT_EQ(formatProgress(1536, 50 * 1024 * 1024, 2 * 1024 * 1024), "1.5 KiB / 50.0 MiB  2.0 MiB/s");
  // A total of 0 means that the size is not known, and the slash and total are left out.
  EXPECT_EQ(formatProgress(100, 0, 50), "100 B  50 B/s");
}

TEST(Progress, RedrawsInPlaceAtMostTenTimesASecondAndClears) {
  using namespace std::chrono;
  steady_clock::time_point now{};
  std::ostringstream out;
  {
    // The clock is passed in and moved by hand, so the timing rules are tested without waiting.
    ProgressDisplay p(out, true, [&] { return now; });
    now += milliseconds(50);
    p.update(1024, 4 * 1024 * 1024);  // a download this quick shows nothing
    now += milliseconds(450);
    // The first line drawn, 500 ms after the start: 1 MiB in half a second is 2.0 MiB/s.
    p.update(1024 * 1024, 4 * 1024 * 1024);
    now += milliseconds(50);
    p.update(2 * 1024 * 1024, 4 * 1024 * 1024);  // too soon: not drawn
    now += milliseconds(450);
    // The rate is the average since the start: 3 MiB after one second is 3.0 MiB/s. Measured from
    // the last line drawn it would be 2 MiB in half a second, or 4.0.
    p.update(3 * 1024 * 1024, 4 * 1024 * 1024);
  }  // the destructor wipes the line
  // Each redraw goes back to the start of the line and erases it to the end, so a shorter text
  // leaves no remains. The last such sequence has no text after it and comes from the destructor.
  EXPECT_EQ(out.str(),
            "\r\033[K  1.0 MiB / 4.0 MiB  2.0 MiB/s"
            "\r\033[K  3.0 MiB / 4.0 MiB  3.0 MiB/s"
            "\r\033[K");

  std::ostringstream quiet;
  {
    // Switched off, the display must stay silent even past the initial delay, in finish and in the
    // destructor, so that redirected output gets no control sequences.
    ProgressDisplay p(quiet, false, [&] { return now; });
    now += milliseconds(500);
    p.update(1, 2);
    p.finish();
  }
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace velk::installer
