/*
 * Runs one fake script through the sandbox and checks that its output, error output and exit
 * status come back separately.
 */
#include <gtest/gtest.h>

#include "e2e/support/sandbox.h"

namespace velk::test {
namespace {

TEST(Sandbox, RunsFakePrograms) {
  Sandbox sb;
  sb.script("hello", "echo \"hi $1\"; echo oops >&2; exit 3\n");
  const auto r = sb.run({(sb.bin / "hello").string(), "there"});
  EXPECT_EQ(r.out, "hi there\n");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(r.status, 3);
}

}  // namespace
}  // namespace velk::test
