#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "cli/man.h"
#include "cmd/commands.h"

namespace velk::cli {
namespace {

Result<void> nothing(const Args&) { return {}; }

// The whole page of a small tree: title, name, synopsis, the root's help, one subsection per
// available command (nested ones after their parent), hidden commands left out, and text that
// roff would read as requests or escapes kept literal.
TEST(ManPage, RendersTheTreeAsHelpShowsIt) {
  Command root("app", "The app", "The app does things.\n.dots start this line\nC:\\path\n");
  root.version = "1.2.3";
  root.run = nothing;
  auto& group = root.add("group", "A group");
  auto& leaf = group.add("leaf <x>", "A leaf", "'quoted start");
  leaf.args = exactArgs(1);
  leaf.run = nothing;
  auto& secret = root.add("secret", "Hidden");
  secret.hidden = true;
  secret.run = nothing;

  const std::string page = manPage(root, "2026-01-02");
  const std::string expected =
      ".TH APP 1 \"2026\\-01\\-02\" \"app 1.2.3\" \"User Commands\"\n"
      ".SH NAME\n"
      "app \\- The app\n"
      ".SH SYNOPSIS\n"
      ".nf\n"
      "app [flags]\n"
      ".fi\n"
      ".SH DESCRIPTION\n"
      ".nf\n" +
      std::string("The app does things.\n\\&.dots start this line\nC:\\epath\n\n") +
      "Usage:\n"
      "  app [flags]\n"
      "  app [command]\n"
      "\n"
      "Available Commands:\n"
      "  completion  Generate the autocompletion script for the specified shell\n"
      "  group       A group\n"
      "  help        Help about any command\n"
      "\n"
      "Flags:\n"
      "  \\-h, \\-\\-help      help for app\n"
      "  \\-v, \\-\\-version   version for app\n"
      "\n"
      "Use \"app [command] \\-\\-help\" for more information about a command.\n"
      ".fi\n"
      ".SH COMMANDS\n";
  ASSERT_TRUE(page.starts_with(expected)) << page;
  const auto groupAt = page.find(".SS app group\n");
  const auto leafAt = page.find(".SS app group leaf\n.nf\n\\&'quoted start\n\nUsage:\n  app group leaf <x> [flags]\n");
  ASSERT_NE(groupAt, std::string::npos) << page;
  ASSERT_NE(leafAt, std::string::npos) << page;
  EXPECT_LT(groupAt, leafAt);
  EXPECT_EQ(page.find("secret"), std::string::npos) << page;
}

// velk's own page names every command a user can run, each with its --help text.
TEST(ManPage, VelkPageHoldsEveryCommandsHelp) {
  std::ostringstream out, err;
  std::istringstream in;
  cmd::Context ctx(in, out, err);
  auto root = cmd::commandTree(ctx);
  const std::string page = manPage(*root, "");
  ASSERT_TRUE(page.starts_with(".TH VELK 1 \"\" \"velk ")) << page;
  for (const char* path : {"velk account add", "velk account login", "velk install", "velk check",
                           "velk init", "velk completion bash"}) {
    EXPECT_NE(page.find(std::string(".SS ") + path + "\n"), std::string::npos) << path;
  }
  Command* install = root->child("install");
  ASSERT_NE(install, nullptr);
  EXPECT_NE(page.find(install->helpText().substr(0, 40)), std::string::npos);
}

}  // namespace
}  // namespace velk::cli
