#include "platform/tempdir.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>

#include <random>

#include "platform/file.h"
#include "platform/unicode.h"
#endif

namespace velk::platform {

namespace {

// The signal caught under a guard, 0 while none came. Only this is touched by the handler,
// which keeps it safe to run at any moment.
volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void noteSignal(int sig) { caughtSignal = sig; }

constexpr std::array<int, 2> kInterrupts = {SIGINT, SIGTERM};

// The handlers the outermost guard replaced; guards only live on velk's main thread.
int guardDepth = 0;
std::array<void (*)(int), kInterrupts.size()> previousHandlers{};

}  // namespace

InterruptGuard::InterruptGuard() {
  if (guardDepth++ > 0) return;
  caughtSignal = 0;
  for (size_t i = 0; i < kInterrupts.size(); ++i) {
    previousHandlers[i] = std::signal(kInterrupts[i], noteSignal);
    if (previousHandlers[i] == SIG_IGN) std::signal(kInterrupts[i], SIG_IGN);
  }
}

InterruptGuard::~InterruptGuard() {
  if (--guardDepth > 0) return;
  for (size_t i = 0; i < kInterrupts.size(); ++i) {
    if (previousHandlers[i] != SIG_ERR) std::signal(kInterrupts[i], previousHandlers[i]);
  }
  const int sig = caughtSignal;
  caughtSignal = 0;
  if (sig != 0) std::raise(sig);
}

bool InterruptGuard::interrupted() { return caughtSignal != 0; }

#ifdef _WIN32
Result<TempDir> TempDir::create(std::string_view prefix) {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return fail(Error("GetTempPath: " + win32ErrorText(::GetLastError())));
  const std::filesystem::path base(std::wstring(buf, n));
  constexpr std::wstring_view letters = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::filesystem::path dir;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = widen(prefix);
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
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(osError("mkdtemp", tmpl, errno));
  return TempDir(std::filesystem::path(tmpl));
}
#endif

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  if (path_.empty()) return;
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
