// These tests also run on Windows.

#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/edit.h"

namespace velk::config {
namespace {

// One row: the tool called name is added, with version, to the text in before, and the result must
// equal after. A name the list already holds changes that entry, any other name appends one. An
// empty version means none: a new entry gets no version line, and an existing entry loses the one
// it had. Rows are filled by position, so the order of the fields matters, and the default of
// reason lets rows edited in place leave it out.
struct EditCase {
  std::string what, before, name, version;
  std::string after;       // the text add writes
  std::string reason = "";  // why it was rewritten whole; "" when edited in place
};

// The record handed to textAfterAdd is parsed from the very text being edited, so the two agree
// about which tools exist. The ASSERT macros return from this function only, which must therefore
// stay void, and the caller's loop goes on with its next row.
void expectEdits(const EditCase& c) {
  // The checks below fail at the same lines for every row, so the trace is what tells which row it
  // was.
  SCOPED_TRACE(c.what);
  const auto cfg = Parse(c.before);
  ASSERT_TRUE(cfg) << cfg.error().message();
  const auto added = textAfterAdd(c.before, *cfg, c.name, c.version);
  ASSERT_TRUE(added) << added.error().message();
  // The whole text is compared, so a lost comment, a changed line break or a shifted blank line
  // counts as a failure even where the YAML would mean the same.
  EXPECT_EQ(added->text, c.after);
  // An in-place row needs this check too: a full rewrite can give the same text by chance, and
  // only the empty reason tells the two apart.
  EXPECT_EQ(added->rewriteReason, c.reason);
}

// Layouts a hand-written file may have: each is edited in place, the lines velk writes taking
// the indentation and line breaks of their neighbours.
TEST(ConfigEdit, EditsHandWrittenLayoutsInPlace) {
  // Rows differ in where the new lines land. With a byte order mark and the list in the middle, "-
  // name: b" goes in before the provider line, and the file still ends without a line break. With
  // the list last in a CR LF file, the old last line must first be closed, so both it and the new
  // line end in CR LF.
  const EditCase cases[] = {
      {"a null spelt out becomes the list", "provider: claude\ntools: ~\n", "b", "2",
       "provider: claude\ntools:\n- name: b\n  version: \"2\"\n"},
      {"a null word with a comment", "provider: claude\ntools: null   # none yet\nmode: x\n", "b", "",
       "provider: claude\ntools: # none yet\n- name: b\nmode: x\n"},
      {"the document's end marker stays last", "---\nprovider: claude\ntools:\n- name: a\n...\n", "b", "",
       "---\nprovider: claude\ntools:\n- name: a\n- name: b\n...\n"},
      {"no tools key before the end marker", "%YAML 1.2\n---\nprovider: claude\n...\n# end\n", "b", "",
       "%YAML 1.2\n---\nprovider: claude\ntools:\n- name: b\n...\n# end\n"},
      {"later documents stay as written", "provider: claude\ntools:\n- name: a\n---\nprovider: other\n", "b", "",
       "provider: claude\ntools:\n- name: a\n- name: b\n---\nprovider: other\n"},
      {"a block scalar ends the list, its blank and '#' lines its own",
       "provider: claude\ntools:\n- name: a\n  desc: |\n    hello\n\n    # not a comment\n", "b", "",
       "provider: claude\ntools:\n- name: a\n  desc: |\n    hello\n\n    # not a comment\n- name: b\n"},
      {"a kept trailing blank line of a block scalar", "provider: claude\ntools:\n- name: a\n  desc: |+\n    x\n\n",
       "b", "", "provider: claude\ntools:\n- name: a\n  desc: |+\n    x\n\n- name: b\n"},
      {"a version under a name over two lines", "provider: claude\ntools:\n- name:\n    jq\n", "jq", "2",
       "provider: claude\ntools:\n- name:\n    jq\n  version: \"2\"\n"},
      {"a quoted name over two lines, a key after it", "provider: claude\ntools:\n- name: \"j\n    q\"\n  x: 1\n",
       "j q", "2", "provider: claude\ntools:\n- name: \"j\n    q\"\n  version: \"2\"\n  x: 1\n"},
      {"a version in a block scalar is replaced whole",
       "provider: claude\ntools:\n- name: a\n  version: >-\n    1\n  # c\n- name: b\n", "a", "3",
       "provider: claude\ntools:\n- name: a\n  version: \"3\"\n  # c\n- name: b\n"},
      {"a version in a block scalar is cleared whole",
       "provider: claude\ntools:\n- name: a\n  version: >-\n    1\n- name: b\n", "a", "",
       "provider: claude\ntools:\n- name: a\n- name: b\n"},
      {"an empty block scalar as the version, the document's end next",
       "provider: claude\ntools:\n- name: a\n  version: >-\n  \n---\nx\n", "a", "3",
       "provider: claude\ntools:\n- name: a\n  version: \"3\"\n  \n---\nx\n"},
      {"a cleared version beside the dash: the next key moves up",
       "provider: claude\ntools:\n- version: \"1\"\n  name: a\n  x: y\n", "a", "",
       "provider: claude\ntools:\n- name: a\n  x: y\n"},
      {"a cleared version beside the dash, a comment below it",
       "provider: claude\ntools:\n- version: \"1\"\n  # the name\n  name: a\n", "a", "",
       "provider: claude\ntools:\n-\n  # the name\n  name: a\n"},
      {"CR LF around the insertion wins over the first line's LF",
       "provider: claude\ntools:\r\n  - name: a\r\n", "b", "2",
       "provider: claude\ntools:\r\n  - name: a\r\n  - name: b\r\n    version: \"2\"\r\n"},
      {"LF around the insertion wins over the first line's CR LF",
       "provider: claude\r\ntools:\n  - name: a\n", "a", "2", "provider: claude\r\ntools:\n  - name: a\n    version: \"2\"\n"},
      {"a byte order mark and no final line break", "\xEF\xBB\xBFtools:\n- name: a\nprovider: claude", "b", "",
       "\xEF\xBB\xBFtools:\n- name: a\n- name: b\nprovider: claude"},
      {"a CR LF file without a final line break", "provider: claude\r\ntools:\r\n- name: a", "b", "",
       "provider: claude\r\ntools:\r\n- name: a\r\n- name: b\r\n"},
      {"an indented top level", "  provider: claude\n  tools:\n  - name: a\n", "b", "1",
       "  provider: claude\n  tools:\n  - name: a\n  - name: b\n    version: \"1\"\n"},
      {"quoted keys and a comment after the value", "provider: claude\ntools:\n- \"name\": 'jq'\n  'version': '1.6' # x\n",
       "jq", "1.7", "provider: claude\ntools:\n- \"name\": 'jq'\n  'version': \"1.7\" # x\n"},
      {"an anchor nothing refers to", "provider: &p claude\ntools:\n- &first name: a\n", "a", "1",
       "provider: &p claude\ntools:\n- &first name: a\n  version: \"1\"\n"},
      {"tabs between the value and its comment", "provider:\tclaude\t# c\ntools:\t# t\n", "b", "",
       "provider:\tclaude\t# c\ntools:\t# t\n- name: b\n"},
  };
  for (const auto& c : cases) expectEdits(c);
}

// Forms an edit cannot follow: the full rewrite, with the reason, and still every later
// document.
TEST(ConfigEdit, RewritesWhatItCannotFollow) {
  // A rewrite keeps only what the record holds: the first row loses its "# c" comment, and its
  // flow list comes back as block entries. The second row loses the tag, yet the text from "---"
  // on is copied as it was. The last row gives no reason and so expects an edit in place, since
  // its anchor and alias stand after the first document.
  const EditCase cases[] = {
      {"a flow list", "# c\nprovider: claude\ntools: [{name: a}]\n", "b", "", "provider: claude\ntools:\n- name: a\n- name: b\n",
       "the tools list is written in flow style"},
      {"tags in the first document, a second one kept", "provider: !!str claude\n---\nother: 1\n", "b", "",
       "provider: claude\ntools:\n- name: b\n---\nother: 1\n", "the file uses tags"},
      {"anchors only in a later document are no obstacle", "provider: claude\n---\na: &x 1\nb: *x\n", "b", "",
       "provider: claude\ntools:\n- name: b\n---\na: &x 1\nb: *x\n"},
  };
  for (const auto& c : cases) expectEdits(c);
}

}  // namespace
}  // namespace velk::config
