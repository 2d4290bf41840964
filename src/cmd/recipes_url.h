#pragma once
// Where `velk install` takes the remote recipe file from.

#include <string>

namespace velk::cmd {

// The --recipes-url value when not empty, else VELK_RECIPES_URL when not empty, else the
// built-in default.
std::string resolveRecipesURL();

}  // namespace velk::cmd
