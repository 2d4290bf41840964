#include "config/edit.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "config/yaml_writer.h"
#include "yaml/yaml.h"

namespace velk::config {
namespace {

// The text as lines, each with the break that ended it ("" for a last line without one), so that
// the lines left alone are joined back byte for byte.
struct Lines {
  struct Line {
    std::string text;
    std::string eol;
  };
  std::vector<Line> lines;
  std::string eol = "\n";  // the file's own line break, for the lines velk adds

  explicit Lines(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t nl = text.find('\n', i);
      if (nl == std::string_view::npos) {
        lines.push_back({std::string(text.substr(i)), ""});
        break;
      }
      const bool crlf = nl > i && text[nl - 1] == '\r';
      lines.push_back({std::string(text.substr(i, nl - i - (crlf ? 1 : 0))), crlf ? "\r\n" : "\n"});
      i = nl + 1;
    }
    if (!lines.empty() && !lines.front().eol.empty()) eol = lines.front().eol;
  }

  void insert(std::size_t at, const std::vector<std::string>& added) {
    at = std::min(at, lines.size());  // a place past the end is the end; the read-back judges it
    if (at > 0 && lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
    for (std::size_t k = 0; k < added.size(); ++k)
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at + k), Line{added[k], eol});
  }

  std::string join() const {
    std::string out;
    for (const auto& l : lines) out += l.text + l.eol;
    return out;
  }
};

// What makes a text one that is only ever rewritten whole: features whose meaning spans places
// an edit cannot see (anchors and aliases, tags) and documents after the first, which the reader
// ignores and the rewrite drops.
class FormScanner : public YAML::EventHandler {
 public:
  std::string reason;
  int documents = 0;

  void OnDocumentStart(const YAML::Mark&) override { ++documents; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { anchored(anchor); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { note("the file uses anchors or aliases"); }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string&) override {
    anchored(anchor);
    tagged(tag);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    anchored(anchor);
    tagged(tag);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    anchored(anchor);
    tagged(tag);
  }
  void OnMapEnd() override {}

 private:
  void note(const char* why) {
    if (reason.empty()) reason = why;
  }
  void anchored(YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) note("the file uses anchors or aliases");
  }
  // "?" is an untagged plain node, "!" an untagged quoted scalar.
  void tagged(const std::string& tag) {
    if (!tag.empty() && tag != "?" && tag != "!") note("the file uses tags");
  }
};

// Empty when the text is one document without anchors, aliases or tags.
std::string unusualForm(std::string_view text) {
  FormScanner scanner;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    while (parser.HandleNextDocument(scanner)) {
    }
  } catch (const YAML::Exception&) {
    return "the file could not be read through";
  }
  if (scanner.documents > 1) return "the file holds more than one YAML document";
  return scanner.reason;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t skipBlanks(const std::string& s, std::size_t i) {
  while (i < s.size() && isBlank(s[i])) ++i;
  return i;
}

// Whether what follows a key's colon is nothing or only a comment.
bool nothingButComment(const std::string& s, std::size_t from) {
  const std::size_t i = skipBlanks(s, from);
  return i == s.size() || s[i] == '#';
}

// The end of the scalar that starts at `at` and ends on the same line; npos when it does not
// (an open quote, a block scalar).
std::size_t scalarEnd(const std::string& s, std::size_t at) {
  if (at >= s.size()) return std::string::npos;
  if (s[at] == '"') {
    for (std::size_t i = at + 1; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        return i + 1;
      }
    }
    return std::string::npos;
  }
  if (s[at] == '\'') {
    for (std::size_t i = at + 1; i < s.size(); ++i) {
      if (s[i] != '\'') continue;
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i + 1;
    }
    return std::string::npos;
  }
  if (s[at] == '|' || s[at] == '>') return std::string::npos;
  // A plain scalar: up to a comment, without the blanks before it.
  std::size_t end = s.size();
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '#' && isBlank(s[i - 1])) {
      end = i;
      break;
    }
  }
  while (end > at && isBlank(s[end - 1])) --end;
  return end;
}

// The position just past the colon of the key that starts at `col`, or npos.
std::size_t pastColon(const std::string& s, std::size_t col) {
  std::size_t end = col;
  if (col < s.size() && (s[col] == '"' || s[col] == '\'')) {
    end = scalarEnd(s, col);
  } else {
    end = s.find(':', col);
    // A plain key ends at the first colon followed by a blank or the line's end.
    while (end != std::string::npos && end + 1 < s.size() && !isBlank(s[end + 1])) end = s.find(':', end + 1);
  }
  if (end == std::string::npos) return std::string::npos;
  end = skipBlanks(s, end);
  return end < s.size() && s[end] == ':' ? end + 1 : std::string::npos;
}

std::string spaces(int n) { return std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' '); }

struct Pair {
  YAML::Node key, value;
};

// The key and value of `map` whose key is the text `key`.
std::optional<Pair> findKey(const YAML::Node& map, std::string_view key) {
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->first.IsScalar() && it->first.Scalar() == key) return Pair{it->first, it->second};
  }
  return std::nullopt;
}

Error cannotEdit(std::string_view why) { return Error(std::string(why)); }

// The reason for a text whose lines are not where its reading says, or an edit that did not read
// back as intended.
Error unfollowed() { return cannotEdit("the layout could not be followed"); }

// The line at `line` with the key at `col` must be that key and its colon; the position after.
Result<std::size_t> keyLine(const Lines& doc, const YAML::Mark& mark) {
  if (mark.is_null() || mark.line < 0 || static_cast<std::size_t>(mark.line) >= doc.lines.size())
    return fail(unfollowed());
  const auto after = pastColon(doc.lines[static_cast<std::size_t>(mark.line)].text, static_cast<std::size_t>(mark.column));
  if (after == std::string::npos) return fail(unfollowed());
  return after;
}

// Sets, adds or removes the "version:" line of the tools entry `entry`.
Result<void> setVersion(Lines& doc, const YAML::Node& entry, std::string_view version) {
  if (!entry.IsMap()) return fail(unfollowed());
  if (entry.Style() == YAML::EmitterStyle::Flow) return fail(cannotEdit("a tools entry is written in flow style"));
  if (const auto found = findKey(entry, "version")) {
    const YAML::Node& key = found->key;
    const auto after = keyLine(doc, key.Mark());
    if (!after) return fail(after.error());
    auto& line = doc.lines[static_cast<std::size_t>(key.Mark().line)];
    const std::size_t valueAt = skipBlanks(line.text, *after);
    if (version.empty()) {
      // The line goes, when it holds this key alone.
      if (line.text.find_first_not_of(' ') != static_cast<std::size_t>(key.Mark().column))
        return fail(unfollowed());
      doc.lines.erase(doc.lines.begin() + key.Mark().line);
      return {};
    }
    const std::string value = FormatScalar(version);
    if (valueAt == line.text.size() || line.text[valueAt] == '#') {
      const std::string rest = valueAt == line.text.size() ? "" : line.text.substr(*after);
      line.text = line.text.substr(0, *after) + " " + value + rest;
      return {};
    }
    const std::size_t end = scalarEnd(line.text, valueAt);
    if (end == std::string::npos) return fail(cannotEdit("the version is not written on one line"));
    line.text.replace(valueAt, end - valueAt, value);
    return {};
  }
  if (version.empty()) return {};
  const auto name = findKey(entry, "name");
  if (!name || name->key.Mark().is_null()) return fail(unfollowed());
  const YAML::Node& nameKey = name->key;
  const int keyCol = entry.begin()->first.Mark().column;
  doc.insert(static_cast<std::size_t>(nameKey.Mark().line) + 1,
             {spaces(keyCol) + "version: " + FormatScalar(version)});
  return {};
}

// The lines of a new entry: the dash at `dashCol`, its keys at `keyCol`.
std::vector<std::string> entryLines(int dashCol, int keyCol, std::string_view name, std::string_view version) {
  if (keyCol < dashCol + 2) keyCol = dashCol + 2;
  std::vector<std::string> out{spaces(dashCol) + "-" + spaces(keyCol - dashCol - 1) + "name: " + FormatScalar(name)};
  if (!version.empty()) out.push_back(spaces(keyCol) + "version: " + FormatScalar(version));
  return out;
}

bool commentOrBlank(const std::string& s) {
  const std::size_t i = skipBlanks(s, 0);
  return i == s.size() || s[i] == '#';
}

// Adds the entry {name, version} at the end of the tools list, creating the list if need be.
Result<void> appendEntry(Lines& doc, const YAML::Node& root, std::string_view name, std::string_view version) {
  // The tools key, its value and the line of the key after it (where the list surely ends).
  std::optional<Pair> found;
  std::size_t nextKeyLine = doc.lines.size();
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (found) {
      if (!it->first.Mark().is_null())
        nextKeyLine = std::min(doc.lines.size(), static_cast<std::size_t>(it->first.Mark().line));
      break;
    }
    if (it->first.IsScalar() && it->first.Scalar() == "tools") found = Pair{it->first, it->second};
  }
  const int rootCol = root.begin() == root.end() ? 0 : root.begin()->first.Mark().column;

  if (!found) {
    std::vector<std::string> added{spaces(rootCol) + "tools:"};
    for (auto& l : entryLines(rootCol, rootCol + 2, name, version)) added.push_back(std::move(l));
    doc.insert(doc.lines.size(), added);
    return {};
  }

  const YAML::Node& toolsKey = found->key;
  const YAML::Node& tools = found->value;
  const auto after = keyLine(doc, toolsKey.Mark());
  if (!after) return fail(after.error());
  const auto keyLineNo = static_cast<std::size_t>(toolsKey.Mark().line);
  auto& line = doc.lines[keyLineNo];
  const int keyCol = toolsKey.Mark().column;

  if (tools.IsNull()) {
    if (!nothingButComment(line.text, *after)) return fail(unfollowed());
    doc.insert(keyLineNo + 1, entryLines(keyCol, keyCol + 2, name, version));
    return {};
  }
  if (!tools.IsSequence()) return fail(unfollowed());

  if (tools.Style() == YAML::EmitterStyle::Flow) {
    // "tools: []", as `velk init` writes it, becomes a block list; any other flow list is left to
    // the rewrite.
    const std::size_t open = skipBlanks(line.text, *after);
    const std::size_t close = skipBlanks(line.text, open + 1);
    if (tools.size() != 0 || open >= line.text.size() || line.text[open] != '[' || close >= line.text.size() ||
        line.text[close] != ']' || !nothingButComment(line.text, close + 1))
      return fail(cannotEdit("the tools list is written in flow style"));
    const std::string comment = line.text.substr(close + 1);
    line.text = line.text.substr(0, *after) + (skipBlanks(comment, 0) == comment.size() ? "" : comment);
    doc.insert(keyLineNo + 1, entryLines(keyCol, keyCol + 2, name, version));
    return {};
  }

  for (const auto& item : tools) {
    if (item.Style() == YAML::EmitterStyle::Flow && (item.IsMap() || item.IsSequence()))
      return fail(cannotEdit("a tools entry is written in flow style"));
  }
  // The new entry lines up with the last one: its dash, and its first key after the dash.
  const YAML::Mark seqMark = tools.Mark();
  if (seqMark.is_null() || static_cast<std::size_t>(seqMark.line) >= doc.lines.size())
    return fail(unfollowed());
  const auto& seqLine = doc.lines[static_cast<std::size_t>(seqMark.line)].text;
  const int dashCol = seqMark.column;
  if (static_cast<std::size_t>(dashCol) >= seqLine.size() || seqLine[static_cast<std::size_t>(dashCol)] != '-')
    return fail(unfollowed());
  int entryKeyCol = dashCol + 2;
  const YAML::Node last = tools[tools.size() - 1];
  if (last.IsMap() && last.begin() != last.end() && !last.begin()->first.Mark().is_null()) {
    const YAML::Mark first = last.begin()->first.Mark();
    if (static_cast<std::size_t>(first.line) >= doc.lines.size()) return fail(unfollowed());
    const auto& text = doc.lines[static_cast<std::size_t>(first.line)].text;
    // Only when the first key stands on the dash's own line ("-   name: x").
    const auto dash = text.find_first_not_of(' ');
    if (dash == static_cast<std::size_t>(dashCol) && text[dash] == '-' &&
        skipBlanks(text, dash + 1) == static_cast<std::size_t>(first.column))
      entryKeyCol = first.column;
  }
  // After the list's last line of content: comments and blank lines after it stay below.
  std::size_t at = nextKeyLine;
  while (at > keyLineNo + 1 && commentOrBlank(doc.lines[at - 1].text)) --at;
  doc.insert(at, entryLines(dashCol, entryKeyCol, name, version));
  return {};
}

Result<void> edit(Lines& doc, std::string_view original, const Config& current, std::string_view name,
                  std::string_view version) {
  if (auto why = unusualForm(original); !why.empty()) return fail(cannotEdit(why));
  auto root = yaml::Load(original);
  if (!root || !root->IsMap()) return fail(unfollowed());
  if (root->Style() == YAML::EmitterStyle::Flow) return fail(cannotEdit("the top-level mapping is written in flow style"));
  for (std::size_t i = 0; i < current.Tools.size(); ++i) {
    if (current.Tools[i].Name != name) continue;
    const auto tools = findKey(*root, "tools");
    if (!tools || !tools->value.IsSequence() || tools->value.size() != current.Tools.size())
      return fail(unfollowed());
    if (tools->value.Style() == YAML::EmitterStyle::Flow)
      return fail(cannotEdit("the tools list is written in flow style"));
    return setVersion(doc, tools->value[i], version);
  }
  return appendEntry(doc, *root, name, version);
}

}  // namespace

Result<AddedText> textAfterAdd(std::string_view original, const Config& current, std::string_view name,
                               std::string_view version) {
  Config intended = current;
  bool listed = false;
  for (auto& tool : intended.Tools) {
    if (tool.Name == name) {
      tool.Version = std::string(version);
      listed = true;
      break;
    }
  }
  if (!listed) intended.Tools.push_back(Tool{std::string(name), std::string(version)});

  // The rewrite is made first: it also refuses a value no YAML file can hold.
  auto rewrite = Marshal(intended);
  if (!rewrite) return fail(rewrite.error());

  Lines doc(original);
  auto edited = edit(doc, original, current, name, version);
  if (edited) {
    std::string text = doc.join();
    // The edit stands only when the file it makes reads as exactly the intended record.
    const auto check = Parse(text);
    if (check && *check == intended && unusualForm(text).empty()) return AddedText{std::move(text), ""};
    return AddedText{std::move(*rewrite), unfollowed().message()};
  }
  return AddedText{std::move(*rewrite), edited.error().message()};
}

}  // namespace velk::config
