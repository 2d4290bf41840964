/*
 * Picks the recipe URL from three sources in falling priority, treating empty values as unset.
 */
#include "cmd/recipes_url.h"

#include "platform/env.h"

namespace velk::cmd {

std::string resolveRecipesURL(std::string_view flagValue) {
  if (!flagValue.empty()) return std::string(flagValue);
  if (auto v = platform::getEnv("VELK_RECIPES_URL"); v && !v->empty()) return *v;
  return VELK_DEFAULT_RECIPES_URL;
}

}  // namespace velk::cmd
