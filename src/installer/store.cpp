#include "installer/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "fsutil/fsutil.h"
#include "installer/github.h"
#include "platform/fileio.h"

namespace velk::installer {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIgnoreLine = ".velk/";

// Inside the shim's double quotes these would be read by sh; a name holding one must stay a
// plain name.
std::string shQuoteBody(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

Result<void> makeShimDir(const fs::path& projectDir) {
  std::error_code ec;
  const fs::path dir = ShimDir(projectDir);
  fs::create_directories(dir, ec);
  if (ec) return fail(wrap("creating shims dir", osError("mkdir", dir.string(), ec.value())));
  return {};
}

// A version directory name comes from a release tag; it must stay one path element.
Result<void> checkVersionDir(std::string_view version) {
  if (version.empty() || version == "." || version == ".." ||
      version.find('/') != std::string_view::npos) {
    return fail(errorf("invalid version directory \"{}\"", version));
  }
  return {};
}

}  // namespace

fs::path Store::StoreDir() const { return projectDir_ / ".velk" / "store"; }

fs::path Store::BinDir(std::string_view name, std::string_view version) const {
  return StoreDir() / std::string(name) / std::string(version) / "bin";
}

bool Store::IsInstalled(std::string_view name, std::string_view version) const {
  std::error_code ec;
  return fs::exists(BinDir(name, version) / std::string(name), ec);
}

Store NewStore(const fs::path& projectDir) { return Store(projectDir); }

fs::path ShimDir(const fs::path& projectDir) { return projectDir / ".velk" / "shims"; }

std::string shimText(std::string_view name, std::string_view version) {
  const std::string n = shQuoteBody(name);
  return fmt::format("#!/bin/sh\nexec \"${{0%/*}}/../store/{}/{}/bin/{}\" \"$@\"\n", n,
                     shQuoteBody(version), n);
}

Result<void> CreateShim(const fs::path& projectDir, std::string_view name, std::string_view version) {
  if (auto r = makeShimDir(projectDir); !r) return r;
  const fs::path shim = ShimDir(projectDir) / std::string(name);
  // Replaced in one rename: sh reads a script while running it, so rewriting a shim in place
  // could break a call of the tool that is running at that moment.
  if (auto r = fsutil::WriteFileAtomic(shim, shimText(name, version), 0755); !r) {
    return fail(wrap(fmt::format("creating shim {}", shim.string()), r.error()));
  }
  return {};
}

Result<void> EnsureShimDir(const fs::path& projectDir) {
  if (auto r = makeShimDir(projectDir); !r) return r;
  return ensureGitignore(projectDir);
}

std::vector<std::string> splitGitignoreLines(std::string_view content) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\n') {
      lines.emplace_back(content.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < content.size()) lines.emplace_back(content.substr(start));
  return lines;
}

Result<void> ensureGitignore(const fs::path& projectDir) {
  const fs::path file = projectDir / ".gitignore";
  std::string content;
  if (auto data = platform::readWholeFile(file)) {
    content = std::move(*data);
  } else if (!data.error().is(ErrorKind::NotFound)) {
    return fail(wrap("reading .gitignore", data.error()));
  }
  for (const auto& line : splitGitignoreLines(content)) {
    if (line == kIgnoreLine) return {};
  }

  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(wrap("opening .gitignore", osError("open", file.string(), errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string text;
  if (!content.empty() && !content.ends_with('\n')) text += '\n';
  text += std::string(kIgnoreLine) + "\n";
  const ssize_t n = ::write(fd, text.data(), text.size());
  if (n < 0) return fail(wrap("writing .gitignore", osError("write", file.string(), errno)));
  if (static_cast<size_t>(n) != text.size()) {
    return fail(wrap("writing .gitignore", Error("write " + file.string() + ": short write")));
  }
  return {};
}

Result<void> installGithub(std::string_view repo, std::string_view assetName,
                           std::string_view binaryName, const fs::path& projectDir,
                           std::string_view constraint, std::ostream& out, std::ostream& err) {
  if (auto r = checkBinaryName(binaryName); !r) return r;

  std::string version = "latest";
  std::optional<GithubRelease> release;
  if (!constraint.empty()) {
    auto chosen = fetchLatestReleaseMatching(repo, constraint);
    if (!chosen) {
      return fail(wrap(fmt::format("resolving version for {} with constraint {}", binaryName, constraint),
                       chosen.error()));
    }
    std::string_view tag = chosen->TagName;
    if (tag.starts_with('v')) tag.remove_prefix(1);
    version = std::string(tag);
    release = std::move(*chosen);
  }

  if (projectDir.empty()) return installFromGithub(repo, assetName, binaryName, {}, release, out, err);

  if (auto r = checkVersionDir(version); !r) return r;
  const std::string name = programName(binaryName);
  const Store store = NewStore(projectDir);
  if (store.IsInstalled(name, version)) {
    out << fmt::format("  {} {} already installed in .velk/store/, skipping\n", name, version) << std::flush;
    return {};
  }
  if (auto r = installFromGithub(repo, assetName, binaryName, store.BinDir(name, version), release, out, err);
      !r) {
    return r;
  }
  if (auto r = CreateShim(projectDir, name, version); !r) {
    return fail(wrap(fmt::format("creating shim for {}", name), r.error()));
  }
  if (auto r = EnsureShimDir(projectDir); !r) return fail(wrap("ensuring shim dir", r.error()));
  return {};
}

}  // namespace velk::installer
