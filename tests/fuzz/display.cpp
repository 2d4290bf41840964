// Text from outside (a child's output, a file, the network) as velk shows it on a terminal.
// Property: the shown text holds no C0 control but tab and line feed (so no ESC either) and no
// C1 control (U+0080..U+009F), neither as a decoded character nor as a raw byte 0x80..0x9F
// outside a valid UTF-8 sequence: a terminal may act on any of them. Nor does it hold a line or
// paragraph separator or a bidirectional control, which change how the text around is shown.

#include <string>

#include "base/strings.h"
#include "fuzz.h"

namespace {

// The one function every outside text passes through before it is shown, in the form that
// keeps lines (the one-line form only turns tab and line feed into blanks besides).
std::string displaySafe(std::string_view s) { return velk::safeText(s, velk::Lines::Keep); }

// The length of the valid, shortest-form UTF-8 sequence of two or more bytes at s[i] and its
// code point, or 0. Written out here rather than borrowed from velk, so the check does not
// share a fault with the code it checks.
std::size_t multiByte(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  std::size_t len = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) len = 2, cp = lead & 0x1F, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) len = 3, cp = lead & 0x0F, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) len = 4, cp = lead & 0x07, min = 0x10000;
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The offset of the first character a terminal could act on, or npos.
std::size_t firstControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    if (const std::size_t len = multiByte(s, i, cp)) {
      if (cp >= 0x80 && cp <= 0x9F) return i;
      // Line separators and bidirectional controls change how the text around them is shown.
      if (cp == 0x2028 || cp == 0x2029 || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
          (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
        return i;
      }
      i += len;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x80 && c <= 0x9F)) return i;
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velk;
  const std::string_view input = fuzz::asText(data, size);
  for (const std::string& shown : {displaySafe(input), cleanOutput(input)}) {
    const std::size_t at = firstControl(shown);
    fuzz::require(at == std::string_view::npos,
                  "control character at offset " + std::to_string(at) + " of the shown text \"" +
                      fuzz::escaped(shown) + "\" (input \"" + fuzz::escaped(input) + "\")");
  }
  return 0;
}
