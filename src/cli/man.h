#pragma once
// A manual page (roff, man(7) macros) made from a command tree: the same help texts `--help`
// prints, so the page cannot say anything the program does not.

#include <string>
#include <string_view>

#include "cli/command.h"

namespace velk::cli {

// The page of `root` in section 1: its name and short help, the root's help as the description,
// then one subsection per available command below it, depth first, holding that command's help
// text as `--help` prints it. `date` goes into the title line (may be empty). Prepares the tree.
std::string manPage(Command& root, std::string_view date);

}  // namespace velk::cli
