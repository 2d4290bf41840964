// A downloaded release asset: a gzip'd tar (input starting with the gzip magic) or a zip
// (anything else). Whatever the archive holds, extraction writes nothing outside the
// destination directory, and nothing there but the wanted program as a regular file.

#include <sys/stat.h>

#include <system_error>

#include "fuzz.h"
#include "installer/archive.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBinary = "prog";

// What a directory holds, one name a line; for the failure messages.
std::string listing(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    out += "\n  " + it->path().string();
    if (it->is_symlink()) out += " (symbolic link)";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velk;
  const std::string_view bytes = fuzz::asText(data, size);
  const fs::path& scratch = fuzz::scratchDir();
  const bool gzip = bytes.starts_with("\x1f\x8b");
  const fs::path archive = scratch / (gzip ? "asset.tar.gz" : "asset.zip");
  const fs::path parent = scratch / "parent";
  const fs::path dest = parent / "dest";

  std::error_code ec;
  fs::remove_all(parent, ec);
  fs::create_directories(dest, ec);
  fuzz::require(!ec, "cannot create " + dest.string());
  testsupport::writeFile(archive, bytes);

  const auto extracted = installer::extractArchive(archive, dest, kBinary);
  fs::remove(archive, ec);

  for (const auto& entry : fs::directory_iterator(scratch)) {
    fuzz::require(entry.path() == parent, "extraction wrote beside the archive:" + listing(scratch));
  }
  for (const auto& entry : fs::directory_iterator(parent)) {
    fuzz::require(entry.path() == dest, "extraction wrote outside its destination:" + listing(parent));
  }
  fuzz::require(!fs::is_symlink(dest) && fs::is_directory(dest),
                "the destination is no longer a plain directory:" + listing(parent));
  for (const auto& entry : fs::directory_iterator(dest)) {
    struct stat st{};
    const bool plain = lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
    fuzz::require(entry.path().filename() == kBinary && plain && extracted.has_value(),
                  "the destination holds more than the program as a regular file:" + listing(parent));
  }
  if (extracted) {
    fuzz::require(fs::is_regular_file(fs::symlink_status(dest / kBinary)),
                  "extraction succeeded without writing the program:" + listing(parent));
  }
  fs::remove_all(parent, ec);
  return 0;
}
