#pragma once
// The scratch directory of every test binary (unit, end-to-end, fuzz and the Windows ones): a
// fresh directory PREFIX<random> that lives as long as its owner. It is written with the
// standard library alone, so that the Windows end-to-end tests, which run velk.exe without
// linking any of velk's code, share it too, and so that a fault in velk's own temporary
// directory code cannot hide in the fixtures of its tests.

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace velk::testsupport {

class ScratchDir {
 public:
  // Created in `base` (the system's temporary directory unless given), readable by its owner
  // only, as mkdtemp leaves one. The path has no symbolic links in it, so paths velk derives
  // from it compare equal.
  explicit ScratchDir(std::string_view prefix = "velk-test-",
                      const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    namespace fs = std::filesystem;
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = base / (std::string(prefix) + std::to_string(random()));
      std::error_code ec;
      // create_directory reports an existing directory as false, so two tests cannot share one.
      if (!fs::create_directory(candidate, ec)) {
        if (ec) throw std::runtime_error("cannot create a scratch directory in " + base.string() + ": " + ec.message());
        continue;
      }
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
      path = fs::canonical(candidate);
      return;
    }
    throw std::runtime_error("no free scratch directory name in " + base.string());
  }

  // Removes the directory with everything in it; write permission taken away by a test is
  // given back first, and a link is never followed out of the directory.
  ~ScratchDir() {
    namespace fs = std::filesystem;
    if (path.empty() || keep_) return;
    std::error_code ec;  // an entry that stays unchanged is left to remove_all to report
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::end(it); it.increment(ec)) {
      if (it->is_symlink(ec)) continue;
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
  }

  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::filesystem::path operator/(const std::filesystem::path& name) const { return path / name; }

  // Leaves the directory in place at the end, for a process that ends without running
  // destructors and cleans up by other means.
  void keep() { keep_ = true; }

  std::filesystem::path path;

 private:
  bool keep_ = false;
};

}  // namespace velk::testsupport
