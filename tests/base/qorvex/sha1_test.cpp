/*
 * Checks the SHA-1 code by feeding data through reset, input and result and comparing the digest
 * as hex text. Known digests and the sha1sum tool supply the expected values, and data also goes
 * in as odd-sized pieces, because the split must not change the result. The last test covers the
 * error codes, including the state error that a context keeps between calls.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qx_test.h"
#include "sha1.h"

namespace {

std::string Hex(const uint8_t *d) {
  std::string out;
  char b[3];
  for (int i = 0; i < SHA1HashSize; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    out += b;
  }
  return out;
}

// Digest of `data` fed in pieces of `chunk` bytes (0: all at once).
std::string Digest(const std::string &data, size_t chunk = 0) {
  SHA1Context c;
  EXPECT_EQ(SHA1Reset(&c), shaSuccess);
  const auto *p = reinterpret_cast<const uint8_t *>(data.data());
  // Empty data never enters the loop, so its digest comes from reset and result alone.
  size_t step = chunk ? chunk : (data.empty() ? 1 : data.size());
  for (size_t off = 0; off < data.size(); off += step) {
    size_t n = std::min(step, data.size() - off);
    EXPECT_EQ(SHA1Input(&c, p + off, static_cast<unsigned>(n)), shaSuccess);
  }
  uint8_t d[SHA1HashSize];
  EXPECT_EQ(SHA1Result(&c, d), shaSuccess);
  return Hex(d);
}

TEST(Sha1Test, StandardVectors) {
  std::string repeated;
  for (int i = 0; i < 80; ++i) repeated += "01234567";
  struct {
    std::string input;
    const char *digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {repeated, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Digest(c.input), c.digest) << c.input.size() << " bytes";
    // 64 is not a multiple of 7, so pieces straddle the 64-byte blocks.
    EXPECT_EQ(Digest(c.input, 7), c.digest) << c.input.size() << " bytes in 7-byte pieces";
  }
}

// Lengths around the block and padding boundaries, against sha1sum.
TEST(Sha1Test, MatchesSha1sumOnRandomInput) {
  std::mt19937 rng(1234);
  // Padding adds one byte and an 8-byte length: 55 + 9 fills one 64-byte block, 56 needs a second,
  // and 119 and 120 repeat this for two blocks.
  for (size_t len : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 1000u, 65537u}) {
    std::string data(len, '\0');
    for (char &ch : data) ch = static_cast<char>(rng() & 0xff);
    std::string path = qxtest::WorkDir() + "/random.bin";
    ASSERT_TRUE(qxtest::WriteFile(path, data));
    std::string out = qxtest::Run("sha1sum '" + path + "'");
    ASSERT_GE(out.size(), 40u);
    EXPECT_EQ(Digest(data, 13), out.substr(0, 40)) << len << " bytes";
  }
}

TEST(Sha1Test, StateAndArgumentErrors) {
  SHA1Context c;
  uint8_t d1[SHA1HashSize], d2[SHA1HashSize];
  const uint8_t abc[] = {'a', 'b', 'c'};
  SHA1Reset(&c);
  SHA1Input(&c, abc, 3);
  ASSERT_EQ(SHA1Result(&c, d1), shaSuccess);
  // Padding must not be applied a second time here.
  ASSERT_EQ(SHA1Result(&c, d2), shaSuccess);  // the same digest again
  EXPECT_EQ(Hex(d1), Hex(d2));
  EXPECT_EQ(SHA1Input(&c, abc, 3), shaStateError);
  EXPECT_EQ(SHA1Input(&c, abc, 3), shaStateError);
  EXPECT_EQ(SHA1Result(&c, d2), shaStateError);  // kept as the corrupted code

  EXPECT_EQ(SHA1Reset(nullptr), shaNull);
  // A length of 0 is accepted before the context is looked at, so even a null context succeeds.
  EXPECT_EQ(SHA1Input(nullptr, abc, 0), shaSuccess);  // nothing to add
  EXPECT_EQ(SHA1Input(nullptr, abc, 3), shaNull);
  SHA1Reset(&c);
  EXPECT_EQ(SHA1Input(&c, nullptr, 3), shaNull);
  EXPECT_EQ(SHA1Result(&c, nullptr), shaNull);
  EXPECT_EQ(SHA1Result(nullptr, d1), shaNull);
}

}  // namespace
