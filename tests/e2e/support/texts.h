#pragma once
// Texts velk prints in many places, written once for every end-to-end test that compares them.

#include <string>

namespace velk::test {

// The root command's usage text, as printed after an error of the root or of `help nosuch`.
inline const std::string kRootUsage =
    "Usage:\n"
    "  velk [flags]\n"
    "  velk [command]\n"
    "\n"
    "Available Commands:\n"
    "  account     Manage provider accounts for multi-account switching\n"
    "  add         Add a tool to velk.yaml\n"
    "  cache       Manage the remote recipes cache and local tool store\n"
    "  check       Check the environment without launching the provider\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  doctor      Explain the project's environment and what is wrong with it\n"
    "  env         Print the project's environment for a shell, an editor or direnv\n"
    "  exec        Run a command in the project's environment\n"
    "  help        Help about any command\n"
    "  init        Create velk.yaml in the current directory\n"
    "  install     Install missing tools and launch provider\n"
    "  lock        Resolve every tool to one version and write velk.lock\n"
    "  projects    List registered projects\n"
    "  remove      Remove a tool from velk.yaml\n"
    "  start       Jump to a registered project and launch velk\n"
    "  trust       Trust this project's velk.yaml to pass its args to the provider\n"
    "\n"
    "Flags:\n"
    "      --account string       Account name to use, overriding velk.yaml (env: VELK_ACCOUNT)\n"
    "  -h, --help                 help for velk\n"
    "      --recipes-url string   URL to fetch external recipes from (env: VELK_RECIPES_URL)\n"
    "  -v, --version              version for velk\n"
    "\n"
    "Use \"velk [command] --help\" for more information about a command.\n";

// The heading of every check report.
inline const std::string kHeading =
    "Velk — environment check\n"
    "───────────────────────\n";
// The last lines of a check report that failed, and of one that passed before the provider starts.
inline const std::string kFailed = "\nSome items are missing or outdated. Run 'velk install' to fix.\n";
inline const std::string kLaunching = "\nAll checks passed! Launching provider...\n";

// The heading of the check `velk install` makes after installing, and the lines after it: before
// the launch, and when something still fails with errors printed above.
inline const std::string kFinal =
    "\nVelk — final check\n"
    "──────────────────\n";
inline const std::string kLaunch = "\nLaunching provider...\n";
inline const std::string kSomeFailed = "\nSome items could not be installed. Check the errors above.\n";

// What follows any failure to find or read the project file when velk runs the check.
inline const std::string kTip = "Tip: run 'velk init' to create velk.yaml\n";

// The persistent flags every subcommand's usage text ends with.
inline const std::string kGlobalFlags =
    "Global Flags:\n"
    "      --account string       Account name to use, overriding velk.yaml (env: VELK_ACCOUNT)\n"
    "      --recipes-url string   URL to fetch external recipes from (env: VELK_RECIPES_URL)\n";

}  // namespace velk::test
