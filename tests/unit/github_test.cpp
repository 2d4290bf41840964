// GitHub release installs against a loopback stand-in for the API and its downloads.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "github_server.h"
#include "installer/download.h"
#include "installer/installer.h"
#include "installer/store.h"
#include "platform/sha256.h"
#include "platform/fileio.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace velk::installer {
namespace {

namespace fs = std::filesystem;
using test::FakeGithub;
using test::makeArchive;

// Sets process variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Only the first call for a name records the old value. A test that changes PATH again after
  // SetUp still gets back the value from before the test, not the one SetUp chose.
  void set(const std::string& name, const std::string& value) {
    if (!saved_.contains(name)) {
      // getenv returns null for an unset variable, which is kept as nullopt so that it differs
      // from one set to empty text. The text is copied here because the setenv below may
      // invalidate the pointer.
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Variables that did not exist before are removed rather than set to empty, since programs can
  // tell the two apart.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

using testsupport::readFile;
using testsupport::writeFile;

using testsupport::modeOf;

// Lists everything below dir, directories included, as sorted relative paths, because the iterator
// gives no fixed order. A missing dir yields an empty list, so comparing with an empty list does
// not prove that dir exists.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The progress line of every GitHub install through the installer.
const std::string kVia = "  Installing tool via github...\n";

// Points the installer at a loopback server and at scratch directories through environment
// variables, so each test starts with an empty home and project. Members are destroyed in reverse
// order: env is declared after gh, so the variables are restored before the server object goes
// away.
class GithubInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp_.path;
    home = root / "home";
    project = root / "project";
    tmpdir = root / "tmp";
    for (const auto& d : {home, project, tmpdir}) fs::create_directories(d);
    env.set("VELK_GITHUB_API_URL", gh.url());
    env.set("HOME", home.string());
    // The home's .local/bin is deliberately not on this PATH, so a global install has to register
    // it. A test that wants the opposite sets PATH again.
    env.set("PATH", "/usr/bin:/bin");
    env.set("SHELL", "/bin/bash");
    env.set("TMPDIR", tmpdir.string());
  }

  // A zip and a tar.gz release asset holding the program "tool".
  std::string zipAsset(const std::string& text) {
    // The program sits one directory down, so the installer has to find "tool" below the archive's
    // top level.
    return makeArchive("zip", {{.path = "tool-1/README", .content = "r"}, {.path = "tool-1/tool", .content = text}});
  }
  // The program is stored as 0644, so the 0755 that the tests expect on the installed file has to
  // come from the installer and not from the archive.
  std::string tarAsset(const std::string& text) {
    return makeArchive("tar.gz", {{.path = "tool", .content = text, .mode = 0644}});
  }

  // The tool "tool" installed by the GitHub method "REPO ASSET BINARY", globally without a
  // project directory, into its store with one.
  Result<void> install(const std::string& repo, const std::string& asset, const std::string& binary,
                       const fs::path& projectDir = {}, const std::string& constraint = "") {
    // The three parts are joined with spaces inside one quoted YAML text, so none of them may
    // contain a space or a single quote.
    auto recipes = parseRecipes("tool:\n  linux:\n    - github: '" + repo + " " + asset + " " + binary + "'\n");
    if (!recipes) return fail(recipes.error());
    // The host is fixed to linux/amd64 without root, so the result does not depend on the machine
    // running the test. Each call makes a new Installer but shares out and err, which grow until a
    // test clears them.
    return Installer(*recipes, HostInfo{"linux", "amd64", false}, out, err).InstallWithOptions("tool", projectDir, constraint);
  }

  FakeGithub gh;
  ScopedEnv env;
  testsupport::ScratchDir tmp_{"velk-gh-"};
  fs::path root, home, project, tmpdir;
  std::ostringstream out, err;
};

TEST_F(GithubInstall, GlobalInstallOfTheLatestReleaseFromZipAndTarGz) {
  // The second round installs over the file left by the first, so replacing an existing program is
  // covered too.
  for (const std::string kind : {"zip", "tar.gz"}) {
    SCOPED_TRACE(kind);
    const std::string bytes = kind == "zip" ? zipAsset("#!/bin/sh\necho zip\n") : tarAsset("#!/bin/sh\necho tgz\n");
    const std::string assetName = "tool-linux." + kind;
    // An unwanted asset is listed first, so taking the first entry instead of matching the name
    // would fail.
    gh.setLatest(FakeGithub::release("v1.4.0", {gh.asset("other.zip", "x"), gh.asset(assetName, bytes)}));
    out.str("");
    // Both rounds expect the full note. The first install edits .bashrc but not this process's
    // PATH, so the second one still finds the directory missing and says so again.
    err.str("");
    auto r = install("acme/tool", assetName, "tool");
    ASSERT_TRUE(r) << r.error().message();
    const fs::path bin = home / ".local" / "bin";
    EXPECT_EQ(out.str(), kVia + "  Downloading " + assetName + " from v1.4.0...\n  OK  tool installed to " + bin.string() + "\n");
    // Not on this PATH: the user is told where it is added and how to add it here.
    EXPECT_EQ(err.str(), "  Note: " + bin.string() + " is not on this shell's PATH; " + (home / ".bashrc").string() +
                             " now adds it for new shells.\n"
                             "  To use it in this shell, run: export PATH=\"$HOME/.local/bin:$PATH\"\n");
    EXPECT_EQ(readFile(bin / "tool"), kind == "zip" ? "#!/bin/sh\necho zip\n" : "#!/bin/sh\necho tgz\n");
    EXPECT_EQ(modeOf(bin / "tool"), 0755);
    EXPECT_EQ(tree(tmpdir), std::vector<std::string>{}) << "the download directory is removed";
  }
  // ~/.local/bin was not on PATH: registered once in the bash profile, although installed twice.
  EXPECT_EQ(readFile(home / ".bashrc"), "# added by velk\nexport PATH=\"$HOME/.local/bin:$PATH\"\n");
  // Two requests per install, the release and then the one matching asset; other.zip is never
  // fetched.
  EXPECT_EQ(gh.requests(), (std::vector<std::string>{"/repos/acme/tool/releases/latest", "/download/tool-linux.zip",
                                                      "/repos/acme/tool/releases/latest", "/download/tool-linux.tar.gz"}));
  // The version is spelled out here, so this line has to change together with the version velk
  // sends.
  for (const auto& agent : gh.userAgents()) EXPECT_EQ(agent, "velk/0.9.0");
}

TEST_F(GithubInstall, PlainFileAssetOnPathAlreadyChangesNoProfile) {
  env.set("PATH", "/usr/bin:" + (home / ".local/bin").string());
  // The asset name has no archive ending, so its bytes are installed as they are and nothing is
  // unpacked.
  gh.setLatest(FakeGithub::release("v2.0.0", {gh.asset("tool-linux-amd64", "BINARY")}));
  auto r = install("acme/tool", "tool-linux-amd64", "tool.exe");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(err.str(), "") << "nothing to say about a directory already on PATH";
  // The ".exe" of a recipe's binary name is dropped for the file it writes.
  EXPECT_EQ(tree(home), (std::vector<std::string>{".local", ".local/bin", ".local/bin/tool"}));
  EXPECT_EQ(readFile(home / ".local/bin/tool"), "BINARY");
  EXPECT_EQ(modeOf(home / ".local/bin/tool"), 0755);
}

TEST_F(GithubInstall, PathRegistrationFailureIsOnlyAWarning) {
  fs::create_directories(home / ".bashrc" / "x");  // a directory where the profile should be
  gh.setLatest(FakeGithub::release("v1.0.0", {gh.asset("tool", "B")}));
  auto r = install("acme/tool", "tool", "tool");
  ASSERT_TRUE(r) << r.error().message();
  const std::string bin = (home / ".local/bin").string();
  // The install has already succeeded at this point. The profile error is wrapped into a warning
  // on err, while out still ends with the usual OK line.
  EXPECT_EQ(err.str(), "  Warning: could not add " + bin + " to PATH: reading " + (home / ".bashrc").string() +
                           ": read " + (home / ".bashrc").string() + ": Is a directory\n"
                           "  Add it manually to use tool from any terminal.\n");
  EXPECT_EQ(out.str(), kVia + "  Downloading tool from v1.0.0...\n  OK  tool installed to " + bin + "\n");
}

TEST_F(GithubInstall, IsolatedInstallWithConstraintThenSkip) {
  const std::string bytes = tarAsset("#!/bin/sh\necho \"tool 1.8.0 $*\"\n");
  // v2.1.0 breaks the constraint. v1.9.0 satisfies it but has its last flag set and must be passed
  // over, which leaves v1.8.0. Its asset is named differently, so picking v1.9.0 would also fail
  // on the missing t.tar.gz.
  gh.setReleases({
      FakeGithub::release("v2.1.0", {gh.asset("t.tar.gz", tarAsset("2.1"))}),
      FakeGithub::release("v1.9.0", {gh.asset("t19.tar.gz", tarAsset("1.9"))}, false, true),
      FakeGithub::release("v1.8.0", {gh.asset("t.tar.gz", bytes)}),
  });
  auto r = install("acme/tool", "t.tar.gz", "tool", project, "<2.0.0");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(out.str(), kVia + "  Downloading t.tar.gz from v1.8.0...\n  OK  tool installed to " +
                           (project / ".velk/store/tool/1.8.0/bin").string() + "\n");
  // The store directory carries the version without the tag's "v": v1.8.0 becomes 1.8.0. The
  // .gitignore did not exist before and is created by the install.
  EXPECT_EQ(tree(project), (std::vector<std::string>{".gitignore", ".velk", ".velk/shims", ".velk/shims/tool",
                                                      ".velk/store", ".velk/store/tool", ".velk/store/tool/1.8.0",
                                                      ".velk/store/tool/1.8.0/bin", ".velk/store/tool/1.8.0/bin/tool"}));
  EXPECT_EQ(readFile(project / ".gitignore"), ".velk/\n");
  EXPECT_EQ(readFile(project / ".velk/shims/tool"), shimText("tool", "1.8.0"));
  EXPECT_FALSE(fs::exists(home / ".bashrc")) << "an isolated install never touches PATH";
  // With a constraint the paged listing is asked instead of releases/latest. Three entries are
  // fewer than a full page, so one page is enough.
  EXPECT_EQ(gh.requests(), (std::vector<std::string>{"/repos/acme/tool/releases?per_page=100&page=1", "/download/t.tar.gz"}));

  out.str("");
  ASSERT_TRUE(install("acme/tool", "t.tar.gz", "tool", project, "<2.0.0"));
  EXPECT_EQ(out.str(), kVia + "  tool 1.8.0 already installed in .velk/store/, skipping\n");
  // Two requests came from the first install. The version has to be resolved again before the
  // store can be checked, which adds the third.
  EXPECT_EQ(gh.requests().size(), 3u) << "only the listing again, no download";
  EXPECT_EQ(readFile(project / ".gitignore"), ".velk/\n");
}

TEST_F(GithubInstall, IsolatedInstallWithoutConstraintUsesLatest) {
  gh.setLatest(FakeGithub::release("v3.0.0", {gh.asset("t.zip", zipAsset("Z"))}));
  // The existing file has no final newline. The installer must add one before its own entry, or
  // the two would join into "node_modules.velk/".
  writeFile(project / ".gitignore", "node_modules");
  ASSERT_TRUE(install("acme/tool", "t.zip", "tool", project));
  // Without a constraint the directory is named "latest" rather than 3.0.0, and the shim refers to
  // that same name.
  EXPECT_EQ(readFile(project / ".velk/store/tool/latest/bin/tool"), "Z");
  EXPECT_EQ(readFile(project / ".velk/shims/tool"), shimText("tool", "latest"));
  EXPECT_EQ(readFile(project / ".gitignore"), "node_modules\n.velk/\n");
}

TEST_F(GithubInstall, ReleasesArePagedByHundred) {
  // The counts lie on both sides of the page size: nothing, one short of a page, exactly one page,
  // and several pages.
  for (const size_t count : {0u, 99u, 100u, 250u}) {
    SCOPED_TRACE(count);
    std::vector<nlohmann::json> list;
    // Tags count down to v0.0.1, so checking the last element below shows that the pages were
    // joined in order up to the end.
    for (size_t i = 0; i < count; ++i) list.push_back(FakeGithub::release("v0.0." + std::to_string(count - i)));
    gh.setReleases(list);
    const size_t before = gh.requests().size();
    auto all = fetchReleases("acme/tool");
    ASSERT_TRUE(all) << all.error().message();
    ASSERT_EQ(all->size(), count);
    if (count > 0) {
      EXPECT_EQ(all->back().TagName, "v0.0.1");
    }
    // A full page may not be the last, so reading goes on until a page comes back short or empty.
    // This gives 1 page for 0 and 99 releases, 2 for 100 (the second one empty) and 3 for 250.
    const size_t pages = count / 100 + 1;
    const auto reqs = gh.requests();
    ASSERT_EQ(reqs.size() - before, pages);
    EXPECT_EQ(reqs.back(), "/repos/acme/tool/releases?per_page=100&page=" + std::to_string(pages));
  }
}

TEST_F(GithubInstall, ConstraintOverAPagedListingFindsTheSecondPage) {
  std::vector<nlohmann::json> list;
  // v5.0.0 to v5.0.99 fill the first page exactly and none satisfies "<5", so the match can only
  // come from page two.
  for (int i = 0; i < 100; ++i) list.push_back(FakeGithub::release("v5.0." + std::to_string(i)));
  list.push_back(FakeGithub::release("v4.2.0"));
  gh.setReleases(list);
  auto rel = fetchLatestReleaseMatching("acme/tool", "<5");
  ASSERT_TRUE(rel) << rel.error().message();
  EXPECT_EQ(rel->TagName, "v4.2.0");
  EXPECT_EQ(gh.requests().size(), 2u);

  auto none = fetchLatestReleaseMatching("acme/tool", "<1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no release found satisfying constraint <1");
}

// Runs every way an install can fail from one table. Each row states the full error text and how
// many requests were made before the failure, and after each row nothing may remain in the
// download directory or the project.
TEST_F(GithubInstall, Failures) {
  const fs::path dest = home / ".local" / "bin";
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string repo, asset, binary, constraint;
    std::string error;
    // Zero means the input was refused before the server was contacted, one that the release
    // lookup was the last step, and two that the asset was requested as well.
    size_t requests;
  };
  // Two rows use this archive. With the wrong digest it is refused after the download; with the
  // right one it passes that check and fails later, because it holds "tool" and not "other".
  const std::string digestBytes = tarAsset("payload");
  const std::string realDigest = platform::sha256Hex(digestBytes);
  const std::string wrong = std::string(64, 'a');
  const std::vector<Case> cases = {
      {"no releases", [&] { gh.setLatest(nullptr); }, "acme/tool", "t.zip", "tool", "",
       "fetching release for acme/tool: GitHub API returned 404", 1},
      {"missing asset", [&] { gh.setLatest(FakeGithub::release("v1.0.0", {gh.asset("t.zip", "x")})); },
       "acme/tool", "t-linux.zip", "tool", "", "no asset matching \"t-linux.zip\" in latest release (v1.0.0)", 1},
      {"download 404", [&] {
         // The asset is listed in the release, but its link leads to a path the server does not
         // know, so the lookup succeeds and only the download fails.
         auto a = gh.asset("gone.zip", "x");
         a["browser_download_url"] = gh.url() + "/download/nothing-here";
         gh.setLatest(FakeGithub::release("v1.0.0", {a}));
       },
       "acme/tool", "gone.zip", "tool", "", "downloading asset: download returned 404", 2},
      {"digest mismatch", [&] { gh.setLatest(FakeGithub::release("v1.0.0", {gh.asset("d.tar.gz", digestBytes, "sha256:" + wrong)})); },
       "acme/tool", "d.tar.gz", "tool", "",
       "checksum mismatch for asset \"d.tar.gz\": expected sha256:" + wrong + ", got sha256:" + realDigest, 2},
      {"binary not in archive", [&] { gh.setLatest(FakeGithub::release("v1.0.0", {gh.asset("d.tar.gz", digestBytes, "sha256:" + realDigest)})); },
       "acme/tool", "d.tar.gz", "other", "", "extracting archive: binary \"other\" not found in tar.gz archive", 2},
      {"no slash", [] {}, "acmetool", "t.zip", "tool", "", "fetching release for acmetool: invalid owner/repo: \"acmetool\"", 0},
      {"no slash with constraint", [] {}, "acmetool", "t.zip", "tool", ">=1",
       "resolving version for tool with constraint >=1: fetching releases for acmetool: invalid owner/repo: \"acmetool\"", 0},
      {"escaping binary", [] {}, "acme/tool", "t.zip", "../../.bashrc", "",
       "invalid binary name \"../../.bashrc\": it must not contain \"..\"", 0},
      {"absolute binary", [] {}, "acme/tool", "t.zip", "/usr/bin/tool", ">=1",
       "invalid binary name \"/usr/bin/tool\": it must be a relative path", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows with an empty setup keep the previous row's release on the server. That does not
    // matter, because they must fail without any request.
    c.setup();
    const size_t before = gh.requests().size();
    out.str("");
    // Without a constraint the install is global, with one it goes to the project's store.
    auto r = c.constraint.empty() ? install(c.repo, c.asset, c.binary)
                                  : install(c.repo, c.asset, c.binary, project, c.constraint);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(gh.requests().size() - before, c.requests);
    EXPECT_EQ(tree(tmpdir), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(project / ".velk")) << "no shim or store is left behind";
  }
  // The digest mismatch was caught before the destination was even created.
  EXPECT_FALSE(fs::exists(dest / "tool"));
  // err is not cleared between the rows, so this covers all of them: failures are returned as
  // errors and not printed as warnings.
  EXPECT_EQ(err.str(), "");
}

TEST_F(GithubInstall, RequestsGiveUpAfterTheClientTimeout) {
  // Answers every GET after 300 ms, well past the 50 ms the client is given below, so both calls
  // have to give up by themselves.
  httplib::Server slow;
  slow.Get("/.*", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content("{}", "application/json");
  });
  // Binding comes before the thread starts, so the port is known when the base address is built.
  const int port = slow.bind_to_any_port("127.0.0.1");
  std::thread t([&] { slow.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  env.set("VELK_GITHUB_API_URL", base);
  const HttpOptions options{std::chrono::milliseconds(50), {}, {}};
  // This call finds the server through the environment variable, while the download below uses the
  // full address in the asset.
  auto rel = fetchLatestRelease("acme/tool", options);
  auto dl = downloadAsset(ReleaseAsset{"file", base + "/file", ""}, options);
  // The server is stopped and its thread joined before any ASSERT. A failing ASSERT returns from
  // the test, and destroying a thread that is still joinable ends the whole process.
  slow.stop();
  t.join();
  ASSERT_FALSE(rel);
  EXPECT_TRUE(rel.error().message().starts_with("fetching release: ")) << rel.error().message();
  ASSERT_FALSE(dl);
  EXPECT_TRUE(dl.error().message().starts_with("downloading asset: downloading " + base + "/file: "))
      << dl.error().message();
}

}  // namespace
}  // namespace velk::installer
