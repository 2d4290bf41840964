#pragma once
// Where `velk install` takes the remote recipe file from.

#include <string>
#include <string_view>

namespace velk::cmd {

// `flagValue` (the --recipes-url value) when not empty, else VELK_RECIPES_URL when not empty,
// else the built-in default.
std::string resolveRecipesURL(std::string_view flagValue);

}  // namespace velk::cmd
