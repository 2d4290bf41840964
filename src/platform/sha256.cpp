#include "platform/sha256.h"

#include <cstdlib>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#else
#include <openssl/evp.h>
#endif

namespace velk::platform {

namespace {

// A digest that cannot be computed would make every checksum comparison meaningless; the
// system's hash provider failing is not something velk can work around.
[[noreturn]] void hashFailed() { std::abort(); }

#ifdef _WIN32
// The algorithm provider is opened once and shared by every hash: opening it is the slow part.
BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      hashFailed();
    }
    return h;
  }();
  return alg;
}
#endif

}  // namespace

Sha256::Sha256() { restart(); }

void Sha256::restart() {
#ifdef _WIN32
  // The hash object's memory is managed by the system when none is passed in.
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider(), &h, nullptr, 0, nullptr, 0, 0))) hashFailed();
  state_ = h;
#else
  auto* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) hashFailed();
  state_ = ctx;
#endif
}

Sha256::~Sha256() {
#ifdef _WIN32
  if (state_ != nullptr) ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
#else
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_));
#endif
}

void Sha256::update(std::string_view data) {
#ifdef _WIN32
  // BCryptHashData takes a 32-bit length.
  while (!data.empty()) {
    const ULONG n = data.size() > 0x40000000u ? 0x40000000u : static_cast<ULONG>(data.size());
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (!BCRYPT_SUCCESS(::BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), bytes, n, 0))) {
      hashFailed();
    }
    data.remove_prefix(n);
  }
#else
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data.data(), data.size()) != 1) hashFailed();
#endif
}

Sha256::Digest Sha256::digest() {
  Digest out{};
#ifdef _WIN32
  auto h = static_cast<BCRYPT_HASH_HANDLE>(state_);
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(h, out.data(), static_cast<ULONG>(out.size()), 0))) hashFailed();
  ::BCryptDestroyHash(h);
#else
  unsigned int len = 0;
  auto* ctx = static_cast<EVP_MD_CTX*>(state_);
  if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != out.size()) hashFailed();
  EVP_MD_CTX_free(ctx);
#endif
  state_ = nullptr;
  restart();
  return out;
}

std::string Sha256::hexDigest() {
  static constexpr char kHex[] = "0123456789abcdef";
  const Digest d = digest();
  std::string hex;
  hex.reserve(d.size() * 2);
  for (std::uint8_t b : d) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xf]);
  }
  return hex;
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.hexDigest();
}

}  // namespace velk::platform
