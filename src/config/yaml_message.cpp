/*
 * Cuts a message just after a listed phrase, so "bad YAML version: 3" becomes "bad YAML version";
 * text before the phrase stays, and other messages pass whole.
 */
#include "config/yaml_message.h"

#include <array>

namespace velk::config {

std::string yamlMessage(std::string_view message) {
  static constexpr std::array<std::string_view, 3> kQuoting{
      "unknown escape character", "invalid unicode", "bad YAML version"};
  for (const std::string_view fault : kQuoting) {
    if (const auto at = message.find(fault); at != std::string_view::npos) {
      return std::string(message.substr(0, at + fault.size()));
    }
  }
  return std::string(message);
}

}  // namespace velk::config
