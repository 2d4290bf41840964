#include "semver/semver.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/quote.h"
#include "base/strings.h"

namespace velk::semver {
namespace {

constexpr std::size_t kMaxVersionLength = 256;
constexpr std::size_t kMaxConstraintLength = 512;
constexpr std::size_t kMaxGroups = 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isWildcard(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

// The end of the run of digits starting at `i`.
std::size_t digitsEnd(std::string_view s, std::size_t i) {
  while (i < s.size() && isDigit(s[i])) ++i;
  return i;
}

Result<std::uint64_t> parseNumber(std::string_view digits) {
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
    return fail(errorf("{} is not a number", quote(digits)));
  }
  std::uint64_t n = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return fail(errorf("{} does not fit in 64 bits", digits));
    n = n * 10 + d;
  }
  return n;
}

// Dot-separated non-empty identifiers of letters, digits and hyphens.
Result<std::vector<std::string>> parseIdentifiers(std::string_view s, std::string_view what) {
  std::vector<std::string> ids = split(s, ".");
  for (const auto& id : ids) {
    const bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return isAlnum(c) || c == '-'; });
    if (!ok) return fail(errorf("invalid {} {}", what, quote(s)));
  }
  return ids;
}

// The numeric parts of a version or pattern, and its pre-release and build parts.
struct Pieces {
  std::vector<std::string_view> parts;
  std::vector<std::string> prerelease;
  std::string build;
};

Result<Pieces> splitPieces(std::string_view s) {
  Pieces p;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  if (const auto plus = s.find('+'); plus != std::string_view::npos) {
    auto ids = parseIdentifiers(s.substr(plus + 1), "build part");
    if (!ids) return fail(ids.error());
    p.build = std::string(s.substr(plus + 1));
    s = s.substr(0, plus);
  }
  if (const auto dash = s.find('-'); dash != std::string_view::npos) {
    auto ids = parseIdentifiers(s.substr(dash + 1), "pre-release part");
    if (!ids) return fail(ids.error());
    p.prerelease = std::move(*ids);
    s = s.substr(0, dash);
  }
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    p.parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (p.parts.size() > 3) return fail(errorf("more than three parts in {}", quote(s)));
  return p;
}

bool isNumericIdentifier(std::string_view id) { return std::all_of(id.begin(), id.end(), isDigit); }

int comparePrereleaseIdentifier(std::string_view a, std::string_view b) {
  const bool an = isNumericIdentifier(a), bn = isNumericIdentifier(b);
  if (an && bn) {
    // Compared as numbers of any size: drop leading zeros, then the longer is larger.
    auto strip = [](std::string_view s) {
      const auto nz = s.find_first_not_of('0');
      return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  } else if (an != bn) {
    return an ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
  }
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int cmp(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

using Op = Constraint::Op;
using Given = Constraint::Given;
using Term = Constraint::Term;

bool matches(const Term& t, const Version& v) {
  const Version& T = t.v;
  const int c = Compare(v, T);
  const bool sameMajor = v.major == T.major;
  const bool sameMinor = sameMajor && v.minor == T.minor;

  if (t.given == Given::NoMajor) {
    // A wildcard major means "any version": every version is at or below it and none above.
    switch (t.op) {
      case Op::Eq: case Op::Ge: case Op::Tilde: case Op::Caret: case Op::Le: return true;
      case Op::Ne: case Op::Gt: case Op::Lt: return false;
    }
  }
  switch (t.op) {
    case Op::Eq:
      if (t.given == Given::All) return c == 0;
      return (t.given == Given::NoMinor ? sameMajor : sameMinor) && c >= 0;
    case Op::Ne:
      if (t.given == Given::All) return c != 0;
      return t.given == Given::NoMinor ? !sameMajor : !sameMinor;
    case Op::Gt:
      if (t.given == Given::All) return c > 0;
      if (t.given == Given::NoMinor) return v.major > T.major;
      return v.major > T.major || (sameMajor && v.minor > T.minor);
    case Op::Ge:
      return c >= 0;
    case Op::Lt:
      return c < 0;
    case Op::Le:
      if (t.given == Given::All) return c <= 0;
      if (t.given == Given::NoMinor) return v.major <= T.major;
      return v.major < T.major || (sameMajor && v.minor <= T.minor);
    case Op::Tilde:
      if (c < 0) return false;
      if (t.given == Given::NoMinor) return sameMajor;
      if (t.given == Given::All && T.major == 0 && T.minor == 0 && T.patch == 0) return true;
      return sameMinor;
    case Op::Caret:
      if (c < 0) return false;
      if (t.given == Given::NoMinor || T.major != 0) return sameMajor;
      if (t.given == Given::NoPatch || T.minor != 0) return sameMinor;
      return sameMinor && v.patch == T.patch;
  }
  return false;
}

bool hasPrerelease(const Constraint::Group& g) {
  return std::any_of(g.begin(), g.end(), [](const Term& t) { return !t.v.prerelease.empty(); });
}

// A version pattern: like a version, but parts may be missing or the wildcards x, X, *.
Result<Term> parsePattern(std::string_view s) {
  auto pieces = splitPieces(s);
  if (!pieces) return fail(pieces.error());
  Term t;
  std::uint64_t* slots[] = {&t.v.major, &t.v.minor, &t.v.patch};
  constexpr Given missingFrom[] = {Given::NoMajor, Given::NoMinor, Given::NoPatch};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= pieces->parts.size() || isWildcard(pieces->parts[i])) {
      if (t.given == Given::All) t.given = missingFrom[i];
      continue;
    }
    auto n = parseNumber(pieces->parts[i]);
    if (!n) return fail(n.error());
    *slots[i] = *n;
  }
  t.v.prerelease = std::move(pieces->prerelease);
  t.v.build = std::move(pieces->build);
  return t;
}

bool isPatternChar(char c) { return isAlnum(c) || c == '.' || c == '*' || c == '+' || c == '-'; }

// Reads an operator at `i`, if any; the two-letter forms first.
Op readOp(std::string_view s, std::size_t& i, bool& present) {
  static constexpr struct {
    std::string_view text;
    Op op;
  } kOps[] = {{">=", Op::Ge}, {"=>", Op::Ge}, {"<=", Op::Le}, {"=<", Op::Le}, {"!=", Op::Ne},
              {"~>", Op::Tilde}, {">", Op::Gt}, {"<", Op::Lt}, {"=", Op::Eq}, {"~", Op::Tilde},
              {"^", Op::Caret}};
  for (const auto& o : kOps) {
    if (s.substr(i).starts_with(o.text)) {
      i += o.text.size();
      present = true;
      return o.op;
    }
  }
  present = false;
  return Op::Eq;
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Reads a version pattern at `i` (after optional white space).
Result<Term> readPattern(std::string_view s, std::size_t& i) {
  i = skipSpace(s, i);
  const std::size_t start = i;
  while (i < s.size() && isPatternChar(s[i])) ++i;
  if (i == start) {
    if (i == s.size()) return fail(Error("missing version after operator"));
    return fail(errorf("unexpected {}", quote(s.substr(i, 1))));
  }
  return parsePattern(s.substr(start, i - start));
}

// One alternative: terms separated by white space or a comma. "A - B" (a hyphen range, with
// white space on both sides) stands for ">= A, <= B".
Result<Constraint::Group> parseGroup(std::string_view s) {
  Constraint::Group group;
  std::size_t i = skipSpace(s, 0);
  if (i == s.size()) return fail(Error("empty alternative"));
  while (true) {
    bool hasOp = false;
    const Op op = readOp(s, i, hasOp);
    auto term = readPattern(s, i);
    if (!term) return fail(term.error());
    term->op = op;

    std::size_t j = skipSpace(s, i);
    if (!hasOp && j > i && j + 1 < s.size() && s[j] == '-' && isSpace(s[j + 1])) {
      j += 1;
      auto upper = readPattern(s, j);
      if (!upper) return fail(upper.error());
      term->op = Op::Ge;
      upper->op = Op::Le;
      group.push_back(std::move(*term));
      group.push_back(std::move(*upper));
      i = j;
    } else {
      group.push_back(std::move(*term));
    }

    const std::size_t end = i;
    i = skipSpace(s, i);
    if (i == s.size()) return group;
    if (s[i] == ',') {
      i = skipSpace(s, i + 1);
      if (i == s.size()) return fail(Error("nothing after comma"));
    } else if (i == end) {
      return fail(errorf("unexpected {}", quote(s.substr(i, 1))));
    }
  }
}

}  // namespace

Result<std::string> ExtractVersion(std::string_view text) {
  // The leftmost match of v?(\d+\.\d+\.\d+). A match can only begin where a run of digits
  // begins: starting inside a run reaches the same point as starting at its beginning.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isDigit(text[i]) || (i > 0 && isDigit(text[i - 1]))) continue;
    std::size_t j = digitsEnd(text, i);
    bool ok = true;
    for (int dot = 0; dot < 2 && ok; ++dot) {
      ok = j + 1 < text.size() && text[j] == '.' && isDigit(text[j + 1]);
      if (ok) j = digitsEnd(text, j + 1);
    }
    if (ok) return std::string(text.substr(i, j - i));
  }
  return fail(Error("no semver version found in output"));
}

namespace {

// The number of dot-separated digit runs starting at `i` (at most three), and where they end.
struct Run {
  int parts = 0;
  std::size_t end = 0;
};
Run versionAt(std::string_view s, std::size_t i) {
  Run r{1, digitsEnd(s, i)};
  while (r.parts < 3 && r.end + 1 < s.size() && s[r.end] == '.' && isDigit(s[r.end + 1])) {
    r.end = digitsEnd(s, r.end + 1);
    ++r.parts;
  }
  return r;
}

// Where a version stands next to an occurrence of `name`, or npos.
std::size_t versionAfterName(std::string_view s, std::string_view name, std::size_t from) {
  constexpr std::size_t kGap = 24;
  for (std::size_t i = from; i + name.size() <= s.size(); ++i) {
    // The name as a word of its own: not the end of "gke-gcloud-auth-plugin", whose version is
    // not gcloud's.
    if (i > 0 && (isAlnum(s[i - 1]) || s[i - 1] == '-' || s[i - 1] == '_')) continue;
    if (!equalFoldAscii(s.substr(i, name.size()), name)) continue;
    std::size_t j = i + name.size();
    if (j < s.size() && isAlnum(s[j]) && !isDigit(s[j])) {
      // "kotlinc" is not "kotlin"; a word that only follows ("go1.19") is.
      continue;
    }
    if (j + 1 < s.size() && (s[j] == '-' || s[j] == '_') && isAlnum(s[j + 1]) && !isDigit(s[j + 1])) {
      // Nor is "gcloud-crc32c"; "jq-1.6" is jq's.
      continue;
    }
    const std::size_t limit = std::min(s.size(), j + kGap + 1);
    while (j < limit && !isDigit(s[j]) && s[j] != '\n') ++j;
    if (j < s.size() && isDigit(s[j]) && (j == i + name.size() || !isDigit(s[j - 1]))) return j;
  }
  return std::string_view::npos;
}

// The first version of `parts` parts next to one of the names.
std::optional<std::string> nextToName(std::string_view s, const std::vector<std::string>& names, int parts) {
  std::optional<std::pair<std::size_t, std::string>> best;
  for (const auto& name : names) {
    if (name.empty()) continue;
    for (std::size_t from = 0;;) {
      const std::size_t at = versionAfterName(s, name, from);
      if (at == std::string_view::npos) break;
      const Run r = versionAt(s, at);
      if (r.parts == parts) {
        if (!best || at < best->first) best.emplace(at, std::string(s.substr(at, r.end - at)));
        break;
      }
      from = at;
    }
  }
  if (!best) return std::nullopt;
  return best->second;
}

// The first two-part version standing as a word of its own: after a non-alphanumeric character
// or a "v", and not followed by a further ".digit".
std::optional<std::string> firstTwoPart(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!isDigit(s[i]) || (i > 0 && isDigit(s[i - 1]))) continue;
    const bool wordStart = i == 0 || !isAlnum(s[i - 1]) ||
                           (s[i - 1] == 'v' && (i == 1 || !isAlnum(s[i - 2])));
    const Run r = versionAt(s, i);
    if (wordStart && r.parts == 2) return std::string(s.substr(i, r.end - i));
    i = r.end;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> ExtractToolVersion(std::string_view text, const std::vector<std::string>& names) {
  if (auto v = nextToName(text, names, 3)) return *v;
  if (auto v = nextToName(text, names, 2)) return *v;
  if (auto v = ExtractVersion(text)) return v;
  if (auto v = firstTwoPart(text)) return *v;
  return fail(Error("no semver version found in output"));
}

Result<Version> ParseVersion(std::string_view text) {
  if (text.size() > kMaxVersionLength) return fail(errorf("longer than {} bytes", kMaxVersionLength));
  auto pieces = splitPieces(text);
  if (!pieces) return fail(pieces.error());
  Version v;
  std::uint64_t* slots[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < pieces->parts.size(); ++i) {
    auto n = parseNumber(pieces->parts[i]);
    if (!n) return fail(n.error());
    *slots[i] = *n;
  }
  v.prerelease = std::move(pieces->prerelease);
  v.build = std::move(pieces->build);
  return v;
}

int Compare(const Version& a, const Version& b) {
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release comes before its release.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
  }
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = comparePrereleaseIdentifier(a.prerelease[i], b.prerelease[i])) return c;
  }
  return cmp(a.prerelease.size(), b.prerelease.size());
}

Result<Constraint> ParseConstraint(std::string_view text) {
  if (text.size() > kMaxConstraintLength) {
    return fail(errorf("longer than {} bytes", kMaxConstraintLength));
  }
  const auto alternatives = split(text, "||");
  if (alternatives.size() > kMaxGroups) return fail(errorf("more than {} alternatives", kMaxGroups));
  Constraint c;
  for (const auto& alt : alternatives) {
    auto group = parseGroup(alt);
    if (!group) return fail(group.error());
    c.groups_.push_back(std::move(*group));
  }
  return c;
}

bool Constraint::Check(const Version& v) const {
  for (const auto& group : groups_) {
    // Pre-releases are only considered by an alternative that names one itself.
    if (!v.prerelease.empty() && !hasPrerelease(group)) continue;
    if (std::all_of(group.begin(), group.end(), [&](const Term& t) { return matches(t, v); })) return true;
  }
  return false;
}

Result<bool> CheckConstraint(std::string_view version, std::string_view constraint) {
  if (constraint.empty()) return true;
  auto v = ParseVersion(version);
  if (!v) return fail(wrap("invalid version " + quote(version), v.error()));
  auto c = ParseConstraint(constraint);
  if (!c) return fail(wrap("invalid constraint " + quote(constraint), c.error()));
  return c->Check(*v);
}

}  // namespace velk::semver
