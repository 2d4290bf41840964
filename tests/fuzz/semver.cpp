// Version extraction from a tool's output, and the constraint language of velk.yaml. The input
// is a constraint on its first line and a program's output after it.

#include "fuzz.h"
#include "semver/semver.h"

#include <algorithm>
#include <optional>

namespace {

int sign(int c) { return (c > 0) - (c < 0); }

// Extraction takes any three runs of digits; the reader then refuses numbers beyond 64 bits and
// versions beyond 256 bytes with an error of its own. Anything smaller must read.
bool readable(std::string_view version) {
  if (version.size() > 256) return false;
  for (std::size_t i = 0; i < version.size();) {
    const std::size_t end = std::min(version.find('.', i), version.size());
    std::string_view digits = version.substr(i, end - i);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615")) return false;
    i = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velk;
  const std::string_view text = fuzz::asText(data, size);
  const std::size_t nl = text.find('\n');
  const std::string_view constraint = text.substr(0, nl);
  const std::string_view output = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

  const auto found = semver::ExtractVersion(output);
  std::optional<semver::Version> version;
  if (found) {
    auto v = semver::ParseVersion(*found);
    fuzz::require(v.has_value() || !readable(*found),
                  "the extracted version \"" + fuzz::escaped(*found) + "\" does not parse");
    if (v) version = std::move(*v);
  }

  const auto parsed = semver::ParseConstraint(constraint);
  if (parsed && version) {
    // Parsing once and checking must agree with the one-call check the report uses.
    const auto once = semver::CheckConstraint(*found, constraint);
    fuzz::require(once.has_value() && *once == parsed->Check(*version),
                  "CheckConstraint disagrees with ParseConstraint + Check");
  }
  (void)semver::CheckConstraint(output, constraint);

  // Both halves read as versions must order consistently.
  const auto a = semver::ParseVersion(constraint);
  const auto b = semver::ParseVersion(output);
  if (a) fuzz::require(semver::Compare(*a, *a) == 0, "a version differs from itself");
  if (a && b) {
    fuzz::require(sign(semver::Compare(*a, *b)) == -sign(semver::Compare(*b, *a)),
                  "Compare is not antisymmetric");
  }
  return 0;
}
