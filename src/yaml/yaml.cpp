#include "yaml/yaml.h"
#include "yaml/identity.h"

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <libfyaml.h>
#include <yaml-cpp/depthguard.h>

#include "base/quote.h"
#include "base/typo.h"
#include "base/utf8.h"

namespace velk::yaml {
namespace {

std::atomic<bool> gFreeParsers{false};

struct DiagFree {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserFree {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};

// A version number read from the input, as in "unsupport version number 1.3": digits after a
// blank, then a point.
bool startsVersion(std::string_view s, std::size_t i) {
  if (i == 0 || s[i - 1] != ' ') return false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  return i < s.size() && s[i] == '.';
}

// libfyaml's descriptions of a fault are fixed phrases, but a few carry a piece of the input
// after them in quotes or brackets ("invalid escape '\x' in double-quoted string", "undefined tag
// prefix '!secret!'") or a version number read from it. Only the phrase before the first such
// piece is kept, so no byte of the file reaches a message.
std::string kindOfFault(const char* msg) {
  const std::string_view text = msg ? msg : "";
  std::string kind;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\'' || c == '"' || c == '(' || c == '`' || !std::isprint(c)) break;
    if (std::isdigit(c) && startsVersion(text, i)) break;
    kind += static_cast<char>(c);
  }
  // What is left must not end on a word that only led to the piece cut away.
  for (;;) {
    while (!kind.empty() && (kind.back() == ' ' || kind.back() == ',' || kind.back() == ':'))
      kind.pop_back();
    bool trimmed = false;
    for (std::string_view dangling : {" with", " of", " in", " at", " for", " after"}) {
      if (kind.ends_with(dangling)) {
        kind.resize(kind.size() - dangling.size());
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  if (kind.empty()) return "not valid YAML";
  kind[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(kind[0])));
  return kind;
}

// yaml-cpp's descriptions are fixed phrases too, but three end with a piece of the input
// ("unknown escape character: X", "invalid unicode: N", "bad YAML version: V"): cut it off.
std::string_view withoutInput(std::string_view msg) {
  for (const std::string_view fault : {"unknown escape character", "invalid unicode", "bad YAML version"}) {
    if (const auto at = msg.find(fault); at != std::string_view::npos) return msg.substr(0, at + fault.size());
  }
  return msg;
}

void discard(fy_diag*, void*, const char*, size_t) {}

// Whether YAML allows the character in a stream at all: tab, the line breaks, and the printable
// characters of Unicode but C0 and C1 controls (NEL aside), DEL, U+FFFE and U+FFFF.
bool allowed(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The place of the first byte that is not UTF-8, or of the first character YAML does not allow.
Result<void> checkCharacters(std::string_view text) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    const char32_t c = utf8::decode(text, i, len);
    if (c == utf8::kInvalid) return fail(errorf("line {}, column {}: not valid UTF-8", line, column));
    if (!allowed(c)) return fail(errorf("line {}, column {}: a character YAML does not allow", line, column));
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {};
}

}  // namespace

Result<IdentityPolicy> identityPolicy(const YAML::Node& node, std::vector<std::string>& warnings) {
  IdentityPolicy policy;
  if (!node || node.IsNull()) return policy;
  if (!node.IsMap()) return fail(errorf("{}: identity must be a mapping", At(node.Mark())));
  KeyLedger seen;
  for (const auto& kv : node) {
    const std::string key = kv.first.IsScalar() ? textOf(kv.first) : "";
    if (auto r = seen.add(kv.first); !r) return fail(r.error());
    const YAML::Node& value = kv.second;
    if (key == "email") {
      if (value.IsNull()) continue;
      if (value.IsScalar()) {
        if (auto email = textOf(value); !email.empty()) policy.Emails.push_back(std::move(email));
        continue;
      }
      if (!value.IsSequence()) return fail(errorf("{}: \"email\" must be a text or a list of texts", At(value.Mark())));
      for (const auto& item : value) {
        if (!item.IsScalar()) return fail(errorf("{}: \"email\" must be a text or a list of texts", At(item.Mark())));
        if (auto email = textOf(item); !email.empty()) policy.Emails.push_back(std::move(email));
      }
    } else if (key == "org") {
      if (value.IsNull()) continue;
      if (!value.IsScalar()) return fail(errorf("{}: \"org\" must be a text", At(value.Mark())));
      policy.Org = textOf(value);
    } else {
      warnings.push_back(unknownKey(kv.first, " in identity", {"email", "org"}));
    }
  }
  return policy;
}

std::string At(const YAML::Mark& mark) {
  return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1);
}

std::string unknownKey(const YAML::Node& key, std::string_view where, std::span<const std::string_view> known) {
  switch (key.Type()) {
    case YAML::NodeType::Scalar: return unknownKeyText(textOf(key), where, known);
    case YAML::NodeType::Sequence: return unknownKeyKindText("(a list)", where);
    case YAML::NodeType::Map: return unknownKeyKindText("(a mapping)", where);
    default: return unknownKeyKindText("null", where);
  }
}

std::string mended(std::string parsed) {
  // Check lets only UTF-8 through, and yaml-cpp encodes every escape as UTF-8 but those two, so
  // a byte that starts no valid sequence is one of them: it is the code point of its value.
  std::size_t i = 0, len = 0;
  while (i < parsed.size() && utf8::decode(parsed, i, len) != utf8::kInvalid) i += len;
  if (i == parsed.size()) return parsed;
  std::string out = parsed.substr(0, i);
  for (; i < parsed.size(); i += len) {
    const char32_t c = utf8::decode(parsed, i, len);
    if (c == utf8::kInvalid) {
      utf8::append(out, static_cast<unsigned char>(parsed[i]));
    } else {
      out.append(parsed, i, len);
    }
  }
  return out;
}

std::string textOf(const YAML::Node& scalar) { return mended(scalar.Scalar()); }

Result<void> KeyLedger::add(const std::string* key, const YAML::Mark& mark) {
  const std::string text = key ? mended(*key) : "";
  // A null key is spelt apart from every text.
  const auto [it, added] = firstLines_.emplace(key ? "s" + text : "n", mark.line + 1);
  if (added) return {};
  return fail(errorf("{}: mapping key {} already defined at line {}", At(mark), key ? quote(text) : "null",
                     it->second));
}

Result<void> KeyLedger::add(const YAML::Node& key) {
  if (key.IsScalar()) return add(&key.Scalar(), key.Mark());
  if (key.IsNull()) return add(nullptr, key.Mark());
  return {};
}

Error Refusal(const YAML::Exception& e) {
  // yaml-cpp's own text for this one is "bad file".
  const std::string kind(dynamic_cast<const YAML::DeepRecursion*>(&e) ? "lists or mappings nested too deeply"
                                                                         : withoutInput(e.msg));
  if (e.mark.is_null()) return Error(kind);
  return errorf("{}: {}", At(e.mark), kind);
}

void freeParsersAfterUse() { gFreeParsers.store(true); }

Result<void> Check(std::string_view text) {
  // Nothing at all is an empty stream; libfyaml wants a buffer to read even then.
  if (text.empty()) return {};
  // YAML text is Unicode without control characters, so such a byte is a fault wherever it
  // stands. It is looked for first because libfyaml trips over some: it never returns from a
  // directive holding a byte that is not UTF-8 ("%\xff"), and a NUL can crash it.
  if (auto ok = checkCharacters(text); !ok) return ok;

  fy_diag_cfg dcfg;
  fy_diag_cfg_default(&dcfg);
  dcfg.fp = nullptr;  // collected below, never printed: the printed form quotes the input
  dcfg.output_fn = discard;
  dcfg.level = FYET_ERROR;
  dcfg.colorize = false;
  std::unique_ptr<fy_diag, DiagFree> diag(fy_diag_create(&dcfg));
  if (!diag) return fail(Error("starting the YAML reader failed"));
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, ParserFree> parser(fy_parser_create(&cfg));
  if (!parser || fy_parser_set_string(parser.get(), text.data(), text.size()) != 0)
    return fail(Error("starting the YAML reader failed"));
  // Where the reader got to, for a fault it reports without a place (a %YAML directive of a
  // version it does not read): the end of the last event it gave. Counted from 0.
  fy_mark reached{};
  while (fy_event* event = fy_parser_parse(parser.get())) {
    if (const fy_mark* end = fy_event_end_mark(event)) reached = *end;
    fy_parser_event_free(parser.get(), event);
  }
  std::optional<Error> fault;
  if (fy_parser_get_stream_error(parser.get())) {
    void* iter = nullptr;
    for (fy_diag_error* err; !fault && (err = fy_diag_errors_iterate(diag.get(), &iter)) != nullptr;) {
      // libfyaml counts lines and columns from 1 already.
      if (err->type >= FYET_ERROR) fault = errorf("line {}, column {}: {}", err->line, err->column, kindOfFault(err->msg));
    }
    if (!fault) fault = errorf("line {}, column {}: not valid YAML", reached.line + 1, reached.column + 1);
  }
  // libfyaml 0.7.12 recycles one of its simple keys twice when a tab indents a block entry after
  // a complex key's ":" (the fault "cannot use tab for indentation of block entry"), which breaks
  // its free lists: freeing that parser crashes. velk reads a handful of YAML texts per run and
  // keeps every parser (reachable); a program that reads millions, a fuzz target, frees all but
  // the ones that met that fault.
  const bool mayFree = !fault || !fault->message().ends_with(": cannot use tab for indentation of block entry");
  if (!gFreeParsers.load() || !mayFree) {
    static auto* kept = new std::vector<fy_parser*>;
    static std::mutex keptLock;  // the account's probe may read a file while tools are probed
    const std::lock_guard lock(keptLock);
    kept->push_back(parser.release());
  }
  if (fault) return fail(std::move(*fault));
  return {};
}

Result<YAML::Node> Load(std::string_view text) {
  if (auto ok = Check(text); !ok) return fail(ok.error());
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return fail(Refusal(e));
  }
}

}  // namespace velk::yaml
