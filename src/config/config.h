#pragma once
// The project file, velk.yaml: the record it holds, the upward search that finds it, the reader
// and the exact text velk writes back. Only `init` and `add` write the file; they turn a Config
// into text with Marshal() and write the bytes themselves (mode 0644).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/identity_policy.h"

namespace velk::config {

inline constexpr std::string_view kFileName = "velk.yaml";

// One entry of the tools list. Names need not be unique or non-empty; order is kept.
struct Tool {
  std::string Name;
  std::string Version;  // a version constraint; empty accepts any installed version

  bool operator==(const Tool&) const = default;
};

// The project record. The field order is the key order of a written file.
struct Config {
  std::string Provider;  // required; the program looked up and launched
  std::string Account;   // optional; replaced in memory by the resolved account name
  // Extra provider arguments, in the form the file writes them: a string (Args), split into
  // words as a POSIX shell would read it without expansion, or a YAML list (ArgList), one
  // argument per element as written. Writers keep whichever form the file uses. These are the
  // file's own arguments: those a user gives for one run (`velk -- ARGS`) are kept apart.
  std::string Args;
  std::optional<std::vector<std::string>> ArgList;
  std::string Mode;      // "isolated" (exactly) turns on the project-local tool store
  // `identity:` — who the provider must be signed in as (empty: anyone).
  IdentityPolicy Identity;
  // `env:` — variables the file sets for the provider, `velk exec` and `velk env`, in file
  // order: name and value. Names are checked here (a plain variable name); which names the
  // account owns is decided above, where the adapter table is known.
  std::vector<std::pair<std::string, std::string>> Env;
  std::vector<Tool> Tools;
  // What the reader ignored but a user likely meant otherwise, one line each without the
  // "warning: " prefix, e.g. `velk.yaml: unknown key "tool" (did you mean "tools"?)`. Never
  // written back; the command layer prints them.
  std::vector<std::string> Warnings{};

  // True exactly when Mode is "isolated", byte for byte ("Isolated" is not).
  bool IsIsolated() const;

  // The arguments `args` gives the provider, in order: the list's elements, or the words of the
  // string (empty for none). A string with a quote that is never closed gives none; Parse has
  // refused such a file already.
  std::vector<std::string> providerArgs() const;

  // The same record: Warnings are about the text it was read from, not part of it (a file
  // written back from a record reads as the same record, without the warnings).
  bool operator==(const Config& o) const;
};

// The path of the nearest velk.yaml at or above `start` (the working directory, absolute). Its
// parent is the project directory. Anything named velk.yaml counts, even a directory, so that
// the reader reports it instead of silently skipping to a parent project.
// Errors: "velk.yaml not found (searched from START upward)" (kind NotFound),
//         "checking PATH: stat PATH: <OS error>".
Result<std::filesystem::path> FindPath(const std::filesystem::path& start);

// Runs the same search, reads the nearest velk.yaml and parses it.
// Errors: the not-found error of FindPath, "reading PATH: open PATH: <OS error>" or
// "reading PATH: read PATH: <OS error>" (a directory gives "... Is a directory"), and those
// of Parse.
Result<Config> FindAndParse(const std::filesystem::path& start);

// Reads and parses the project file at `path` (as found by FindPath).
// Errors: "reading PATH: open PATH: <OS error>", "reading PATH: read PATH: <OS error>", and
// those of Parse.
Result<Config> parseFile(const std::filesystem::path& path);

// Parses the contents of a velk.yaml. Unknown keys (at the top level and in a tools entry) are
// ignored, each noted in Warnings; an empty document gives an empty record (and so the
// provider error).
// Errors: "parsing velk.yaml: <reader's error>" (syntax, a key repeated in one mapping, a value
// of the wrong shape, an args string with a quote never closed), "velk.yaml: 'provider' is
// required".
Result<Config> Parse(std::string_view data);

// The record `velk init` writes: just the provider and an empty tools list.
Config GenerateDefault(std::string_view provider);
// The same with Mode "isolated".
Config GenerateIsolated(std::string_view provider);

// The exact text of velk.yaml for `cfg`: known keys only, in field order, values quoted only
// where a plain scalar would read back differently, ending with a single line feed.
// Fails only for a value that is not valid UTF-8 ("provider value \"\\xff\" is not valid
// UTF-8"), which no YAML file can hold; callers wrap it as "marshaling config: CAUSE".
Result<std::string> Marshal(const Config& cfg);

}  // namespace velk::config
