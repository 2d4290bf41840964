// Where HTTPS transfers look for the certificate authorities they trust (POSIX; Windows asks its
// own certificate store).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace velk::platform {
namespace {

// Runs certificatePlaces on made-up inputs: optional values for the two variables, a list of
// candidate bundles, a list of candidate directories, and a flag that decides whether finding
// nothing is an error. The fixture gives each test a fresh scratch directory with two files, one
// directory and a path that is never created. The tests pass each answer through found, which
// flattens a result or an error into one string, so a single comparison covers the file, the
// directory and the origin.
class Certificates : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it, and members are initialized in
  // the order they are declared.
  testsupport::ScratchDir scratch_{"velk-certificates-"};
  std::string bundle_ = (scratch_.path / "bundle.pem").string();
  std::string other_ = (scratch_.path / "other.pem").string();
  std::string hashed_ = (scratch_.path / "hashed").string();
  std::string missing_ = (scratch_.path / "missing").string();

  // The files hold plain words, not certificates, so the expected results depend on a file being
  // readable and not on what is in it.
  void SetUp() override {
    testsupport::writeFile(bundle_, "bundle");
    testsupport::writeFile(other_, "other");
    std::filesystem::create_directory(hashed_);
  }
};

// "file|dir|origin" of the places found, or the error.
std::string found(const Result<CertificatePlaces>& places) {
  if (!places) return "error: " + places.error().message();
  return places->file + "|" + places->dir + "|" + places->origin;
}

// Both candidate lists hold a usable entry, so a case that wrongly fell back to the search would
// show other_ in its result instead of the variable's value. The case with two empty strings does
// fall back, and expects exactly that.
TEST_F(Certificates, TheVariablesReplaceTheSearchAndMustNameWhatTheySay) {
  const std::vector<const char*> bundles = {other_.c_str()};
  const std::vector<const char*> dirs = {hashed_.c_str()};
  // Both entries are real directories, so the list is accepted and comes back whole, colon
  // included.
  const std::string list = hashed_ + ":" + scratch_.path.string();
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> dir;
    std::string want;
  } cases[] = {
      {"a bundle file", bundle_, std::nullopt, bundle_ + "||SSL_CERT_FILE"},
      {"a directory", std::nullopt, hashed_, "|" + hashed_ + "|SSL_CERT_DIR"},
      {"both", bundle_, hashed_, bundle_ + "|" + hashed_ + "|SSL_CERT_FILE and SSL_CERT_DIR"},
      {"a list of directories", std::nullopt, list, "|" + list + "|SSL_CERT_DIR"},
      {"empty values are unset", "", "", other_ + "||" + other_},
      {"a missing file", missing_, std::nullopt,
       "error: SSL_CERT_FILE names \"" + missing_ + "\", which is not a readable file"},
      {"a directory as the file", hashed_, std::nullopt,
       "error: SSL_CERT_FILE names \"" + hashed_ + "\", which is not a readable file"},
      {"a missing directory", std::nullopt, missing_,
       "error: SSL_CERT_DIR names \"" + missing_ + "\", which is not a directory"},
      {"a file as the directory", std::nullopt, bundle_,
       "error: SSL_CERT_DIR names \"" + bundle_ + "\", which is not a directory"},
      {"one bad entry of a list", std::nullopt, hashed_ + ":" + missing_,
       "error: SSL_CERT_DIR names \"" + missing_ + "\", which is not a directory"},
      {"a good directory beside a bad file", missing_, hashed_,
       "error: SSL_CERT_FILE names \"" + missing_ + "\", which is not a readable file"},
      {"control characters are shown escaped", "bad\nname", std::nullopt,
       "error: SSL_CERT_FILE names \"bad\\nname\", which is not a readable file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(found(certificatePlaces({c.file, c.dir, bundles, dirs, true})), c.want) << c.name;
  }
}

// Unusable entries stand ahead of the good one: a missing path and a directory come before
// bundle_, and other_ after it shows that the first match wins. The directory list likewise puts a
// plain file before hashed_.
TEST_F(Certificates, TheSearchTakesTheFirstBundleThenADirectory) {
  const std::vector<const char*> bundles = {missing_.c_str(), hashed_.c_str(), bundle_.c_str(), other_.c_str()};
  const std::vector<const char*> none = {missing_.c_str()};
  const std::vector<const char*> dirs = {missing_.c_str(), bundle_.c_str(), hashed_.c_str()};
  // The directory field stays empty although dirs has a usable entry: once a bundle is found, no
  // directory is reported.
  EXPECT_EQ(found(certificatePlaces({std::nullopt, std::nullopt, bundles, dirs, true})),
            bundle_ + "||" + bundle_);
  EXPECT_EQ(found(certificatePlaces({std::nullopt, std::nullopt, none, dirs, true})),
            "|" + hashed_ + "|" + hashed_);
  // Nothing found: libcurl's own default, or, when it has none, an error that says what to set.
  EXPECT_EQ(found(certificatePlaces({std::nullopt, std::nullopt, none, none, false})), "||");
  // The same list serves for bundles and directories, which is why the message names missing_
  // twice.
  EXPECT_EQ(found(certificatePlaces({std::nullopt, std::nullopt, none, none, true})),
            "error: no certificate authorities found to check HTTPS servers with (looked for " + missing_ +
                " and " + missing_ + "); set SSL_CERT_FILE to a bundle of them or SSL_CERT_DIR to a directory");
}

}  // namespace
}  // namespace velk::platform
