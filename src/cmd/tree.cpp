// velk's command tree: every command with its usage line, help texts, argument rule and flags,
// routed to the run functions of commands.h.

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <memory>

#include "account/account.h"
#include "account/adapter.h"
#include "base/version.h"
#include "config/config.h"
#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/context.h"
#include "cmd/json_report.h"
#include "cmd/open_project.h"
#include "cmd/recipes_url.h"
#include "installer/recipes.h"
#include "project/project.h"
#include "state/paths.h"

namespace velk::cmd {

namespace {

using cli::Command;

// The providers velk knows, for completion.
std::vector<std::string> providerNames() {
  // The names come from the account layer at run time, while the help texts further down spell
  // them out by hand, so a provider added there shows up in completion but not in those texts.
  const auto names = account::ProviderNames();
  return {names.begin(), names.end()};
}

// Run functions get the run's context, with the flag values the parser filled, and the
// positional words.
cli::RunFn route(Context& ctx, Result<void> (*fn)(Context&, const Args&)) {
  // The lambda keeps a reference to the context and a copy of the function pointer. The context
  // must therefore outlive the tree, and the flags are read when the command runs, after parsing,
  // not when the tree is built.
  return [&ctx, fn](const Args& args) { return fn(ctx, args); };
}

// --json of check, account list and account status; the fields are documented in the README.
void addJsonFlag(Context& ctx, Command& c) {
  // The commands that take --json bind the same field, so the code that prints a document can look
  // at ctx.flags.json without knowing which command was chosen.
  c.boolFlag("json", "", &ctx.flags.json, false, "Print one JSON document instead of the text (fields: see README)");
}

// Completion runs on every tab press: what it offers is read without downloading, creating or
// locking anything, and a file that cannot be read offers nothing.

// Registered accounts with their provider.
std::vector<cli::Candidate> accountCandidates() {
  std::vector<cli::Candidate> out;
  auto accounts = account::List();
  if (!accounts) return out;
  // An account "work" of provider claude becomes {"work", "claude"}. Only the first part is
  // compared with what was typed.
  for (const auto& [name, acct] : *accounts) out.push_back({name, acct.Provider});
  return out;
}

// Candidates among `all` that start with `toComplete`, for a command's first argument.
cli::Completion firstArgument(const Args& args, const std::string& toComplete,
                              const std::vector<cli::Candidate>& all) {
  cli::Completion c;
  // Set before the early return, so that a second word, for which there are no candidates, does
  // not get noFiles left unset.
  c.noFiles = true;
  // A word already in args means the first argument is complete and the one being typed is a later
  // one, which gets no names.
  if (!args.empty()) return c;
  for (const auto& candidate : all) {
    // The comparison is by exact prefix and minds case: "we" keeps "webapp" and drops "Web" and
    // "api". An empty toComplete is a prefix of every name, so nothing is filtered out then.
    if (candidate.value.starts_with(toComplete)) c.candidates.push_back(candidate);
  }
  return c;
}

// The full list is built first and filtered by firstArgument. The --account flag uses the same
// accountCandidates without this step, because a flag's value has no position among the arguments.
cli::Completion completeAccountNames(const Args& args, const std::string& toComplete) {
  return firstArgument(args, toComplete, accountCandidates());
}

// Registered project names with their directory.
cli::Completion completeProjectNames(const Args& args, const std::string& toComplete) {
  std::vector<cli::Candidate> all;
  // When the registry cannot be read, the list stays empty and firstArgument is still called, so
  // the answer is an empty one with noFiles set, not an error.
  if (auto projects = project::List()) {
    for (const auto& [name, dir] : *projects) all.push_back({name, dir});
  }
  return firstArgument(args, toComplete, all);
}

// Tool names of the recipe catalogue: the built-in one with the cached copy of the remote file
// in effect put over it, as `velk install` would see them offline.
cli::Completion completeToolNames(const Context& ctx, const Args& args, const std::string& toComplete) {
  std::filesystem::path cached;
  // The cache file is looked up by state directory and resolved recipes URL together, so the names
  // follow the URL in effect. Without a state directory the path stays empty and LoadRecipes is
  // called with that empty path.
  if (auto dir = state::stateDir()) cached = state::recipeCacheFile(*dir, resolveRecipesURL(ctx.flags.recipesURL));
  std::vector<cli::Candidate> all;
  if (auto recipes = installer::LoadRecipes(cached)) {
    // Just the key of a catalogue entry is needed, as it is the tool's name; the second part of
    // the candidate is left empty.
    for (const auto& entry : *recipes) all.push_back({entry.first, ""});
  }
  return firstArgument(args, toComplete, all);
}

// Builds the "account" branch. The group itself gets no run function, only its subcommands do.
// Each add call returns a reference to the command now held by its parent, so what is set through
// that reference lands in the tree; a copy (auto without &) would lose it.
void addAccount(Context& ctx, Command& root) {
  // The local variable has the same name as the namespace account. A qualified name such as
  // account::List would still find the namespace here, since lookup before "::" skips variables.
  auto& account = root.add(
      "account", "Manage provider accounts for multi-account switching",
      "Add, list, remove, and authenticate accounts stored in ~/.velk/accounts.json.");

  auto& add = account.add(
      "add <name>", "Add or update a provider account",
      "Register an account for use with the 'account' field in velk.yaml.\n"
      "\n"
      "Omitting the legacy flags below creates a credential profile at\n"
      "~/.velk/accounts/<name>/ instead \u2014 run 'velk account login <name>' next to\n"
      "authenticate it (claude, codex, opencode) or pass --token up front (copilot).\n"
      "\n"
      "Provider-specific flags:\n"
      "  Copilot:  --user <github-username>   (legacy \u2014 omit for a credential profile)\n"
      "            --token <github-pat>       (seeds COPILOT_GITHUB_TOKEN on a profile)\n"
      "  Claude:   --api-key <key>            (legacy \u2014 omit for a credential profile)\n"
      "  Codex:    --codex-home <path>        (legacy \u2014 omit for a credential profile)\n"
      "  Any:      --dir <path>               (adopt an existing directory as the profile root)\n"
      "            --command <cmd>           (credential broker: stdout becomes the\n"
      "                                        secret in place of --token/--api-key,\n"
      "                                        e.g. \"op read op://vault/item/field\")\n"
      "\n"
      "A --command runs in the project's directory and is stopped after 120 s\n"
      "(VELK_CREDENTIAL_TIMEOUT, in seconds); its text is never shown. On a profile its\n"
      "output is ANTHROPIC_API_KEY (claude) or COPILOT_GITHUB_TOKEN (copilot); codex and\n"
      "opencode read no such secret, so add refuses it for them: use 'velk account login'.");
  // The one positional word is the account's name; everything else about the account arrives
  // through flags.
  add.args = cli::exactArgs(1);
  add.run = route(ctx, runAccountAdd);
  // The default is empty and the flag is required, so no provider is assumed for a new account,
  // unlike init, which falls back to claude. completeWith supplies suggestions; there is no oneOf
  // here as on env's --shell, so judging an unknown name is left to code behind the tree.
  add.stringFlag("provider", "p", &ctx.flags.accountProvider, "",
                 "Provider type (copilot, claude, codex, opencode)")
      .markRequired()
      .completeWith(providerNames());
  // This flag and the ones below land in separate string fields with an empty default. A flag left
  // out and one given as an empty string therefore look the same to runAccountAdd, and the tree
  // itself declares no rule about which of them may be combined.
  add.stringFlag("user", "", &ctx.flags.accountUser, "", "GitHub username (legacy, for Copilot)");
  add.stringFlag("api-key", "", &ctx.flags.accountAPIKey, "", "API key (legacy, for Claude)");
  add.stringFlag("codex-home", "", &ctx.flags.accountCodexHome, "",
                 "Codex home directory path (legacy, for Codex)");
  add.stringFlag("token", "", &ctx.flags.accountToken, "",
                 "Pre-provisioned credential to seed a profile with (e.g. a GitHub PAT for "
                 "Copilot)");
  add.stringFlag("dir", "", &ctx.flags.accountDir, "",
                 "Adopt an existing directory as the credential profile root");
  // The text of the command is only stored here, next to the token and API key fields and not in
  // place of them. Running it and trimming its output happen behind the tree.
  add.stringFlag("command", "", &ctx.flags.accountCommand, "",
                 "Credential broker command; its stdout (trimmed) is used as the account's secret "
                 "instead of --token/--api-key");

  auto& list = account.add("list", "List registered accounts");
  // No positional words are accepted, so there is no completion function to set either.
  list.args = cli::noArgs();
  list.run = route(ctx, runAccountList);
  addJsonFlag(ctx, list);

  auto& remove = account.add(
      "remove <name>", "Remove a registered account",
      "Removes an account's entry from ~/.velk/accounts.json.\n"
      "\n"
      "If the account has a credential profile on disk, one of --force or\n"
      "--keep-credentials is required: --force deletes the profile directory too,\n"
      "--keep-credentials leaves it on disk (untracked by velk) but removes the\n"
      "entry. A directory adopted via --dir is never deleted.");
  remove.args = cli::exactArgs(1);
  remove.run = route(ctx, runAccountRemove);
  remove.completeArgs = completeAccountNames;
  // Deleting and keeping are two flags that both start as false, so runAccountRemove can tell "no
  // choice made" from either choice. That is the state the help text says is refused for an
  // account with a profile on disk; a single flag could not express it.
  remove.boolFlag("force", "", &ctx.flags.removeForce, false,
                  "Also delete the credential profile directory");
  remove.boolFlag("keep-credentials", "", &ctx.flags.removeKeepCredentials, false,
                  "Remove the account entry but leave the credential profile on disk");

  auto& login = account.add(
      "login <name>", "Authenticate a credential profile account",
      "Runs the provider's own login flow with this account's credential profile directory "
      "applied, so the resulting session is isolated to this account. Not available for legacy "
      "(pre-profile) accounts.");
  login.args = cli::exactArgs(1);
  // The name given here is completed from all registered accounts, legacy ones included, though
  // the help text rules those out for login. The completion does not look at the kind of account.
  login.run = route(ctx, runAccountLogin);
  login.completeArgs = completeAccountNames;

  auto& status = account.add(
      "status [name]", "Show whether an account is logged in",
      "Checks a credential profile account's identity. With no argument, uses the 'account' "
      "configured in the current project's velk.yaml.");
  // The name may be left out, so runAccountStatus can get an empty args and has to test for that
  // before reading the first word, unlike the subcommands with exactArgs(1).
  status.args = cli::maxArgs(1);
  status.run = route(ctx, runAccountStatus);
  status.completeArgs = completeAccountNames;
  addJsonFlag(ctx, status);

  auto& path = account.add("path <name>", "Print an account's credential profile directory");
  path.args = cli::exactArgs(1);
  // Has no --json flag, unlike list and status.
  path.run = route(ctx, runAccountPath);
  path.completeArgs = completeAccountNames;
}

// Adds "velk add". The tool's name is the positional word, and the version constraint is optional
// and travels in two fields, its text and whether it was given.
void addAdd(Context& ctx, Command& root) {
  auto& add = root.add(
      "add <tool-name>", "Add a tool to velk.yaml",
      "Adds a tool to the velk.yaml config file.\n"
      "\n"
      "If --version is provided, it is used directly.\n"
      "If not, velk detects the currently installed version and pins it with >= constraint.\n"
      "If the tool is not installed, it is added without a version constraint.\n"
      "\n"
      "The change is edited into velk.yaml as written: comments, blank lines, key order and\n"
      "unknown keys are kept. A file whose form cannot be edited safely (e.g. a flow-style\n"
      "tools list) is rewritten in full, with a warning on standard error. A read-only\n"
      "velk.yaml is left as it is.\n"
      "\n"
      "Examples:\n"
      "  velk add glab\n"
      "  velk add gh --version \">=2.0.0\"");
  add.args = cli::exactArgs(1);
  add.run = route(ctx, runAdd);
  // completeToolNames needs the context for the recipes URL, so it is wrapped in a lambda, where
  // the account and project completions are plain functions. The context is captured by reference,
  // so the URL is read at the time of completion and not while the tree is built.
  add.completeArgs = [&ctx](const Args& args, const std::string& toComplete) {
    return completeToolNames(ctx, args, toComplete);
  };
  // trackChanged records in addVersionSet that the flag was given. Without it, --version "" and no
  // --version at all would both leave addVersion empty, and runAdd could not tell an explicit
  // empty constraint from a request to detect the installed version.
  add.stringFlag("version", "v", &ctx.flags.addVersion, "",
                 "Version constraint (e.g. \">=2.0.0\" or \"^1.0.0\")")
      .trackChanged(&ctx.flags.addVersionSet);
}

// Tool names listed in the project's velk.yaml, read without printing its warnings.
cli::Completion completeProjectTools(const Args& args, const std::string& toComplete) {
  std::vector<cli::Candidate> all;
  // Either step may fail, with no working directory or no readable velk.yaml. Both cases fall
  // through to firstArgument with an empty list.
  if (const auto cwd = workingDirectory()) {
    if (auto cfg = config::FindAndParse(*cwd)) {
      // The candidate's second part is the version constraint from the file. Entries are taken as
      // they stand, so a tool listed twice is added twice; "velk remove" then takes out the first
      // of them.
      for (const auto& tool : cfg->Tools) all.push_back({tool.Name, tool.Version});
    }
  }
  return firstArgument(args, toComplete, all);
}

// Adds "velk remove", the counterpart of "velk add" for the same file.
void addRemove(Context& ctx, Command& root) {
  auto& remove = root.add(
      "remove <tool-name>", "Remove a tool from velk.yaml",
      "Removes the first tools entry of that name from velk.yaml, editing the file as 'velk add'\n"
      "does: comments, blank lines, key order and unknown keys are kept. A file whose form cannot\n"
      "be edited safely is rewritten in full, with a warning on standard error.\n"
      "\n"
      "Example:\n"
      "  velk remove glab");
  remove.args = cli::exactArgs(1);
  remove.run = route(ctx, runRemove);
  // Completes from the project's own velk.yaml and not from the recipe catalogue as "add" does,
  // since only a listed tool can be removed.
  remove.completeArgs = completeProjectTools;
}

void addProjects(Context& ctx, Command& root) {
  auto& projects = root.add(
      "projects", "List registered projects",
      "Lists the projects registered with 'velk init --name' for 'velk start': each name with its\n"
      "directory, and \"(missing)\" after a directory that no longer exists.\n"
      "'velk projects remove <name>' unregisters one (its files are not touched).");
  projects.args = cli::noArgs();
  // This command has a run function and a subcommand, unlike account and cache, which only group
  // others: "velk projects" lists, "velk projects remove webapp" goes to the branch below. With
  // noArgs, any other word after "projects" is not taken as an argument.
  projects.run = route(ctx, runProjects);
  addJsonFlag(ctx, projects);

  auto& remove = projects.add("remove <name>", "Unregister a project (its directory is left as it is)");
  remove.args = cli::exactArgs(1);
  remove.run = route(ctx, runProjectsRemove);
  // Offers the same names as "velk start", because both read the one project registry.
  remove.completeArgs = completeProjectNames;
}

void addExec(Context& ctx, Command& root) {
  auto& exec = root.add(
      "exec [flags] -- <command> [args...]", "Run a command in the project's environment",
      "Runs the command in the current directory (as 'velk' launches the provider there) with\n"
      "the environment the provider would get: the project's shims first on PATH (isolated\n"
      "mode), the account's variables (credential profile, legacy key or credential command;\n"
      "inherited login variables removed) and velk.yaml's 'env:' once the file is trusted\n"
      "(asked as before a launch). Shims left off PATH (a file velk did not place, a project\n"
      "path holding the PATH separator) are named on standard error. Nothing is checked and the\n"
      "provider is not launched, but the provider itself run this way must be signed in as the\n"
      "project's 'identity:' requires. The command's exit status is velk's.\n"
      "\n"
      "Put \"--\" before the command so that its own flags are not read as velk's.\n"
      "\n"
      "Examples:\n"
      "  velk exec -- make test\n"
      "  velk exec -- gh auth status");
  // At least the command's name is needed; the number of words after it is open.
  exec.args = cli::minArgs(1);
  // No passThrough is set, unlike on the root, install and start. The words after "--" are the
  // command itself here, so they must reach runExec through args and not end up in
  // ctx.flags.providerArgs.
  exec.run = route(ctx, runExec);
}

void addEnv(Context& ctx, Command& root) {
  auto& env = root.add(
      "env", "Print the project's environment for a shell, an editor or direnv",
      "Prints the changes 'velk exec' makes to the environment (PATH with the project's shims,\n"
      "the account's variables, inherited login variables removed, velk.yaml's 'env:' once the\n"
      "file is trusted) as commands for the shell; shims left off PATH are named on standard\n"
      "error:\n"
      "\n"
      "  eval \"$(velk env)\"                   # bash, zsh\n"
      "  velk env --shell fish | source        # fish\n"
      "  velk env --shell powershell | Invoke-Expression\n"
      "  echo 'eval \"$(velk env)\"' > .envrc   # direnv\n"
      "\n"
      "A secret (an API key or token, a credential command's output) is never printed unless\n"
      "--secrets is given; without it each one left out is named on standard error. --shell json\n"
      "prints one JSON document (fields: see README).");
  env.args = cli::noArgs();
  env.run = route(ctx, runEnv);
  // The default makes a plain "velk env" fit the eval line in the help text. The accepted words
  // are listed in oneOf as well as in the flag's description, so a new format has to be added to
  // both and to runEnv.
  env.stringFlag("shell", "", &ctx.flags.envShell, "bash", "Output format: bash, zsh, fish, powershell or json")
      .oneOf({"bash", "zsh", "fish", "powershell", "json"});
  // Off by default, so a secret is printed only on request; runEnv names on standard error what it
  // left out, as the help text promises.
  env.boolFlag("secrets", "", &ctx.flags.envSecrets, false,
               "Also print secret values (API keys, tokens); they then stand in the output in the clear");
}

void addCache(Context& ctx, Command& root) {
  // A group without a run function of its own; the work is done by its subcommand "clear".
  auto& cache = root.add("cache", "Manage the remote recipes cache and local tool store");
  auto& clear = cache.add("clear",
                          "Clear the cached recipes, forcing a fresh download next time. With "
                          "--store, also clears .velk/store/ for the current project.");
  clear.run = route(ctx, runCacheClear);
  // Clearing the store is an extra on top of clearing the recipes, not a replacement: the flag
  // widens what runCacheClear does.
  clear.boolFlag("store", "", &ctx.flags.cacheClearStore, false,
                 "Also clear the project-local .velk/store/ directory");
}

void addCheck(Context& ctx, Command& root) {
  auto& check = root.add(
      "check", "Check the environment without launching the provider",
      "Runs the same check as 'velk' and prints the same report, but never launches the\n"
      "provider. Prints \"All checks passed!\" when everything is ok.\n"
      "\n"
      "The probes (the provider, the account, every tool's version) run side by side, at most\n"
      "32 at once; the report keeps the file's order.\n"
      "\n"
      "Exit status: 0 when every item passed, 1 when any is missing or outdated (or the\n"
      "project file cannot be read). Meant for CI, editors and shell prompts.\n"
      "\n"
      "A tool name that is a path (\"./x.sh\") fails without being run, and so does every file\n"
      "in .velk/shims or .velk/store of an isolated project that velk did not place itself\n"
      "('velk install' replaces them). A check never needs trust: for a velk.yaml that asks for\n"
      "more (a provider velk does not know, args, env) it ends with a \"Trust:\" line saying\n"
      "whether 'velk' may act on it (see 'velk trust --help').\n"
      "\n"
      "A key velk does not know in velk.yaml or ~/.velk/config.yaml (also a null, a list or a\n"
      "misspelt provider used as a key) and a binding without path or account are ignored,\n"
      "each with one \"warning:\" line on standard error naming the closest known key; with\n"
      "--strict such a warning fails the check (for CI, where a typo such as 'tool:' would\n"
      "otherwise leave zero tools checked).\n"
      "\n"
      "With an 'identity:' in velk.yaml or in the binding covering the project, the account\n"
      "passes only when the identity its provider reports matches it; one the provider does\n"
      "not report fails the check.");
  check.args = cli::noArgs();
  // Routes to runCheckOnly, whereas the root command routes to runCheck, which goes on to launch
  // the provider. Swapping the two would make "velk check" start the provider in CI.
  check.run = route(ctx, runCheckOnly);
  addJsonFlag(ctx, check);
  check.boolFlag("strict", "", &ctx.flags.checkStrict, false,
                 "Fail the check (exit 1) on any warning: an unknown key, an incomplete binding");
  // Kept apart from installLocked, the field behind install's flag of the same name: here the lock
  // file only decides whether a version passes, there it decides what gets installed.
  check.boolFlag("locked", "", &ctx.flags.checkLocked, false,
                 "Also fail a tool installed at another version than velk.lock fixes");
}

void addDoctor(Context& ctx, Command& root) {
  auto& doctor = root.add(
      "doctor", "Explain the project's environment and what is wrong with it",
      "Explains, like a colleague looking over your shoulder, what velk sees here: the project\n"
      "file used and the keys of it velk ignores; files in .velk/shims or .velk/store that velk\n"
      "did not place (never run); whether velk.yaml is trusted (and its env); which account is\n"
      "in play and why (--account,\n"
      "VELK_ACCOUNT, a binding of ~/.velk/config.yaml with its line, or velk.yaml); for every\n"
      "tool the program found on PATH, the version probe that answered and the first line it\n"
      "printed (or that it printed nothing, or did not answer in time); where 'velk install'\n"
      "takes its recipes from and what it would run for each missing tool; whether ~/.local/bin\n"
      "is on PATH and added by your shell's start-up file; whether ~/.velk and velk's state\n"
      "files read correctly, which of their keys velk ignores, and whether they have private\n"
      "modes.\n"
      "\n"
      "Changes nothing and never prints a secret. Exit status: 0 when nothing is wrong, 1 when\n"
      "anything is marked FAIL.");
  doctor.args = cli::noArgs();
  // Doctor has no flags of its own, but the root's persistent --account and --recipes-url still
  // apply, and they change what it explains: the account in play and the source of the recipes.
  doctor.run = route(ctx, runDoctor);
}

void addInit(Context& ctx, Command& root) {
  auto& init = root.add(
      "init", "Create velk.yaml in the current directory",
      "Generates a default velk.yaml with the specified provider. Use --name to register the "
      "project for 'velk start'. Use --isolated for per-project tool isolation.");
  init.run = route(ctx, runInit);
  // With a default of claude, a bare "velk init" already has a provider to write, so the flag is
  // not marked as required.
  init.stringFlag("provider", "p", &ctx.flags.initProvider, "claude",
                  "AI provider name (claude, copilot, codex, opencode)")
      .completeWith(providerNames());
  // The empty default stands for "do not register"; a project without a name cannot be reached by
  // "velk start".
  init.stringFlag("name", "n", &ctx.flags.initName, "",
                  "Register project with a name for 'velk start'");
  init.boolFlag("isolated", "", &ctx.flags.initIsolated, false,
                "Enable project-local tool isolation (.velk/store + .velk/shims)");
}

void addInstall(Context& ctx, Command& root) {
  auto& install = root.add(
      "install", "Install missing tools and launch provider",
      "Checks the environment, installs any missing or outdated tools, then launches the "
      "provider.\n"
      "\n"
      "In an isolated project, files in .velk/shims and .velk/store that velk did not place\n"
      "are removed first, never run, and replaced by velk's own.\n"
      "\n"
      "With --no-launch, stops after the final report: exit status 0 when every item\n"
      "passed, 1 when any could not be installed.\n"
      "\n"
      "With --locked (or VELK_LOCKED=1), installs exactly what velk.lock fixes for this\n"
      "platform: the same release asset with the same sha256, the exact package version. A\n"
      "velk.lock that is missing, stale against velk.yaml, has no entry for this platform or\n"
      "no longer matches GitHub's release fails the command before anything is installed.\n"
      "Without --locked, a velk.lock that exists is updated where velk.yaml changed.\n"
      "\n"
      "min_release_age in ~/.velk/config.yaml (or VELK_MIN_RELEASE_AGE), e.g. 24h: GitHub\n"
      "releases younger than that are skipped unless the constraint names the exact version.");
  // "velk i" is the same command as "velk install", with the same flags.
  install.aliases = {"i"};
  install.run = route(ctx, runInstall);
  // Words after "--" are collected in the same vector the root and start use. One command runs per
  // invocation, so they do not mix.
  install.passThrough = &ctx.flags.providerArgs;
  install.boolFlag("no-launch", "", &ctx.flags.installNoLaunch, false,
                   "Install and print the final report, but do not launch the provider");
  // A value of false does not settle that the run is unlocked, since VELK_LOCKED=1 asks for the
  // same thing and is not read in this tree. Code acting on this field has to take the variable
  // into account too.
  install.boolFlag("locked", "", &ctx.flags.installLocked, false,
                   "Install exactly what velk.lock fixes, or fail before changing anything (env: VELK_LOCKED=1)");
}

void addLock(Context& ctx, Command& root) {
  auto& lock = root.add(
      "lock", "Resolve every tool to one version and write velk.lock",
      "Resolves every tool of velk.yaml and the provider's CLI, without installing anything, and\n"
      "writes velk.lock beside velk.yaml: per tool the constraint, the version chosen and how it\n"
      "installs; for a GitHub release asset, per platform, the repository, tag, asset, URL and\n"
      "sha256 (GitHub's digest, else the asset downloaded once and hashed); for a package\n"
      "manager, the package and its version (exact for npm, pip and pipx). Commit it: then\n"
      "'velk install --locked' installs the same bytes on every machine.\n"
      "\n"
      "Platforms: those of the existing velk.lock, else darwin-amd64, darwin-arm64, linux-amd64,\n"
      "linux-arm64 and windows-amd64 (each where the recipe has a release asset for it).\n"
      "\n"
      "With --check, writes nothing: exit status 1 when velk.lock is missing, stale against\n"
      "velk.yaml or would change, with what differs; 0 when it is up to date.\n"
      "\n"
      "min_release_age in ~/.velk/config.yaml (or VELK_MIN_RELEASE_AGE), e.g. 24h: GitHub\n"
      "releases younger than that are skipped unless the constraint names the exact version.");
  lock.args = cli::noArgs();
  lock.run = route(ctx, runLock);
  // The list arrives as one string, commas included: "linux-amd64,darwin-arm64" is not split or
  // checked here. Empty means that the platforms are chosen as the help text describes, from the
  // existing velk.lock or the standard set.
  lock.stringFlag("platform", "", &ctx.flags.lockPlatforms, "",
                  "Platforms to lock, comma-separated (e.g. linux-amd64,darwin-arm64)");
  // Turns the command from writing into comparing, with the result given by the exit status.
  lock.boolFlag("check", "", &ctx.flags.lockCheck, false,
                "Write nothing; exit 1 when velk.lock is missing, stale or would change");
}

void addStart(Context& ctx, Command& root) {
  auto& start = root.add(
      "start <name>", "Jump to a registered project and launch velk",
      "Looks up a project registered with 'velk init --name', changes to its directory, and "
      "runs the full velk check + launch.\n"
      "\n"
      "Words after \"--\" go to the provider for this run, after velk.yaml's args, as they are:\n"
      "  velk start webapp -- --continue\n"
      "'velk projects' lists the registered names.");
  // runStart reads the name with args.at(0), which throws on an empty list, so this rule must keep
  // demanding one word.
  start.args = cli::exactArgs(1);
  // In "velk start webapp -- --continue" the args are {"webapp"} and providerArgs is
  // {"--continue"}. Without this line the words after "--" would not be kept apart from the name.
  start.passThrough = &ctx.flags.providerArgs;
  // runStart turns the registered directory into its physical path and hands that to
  // checkAndLaunch, together with the root's --account value and the provider words collected
  // above.
  start.run = route(ctx, runStart);
  start.completeArgs = completeProjectNames;
}

void addTrust(Context& ctx, Command& root) {
  auto& trust = root.add(
      "trust", "Trust this project's velk.yaml to pass its args to the provider",
      "A velk.yaml may come from someone else's repository. One that asks velk for more than a\n"
      "check is acted on only once you trust it: a provider that is not one of the assistants\n"
      "velk knows (provider: make would run the clone's Makefile), 'args' passed to the\n"
      "provider, 'env' variables set for it. 'velk trust' records the SHA-256 of what the file\n"
      "asks for (provider, args, account, env, mode) for this project in ~/.velk/trust.json: a\n"
      "comment or a tool's version asks nothing; a change of those makes it untrusted again\n"
      "until trusted anew, and the next launch says what changed. Untrusted, 'velk' asks\n"
      "\"Trust this velk.yaml? [y/N]\" on a terminal; elsewhere it launches nothing and says how\n"
      "many arguments and variables the file passes, never which. A velk.yaml that links to a\n"
      "file outside the project is never trusted. Checks never need trust.\n"
      "\n"
      "VELK_TRUST, a list of SHA-256 digests (separated by commas or spaces), trusts the files\n"
      "with those digests, or asking for what has that digest ('launch sha256' of --show),\n"
      "without a record, e.g. in CI: VELK_TRUST=$(sha256sum velk.yaml | cut -d' ' -f1) velk\n"
      "\n"
      "Examples:\n"
      "  velk trust --show     what the file asks for and whether it is trusted\n"
      "  velk trust            trust it as it is now\n"
      "  velk trust --revoke   forget that trust");
  trust.args = cli::noArgs();
  trust.run = route(ctx, runTrust);
  // With neither this flag nor --revoke the command records trust, so both being false is the case
  // that changes trust.json in favour of the file.
  trust.boolFlag("show", "", &ctx.flags.trustShow, false, "Show what velk.yaml asks for and whether it is trusted");
  trust.boolFlag("revoke", "", &ctx.flags.trustRevoke, false, "Forget the trust recorded for velk.yaml");
}

// Builds a fresh tree on each call and gives the caller sole ownership of it. The flags point into
// ctx and the run functions refer to it, so the tree must not be used after ctx is gone, and two
// trees built for one context would write to the same fields.
std::unique_ptr<Command> buildTree(Context& ctx) {
  auto root = std::make_unique<Command>(
      "velk", "AI environment manager \u2014 check and install tools for your AI provider",
      "Velk reads velk.yaml and verifies that your AI provider and all required\n"
      "tools are installed with correct versions.\n"
      "\n"
      "Without subcommands, velk runs a check and, when everything is ok, launches the provider\n"
      "with velk.yaml's args. Words after \"--\" are passed to the provider for this run, after\n"
      "those args, exactly as given (no splitting, no expansion):\n"
      "  velk -- --continue\n"
      "  velk --account work -- -p \"explain this repo\"\n"
      "\n"
      "The provider takes velk's place: its exit status is velk's, and velk's signals are its own.\n"
      "Errors in the command line print the usage text; other errors print one \"Error:\" line.");
  root->version = std::string(kVersion);
  // Runs when no subcommand is named: check first, then launch.
  root->run = route(ctx, runCheck);
  root->passThrough = &ctx.flags.providerArgs;
  // Persistent flags are declared on the root but hold for the subcommands as well, which is why
  // "velk start" and the tool name completion can read these fields without declaring the flags
  // themselves.
  root->persistentStringFlag("recipes-url", "", &ctx.flags.recipesURL, "",
                             "URL to fetch external recipes from (env: VELK_RECIPES_URL)");
  // completeWith gets the function itself and not its result, as opposed to providerNames() for
  // --provider. Calling it here would read the account file each time a tree is built, whatever
  // the command.
  root->persistentStringFlag("account", "", &ctx.flags.account, "",
                             "Account name to use, overriding velk.yaml (env: VELK_ACCOUNT)")
      .completeWith(accountCandidates);

  // Each of these calls adds one branch below the root and depends on none of the others. A new
  // command needs its own add function and a line here, or it cannot be reached.
  addAccount(ctx, *root);
  addAdd(ctx, *root);
  addCache(ctx, *root);
  addCheck(ctx, *root);
  addDoctor(ctx, *root);
  addEnv(ctx, *root);
  addExec(ctx, *root);
  addInit(ctx, *root);
  addInstall(ctx, *root);
  addLock(ctx, *root);
  addProjects(ctx, *root);
  addRemove(ctx, *root);
  addStart(ctx, *root);
  addTrust(ctx, *root);
  return root;
}

}  // namespace

// Gives code outside this namespace the tree without running anything. The context passed in must
// stay alive as long as the returned tree is used.
std::unique_ptr<Command> commandTree(Context& ctx) { return buildTree(ctx); }

// Parses and runs one command line on a new tree and returns the command's result unchanged. What
// it adds is the failure path: when JSON was asked for and no document has been printed yet, it
// prints one describing the error.
Result<void> Execute(Context& ctx, const Args& args) {
  auto root = buildTree(ctx);
  // Filled by cli::execute and passed on to failureJson, so that the document can tell a faulty
  // command line from a command that ran and failed.
  bool commandLine = false;
  auto result = cli::execute(*root, args, ctx.out, ctx.err, &commandLine);
  // Under --json every failure still answers with one document on standard output; the words
  // are looked at too, for a command line that failed before its flags were read.
  const auto dash = std::ranges::find(args, "--");
  // Only the words before the first "--" count, as later ones belong to another program: "velk
  // exec -- tool --json" does not ask velk for JSON. Without a "--", dash is the end of args and
  // all words are looked at.
  const bool jsonWord = std::any_of(args.begin(), dash, [](const std::string& w) {
    if (w == "--json") return true;
    if (!w.starts_with("--json=")) return false;
    // The prefix "--json=" is 7 characters long, so "--json=false" leaves "false" and does not
    // count, while "--json=1" does. Only the six spellings of false below switch it off; an empty
    // or misspelt value still gets a JSON answer.
    const std::string value = w.substr(7);
    return value != "0" && value != "f" && value != "F" && value != "false" && value != "FALSE" && value != "False";
  });
  // jsonPrinted keeps standard output to one document: a check that printed its report and then
  // failed must not be followed by a second one. The parsed flag and the word scan are joined by
  // "or", because a parse error may come before --json is reached.
  if (!result && !ctx.jsonPrinted && (jsonWanted(ctx) || jsonWord)) {
    // The working directory is only extra information for the document, so failing to read it must
    // not hide the real error; an empty path is passed instead.
    const auto cwd = workingDirectory();
    // An error of kind Exit is replaced by the plain text "failed" in the document only. The
    // caller still gets the original error below, with its kind intact.
    printJson(ctx, failureJson(result.error().is(ErrorKind::Exit) ? Error("failed") : result.error(), commandLine,
                               cwd ? *cwd : std::filesystem::path()));
  }
  return result;
}

}  // namespace velk::cmd
