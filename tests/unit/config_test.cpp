// These tests also run on Windows.

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/yaml_writer.h"
#include "platform/file.h"
#include "support/files.h"
#include "unit/portable.h"

namespace velk::config {

// Readable failure messages: the record as velk would write it.
void PrintTo(const Config& cfg, std::ostream* os) {
  // Marshal fails on text that is not valid UTF-8, and such a record must still print, so the
  // error message takes its place. GoogleTest finds this overload through the namespace of its
  // argument, which is why it stands outside the unnamed namespace below.
  auto text = Marshal(cfg);
  *os << "\n" << (text ? *text : text.error().message());
}

namespace {

namespace fs = std::filesystem;

using testsupport::ScratchDir;

using testsupport::writeFile;
using testsupport::readFile;

// Each group pairs values that need quotes with near misses that do not, so quoting too much fails
// here just as quoting too little does.
TEST(YamlScalar, QuotesOnlyWhatWouldReadBackDifferently) {
  // The input is a std::string because one row holds a NUL, which a plain C string would cut off.
  // Raw literals show the backslashes exactly as they are written to the file; rows with real
  // non-ASCII bytes in the result need ordinary literals, where \x works. "a\xe2\x80\xa8" is split
  // from "b" because b is a hex digit and would be read as part of the escape.
  const struct {
    std::string in, want;
  } cases[] = {
      {"claude", "claude"},
      {"", R"("")"},
      // Case variants that no reader takes for a boolean or null stay plain.
      {"tRUE", "tRUE"},
      {"nULL", "nULL"},
      {"yes!", "yes!"},
      {"none", "none"},
      // Numbers: signs, one point, underscores between digits, 0x/0o/0b prefixes.
      {"1", R"("1")"},
      {"2.0", R"("2.0")"},
      {"+1", R"("+1")"},
      {"-1.5", R"("-1.5")"},
      {"+.5", R"("+.5")"},
      {"1.", R"("1.")"},
      {".5", R"(".5")"},
      {"007", R"("007")"},
      {"1_000", R"("1_000")"},
      {"1_000.000_1", R"("1_000.000_1")"},
      {"0x1F", R"("0x1F")"},
      {"-0x1f", R"("-0x1f")"},
      {"0o17", R"("0o17")"},
      {"0b101", R"("0b101")"},
      // ... and lookalikes that are not numbers.
      {"1.2.3", "1.2.3"},
      {"1.2.3.4", "1.2.3.4"},
      {"1..2", "1..2"},
      {"_1", "_1"},
      {"0x", "0x"},
      {"0xZZ", "0xZZ"},
      {"0o8", "0o8"},
      {"0b12", "0b12"},
      {".", "."},
      {"+", "+"},
      {"v2", "v2"},
      // A lone hyphen is an empty list item; hyphens elsewhere are harmless.
      {"-", R"("-")"},
      {"--", "--"},
      {"-x", "-x"},
      {"--model opus --verbose", "--model opus --verbose"},
      // Leading indicator characters.
      {" x", R"(" x")"},
      {"@x", R"("@x")"},
      {"!x", R"("!x")"},
      {"\"x", R"("\"x")"},
      {"%x", R"("%x")"},
      {"&x", R"("&x")"},
      {"'x", R"("'x")"},
      {"*x", R"("*x")"},
      {",x", R"(",x")"},
      {">=2.0.0", R"(">=2.0.0")"},
      {"[x", R"("[x")"},
      {"]x", R"("]x")"},
      {"`x", R"("`x")"},
      {"{x", R"("{x")"},
      {"|x", R"("|x")"},
      {"}x", R"("}x")"},
      // Constraint operators that are not indicators.
      {"^1.0.0", "^1.0.0"},
      {"~1.2", "~1.2"},
      {"<2.0", "<2.0"},
      {"=1.0.0", "=1.0.0"},
      {">=1.0.0, <2.0.0", R"(">=1.0.0, <2.0.0")"},
      {"<2.0, >1", "<2.0, >1"},
      // Trailing space or colon.
      {"x ", R"("x ")"},
      {"x:", R"("x:")"},
      {"a:b", "a:b"},
      {"a b", "a b"},
      // Dates and times.
      {"2024-01-05", R"("2024-01-05")"},
      {"2024-1-5", R"("2024-1-5")"},
      {"2024-02-29", R"("2024-02-29")"},
      {"2001-12-14T21:59:43Z", R"("2001-12-14T21:59:43Z")"},
      {"2001-12-14t21:59:43.10-05:00", R"("2001-12-14t21:59:43.10-05:00")"},
      {"2001-12-14 21:59:43.10", R"("2001-12-14 21:59:43.10")"},
      {"12:30", R"("12:30")"},
      {"1:30", R"("1:30")"},
      {"2024-01-05x", "2024-01-05x"},
      // Comment signs, backslashes, "- " and ": " anywhere.
      {"a#b", R"("a#b")"},
      {"C:\\bin", R"("C:\\bin")"},
      {"a - b", R"("a - b")"},
      {"a: b", R"("a: b")"},
      {"a-b", "a-b"},
      // Complex-key indicator, control characters and other unprintable code points.
      {"?", R"("?")"},
      {"? x", R"("? x")"},
      {"?x", "?x"},
      {"a\tb", R"("a\tb")"},
      {"two\nlines\r", R"("two\nlines\r")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"\x7f", R"("\x7f")"},
      {"\xc2\x85", R"("\x85")"},
      {"a\xe2\x80\xa8" "b", R"("a\Lb")"},
      {"\xef\xbb\xbfx", R"("\ufeffx")"},
      {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
      {"-\xc3\xa9 #1", "\"-\xc3\xa9 #1\""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatScalar(c.in), c.want) << "value: " << c.in;

  // Only these spellings count, in lower case, capitalised or in capitals; "tRUE" and "nULL" in
  // the table above stay plain. The one-letter words are booleans in YAML 1.1.
  for (std::string_view word : {"null", "Null", "NULL", "~", "true", "True", "TRUE", "false",
                                "False", "FALSE", "y", "Y", "yes", "Yes", "YES", "n", "N", "no",
                                "No", "NO", "on", "On", "ON", "off", "Off", "OFF"})
    EXPECT_EQ(FormatScalar(word), "\"" + std::string(word) + "\"") << "word: " << word;
}

// Every value that a YAML 1.1 or 1.2 reader would take for something other than the same text
// is quoted; near misses stay plain.
TEST(YamlScalar, QuotesWhatAnyYamlReaderTypes) {
  // A flag is enough here, as no input needs an escape inside its quotes. The pairs mark the
  // borders: "1:30" is a base 60 number, while "1:60" is not, since 60 is no base 60 digit. "1:"
  // is quoted for its trailing colon and not as a number, and "0o8" stays plain because 8 is no
  // octal digit.
  const struct {
    const char* in;
    bool quoted;
  } cases[] = {
      // Base 60, integers and floats (YAML 1.1).
      {"1:2", true}, {"10:3", true}, {"24:00", true}, {"12:3", true}, {"1:2:3", true},
      {"190:20:30", true}, {"-1:30", true}, {"1:30.5", true}, {"0:30", true}, {"1_0:30", true},
      {"1:60", false}, {"1:", true}, {":30", false}, {"1:2:x", false}, {"1::2", false}, {"a:1", false},
      // Integers: 1.1 octal and underscores, 1.2 octal, hex, binary, digit separators.
      {"017", true}, {"0o17", true}, {"0x_1F", true}, {"0b_1", true}, {"1_", true}, {"1__0", true},
      {"1,000", true}, {"-1,5", true}, {"0o", false}, {"0o8", false}, {"0x", false}, {"_1", false},
      // Floats: exponents with and without a point, underscores after the point, infinities.
      {"1e3", true}, {"1E+3", true}, {"-2e-5", true}, {"1.5e10", true}, {"1._5", true}, {".5e3", true},
      {".inf", true}, {"-.inf", true}, {"+.Inf", true}, {".INF", true}, {".nan", true}, {".NaN", true},
      {".NAN", true}, {"inf", false}, {"nan", false}, {".Nan", false}, {"e3", false}, {"1e", false},
      {".", false}, {"-.", false}, {"1.2.3", false}, {"1e3.0", false},
      // Timestamps, dates that do not exist included: a reader taking them for dates fails.
      {"2023-02-29", true}, {"2024-13-01", true}, {"2024-01-05 10:00:00", true},
      {"2024-01-05  10:00:00 Z", true}, {"2024-01-05T10:00:00.5+1", true}, {"2024-01-05T10:00", false},
      {"24-01-05", false},
      // Merge and value keys.
      {"<<", true}, {"=", true}, {"<<<", false}, {"==", false}, {"=x", false},
      // Words already quoted before: null, booleans, and what a plain text cannot hold.
      {"~", true}, {"null", true}, {"yes", true}, {"off", true}, {"y", true}, {"n", true},
  };
  for (const auto& c : cases) {
    const std::string want = c.quoted ? "\"" + std::string(c.in) + "\"" : c.in;
    EXPECT_EQ(FormatScalar(c.in), want) << "value: " << c.in;
  }
  // A long run of digits is a number too.
  EXPECT_EQ(FormatScalar(std::string(5000, '7')), "\"" + std::string(5000, '7') + "\"");
  // The same length in letters stays plain, so it is the digits that bring the quotes above and
  // not the length. A number of 5000 digits fits no built-in type, so the test for numbers must
  // not depend on converting the text.
  EXPECT_EQ(FormatScalar(std::string(5000, 'q')), std::string(5000, 'q'));
}

TEST(ConfigMarshal, GeneratedFiles) {
  // No mode line is written for the default record, while an empty tools list still appears, as
  // "[]".
  EXPECT_EQ(Marshal(GenerateDefault("claude")).value(), "provider: claude\ntools: []\n");
  EXPECT_EQ(Marshal(GenerateIsolated("claude")).value(),
            "provider: claude\nmode: isolated\ntools: []\n");
  EXPECT_FALSE(GenerateDefault("codex").IsIsolated());
  EXPECT_TRUE(GenerateIsolated("codex").IsIsolated());
}

// The keys come out in a fixed order, whatever order the fields were set in.
TEST(ConfigMarshal, FullLayout) {
  Config cfg;
  cfg.Provider = "codex";
  cfg.Account = "work";
  cfg.Args = "--model o3";
  // The capital letter is deliberate: the value is written unchanged, but only the exact word
  // "isolated" makes IsIsolated true, as the check after the text shows.
  cfg.Mode = "Isolated";
  // An empty version drops the version line, as for jq, but an empty name is still written, as "".
  // The version "20" gets quotes so that it does not read back as an integer, ">=2.0.0" because it
  // begins with an indicator, and "^1.2.3" needs none.
  cfg.Tools = {{"gh", ">=2.0.0"}, {"jq", ""}, {"node", "20"}, {"", "^1.2.3"}};
  EXPECT_EQ(Marshal(cfg).value(),
            "provider: codex\n"
            "account: work\n"
            "args: --model o3\n"
            "mode: Isolated\n"
            "tools:\n"
            "- name: gh\n"
            "  version: \">=2.0.0\"\n"
            "- name: jq\n"
            "- name: node\n"
            "  version: \"20\"\n"
            "- name: \"\"\n"
            "  version: ^1.2.3\n");
  EXPECT_FALSE(cfg.IsIsolated());

  Config empty;  // the provider line is written even when empty
  // Empty account, args and mode are left out, while provider and tools stay. Marshal does not
  // check that the record is complete: Parse refuses an empty provider, so this text could not be
  // read back.
  EXPECT_EQ(Marshal(empty).value(), "provider: \"\"\ntools: []\n");
}

TEST(ConfigMarshal, RefusesInvalidUtf8) {
  Config cfg = GenerateDefault("claude");
  // The byte 0xff occurs nowhere in valid UTF-8. The message must name the field and show the byte
  // as the four characters \xff, which keeps the message itself printable.
  cfg.Tools = {{"gh", "1.0\xff"}};
  auto text = Marshal(cfg);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), R"(tool version value "1.0\xff" is not valid UTF-8)");
}

TEST(ConfigParse, ReadsRecord) {
  // The input mixes plain, single-quoted and double-quoted scalars, an indented list, a bare dash
  // and an entry in flow style, which must all end up in the same kind of record.
  auto cfg = Parse(
      "# project settings\n"
      "provider: claude\n"
      "account: 'work'\n"
      "args: \"--verbose\"\n"
      "mode: Isolated\n"
      "owner: {team: core}\n"
      "tools:\n"
      "  - name: gh\n"
      "    version: \">=2.0.0\"\n"
      "    source: apt\n"
      "  - name: node\n"
      "    version: 20\n"
      "  -\n"
      "  - {name: jq, version: ~}\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  // No warnings are set here although the parsed record has two, so the comparison below holds
  // only as long as equality of records leaves Warnings out.
  Config want;
  want.Provider = "claude";
  want.Account = "work";
  want.Args = "--verbose";
  want.Mode = "Isolated";
  // The unquoted 20 arrives as the text "20". The bare dash still makes an entry, with both fields
  // empty, and the null version of jq becomes an empty string.
  want.Tools = {{"gh", ">=2.0.0"}, {"node", "20"}, {"", ""}, {"jq", ""}};
  // Unknown keys are skipped; each leaves a warning, far from every known key so no guess.
  EXPECT_EQ(*cfg, want);
  // Warnings follow the order of the file, and one from inside the list says so, since "source"
  // might be fine elsewhere.
  EXPECT_EQ(cfg->Warnings, (std::vector<std::string>{"velk.yaml: unknown key \"owner\"",
                                                     "velk.yaml: unknown key \"source\" in a tools entry"}));
  EXPECT_FALSE(cfg->IsIsolated());

  // A missing tools key is no error and gives an empty list. Writing the record adds "tools: []",
  // so the text does not come back exactly as it was read.
  auto noTools = Parse("provider: claude\nmode: isolated\n");
  ASSERT_TRUE(noTools);
  EXPECT_TRUE(noTools->Tools.empty());
  EXPECT_TRUE(noTools->IsIsolated());
  EXPECT_EQ(Marshal(*noTools).value(), "provider: claude\nmode: isolated\ntools: []\n");
}

TEST(ConfigParse, Errors) {
  // A provider that is missing, null or empty gives one message without a position; errors of form
  // give line and column, both counted from 1. Duplicate keys are compared by value, so 'provider'
  // in quotes clashes with the plain one, and unknown keys are checked as well. In the last row
  // "other: " takes seven columns and the 10000 brackets fill columns 8 to 10007, so the error
  // stands at 10008, just past them.
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "velk.yaml: 'provider' is required"},
      {"# nothing yet\n", "velk.yaml: 'provider' is required"},
      {"tools: []\n", "velk.yaml: 'provider' is required"},
      {"provider:\n", "velk.yaml: 'provider' is required"},
      {"provider: ''\ntools: []\n", "velk.yaml: 'provider' is required"},
      {"provider: claude\nprovider: codex\n",
       R"(parsing velk.yaml: line 2, column 1: mapping key "provider" already defined at line 1)"},
      {"provider: claude\nowner: a\nowner: a\n",
       R"(parsing velk.yaml: line 3, column 1: mapping key "owner" already defined at line 2)"},
      {"provider: claude\n'provider': codex\n",
       R"(parsing velk.yaml: line 2, column 1: mapping key "provider" already defined at line 1)"},
      {"provider: claude\ntools:\n- name: gh\n  name: jq\n",
       R"(parsing velk.yaml: line 4, column 3: mapping key "name" already defined at line 3)"},
      {"provider: [claude]\n",
       R"(parsing velk.yaml: line 1, column 11: "provider" must be a string, not a list)"},
      {"provider: claude\ntools: gh\n",
       R"(parsing velk.yaml: line 2, column 8: "tools" must be a list, not a scalar)"},
      {"provider: claude\ntools:\n  - gh\n",
       R"(parsing velk.yaml: line 3, column 5: each entry of "tools" must be a mapping, not a scalar)"},
      {"provider: claude\ntools:\n  - name: [gh]\n",
       R"(parsing velk.yaml: line 3, column 11: "name" must be a string, not a list)"},
      {"- provider: claude\n",
       "parsing velk.yaml: line 1, column 1: the document must be a mapping, not a list"},
      {"claude\n", "parsing velk.yaml: line 1, column 1: the document must be a mapping, not a scalar"},
      {"provider: [claude\n", "parsing velk.yaml: line 2, column 1: flow sequence without a closing bracket"},
      {"provider: claude\n  tools: []\n", "parsing velk.yaml: line 1, column 11: invalid multiline plain key"},
      {"provider: claude\nother: " + std::string(5000, '[') + std::string(5000, ']') + "\n",
       "parsing velk.yaml: line 2, column 10008: lists or mappings nested too deeply"},
  };
  for (const auto& c : cases) {
    auto cfg = Parse(c.in);
    // The nesting row is over ten thousand characters long, so only the start of each input goes
    // into the failure message.
    std::string shown = c.in.substr(0, 80);
    // error() may be asked for only on a failed result, hence an ASSERT: an input that is wrongly
    // accepted ends the test at that row.
    ASSERT_FALSE(cfg) << "input: " << shown;
    EXPECT_EQ(cfg.error().message(), c.want) << "input: " << shown;
  }
}

TEST(ConfigParse, Env) {
  // The values cover an unquoted number, plain text, a null and a quoted text with ": " in it;
  // each must arrive as a string.
  auto cfg = Parse("provider: claude\nenv:\n  CLAUDE_CODE_USE_BEDROCK: 1\n  AWS_REGION: eu-west-1\n  EMPTY:\n"
                   "  _x: 'a: b'\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  // Variables are kept as a list of pairs in the order of the file, so the comparison depends on
  // order too. EMPTY has no value and is kept with an empty string, not dropped.
  EXPECT_EQ(cfg->Env, (std::vector<std::pair<std::string, std::string>>{
                          {"CLAUDE_CODE_USE_BEDROCK", "1"}, {"AWS_REGION", "eu-west-1"}, {"EMPTY", ""}, {"_x", "a: b"}}));
  EXPECT_TRUE(cfg->Warnings.empty());
  const auto text = Marshal(*cfg);
  ASSERT_TRUE(text);
  // The env block goes between provider and tools. The 1 gains quotes so that it stays text, and
  // the null is now spelt as an empty string, so the text differs from the input while the record
  // does not.
  EXPECT_EQ(*text, "provider: claude\nenv:\n  CLAUDE_CODE_USE_BEDROCK: \"1\"\n  AWS_REGION: eu-west-1\n  EMPTY: \"\"\n"
                   "  _x: \"a: b\"\ntools: []\n");
  EXPECT_EQ(Parse(*text).value(), *cfg);
  // An env key with nothing below it counts as an empty mapping, not as a value of the wrong kind.
  EXPECT_TRUE(Parse("provider: claude\nenv:\n").value().Env.empty());

  // A bad name is reported at the key and a bad value at the value: "1X" at column 3, the list
  // under A at column 6. "=" is refused because it parts name from value in an environment entry.
  // In the NUL row the file holds the escape \0 and no raw byte, so the check has to look at the
  // decoded value, which a C string would end at the x.
  const struct {
    std::string in, want;
  } errors[] = {
      {"provider: claude\nenv: [A]\n",
       R"(parsing velk.yaml: line 2, column 6: "env" must be a mapping of variable names to values, not a list)"},
      {"provider: claude\nenv: A=1\n",
       R"(parsing velk.yaml: line 2, column 6: "env" must be a mapping of variable names to values, not a scalar)"},
      {"provider: claude\nenv:\n  1X: a\n",
       R"(parsing velk.yaml: line 3, column 3: "1X" is not a variable name for "env" (letters, digits and _, not starting with a digit))"},
      {"provider: claude\nenv:\n  A-B: a\n",
       R"(parsing velk.yaml: line 3, column 3: "A-B" is not a variable name for "env" (letters, digits and _, not starting with a digit))"},
      {"provider: claude\nenv:\n  \"A=B\": a\n",
       R"(parsing velk.yaml: line 3, column 3: "A=B" is not a variable name for "env" (letters, digits and _, not starting with a digit))"},
      {"provider: claude\nenv:\n  A: [1]\n",
       R"(parsing velk.yaml: line 3, column 6: the value of "A" in "env" must be a string, not a list)"},
      {"provider: claude\nenv:\n  A: \"x\\0y\"\n",
       R"(parsing velk.yaml: line 3, column 6: the value of "A" in "env" holds a NUL character)"},
      {"provider: claude\nenv:\n  A: 1\n  A: 2\n",
       R"(parsing velk.yaml: line 4, column 3: mapping key "A" already defined at line 3)"},
  };
  for (const auto& c : errors) {
    auto bad = Parse(c.in);
    ASSERT_FALSE(bad) << c.in;
    EXPECT_EQ(bad.error().message(), c.want) << c.in;
  }
}

TEST(ConfigParse, AliasesAreNotExpandedWhileCheckingKeys) {
  // Nine levels of ten aliases each would be a billion nodes if walked as a tree.
  std::string doc = "provider: claude\na0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level refers to the one before it, because an alias may only name an anchor that was
  // already defined. For i = 1 the loop writes "a1: &a1 [*a0, *a0, ...]" with ten aliases, so the
  // document grows by one short line per level while its expanded size grows tenfold.
  for (int i = 1; i < 10; ++i) {
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) doc += (j ? ", *a" : "*a") + std::to_string(i - 1);
    doc += "]\n";
  }
  // There is no time limit in the test: a parser that expanded the aliases would show up as a run
  // that does not finish or exhausts memory.
  auto cfg = Parse(doc);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Provider, "claude");
}

// Parse must undo whatever Marshal did to a value, by quoting or by escaping, in the top-level
// fields as well as in the tools list.
TEST(ConfigMarshal, RoundTripKeepsAwkwardValues) {
  Config cfg;
  // A word that reads as a boolean, to show that the provider is quoted like any other scalar.
  cfg.Provider = "true";
  cfg.Account = "- me: #1";
  // Quote, backslash, tab and line break each need an escape, and all of them share one value here
  // so that the escapes are also tested side by side.
  cfg.Args = "--flag \"quoted\" C:\\path\ttab\nnewline";
  cfg.Mode = "isolated";
  std::vector<std::string> values = {
      "",         ">=2.0.0", "^1.0.0",  "1.2",        "0x10",  "-",       "2024-01-05",
      "12:30",    " lead",   "trail ",  "trail:",     "@at",   "{a: b}",  "[1, 2]",
      "~",        "? k",     "a#b",     "\xc2\x85nel", "caf\xc3\xa9", "'single'", "*alias",
      "%dir",     "|",       ">",       "null",       "~1.2",  "1_000",   "2001-12-14 21:59:43.10",
      "---",      "...",     "<<",      ":x",         "a,b]",  "!!str",   "http://x.y/z?q=1#f",
      "x\t",      "\ty",     "=",       "\xef\xbb\xbf", "a\\",  "\x1b[31m", "\xe2\x80\xa9",
  };
  // The list is paired with itself in reverse, so each value is used once as a name and once as a
  // version. The first entry has an empty name and the last value as its version, and the last
  // entry has them swapped.
  for (size_t i = 0; i < values.size(); ++i)
    cfg.Tools.push_back({values[i], values[values.size() - 1 - i]});

  auto text = Marshal(cfg);
  ASSERT_TRUE(text) << text.error().message();
  auto back = Parse(*text);
  ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
  EXPECT_EQ(*back, cfg) << *text;
  // Writing the record that was read back gives the same text again, so repeated loading and
  // saving does not change the file.
  EXPECT_EQ(Marshal(*back).value(), *text);
}

TEST(ConfigFindPath, SearchesUpwardFromAnyDepth) {
  ScratchDir tmp;
  writeFile(tmp.path / "velk.yaml", "provider: codex\n");
  fs::path deep = tmp.path / "a" / "b" / "c";
  fs::create_directories(deep);

  // The third start ends in a separator, and its parent path is the same directory without it.
  // That extra step must not change the result.
  for (const fs::path& start : {tmp.path, deep, deep / ""}) {
    auto found = FindPath(start);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, tmp.path / "velk.yaml");
    // The found path has the project directory as its parent, even when the search began further
    // down.
    EXPECT_EQ(found->parent_path(), tmp.path);
    auto cfg = FindAndParse(start);
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->Provider, "codex");
  }

  // The nearest file wins, even when it is invalid.
  writeFile(tmp.path / "a" / "velk.yaml", "tools: []\n");
  // From a/b/c the search passes a/b and stops at a, so the valid file at the top is not reached.
  EXPECT_EQ(FindPath(deep).value(), tmp.path / "a" / "velk.yaml");
  // An invalid file ends the search with its own error; falling back to the file above would apply
  // the settings of another project.
  EXPECT_EQ(FindAndParse(deep).error().message(), "velk.yaml: 'provider' is required");
}

TEST(ConfigFindPath, NotFoundNamesTheStartDirectory) {
  ScratchDir tmp;
  // The search does not stop at the scratch directory but climbs to the root, so a velk.yaml there
  // would be found and the test could not hold.
  if (fs::exists(tmp.path.root_path() / "velk.yaml")) GTEST_SKIP() << "velk.yaml in the root";
  fs::path start = tmp.path / "x" / "y";
  fs::create_directories(start);
  std::string want = "velk.yaml not found (searched from " + platform::pathText(start) + " upward)";
  auto found = FindPath(start);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), want);
  // The kind lets a caller tell an absent file from one that could not be checked, without
  // comparing messages.
  EXPECT_TRUE(found.error().is(ErrorKind::NotFound));
  auto cfg = FindAndParse(start);
  ASSERT_FALSE(cfg);
  // FindAndParse passes the search error on as it is, with no "reading" prefix, because there was
  // no file to read.
  EXPECT_EQ(cfg.error().message(), want);
}

#ifndef _WIN32
// Symbolic link loops and permission bits, worded as POSIX words them.
TEST(ConfigFindAndParse, UnreadableCandidatesFailInsteadOfSkippingUp) {
  ScratchDir tmp;
  // This valid file lies above all the cases below. If one of the bad candidates were skipped, the
  // search would reach it and succeed, which is what the failures here rule out.
  writeFile(tmp.path / "velk.yaml", "provider: claude\n");

  // A directory named velk.yaml is found, and reading it says what it is.
  fs::path withDir = tmp.path / "dir";
  fs::create_directories(withDir / "velk.yaml");
  fs::path dirFile = withDir / "velk.yaml";
  // FindPath accepts anything that exists under the name. Opening the directory works as well, so
  // the message below names the read and not the open.
  EXPECT_EQ(FindPath(withDir).value(), dirFile);
  auto cfg = FindAndParse(withDir);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(),
            "reading " + dirFile.string() + ": read " + dirFile.string() + ": Is a directory");

  // A symbolic link loop is neither a file nor absent.
  fs::path loop = tmp.path / "loop";
  fs::create_directories(loop);
  // The target is relative and so resolves inside the loop directory, where it names the link
  // itself.
  fs::create_symlink("velk.yaml", loop / "velk.yaml");
  fs::path loopFile = loop / "velk.yaml";
  auto found = FindPath(loop);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "checking " + loopFile.string() + ": stat " +
                                         loopFile.string() + ": Too many levels of symbolic links");
  // The same loop gives another text here: FindPath reports the stat that failed, FindAndParse the
  // open.
  cfg = FindAndParse(loop);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(), "reading " + loopFile.string() + ": open " +
                                       loopFile.string() + ": Too many levels of symbolic links");

  // Root may read files whatever their mode, so the cases below would not fail as expected. The
  // skip comes after the directory and the loop, which do not depend on the user.
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";

  fs::path locked = tmp.path / "locked";
  writeFile(locked / "velk.yaml", "provider: codex\n");
  // Taking all bits from the file stops it from being opened but not from being seen, as that
  // needs only search permission on its directory. The failure therefore comes from open.
  fs::permissions(locked / "velk.yaml", fs::perms::none);
  fs::path lockedFile = locked / "velk.yaml";
  cfg = FindAndParse(locked);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(), "reading " + lockedFile.string() + ": open " +
                                       lockedFile.string() + ": Permission denied");

  // A directory that cannot be searched hides whether velk.yaml is in it.
  fs::path sealed = tmp.path / "sealed";
  // The inner directory has to be made first, since nothing can be created in sealed once its
  // permissions are cut.
  fs::create_directories(sealed / "inner");
  // Read without execute permission lets the owner list the names in a directory but not go
  // through it, so the stat of anything below fails. This must not count as absent, or the search
  // would climb to the file at the top.
  fs::permissions(sealed, fs::perms::owner_read);
  found = FindPath(sealed / "inner");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "checking " + (sealed / "inner" / "velk.yaml").string() +
                                         ": stat " + (sealed / "inner" / "velk.yaml").string() +
                                         ": Permission denied");
}
#endif

TEST(ConfigFindAndParse, BadFilesAreLeftUntouched) {
  // An empty file, a duplicate key, a list that is never closed and a value of the wrong kind, so
  // that both syntax errors and refused records are covered.
  const char* bad[] = {"", "provider: a\nprovider: b\n", "provider: [\n", "tools: x\n"};
  for (const char* content : bad) {
    // A fresh directory for each content keeps the count of entries below at exactly one.
    ScratchDir tmp;
    writeFile(tmp.path / "velk.yaml", content);
    EXPECT_FALSE(FindAndParse(tmp.path)) << content;
    EXPECT_EQ(readFile(tmp.path / "velk.yaml"), content);
    // One entry means that nothing was left beside the file, such as a backup or a temporary copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1);
  }
}

// The file's own text after a bad escape or version never reaches a message.
TEST(ConfigParse, ErrorsDoNotRepeatTheFilesText) {
  // The column points at the place and the message leaves the text out. In the first row the quote
  // is at column 7 and the backslash at 14. In the second the escape names a code point beyond the
  // Unicode range. In the third the version starts at column 7 with 9, and a dot was due at 8.
  const struct {
    std::string in, want;
  } cases[] = {
      {"provider: claude\nargs: \"--key \\q1234SECRET\"\n",
       "parsing velk.yaml: line 2, column 14: invalid escape"},
      {"provider: claude\nargs: \"\\UDDDDDDDD\"\n", "parsing velk.yaml: line 2, column 8: double-quoted scalar has invalid UTF8 escape"},
      {"%YAML 9SECRET\n---\nprovider: claude\n", "parsing velk.yaml: line 1, column 8: version directive missing dot separator"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r) << c.in;
    // The whole message is compared, so adding even a short excerpt of the input to an error fails
    // here.
    EXPECT_EQ(r.error().message(), c.want) << c.in;
  }
}

}  // namespace
}  // namespace velk::config
