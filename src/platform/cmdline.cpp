#include "platform/cmdline.h"

#include "base/quote.h"
#include "base/strings.h"

namespace velk::platform {

std::string quoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows; then each one must be doubled and the
    // quote itself escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::string joinCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += quoteArgument(a);
  }
  return line;
}

bool isBatchFile(std::string_view path) {
  while (!path.empty() && (path.back() == '.' || path.back() == ' ')) path.remove_suffix(1);
  if (path.size() < 4) return false;
  const std::string ext = toLowerAscii(path.substr(path.size() - 4));
  return ext == ".bat" || ext == ".cmd";
}

namespace {

// Characters cmd treats as nothing special outside quotes; anything else makes the argument
// quoted. Inside quotes only '%', '"' and line breaks still act, and those are refused.
bool plainForCmd(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("#$*+-./:?@\\_").find(static_cast<char>(c)) != std::string_view::npos ||
         c >= 0x80;
}

std::string describeRefused(char c) {
  switch (c) {
    case '%': return "\"%\"";
    case '"': return "a double quote";
    case '\r': return "a carriage return";
    case '\n': return "a line feed";
    default: return "a NUL byte";
  }
}

}  // namespace

Result<std::string> batchCommandLine(std::string_view cmdExe, std::string_view script,
                                     const std::vector<std::string>& args) {
  // A file name can hold neither; either would end the quoted script name early.
  if (script.find('"') != std::string_view::npos || script.ends_with('\\')) {
    return fail(Error("not a batch file name: " + quote(script)));
  }
  std::string line = quoteArgument(cmdExe) + " /d /e:ON /v:OFF /c \"\"" + std::string(script) + "\"";
  for (const auto& arg : args) {
    if (const auto bad = arg.find_first_of(std::string_view("%\"\r\n\0", 5)); bad != std::string::npos) {
      return fail(Error("argument " + quote(arg) + " holds " + describeRefused(arg[bad]) +
                        ", which cannot be passed to a batch file safely"));
    }
    bool quoted = arg.empty() || arg.back() == '\\';
    for (std::size_t i = 0; i < arg.size() && !quoted; ++i) {
      const auto c = static_cast<unsigned char>(arg[i]);
      // C1 control characters (U+0080..U+009F) are quoted like the ASCII ones.
      const bool c1 = c == 0xC2 && i + 1 < arg.size() && static_cast<unsigned char>(arg[i + 1]) < 0xA0;
      if (!plainForCmd(c) || c1) quoted = true;
    }
    line += ' ';
    if (!quoted) {
      line += arg;
      continue;
    }
    // No quote can be inside; only trailing backslashes would escape the closing quote for a
    // program that parses its line like the C runtime.
    std::size_t trailing = 0;
    while (trailing < arg.size() && arg[arg.size() - 1 - trailing] == '\\') ++trailing;
    line += '"';
    line += arg;
    line.append(trailing, '\\');
    line += '"';
  }
  line += '"';
  return line;
}

std::string shellCommandLine(std::string_view cmdExe, std::string_view command) {
  return quoteArgument(cmdExe) + " /C \"" + std::string(command) + "\"";
}

}  // namespace velk::platform
