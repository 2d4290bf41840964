#pragma once
// yaml-cpp's error texts as velk passes them on. Three of them end with text taken from the
// file ("unknown escape character: X", "invalid unicode: N", "bad YAML version: V"); an error
// about a file never repeats the file's content, so that text is cut off.

#include <string>
#include <string_view>

namespace velk::config {

std::string yamlMessage(std::string_view message);

}  // namespace velk::config
