#pragma once
// A small block-style YAML emitter: mappings of scalars, block lists of mappings and empty flow
// lists. Its output is meant to be read by people and kept in version control, so scalars stay
// plain unless a YAML reader would take the plain text for something else (a number, a boolean,
// a date, an indicator, a comment), and then they are double-quoted.

#include <string>
#include <string_view>
#include <vector>

namespace velk::config {

// Whether `s` must be quoted to read back as the same string.
bool NeedsQuotes(std::string_view s);

// `s` plain, or in double quotes with backslash escapes when NeedsQuotes(s). `s` must be valid
// UTF-8: YAML has no way to spell other bytes inside a string.
std::string FormatScalar(std::string_view s);

class YamlWriter {
 public:
  // "key: value" (the value as FormatScalar gives it).
  void field(std::string_view key, std::string_view value);
  // "key: []".
  void emptyList(std::string_view key);
  // A list of scalars: "key: []" when empty, else "key:" alone and one "- value" line per
  // element at the key's own indentation.
  void scalarList(std::string_view key, const std::vector<std::string>& values);
  // "key:" alone; the list's items follow at the key's own indentation ("- " at the same column).
  void beginList(std::string_view key);
  // Starts an item of the current list: the item's first field follows "- ", its later fields
  // line up under the first.
  void beginItem();
  void endList();
  // "key:" alone; the mapping's fields follow, indented by two more.
  void beginMap(std::string_view key);
  void endMap();
  // An item of the current list that is a scalar: "- value".
  void scalarItem(std::string_view value);

  const std::string& text() const { return out_; }

 private:
  void startLine();

  std::string out_;
  int indent_ = 0;
  bool dashPending_ = false;
  std::vector<int> listIndents_;
  std::vector<int> mapIndents_;
};

}  // namespace velk::config
