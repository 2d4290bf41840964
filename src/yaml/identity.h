#pragma once
// Reading the `identity:` mapping that velk.yaml and a binding of ~/.velk/config.yaml share.

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "base/error.h"
#include "base/identity_policy.h"

namespace velk::yaml {

// The `identity:` mapping: "email" (one pattern or a list of them) and "org" (a text). An empty
// or null mapping is an empty policy. Unknown keys inside it are skipped, each noted in
// `warnings` (unknownKey's text, " in identity").
// Errors: "line L, column C: identity must be a mapping", "... \"email\" must be a text or a
// list of texts", "... \"org\" must be a text", a key repeated.
Result<IdentityPolicy> identityPolicy(const YAML::Node& node, std::vector<std::string>& warnings);

}  // namespace velk::yaml
