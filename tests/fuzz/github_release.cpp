// The GitHub API's release JSON, one release or a page of them, and what velk does with it
// before any download: choosing a release by its tag and checking the published digest.

#include "fuzz.h"
#include "installer/download.h"
#include "installer/release.h"

namespace {

void useRelease(const velk::installer::GithubRelease& release) {
  (void)velk::installer::findAsset(release, "tool.tar.gz");
  for (const auto& asset : release.Assets) {
    (void)velk::installer::checkAssetName(asset.Name);
    (void)velk::installer::verifyDigestHex(std::string(64, '0'), asset);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velk::installer;
  const std::string_view text = velk::fuzz::asText(data, size);
  if (auto one = parseRelease(text)) useRelease(*one);
  if (auto page = parseReleases(text)) {
    for (const auto& release : *page) useRelease(release);
    (void)chooseRelease(*page, "");
    (void)chooseRelease(*page, ">=1.2.0 <3");
  }
  return 0;
}
