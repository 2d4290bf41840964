/*
 * Keeps a map from project name to directory as a single JSON object, which is rewritten whole on
 * each change. Register and Unregister hold the state file's lock while they read the map, alter
 * it in memory and write it back; List and Get read without it. An error at any step goes back to
 * the caller, and one before the write leaves the file as it was.
 */
#include "project/project.h"

#include <chrono>
#include <filesystem>
#include <vector>

#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "state/files.h"
#include "state/paths.h"
#include "platform/file.h"

namespace velk::project {

namespace fs = std::filesystem;
using Projects = std::map<std::string, std::string>;

namespace {

constexpr platform::FileMode kFileMode = 0644;

Result<Projects> readProjects() {
  auto path = state::projectsFile();
  if (!path) return fail(path.error());
  return state::readStateFile<Projects>(*path, decodeProjects);
}

// Under the registry's lock.
Result<void> writeProjects(const Projects& projects) {
  auto path = state::projectsFile();
  if (!path) return fail(path.error());
  return state::writeStateFile(*path, encodeProjects(projects), kFileMode);
}

}  // namespace

std::string encodeProjects(const Projects& projects) {
  json::Value obj = json::Value::object();
  for (const auto& [name, dir] : projects) obj[name] = dir;
  // Invalid UTF-8 in a name or path becomes U+FFFD rather than failing the whole write.
  return *json::writeStateText(obj, json::InvalidUtf8::Replace);
}

Result<Projects> decodeProjects(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return fail(doc.error());
  if (doc->is_null()) return Projects{};
  if (!doc->is_object()) return fail(json::typeError("the file", "an object of project names", *doc));
  Projects projects;
  for (const auto& [name, dir] : doc->items()) {
    // One entry that is not a string fails the whole decode. Skipping it would let the next
    // Register write the map back without that entry.
    if (!dir.is_string()) {
      return fail(json::typeError(fmt::format("the directory of project {}", quote(name)), "a string", dir));
    }
    projects[name] = dir.get<std::string>();
  }
  return projects;
}

Result<void> Register(std::string_view name, std::string_view dir) {
  auto path = state::projectsFile();
  if (!path) return fail(path.error());
  // The lock has to come before the read. Two writers that both read {a} and then add b and c
  // would otherwise write {a, b} and {a, c}, and the later write would lose the other's entry.
  auto lock = state::lockStateFile(*path);
  if (!lock) return fail(lock.error());

  auto projects = readProjects();
  if (!projects) return fail(projects.error());
  (*projects)[std::string(name)] = std::string(dir);
  return writeProjects(*projects);
}

Result<Projects> List() { return readProjects(); }

namespace {

Error notRegistered(std::string_view name, const Projects& projects) {
  if (projects.empty()) {
    return notFoundf("project {} not found — no projects registered. Run 'velk init --name {}' first",
                     quote(name), name);
  }
  std::vector<std::string> names;
  // The map iterates in key order, so the message lists the names sorted.
  for (const auto& entry : projects) names.push_back(entry.first);
  return notFoundf("project {} not found. Registered projects: {}", quote(name), join(names, ", "));
}

}  // namespace

Result<void> Unregister(std::string_view name) {
  auto path = state::projectsFile();
  if (!path) return fail(path.error());
  auto known = readProjects();
  if (!known) return fail(known.error());
  // An unknown name is reported from this first read, without taking the lock.
  if (!known->contains(std::string(name))) return fail(notRegistered(name, *known));
  auto lock = state::lockStateFile(*path);
  if (!lock) return fail(lock.error());
  // Read again under the lock: another writer may have changed the file since.
  auto projects = readProjects();
  if (!projects) return fail(projects.error());
  // Zero erased means another writer removed the name between the two reads; the file is then not
  // rewritten.
  if (projects->erase(std::string(name)) == 0) return fail(notRegistered(name, *projects));
  return writeProjects(*projects);
}

// Builds the same two not-found messages as notRegistered. Unregister is documented to return this
// error, so the wording has to stay the same in both places.
Result<std::string> Get(std::string_view name) {
  auto projects = readProjects();
  if (!projects) return fail(projects.error());
  if (auto it = projects->find(std::string(name)); it != projects->end()) return it->second;
  if (projects->empty()) {
    return fail(notFoundf(
        "project {} not found — no projects registered. Run 'velk init --name {}' first",
        quote(name), name));
  }
  std::vector<std::string> names;
  for (const auto& entry : *projects) names.push_back(entry.first);
  return fail(notFoundf("project {} not found. Registered projects: {}", quote(name),
                        join(names, ", ")));
}

}  // namespace velk::project
