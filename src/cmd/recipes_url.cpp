#include "cmd/recipes_url.h"

#include "cmd/flags.h"
#include "platform/env.h"

namespace velk::cmd {

std::string resolveRecipesURL() {
  if (!flags::recipesURL.empty()) return flags::recipesURL;
  if (auto v = platform::getEnv("VELK_RECIPES_URL"); v && !v->empty()) return *v;
  return VELK_DEFAULT_RECIPES_URL;
}

}  // namespace velk::cmd
