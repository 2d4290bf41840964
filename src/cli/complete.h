#pragma once
// Shell completion. The program answers completion requests itself through a hidden command
// ("__complete WORDS... CURRENT"): it prints one candidate per line ("value<TAB>description", or
// the value alone for "__completeNoDesc") and a last line ":N" whose bit 4 says "offer no file
// names". The scripts printed by "completion bash|zsh|fish|powershell" only forward the words
// typed so far to it, so completion always matches the program that is installed.

#include <string>

#include "cli/command.h"

namespace velk::cli {

// The request prefix of the hidden command; the scripts and the tree must agree on it.
inline constexpr std::string_view kCompleteCommand = "__complete";
inline constexpr std::string_view kCompleteNoDescCommand = "__completeNoDesc";
inline constexpr int kNoFileCompletion = 4;

// Candidates for the last of `words` (the word being typed, possibly empty), the others being
// the words typed before it (without the program name).
Completion complete(Command& root, Args words);

// The children of the command that `args` name from the root, for `help [command]`.
Completion completeCommandNames(Command& root, const Args& args, const std::string& toComplete);

// Adds `completion` (with bash, zsh, fish and powershell) and the hidden request commands.
void addCompletionCommands(Command& root);

std::string bashScript(const std::string& program, bool descriptions);
std::string zshScript(const std::string& program, bool descriptions);
std::string fishScript(const std::string& program, bool descriptions);
std::string powershellScript(const std::string& program, bool descriptions);

}  // namespace velk::cli
