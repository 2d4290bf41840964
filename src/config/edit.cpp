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
  }

  // The break for lines added at `at`: the one of the nearest line above that has one, so that a
  // file mixing CR LF and LF gets what its neighbouring lines use; else the first one below.
  std::string eolAt(std::size_t at) const {
    for (std::size_t i = std::min(at, lines.size()); i > 0; --i) {
      if (!lines[i - 1].eol.empty()) return lines[i - 1].eol;
    }
    for (std::size_t i = at; i < lines.size(); ++i) {
      if (!lines[i].eol.empty()) return lines[i].eol;
    }
    return "\n";
  }

  // Replaces the lines [from, to) with `added`, which end with the break of their neighbours.
  void replace(std::size_t from, std::size_t to, const std::vector<std::string>& added) {
    from = std::min(from, lines.size());  // a place past the end is the end; the read-back judges it
    to = std::clamp(to, from, lines.size());
    const std::string eol = eolAt(from);
    if (!added.empty() && from > 0 && lines[from - 1].eol.empty()) lines[from - 1].eol = eol;
    std::string lastEol = to > from ? lines[to - 1].eol : eol;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to));
    for (std::size_t k = 0; k < added.size(); ++k) {
      // The last line replaced may have had no break (the file's end); what takes its place neither.
      const std::string& brk = k + 1 == added.size() && to > from ? lastEol : eol;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(from + k), Line{added[k], brk});
    }
  }

  void insert(std::size_t at, const std::vector<std::string>& added) { replace(at, at, added); }

  std::string join(std::size_t from = 0) const {
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) out += lines[i].text + lines[i].eol;
    return out;
  }
};

// What makes a document one that is only ever rewritten whole: features whose meaning spans
// places an edit cannot see: aliases (an anchor alone is only a name, and stays where it is) and
// tags.
class FormScanner : public YAML::EventHandler {
 public:
  std::string reason;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { note("the file uses anchors or aliases"); }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t, const std::string&) override {
    tagged(tag);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    tagged(tag);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    tagged(tag);
  }
  void OnMapEnd() override {}

 private:
  void note(const char* why) {
    if (reason.empty()) reason = why;
  }
  // "?" is an untagged plain node, "!" an untagged quoted scalar.
  void tagged(const std::string& tag) {
    if (!tag.empty() && tag != "?" && tag != "!") note("the file uses tags");
  }
};

// Empty when the first document (the one velk reads) has no aliases or tags. The
// documents after it are never edited, so whatever they hold stays as it is.
std::string unusualForm(std::string_view text) {
  FormScanner scanner;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    parser.HandleNextDocument(scanner);
  } catch (const YAML::Exception&) {
    return "the file could not be read through";
  }
  return scanner.reason;
}

// What a node says, as text: scalars by their value, lists in order, mappings as their pairs
// sorted (the order of keys carries no meaning). Two nodes say the same exactly when their forms
// are equal. Only for documents without aliases, which this would expand.
std::string meaning(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Scalar: {
      const std::string text = yaml::textOf(n);
      return "s" + std::to_string(text.size()) + ":" + text;
    }
    case YAML::NodeType::Sequence: {
      std::string out = "[";
      for (const auto& item : n) out += meaning(item);
      return out + "]";
    }
    case YAML::NodeType::Map: {
      std::vector<std::string> pairs;
      for (auto it = n.begin(); it != n.end(); ++it) pairs.push_back(meaning(it->first) + meaning(it->second));
      std::sort(pairs.begin(), pairs.end());
      std::string out = "{";
      for (const auto& p : pairs) out += p;
      return out + "}";
    }
    default:
      return "~";
  }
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

bool commentOrBlank(const std::string& s) { return nothingButComment(s, 0); }

// A "---" or "..." line: the end of the document before it (YAML gives these lines that meaning
// wherever they stand at the start of a line).
bool documentMarker(const std::string& s) {
  return (s.starts_with("---") || s.starts_with("...")) && (s.size() == 3 || isBlank(s[3]));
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

// The comment at the end of `s` from `from` on (from its "#"), or "".
std::string trailingComment(const std::string& s, std::size_t from) {
  const std::size_t i = skipBlanks(s, from);
  return i < s.size() && s[i] == '#' ? s.substr(i) : std::string();
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

struct Pair {
  YAML::Node key, value;
};

std::vector<Pair> pairsOf(const YAML::Node& map) {
  std::vector<Pair> out;
  for (auto it = map.begin(); it != map.end(); ++it) out.push_back({it->first, it->second});
  return out;
}

// The index in `pairs` of the key whose text is `key`.
std::optional<std::size_t> findKey(const std::vector<Pair>& pairs, std::string_view key) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].key.IsScalar() && yaml::textOf(pairs[i].key) == key) return i;
  }
  return std::nullopt;
}

Error cannotEdit(std::string_view why) { return Error(std::string(why)); }

// The reason for a text whose lines are not where its reading says, or an edit that did not read
// back as intended.
Error unfollowed() { return cannotEdit("the layout could not be followed"); }

// The first document of the text being edited, as lines and as read.
struct Doc {
  const Lines& text;
  YAML::Node root;
  std::size_t end;  // the line ending the first document ("---" or "..."), or the line count

  // The line of a mark that must lie inside the document.
  Result<std::size_t> line(const YAML::Mark& mark) const {
    if (mark.is_null() || mark.line < 0 || static_cast<std::size_t>(mark.line) >= end) return fail(unfollowed());
    return static_cast<std::size_t>(mark.line);
  }

  // The line holding the key at `mark` and the position just past its colon.
  Result<std::pair<std::size_t, std::size_t>> keyLine(const YAML::Mark& mark) const {
    auto at = line(mark);
    if (!at) return fail(at.error());
    const auto after = pastColon(text.lines[*at].text, static_cast<std::size_t>(mark.column));
    if (after == std::string::npos) return fail(unfollowed());
    return std::pair{*at, after};
  }

  // Where lines may go before `boundary` (the line of whatever follows, at or after `floor`):
  // above the comments and blank lines that precede it, which most likely belong to what
  // follows, or right before it (when those lines are content, e.g. of a block scalar).
  std::vector<std::size_t> placesBefore(std::size_t boundary, std::size_t floor) const {
    std::size_t at = std::min(boundary, end);
    const std::size_t last = at;
    while (at > floor && commentOrBlank(text.lines[at - 1].text)) --at;
    if (at == last) return {at};
    return {at, last};
  }
};

Doc docOf(const Lines& text, const YAML::Node& root) {
  std::size_t end = root.Mark().is_null() ? text.lines.size() : static_cast<std::size_t>(root.Mark().line) + 1;
  while (end < text.lines.size() && !documentMarker(text.lines[end].text)) ++end;
  return Doc{text, root, std::min(end, text.lines.size())};
}

// Each possible edited text, most preferred first; the read-back picks the first that says what
// is intended.
using Candidates = std::vector<Lines>;

Candidates each(const Lines& base, const std::vector<std::size_t>& places, const std::vector<std::string>& added) {
  Candidates out;
  for (const auto at : places) {
    out.push_back(base);
    out.back().insert(at, added);
  }
  return out;
}

// The line where the value of pair `k` of `entry` surely ends: that of the entry's next key, else
// `boundary` (where the entry ends).
Result<std::size_t> valueBoundary(const Doc& doc, const std::vector<Pair>& pairs, std::size_t k,
                                  std::size_t boundary) {
  if (k + 1 >= pairs.size()) return boundary;
  return doc.line(pairs[k + 1].key.Mark());
}

// Sets, adds or removes the "version:" line of a tools entry that ends before line `boundary`.
Result<Candidates> setVersion(const Doc& doc, const YAML::Node& entry, std::size_t boundary, std::string_view version) {
  if (!entry.IsMap()) return fail(unfollowed());
  if (entry.Style() == YAML::EmitterStyle::Flow) return fail(cannotEdit("a tools entry is written in flow style"));
  const auto pairs = pairsOf(entry);
  if (pairs.empty()) return fail(unfollowed());
  const auto keyCol = static_cast<std::size_t>(std::max(0, pairs.front().key.Mark().column));
  const std::string value = version.empty() ? "" : FormatScalar(version);

  if (const auto k = findKey(pairs, "version")) {
    const auto key = doc.keyLine(pairs[*k].key.Mark());
    if (!key) return fail(key.error());
    const auto [at, after] = *key;
    const std::string& text = doc.text.lines[at].text;
    const auto col = static_cast<std::size_t>(pairs[*k].key.Mark().column);
    auto next = valueBoundary(doc, pairs, *k, boundary);
    if (!next) return fail(next.error());
    // The value's extent: its own line when it ends there, else up to what follows it.
    const std::size_t valueAt = skipBlanks(text, after);
    const std::size_t valueEnd = valueAt == text.size() || text[valueAt] == '#' ? valueAt : scalarEnd(text, valueAt);
    const std::string comment = valueEnd == std::string::npos ? "" : trailingComment(text, valueEnd);
    std::vector<std::size_t> ends;
    if (valueEnd != std::string::npos) ends.push_back(at + 1);
    for (const auto e : doc.placesBefore(*next, at + 1)) {
      if (std::find(ends.begin(), ends.end(), e) == ends.end()) ends.push_back(e);
    }
    Candidates out;
    for (const auto e : ends) {
      std::vector<std::vector<std::string>> replacements;
      if (!version.empty()) {
        if (e == at + 1 && valueEnd == valueAt) {  // no value yet: it goes after the colon
          replacements.push_back({text.substr(0, after) + " " + value + (comment.empty() ? "" : text.substr(after))});
        } else if (e == at + 1 && valueEnd != std::string::npos) {
          // Only the value changes, the blanks and comment after it stay. (A block scalar's
          // header ends no value: the block may end on the next line all the same.)
          replacements.push_back({text.substr(0, valueAt) + value + text.substr(valueEnd)});
        }
        replacements.push_back({text.substr(0, after) + " " + value});
      } else if (text.find_first_not_of(" \t") == col) {
        // The key stands alone on its line: the line goes, with the comment about that value.
        replacements.push_back({});
      } else {
        // The key follows the entry's dash: the next key moves up beside the dash, or the dash
        // stays alone with the entry's other keys below it.
        std::string dash = text.substr(0, col);
        while (!dash.empty() && isBlank(dash.back())) dash.pop_back();
        if (e == *next && e < doc.end && *k + 1 < pairs.size()) {
          const std::string& following = doc.text.lines[e].text;
          if (following.find_first_not_of(" \t") == col) {
            Lines merged = doc.text;
            merged.replace(at, e + 1, {text.substr(0, col) + following.substr(col)});
            out.push_back(std::move(merged));
          }
        }
        replacements.push_back({dash});
      }
      for (const auto& lines : replacements) {
        out.push_back(doc.text);
        out.back().replace(at, e, lines);
      }
    }
    return out;
  }
  if (version.empty()) return Candidates{doc.text};
  const auto n = findKey(pairs, "name");
  if (!n) return fail(unfollowed());
  auto nameLine = doc.line(pairs[*n].key.Mark());
  if (!nameLine) return fail(nameLine.error());
  auto next = valueBoundary(doc, pairs, *n, boundary);
  if (!next) return fail(next.error());
  // Right under the name; else after a name written over several lines.
  std::vector<std::size_t> places{*nameLine + 1};
  for (const auto p : doc.placesBefore(*next, *nameLine + 1)) {
    if (p != *nameLine + 1) places.push_back(p);
  }
  return each(doc.text, places, {spaces(keyCol) + "version: " + value});
}

// The lines of a new entry: the dash at `dashCol`, its keys at `keyCol`.
std::vector<std::string> entryLines(std::size_t dashCol, std::size_t keyCol, std::string_view name,
                                    std::string_view version) {
  keyCol = std::max(keyCol, dashCol + 2);
  std::vector<std::string> out{spaces(dashCol) + "-" + spaces(keyCol - dashCol - 1) + "name: " + FormatScalar(name)};
  if (!version.empty()) out.push_back(spaces(keyCol) + "version: " + FormatScalar(version));
  return out;
}

bool nullWord(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// The tools key and the line where its value surely ends (the next top-level key's, or the
// document's end).
struct ToolsKey {
  Pair pair;
  std::size_t end;
};

std::optional<ToolsKey> toolsKey(const Doc& doc) {
  const auto pairs = pairsOf(doc.root);
  const auto k = findKey(pairs, "tools");
  if (!k) return std::nullopt;
  std::size_t end = doc.end;
  if (*k + 1 < pairs.size() && !pairs[*k + 1].key.Mark().is_null())
    end = std::min(end, static_cast<std::size_t>(pairs[*k + 1].key.Mark().line));
  return ToolsKey{pairs[*k], end};
}

// Adds the entry {name, version} at the end of the tools list, creating the list if need be.
Result<Candidates> appendEntry(const Doc& doc, std::string_view name, std::string_view version) {
  const auto found = toolsKey(doc);
  const auto rootCol = static_cast<std::size_t>(std::max(0, doc.root.begin()->first.Mark().column));
  if (!found) {
    std::vector<std::string> added{spaces(rootCol) + "tools:"};
    for (auto& l : entryLines(rootCol, rootCol + 2, name, version)) added.push_back(std::move(l));
    return each(doc.text, {doc.end}, added);
  }

  const YAML::Node& tools = found->pair.value;
  const auto key = doc.keyLine(found->pair.key.Mark());
  if (!key) return fail(key.error());
  const auto [keyLineNo, after] = *key;
  const std::string& line = doc.text.lines[keyLineNo].text;
  const auto keyCol = static_cast<std::size_t>(found->pair.key.Mark().column);
  const auto below = entryLines(keyCol, keyCol + 2, name, version);

  if (tools.IsNull()) {
    // "tools:", or with a null spelt out ("tools: ~"), which goes; a comment stays.
    const std::size_t valueAt = skipBlanks(line, after);
    std::size_t valueEnd = valueAt;
    if (!nothingButComment(line, valueAt)) {
      valueEnd = scalarEnd(line, valueAt);
      if (valueEnd == std::string::npos || !nullWord(std::string_view(line).substr(valueAt, valueEnd - valueAt)) ||
          !nothingButComment(line, valueEnd))
        return fail(unfollowed());
    }
    const std::string comment = trailingComment(line, valueEnd);
    Lines edited = doc.text;
    edited.replace(keyLineNo, keyLineNo + 1,
                   {valueEnd == valueAt ? line : line.substr(0, after) + (comment.empty() ? "" : " " + comment)});
    return each(edited, {keyLineNo + 1}, below);
  }
  if (!tools.IsSequence()) return fail(unfollowed());

  if (tools.Style() == YAML::EmitterStyle::Flow) {
    // "tools: []", as `velk init` writes it, becomes a block list; any other flow list is left to
    // the rewrite.
    const std::size_t open = skipBlanks(line, after);
    const std::size_t close = skipBlanks(line, open + 1);
    if (tools.size() != 0 || open >= line.size() || line[open] != '[' || close >= line.size() || line[close] != ']' ||
        !nothingButComment(line, close + 1))
      return fail(cannotEdit("the tools list is written in flow style"));
    const std::string comment = line.substr(close + 1);
    Lines edited = doc.text;
    edited.replace(keyLineNo, keyLineNo + 1,
                   {line.substr(0, after) + (skipBlanks(comment, 0) == comment.size() ? "" : comment)});
    return each(edited, {keyLineNo + 1}, below);
  }

  // Entries in flow style ("- {name: a}") are no obstacle: the new one follows them in block
  // style. The new entry lines up with the last one: its dash, and its first key after the dash.
  const auto seqLine = doc.line(tools.Mark());
  if (!seqLine) return fail(seqLine.error());
  const std::string& dashText = doc.text.lines[*seqLine].text;
  const auto dashCol = static_cast<std::size_t>(tools.Mark().column);
  if (dashCol >= dashText.size() || dashText[dashCol] != '-') return fail(unfollowed());
  std::size_t entryKeyCol = dashCol + 2;
  const YAML::Node last = tools[tools.size() - 1];
  if (last.IsMap() && last.begin() != last.end()) {
    const YAML::Mark first = last.begin()->first.Mark();
    auto firstLine = doc.line(first);
    if (!firstLine) return fail(firstLine.error());
    const auto& text = doc.text.lines[*firstLine].text;
    // Only when the first key stands on the dash's own line ("-   name: x").
    const auto dash = text.find_first_not_of(' ');
    if (dash == dashCol && text[dash] == '-' && skipBlanks(text, dash + 1) == static_cast<std::size_t>(first.column))
      entryKeyCol = static_cast<std::size_t>(first.column);
  }
  // After the list's last line of content: comments and blank lines after it stay below.
  return each(doc.text, doc.placesBefore(found->end, keyLineNo + 1), entryLines(dashCol, entryKeyCol, name, version));
}

// The tree `root` becomes with the change: what every edited text must say.
YAML::Node intendedTree(const YAML::Node& root, const Config& current, std::string_view name, std::string_view version) {
  YAML::Node out = YAML::Clone(root);
  for (std::size_t i = 0; i < current.Tools.size(); ++i) {
    if (current.Tools[i].Name != name) continue;
    YAML::Node entry = out["tools"][i];
    if (version.empty()) {
      entry.remove("version");
    } else {
      entry["version"] = std::string(version);
    }
    return out;
  }
  YAML::Node entry(YAML::NodeType::Map);
  entry["name"] = std::string(name);
  if (!version.empty()) entry["version"] = std::string(version);
  YAML::Node tools = out["tools"];
  if (!tools.IsSequence()) tools = YAML::Node(YAML::NodeType::Sequence);
  tools.push_back(entry);
  return out;
}

struct Edit {
  Candidates texts;
  std::string meaning;  // what each of them must say
};

Result<Edit> edit(const Lines& text, std::string_view original, const Config& current, std::string_view name,
                  std::string_view version) {
  if (auto why = unusualForm(original); !why.empty()) return fail(cannotEdit(why));
  auto root = yaml::Load(original);
  if (!root || !root->IsMap() || root->begin() == root->end()) return fail(unfollowed());
  if (root->Style() == YAML::EmitterStyle::Flow) return fail(cannotEdit("the top-level mapping is written in flow style"));
  const Doc doc = docOf(text, *root);
  const std::string said = meaning(intendedTree(*root, current, name, version));
  for (std::size_t i = 0; i < current.Tools.size(); ++i) {
    if (current.Tools[i].Name != name) continue;
    const auto tools = toolsKey(doc);
    if (!tools || !tools->pair.value.IsSequence() || tools->pair.value.size() != current.Tools.size())
      return fail(unfollowed());
    const YAML::Node& list = tools->pair.value;
    if (list.Style() == YAML::EmitterStyle::Flow) return fail(cannotEdit("the tools list is written in flow style"));
    std::size_t boundary = tools->end;
    if (i + 1 < list.size()) {
      auto next = doc.line(list[i + 1].Mark());
      if (!next) return fail(next.error());
      boundary = *next;
    }
    auto texts = setVersion(doc, list[i], boundary, version);
    if (!texts) return fail(texts.error());
    return Edit{std::move(*texts), said};
  }
  auto texts = appendEntry(doc, name, version);
  if (!texts) return fail(texts.error());
  return Edit{std::move(*texts), said};
}

// Whether `text` reads as `intended` and, key for key, says what `said` says: an edit must not
// change a value velk ignores (an unknown key, a block scalar) any more than one it reads.
bool readsAs(const std::string& text, const Config& intended, const std::string& said) {
  const auto check = Parse(text);
  if (!check || !(*check == intended) || !unusualForm(text).empty()) return false;
  const auto root = yaml::Load(text);
  return root && meaning(*root) == said;
}

// The documents after the first, as written: velk ignores them, so even a full rewrite keeps them.
std::string laterDocuments(const Lines& text, std::string_view original) {
  const auto root = yaml::Load(original);
  if (!root) return "";
  return text.join(docOf(text, *root).end);
}

// The candidates for the text without entry `i` of the tools list.
Result<Candidates> removeEntry(const Doc& doc, std::size_t i) {
  const auto tools = toolsKey(doc);
  if (!tools || !tools->pair.value.IsSequence()) return fail(unfollowed());
  const YAML::Node& list = tools->pair.value;
  if (list.Style() == YAML::EmitterStyle::Flow) return fail(cannotEdit("the tools list is written in flow style"));
  if (i >= list.size()) return fail(unfollowed());
  auto first = doc.line(list[i].Mark());
  if (!first) return fail(first.error());
  // The entry starts on its dash's line: nothing but blanks and the dash before its content.
  const std::string& line = doc.text.lines[*first].text;
  const auto col = static_cast<std::size_t>(std::max(0, list[i].Mark().column));
  const auto dash = line.find_first_not_of(" \t");
  if (dash == std::string::npos || dash >= col || line[dash] != '-' || skipBlanks(line, dash + 1) != col)
    return fail(unfollowed());
  std::size_t boundary = tools->end;
  if (i + 1 < list.size()) {
    auto next = doc.line(list[i + 1].Mark());
    if (!next) return fail(next.error());
    boundary = *next;
  }
  Candidates out;
  for (const auto end : doc.placesBefore(boundary, *first + 1)) {
    Lines edited = doc.text;
    edited.replace(*first, end, {});
    if (list.size() == 1) {
      // The key is left without a value: "tools: []" says the list is empty, as velk writes it.
      auto key = doc.keyLine(tools->pair.key.Mark());
      if (!key) return fail(key.error());
      const auto [at, after] = *key;
      const std::string& keyText = doc.text.lines[at].text;
      if (nothingButComment(keyText, after)) {
        Lines listed = edited;
        const std::string comment = trailingComment(keyText, after);
        listed.replace(at, at + 1, {keyText.substr(0, after) + " []" + (comment.empty() ? "" : " " + comment)});
        out.push_back(std::move(listed));
      }
    }
    out.push_back(std::move(edited));
  }
  return out;
}

}  // namespace

Result<AddedText> textAfterRemove(std::string_view original, const Config& current, std::string_view name) {
  Config intended = current;
  std::size_t index = intended.Tools.size();
  for (std::size_t i = 0; i < intended.Tools.size(); ++i) {
    if (intended.Tools[i].Name == name) {
      index = i;
      break;
    }
  }
  if (index < intended.Tools.size()) intended.Tools.erase(intended.Tools.begin() + static_cast<std::ptrdiff_t>(index));
  auto rewrite = Marshal(intended);
  if (!rewrite) return fail(rewrite.error());

  const Lines text(original);
  std::string reason = unusualForm(original);
  if (reason.empty()) {
    auto root = yaml::Load(original);
    if (!root || !root->IsMap() || root->begin() == root->end()) {
      reason = unfollowed().message();
    } else if (root->Style() == YAML::EmitterStyle::Flow) {
      reason = "the top-level mapping is written in flow style";
    } else {
      const Doc doc = docOf(text, *root);
      YAML::Node tree = YAML::Clone(*root);
      YAML::Node kept(YAML::NodeType::Sequence);
      if (tree["tools"].IsSequence()) {
        for (std::size_t i = 0; i < tree["tools"].size(); ++i) {
          if (i != index) kept.push_back(tree["tools"][i]);
        }
      }
      tree["tools"] = kept;
      const std::string said = meaning(tree);
      auto edited = removeEntry(doc, index);
      if (edited) {
        for (const auto& candidate : *edited) {
          std::string out = candidate.join();
          if (readsAs(out, intended, said)) return AddedText{std::move(out), ""};
        }
        reason = unfollowed().message();
      } else {
        reason = edited.error().message();
      }
    }
  }
  if (const std::string rest = laterDocuments(text, original); !rest.empty()) {
    const auto kept = Parse(*rewrite + rest);
    if (kept && *kept == intended) return AddedText{*rewrite + rest, reason};
  }
  return AddedText{std::move(*rewrite), reason};
}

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

  const Lines text(original);
  auto edited = edit(text, original, current, name, version);
  if (edited) {
    // An edit stands only when the file it makes reads as exactly the intended record.
    for (const auto& candidate : edited->texts) {
      std::string out = candidate.join();
      if (readsAs(out, intended, edited->meaning)) return AddedText{std::move(out), ""};
    }
  }
  const std::string reason = edited ? unfollowed().message() : edited.error().message();
  if (const std::string rest = laterDocuments(text, original); !rest.empty()) {
    const auto kept = Parse(*rewrite + rest);
    if (kept && *kept == intended) return AddedText{*rewrite + rest, reason};
  }
  return AddedText{std::move(*rewrite), reason};
}

}  // namespace velk::config
