// The release JSON from GitHub is outside input: its faults are named in velk's words, with the
// field, and never with the text that was sent.

#include <gtest/gtest.h>

#include <string>

#include "installer/github.h"

namespace velk::installer {
namespace {

// The bodies carry PRIVATE where sent text could leak, and comparing whole messages shows that it
// is not repeated. The cut-off body is 22 characters long, so its fault is reported at column 23,
// just past the end.
TEST(ReleaseJson, FaultsNameTheFieldNotTheText) {
  const struct {
    std::string body, want;
  } cases[] = {
      {R"({"tag_name": 5})", R"(field "tag_name" of a release must be a string, but is a number)"},
      {R"({"tag_name": "v1", "draft": "no"})", R"(field "draft" of a release must be a boolean, but is a string)"},
      {R"({"assets": {}})", R"(field "assets" of a release must be an array, but is an object)"},
      {R"({"assets": ["x"]})", R"(an asset must be an object, but is a string)"},
      {R"({"assets": [{"name": "t.tgz", "digest": ["sha256:PRIVATE"]}]})",
       R"(field "digest" of an asset must be a string, but is an array)"},
      {R"(["v1"])", R"(a release must be an object, but is an array)"},
      {R"({"tag_name": "vPRIVATE)", "line 1, column 23: unterminated string"},
  };
  for (const auto& c : cases) {
    auto r = parseRelease(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message(), c.want) << c.body;
  }
  // One faulty element fails the whole list: the valid first release is not returned on its own.
  auto list = parseReleases(R"([{"tag_name": "v1"}, {"prerelease": 1}])");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), R"(field "prerelease" of a release must be a boolean, but is a number)");
  // GitHub reports its own errors as an object with a message, so this shape must give an error
  // and not an empty list.
  list = parseReleases(R"({"message": "PRIVATE"})");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "the list of releases must be an array, but is an object");
}

}  // namespace
}  // namespace velk::installer
