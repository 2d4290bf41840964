#include "platform/sha256.h"

#include <cstddef>
#include <cstdlib>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#else
#include <openssl/evp.h>

#include "platform/dynlib.h"
#endif

namespace velk::platform {

namespace {

// A digest that cannot be computed would make every checksum comparison meaningless; the
// system's hash provider failing is not something velk can work around.
[[noreturn]] void hashFailed() { std::abort(); }

#if !defined(_WIN32) && !defined(VELK_STATIC_LIBS)
// libcrypto is opened on first use: only a download, a lock of release assets and the like
// stream enough bytes through a digest to need its speed, and mapping it (some 4,000 symbols
// bound at load) would cost every start.
struct CryptoApi {
  EVP_MD_CTX* (*ctx_new)();
  void (*ctx_free)(EVP_MD_CTX*);
  const EVP_MD* (*sha256)();
  int (*init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
  int (*update)(EVP_MD_CTX*, const void*, size_t);
  int (*final)(EVP_MD_CTX*, unsigned char*, unsigned int*);
};

const CryptoApi& crypto() {
  static const CryptoApi api = [] {
    CryptoApi a{};
    auto lib = DynamicLibrary::open("libcrypto.so.3");
    if (!lib || !lib->bind(a.ctx_new, "EVP_MD_CTX_new") || !lib->bind(a.ctx_free, "EVP_MD_CTX_free") ||
        !lib->bind(a.sha256, "EVP_sha256") || !lib->bind(a.init, "EVP_DigestInit_ex") ||
        !lib->bind(a.update, "EVP_DigestUpdate") || !lib->bind(a.final, "EVP_DigestFinal_ex")) {
      hashFailed();
    }
    return a;
  }();
  return api;
}
#elif !defined(_WIN32)
// Linked in: the functions are simply there.
struct CryptoApi {
  decltype(&EVP_MD_CTX_new) ctx_new = &EVP_MD_CTX_new;
  decltype(&EVP_MD_CTX_free) ctx_free = &EVP_MD_CTX_free;
  decltype(&EVP_sha256) sha256 = &EVP_sha256;
  decltype(&EVP_DigestInit_ex) init = &EVP_DigestInit_ex;
  decltype(&EVP_DigestUpdate) update = &EVP_DigestUpdate;
  decltype(&EVP_DigestFinal_ex) final = &EVP_DigestFinal_ex;
};

const CryptoApi& crypto() {
  static const CryptoApi api;
  return api;
}
#endif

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
  const CryptoApi& c = crypto();
  auto* ctx = c.ctx_new();
  if (ctx == nullptr || c.init(ctx, c.sha256(), nullptr) != 1) hashFailed();
  state_ = ctx;
#endif
}

Sha256::~Sha256() {
#ifdef _WIN32
  if (state_ != nullptr) ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
#else
  if (state_ != nullptr) crypto().ctx_free(static_cast<EVP_MD_CTX*>(state_));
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
  if (crypto().update(static_cast<EVP_MD_CTX*>(state_), data.data(), data.size()) != 1) hashFailed();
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
  if (crypto().final(ctx, out.data(), &len) != 1 || len != out.size()) hashFailed();
  crypto().ctx_free(ctx);
#endif
  state_ = nullptr;
  restart();
  return out;
}

namespace {

std::string hexOf(const Sha256::Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(d.size() * 2);
  for (std::uint8_t b : d) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xf]);
  }
  return hex;
}

// SHA-256 (FIPS 180-4) written out, for texts already in memory.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(std::uint32_t (&h)[8], const unsigned char* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | static_cast<std::uint32_t>(block[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

}  // namespace

std::string Sha256::hexDigest() { return hexOf(digest()); }

std::string sha256Hex(std::string_view data) {
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t at = 0;
  for (; data.size() - at >= 64; at += 64) compress(h, bytes + at);
  // The rest, a 1 bit, zeros up to 56 bytes modulo 64, and the length in bits, big-endian.
  unsigned char tail[128] = {};
  const std::size_t rest = data.size() - at;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = bytes[at + i];
  tail[rest] = 0x80;
  const std::size_t tailSize = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  compress(h, tail);
  if (tailSize == 128) compress(h, tail + 64);
  Sha256::Digest d{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) d[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
  }
  return hexOf(d);
}

}  // namespace velk::platform
