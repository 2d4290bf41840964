#pragma once
// SHA-256. Over bytes fed in pieces (downloaded release assets, checked against the digest GitHub
// publishes), from the system's own cryptography, whose speed a large stream needs: libcrypto on
// POSIX systems (opened on first use), BCrypt on Windows. Over a text already in memory (the
// names of cached recipe files, velk.yaml's digest for trust, placed files), with code of velk's
// own: opening libcrypto would cost more than hashing a few kilobytes.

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

// The lower-case hex SHA-256 of `data`, computed in velk itself.
std::string sha256Hex(std::string_view data);

}  // namespace velk::platform
