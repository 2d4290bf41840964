#pragma once
#include <string_view>

namespace velk {
inline constexpr std::string_view kVersion = "0.9.0";
}
