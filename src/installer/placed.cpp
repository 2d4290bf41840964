#include "installer/placed.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/json.h"
#include "base/strings.h"
#include "installer/files.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fileio.h"
#include "platform/sha256.h"
#include "state/paths.h"
#include "state/record.h"

namespace velk::installer {

namespace fs = std::filesystem;

namespace {

// The record's key for a project: its directory with links resolved, so that a project reached
// through a link is the same project.
std::string projectKey(const fs::path& projectDir) { return platform::resolvedPathText(projectDir); }

// A path below the project as the record and the messages write it: elements joined by "/".
std::string relativeKey(const fs::path& relative) {
  std::string key;
  for (const auto& part : relative) {
    if (!key.empty()) key += '/';
    key += platform::pathText(part);
  }
  return key;
}

std::optional<std::string> fileDigest(const fs::path& file) {
  auto data = platform::readWholeFile(file);
  if (!data) return std::nullopt;
  return platform::sha256Hex(*data);
}

// The project's part of the record: an object from relative path to digest (empty when none).
json::Value projectRecord(const fs::path& projectDir) {
  const auto file = state::placedFile();
  if (!file) return json::Value::object();
  auto record = state::readRecord(*file);
  if (!record) return json::Value::object();
  const auto it = record->find(projectKey(projectDir));
  if (it == record->end() || !it->is_object()) return json::Value::object();
  return *it;
}

bool matches(const json::Value& record, const std::string& key, const fs::path& file) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return false;
  const auto digest = fileDigest(file);
  return digest && *digest == it->get<std::string>();
}

void inspectDir(const fs::path& projectDir, const fs::path& relativeDir, const json::Value& record,
                std::vector<ForeignFile>& foreign) {
  const fs::path dir = projectDir / relativeDir;
  std::error_code ec;
  const auto st = fs::symlink_status(dir, ec);
  if (st.type() == fs::file_type::not_found) return;
  // velk makes these as plain directories; a link could lead to any programs at all.
  if (ec || st.type() != fs::file_type::directory) {
    foreign.push_back({relativeKey(relativeDir), std::string(kLinkedDir), false});
    return;
  }
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::directory) continue;
    const std::string key = relativeKey(it->path().lexically_relative(projectDir));
    if (type != fs::file_type::regular) {
      foreign.push_back({key, std::string(kNotPlaced)});
    } else if (!record.contains(key)) {
      foreign.push_back({key, std::string(kNotPlaced)});
    } else if (!matches(record, key, it->path())) {
      foreign.push_back({key, std::string(kChanged)});
    }
  }
  // What cannot be read cannot be vouched for.
  if (ec) foreign.push_back({relativeKey(relativeDir), std::string(kNotPlaced), false});
}

}  // namespace

std::optional<std::string> unfitForPath(std::string_view dir) {
  std::string what;
  if (dir.find(platform::kPathListSeparator) != std::string_view::npos) {
    what = fmt::format("'{}', the PATH separator", platform::kPathListSeparator);
  } else if (dir.find_first_of("\n\r") != std::string_view::npos) {
    what = "a line break";
  } else {
    return std::nullopt;
  }
  return fmt::format("the project's path contains {}, which would split the entry on PATH (rename the directory "
                     "to use the shims)",
                     what);
}

PlacedState inspectPlaced(const fs::path& projectDir) {
  PlacedState state;
  // A PATH entry is whole or not at all: "/repo/a:b/.velk/shims" would put "/repo/a" and the
  // relative "b/.velk/shims" on PATH, both the repository's. Said before anything else: the
  // directories need not exist for that.
  if (const auto why = unfitForPath(platform::pathText(state::projectShimDir(projectDir)))) {
    state.foreign.push_back({relativeKey(state::projectShimDirName()), *why, false});
    return state;
  }
  const fs::path velkDir = state::projectShimDirName().parent_path();
  std::error_code ec;
  const auto st = fs::symlink_status(projectDir / velkDir, ec);
  if (st.type() == fs::file_type::not_found) return state;
  if (fs::is_symlink(st)) {
    state.foreign.push_back({relativeKey(velkDir), std::string(kLinkedDir), false});
    return state;
  }
  const json::Value record = projectRecord(projectDir);
  inspectDir(projectDir, state::projectShimDirName(), record, state.foreign);
  inspectDir(projectDir, state::projectStoreDirName(), record, state.foreign);
  std::ranges::sort(state.foreign, {}, &ForeignFile::path);
  return state;
}

std::optional<fs::path> verifiedShimDir(const fs::path& projectDir) {
  if (!inspectPlaced(projectDir).shimsUsable()) return std::nullopt;
  return state::projectShimDir(projectDir);
}

Result<void> recordPlaced(const fs::path& projectDir, const std::vector<fs::path>& relative) {
  json::Value entries = json::Value::object();
  for (const auto& rel : relative) {
    const auto digest = fileDigest(projectDir / rel);
    if (!digest) return fail(errorf("recording what velk placed: cannot read {}", relativeKey(rel)));
    entries[relativeKey(rel)] = *digest;
  }
  const auto file = state::placedFile();
  if (!file) return fail(wrap("recording what velk placed", file.error()));
  auto r = state::updateRecord(*file, [&](json::Value& record) {
    json::Value& project = record[projectKey(projectDir)];
    if (!project.is_object()) project = json::Value::object();
    for (const auto& [key, digest] : entries.items()) project[key] = digest;
  });
  if (!r) return fail(wrap("recording what velk placed", r.error()));
  return {};
}

bool isPlaced(const fs::path& projectDir, const fs::path& relative) {
  return matches(projectRecord(projectDir), relativeKey(relative), projectDir / relative);
}

Result<void> removeForeign(const fs::path& projectDir, const std::vector<ForeignFile>& foreign, std::ostream& out) {
  for (const auto& f : foreign) {
    if (!f.replaceable) continue;
    const fs::path path = projectDir / pathFromText(f.path);
    out << fmt::format("  Removing {} ({})\n", safeText(f.path), f.reason) << std::flush;
    std::error_code ec;
    // remove_all takes a link away, never what it points at.
    fs::remove_all(path, ec);
    if (ec) return fail(wrap(fmt::format("removing {}", f.path), fsError("remove", path, ec)));
  }
  return {};
}

}  // namespace velk::installer
