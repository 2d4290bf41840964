/*
 * Text becomes a tree of Value nodes by recursive descent, and the tree can be compared with one
 * built by hand from the constructors, object() and array(). parse() makes a Reader for one text,
 * whose methods share a cursor and an error message and call value() again for what is nested. A
 * failure travels up as an empty optional to document(), which puts the byte position before the
 * message. Looking up a missing member or item in a const Value gives a shared null instead of
 * failing, so lookups can be chained without checks.
 */
#pragma once
// A small JSON reader and value for judging the documents velk prints. It is written here, apart
// from velk's own reader and the library that reader is built on, so that a fault they share
// cannot make a wrong document read as the right one. It is strict (RFC 8259: one value, no
// trailing commas, no comments, escapes checked, nothing after the value) and keeps object
// members in the order they were read; two objects compare equal only with the same members in
// the same order, as velk's documents promise.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::testsupport::json {

// kind_ decides which of the other fields counts; the rest keep their defaults. The constructors
// are implicit on purpose of use: a plain C++ value can be assigned to a member or listed in
// array().
class Value {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  Value() = default;
  // Without this overload nullptr would pick the const char* constructor and build a std::string
  // from a null pointer.
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Boolean), boolean_(b) {}
  Value(int n) : kind_(Kind::Number), number_(n) {}
  Value(long n) : kind_(Kind::Number), number_(static_cast<double>(n)) {}
  Value(unsigned n) : kind_(Kind::Number), number_(n) {}
  Value(unsigned long n) : kind_(Kind::Number), number_(static_cast<double>(n)) {}
  Value(double n) : kind_(Kind::Number), number_(n) {}
  // Without this overload a string literal would become a Boolean, since the built-in conversion
  // from pointer to bool wins over the one to std::string.
  Value(const char* s) : kind_(Kind::String), string_(s) {}
  Value(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
  Value(const std::vector<std::string>& items) : kind_(Kind::Array) {
    for (const auto& s : items) items_.emplace_back(s);
  }

  static Value object() {
    Value v;
    v.kind_ = Kind::Object;
    return v;
  }
  static Value array(std::initializer_list<Value> items = {}) {
    Value v;
    v.kind_ = Kind::Array;
    v.items_.assign(items.begin(), items.end());
    return v;
  }

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  // The text of a string; empty for any other kind.
  const std::string& str() const { return string_; }

  // Members of an object, items of an array; 0 for anything else.
  std::size_t size() const { return kind_ == Kind::Object ? members_.size() : kind_ == Kind::Array ? items_.size() : 0; }
  // Tells a missing member from one that is present and null, which operator[] const cannot do.
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // The member `key`, or null when there is none (or this is no object).
  const Value& operator[](std::string_view key) const {
    // The shared null is itself a Value, so v["a"]["b"] gives null when "a" is missing.
    const Value* v = find(key);
    return v ? *v : null();
  }
  // The member `key`, added (as null) when missing; a null value becomes an object first.
  Value& operator[](std::string_view key) {
    if (kind_ == Kind::Null) kind_ = Kind::Object;
    // find() is const and hands back a const pointer; this object is not const here, so the cast
    // may drop that again.
    if (Value* v = const_cast<Value*>(find(key))) return *v;
    // Adding may move the members already stored, so a reference returned earlier must not be used
    // after another member is added.
    members_.emplace_back(std::string(key), Value());
    return members_.back().second;
  }
  const Value& operator[](std::size_t i) const { return kind_ == Kind::Array && i < items_.size() ? items_[i] : null(); }
  // A negative index turns into a huge unsigned one, fails the range check and gives null.
  const Value& operator[](int i) const { return (*this)[static_cast<std::size_t>(i)]; }
  // Items are read only; these spare a non-const value the choice between an index and a name.
  const Value& operator[](std::size_t i) { return std::as_const(*this)[i]; }
  const Value& operator[](int i) { return std::as_const(*this)[i]; }

  void push_back(Value v) {
    // Lets a default-constructed Value grow into an array, as operator[] lets it grow into an
    // object.
    if (kind_ == Kind::Null) kind_ = Kind::Array;
    items_.push_back(std::move(v));
  }

  friend bool operator==(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
      case Kind::Null: return true;
      case Kind::Boolean: return a.boolean_ == b.boolean_;
      // Numbers are held as double, so 1 and 1.0 are equal, and integers beyond 2^53 may be
      // rounded: 9007199254740993 is held as 9007199254740992.
      case Kind::Number: return a.number_ == b.number_;
      case Kind::String: return a.string_ == b.string_;
      case Kind::Array: return a.items_ == b.items_;
      case Kind::Object: return a.members_ == b.members_;
    }
    return false;
  }

  // Compact JSON text, for failure messages.
  std::string dump() const {
    std::string out;
    dumpTo(out);
    return out;
  }
  // GoogleTest finds this function by argument-dependent lookup and uses it to print a Value in a
  // failed assertion.
  friend void PrintTo(const Value& v, std::ostream* os) { *os << v.dump(); }

 private:
  // A linear search in reading order. The kind check makes lookups by name on other kinds come out
  // as missing.
  const Value* find(std::string_view key) const {
    if (kind_ != Kind::Object) return nullptr;
    for (const auto& [k, v] : members_) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  static const Value& null() {
    // Lives until the program ends, so the references handed out by the lookups stay valid
    // whatever happens to the Value that was searched.
    static const Value v;
    return v;
  }
  static void dumpString(std::string& out, const std::string& s) {
    out += '"';
    // Read as unsigned, because a signed char of 0x80 or more would be negative and fall into the
    // control character branch. Such bytes are copied unchanged.
    for (const unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  void dumpTo(std::string& out) const {
    switch (kind_) {
      case Kind::Null: out += "null"; break;
      case Kind::Boolean: out += boolean_ ? "true" : "false"; break;
      case Kind::Number: {
        const double n = number_;
        out += n == static_cast<double>(static_cast<std::int64_t>(n)) ? std::to_string(static_cast<std::int64_t>(n))
                                                                       : std::to_string(n);
        break;
      }
      case Kind::String: dumpString(out, string_); break;
      case Kind::Array:
        out += '[';
        for (std::size_t i = 0; i < items_.size(); ++i) {
          if (i) out += ',';
          items_[i].dumpTo(out);
        }
        out += ']';
        break;
      case Kind::Object:
        out += '{';
        for (std::size_t i = 0; i < members_.size(); ++i) {
          if (i) out += ',';
          dumpString(out, members_[i].first);
          out += ':';
          members_[i].second.dumpTo(out);
        }
        out += '}';
        break;
    }
  }

  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<Value> items_;
  // A vector of pairs rather than a map, which would lose the order that comparison and dump()
  // depend on.
  std::vector<std::pair<std::string, Value>> members_;

  // Reader appends to items_ and members_ directly.
  friend class Reader;
};

// Serves for one text: neither the cursor nor the error is ever reset. The methods that read a
// construct expect the cursor on its first character and leave it just behind the last one.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The one value of the whole text, or none with `error` saying where and what is wrong.
  std::optional<Value> document(std::string* error) {
    std::optional<Value> v = value(0);
    if (v) {
      skipBlanks();
      // value() stops right after the value, so anything but blanks from here on is an error.
      if (pos_ != text_.size()) v = fail("text after the value");
    }
    // The position is where reading stopped, which can be one past the culprit, as string() steps
    // over a character before judging it. For [1,] it is byte 3, the closing bracket, with "no
    // value here".
    if (!v && error) *error = "at byte " + std::to_string(pos_) + ": " + error_;
    return v;
  }

 private:
  // Does not move the cursor, so document() reports the place of the failure. The empty result
  // lets callers fail and return in one statement.
  std::optional<Value> fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    return std::nullopt;
  }
  void skipBlanks() {
    // Just the four blanks JSON allows; std::isspace would also let form feeds and vertical tabs
    // through.
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    // substr needs pos_ to be no larger than the text's size, which holds because the cursor moves
    // only over characters that exist. What follows the word is left to the caller: "trueish"
    // reads as true and then fails on the text after it.
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  std::optional<Value> value(int depth) {
    // Bounds the recursion, and with it the stack that deeply nested input can use. A value inside
    // 200 containers is read, one inside 201 is refused.
    if (depth > 200) return fail("nested too deeply");
    skipBlanks();
    if (pos_ >= text_.size()) return fail("end of text where a value belongs");
    const char c = text_[pos_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      std::optional<std::string> s = string();
      if (!s) return std::nullopt;
      return Value(std::move(*s));
    }
    if (word("true")) return Value(true);
    if (word("false")) return Value(false);
    if (word("null")) return Value();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return fail("no value here");
  }

  std::optional<Value> object(int depth) {
    ++pos_;
    Value v = Value::object();
    skipBlanks();
    // The empty object is settled before the loop. Inside it a name must follow each comma, which
    // is how {"a":1,} is refused.
    if (take('}')) return v;
    for (;;) {
      skipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != '"') return fail("a member name must be a string");
      std::optional<std::string> key = string();
      if (!key) return std::nullopt;
      if (v.contains(*key)) return fail("member \"" + *key + "\" twice");
      skipBlanks();
      if (!take(':')) return fail("':' missing after a member name");
      std::optional<Value> member = value(depth + 1);
      if (!member) return std::nullopt;
      v.members_.emplace_back(std::move(*key), std::move(*member));
      skipBlanks();
      if (take('}')) return v;
      if (!take(',')) return fail("',' or '}' missing in an object");
    }
  }

  std::optional<Value> array(int depth) {
    ++pos_;
    Value v = Value::array();
    skipBlanks();
    // Accepted here and not after a comma, where value() meets the bracket and fails.
    if (take(']')) return v;
    for (;;) {
      std::optional<Value> item = value(depth + 1);
      if (!item) return std::nullopt;
      v.items_.push_back(std::move(*item));
      skipBlanks();
      if (take(']')) return v;
      if (!take(',')) return fail("',' or ']' missing in an array");
    }
  }

  std::optional<Value> number() {
    // The grammar is checked by hand first because std::stod alone would also take hexadecimal,
    // "inf" and leading blanks. For -12.5e3 the cursor passes the sign, 12, the point, 5, the e
    // and 3, and the whole span is converted to -12500.
    const std::size_t start = pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    take('-');
    // A leading 0 must stand alone before a point, an exponent or the end: 0.5 and -0 pass, 01
    // does not.
    if (take('0')) {
      if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') return fail("a number with a leading zero");
    } else if (digits() == 0) {
      return fail("a number without digits");
    }
    if (take('.') && digits() == 0) return fail("no digits after a decimal point");
    if (take('e') || take('E')) {
      // Takes one sign at most; after "e+-" the digits are missing and the number fails.
      if (!take('+')) take('-');
      if (digits() == 0) return fail("no digits in an exponent");
    }
    return Value(std::stod(std::string(text_.substr(start, pos_ - start))));
  }

  // Reads exactly four hex digits of either case, each shifting the earlier ones up by four bits.
  // On failure the cursor may have moved, which is harmless as string() then gives up.
  std::optional<unsigned> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned u = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      u <<= 4;
      if (c >= '0' && c <= '9') {
        u |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        u |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        u |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return u;
  }

  // Expects a code point up to 0x10ffff that is no surrogate; string() rules the others out. For
  // 0xe9 the two-byte form gives 0xc0 | 3 and 0x80 | 0x29, the bytes c3 a9.
  static void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  // A string's text with its escapes read; the bytes between them are taken as they are.
  std::optional<std::string> string() {
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) {
        // The result of fail() is an empty Value, not an empty string, so it is dropped here and
        // an empty optional of the right type returned.
        fail("a string that is never closed");
        return std::nullopt;
      }
      const char c = text_[pos_++];
      if (c == '"') return out;
      // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
      // non-ASCII text would be refused.
      if (static_cast<unsigned char>(c) < 0x20) {
        fail("a control character in a string");
        return std::nullopt;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash that ends the text leaves the loop for the error at the bottom.
      if (pos_ >= text_.size()) break;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::optional<unsigned> u = hex4();
          if (!u) break;
          std::uint32_t cp = *u;
          if (cp >= 0xdc00 && cp <= 0xdfff) {
            fail("a low surrogate without a high one");
            return std::nullopt;
          }
          if (cp >= 0xd800 && cp <= 0xdbff) {
            std::optional<unsigned> low;
            if (take('\\') && take('u')) low = hex4();
            if (!low || *low < 0xdc00 || *low > 0xdfff) {
              fail("a high surrogate without a low one");
              return std::nullopt;
            }
            cp = 0x10000 + ((cp - 0xd800) << 10) + (*low - 0xdc00);
          }
          appendUtf8(out, cp);
          continue;
        }
        default: break;
      }
      // The simple escapes and unknown letters both arrive here, so the accepted letters are
      // listed again. A new escape must be added to this list as well as to the switch.
      if (e == 'u' || !(e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't')) {
        fail("a bad escape in a string");
        return std::nullopt;
      }
    }
    fail("a bad escape in a string");
    return std::nullopt;
  }

  // A view, so the text must outlive the Reader.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

// The one JSON value `text` holds, or none (with `error`, when given, saying why).
inline std::optional<Value> parse(std::string_view text, std::string* error = nullptr) {
  // The Value holds copies of its strings and may outlive `text`. On success `error` is left
  // untouched, so the result, not the message, tells whether reading worked.
  return Reader(text).document(error);
}

}  // namespace velk::testsupport::json
