#pragma once
// The text `velk add` writes: the user's own velk.yaml with one tools entry added or one
// constraint changed, everything else (comments, blank lines, key order, unknown keys, quoting,
// line endings) left byte for byte. The lines velk writes follow the indentation of the entries
// already there, or Marshal's layout in an empty list.

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace velk::config {

struct AddedText {
  std::string text;
  // Empty when the change was edited into the text. Otherwise why the file could not be edited
  // in place (e.g. "the tools list is written in flow style", "the file uses anchors or aliases"); `text` is then Marshal's full
  // rewrite, which keeps none of the file's own layout but the documents after the first.
  std::string rewriteReason;
};

// `original` (the text `current` was parsed from) with the first tools entry named `name` given
// constraint `version` (an empty one removes it), or with a new entry {name, version} at the
// end of the list when there is none. The edited text is read back and must give exactly the
// intended record and leave every other value of the first document (velk's or not) as it was;
// when it does not, or the file's form is one an edit cannot handle safely (flow-style tools,
// aliases, tags), the result is the full rewrite.
// Fails only as Marshal fails (a value that is not valid UTF-8).
Result<AddedText> textAfterAdd(std::string_view original, const Config& current, std::string_view name,
                               std::string_view version);

// `original` without the first tools entry named `name` (which `current` must list), edited as
// textAfterAdd edits: every other line stays as it is; comments just above the next entry stay
// with it. A list left empty becomes "tools: []". When the edit cannot be made safely the result
// is the full rewrite, with the reason.
// Fails only as Marshal fails.
Result<AddedText> textAfterRemove(std::string_view original, const Config& current, std::string_view name);

}  // namespace velk::config
