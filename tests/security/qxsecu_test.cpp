// Digests, AES strings, RSA signatures and OAEP strings, key files and video
// scrambling of libqxsecu, checked with md5sum, sha256sum, the openssl
// command line and python3-cryptography.
#include <gtest/gtest.h>

#include <cstring>

#include "qxsecu.h"
#include "qxsecu_internal.h"
#include "sec_test_util.h"

using namespace sectest;

namespace {

const char *kPython = "/usr/bin/python3";
const char *kSignPass = "sign-Pass-3319";
const char *kAesKey = "0123456789abcdef";

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string Openssl(const std::string &args, int *status = nullptr) { return Sh("openssl " + args, status); }

// The library's settings file of this test process.
void WriteSettings(const std::string &text, int mode = 0600) {
  std::string path = qxtest::RootPath(qxsecu::kSettingsPath);
  qxtest::WriteFile(path, text);
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Cases that write settings leave none behind: the others expect the defaults.
class SecuSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { qxtest::RemoveFile(qxtest::RootPath(qxsecu::kSettingsPath)); }
};
class SecuSymTest : public SecuSettingsTest {};

TEST(SecuDigestTest, Md5OfBuffersAndFiles) {
  char hex[33];
  EXPECT_EQ(0, qxsec_GetBuffHash_V0011("abc", 3, 1, hex, sizeof hex));
  EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", hex);
  unsigned char raw[17];
  EXPECT_EQ(-2, qxsec_GetBuffHash_V0011("abc", 3, 0, raw, 16));
  EXPECT_EQ(-2, qxsec_GetBuffHash_V0011("abc", 3, 1, hex, 32));
  std::memset(raw, 0xEE, sizeof raw);
  EXPECT_EQ(0, qxsec_GetBuffHash_V0011("abc", 3, 0, raw, sizeof raw));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Hex(raw, 16));
  EXPECT_EQ(0, raw[16]) << "out is cleared first";
  EXPECT_EQ(-2, qxsec_GetBuffHash_V0011(nullptr, 3, 1, hex, sizeof hex));
  EXPECT_EQ(-2, qxsec_GetBuffHash_V0011("abc", 0, 1, hex, sizeof hex));

  // Past 1025 pieces, so the pause runs once.
  Bytes data = Random(1025 * 1024 + 333, 8);
  WriteBytes("big", data);
  EXPECT_EQ(0, qxsec_GetFileHash_V0011("big", 2, hex, sizeof hex));
  EXPECT_EQ(Sh("md5sum big").substr(0, 32), hex);
  EXPECT_EQ(0, qxsec_GetFileHash_V0011("big", 0, raw, sizeof raw));
  EXPECT_EQ(Sh("md5sum big").substr(0, 32), Hex(raw, 16));
  EXPECT_EQ(-4, qxsec_GetFileHash_V0011("no_such_file", 1, hex, sizeof hex));
}

TEST(SecuDigestTest, Sha256) {
  Bytes data = Random(5000, 2);
  WriteBytes("data", data);
  unsigned char out[40];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(0, qxsec_Sha256(data.data(), static_cast<int>(data.size()), out, sizeof out));
  EXPECT_EQ(Sh("sha256sum data").substr(0, 64), Hex(out, 32));
  EXPECT_EQ(Bytes(8, 0), Bytes(out + 32, out + 40));
  EXPECT_EQ(-2, qxsec_Sha256(data.data(), 10, out, 31));
  EXPECT_EQ(-2, qxsec_Sha256(nullptr, 10, out, 32));
}

// openssl enc -aes-128-cbc with a zero IV and no padding.
Bytes CliCbc(const std::string &keyHex, const Bytes &in, bool decrypt) {
  WriteBytes("cbc_in", in);
  int status = 0;
  std::string err = Openssl("enc -aes-128-cbc -nopad -K " + keyHex + " -iv " + std::string(32, '0') +
                                (decrypt ? " -d" : "") + " -in cbc_in -out cbc_out",
                            &status);
  EXPECT_EQ(0, status) << err;
  return ReadBytes("cbc_out");
}

TEST_F(SecuSymTest, CallerKeyMatchesOpensslBothWays) {
  Bytes key = Random(16, 4);
  for (size_t len : {16u, 48u, 20u}) {
    Bytes plain = Random(len, static_cast<unsigned>(len));
    Bytes padded = plain;
    padded.resize((len + 15) / 16 * 16, 0);  // a partial block goes as a zero-filled one
    Bytes out(padded.size() + 16, 0xEE);
    ASSERT_EQ(0, qxsec_SymEncStr_V0020(plain.data(), static_cast<int>(len), key.data(), out.data()));
    EXPECT_EQ(Hex(CliCbc(Hex(key), padded, false)), Hex(out.data(), padded.size())) << len;
    EXPECT_EQ(0xEE, out[padded.size()]) << "writes the rounded length only";
    Bytes cipher = Random(padded.size(), 77);
    Bytes back(padded.size());
    ASSERT_EQ(0, qxsec_SymDecStr_V0020(cipher.data(), static_cast<int>(cipher.size()), key.data(), back.data()));
    EXPECT_EQ(Hex(CliCbc(Hex(key), cipher, true)), Hex(back));
  }
  unsigned char out[16];
  EXPECT_EQ(-2, qxsec_SymEncStr_V0020(key.data(), 0, key.data(), out));
  EXPECT_EQ(-2, qxsec_SymEncStr_V0020(key.data(), 16, nullptr, out));
  EXPECT_EQ(-2, qxsec_SymDecStr_V0020(nullptr, 16, key.data(), out));
}

TEST_F(SecuSymTest, LibraryKeyComesFromTheSettingsFile) {
  Bytes plain = Random(32, 1);
  Bytes withDefault(32), withSetting(32), back(32);
  ASSERT_EQ(0, qxsec_SymEncStr_V0030(plain.data(), 32, withDefault.data()));
  ASSERT_EQ(0, qxsec_SymDecStr_V0030(withDefault.data(), 32, back.data()));
  EXPECT_EQ(plain, back);

  WriteSettings(std::string("# test settings\naes_key=") + kAesKey + "\n");
  ASSERT_EQ(0, qxsec_SymEncStr_V0030(plain.data(), 32, withSetting.data()));
  EXPECT_EQ(Hex(CliCbc(Hex(reinterpret_cast<const unsigned char *>(kAesKey), 16), plain, false)), Hex(withSetting));
  EXPECT_NE(withDefault, withSetting);

  // A file others may read is refused, and says so without its values.
  WriteSettings(std::string("aes_key=") + kAesKey + "\n", 0640);
  testing::internal::CaptureStdout();
  EXPECT_EQ(-3, qxsec_SymEncStr_V0030(plain.data(), 32, back.data()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Contains(out, "refused")) << out;
  EXPECT_FALSE(Contains(out, kAesKey));
  // So is one with an unknown name or an over-long value.
  for (std::string bad : {std::string("aes_key=") + kAesKey + "X\n", std::string("colour=blue\n"),
                          std::string("sign_passphrase=") + std::string(33, 'p') + "\n"}) {
    WriteSettings(bad);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-3, qxsec_SymEncStr_V0030(plain.data(), 32, back.data())) << bad;
    out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Contains(out, "blue") || Contains(out, "pppp") || Contains(out, kAesKey)) << out;
  }
}

// Key pairs for the RSA cases: ours, and openssl's with the signing pass
// phrase of this test's settings.
class SecuRsaTest : public SecuSettingsTest {
 protected:
  void SetUp() override {
    WriteSettings(std::string("sign_passphrase=") + kSignPass + "\n");
    ASSERT_EQ(0, qxsec_GenRsaKeyFile_V0012("priv.pem", "pub.pem"));
    int status = 0;
    Openssl(std::string("genrsa -aes128 -passout pass:") + kSignPass + " -out sign.key 1024", &status);
    ASSERT_EQ(0, status);
    Openssl(std::string("rsa -in sign.key -passin pass:") + kSignPass + " -pubout -out sign.pub");
    Openssl(std::string("rsa -in sign.key -passin pass:") + kSignPass + " -RSAPublicKey_out -out sign.pkcs1");
    Openssl("genrsa -out big.key 2048 && openssl rsa -in big.key -pubout -out big.pub", &status);
    ASSERT_EQ(0, status);
  }
};

TEST_F(SecuRsaTest, GeneratesA1024BitKeyPair) {
  std::string text = Openssl("rsa -in priv.pem -noout -text");
  EXPECT_TRUE(Contains(text, "Private-Key: (1024 bit")) << text;
  EXPECT_TRUE(Contains(text, "publicExponent: 65537"));
  EXPECT_TRUE(Contains(qxtest::ReadFile("priv.pem"), "-----BEGIN RSA PRIVATE KEY-----"));
  EXPECT_EQ(0600, FileMode("priv.pem"));
  EXPECT_TRUE(Contains(qxtest::ReadFile("pub.pem"), "-----BEGIN PUBLIC KEY-----"));
  EXPECT_EQ(Openssl("rsa -in priv.pem -pubout 2>/dev/null"), qxtest::ReadFile("pub.pem"));
  EXPECT_EQ(-5, qxsec_GenRsaKeyFile_V0012("no_dir/priv.pem", "pub2.pem"));
  EXPECT_EQ(-2, qxsec_GenRsaKeyFile_V0012(nullptr, "pub2.pem"));
}

TEST_F(SecuRsaTest, SignaturesMatchOpensslPkeyutl) {
  unsigned char digest[17];
  ASSERT_EQ(0, qxsec_GetBuffHash_V0011("firmware", 8, 0, digest, sizeof digest));
  WriteBytes("digest", Bytes(digest, digest + 16));
  unsigned char sig[129];
  std::memset(sig, 0xEE, sizeof sig);
  ASSERT_EQ(0, qxsec_CalcSign_V0031(digest, 16, "sign.key", sig, sizeof sig));
  EXPECT_EQ(0, sig[128]);
  WriteBytes("sig", Bytes(sig, sig + 128));
  int status = 0;
  std::string out = Openssl("pkeyutl -verify -pubin -inkey sign.pub -pkeyopt digest:md5 -in digest -sigfile sig", &status);
  EXPECT_TRUE(Contains(out, "Signature Verified Successfully")) << out;
  // Deterministic PKCS#1 v1.5: the same bytes as openssl's.
  Openssl(std::string("pkeyutl -sign -inkey sign.key -passin pass:") + kSignPass +
          " -pkeyopt digest:md5 -in digest -out cli.sig");
  Bytes cli = ReadBytes("cli.sig");
  EXPECT_EQ(Hex(cli), Hex(sig, 128));

  // openssl's signature read back, with either public key form.
  cli.push_back(0);
  EXPECT_EQ(0, qxsec_VerifySign_V0031(cli.data(), 129, "sign.pub", digest, 16));
  EXPECT_EQ(0, qxsec_VerifySign_V0031(cli.data(), 129, "sign.pkcs1", digest, 16));
  cli[5] ^= 1;
  EXPECT_EQ(-4, qxsec_VerifySign_V0031(cli.data(), 129, "sign.pub", digest, 16));
  EXPECT_EQ(-4, qxsec_VerifySign_V0031(sig, 129, "pub.pem", digest, 16));  // another key
  EXPECT_EQ(-2, qxsec_VerifySign_V0031(sig, 128, "sign.pub", digest, 16));
  EXPECT_EQ(-2, qxsec_VerifySign_V0031(sig, 129, "sign.pub", digest, 15));

  EXPECT_EQ(-2, qxsec_CalcSign_V0031(digest, 15, "sign.key", sig, sizeof sig));
  EXPECT_EQ(-2, qxsec_CalcSign_V0031(digest, 16, "sign.key", sig, 128));
  EXPECT_EQ(-4, qxsec_CalcSign_V0031(digest, 16, "missing.key", sig, sizeof sig));
  // A larger key gives a larger signature: refused, nothing overrun.
  unsigned char small[130];
  std::memset(small, 0xEE, sizeof small);
  EXPECT_EQ(-7, qxsec_CalcSign_V0031(digest, 16, "big.key", small, 129));
  EXPECT_EQ(0xEE, small[129]);
  unsigned char large[257];
  EXPECT_EQ(0, qxsec_CalcSign_V0031(digest, 16, "big.key", large, sizeof large));
  EXPECT_EQ(0, qxsec_VerifySign_V0031(large, sizeof large, "big.pub", digest, 16));
  // The signing key needs the configured pass phrase.
  WriteSettings("sign_passphrase=other\n");
  EXPECT_EQ(-4, qxsec_CalcSign_V0031(digest, 16, "sign.key", sig, sizeof sig));
}

TEST_F(SecuRsaTest, OaepStringsBothWaysWithOpenssl) {
  Bytes plain = Random(100, 12);
  unsigned char out[129];
  ASSERT_EQ(0, qxsec_ASymEncFunc_V0021(plain.data(), 80, "pub.pem", out, sizeof out));
  EXPECT_EQ(0, out[128]);
  WriteBytes("oaep", Bytes(out, out + 128));
  int status = 0;
  Openssl("pkeyutl -decrypt -inkey priv.pem -pkeyopt rsa_padding_mode:oaep -in oaep -out clear", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ(Hex(Bytes(plain.begin(), plain.begin() + 80)), Hex(ReadBytes("clear")));
  // Past 80 bytes the input is refused whole, never cut: nothing is written.
  for (int length : {81, 100}) {
    unsigned char kept[129];
    std::memset(kept, 0xEE, sizeof kept);
    EXPECT_EQ(-2, qxsec_ASymEncFunc_V0021(plain.data(), length, "pub.pem", kept, sizeof kept)) << length;
    EXPECT_EQ(Bytes(sizeof kept, 0xEE), Bytes(kept, kept + sizeof kept)) << length;
  }

  // openssl's ciphertext read back: only the deciphered bytes land.
  WriteBytes("short", Bytes(plain.begin(), plain.begin() + 30));
  Openssl("pkeyutl -encrypt -pubin -inkey sign.pub -pkeyopt rsa_padding_mode:oaep -in short -out short.enc", &status);
  Bytes enc = ReadBytes("short.enc");
  ASSERT_EQ(128u, enc.size());
  enc.push_back(0);
  unsigned char back[100];
  std::memset(back, 0xEE, sizeof back);
  ASSERT_EQ(0, qxsec_ASymDecFunc_V0021(enc.data(), 129, "sign.key", kSignPass, back, sizeof back));
  EXPECT_EQ(Hex(Bytes(plain.begin(), plain.begin() + 30)), Hex(back, 30));
  EXPECT_EQ(Bytes(70, 0), Bytes(back + 30, back + 100));
  // At most 80 bytes go out, at most outSize.
  Bytes out80(plain.begin(), plain.begin() + 80);
  ASSERT_EQ(0, qxsec_ASymEncFunc_V0021(plain.data(), 80, "pub.pem", out, sizeof out));
  ASSERT_EQ(0, qxsec_ASymDecFunc_V0021(out, 129, "priv.pem", nullptr, back, 10));
  EXPECT_EQ(Hex(Bytes(plain.begin(), plain.begin() + 10)), Hex(back, 10));

  EXPECT_EQ(-5, qxsec_ASymEncFunc_V0021(plain.data(), 10, "missing.pem", out, sizeof out));
  EXPECT_EQ(-5, qxsec_ASymDecFunc_V0021(enc.data(), 129, "missing.pem", nullptr, back, sizeof back));
  EXPECT_EQ(-2, qxsec_ASymEncFunc_V0021(plain.data(), 10, "pub.pem", out, 128));
  EXPECT_EQ(-2, qxsec_ASymDecFunc_V0021(enc.data(), 128, "sign.key", kSignPass, back, sizeof back));
  EXPECT_EQ(-4, qxsec_ASymDecFunc_V0021(enc.data(), 129, "sign.key", "wrong", back, sizeof back));
  EXPECT_EQ(-4, qxsec_ASymDecFunc_V0021(enc.data(), 129, "sign.key", nullptr, back, sizeof back));
  enc[3] ^= 1;
  EXPECT_EQ(-4, qxsec_ASymDecFunc_V0021(enc.data(), 129, "sign.key", kSignPass, back, sizeof back));
  qxtest::WriteFile("junk.pem", "junk");
  EXPECT_EQ(-4, qxsec_ASymEncFunc_V0021(plain.data(), 10, "junk.pem", out, sizeof out));
  // A 2048-bit result does not fit 129 bytes.
  unsigned char guard[130];
  std::memset(guard, 0xEE, sizeof guard);
  EXPECT_EQ(-7, qxsec_ASymEncFunc_V0021(plain.data(), 10, "big.pub", guard, 129));
  EXPECT_EQ(0xEE, guard[129]);
}

// The scrambling recomputed in Python.
Bytes PythonScramble(unsigned seed, const Bytes &key, const Bytes &data) {
  WriteBytes("v_in", data);
  int status = 0;
  std::string err = Sh(std::string(kPython) + " " + QX_VIDEO_SCRAMBLE_PY + " " + std::to_string(seed) + " " +
                           Hex(key) + " v_in v_out",
                       &status);
  EXPECT_EQ(0, status) << err;
  return ReadBytes("v_out");
}

TEST(SecuVideoTest, MatchesPythonAndRestores) {
  if (Trim(Sh(std::string(kPython) + " -c 'import cryptography; print(1)'")) != "1")
    GTEST_SKIP() << "python3-cryptography is not installed";
  struct Case {
    unsigned seed;
    Bytes key;  // exactly keyLength bytes, so a read past it shows
    size_t length;
  } cases[] = {
      {0x12345678u, Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}, 300},
      {7u, Bytes{'k', 'e', 'y', '5', '!'}, 1000},                 // short key, zero-filled
      {99u, Bytes{'a', 'b', 'c', 0, 'x', 'y'}, 40},                // key text ends at its NUL
      {1u, Random(16, 5), 262144 + 700},                           // beyond 256 KiB untouched
  };
  for (const Case &c : cases) {
    Bytes data = Random(c.length, c.seed);
    Bytes ours = data;
    Bytes key = c.key;
    ASSERT_EQ(0, qxsec_VideoEncrypt_V2308(ours.data(), static_cast<int>(ours.size()), c.seed, key.data(),
                                          static_cast<int>(key.size())));
    EXPECT_EQ(Hex(PythonScramble(c.seed, c.key, data)), Hex(ours)) << c.length;
    ASSERT_EQ(0, qxsec_VideoEncrypt_V2308(ours.data(), static_cast<int>(ours.size()), c.seed, key.data(),
                                          static_cast<int>(key.size())));
    EXPECT_EQ(data, ours);
  }
  // 300 bytes: 0-63 and 256-299 change, nothing else.
  Bytes data = Random(300, 3), scrambled = data;
  ASSERT_EQ(0, qxsec_VideoEncrypt_V2308(scrambled.data(), 300, 5, cases[0].key.data(), 16));
  for (size_t i = 0; i < 300; ++i) {
    bool inHead = i < 64 || i >= 256;
    if (!inHead) {
      EXPECT_EQ(data[i], scrambled[i]) << i;
    }
  }
  EXPECT_NE(Bytes(data.begin(), data.begin() + 64), Bytes(scrambled.begin(), scrambled.begin() + 64));
  EXPECT_NE(Bytes(data.begin() + 256, data.end()), Bytes(scrambled.begin() + 256, scrambled.end()));
  EXPECT_EQ(-2, qxsec_VideoEncrypt_V2308(nullptr, 10, 1, cases[0].key.data(), 16));
  EXPECT_EQ(-2, qxsec_VideoEncrypt_V2308(data.data(), 0, 1, cases[0].key.data(), 16));
  EXPECT_EQ(-2, qxsec_VideoEncrypt_V2308(data.data(), 10, 1, nullptr, 16));
}

}  // namespace
