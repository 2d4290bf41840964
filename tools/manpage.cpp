// Prints velk's manual page, made from its command tree, to standard output; scripts/release
// runs it. The only argument, when given, is the date shown on the page.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/man.h"
#include "cmd/commands.h"

int main(int argc, char** argv) {
  velk::cmd::Context context(std::cin, std::cout, std::cerr);
  auto root = velk::cmd::commandTree(context);
  const std::string page = velk::cli::manPage(*root, argc > 1 ? argv[1] : "");
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
