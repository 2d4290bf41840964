// These tests also run on Windows.

#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::platform {
namespace {

// Published test vectors (FIPS 180-2 examples and the usual one-million-"a" case).
const std::string kMillionA(1000000, 'a');
const struct {
  const char* name;
  std::string input;
  const char* hex;
} kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"million a", kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"NUL bytes", std::string("\0\0\0", 3), "709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c"},
};

TEST(Sha256, KnownVectorsInOneGo) {
  for (const auto& v : kVectors) EXPECT_EQ(sha256Hex(v.input), v.hex) << v.name;
}

// Pieces of awkward sizes cross the 64-byte block boundary in every way.
TEST(Sha256, PiecesGiveTheSameDigest) {
  const size_t sizes[] = {0, 1, 63, 64, 65, 127, 1000, 4096, 65537};
  for (const auto& v : kVectors) {
    Sha256 h;
    size_t at = 0;
    for (size_t i = 0; at < v.input.size(); ++i) {
      const size_t n = std::min(sizes[i % std::size(sizes)], v.input.size() - at);
      h.update(std::string_view(v.input).substr(at, n));
      at += n;
    }
    EXPECT_EQ(h.hexDigest(), v.hex) << v.name;
  }
}

TEST(Sha256, DigestBytesAndReuse) {
  Sha256 h;
  h.update("abc");
  const Sha256::Digest d = h.digest();
  EXPECT_EQ(d[0], 0xba);
  EXPECT_EQ(d[31], 0xad);
  // After a digest the object starts over: nothing of "abc" is left in it.
  EXPECT_EQ(h.hexDigest(), kVectors[0].hex);
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.hexDigest(), kVectors[1].hex);
}

}  // namespace
}  // namespace velk::platform
