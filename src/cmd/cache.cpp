// velk cache clear [--store]: forget the downloaded recipe file and, with --store, the current
// project's tool store.

#include <filesystem>
#include <iostream>

#include "cmd/commands.h"
#include "cmd/context.h"
#include "cmd/open_project.h"
#include "config/config.h"
#include "installer/remote.h"
#include "installer/files.h"
#include "installer/store.h"

namespace velk::cmd {

namespace fs = std::filesystem;

Result<void> runCacheClear(Context& ctx, const Args&) {
  if (auto r = installer::ClearRecipeCache(); !r) return fail(wrap("clearing cache", r.error()));
  ctx.out << "Recipe cache cleared.\n" << std::flush;
  if (!ctx.flags.cacheClearStore) return {};

  const auto cwd = workingDirectory();
  if (!cwd) return fail(cwd.error());
  auto file = config::FindPath(*cwd);
  if (!file) return fail(wrap("finding velk.yaml", file.error()));
  // The store beside the project file, wherever below it the command was run. The shims stay:
  // the next install rewrites them.
  const fs::path store = installer::Store(file->parent_path()).StoreDir();
  // A .velk that is a link out of the project would make this delete someone else's files.
  if (auto r = installer::checkInsideProject(file->parent_path(), store.lexically_relative(file->parent_path())); !r) {
    return fail(wrap("clearing store", r.error()));
  }
  std::error_code ec;
  fs::remove_all(store, ec);
  if (ec) return fail(wrap("clearing store", installer::fsError("remove", store, ec)));
  ctx.out << "Project-local .velk/store/ cleared.\n";
  return {};
}

}  // namespace velk::cmd
