// These tests also run on Windows.

// The door every YAML input passes: malformed text is refused with its place and the kind of
// fault, never a byte of the text; and, against the public YAML test suite, every case the suite
// marks as an error is refused while every valid one is read as the suite says (but for the few
// texts yaml-cpp is known to fold otherwise, listed below).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "account/adapter.h"
#include "config/config.h"
#include "installer/recipes.h"
#include "support/files.h"
#include "userconfig/userconfig.h"
#include "yaml/yaml.h"

namespace velk::yaml {
namespace {

namespace fs = std::filesystem;

TEST(YamlCheck, RefusesMalformedTextWithPlaceAndKind) {
  const struct {
    const char* what;
    std::string in, want;
  } cases[] = {
      {"double quote left open before later entries",
       "provider: claude\ntools:\n- name: gh\n  version: \">=2.0.0\n- name: jq\n- name: rg\n",
       "line 4, column 12: wrongly indented double-quoted scalar"},
      {"double quote left open at the end", "provider: claude\nargs: \"--model opus\n",
       "line 2, column 8: double-quoted scalar without closing quote"},
      {"single quote left open", "provider: 'claude\n",
       "line 1, column 12: single-quoted scalar without closing quote"},
      {"flow list left open", "provider: [claude\n",
       "line 2, column 1: flow sequence without a closing bracket"},
      {"flow mapping left open", "provider: {a: b\n", "line 2, column 1: missing comma in flow mapping"},
      {"unknown escape: the escape itself is not shown", "provider: claude\nx: \"a\\qSECRET\"\n",
       "line 2, column 6: invalid escape"},
      {"undefined tag handle: the handle is not shown", "--- !s3cr3t!x y\n",
       "line 1, column 5: undefined tag prefix"},
      {"nested mapping on one line", "a: b: c\n",
       "line 1, column 5: invalid nested block mapping on the same line"},
      {"tab as indentation", "tools:\n\t- name: gh\n", "line 2, column 1: tab character may not be used as indentation"},
      {"list item beside a key", "provider: claude\nx: - a\n",
       "line 2, column 4: block sequence on the same line as a mapping key"},
      {"fault in a later document", "provider: x\n---\n[a\n",
       "line 4, column 1: flow sequence without a closing bracket"},
      {"bytes that are not UTF-8", "provider: a\xff\xfe\n", "line 1, column 12: not valid UTF-8"},
      {"not UTF-8 in a comment", "provider: x\n# caf\xe9\n", "line 2, column 6: not valid UTF-8"},
      // libfyaml alone never returns from these.
      {"not UTF-8 in a directive", "%\xf6\n", "line 1, column 2: not valid UTF-8"},
      {"not UTF-8 after a directive name", "%YAML\xff", "line 1, column 6: not valid UTF-8"},
      {"a surrogate in UTF-8 form", "provider: \xed\xa0\x80\n", "line 1, column 11: not valid UTF-8"},
      {"a NUL", std::string("?\n  a:\n  - - b]: \t\0x\n", 21), "line 3, column 12: a character YAML does not allow"},
      // libfyaml crashed freeing the parser of this one.
      {"tab before a value inside a complex key", "?\n -]: \t:\n",
       "line 2, column 6: cannot use tab for indentation of block entry"},
      {"a C0 control", "provider: a\x02\n", "line 1, column 12: a character YAML does not allow"},
      {"DEL", "provider: \"a\x7f\"\n", "line 1, column 13: a character YAML does not allow"},
      {"a C1 control", "provider: a\xc2\x9b\n", "line 1, column 12: a character YAML does not allow"},
      {"U+FFFF", "provider: a\xef\xbf\xbf\n", "line 1, column 12: a character YAML does not allow"},
      {"a %YAML version no reader knows", "%YAML 2.0\n---\nprovider: x\n",
       "line 1, column 1: not valid YAML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = Check(c.in);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), c.want);
    auto loaded = Load(c.in);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.want);
  }
  // An alias of no anchor is well-formed text that cannot be read into a tree: yaml-cpp refuses
  // it, worded the same way.
  auto alias = Load("provider: x\nb: *nope\n");
  ASSERT_FALSE(alias);
  EXPECT_EQ(alias.error().message(), "line 2, column 4: the referenced anchor is not defined");
}

TEST(YamlCheck, AcceptsWhatVelkWrites) {
  for (const std::string& text :
       {std::string(), std::string("# nothing\n"), std::string("provider: claude\ntools: []\n"),
        std::string("provider: claude\naccount: work\nargs: --model opus\nmode: isolated\ntools:\n"
                    "- name: gh\n  version: '>=2.0.0'\n- name: \"jq\"\n"),
        std::string("a: &x [1, 2]\nb: *x\n"), std::string("--- a\n...\n--- b\n")}) {
    EXPECT_TRUE(Check(text)) << text;
    EXPECT_TRUE(Load(text)) << text;
  }
}

// Every escape of a double-quoted text reads as the UTF-8 of the character YAML gives it, in
// keys as in values, and as texts velk writes read back: yaml-cpp alone makes \N and \_ lone
// bytes. Outside double quotes a backslash is only a backslash.
TEST(YamlText, EscapesReadAsTheCharactersYamlNames) {
  const struct {
    std::string in, want;
  } cases[] = {
      {R"("a\Nb")", "a\xc2\x85" "b"},        {R"("a\_b")", "a\xc2\xa0" "b"},
      {R"("\N\_\N")", "\xc2\x85\xc2\xa0\xc2\x85"}, {R"("\x85\xa0")", "\xc2\x85\xc2\xa0"},
      {R"("\u00e9\N")", "\xc3\xa9\xc2\x85"},  {R"("\L\P\e\0")", std::string("\xe2\x80\xa8\xe2\x80\xa9\x1b\0", 8)},
      {R"("\\_")", "\\_"},                  {R"('a\_b')", "a\\_b"},
      {R"(a\Nb)", "a\\Nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto loaded = Load(c.in + ": " + c.in + "\n");
    ASSERT_TRUE(loaded) << loaded.error().message();
    const auto pair = *loaded->begin();
    EXPECT_EQ(textOf(pair.first), c.want);
    EXPECT_EQ(textOf(pair.second), c.want);
  }
  // The same key spelt with two escapes of one character is one key said twice.
  auto twice = config::Parse("provider: claude\n\"\\_\": 1\n\"\\xa0\": 2\n");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(),
            "parsing velk.yaml: line 3, column 1: mapping key \"\\u00a0\" already defined at line 2");
}

// Every reader of a YAML input goes through the door, each with its own prefix.
TEST(YamlCheck, EveryInputRefusesMalformedText) {
  const std::string open = "a: b\nc: \"d\n";
  auto project = config::Parse("provider: claude\n" + open);
  ASSERT_FALSE(project);
  EXPECT_EQ(project.error().message(),
            "parsing velk.yaml: line 3, column 5: double-quoted scalar without closing quote");
  auto user = userconfig::Parse("bindings:\n- path: \"~\n  account: work\n", account::ProviderNames());
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "line 2, column 9: wrongly indented double-quoted scalar");
  auto recipes = installer::parseRecipes("jq:\n  linux:\n  - apt: \"jq\n");
  ASSERT_FALSE(recipes);
  EXPECT_EQ(recipes.error().message(), "line 3, column 11: double-quoted scalar without closing quote");
}

// The suite's cases, fetched by scripts/fetch-yaml-test-suite: VELK_YAML_TEST_SUITE names the
// directory, else the one the build was configured with.
fs::path suiteDir() {
  if (const char* env = std::getenv("VELK_YAML_TEST_SUITE"); env && *env) return env;
#ifdef VELK_YAML_TEST_SUITE_DIR
  return VELK_YAML_TEST_SUITE_DIR;
#else
  return {};
#endif
}

// Whether a tree says what the suite's JSON of the case says: every text exactly, lists in order,
// mappings in any order. A JSON number, boolean or null only asks for a scalar or a null there
// (YAML leaves their types to the reader).
bool saysAsJson(const YAML::Node& n, const nlohmann::ordered_json& j) {
  if (j.is_string()) return n.IsScalar() && textOf(n) == j.get<std::string>();
  if (j.is_array()) {
    if (!n.IsSequence() || n.size() != j.size()) return false;
    std::size_t i = 0;
    for (const auto& item : n) {
      if (!saysAsJson(item, j[i++])) return false;
    }
    return true;
  }
  if (j.is_object()) {
    if (!n.IsMap() || n.size() != j.size()) return false;
    for (const auto& pair : n) {
      if (!pair.first.IsScalar()) return false;
      const auto want = j.find(textOf(pair.first));
      if (want == j.end() || !saysAsJson(pair.second, *want)) return false;
    }
    return true;
  }
  return n.IsScalar() || n.IsNull();
}

// The case's first document as the suite's JSON gives it; none when the case has no JSON (its
// keys are no texts, say).
std::optional<nlohmann::ordered_json> suiteJson(const fs::path& dir) {
  if (!fs::exists(dir / "in.json")) return std::nullopt;
  std::istringstream in(testsupport::readFile(dir / "in.json"));
  nlohmann::ordered_json first;
  try {
    in >> first;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // an empty stream
  }
  return first;
}

// The valid cases whose texts yaml-cpp folds otherwise than YAML says, all of them texts over
// several lines: a document that is a block scalar at column 0 (W4TN, DK3J, FP8R), a literal
// block's line of blanks only (L24T-01), blank lines in a quoted text (NAT4). libfyaml reads
// these right but misreads others (a single-quoted text over lines with '' in it), so the texts
// stay yaml-cpp's. The list is kept exact: a case that starts to read right fails until removed.
constexpr std::string_view kFoldedOtherwise[] = {"W4TN", "DK3J", "FP8R", "L24T-01", "NAT4"};

// yaml-cpp alone, as velk read its files before the check came in front of it.
std::optional<YAML::Node> oldRead(const std::string& text) {
  try {
    return YAML::Load(text);
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

TEST(YamlTestSuite, ErrorCasesAreRefusedAndValidCasesRead) {
  const fs::path dir = suiteDir();
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) {
    GTEST_SKIP() << "the YAML test suite is not here (" << (dir.empty() ? "no directory given" : dir.string())
                 << "); scripts/fetch-yaml-test-suite fetches it, VELK_YAML_TEST_SUITE or the CMake "
                    "cache entry VELK_YAML_TEST_SUITE names it";
  }
  int errors = 0, refused = 0, valid = 0, accepted = 0, unbuilt = 0, withJson = 0, asJson = 0, oldAccepted = 0,
      readAsBefore = 0;
  std::vector<std::string> wrong;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!fs::exists(entry.path() / "in.yaml")) continue;
    const std::string id = entry.path().filename().string();
    const std::string text = testsupport::readFile(entry.path() / "in.yaml");
    auto loaded = Load(text);
    if (fs::exists(entry.path() / "error")) {
      ++errors;
      if (!loaded) {
        ++refused;
      } else {
        wrong.push_back(id + " (an error case, accepted)");
      }
      continue;
    }
    ++valid;
    if (Check(text)) {
      ++accepted;
    } else {
      wrong.push_back(id + " (a valid case, refused: " + Check(text).error().message() + ")");
    }
    auto before = oldRead(text);
    if (!loaded) {
      // yaml-cpp builds no tree of a few valid texts (a flow key over two lines): refused, as
      // before, and never read otherwise.
      ++unbuilt;
      if (before) wrong.push_back(id + " (read before, refused now)");
      continue;
    }
    // Every text as the suite says it reads, but for the texts yaml-cpp is known to fold otherwise;
    // where the suite gives no JSON, as yaml-cpp read it before the check came in front of it.
    if (const auto json = suiteJson(entry.path())) {
      ++withJson;
      const bool known = std::ranges::find(kFoldedOtherwise, id) != std::end(kFoldedOtherwise);
      if (saysAsJson(*loaded, *json) != known) {
        ++asJson;
      } else {
        wrong.push_back(id + (known ? " (read as its JSON: take it out of kFoldedOtherwise)"
                                    : " (read otherwise than its JSON)"));
      }
    } else if (before) {
      ++oldAccepted;
      if (YAML::Dump(*loaded) == YAML::Dump(*before)) {
        ++readAsBefore;
      } else {
        wrong.push_back(id + " (read differently than before)");
      }
    }
  }
  std::cout << "YAML test suite: error cases refused " << refused << "/" << errors
            << ", valid cases accepted " << accepted << "/" << valid
            << " (" << unbuilt << " of them no tree for yaml-cpp), read as their JSON " << asJson << "/"
            << withJson << " (" << std::size(kFoldedOtherwise) << " of them folded otherwise, as known)"
            << ", the others read as before " << readAsBefore << "/" << oldAccepted << "\n";
  RecordProperty("error_cases_refused", refused);
  RecordProperty("valid_cases_accepted", accepted);
  EXPECT_GT(errors, 0);
  EXPECT_GT(valid, 0);
  EXPECT_EQ(refused, errors);
  EXPECT_EQ(accepted, valid);
  EXPECT_GT(withJson, 0);
  EXPECT_EQ(asJson, withJson);
  EXPECT_EQ(readAsBefore, oldAccepted);
  for (const auto& w : wrong) ADD_FAILURE() << w;
}

}  // namespace
}  // namespace velk::yaml
