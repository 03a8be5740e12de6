// AES, base64 and MD5 of libqxencrypt against openssl enc, base64 and
// md5sum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "qxencrypt.h"
#include "sec_test_util.h"

using namespace sectest;

namespace {

std::string Mode(int type) {
  if (type <= QX_AES_ECB_ENCRYPT) return "ecb";
  return type <= QX_AES_CBC_ENCRYPT ? "cbc" : "cfb";
}

// openssl enc over a file; decrypt with -d.
Bytes OpensslEnc(int bits, const std::string &mode, const Bytes &key, const Bytes &iv, const Bytes &in,
                 bool decrypt) {
  WriteBytes("enc_in", in);
  int status = 0;
  std::string cmd = "openssl enc -aes-" + std::to_string(bits) + "-" + mode + (decrypt ? " -d" : "") +
                    " -nopad -K " + Hex(key) + (mode == "ecb" ? "" : " -iv " + Hex(iv)) +
                    " -in enc_in -out enc_out";
  std::string err = Sh(cmd, &status);
  EXPECT_EQ(0, status) << cmd << "\n" << err;
  return ReadBytes("enc_out");
}

struct AesCase {
  int bits;
  int encryptType;  // the decrypt type is one less
  size_t length;
};

class QxAesTest : public ::testing::TestWithParam<AesCase> {};

// Both directions against the command line: ours encrypts what it decrypts,
// and reads what openssl made. CBC and CFB go in two calls so the carried
// iv (and CFB position) matter.
TEST_P(QxAesTest, MatchesOpensslBothWays) {
  const AesCase c = GetParam();
  Bytes key = Random(static_cast<size_t>(c.bits / 8), 7 + c.bits);
  Bytes iv0 = Random(16, 99);
  Bytes plain = Random(c.length, 3 + c.length);
  std::string mode = Mode(c.encryptType);
  Bytes want = OpensslEnc(c.bits, mode, key, iv0, plain, false);
  ASSERT_EQ(plain.size(), want.size());

  size_t split = mode == "cbc" ? 16 : (mode == "cfb" ? 21 : c.length);
  auto run = [&](int type, int encryptKey, const Bytes &in) {
    qx_aes_key *k = qx_AES_encrypt_setkey(key.data(), c.bits, encryptKey);
    EXPECT_NE(nullptr, k);
    Bytes out(in.size());
    Bytes iv = iv0;
    int num = 0;
    EXPECT_EQ(0, qx_AES_encrypt(in.data(), out.data(), split, k, iv.data(), &num, type));
    if (split < in.size()) {
      EXPECT_EQ(0, qx_AES_encrypt(in.data() + split, out.data() + split, in.size() - split, k, iv.data(), &num,
                                  type));
    }
    qx_AES_encrypt_destroy(k);
    return out;
  };
  EXPECT_EQ(Hex(want), Hex(run(c.encryptType, 1, plain)));
  // CFB deciphers with the encryption schedule.
  int decryptKey = mode == "cfb" ? 1 : 0;
  EXPECT_EQ(Hex(plain), Hex(run(c.encryptType - 1, decryptKey, want)));
  Bytes cipher = Random(c.length, 11);
  EXPECT_EQ(Hex(OpensslEnc(c.bits, mode, key, iv0, cipher, true)), Hex(run(c.encryptType - 1, decryptKey, cipher)));
}

INSTANTIATE_TEST_SUITE_P(Modes, QxAesTest,
                         ::testing::Values(AesCase{128, QX_AES_ECB_ENCRYPT, 16}, AesCase{192, QX_AES_ECB_ENCRYPT, 16},
                                           AesCase{256, QX_AES_ECB_ENCRYPT, 16}, AesCase{128, QX_AES_CBC_ENCRYPT, 64},
                                           AesCase{256, QX_AES_CBC_ENCRYPT, 48}, AesCase{128, QX_AES_CFB_ENCRYPT, 61},
                                           AesCase{192, QX_AES_CFB_ENCRYPT, 37}, AesCase{256, QX_AES_CFB_ENCRYPT, 100}),
                         [](const ::testing::TestParamInfo<AesCase> &i) {
                           return Mode(i.param.encryptType) + std::to_string(i.param.bits);
                         });

TEST(QxAesTest, RefusesBadSizesAndUnknownTypes) {
  unsigned char key[32] = {1, 2, 3};
  EXPECT_EQ(nullptr, qx_AES_encrypt_setkey(key, 64, 1));
  EXPECT_EQ(nullptr, qx_AES_encrypt_setkey(nullptr, 128, 1));
  qx_aes_key *k = qx_AES_encrypt_setkey(key, 128, 1);
  ASSERT_NE(nullptr, k);
  unsigned char in[16] = {}, out[16], iv[16] = {};
  std::memset(out, 0x5A, sizeof out);
  int num = 0;
  EXPECT_EQ(-1, qx_AES_encrypt(in, out, 16, k, iv, &num, 6));
  EXPECT_EQ(-1, qx_AES_encrypt(in, out, 16, k, iv, &num, -1));
  EXPECT_EQ(0x5A, out[0]);  // nothing written
  EXPECT_EQ(-1, qx_AES_encrypt(in, out, 16, k, nullptr, &num, QX_AES_CBC_ENCRYPT));
  EXPECT_EQ(-1, qx_AES_encrypt(in, out, 16, nullptr, iv, &num, QX_AES_ECB_ENCRYPT));
  qx_AES_encrypt_destroy(k);
  qx_AES_encrypt_destroy(nullptr);
}

TEST(QxBase64Test, KnownTexts) {
  struct Case {
    const char *in;
    int outSize;
    const char *want;
  } cases[] = {
      {"abc", 8, "YWJj"}, {"a", 8, "YQ=="}, {"ab", 8, "YWI="},
      {"abcdef", 7, "YWJj"},  // the second group does not fit
      {"abcdef", 8, "YWJjZGVm"},
  };
  for (const Case &c : cases) {
    char out[16];
    std::memset(out, '#', sizeof out);
    int n = qx_base64_encode(reinterpret_cast<const unsigned char *>(c.in), static_cast<int>(std::strlen(c.in)),
                             out, c.outSize);
    EXPECT_EQ(std::string(c.want), std::string(out, static_cast<size_t>(n))) << c.in;
    EXPECT_EQ('#', out[n]) << "no NUL is written";
  }
  EXPECT_EQ(8, qx_base64_encode_size(4));
  EXPECT_EQ(4, qx_base64_encode_size(3));
  EXPECT_EQ(3, qx_base64_decode_size(4));

  unsigned char bytes[8];
  EXPECT_EQ(1, qx_base64_decode("YQ==", 4, bytes, 8));
  EXPECT_EQ('a', bytes[0]);
  EXPECT_EQ(2, qx_base64_decode("YWI=", 4, bytes, 8));
  EXPECT_EQ(3, qx_base64_decode("YWJjZGVm", 8, bytes, 5));  // three more bytes no longer fit
  EXPECT_EQ(3, qx_base64_decode("YWJjZG", 6, bytes, 8));    // only whole groups
  EXPECT_EQ(3, qx_base64_decode("Y*Jj", 4, bytes, 8));      // outside the alphabet: 0 bits
  EXPECT_EQ(0x60, bytes[0]);
}

TEST(QxBase64Test, MatchesBase64Command) {
  for (size_t n : {1u, 2u, 3u, 100u, 1000u}) {
    Bytes data = Random(n, static_cast<unsigned>(n));
    WriteBytes("b64_in", data);
    std::string want = Trim(Sh("base64 -w0 b64_in"));
    std::string text(static_cast<size_t>(qx_base64_encode_size(static_cast<int>(n))), '\0');
    int len = qx_base64_encode(data.data(), static_cast<int>(n), &text[0], static_cast<int>(text.size()));
    EXPECT_EQ(want, text.substr(0, static_cast<size_t>(len)));
    Bytes back(static_cast<size_t>(qx_base64_decode_size(static_cast<int>(want.size()))));
    int got = qx_base64_decode(want.data(), static_cast<int>(want.size()), back.data(), static_cast<int>(back.size()));
    back.resize(static_cast<size_t>(got));
    EXPECT_EQ(Hex(data), Hex(back));
  }
}

TEST(QxMd5Test, MatchesMd5sum) {
  char hex[33];
  EXPECT_STREQ("d41d8cd98f00b204e9800998ecf8427e", qx_MD5Data("", 0, hex));
  Bytes data = Random(100000, 5);
  WriteBytes("md5_in", data);
  std::string want = Sh("md5sum md5_in").substr(0, 32);
  EXPECT_STREQ(want.c_str(), qx_MD5File("md5_in", hex));
  char *fresh = qx_MD5File("md5_in", nullptr);
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(want, fresh);
  std::free(fresh);
  EXPECT_EQ(want, qx_MD5Data(data.data(), static_cast<unsigned>(data.size()), hex));

  // In uneven pieces through one context.
  QxMd5Context ctx;
  qx_MD5Init(&ctx);
  size_t pos = 0;
  for (size_t piece : {1u, 63u, 64u, 65u, 1000u}) {
    qx_MD5Update(&ctx, data.data() + pos, static_cast<unsigned>(piece));
    pos += piece;
  }
  qx_MD5Update(&ctx, data.data() + pos, static_cast<unsigned>(data.size() - pos));
  unsigned char digest[16];
  qx_MD5Final(digest, &ctx);
  EXPECT_EQ(want, Hex(digest, 16));
  EXPECT_EQ(0u, ctx.count) << "the context is cleared";
  qx_MD5(data.data(), static_cast<unsigned>(data.size()), digest);
  EXPECT_EQ(want, Hex(digest, 16));

  EXPECT_EQ(nullptr, qx_MD5File("no_such_file", hex));
}

}  // namespace
