/*
 * Binds flags to variables and fills them from command-line words. A flag made by either factory
 * starts at its default, written through a pointer to the caller's variable or to the flag's own
 * storage. parseFlags walks the words and hands each flag word to parseLong or parseShort; these
 * share its index, so a flag that takes the next word as its value also steps past it. Values are
 * stored through Flag::set, which checks the text before it writes. flagUsages renders the same
 * flags as help text.
 */
#include "cli/flag.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/quote.h"

namespace velk::cli {

std::unique_ptr<Flag> Flag::makeString(std::string name, std::string shorthand,
                                       std::string* target, std::string def,
                                       std::string usage) {
  // The flag lives on the heap and is handed out by pointer, so str_ may point at its own ownStr_
  // and stay valid when the unique_ptr moves.
  std::unique_ptr<Flag> f(new Flag());
  f->name_ = std::move(name);
  f->shorthand_ = std::move(shorthand);
  f->usage_ = std::move(usage);
  f->default_ = std::move(def);
  f->type_ = Type::String;
  f->str_ = target != nullptr ? target : &f->ownStr_;
  // Needs type_ and str_ set first, since reset() picks the target by type. It overwrites whatever
  // the caller's variable held before.
  f->reset();
  return f;
}

std::unique_ptr<Flag> Flag::makeBool(std::string name, std::string shorthand, bool* target,
                                     bool def, std::string usage) {
  std::unique_ptr<Flag> f(new Flag());
  f->name_ = std::move(name);
  f->shorthand_ = std::move(shorthand);
  f->usage_ = std::move(usage);
  // Kept as text like a string default; reset() and flagUsages() compare it with these exact
  // words.
  f->default_ = def ? "true" : "false";
  f->type_ = Type::Bool;
  f->bool_ = target != nullptr ? target : &f->ownBool_;
  f->reset();
  return f;
}

Result<bool> parseBool(std::string_view text) {
  static constexpr std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(yes, text) != std::end(yes)) return true;
  if (std::ranges::find(no, text) != std::end(no)) return false;
  return fail(Error("expected true or false"));
}

std::vector<Candidate> Flag::completionValues() const {
  // A lookup function wins over a fixed list when both were given.
  if (values_) return values_();
  std::vector<Candidate> out;
  for (const auto& v : choices_) out.push_back({v, ""});
  return out;
}

Result<void> Flag::set(std::string_view text) {
  if (isBool()) {
    auto value = parseBool(text);
    if (!value) {
      return fail(errorf("invalid argument {} for {} flag: {}", quote(text), quote(displayName()),
                         value.error().message()));
    }
    *bool_ = *value;
  } else {
    // Checked before the write, so a refused value leaves both the variable and changed() as they
    // were.
    if (restricted_ && std::ranges::find(choices_, text) == choices_.end()) {
      std::string allowed;
      for (const auto& v : choices_) allowed += (allowed.empty() ? "" : ", ") + v;
      return fail(errorf("invalid argument {} for {} flag: must be one of {}", quote(text), quote(displayName()), allowed));
    }
    *str_ = std::string(text);
  }
  // Set even when the text equals the default: changed() means "given", not "different".
  changed_ = true;
  if (changedOut_ != nullptr) *changedOut_ = true;
  return {};
}

void Flag::reset() {
  if (isBool()) {
    *bool_ = default_ == "true";
  } else {
    *str_ = default_;
  }
  changed_ = false;
  if (changedOut_ != nullptr) *changedOut_ = false;
}

std::string Flag::displayName() const {
  if (shorthand_.empty()) return "--" + name_;
  return fmt::format("-{}, --{}", shorthand_, name_);
}

const Flag* findLong(const std::vector<const Flag*>& flags, std::string_view name) {
  for (const Flag* f : flags) {
    if (f->name() == name) return f;
  }
  return nullptr;
}

Flag* findLong(std::vector<Flag*>& flags, std::string_view name) {
  for (Flag* f : flags) {
    if (f->name() == name) return f;
  }
  return nullptr;
}

Flag* findShort(std::vector<Flag*>& flags, char letter) {
  for (Flag* f : flags) {
    // The size test comes first because a flag without a shorthand holds an empty string, which
    // has no first letter to compare.
    if (f->shorthand().size() == 1 && f->shorthand()[0] == letter) return f;
  }
  return nullptr;
}

namespace {

// A single letter in single quotes; a quote, a backslash or a control character is written as
// its backslash escape.
std::string quoteLetter(char c) {
  const auto u = static_cast<unsigned char>(c);
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  if (u < 0x20 || u == 0x7f) return fmt::format("'\\x{:02x}'", u);
  if (u < 0x80) return fmt::format("'{}'", c);
  // A byte above ASCII is shown as the code point of the same number.
  if (u < 0xa0 || u == 0xad) return fmt::format("'\\u{:04x}'", u);
  // The code point takes two bytes in UTF-8: the top two bits go into the first, the low six into
  // the second. For 0xe9 that gives 0xc3 0xa9.
  std::string s = "'";
  s += static_cast<char>(0xc0 | (u >> 6));
  s += static_cast<char>(0x80 | (u & 0x3f));
  s += "'";
  return s;
}

// "--name", "--name=value", "--name value".
Result<void> parseLong(std::vector<Flag*>& flags, const std::string& word, const Args& words,
                       std::size_t& next) {
  std::string_view body = std::string_view(word).substr(2);
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return fail(errorf("bad flag syntax: {}", word));
  }
  const auto eq = body.find('=');
  // Without "=", eq is npos and substr takes the whole body as the name.
  const std::string_view name = body.substr(0, eq);
  Flag* flag = findLong(flags, name);
  if (flag == nullptr) return fail(errorf("unknown flag: --{}", name));
  if (eq != std::string_view::npos) return flag->set(body.substr(eq + 1));
  // A boolean never takes the next word: in "--force false" the flag becomes true and "false"
  // stays positional. Only "--force=false" turns it off.
  if (flag->isBool()) return flag->set("true");
  // The next word is taken whatever it looks like, even one that starts with a dash.
  if (next < words.size()) return flag->set(words[next++]);
  return fail(errorf("flag needs an argument: {}", word));
}

// "-abc": each letter a flag; a text flag takes the rest of the word, "=value", or the next word.
Result<void> parseShort(std::vector<Flag*>& flags, const std::string& word, const Args& words,
                        std::size_t& next) {
  std::string_view letters = std::string_view(word).substr(1);
  while (!letters.empty()) {
    const char c = letters[0];
    Flag* flag = findShort(flags, c);
    if (flag == nullptr) {
      return fail(errorf("unknown shorthand flag: {} in -{}", quoteLetter(c), letters));
    }
    Result<void> r;
    // "=" separates only when something follows it: "-o=x" sets "x", while "-o=" on a text flag
    // reaches the branch below and sets "=".
    if (letters.size() > 2 && letters[1] == '=') {
      r = flag->set(letters.substr(2));
      letters = {};
    } else if (flag->isBool()) {
      r = flag->set("true");
      // Only the boolean branch leaves letters to read. With v boolean and n text, "-vn5" sets v,
      // then gives n the value "5" and ends.
      letters.remove_prefix(1);
    } else if (letters.size() > 1) {
      r = flag->set(letters.substr(1));
      letters = {};
    } else if (next < words.size()) {
      r = flag->set(words[next++]);
      letters = {};
    } else {
      return fail(errorf("flag needs an argument: {} in -{}", quoteLetter(c), letters));
    }
    if (!r) return r;
  }
  return {};
}

}  // namespace

Result<Args> parseFlags(std::vector<Flag*>& flags, const Args& words, Args* afterDash) {
  Args positional;
  std::size_t i = 0;
  while (i < words.size()) {
    // Advanced before parsing, so i already names the word a flag may take as its value.
    const std::string& word = words[i++];
    // An empty word and a lone "-" count as positional.
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      Args& into = afterDash != nullptr ? *afterDash : positional;
      into.insert(into.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
    const auto r = word[1] == '-' ? parseLong(flags, word, words, i)
                                  : parseShort(flags, word, words, i);
    // Flags met before the failing word keep their new values until they are reset.
    if (!r) return fail(r.error());
  }
  return positional;
}

// Taken by value, because the sort reorders the list.
std::string flagUsages(std::vector<const Flag*> flags) {
  std::ranges::sort(flags, {}, &Flag::name);
  struct Line {
    std::string head;
    std::string help;
  };
  std::vector<Line> lines;
  std::size_t width = 0;
  for (const Flag* f : flags) {
    Line line;
    // Six spaces stand in for "  -n, ", so long names line up with or without a shorthand.
    line.head = f->shorthand().empty() ? fmt::format("      --{}", f->name())
                                       : fmt::format("  -{}, --{}", f->shorthand(), f->name());
    if (!f->typeWord().empty()) line.head += " " + f->typeWord();
    width = std::max(width, line.head.size());
    line.help = f->usage();
    // A default of false or of empty text is not shown.
    if (f->isBool() ? f->defaultText() != "false" : !f->defaultText().empty()) {
      line.help += f->isBool() ? fmt::format(" (default {})", f->defaultText())
                               : fmt::format(" (default {})", quote(f->defaultText()));
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  // Help starts three columns after the longest head. With a width of 20, a head of 14 characters
  // gets 9 spaces and later help lines are indented by 23.
  const std::string indent(width + 3, ' ');
  for (const Line& line : lines) {
    out += line.head;
    out.append(width + 3 - line.head.size(), ' ');
    // A help text of several lines keeps its later lines in the help column.
    for (char c : line.help) {
      out += c;
      if (c == '\n') out += indent;
    }
    out += '\n';
  }
  return out;
}

}  // namespace velk::cli
