// These tests also run on Windows.

#include <gtest/gtest.h>

#include <string>

#include "semver/semver.h"

namespace velk::semver {
namespace {

TEST(ExtractVersion, FindsTheFirstThreePartNumber) {
  struct Case {
    std::string text;
    std::string want;  // empty: no version
  } cases[] = {
      {"git version 2.43.0.windows.1", "2.43.0"},
      {"1.2.3.4", "1.2.3"},
      {"tool v1.2.3-beta", "1.2.3"},
      {"v10.20.30", "10.20.30"},
      {"Copyright 2019-2024, build 1234, release 7.1 then 3.10.12 and 4.5.6", "3.10.12"},
      {"node 1.2.345678", "1.2.345678"},
      {"x11.22.33y", "11.22.33"},
      {"1..2.3.4", "2.3.4"},
      {"1.2 3.4.5", "3.4.5"},
      {"9.8.", ""},
      {"version 1.2", ""},
      {"", ""},
      {"1.2.a", ""},
      {"v.1.2.3", "1.2.3"},
  };
  for (const auto& c : cases) {
    const auto got = ExtractVersion(c.text);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), "no semver version found in output");
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

enum Want { No, Yes, Bad };

struct MatchCase {
  const char* constraint;
  const char* version;
  Want want;
};

// Worked examples, the edge cases of the constraint language and the comparisons its matching
// rules imply, one row per (constraint, version) pair.
const MatchCase kMatchCases[] = {
    // An empty constraint accepts anything, even an empty or broken version.
    {"", "", Yes},
    {"", "not a version", Yes},

    // ^1.4 accepts 1.4.0 to 1.x.x
    {"^1.4", "1.4.0", Yes}, {"^1.4", "1.99.7", Yes}, {"^1.4", "1.3.9", No}, {"^1.4", "2.0.0", No},
    // ~2.3.1 accepts 2.3.1 to 2.3.x
    {"~2.3.1", "2.3.1", Yes}, {"~2.3.1", "2.3.9", Yes}, {"~2.3.1", "2.3.0", No}, {"~2.3.1", "2.4.0", No},
    {"~>2.3.1", "2.3.5", Yes}, {"~>2.3.1", "2.4.0", No},
    // >=1.2 <2 accepts 1.2.0 up to but not including 2.0.0
    {">=1.2 <2", "1.2.0", Yes}, {">=1.2 <2", "1.99.99", Yes}, {">=1.2 <2", "2.0.0", No},
    {">=1.2 <2", "1.1.9", No},
    // 1.2 - 1.4 accepts 1.2.0 to 1.4.x
    {"1.2 - 1.4", "1.2.0", Yes}, {"1.2 - 1.4", "1.4.9", Yes}, {"1.2 - 1.4", "1.5.0", No},
    {"1.2 - 1.4", "1.1.9", No},
    // 1.x || >=3 accepts 1.x.x and everything from 3.0.0
    {"1.x || >=3", "1.0.0", Yes}, {"1.x || >=3", "1.9.9", Yes}, {"1.x || >=3", "2.5.0", No},
    {"1.x || >=3", "3.0.0", Yes}, {"1.x || >=3", "17.0.0", Yes},
    // * accepts every release version
    {"*", "0.0.0", Yes}, {"*", "123.4.5", Yes}, {"x", "1.2.3", Yes}, {"X", "1.2.3", Yes},
    {"*", "1.2.3-rc1", No},
    // 2.40 accepts 2.40.x
    {"2.40", "2.40.0", Yes}, {"2.40", "2.40.7", Yes}, {"2.40", "2.41.0", No}, {"2.40", "2.4.0", No},

    // > with missing parts compares only the parts given
    {">1", "1.9.9", No}, {">1", "2.0.0", Yes}, {">1.2", "1.2.9", No}, {">1.2", "1.3.0", Yes},
    {">1.2", "2.0.0", Yes}, {">1.2.3", "1.2.4", Yes}, {">1.2.3", "1.2.3", No},
    // <= with missing parts includes the whole range given
    {"<=1.2", "1.2.9", Yes}, {"<=1.2.0", "1.2.9", No}, {"<=1.2", "1.3.0", No}, {"<=1.2", "0.9.0", Yes},
    {"<=1", "1.99.0", Yes}, {"<=1", "2.0.0", No}, {"=<1.2.0", "1.2.0", Yes},
    // >= and < compare against the filled-in version
    {">=1.2", "1.2.0", Yes}, {"=>1.2", "1.1.9", No}, {"<1.2", "1.1.9", Yes}, {"<1.2", "1.2.0", No},
    {"<1.2.x", "1.2.0", No},
    // exact terms and partial equality
    {"1.2.3", "1.2.3", Yes}, {"=1.2.3", "1.2.4", No}, {"v1.2.3", "1.2.3", Yes}, {"1.2.3", "v1.2.3", Yes},
    {"1", "1.5.0", Yes}, {"1", "2.0.0", No}, {"1.2.x", "1.2.8", Yes}, {"1.x.x", "1.8.0", Yes},
    {"1.2.3", "1.2.3+build.5", Yes}, {"001.02.3", "1.2.3", Yes},
    // !=
    {"!=1.2.3", "1.2.3", No}, {"!=1.2.3", "1.2.4", Yes}, {"!=1", "1.4.0", No}, {"!=1", "2.0.0", Yes},
    {"!=1.2", "1.2.5", No}, {"!=1.2", "1.3.0", Yes}, {"!=1.2", "2.2.0", Yes},
    // ~ with missing parts
    {"~1", "1.9.0", Yes}, {"~1", "2.0.0", No}, {"~1.2", "1.2.9", Yes}, {"~1.2", "1.3.0", No},
    {"~0.0.0", "5.6.7", Yes}, {"~0.0.1", "0.1.0", No},
    // ^ by the size of the major and minor parts
    {"^0.2.3", "0.2.9", Yes}, {"^0.2.3", "0.3.0", No}, {"^0.2.3", "0.2.2", No},
    {"^0.0.3", "0.0.3", Yes}, {"^0.0.3", "0.0.4", No}, {"^0.0", "0.0.9", Yes}, {"^0.0", "0.1.0", No},
    {"^0", "0.9.0", Yes}, {"^0", "1.0.0", No}, {"^1.2.3", "1.9.0", Yes}, {"^1.2.3", "1.2.2", No},
    {"^0.2", "0.2.5", Yes}, {"^0.2", "0.3.0", No},
    // wildcard majors with the other operators
    {">=*", "0.1.0", Yes}, {"<*", "0.1.0", No}, {"=*", "4.0.0", Yes}, {"~*", "4.0.0", Yes},
    {"!=*", "4.0.0", No}, {">*", "4.0.0", No}, {"<=*", "4.0.0", Yes}, {"^*", "4.0.0", Yes},
    // white space and commas between terms; white space after an operator
    {">= 1.2 , < 2", "1.5.0", Yes}, {">=1.2,<2", "2.0.0", No}, {">=1.2, <2", "1.5.0", Yes},
    {"  >=1.2\t<2  ", "1.5.0", Yes}, {"1.2 - 1.4, !=1.3.0", "1.3.0", No},
    {"1.2 - 1.4 || 3", "3.1.0", Yes},
    // 64-bit parts
    {">=18446744073709551615", "18446744073709551615.0.0", Yes},
    {"<18446744073709551615.1", "18446744073709551615.0.9", Yes},

    // Pre-releases only match an alternative that names one.
    {">=1.0.0", "1.2.3-rc1", No}, {">=1.2.3-0", "1.2.3-rc1", Yes}, {">=1.2.3-0", "1.2.3", Yes},
    {"<1.2.3", "1.2.3-rc1", No}, {"<1.2.3-z", "1.2.3-rc1", Yes},
    {">=1.0.0-0 <2", "2.0.0-beta", Yes}, {">=1.0.0-0 || <2", "1.5.0-beta", Yes},
    {"<2 || >=1.0.0-0", "1.5.0-beta", Yes}, {"<2 || >=3", "1.5.0-beta", No},
    // Pre-release precedence: numeric identifiers numerically and before alphanumeric ones;
    // a longer list wins when the shorter is its prefix.
    {">1.0.0-alpha", "1.0.0-alpha.1", Yes}, {">1.0.0-alpha.1", "1.0.0-alpha.beta", Yes},
    {">1.0.0-alpha.beta", "1.0.0-beta", Yes}, {">1.0.0-beta.2", "1.0.0-beta.11", Yes},
    {">1.0.0-beta.11", "1.0.0-rc.1", Yes}, {"<1.0.0-beta.2", "1.0.0-beta.11", No},
    {"=1.0.0-rc.01", "1.0.0-rc.1", Yes}, {">1.0.0-rc.1", "1.0.0", Yes},
    {"1.0.0-rc.1+a", "1.0.0-rc.1+b", Yes},

    // Invalid constraints
    {"latest", "1.2.3", Bad}, {">= 1.2 <", "1.2.3", Bad}, {">=", "1.2.3", Bad}, {"||", "1.2.3", Bad},
    {"1.2 ||", "1.2.3", Bad}, {"|| 1.2", "1.2.3", Bad}, {"1 || || 2", "1.2.3", Bad},
    {"1.2.3.4", "1.2.3", Bad}, {"1.2,", "1.2.3", Bad}, {",1.2", "1.2.3", Bad}, {"1,,2", "1.2.3", Bad},
    {">=1.2<2", "1.2.3", Bad}, {"1.2 -1.4", "1.2.3", Bad}, {">=1.2 - 1.4", "1.2.3", Bad},
    {"1.2 - ", "1.2.3", Bad}, {"1.2 - 1.4 - 1.6", "1.2.3", Bad}, {"==1.2", "1.2.3", Bad},
    {"1.a", "1.2.3", Bad}, {"1.2.3-", "1.2.3", Bad}, {"1.2.3-a..b", "1.2.3", Bad},
    {"18446744073709551616", "1.2.3", Bad}, {"V1.2.3", "1.2.3", Bad}, {"1 | 2", "1.2.3", Bad},
    {" ", "1.2.3", Bad},
    // Invalid versions
    {">=1", "", Bad}, {">=1", "1.2.3.4", Bad}, {">=1", "1.x", Bad}, {">=1", "18446744073709551616.0.0", Bad},
    {">=1", "1.2.3-", Bad}, {">=1", "1.2.3+", Bad}, {">=1", " 1.2.3", Bad}, {">=1", "1.2.3_4", Bad},
    // Missing parts of a version count as 0.
    {"=1.0.0", "1", Yes}, {"=1.2.0", "v1.2", Yes},
};

TEST(CheckConstraint, MatchingTable) {
  for (const auto& c : kMatchCases) {
    const auto got = CheckConstraint(c.version, c.constraint);
    const std::string where = std::string("constraint ") + c.constraint + " version " + c.version;
    if (c.want == Bad) {
      EXPECT_FALSE(got) << where;
    } else {
      ASSERT_TRUE(got) << where << ": " << got.error().message();
      EXPECT_EQ(*got, c.want == Yes) << where;
    }
  }
}

TEST(CheckConstraint, ErrorTexts) {
  const auto badConstraint = CheckConstraint("1.2.3", "latest");
  ASSERT_FALSE(badConstraint);
  EXPECT_TRUE(badConstraint.error().message().starts_with("invalid constraint \"latest\": "))
      << badConstraint.error().message();

  const auto badVersion = CheckConstraint("1.x", ">=1");
  ASSERT_FALSE(badVersion);
  EXPECT_TRUE(badVersion.error().message().starts_with("invalid version \"1.x\": "))
      << badVersion.error().message();
}

TEST(CheckConstraint, LengthAndAlternativeLimits) {
  const std::string v256 = "1.2.3+" + std::string(250, 'b');
  ASSERT_EQ(v256.size(), 256u);
  EXPECT_TRUE(CheckConstraint(v256, ">=1"));
  EXPECT_FALSE(CheckConstraint(v256 + "b", ">=1"));

  std::string c512 = ">=1.0.0";
  c512 += std::string(512 - c512.size(), ' ');
  EXPECT_TRUE(CheckConstraint("1.0.0", c512));
  EXPECT_FALSE(CheckConstraint("1.0.0", c512 + " "));

  auto alternatives = [](int n) {
    std::string s = "1";
    for (int i = 2; i <= n; ++i) s += "||" + std::to_string(i);
    return s;
  };
  EXPECT_EQ(CheckConstraint("32.0.0", alternatives(32)), true);
  EXPECT_FALSE(CheckConstraint("1.0.0", alternatives(33)));
}

}  // namespace
}  // namespace velk::semver

namespace velk::semver {
namespace {

// One case per real program: the version read from what it printed (standard output, then
// standard error, as the check joins them) is the one its Debian package states.
TEST(ExtractToolVersion, RealProgramsOfDebian12) {
  struct Case {
    const char* program;
    const char* args;
    const char* out;
    const char* err;
    const char* want;
  };
  static const Case cases[] = {
#include "real_version_outputs.inc"
  };
  for (const auto& c : cases) {
    const std::string text = std::string(c.out) + c.err;
    const auto got = ExtractToolVersion(text, {c.program});
    ASSERT_TRUE(got) << c.program;
    EXPECT_EQ(*got, c.want) << c.program << " " << c.args;
  }
}

TEST(ExtractToolVersion, PreferenceOrder) {
  const struct {
    std::string text, name, want;
  } cases[] = {
      {"Erlang/OTP 25 [erts-13.1.5]\n\nElixir 1.14.0 (compiled)", "elixir", "1.14.0"},
      {"GNU Make 4.3\nCopyright (C) 1988-2020", "make", "4.3"},
      {"jq-1.6", "jq", "1.6"},
      {"tmux 3.3a", "tmux", "3.3"},
      {"tool 2.1 (build 1.2.3)", "tool", "2.1"},
      {"built 2.1 with gcc 12.2.0", "tool", "12.2.0"},
      {"version 4.3", "x", "4.3"},
      {"kotlinc-jvm 1.3.31", "kotlin", "1.3.31"},
      {"less 590", "less", ""},
      {"x11.22 y", "q", ""},
  };
  for (const auto& c : cases) {
    const auto got = ExtractToolVersion(c.text, {c.name});
    EXPECT_EQ(got ? *got : std::string(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace velk::semver
