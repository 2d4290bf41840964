// velk projects: the registered projects with their directories, and `velk projects remove` to
// unregister one.

#include <filesystem>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "cmd/json_report.h"
#include "platform/file.h"
#include "platform/unicode.h"
#include "project/project.h"

namespace velk::cmd {

namespace {

// Whether a registered directory is still there (a directory, reachable).
bool stillThere(const std::string& dir) {
  // With an error_code, a path that cannot be examined counts as missing instead of throwing.
  std::error_code ec;
  return std::filesystem::is_directory(platform::pathFromText(dir), ec);
}

}  // namespace

Result<void> runProjects(Context& ctx, const Args&) {
  auto projects = project::List();
  if (!projects) return fail(projects.error());
  if (ctx.flags.json) {
    json::Value list = json::Value::array();
    // An empty registry yields an empty array here, because the hint for people comes only after
    // this branch has returned.
    for (const auto& [name, dir] : *projects) {
      json::Value p = json::Value::object();
      p["name"] = name;
      p["dir"] = dir;
      // Looked up at the time of listing; an entry whose directory is gone is still listed.
      p["exists"] = stillThere(dir);
      list.push_back(std::move(p));
    }
    json::Value doc = json::Value::object();
    doc["schema_version"] = kJsonSchemaVersion;
    doc["projects"] = std::move(list);
    printJson(ctx, doc);
    return {};
  }
  if (projects->empty()) {
    ctx.out << "No projects registered. Register one with 'velk init --name NAME'.\n";
    return {};
  }
  std::size_t width = 0;
  // Measured on the text as printed, since safeText may change a name's length.
  for (const auto& entry : *projects) width = std::max(width, safeText(entry.first).size());
  for (const auto& [name, dir] : *projects) {
    const std::string shown = safeText(name);
    // The padding cannot go below two, as width is the largest of these same sizes. With the names
    // "api" and "website" width is 7, so "api" is followed by 7 - 3 + 2 = 6 spaces and "website"
    // by 2.
    ctx.out << shown << std::string(width - shown.size() + 2, ' ') << safeText(dir)
              << (stillThere(dir) ? "" : "  (missing)") << "\n";
  }
  return {};
}

Result<void> runProjectsRemove(Context& ctx, const Args& args) {
  // The name must be present: at() throws when there is no argument.
  const std::string& name = args.at(0);
  if (auto r = project::Unregister(name); !r) return r;
  ctx.out << fmt::format("Unregistered project {} (its files are left as they are)\n", safeText(quote(name)));
  return {};
}

}  // namespace velk::cmd
