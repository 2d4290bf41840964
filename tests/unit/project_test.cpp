// These tests also run on Windows.

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/file.h"
#include "project/project.h"
#include "support/files.h"
#include "unit/portable.h"

namespace velk::project {
namespace {

namespace fs = std::filesystem;

// A temporary home directory for the duration of a test.
class TempHome {
 public:
  fs::path registry() const { return path / ".velk" / "projects.json"; }
  void writeRegistry(const std::string& data) const { testsupport::writeFile(registry(), data); }
  std::string readRegistry() const { return testsupport::readFile(registry()); }

  testsupport::ScratchDir dir{"velk-project-"};
  fs::path path = dir.path;

 private:
  testsupport::ScopedEnv home_{testsupport::kHomeVar, platform::pathText(path)};
};

TEST(projectsFile, EncodesSortedIndentedAndEscaped) {
  const struct {
    std::map<std::string, std::string> projects;
    std::string want;
  } cases[] = {
      {{}, "{}"},
      {{{"web", "/src/web"}}, "{\n  \"web\": \"/src/web\"\n}"},
      {{{"web", "/w"}, {"api", "/a"}, {"Zed", "/z"}, {"\xc3\xa9", "/e"}},
       "{\n  \"Zed\": \"/z\",\n  \"api\": \"/a\",\n  \"web\": \"/w\",\n  \"\xc3\xa9\": \"/e\"\n}"},
      {{{"a<b>&c", "C:\\dir \"x\""}},
       "{\n  \"a\\u003cb\\u003e\\u0026c\": \"C:\\\\dir \\\"x\\\"\"\n}"},
      {{{"tab\tnl\n", "\x01"}}, "{\n  \"tab\\tnl\\n\": \"\\u0001\"\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeProjects(c.projects), c.want);
}

TEST(projectsFile, DecodesWhatItWritesAndTreatsNullAsEmpty) {
  std::map<std::string, std::string> projects{{"a<b>&c", "/x \"y\""}, {"web", "/w"}};
  auto back = decodeProjects(encodeProjects(projects));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, projects);

  auto null = decodeProjects("null\n");
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->empty());
}

TEST(projectsFile, RejectsWhatIsNotAMapOfNamesToPathsAndKeepsIt) {
  TempHome home;
  for (std::string bad : {"", "{", "[\"a\"]", "{\"web\": 3}", "\"text\""}) {
    home.writeRegistry(bad);
    auto r = List();
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message().starts_with("parsing " + platform::pathText(home.registry()) + ": "))
        << r.error().message();
    EXPECT_FALSE(Register("web", "/w")) << bad;
    EXPECT_EQ(home.readRegistry(), bad);
  }
}

TEST(Registry, GetNamesTheRegisteredProjectsWhenTheNameIsUnknown) {
  TempHome home;
  auto none = Get("web");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "project \"web\" not found — no projects registered. Run 'velk init --name web' first");

  ASSERT_TRUE(Register("web", "/src/web"));
  ASSERT_TRUE(Register("api", "/src/api"));
  auto other = Get("cli");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "project \"cli\" not found. Registered projects: api, web");

  auto found = Get("web");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "/src/web");
}

TEST(Registry, RegisteringANameAgainReplacesItsPath) {
  TempHome home;
  ASSERT_TRUE(Register("web", "/old/web"));
  ASSERT_TRUE(Register("api", "/src/api"));
  ASSERT_TRUE(Register("web", "/new/web"));
  EXPECT_EQ(home.readRegistry(), "{\n  \"api\": \"/src/api\",\n  \"web\": \"/new/web\"\n}");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(home.registry().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((home.path / ".velk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
#ifndef _WIN32  // Windows keeps the lock file: its lock is a byte range held on the open file
  EXPECT_FALSE(fs::exists(platform::pathText(home.registry()) + ".lock"));
#endif
}

TEST(Registry, NullFileIsAnEmptyRegistry) {
  TempHome home;
  home.writeRegistry("null");
  auto r = Get("web");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().find("no projects registered") != std::string::npos);
  ASSERT_TRUE(Register("web", "/w"));
  EXPECT_EQ(home.readRegistry(), "{\n  \"web\": \"/w\"\n}");
}

TEST(Registry, CorruptFileFailsBothWaysAndIsNeverOverwritten) {
  TempHome home;
  const std::string corrupt = "{\"web\": \"/w\",";
  home.writeRegistry(corrupt);
  const std::string prefix = "parsing " + platform::pathText(home.registry()) + ": ";
  auto got = Get("web");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with(prefix)) << got.error().message();
  auto reg = Register("api", "/a");
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().message(), got.error().message());
  EXPECT_EQ(home.readRegistry(), corrupt);
#ifndef _WIN32  // Windows keeps the lock file: its lock is a byte range held on the open file
  EXPECT_FALSE(fs::exists(platform::pathText(home.registry()) + ".lock"));
#endif
}

TEST(Registry, UnreadableFileIsAReadError) {
  TempHome home;
  fs::create_directories(home.registry());  // a directory where the file should be
  auto r = Get("web");
  ASSERT_FALSE(r);
  const std::string path = platform::pathText(home.registry());
#ifdef _WIN32
  // Windows refuses to open a directory as a file at all.
  EXPECT_EQ(r.error().message(), "reading " + path + ": open " + path + ": Permission denied");
#else
  EXPECT_EQ(r.error().message(), "reading " + path + ": read " + path + ": Is a directory");
#endif
}

}  // namespace
}  // namespace velk::project
