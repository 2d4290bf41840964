/*
 * Runs the fetching of remote recipes against a real HTTP server on the loopback address, with a
 * scratch directory as HOME. Tests set the body to serve or seed a cache file of a chosen age,
 * fetch a URL, and then compare the returned path, the file's content and the number of requests.
 * An empty path means there was nothing to use, and loading then gives the built-in table alone.
 * The server runs on a thread of its own, which has to be stopped and joined before the fixture
 * goes away.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "installer/recipes.h"
#include "installer/remote.h"
#include "state/paths.h"
#include "installer_support.h"

namespace velk::installer {
namespace {

using namespace std::chrono_literals;
using testsupport::modeOf;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

// Defines one tool the catalogue lacks, so a load that uses it gives 93 + 1 = 94 recipes.
const std::string kRemote = "mytool:\n  linux:\n    - npm: mytool\n";

// The handlers run on the server's threads. Only hits_ is atomic, so a test sets body_ before it
// sends a request and reads the recorded headers after the fetch has returned.
class RemoteRecipesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/recipes.yaml", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      userAgent_ = req.get_header_value("User-Agent");
      authorization_ = req.has_header("Authorization");
      res.set_content(body_, "text/yaml");
    });
    server_.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.status = 404;
    });
    // Redirects do not count themselves: a fetch of /moved-away raises hits_ by one, for /missing.
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/recipes.yaml", 301);
    });
    server_.Get("/moved-away", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/missing", 301);
    });
    // Answers well after the 100 ms limit that SlowServerTimesOut sets.
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(600ms);
      res.set_content("late: {}\n", "text/yaml");
    });
    // The system picks a free port, and binding before the thread starts means url() has the
    // number from then on.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // Listening blocks, hence the thread. The wait that follows matters because stop() has no
    // effect on a server that is not running yet, and the join would then hang.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    // Must come before the join, as it is what makes the listening call return.
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  fs::path cacheFile(const std::string& u) const { return state::recipeCacheFile(home_ / ".velk", u); }

  // A cache file for `u` holding `content`, last written `age` ago.
  void seedCache(const std::string& u, const std::string& content, std::chrono::minutes age) {
    fs::create_directories(cacheFile(u).parent_path());
    writeFile(cacheFile(u), content);
    // Set after the write, which would otherwise bring the time back to now.
    fs::last_write_time(cacheFile(u), fs::file_time_type::clock::now() - age);
  }

  // Declared before homeEnv_, whose initializer reads its path; members are built in this order.
  ScratchDir home_;
  ScopedEnv homeEnv_{"HOME", home_.path.string()};
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::string body_ = kRemote;
  std::string userAgent_;
  bool authorization_ = false;
};

TEST(CacheFileForURL, DigestNames) {
  // SHA-256 of "abc", the standard test vector.
  EXPECT_EQ(state::recipeCacheFile("/h/.velk", "abc"),
            fs::path("/h/.velk/cache/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.yaml"));
  EXPECT_EQ(state::recipeCacheFile("/h/.velk", "https://a.test/velk/recipes.yaml"),
            state::recipeCacheFile("/h/.velk", "https://a.test/velk/recipes.yaml"));
  // The name is a digest of the URL's text, so one missing letter leads to another file.
  EXPECT_NE(state::recipeCacheFile("/h/.velk", "https://a.test/velk/recipes.yaml"),
            state::recipeCacheFile("/h/.velk", "https://a.test/velk/recipes.yml"));
}

TEST_F(RemoteRecipesTest, DownloadsOnceAndCaches) {
  const fs::path got = FetchRemoteRecipes(url("/recipes.yaml"));
  EXPECT_EQ(got, cacheFile(url("/recipes.yaml")));
  EXPECT_EQ(readFile(got), kRemote);
  EXPECT_EQ(hits_, 1);
  EXPECT_EQ(userAgent_, "velk/0.9.0");
  EXPECT_FALSE(authorization_);
  EXPECT_EQ(modeOf(got), 0644);
  EXPECT_EQ(modeOf(got.parent_path()), 0755);
  EXPECT_EQ(modeOf(home_ / ".velk"), 0700);

  EXPECT_EQ(FetchRemoteRecipes(url("/recipes.yaml")), got);
  EXPECT_EQ(hits_, 1) << "a fresh cache file needs no request";

  // The cache file written above is still fresh and serves this load too.
  auto table = LoadRecipesWithRemote(url("/recipes.yaml"));
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(table->size(), 94u);
  EXPECT_TRUE(table->contains("mytool"));
}

TEST_F(RemoteRecipesTest, AgeDecidesWhetherToAsk) {
  // The ages lie a minute on either side of one hour: at 59 minutes no request is made, at 61
  // there is one.
  const struct {
    std::chrono::minutes age;
    std::string path;
    int hits;
    std::string content;
  } cases[] = {
      {59min, "/recipes.yaml", 0, "old: {}\n"},
      {61min, "/recipes.yaml", 1, kRemote},
      {61min, "/missing", 1, "old: {}\n"},     // failed refresh: the stale copy stays in use
      {61min, "/moved-away", 1, "old: {}\n"},  // a redirect to a 404 fails the same way
      {60min * 24 * 30, "/missing", 1, "old: {}\n"},
  };
  for (const auto& c : cases) {
    hits_ = 0;
    // Several cases share a URL and so a cache file; seeding again undoes what the case before
    // left there.
    seedCache(url(c.path), "old: {}\n", c.age);
    const fs::path got = FetchRemoteRecipes(url(c.path));
    EXPECT_EQ(got, cacheFile(url(c.path))) << c.path;
    EXPECT_EQ(hits_, c.hits) << c.path << " " << c.age.count();
    EXPECT_EQ(readFile(got), c.content) << c.path;
  }
}

TEST_F(RemoteRecipesTest, NothingToUse) {
  // Ports that refuse, answers that are not 200, and local paths that are never opened.
  ScratchDir other;
  writeFile(other / "recipes.yaml", kRemote);
  for (const std::string& u : {url("/missing"), url("/moved-away"), std::string("http://127.0.0.1:1/recipes.yaml"),
                               (other / "recipes.yaml").string(), "file://" + (other / "recipes.yaml").string(),
                               std::string()}) {
    EXPECT_EQ(FetchRemoteRecipes(u), fs::path()) << u;
    auto table = LoadRecipesWithRemote(u);
    ASSERT_TRUE(table) << u;
    EXPECT_EQ(table->size(), 93u) << u;
  }
  // The directory may have been created, but a failed download must leave no file in it.
  EXPECT_FALSE(fs::exists(home_ / ".velk" / "cache") && !fs::is_empty(home_ / ".velk" / "cache"));
}

TEST_F(RemoteRecipesTest, RedirectIsFollowed) {
  EXPECT_EQ(readFile(FetchRemoteRecipes(url("/moved"))), kRemote);
}

TEST_F(RemoteRecipesTest, InvalidRemoteFileFailsTheLoad) {
  body_ = "mytool:\n  linux: npm\n";
  // Fetching stores the body without parsing it, so the broken text is cached and its path
  // returned. The fault appears only on loading, which fails and does not fall back to the
  // built-in table.
  EXPECT_EQ(FetchRemoteRecipes(url("/recipes.yaml")), cacheFile(url("/recipes.yaml")));
  auto table = LoadRecipesWithRemote(url("/recipes.yaml"));
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().message(), "parsing external recipes: tool \"mytool\": line 2: linux must be a list");
}

TEST_F(RemoteRecipesTest, UnwritableCacheFileFallsBackToTmp) {
  fs::create_directories(cacheFile(url("/recipes.yaml")));  // a directory where the file belongs
  fs::path want = cacheFile(url("/recipes.yaml"));
  // Appends to the file name itself, giving a name that ends in ".yaml.tmp".
  want += ".tmp";
  EXPECT_EQ(FetchRemoteRecipes(url("/recipes.yaml")), want);
  EXPECT_EQ(readFile(want), kRemote);
  EXPECT_EQ(modeOf(want), 0644);
  // With the download failing as well, a directory is no stale copy to load.
  EXPECT_EQ(FetchRemoteRecipes(url("/missing")), fs::path());
  fs::create_directories(cacheFile(url("/missing")));
  EXPECT_EQ(FetchRemoteRecipes(url("/missing")), fs::path());
}

TEST_F(RemoteRecipesTest, UnwritableCacheDirGivesNothing) {
  fs::create_directories(home_ / ".velk");
  writeFile(home_ / ".velk" / "cache", "a file where the directory belongs");
  // An unusual mode, so that any change to the file's permissions would show below.
  fs::permissions(home_ / ".velk" / "cache", fs::perms(0640));
  EXPECT_EQ(FetchRemoteRecipes(url("/recipes.yaml")), fs::path());
  // The directory is found unusable before anything is asked of the server.
  EXPECT_EQ(hits_, 0);
  EXPECT_EQ(modeOf(home_ / ".velk" / "cache"), 0640) << "left as it was";
}

TEST_F(RemoteRecipesTest, SizeCap) {
  const struct {
    // 1048576 is 1024 * 1024, the largest body kept; one byte more is refused.
    size_t size;
    bool kept;
  } cases[] = {{1048576, true}, {1048577, false}};
  for (const auto& c : cases) {
    // "# " and the newline take three bytes, so the body is exactly c.size long, and it is a valid
    // YAML comment.
    body_ = "# " + std::string(c.size - 3, 'x') + "\n";
    // The query gives each case its own cache file, while the server still matches the same route.
    const std::string u = url("/recipes.yaml") + "?size=" + std::to_string(c.size);
    seedCache(u, "old: {}\n", 61min);
    const fs::path got = FetchRemoteRecipes(u);
    EXPECT_EQ(got, cacheFile(u));
    // Over the cap the download counts as failed: the old copy stays, never a cut one.
    EXPECT_EQ(readFile(got).size(), c.kept ? c.size : 8u) << c.size;
  }
}

TEST_F(RemoteRecipesTest, SlowServerTimesOut) {
  EXPECT_EQ(detail::fetchRemoteRecipes(url("/slow"), 100ms), fs::path());
  auto body = detail::download(url("/slow"), 100ms);
  ASSERT_FALSE(body);
  // Only the start is compared, as the cause after it is not fixed here.
  EXPECT_TRUE(body.error().message().starts_with("fetching " + url("/slow") + ": ")) << body.error().message();
}

TEST_F(RemoteRecipesTest, DownloadErrors) {
  auto missing = detail::download(url("/missing"), 60000ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "fetching " + url("/missing") + ": HTTP 404");
  auto redirected = detail::download(url("/moved-away"), 60000ms);
  ASSERT_FALSE(redirected);
  // The message names the URL that was asked for, not the one the redirect led to.
  EXPECT_EQ(redirected.error().message(), "fetching " + url("/moved-away") + ": HTTP 404");
}

TEST_F(RemoteRecipesTest, ClearRecipeCache) {
  EXPECT_TRUE(ClearRecipeCache()) << "no cache directory is no error";

  seedCache(url("/recipes.yaml"), kRemote, 1min);
  // This file lies beside the cache directory and is cleared with it, while accounts.json must
  // survive.
  writeFile(home_ / ".velk" / "recipes.yaml", kRemote);
  writeFile(home_ / ".velk" / "accounts.json", "{}");
  auto cleared = ClearRecipeCache();
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_FALSE(fs::exists(home_ / ".velk" / "cache"));
  EXPECT_FALSE(fs::exists(home_ / ".velk" / "recipes.yaml"));
  EXPECT_TRUE(fs::exists(home_ / ".velk" / "accounts.json"));

  // After clearing, the next fetch asks again.
  EXPECT_EQ(readFile(FetchRemoteRecipes(url("/recipes.yaml"))), kRemote);
  // The seeded copy was a minute old and would have been used without a request, so one hit shows
  // it is gone.
  EXPECT_EQ(hits_, 1);
}

}  // namespace
}  // namespace velk::installer
