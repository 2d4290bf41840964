/*
 * Checks the rules on which identity may use a project, from single patterns up to the policy that
 * applies in a directory. Patterns are matched first, then whole policies are judged against what
 * a provider reports, where an empty text means the policy is met. The remaining tests read
 * policies from velk.yaml and from user bindings, including warnings, error positions and writing
 * back. They work on texts in memory and are independent of each other.
 */
#include <gtest/gtest.h>

#include <string>

#include "account/adapter.h"
#include "base/identity_policy.h"
#include "checker/account_check.h"
#include "config/config.h"
#include "userconfig/userconfig.h"

namespace velk {
namespace {

TEST(IdentityPolicy, EmailPatterns) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*@acme.com", "jane@acme.com", true},
      {"*@acme.com", "Jane@ACME.com", true},  // letter case is ignored
      {"*@acme.com", "jane@acme.com.evil.org", false},
      {"*@acme.com", "jane@notacme.com", false},
      {"*@*.acme.com", "jane@eu.acme.com", true},
      {"*@*.acme.com", "jane@acme.com", false},
      {"jane@acme.com", "jane@acme.com", true},
      {"jane@acme.com", "jane@acme.co", false},
      {"j?ne@acme.com", "jone@acme.com", true},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"**@a", "x@a", true},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // no blow-up
  };
  for (const auto& c : cases) EXPECT_EQ(emailMatches(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(IdentityPolicy, Judgement) {
  // The organisation has both an id and a name, and a policy may state either: "4f1d" and "Acme
  // Corp" both pass. Unlike emails, the name is compared with letter case, so "acme corp" fails.
  const checker::IdentitySeen claude{.Email = "jane@acme.com", .Login = "", .Org = "4f1d", .OrgName = "Acme Corp"};
  // With no email reported, the login is held against the email patterns instead: "octo" passes
  // the pattern "octo" but not "*@acme.com".
  const checker::IdentitySeen copilot{.Email = "", .Login = "octo", .Org = "", .OrgName = ""};
  // Nothing is known here, and even the pattern "*" fails. The matcher alone would accept empty
  // text, so the judgement must test for a missing identity first.
  const checker::IdentitySeen none{};
  const struct {
    IdentityPolicy policy;
    checker::IdentitySeen seen;
    std::string provider, want;
  } cases[] = {
      {{{"*@acme.com"}, ""}, claude, "claude", ""},
      {{{"*@gmail.com", "*@acme.com"}, "Acme Corp"}, claude, "claude", ""},
      {{{}, "4f1d"}, claude, "claude", ""},
      {{{"*@gmail.com", "x@y"}, ""}, claude, "claude", "signed in as jane@acme.com; this project requires *@gmail.com or x@y"},
      {{{}, "acme corp"}, claude, "claude",
       "signed in to organisation Acme Corp; this project requires organisation acme corp"},
      {{{"octo"}, ""}, copilot, "copilot", ""},
      {{{"*@acme.com"}, ""}, copilot, "copilot", "signed in as octo; this project requires *@acme.com"},
      {{{}, "Acme"}, copilot, "copilot",
       "cannot confirm the organisation: copilot does not report one; this project requires organisation Acme"},
      {{{"*"}, ""}, none, "codex", "cannot confirm the identity: codex does not report who is signed in; this project "
                                   "requires *"},
  };
  for (const auto& c : cases) EXPECT_EQ(checker::policyFailure(c.policy, c.seen, c.provider), c.want) << c.want;
}

TEST(IdentityPolicy, InVelkYaml) {
  // A single text under email becomes a list of one. The misspelt "orgg" only adds a warning, so
  // the rest of the policy still applies.
  auto one = config::Parse("provider: claude\nidentity:\n  email: \"*@acme.com\"\n  org: Acme Corp\n  orgg: x\n");
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->Identity, (IdentityPolicy{{"*@acme.com"}, "Acme Corp"}));
  EXPECT_EQ(one->Warnings,
            std::vector<std::string>{"velk.yaml: unknown key \"orgg\" in identity (did you mean \"org\"?)"});
  auto list = config::Parse("provider: claude\nidentity:\n  email: [\"*@a.com\", b@c.org]\n");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Identity.Emails, (std::vector<std::string>{"*@a.com", "b@c.org"}));
  auto empty = config::Parse("provider: claude\nidentity:\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Identity.empty());
  // A misspelt top-level key is suggested.
  auto typo = config::Parse("provider: claude\nidentty: {}\n");
  ASSERT_TRUE(typo);
  EXPECT_EQ(typo->Warnings,
            std::vector<std::string>{"velk.yaml: unknown key \"identty\" (did you mean \"identity\"?)"});

  // Positions count from 1 and point at the offending value: in "identity: x" the x is at column
  // 11. For a repeated key they point at the second key, and the message names the line of the
  // first.
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"provider: claude\nidentity: x\n", "parsing velk.yaml: line 2, column 11: identity must be a mapping"},
      {"provider: claude\nidentity:\n  email: {a: b}\n",
       "parsing velk.yaml: line 3, column 10: \"email\" must be a text or a list of texts"},
      {"provider: claude\nidentity:\n  email: [[a]]\n",
       "parsing velk.yaml: line 3, column 11: \"email\" must be a text or a list of texts"},
      {"provider: claude\nidentity:\n  org: [a]\n", "parsing velk.yaml: line 3, column 8: \"org\" must be a text"},
      {"provider: claude\nidentity:\n  org: a\n  org: b\n",
       "parsing velk.yaml: line 4, column 3: mapping key \"org\" already defined at line 3"},
  };
  for (const auto& c : bad) {
    const auto got = config::Parse(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.error) << c.text;
  }

  // What velk writes back reads as the same policy.
  for (const auto& cfg : {*one, *list}) {
    auto text = config::Marshal(cfg);
    ASSERT_TRUE(text);
    auto back = config::Parse(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(back->Identity, cfg.Identity) << *text;
  }
  EXPECT_EQ(*config::Marshal(*list), "provider: claude\nidentity:\n  email:\n  - \"*@a.com\"\n  - b@c.org\ntools: []\n");
}

TEST(IdentityPolicy, InBindings) {
  // The bindings are nested, and the middle one states an account but no identity, so the nearest
  // binding and the nearest identity differ for directories below it.
  auto cfg = userconfig::Parse(
      "bindings:\n"
      "  - path: /w\n    identity:\n      email: \"*@w.com\"\n"
      "  - path: /w/deep\n    account: a\n"
      "  - path: /w/deep/er\n    identity:\n      org: O\n", account::ProviderNames());
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_TRUE(cfg->Warnings.empty());  // a binding may state only an identity
  const IdentityPolicy project{{"*@p.com"}, ""};
  auto at = [&](const char* dir) { return userconfig::resolveIdentity(&*cfg, dir, project); };
  // The nearest binding, /w/deep, has no identity, so the search goes on up to /w and does not
  // fall back to the project's policy.
  EXPECT_EQ(at("/w/deep/x").Policy.Emails, std::vector<std::string>{"*@w.com"});
  EXPECT_EQ(at("/w/deep/x").Source, userconfig::PolicySource::Binding);
  EXPECT_EQ(at("/w/deep/er/x").Policy.Org, "O");
  EXPECT_EQ(at("/elsewhere").Source, userconfig::PolicySource::Project);
  EXPECT_EQ(at("/elsewhere").Policy, project);
  // With no binding above the directory and an empty project policy, the source is None, which
  // differs from a project that states a policy.
  EXPECT_EQ(userconfig::resolveIdentity(&*cfg, "/elsewhere", {}).Source, userconfig::PolicySource::None);
}

}  // namespace
}  // namespace velk
