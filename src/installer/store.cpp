#include "installer/store.h"

#include <ostream>
#include <set>

#include <fmt/format.h>

#include "base/quote.h"
#include "platform/abspath.h"
#include "state/files.h"
#include "state/paths.h"
#include "installer/files.h"
#include "platform/file.h"
#include "platform/filename.h"
#include "platform/fileio.h"

namespace velk::installer {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIgnoreLine = ".velk/";

#ifdef _WIN32
// cmd reads the shim: inside its quotes "%" still expands a variable ("!" too where the user
// turned delayed expansion on) and a quote ends the quoting, so a name or version holding one
// (or a line break) could make the shim run something else. Such names are refused, as are
// those Windows does not allow in a file name at all.
bool shimSafe(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || std::string_view("%!\"<>|?*:").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}
#else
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
#endif

Result<void> makeShimDir(const fs::path& projectDir) {
  if (auto r = checkInsideProject(projectDir, state::projectShimDirName()); !r) {
    return fail(wrap("creating shims dir", r.error()));
  }
  std::error_code ec;
  const fs::path dir = ShimDir(projectDir);
  fs::create_directories(dir, ec);
  if (ec) return fail(wrap("creating shims dir", fsError("mkdir", dir, ec)));
  return {};
}

// A version directory name comes from a release tag; it must stay one path element (and, on
// Windows, fit into the shim).
Result<void> checkVersionDir(std::string_view version) {
  const fs::path asPath = pathFromText(version);
  bool ok = !version.empty() && version != "." && version != ".." &&
            version.find('/') == std::string_view::npos && asPath == asPath.filename();
#ifdef _WIN32
  ok = ok && shimSafe(version);
#endif
  if (!ok) return fail(errorf("invalid version directory \"{}\"", version));
  return {};
}

}  // namespace

Result<void> checkInsideProject(const fs::path& projectDir, const fs::path& relative) {
  std::error_code ec;
  fs::path p = projectDir;
  for (const auto& part : relative) {
    p /= part;
    const fs::file_status st = fs::symlink_status(p, ec);
    // What is missing is created by velk itself, as a plain directory or file.
    if (st.type() == fs::file_type::not_found) return {};
    if (ec) return fail(fsError("lstat", p, ec));
    if (!fs::is_symlink(st)) continue;
    // Resolved only here: a project without links never needs it.
    const fs::path root = fs::weakly_canonical(projectDir, ec);
    if (ec) return fail(fsError("resolving", projectDir, ec));
    const fs::path target = fs::weakly_canonical(p, ec);
    if (ec || !platform::isWithin(platform::pathText(fs::path(target).make_preferred()),
                                  platform::pathText(fs::path(root).make_preferred()))) {
      return fail(errorf("{} is a symbolic link leading outside the project; velk does not write through it",
                         platform::pathText(p)));
    }
  }
  return {};
}

std::string programName(std::string_view binaryName) {
  // The suffix is dropped as the system reads it: "RTK.EXE" is "rtk.exe" on Windows, another
  // name elsewhere.
  constexpr std::string_view kExe = ".exe";
  if (binaryName.size() >= kExe.size() &&
      platform::sameFileName(binaryName.substr(binaryName.size() - kExe.size()), kExe)) {
    binaryName.remove_suffix(kExe.size());
  }
  return std::string(binaryName);
}

std::string programFileName(std::string_view name) {
  return std::string(name) + std::string(platform::kExecutableSuffix);
}

std::string shimFileName(std::string_view name) {
#ifdef _WIN32
  return std::string(name) + ".cmd";
#else
  return std::string(name);
#endif
}

fs::path Store::StoreDir() const { return state::projectStoreDir(projectDir_); }

fs::path Store::BinDir(std::string_view name, std::string_view version) const {
  return StoreDir() / pathFromText(name) / pathFromText(version) / "bin";
}

Result<void> Store::checkWritable(std::string_view name, std::string_view version) const {
  if (auto r = checkVersionDir(version); !r) return r;
  // The program file and every directory on the way to it must stay inside the project.
  const fs::path program = BinDir(name, version) / pathFromText(programFileName(name));
  if (auto r = checkInsideProject(projectDir_, program.lexically_relative(projectDir_)); !r) {
    return fail(wrap(fmt::format("installing {} into .velk/store/", name), r.error()));
  }
  return {};
}

bool Store::IsInstalled(std::string_view name, std::string_view version) const {
  std::error_code ec;
  return fs::exists(BinDir(name, version) / pathFromText(programFileName(name)), ec);
}

fs::path ShimDir(const fs::path& projectDir) { return state::projectShimDir(projectDir); }

std::string shimText(std::string_view name, std::string_view version) {
#ifdef _WIN32
  // "%~dp0" is the shim's own directory with a trailing backslash; "%*" every argument as given.
  return fmt::format("@\"%~dp0..\\store\\{}\\{}\\bin\\{}\" %*\r\n", name, version,
                     programFileName(name));
#else
  const std::string n = shQuoteBody(name);
  return fmt::format("#!/bin/sh\nexec \"${{0%/*}}/../store/{}/{}/bin/{}\" \"$@\"\n", n,
                     shQuoteBody(version), n);
#endif
}

Result<void> CreateShim(const fs::path& projectDir, std::string_view name, std::string_view version) {
  if (auto r = makeShimDir(projectDir); !r) return r;
  const fs::path shim = ShimDir(projectDir) / pathFromText(shimFileName(name));
#ifdef _WIN32
  if (!shimSafe(name) || !shimSafe(version)) {
    return fail(wrap(fmt::format("creating shim {}", platform::pathText(shim)),
                     errorf("the name {} or version {} cannot be written into a command script",
                            quote(name), quote(version))));
  }
#endif
  // Replaced in one rename: sh and cmd both read a script while running it, so rewriting a shim
  // in place could break a call of the tool that is running at that moment.
  if (auto r = state::WriteFileAtomic(shim, shimText(name, version), 0755); !r) {
    return fail(wrap(fmt::format("creating shim {}", platform::pathText(shim)), r.error()));
  }
  return {};
}

Result<void> EnsureShimDir(const fs::path& projectDir, std::ostream& err, std::set<fs::path>& warned) {
  if (auto r = makeShimDir(projectDir); !r) return r;
  return ensureGitignore(projectDir, err, warned);
}

namespace {

// The lines of a .gitignore: split at line feeds, the text after the last one kept when not
// empty; carriage returns stay part of their line.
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

}  // namespace

Result<void> ensureGitignore(const fs::path& projectDir, std::ostream& err, std::set<fs::path>& warned) {
  const fs::path file = projectDir / ".gitignore";
  // A committed link may lead anywhere (a user's ~/.gitconfig, say): appending through it would
  // change a file outside the project. Such a file is the project owner's to edit.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
    if (warned.insert(projectDir).second) {
      err << "  Warning: .gitignore is a symbolic link; velk leaves it unchanged (add the line .velk/ "
             "yourself)\n"
          << std::flush;
    }
    return {};
  }
  std::string content;
  if (auto data = platform::readWholeFile(file)) {
    content = std::move(*data);
  } else if (!data.error().is(ErrorKind::NotFound)) {
    return fail(wrap("reading .gitignore", data.error()));
  }
  for (const auto& line : splitGitignoreLines(content)) {
    if (line == kIgnoreLine) return {};
  }

  // No following of a link that appeared since the check above.
  const bool existed = !content.empty() || fs::exists(fs::symlink_status(file, ec));
  auto out = platform::File::open(file, platform::OpenMode::AppendNoFollow, 0644);
  if (!out) return fail(wrap("opening .gitignore", out.error()));
  // A .gitignore velk creates while run as root (sudo -E) belongs to the project's owner.
  if (!existed) {
    if (auto owner = platform::ownerForNew(file)) (void)out->setOwner(*owner);
  }
  std::string text;
  if (!content.empty() && !content.ends_with('\n')) text += '\n';
  text += std::string(kIgnoreLine) + "\n";
  if (auto w = out->writeAll(text); !w) return fail(wrap("writing .gitignore", w.error()));
  return {};
}

}  // namespace velk::installer
