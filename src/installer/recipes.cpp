/*
 * Builds the table of install recipes from YAML text. Text becomes a node tree in parseRecipes,
 * and the decoders walk that tree from tool to recipe to list item, the first error ending the
 * whole parse. Errors gain context on the way out: the innermost part names the line, and outer
 * layers add the tool and the source. The loaders differ in which text they feed in: the whole
 * embedded catalogue, a few entries cut from it, or the catalogue with a second file laid over it.
 * No state is kept between calls, so each call parses afresh.
 */
#include "installer/recipes.h"

#include <algorithm>

#include <yaml-cpp/yaml.h>

#include <map>

#include "base/quote.h"
#include "installer/remote.h"
#include "platform/file.h"
#include "platform/fileio.h"
#include "yaml/yaml.h"

namespace velk::installer {
namespace {

// yaml-cpp counts lines from 0; people count from 1.
int lineOf(const YAML::Node& node) { return node.Mark().line + 1; }

// The line number goes into the message itself, because the error that travels up carries no node
// to look it up from.
Error decodeError(const YAML::Node& node, std::string_view what) {
  return errorf("line {}: {}", lineOf(node), what);
}

// Run this on a mapping before reading its pairs: the decoders below pass keys straight to
// yaml::textOf and rely on this pass having refused keys that are not scalars.
Result<void> rejectRepeatedKeys(const YAML::Node& map) {
  yaml::KeyLedger seen;
  for (const auto& pair : map) {
    if (!pair.first.IsScalar()) return fail(decodeError(pair.first, "mapping key is not a text"));
    if (auto r = seen.add(pair.first); !r) return r;
  }
  return {};
}

// A scalar as text; a null value (`key:` with nothing after it) is the empty text.
Result<std::string> text(const YAML::Node& node, std::string_view what) {
  if (node.IsNull()) return std::string();
  if (!node.IsScalar()) return fail(decodeError(node, fmt::format("{} must be a text", what)));
  return yaml::textOf(node);
}

// Null gives an empty map, so a bare `arch_map:` reads the same as a recipe without that key.
Result<std::map<std::string, std::string>> textMap(const YAML::Node& node, std::string_view what) {
  std::map<std::string, std::string> out;
  if (node.IsNull()) return out;
  if (!node.IsMap()) return fail(decodeError(node, fmt::format("{} must be a mapping", what)));
  if (auto ok = rejectRepeatedKeys(node); !ok) return fail(ok.error());
  for (const auto& pair : node) {
    auto value = text(pair.second, fmt::format("{} value", what));
    if (!value) return fail(value.error());
    // Keys are distinct by now, so this assignment does not replace an earlier value.
    out[yaml::textOf(pair.first)] = *value;
  }
  return out;
}

// Turns one system's list into entries, keeping file order both among the items and among the
// pairs of an item. An item with `apt: fd-find` and `program: fdfind` becomes one entry holding
// the pair (apt, fd-find), with program set to fdfind.
Result<std::vector<PMEntry>> methodList(const YAML::Node& node, std::string_view system) {
  std::vector<PMEntry> out;
  if (node.IsNull()) return out;
  if (!node.IsSequence()) return fail(decodeError(node, fmt::format("{} must be a list", system)));
  for (const auto& item : node) {
    PMEntry entry;
    if (!item.IsNull()) {
      if (!item.IsMap()) {
        return fail(decodeError(item, fmt::format("{} items must be manager: package pairs", system)));
      }
      if (auto ok = rejectRepeatedKeys(item); !ok) return fail(ok.error());
      for (const auto& pair : item) {
        auto package = text(pair.second, "package");
        if (!package) return fail(package.error());
        // `program` shares the mapping with the managers but must stay out of the pairs, or it
        // would be taken for a manager called "program".
        if (auto manager = yaml::textOf(pair.first); manager == "program") {
          entry.program = *package;
        } else {
          entry.emplace_back(std::move(manager), *package);
        }
      }
    }
    // A null item is pushed too, as an entry without pairs, so list positions still match the
    // file.
    out.push_back(std::move(entry));
  }
  return out;
}

// A null recipe, a tool name with nothing after its colon, is valid and gives a recipe with all
// fields empty.
Result<Recipe> decodeRecipe(const YAML::Node& node) {
  Recipe recipe;
  if (node.IsNull()) return recipe;
  if (!node.IsMap()) return fail(decodeError(node, "a recipe must be a mapping"));
  if (auto ok = rejectRepeatedKeys(node); !ok) return fail(ok.error());
  for (const auto& pair : node) {
    const auto key = yaml::textOf(pair.first);
    const YAML::Node& value = pair.second;
    // The assignment below treats whatever is neither windows nor macos as linux, so a further
    // system name has to be added in both places.
    if (key == "windows" || key == "macos" || key == "linux") {
      auto list = methodList(value, key);
      if (!list) return fail(list.error());
      (key == "windows" ? recipe.Windows : key == "macos" ? recipe.MacOS : recipe.Linux) = std::move(*list);
    } else if (key == "arch_map") {
      auto map = textMap(value, "arch_map");
      if (!map) return fail(map.error());
      recipe.ArchMap = std::move(*map);
    } else if (key == "requires" || key == "version_args") {
      // An empty key leaves the list empty, as if it were absent.
      if (value.IsNull()) continue;
      if (!value.IsSequence()) return fail(decodeError(value, fmt::format("{} must be a list", key)));
      // A reference to the recipe's own field, so the loop fills the recipe directly.
      auto& list = key == "requires" ? recipe.Requires : recipe.VersionArgs;
      for (const auto& name : value) {
        auto item = text(name, key == "requires" ? "a required tool" : "a version argument");
        if (!item) return fail(item.error());
        list.push_back(*item);
      }
    }
    // Other keys belong to newer recipe files; an older velk reads past them.
  }
  return recipe;
}

Result<RecipeTable> decode(const YAML::Node& root) {
  RecipeTable table;
  if (root.IsNull()) return table;
  if (!root.IsMap()) return fail(decodeError(root, "recipes must be a mapping of tool names"));
  if (auto ok = rejectRepeatedKeys(root); !ok) return fail(ok.error());
  for (const auto& pair : root) {
    const std::string tool = yaml::textOf(pair.first);
    auto recipe = decodeRecipe(pair.second);
    // The inner error has the line but not the tool; the wrap adds the name, quoted as it came
    // from the file.
    if (!recipe) return fail(wrap(fmt::format("tool {}", quote(tool)), recipe.error()));
    table[tool] = std::move(*recipe);
  }
  return table;
}

}  // namespace

Result<RecipeTable> parseRecipes(std::string_view text) {
  auto root = yaml::Load(text);
  if (!root) return fail(root.error());
  return decode(*root);
}

// The embedded catalogue is decoded first even when an external file exists, since it supplies
// every tool that file does not define.
Result<RecipeTable> LoadRecipes(const std::filesystem::path& externalPath) {
  auto table = parseRecipes(embeddedRecipes());
  if (!table) return fail(wrap("parsing embedded recipes", table.error()));
  if (externalPath.empty()) return table;

  auto content = platform::readInputFile(externalPath);
  if (!content) {
    // A missing file counts as no external recipes; other read failures are reported, so that an
    // existing but unreadable file is not silently ignored.
    if (content.error().is(ErrorKind::NotFound)) return table;
    return fail(wrap(fmt::format("reading external recipes {}", platform::pathText(externalPath)), content.error()));
  }
  auto external = parseRecipes(*content);
  if (!external) return fail(wrap("parsing external recipes", external.error()));
  // A tool in the external file replaces the embedded recipe whole: mixing lists from two
  // sources would install in ways neither file describes.
  for (auto& [name, recipe] : *external) (*table)[name] = std::move(recipe);
  return table;
}

// Selects entries by scanning text, so that YAML decoding runs over the wanted ones alone. With
// tools {jq}, the line `jq:` turns keep on, its indented lines are copied, and the next tool's
// line turns keep off.
Result<RecipeTable> embeddedRecipesOf(const std::vector<std::string>& tools) {
  // An entry runs from its "NAME:" line at the start of a line to the line that starts the next
  // one; comments and blank lines between belong to it.
  const std::string_view text = embeddedRecipes();
  std::string wanted;
  bool keep = false;
  for (std::size_t at = 0; at < text.size();) {
    // On a last line without a newline, find gives npos; min brings it back to the text's size,
    // and the loop then ends.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    const char first = line.empty() ? ' ' : line.front();
    // These first characters, and an empty line (read as a space), leave keep unchanged; other
    // lines start a new entry and decide keep again.
    if (first != ' ' && first != '\t' && first != '#' && first != '-' && first != '\r') {
      const std::size_t colon = line.find(':');
      const std::string_view key = line.substr(0, colon);
      // The key is the raw text before the first colon, so a catalogue name has to be written
      // there exactly as callers spell it, without quotes.
      keep = colon != std::string_view::npos && std::find(tools.begin(), tools.end(), key) != tools.end();
    }
    if (keep) (wanted += line) += '\n';
    at = end + 1;
  }
  // Line numbers in these errors count within the selected text, not within the whole catalogue.
  auto table = parseRecipes(wanted);
  if (!table) return fail(wrap("parsing embedded recipes", table.error()));
  return table;
}

// A failed fetch yields an empty path, which LoadRecipes takes as no external file, so the same
// call covers both outcomes.
Result<RecipeTable> LoadRecipesWithRemote(const std::string& url) {
  if (url.empty()) return LoadRecipes({});
  return LoadRecipes(FetchRemoteRecipes(url));
}

}  // namespace velk::installer
