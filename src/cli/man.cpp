#include "cli/man.h"

#include <fmt/format.h>

namespace velk::cli {
namespace {

// Text as roff reads it literally: a backslash is written as the escape for itself, a dash as
// the minus sign (a plain one may be shown as a hyphen, which cannot be typed as an option), and
// a line that would start with a control character (. or ') is guarded by a zero-width
// character.
std::string roffText(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// A help text kept as it is laid out, line for line (its closing line ends are the block's).
std::string preformatted(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return ".nf\n" + roffText(text) + "\n.fi\n";
}

void commandSections(const Command& c, std::string& page) {
  for (const auto& child : c.children()) {
    if (!child->isAvailable()) continue;
    page += fmt::format(".SS {}\n", roffText(child->path()));
    page += preformatted(child->helpText());
    commandSections(*child, page);
  }
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string manPage(Command& root, std::string_view date) {
  prepare(root);
  const std::string source = root.version.empty() ? root.name() : root.name() + " " + root.version;
  std::string page = fmt::format(".TH {} 1 \"{}\" \"{}\" \"User Commands\"\n", upper(root.name()),
                                 roffText(date), roffText(source));
  page += fmt::format(".SH NAME\n{} \\- {}\n", roffText(root.name()), roffText(root.shortHelp));
  page += ".SH SYNOPSIS\n" + preformatted(root.useLine());
  page += ".SH DESCRIPTION\n" + preformatted(root.helpText());
  if (root.hasAvailableSubcommands()) {
    page += ".SH COMMANDS\n";
    commandSections(root, page);
  }
  return page;
}

}  // namespace velk::cli
