/*
 * Finds velk.yaml by walking up from a directory, turns its text into a Config and writes a Config
 * back as YAML. Parse loads the node tree, runs a second pass over the parser's events to refuse
 * repeated keys, and then decodes the tree key by key. Unknown keys become warnings carried in the
 * Config, while values of the wrong shape become errors that give their position. A provider is
 * demanded only at the end, in Parse, so both the search and the direct read apply that rule.
 * Marshal goes the other way, checking all text before it writes the first field.
 */
#include "config/config.h"

#include <cerrno>
#include <map>
#include <sstream>
#include <system_error>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "base/quote.h"
#include "base/shellwords.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "config/yaml_writer.h"
#include "platform/file.h"
#include "platform/fileio.h"
#include "yaml/identity.h"
#include "yaml/yaml.h"

namespace velk::config {
namespace fs = std::filesystem;

// An exact match. The decoder accepts any text as mode, so "Isolated" loads without an error and
// is not isolated.
bool Config::IsIsolated() const { return Mode == "isolated"; }

// Warnings are left out, so two files that differ only in unknown keys compare equal. Args and
// ArgList are compared as written: "a b" and [a, b] differ here although providerArgs gives the
// same two arguments for both.
bool Config::operator==(const Config& o) const {
  return Provider == o.Provider && Account == o.Account && Args == o.Args && ArgList == o.ArgList &&
         Mode == o.Mode && Identity == o.Identity && Env == o.Env && Tools == o.Tools;
}

std::vector<std::string> Config::providerArgs() const {
  // The list wins whenever it is present, even when empty; Marshal follows the same rule.
  if (ArgList) return *ArgList;
  // Splitting fails only on an unclosed quote, which checkArgWords refuses while a file is read.
  // The empty fallback therefore concerns a Config filled in by code.
  return shellWords(Args).value_or(std::vector<std::string>{});
}

Config GenerateDefault(std::string_view provider) {
  Config cfg;
  cfg.Provider = std::string(provider);
  return cfg;
}

Config GenerateIsolated(std::string_view provider) {
  Config cfg = GenerateDefault(provider);
  cfg.Mode = "isolated";
  return cfg;
}

namespace {

// The directories searched, nearest first, ending with the root.
std::vector<fs::path> searchDirs(const fs::path& start) {
  std::error_code ec;  // only a relative start needs the working directory; callers pass absolute
  fs::path dir = fs::absolute(start, ec);
  if (ec) dir = start;
  // Works on the text alone and resolves no links. Without it the parent of /a/b/.. would be /a/b,
  // and the walk would go down before going up.
  dir = dir.lexically_normal();
  // A trailing slash leaves an empty file name, and the parent of "/a/b/" is "/a/b", so the same
  // directory would be searched twice. The first condition spares the root, which has no file name
  // either.
  if (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();  // "a/b/"
  std::vector<fs::path> dirs{dir};
  // The root is its own parent, which ends the loop: /a/b gives /a/b, /a and /.
  for (fs::path parent = dir.parent_path(); parent != dirs.back(); parent = parent.parent_path())
    dirs.push_back(parent);
  return dirs;
}

// Shared by FindPath and FindAndParse, so both report a failed search alike.
Error notFound(const fs::path& start) {
  return notFoundf("velk.yaml not found (searched from {} upward)",
                   platform::pathText(start));
}

using yaml::At;

// A file that says "provider" twice would otherwise be read silently (see yaml::KeyLedger). This
// pass over the parser's events rejects any mapping that repeats a scalar key. Working on events rather than the node tree
// never expands aliases, so a document full of them costs no more than its length.
class DuplicateKeyFinder : public YAML::EventHandler {
 public:
  // Empty as long as no repeated key was found.
  const std::string& error() const { return error_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { node(mark, nullptr); }
  // An alias event does not bring the text it stands for, so it cannot be compared. It still has
  // to be counted as a key or a value.
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { node({}, nullptr, false); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                const std::string& value) override {
    node(mark, &value);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    // Must run before the push: the list is itself a key or value of the mapping around it, and
    // afterwards the wrong frame would be on top.
    node({}, nullptr, false);
    // A frame that is no mapping makes node() ignore the items. Without it they would be counted
    // as keys and values of the surrounding mapping.
    frames_.push_back({});
  }
  void OnSequenceEnd() override { frames_.pop_back(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    node({}, nullptr, false);
    frames_.push_back({.isMap = true, .wantKey = true, .keys = {}});
  }
  // Uncovers the enclosing frame, whose turn was already switched when this mapping began.
  void OnMapEnd() override { frames_.pop_back(); }

 private:
  struct Frame {
    bool isMap = false;
    // True when the next node of the mapping is a key. Keys and values arrive as a flat series of
    // events, so this alternation is all that tells them apart.
    bool wantKey = false;
    yaml::KeyLedger keys;
  };

  // Every node passes through here before it is pushed (containers) or finished (the others).
  // `value` is the key text of a scalar, nullptr for a null; `comparable` is false for
  // aliases and collections used as keys, which are left alone.
  void node(const YAML::Mark& mark, const std::string* value, bool comparable = true) {
    if (frames_.empty() || !frames_.back().isMap) return;
    Frame& f = frames_.back();
    bool isKey = f.wantKey;
    // Switched for every node, even one that is not compared or comes after an error; one missed
    // switch would swap keys and values for the rest of the mapping. For `a: 1` followed by `a: 2`
    // the nodes are a (key), 1, a (key, refused), 2.
    f.wantKey = !f.wantKey;
    // Only the first repeat is kept, so the message names the earliest one.
    if (!isKey || !comparable || !error_.empty()) return;
    if (auto r = f.keys.add(value, mark); !r) error_ = r.error().message();
  }

  // One frame for each list or mapping still open, innermost last. Each mapping has its own
  // ledger, so the same key may appear in two different mappings.
  std::vector<Frame> frames_;
  std::string error_;
};

std::string kindName(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    default: return "a scalar";
  }
}

// A scalar as its text; a null (or an absent value) as the empty string.
Result<std::string> text(const YAML::Node& n, std::string_view key) {
  // `key` serves the message only. Since null becomes empty text, `account:` with nothing after it
  // reads like a file without that key.
  if (n.IsNull()) return std::string();
  if (n.IsScalar()) return yaml::textOf(n);
  return fail(errorf("{}: {} must be a string, not {}", At(n.Mark()), quote(key), kindName(n)));
}

// The warning for a key the reader skips, a key that is no text (a null, a list) included.
void noteUnknownKey(std::vector<std::string>& warnings, const YAML::Node& key, std::string_view where,
                    std::initializer_list<std::string_view> known) {
  warnings.push_back("velk.yaml: " + yaml::unknownKey(key, where, known));
}

Result<Tool> decodeTool(const YAML::Node& n, std::vector<std::string>& warnings) {
  Tool tool;
  // A null entry still counts as a tool, with name and version empty.
  if (n.IsNull()) return tool;
  if (!n.IsMap())
    return fail(errorf("{}: each entry of \"tools\" must be a mapping, not {}", At(n.Mark()),
                       kindName(n)));
  for (const auto& kv : n) {
    // A key that is no text matches no known key and is warned about like any unknown one.
    const std::string key = kv.first.IsScalar() ? yaml::textOf(kv.first) : "";
    // The pointer picks the member to fill, and null stands for an unknown key. Neither name nor
    // version is required here.
    std::string* field = key == "name" ? &tool.Name : key == "version" ? &tool.Version : nullptr;
    if (!field) {
      noteUnknownKey(warnings, kv.first, " in a tools entry", {"name", "version"});
      continue;
    }
    auto value = text(kv.second, key);
    if (!value) return fail(value.error());
    *field = std::move(*value);
  }
  return tool;
}

// The list form of args: every element one argument, as written (a null element is an empty one).
Result<std::vector<std::string>> argList(const YAML::Node& list) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    // Numbers and booleans are scalars too, so [8080, true] gives two text arguments. Only nested
    // lists and mappings are refused.
    if (!item.IsNull() && !item.IsScalar())
      return fail(errorf("{}: each entry of \"args\" must be a string, not {}", At(item.Mark()), kindName(item)));
    out.push_back(item.IsNull() ? std::string() : yaml::textOf(item));
  }
  return out;
}

// The string form of args is read as a shell reads a command line: a quote left open would take
// the rest of the line as one argument, which is never what was meant.
Result<void> checkArgWords(std::string_view args, const YAML::Mark& mark) {
  // On failure shellWords leaves the index of the open quote here, counted from 0, and the message
  // adds 1. For --name "a b with no closing quote the index is 7, so the message says character 8.
  std::size_t open = 0;
  if (shellWords(args, &open)) return {};
  return fail(errorf("{}: \"args\" has a {} quote that is never closed (at character {} of the value); "
                     "close it, or write args as a list",
                     At(mark), args[open] == '"' ? "double" : "single", open + 1));
}

// A variable name a shell can export and every platform can carry: a letter or "_" first, then
// letters, digits and "_".
bool variableName(std::string_view name) {
  // PATH_2 passes; 2PATH, MY-VAR and the empty name do not. The ranges are spelled out in ASCII,
  // so the locale has no influence.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// `env:` — a mapping of variable names to scalar values (a null value is the empty text).
Result<std::vector<std::pair<std::string, std::string>>> envMap(const YAML::Node& map) {
  // A vector of pairs keeps the order of the file, which Marshal writes back.
  std::vector<std::pair<std::string, std::string>> out;
  if (map.IsNull()) return out;
  if (!map.IsMap())
    return fail(errorf("{}: \"env\" must be a mapping of variable names to values, not {}", At(map.Mark()),
                       kindName(map)));
  for (const auto& kv : map) {
    // Unlike an unknown key elsewhere in the file, a bad name here is an error and not a warning.
    if (!kv.first.IsScalar())
      return fail(errorf("{}: each name in \"env\" must be a plain variable name, not {}", At(kv.first.Mark()),
                         kindName(kv.first)));
    std::string name = yaml::textOf(kv.first);
    if (!variableName(name))
      return fail(errorf("{}: {} is not a variable name for \"env\" (letters, digits and _, not starting with a "
                         "digit)",
                         At(kv.first.Mark()), quote(name)));
    if (!kv.second.IsNull() && !kv.second.IsScalar())
      return fail(errorf("{}: the value of {} in \"env\" must be a string, not {}", At(kv.second.Mark()),
                         quote(name), kindName(kv.second)));
    std::string value = kv.second.IsNull() ? std::string() : yaml::textOf(kv.second);
    // A double-quoted YAML text can hold an escaped NUL. Environment strings end at the first NUL,
    // so the program would receive a shortened value.
    if (value.find('\0') != std::string::npos)
      return fail(errorf("{}: the value of {} in \"env\" holds a NUL character", At(kv.second.Mark()), quote(name)));
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// Expects a document already checked for repeated keys. Otherwise a second `args:` could fill
// ArgList beside Args, or a second `tools:` add to the first.
Result<Config> decode(const YAML::Node& root) {
  Config cfg;
  // An empty document is no error here; Parse refuses it afterwards for lack of a provider.
  if (!root.IsDefined() || root.IsNull()) return cfg;
  if (!root.IsMap())
    return fail(errorf("{}: the document must be a mapping, not {}", At(root.Mark()),
                       kindName(root)));
  for (const auto& kv : root) {
    // A key that is no text becomes "", which matches none of the names below and ends as an
    // unknown key.
    const std::string key = kv.first.IsScalar() ? yaml::textOf(kv.first) : "";
    const YAML::Node& value = kv.second;
    if (key == "tools") {
      if (value.IsNull()) continue;
      if (!value.IsSequence())
        return fail(errorf("{}: \"tools\" must be a list, not {}", At(value.Mark()),
                           kindName(value)));
      for (const auto& item : value) {
        auto tool = decodeTool(item, cfg.Warnings);
        if (!tool) return fail(tool.error());
        cfg.Tools.push_back(std::move(*tool));
      }
      continue;
    }
    // Only the list form is taken here. A string falls through to the field table below and is
    // stored in Args, so one file fills one of the two.
    if (key == "args" && value.IsSequence()) {
      auto list = argList(value);
      if (!list) return fail(list.error());
      cfg.ArgList = std::move(*list);
      continue;
    }
    if (key == "env") {
      auto env = envMap(value);
      if (!env) return fail(env.error());
      cfg.Env = std::move(*env);
      continue;
    }
    if (key == "identity") {
      // Collected apart because these warnings come without the file's name, which is added before
      // they join the others.
      std::vector<std::string> warnings;
      auto policy = yaml::identityPolicy(value, warnings);
      if (!policy) return fail(policy.error());
      for (auto& w : warnings) cfg.Warnings.push_back("velk.yaml: " + w);
      cfg.Identity = std::move(*policy);
      continue;
    }
    // The plain text keys share one path: choose the member, read the scalar, store it. A new key
    // of this kind also belongs in the list of known names passed to noteUnknownKey.
    std::string* field = key == "provider" ? &cfg.Provider
                         : key == "account" ? &cfg.Account
                         : key == "args"    ? &cfg.Args
                         : key == "mode"    ? &cfg.Mode
                                            : nullptr;
    if (!field) {
      noteUnknownKey(cfg.Warnings, kv.first, "", {"provider", "account", "args", "mode", "identity", "env", "tools"});
      continue;
    }
    auto s = text(value, key);
    if (!s) return fail(s.error());
    // Checked before the text is stored, so the arguments of a file that loaded can be split later
    // without failing.
    if (field == &cfg.Args) {
      if (auto ok = checkArgWords(*s, value.Mark()); !ok) return fail(ok.error());
    }
    *field = std::move(*s);
  }
  return cfg;
}

Result<Config> decodeDocument(std::string_view data) {
  auto root = yaml::Load(data);
  if (!root) return fail(root.error());
  try {
    // The stream needs a std::string and the parser reads from the stream, so copy, stream and
    // parser are declared in this order and live until the pass is done.
    std::string copy(data);
    std::istringstream in(copy);
    YAML::Parser parser(in);
    DuplicateKeyFinder finder;
    // Handles the first document of the text only.
    parser.HandleNextDocument(finder);
    if (!finder.error().empty()) return fail(Error(finder.error()));
  } catch (const YAML::Exception& e) {
    // yaml-cpp reports syntax errors by throwing; they become an ordinary failed Result here and
    // do not leave this function.
    return fail(yaml::Refusal(e));
  }
  return decode(*root);
}

}  // namespace

Result<fs::path> FindPath(const fs::path& start) {
  for (const fs::path& dir : searchDirs(start)) {
    fs::path candidate = dir / kFileName;
    std::error_code ec;
    (void)fs::status(candidate, ec);
    if (!ec) return candidate;
    // Only a missing file sends the search further up. Any other failure, such as a directory that
    // may not be entered, ends it, so a velk.yaml higher up is not used in place of one that could
    // not be checked.
    if (ec.value() != ENOENT)
      return fail(wrap(fmt::format("checking {}", platform::pathText(candidate)),
                       osError("stat", platform::pathText(candidate), ec.value())));
  }
  return fail(notFound(start));
}

Result<Config> parseFile(const fs::path& path) {
  auto data = platform::readInputFile(path);
  if (!data) return fail(wrap(fmt::format("reading {}", platform::pathText(path)), data.error()));
  return Parse(*data);
}

// Opens each candidate directly, without a separate test for existence. The nearest file that can
// be read decides: if it does not parse, the error is returned and the search does not go on
// upward.
Result<Config> FindAndParse(const fs::path& start) {
  for (const fs::path& dir : searchDirs(start)) {
    fs::path candidate = dir / kFileName;
    auto data = platform::readInputFile(candidate);
    if (!data && data.error().is(ErrorKind::NotFound)) continue;
    if (!data) return fail(wrap(fmt::format("reading {}", platform::pathText(candidate)), data.error()));
    return Parse(*data);
  }
  return fail(notFound(start));
}

Result<Config> Parse(std::string_view data) {
  auto cfg = decodeDocument(data);
  if (!cfg) return fail(wrap("parsing velk.yaml", cfg.error()));
  // A missing, null or empty provider all arrive here as empty text and get the same message.
  if (cfg->Provider.empty()) return fail(errorf("velk.yaml: 'provider' is required"));
  return cfg;
}

// Writes only what Config holds, in a fixed order, so comments, unknown keys and the key order of
// a file that was read are not reproduced.
Result<std::string> Marshal(const Config& cfg) {
  auto checkUtf8 = [](std::string_view what, std::string_view s) -> Result<void> {
    // Moves ahead by the length of each decoded character. The first invalid sequence fails the
    // whole call before any YAML is produced.
    for (size_t i = 0; i < s.size();) {
      size_t len = 0;
      if (utf8::decode(s, i, len) == utf8::kInvalid)
        return fail(errorf("{} value {} is not valid UTF-8", what, quote(s)));
      i += len;
    }
    return {};
  };
  for (auto [what, value] : {std::pair<std::string_view, std::string_view>{"provider", cfg.Provider},
                             {"account", cfg.Account},
                             {"args", cfg.Args},
                             {"mode", cfg.Mode}}) {
    if (auto ok = checkUtf8(what, value); !ok) return fail(ok.error());
  }
  if (cfg.ArgList) {
    for (const auto& arg : *cfg.ArgList) {
      if (auto ok = checkUtf8("args", arg); !ok) return fail(ok.error());
    }
  }
  for (const std::string& email : cfg.Identity.Emails) {
    if (auto ok = checkUtf8("identity email", email); !ok) return fail(ok.error());
  }
  if (auto ok = checkUtf8("identity org", cfg.Identity.Org); !ok) return fail(ok.error());
  // Only values are checked: a name read from a file has passed variableName, which admits nothing
  // but ASCII.
  for (const auto& [name, value] : cfg.Env) {
    if (auto ok = checkUtf8("env", value); !ok) return fail(ok.error());
  }
  for (const Tool& tool : cfg.Tools) {
    if (auto ok = checkUtf8("tool name", tool.Name); !ok) return fail(ok.error());
    if (auto ok = checkUtf8("tool version", tool.Version); !ok) return fail(ok.error());
  }

  YamlWriter w;
  // Written without a test for empty, unlike the fields below, because Parse insists on this key.
  w.field("provider", cfg.Provider);
  // An empty optional field is left out; reading gives the same empty text for a missing key, so
  // nothing is lost.
  if (!cfg.Account.empty()) w.field("account", cfg.Account);
  // Tests presence, not content: an empty list is still written as a list and so stays distinct
  // from no args at all.
  if (cfg.ArgList) {
    w.scalarList("args", *cfg.ArgList);
  } else if (!cfg.Args.empty()) {
    w.field("args", cfg.Args);
  }
  if (!cfg.Mode.empty()) w.field("mode", cfg.Mode);
  if (!cfg.Identity.empty()) {
    w.beginMap("identity");
    // One address is written as a plain value, several as a list under the same key.
    if (cfg.Identity.Emails.size() == 1) {
      w.field("email", cfg.Identity.Emails.front());
    } else if (!cfg.Identity.Emails.empty()) {
      w.beginList("email");
      for (const auto& e : cfg.Identity.Emails) w.scalarItem(e);
      w.endList();
    }
    if (!cfg.Identity.Org.empty()) w.field("org", cfg.Identity.Org);
    w.endMap();
  }
  if (!cfg.Env.empty()) {
    w.beginMap("env");
    for (const auto& [name, value] : cfg.Env) w.field(name, value);
    w.endMap();
  }
  // The key appears even when there are no tools; decode reads the empty list back as none.
  if (cfg.Tools.empty()) {
    w.emptyList("tools");
  } else {
    w.beginList("tools");
    for (const Tool& tool : cfg.Tools) {
      w.beginItem();
      w.field("name", tool.Name);
      // The name is written for every entry, the version only when there is one.
      if (!tool.Version.empty()) w.field("version", tool.Version);
    }
    w.endList();
  }
  return w.text();
}

}  // namespace velk::config
