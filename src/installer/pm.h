#pragma once
// Choosing how to install a tool here: the first method of the tool's recipe for this system
// that can run on this machine, as a value of its own kind. The recipe's words "github" and
// "curl" are read here, once; everything after works with the kinds.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "installer/recipes.h"

namespace velk::installer {

// The machine a recipe is resolved for. The names are those of the template variables
// ${GOOS} ("linux", "darwin", "windows") and ${GOARCH} ("amd64", "arm64").
struct HostInfo {
  std::string os;
  std::string arch;
  bool root = false;  // apt and dnf then run without sudo

  static HostInfo current();
};

// A package manager, started as `executable args...` (see the table in the .cpp).
struct PackageManager {
  std::string manager;  // the recipe's word: "apt", "npm", ...
  std::vector<std::string> args;
  std::string executable;  // the program started: "apt-get" for "apt", else the manager itself
  // The program the package installs when it is not named as the tool (the recipe item's
  // `program`), or empty.
  std::string installs;
  // For npm: the user prefix (~/.local) used because the system prefix is not writable, or empty.
  std::string userPrefix;
};

// A vendor's install script: a shell command line that starts with the download
// ("curl -fsSL URL | sh ..."), run whole by bash.
struct ShellScript {
  std::string commandLine;
  std::string installs;  // as for PackageManager
};

// A program file from a GitHub release asset ("owner/repo asset binary" in the recipe).
struct GithubAsset {
  std::string repo;
  std::string assetName;
  std::string binaryName;
  // False when the recipe's text was not three words; the install then fails with a message
  // naming the form it needs.
  bool complete = true;
};

using InstallMethod = std::variant<PackageManager, ShellScript, GithubAsset>;

// The word the recipe used for the method ("apt", "curl", "github", ...), for messages.
std::string methodName(const InstallMethod& method);

// The first usable method of `tool` on `host` (a release asset needs no program on PATH, every
// other method its program), with the template variables filled in. Errors: "no recipe for
// \"TOOL\" on OS" and "no available package manager found for \"TOOL\" on OS".
Result<InstallMethod> ResolvePM(const std::string& tool, const RecipeTable& recipes, const HostInfo& host);

// The first `github` method of the tool's recipe for `host`'s system, templates filled in for
// `host`, whatever is installed here: a lock records the release assets of other platforms too.
std::optional<GithubAsset> githubMethod(const std::string& tool, const RecipeTable& recipes, const HostInfo& host);
// The names other than the tool's that the tool's program carries when a method of `host`'s
// system installs it (the recipe items' `program`), each once, in recipe order.
std::vector<std::string> otherProgramNames(const std::string& tool, const Recipe& recipe, const HostInfo& host);

// True when a program of exactly this name is on velk's PATH.
bool pmAvailable(std::string_view name);

// How long velk's apt-get runs wait for another package manager's lock before giving up.
inline constexpr int kAptLockTimeoutSeconds = 600;

// Whether apt knows a package it could install (a candidate in its lists): false only when
// apt-cache answers and names none, so that an unknown package falls through to the recipe's
// next method instead of failing in apt-get.
bool aptKnows(std::string_view package);

// The programs an installed apt package put into a bin or sbin directory, as dpkg lists them
// (none when it cannot say).
std::vector<std::string> aptPackagePrograms(std::string_view package);

// npm's global prefix when velk may not write into it (a system prefix for a normal user), so
// that global installs go to ~/.local instead; nullopt when the system prefix is writable or npm
// does not say.
std::optional<std::filesystem::path> npmPrefixNotWritable();

// For an npm method where npm's global prefix is not writable: the user prefix (~/.local) in
// its arguments and `userPrefix`. Asked only where a method is about to run or be shown, so that
// resolving a method (for velk.lock, say) starts no program.
void preferUserPrefix(InstallMethod& method);

// Managers that install system-wide and need root: started through sudo.
bool needsRoot(std::string_view manager);

// The command line that runs `pm` on `host`: "sudo" first when the manager needs root and velk
// does not have it, then the manager's program and its arguments.
std::vector<std::string> commandLine(const PackageManager& pm, const HostInfo& host);

}  // namespace velk::installer
