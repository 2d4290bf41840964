#include "platform/tempdir.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "platform/system.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>

#include <random>

#include "platform/file.h"
#include "platform/unicode.h"
#endif

namespace velk::platform {

namespace fs = std::filesystem;

namespace {

// The list RemoveOnSignal keeps, read by the signal handler: fixed slots, no allocation, each
// slot's state changed only by compare-and-swap, so that a handler running on any thread at
// any moment reads only whole paths.
enum SlotState : int { kFree, kFilling, kListed, kRemoving };
constexpr std::size_t kSlots = 32;       // far more than velk ever has at once
constexpr std::size_t kSlotChars = 1024;  // longer paths are not listed
struct Slot {
  std::atomic<int> state{kFree};
  fs::path::value_type path[kSlotChars]{};
};
Slot gSlots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

}  // namespace

void removeListedTemporaries() noexcept {
  // Files first, then directories, which are empty once their files are gone.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& slot : gSlots) {
      int listed = kListed;
      if (pass == 0 && !slot.state.compare_exchange_strong(listed, kRemoving)) continue;
      if (pass == 1 && slot.state.load() != kRemoving) continue;
#ifdef _WIN32
      if (pass == 0) ::_wunlink(slot.path); else ::_wrmdir(slot.path);
#else
      if (pass == 0) ::unlink(slot.path); else ::rmdir(slot.path);
#endif
    }
  }
}

namespace {

// Whether `name` is PREFIX, a pid, then SEP and at least one character of `tail`, and if so the
// pid.
std::optional<long> pidIn(std::string_view name, std::string_view prefix, char sep, bool (*tail)(char)) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t digits = name.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos || digits > 9 || name[digits] != sep) return std::nullopt;
  const std::string_view rest = name.substr(digits + 1);
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), tail)) return std::nullopt;
  return std::stol(std::string(name.substr(0, digits)));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A leftover of a velk run that is gone: not ours, and no process has that id now.
bool deadOwner(long pid) { return pid != currentPid() && !processExists(pid); }

}  // namespace

#ifdef _WIN32
Result<TempDir> TempDir::create(std::string_view prefix) {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return fail(Error("GetTempPath: " + win32ErrorText(::GetLastError())));
  const std::filesystem::path base(std::wstring(buf, n));
  sweepDeadDirs(base, prefix);
  constexpr std::wstring_view letters = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::filesystem::path dir;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = widen(prefix) + std::to_wstring(currentPid()) + L"-";
    for (int i = 0; i < 10; ++i) name += letters[random() % letters.size()];
    dir = base / name;
    if (::_wmkdir(dir.c_str()) == 0) return TempDir(dir);
    if (errno != EEXIST) break;
  }
  return fail(osError("mkdir", pathText(dir), errno));
}
#else
Result<TempDir> TempDir::create(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(Error(ec.message()));
  sweepDeadDirs(base, prefix);
  std::string tmpl = (base / (std::string(prefix) + std::to_string(currentPid()) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(osError("mkdtemp", tmpl, errno));
  return TempDir(std::filesystem::path(tmpl));
}
#endif

void TempDir::sweepDeadDirs(const fs::path& base, std::string_view prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = pidIn(pathText(it->path().filename()), prefix, '-', isAlnum);
    std::error_code statEc;
    if (!pid || !fs::is_directory(it->symlink_status(statEc)) || statEc || !deadOwner(*pid)) continue;
    std::error_code removeEc;
    fs::remove_all(it->path(), removeEc);
  }
}

TempDir::TempDir(fs::path p) : path_(std::move(p)), listed_(path_) {}

fs::path tempPathFor(const fs::path& target, std::uint64_t n) {
  const std::string name =
      "." + pathText(target.filename()) + ".tmp-" + std::to_string(currentPid()) + "-" + std::to_string(n);
  return target.parent_path() / fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

void sweepDeadTemps(const fs::path& target) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = "." + pathText(target.filename()) + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = pidIn(pathText(it->path().filename()), prefix, '-', isDigit);
    std::error_code statEc;
    if (!pid || !fs::is_regular_file(it->symlink_status(statEc)) || statEc || !deadOwner(*pid)) continue;
    removeFile(it->path());
  }
}

RemoveOnSignal::RemoveOnSignal(const fs::path& path) {
  const auto& text = path.native();
  if (text.size() >= kSlotChars) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    int free = kFree;
    if (!gSlots[i].state.compare_exchange_strong(free, kFilling)) continue;
    std::copy(text.begin(), text.end(), gSlots[i].path);
    gSlots[i].path[text.size()] = 0;
    gSlots[i].state.store(kListed);
    slot_ = static_cast<int>(i);
    return;
  }
}

RemoveOnSignal::RemoveOnSignal(RemoveOnSignal&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }

RemoveOnSignal& RemoveOnSignal::operator=(RemoveOnSignal&& other) noexcept {
  if (this != &other) {
    keep();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void RemoveOnSignal::keep() noexcept {
  if (slot_ < 0) return;
  // A handler already removing it is ending velk; the slot is left to it.
  int listed = kListed;
  gSlots[slot_].state.compare_exchange_strong(listed, kFree);
  slot_ = -1;
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), listed_(std::move(other.listed_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    listed_ = std::move(other.listed_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  listed_.keep();
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
#ifdef _WIN32
  // Windows refuses to delete a read-only file (a store binary written without the write bit,
  // for one); clear the attribute everywhere and try once more.
  if (ec) {
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    ec.clear();
    std::filesystem::remove_all(path_, ec);
  }
#endif
  path_.clear();
}

}  // namespace velk::platform
