#pragma once
// SHA-256 over bytes fed in pieces, from the system's own cryptography: libcrypto on POSIX
// systems (already loaded for HTTPS), BCrypt on Windows. Used for the names of cached recipe
// files and to check downloaded release assets against the digest GitHub publishes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk::platform {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // Ends the computation and starts a fresh one, so the object can hash the next input.
  Digest digest();
  // The digest as 64 lower-case hexadecimal digits.
  std::string hexDigest();

 private:
  void restart();
  void* state_ = nullptr;  // EVP_MD_CTX on POSIX, the BCrypt hash object on Windows
};

// The lower-case hex SHA-256 of `data`.
std::string sha256Hex(std::string_view data);

}  // namespace velk::platform
