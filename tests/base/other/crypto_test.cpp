// Digests and ciphers against independent implementations: md5sum, base64,
// Python's zlib and cryptography, openssl enc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qx_dvrmem.h"
#include "qx_md5.h"
#include "qx_test.h"
#include "qxmem.h"

// The host initialises the memory library first.
extern "C" void qx_test_before_threads(void) { QxMem_Init(); }

namespace {

using Bytes = std::vector<unsigned char>;

// The buffer of three holds two digits and the NUL that snprintf adds. "%02x" keeps leading zeros,
// so byte 0x0A becomes "0a" and the result lines up with the lowercase output of md5sum and with
// the hex that Python and openssl exchange here.
std::string Hex(const unsigned char *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}
std::string Hex(const Bytes &v) { return Hex(v.data(), v.size()); }

// The C++ standard fixes the mt19937 sequence, so one seed gives the same bytes on each run and a
// failure can be repeated. The cast keeps the low eight bits of each draw.
Bytes Random(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  Bytes v(n);
  for (auto &b : v) b = static_cast<unsigned char>(g());
  return v;
}

// A failed write is only recorded by EXPECT_TRUE, and the path is returned all the same. The loops
// below pass one name for several sizes, so they rely on WriteFile replacing the earlier content,
// and a path is good only until its name is used again.
std::string WriteTemp(const std::string &name, const Bytes &data) {
  std::string path = qxtest::WorkDir() + "/" + name;
  EXPECT_TRUE(qxtest::WriteFile(path, std::string(data.begin(), data.end())));
  return path;
}

// Only the end is stripped, because command output closes with a newline that the in-memory
// results lack. Spaces inside or in front stay.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Debian's python3 carries the cryptography module.
const char *kPython = "/usr/bin/python3";

// ---- MD5 ----

TEST(Md5, RfcSuiteAsHexText) {
  const char *suite[][2] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  for (auto &c : suite) {
    // The size passed below is 32 although the array has 33 bytes: the accepted size counts the
    // hex digits, and the NUL that EXPECT_STREQ relies on needs the extra byte. A size of 31 is
    // refused further down.
    char text[33];
    ASSERT_EQ(0, MD5_OutPutStr(text, 32, c[0], static_cast<int>(std::strlen(c[0]))));
    EXPECT_STREQ(c[1], text) << c[0];
  }
  char small[40];
  EXPECT_EQ(-1, MD5_OutPutStr(small, 31, "a", 1));
}

TEST(Md5, MatchesMd5sumOverFilesAndSlots) {
  // MD5 appends one marker byte and an eight-byte length. At 55 bytes that makes 55 + 1 + 8 = 64,
  // exactly one block, while 56 spills into a second one and 64 starts with a full block.
  for (size_t n : {size_t(1), size_t(55), size_t(56), size_t(64), size_t(1000), size_t(1100000)}) {
    Bytes data = Random(n, static_cast<unsigned>(n));
    std::string path = WriteTemp("md5in", data);
    // md5sum prints the digest followed by the file name, so only the first 32 characters are
    // compared.
    std::string want = qxtest::Run("md5sum " + path).substr(0, 32);

    unsigned char d[16];
    ASSERT_EQ(16, MD5_Encrypt(d, 16, data.data(), static_cast<int>(n)));
    EXPECT_EQ(want, Hex(d, 16)) << n;
    ASSERT_EQ(0, MD5File(path.c_str(), d));
    EXPECT_EQ(want, Hex(d, 16)) << n;
    // MD5BigFile takes no slot number, yet its data ends up in slot 0: the slot must be
    // initialised before the call and finished afterwards to obtain the digest.
    ASSERT_EQ(0, Md5BigFileInit(0));
    ASSERT_EQ(0, MD5BigFile(path.c_str()));
    ASSERT_EQ(0, Md5BigFileFinal(0, d));
    EXPECT_EQ(want, Hex(d, 16)) << n;

    // A half-finished digest saved, the slot reused, then resumed in slot 1.
    size_t half = n / 2;
    unsigned char record[88];
    ASSERT_EQ(0, Md5BigFileInit(0));
    // For n = 1 the half is 0, and an update of length 0 is refused, as the next test checks. The
    // saved record is then that of a freshly initialised slot.
    if (half) {
      ASSERT_EQ(0, Md5BigFileUpdate(0, data.data(), static_cast<int>(half)));
    }
    ASSERT_EQ(0, Md5_GetInfo(0, record));
    // Resetting slot 0 proves that the record is a copy independent of the slot. Slot 1 gets no
    // Init of its own here: Md5_SetInfo alone must put it in a state that can take the remaining n
    // - half bytes, for example 28 of 55.
    ASSERT_EQ(0, Md5BigFileInit(0));
    ASSERT_EQ(0, Md5_SetInfo(1, record));
    ASSERT_EQ(0, Md5BigFileUpdate(1, data.data() + half, static_cast<int>(n - half)));
    ASSERT_EQ(0, Md5BigFileFinal(1, d));
    EXPECT_EQ(want, Hex(d, 16)) << n;
  }
}

TEST(Md5, RefusalsAndContexts) {
  unsigned char d[16] = {1};
  // Slots 0 and 1 are the ones in use, so 2 and -1 are the nearest numbers outside the range on
  // either side.
  EXPECT_EQ(-1, Md5BigFileInit(2));
  EXPECT_EQ(-1, Md5BigFileUpdate(2, "x", 1));
  EXPECT_EQ(-1, Md5BigFileUpdate(0, nullptr, 1));
  EXPECT_EQ(-1, Md5BigFileUpdate(0, "x", 0));
  EXPECT_EQ(-1, Md5_GetInfo(-1, d));
  EXPECT_EQ(-1, Md5_SetInfo(0, nullptr));
  EXPECT_EQ(-1, Md5BigFileFinal(0, nullptr));
  // A null path counts as success with nothing read, unlike a path that cannot be opened, which
  // gives -1.
  EXPECT_EQ(0, MD5BigFile(nullptr));
  EXPECT_EQ(-1, MD5BigFile("/nonexistent/file"));
  EXPECT_EQ(-1, MD5File("/nonexistent/file", d));
  // The 7 is a marker: after the refused call it must be 0, so a caller who ignores the -1 does
  // not find an old digest in the buffer.
  d[0] = 7;
  EXPECT_EQ(-1, MD5_Encrypt(d, 15, "x", 1));
  EXPECT_EQ(0, d[0]);
  EXPECT_EQ(-1, MD5_Encrypt(d, 16, "x", 0));

  // The context comes from GetMd5Ctx and goes back through ReleaseMd5Ctx. Between them the order
  // is Init, Update, Final, and because Final wipes the state, another digest needs a new MD5Init.
  QX_MD5_CTX *ctx = GetMd5Ctx();
  ASSERT_NE(nullptr, ctx);
  MD5Init(ctx);
  MD5Update(ctx, "abc", 3);
  MD5Final(d, ctx);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Hex(d, 16));
  EXPECT_EQ(0u, ctx->state[0]);  // cleared after the final step
  ReleaseMd5Ctx(ctx);
}

TEST(Md5, DigestToBase64OfTwoTexts) {
  std::string a(100, 'a'), b(28, 'b');
  // Starting with "x" gives the check for an empty string a meaning: the refusal itself must clear
  // the output. The two lengths tried are 100 + 28 = 128, refused, and 100 + 27 = 127, accepted.
  char out[64] = "x";
  EXPECT_EQ(-1, EncryptStrToMd5ToBase64(a.data(), 100, b.data(), 28, out, sizeof out));
  EXPECT_STREQ("", out);
  ASSERT_EQ(24, EncryptStrToMd5ToBase64(a.data(), 100, b.data(), 27, out, sizeof out));
  std::string path = WriteTemp("joined", Bytes(a.begin(), a.end()));
  {
    // Append mode puts the 27 bytes of b behind the 100 of a, so openssl hashes the two texts as
    // one run. The file must be closed before the command starts, or buffered bytes could be
    // absent from it.
    FILE *f = std::fopen(path.c_str(), "ab");
    std::fwrite(b.data(), 1, 27, f);
    std::fclose(f);
  }
  std::string want = Trim(qxtest::Run("openssl dgst -md5 -binary " + path + " | base64 -w0"));
  EXPECT_EQ(want, out);
  // A digest of 16 bytes makes five groups of three and one byte over. That is 6 * 4 = 24
  // characters, the last two of them padding, which start at index 22.
  EXPECT_EQ("==", std::string(out).substr(22));
  // The null second text adds nothing, whatever its length argument of 5 says.
  EXPECT_EQ(24, EncryptStrToMd5ToBase64("", 0, nullptr, 5, out, sizeof out));  // empty a allowed
  EXPECT_EQ("1B2M2Y8AsgTpgAmY7PhCfg==", std::string(out));
  EXPECT_EQ(-1, EncryptStrToMd5ToBase64("abc", 3, nullptr, 0, out, 24));  // no room for NUL
  EXPECT_STREQ("", out);
}

// ---- base64 ----

TEST(Base64, MatchesCoreutilsBothWays) {
  // The small sizes run through each remainder of division by three, and so through zero, one and
  // two padding characters.
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(100), size_t(1001)}) {
    Bytes data = Random(n, static_cast<unsigned>(n) + 7);
    std::string path = WriteTemp("b64in", data);
    std::string want = Trim(qxtest::Run("base64 -w0 " + path));

    // Each started group of three bytes takes four characters, plus one for the NUL: n = 4 gives 2
    // * 4 + 1 = 9. The 'Z' filling would show up in the string comparison if the encoder left out
    // the NUL.
    std::vector<char> text((n + 2) / 3 * 4 + 1, 'Z');
    int len = -1;
    // Encoding is not tried for empty input, but the decoders below still run on the empty text
    // and must report 0 bytes.
    if (n > 0) {
      EXPECT_EQ(static_cast<int>(want.size()), base64_encode(text.data(), &len, data.data(), static_cast<int>(n)));
      EXPECT_EQ(want, std::string(text.data()));
      EXPECT_EQ(static_cast<int>(want.size()), len);
    }

    // The exported decoder, the bounded one, and the old text variant.
    Bytes back(n + 1, 0xEE);
    // The decoder writes a NUL behind the data, so its buffer needs n + 1 bytes. The 0xEE filling
    // makes that write visible in the check of back[n].
    EXPECT_EQ(static_cast<int>(n), base64_decode(back.data(), &len, want.c_str(), 0));
    EXPECT_EQ(static_cast<int>(n), len);
    EXPECT_EQ(Hex(data), Hex(back.data(), n));
    EXPECT_EQ(0, back[n]);
    Bytes bounded(n + 1);
    EXPECT_EQ(static_cast<int>(n), base64_decode_s(bounded.data(), static_cast<int>(n + 1), nullptr, want.c_str(), -1));
    EXPECT_EQ(Hex(data), Hex(bounded.data(), n));
  }
  // coreutils' own decoder reads what the text variant writes.
  std::string plain = "user:pa ss:word!";
  std::vector<char> text(4 * ((plain.size() + 2) / 3) + 1, 0);
  EXPECT_EQ(0, EncodeBase64(text.data(), plain.c_str()));
  // The last element of the vector is the NUL, which must not reach the file. The 16 characters of
  // plain give 24 in base64, so 24 of the 25 bytes are written.
  std::string path = WriteTemp("b64text", Bytes(text.begin(), text.end() - 1));
  EXPECT_EQ(plain, qxtest::Run("base64 -d " + path));
}

TEST(Base64, DecoderEdges) {
  unsigned char out[64];
  int len = -1;
  EXPECT_EQ(1, base64_decode(out, &len, "QQ==", 0));  // two padding characters: one byte
  EXPECT_EQ('A', out[0]);
  EXPECT_EQ(2, base64_decode(out, &len, "QUI=", 0));
  EXPECT_EQ(6, base64_decode(out, &len, "QUJD\r\nREVG", 0));  // line break after a group
  EXPECT_EQ(0, std::memcmp(out, "ABCDEF", 6));
  EXPECT_EQ(3, base64_decode(out, &len, "QUJDRE", 0));  // cut-short group ends decoding
  // This decoder still reports three bytes for the group with '*'. The bounded decoder below
  // returns -1 for the same text, so the two are not interchangeable where input errors matter.
  EXPECT_EQ(3, base64_decode(out, &len, "QU*D", 0));    // no error for a foreign character
  EXPECT_EQ(0, base64_decode(nullptr, &len, "QUJD", 0));
  EXPECT_EQ(0, base64_decode(out, nullptr, "QUJD", 0));

  // The bounded form never writes past its size and refuses garbage.
  std::memset(out, 0x55, sizeof out);
  // The 0x55 filling shows how far the refused call writes: out[0] is cleared, while out[3], the
  // first byte beyond the stated size, must keep its value.
  EXPECT_EQ(-1, base64_decode_s(out, 3, nullptr, "QUJD", -1));  // 3 bytes + NUL do not fit in 3
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(0x55, out[3]);
  EXPECT_EQ(3, base64_decode_s(out, 4, &len, "QUJD", -1));
  EXPECT_EQ(-1, base64_decode_s(out, 64, nullptr, "QU*D", -1));
  EXPECT_EQ(-1, base64_decode_s(out, 64, nullptr, "Q=JD", -1));
  EXPECT_EQ(3, base64_decode_s(out, 64, nullptr, "QUJDREVG", 4));  // length honoured
  EXPECT_EQ(1, base64_decode_s(out, 64, nullptr, "QQ==QUJD", -1));  // padding ends the data
  EXPECT_EQ(-1, base64_decode_s(out, 0, nullptr, "QUJD", -1));

  // The 512-byte variant stops at "=" and at its block's end.
  unsigned char *d = DecodeBase64("QUJDRA==");
  // The block belongs to the caller and goes back through dvrFree. The decoded data is read as a C
  // string, so the function must terminate it.
  ASSERT_NE(nullptr, d);
  EXPECT_STREQ("ABCD", reinterpret_cast<char *>(d));
  dvrFree(d);
  // Each "QQQQ" decodes to 0x41 0x04 0x10. With no zero byte among them strlen measures the whole
  // output: 511 bytes and the NUL fill the block of 512, and the rest of the 750 is dropped.
  std::string big(1000, 'Q');  // 750 bytes of 'A'-ish data
  d = DecodeBase64(big.c_str());
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(511u, std::strlen(reinterpret_cast<char *>(d)));
  dvrFree(d);
  EXPECT_EQ(nullptr, DecodeBase64(nullptr));
  EXPECT_EQ(0, FindInTable('A'));
  EXPECT_EQ(63, FindInTable('/'));
  EXPECT_EQ(64, FindInTable('='));
  // A character outside the alphabet gives the same 0 as 'A', so this result alone cannot tell a
  // valid character from a foreign one.
  EXPECT_EQ(0, FindInTable('*'));
}

// ---- CRC-32 ----

TEST(Crc32, MatchesZlib) {
  EXPECT_EQ(0xCBF43926u, GetCRCCode("123456789", 9));  // before any CRC32() call
  CRC32();
  EXPECT_EQ(0xCBF43926u, _getCRC("123456789", 9));
  EXPECT_EQ(0u, GetCRCCode(nullptr, 9));
  // Only the given number of low bits takes part: the low five of 0xF0 are 10000, which mirrored
  // are 00001. Likewise 6 is 110 in three bits and turns into 011, or 3.
  EXPECT_EQ(1u, Reflect(0xF0, 5));
  EXPECT_EQ(0x80000000u, Reflect(1, 32));
  EXPECT_EQ(0x3u, Reflect(0x6, 3));

  Bytes data = Random(5000, 3);
  std::string path = WriteTemp("crcin", data);
  std::string want = Trim(qxtest::Run(std::string(kPython) +
                                      " -c \"import sys,zlib;print(zlib.crc32(open(sys.argv[1],'rb').read()))\" " + path));
  EXPECT_EQ(want, std::to_string(GetCRCCode(data.data(), 5000)));
  // The running form leaves both inversions to the caller: start with all ones, feed the pieces in
  // order, here 1234 and 3766 bytes, and invert once at the end. Inverting between pieces would
  // spoil the result.
  uint32_t running = 0xFFFFFFFFu;
  EXPECT_EQ(1, GetCRCCodeEx(data.data(), 1234, &running));
  EXPECT_EQ(1, GetCRCCodeEx(data.data() + 1234, 5000 - 1234, &running));
  EXPECT_EQ(want, std::to_string(~running));
  EXPECT_EQ(1, GetCRCCodeEx(nullptr, 3, &running));
}

// ---- DES ----

// Standard DES through python3-cryptography (TripleDES with one key thrice)
// on bit-reversed bytes: the library numbers bits from the least significant.
unsigned char Rev(unsigned char b) {
  // Bit i moves to bit 7 - i, so 0x13 (00010011) becomes 0xC8 (11001000). Applying it twice gives
  // the byte back, which is why one function serves for both directions.
  unsigned char r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= static_cast<unsigned char>(0x80 >> i);
  return r;
}
Bytes Rev(const Bytes &v) {
  Bytes r(v);
  for (auto &b : r) b = Rev(b);
  return r;
}
Bytes FromHex(const std::string &h) {
  Bytes v;
  // An odd digit at the end is dropped, and std::stoi throws when a pair does not begin with a hex
  // digit, so callers pass only known hex text.
  for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return v;
}

// One interpreter run for all cases: each line "key data" gives one line.
std::vector<std::string> ReferenceDes(const std::vector<std::pair<Bytes, Bytes>> &cases) {
  // Triple DES encrypts, decrypts and encrypts again. With one key three times the first two steps
  // cancel out and a single DES encryption remains. ECB mode handles each block of eight bytes
  // alone.
  std::string code =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "for line in open(sys.argv[1]):\n"
      "  k, d = (bytes.fromhex(x) for x in line.split())\n"
      "  e = Cipher(algorithms.TripleDES(k * 3), modes.ECB()).encryptor()\n"
      "  print((e.update(d) + e.finalize()).hex())\n";
  std::string script = qxtest::WorkDir() + "/des.py", input = qxtest::WorkDir() + "/des.txt";
  std::string lines;
  for (const auto &c : cases) lines += Hex(Rev(c.first)) + " " + Hex(Rev(c.second)) + "\n";
  qxtest::WriteFile(script, code);
  qxtest::WriteFile(input, lines);
  int status = -1;
  // Errors go into the same text as results, so the status check can print them. Warnings are
  // silenced because a line of warning text would otherwise be parsed as hex.
  std::string out = qxtest::Run(std::string(kPython) + " -W ignore " + script + " " + input + " 2>&1", &status);
  std::vector<std::string> result;
  size_t at = 0;
  // After a failed run nothing is parsed and the result stays empty, so the comparison in the
  // calling test fails as well instead of passing unnoticed.
  while (status == 0 && at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    result.push_back(Hex(Rev(FromHex(out.substr(at, end - at)))));
    at = end + 1;
  }
  EXPECT_EQ(0, status) << out;
  return result;
}

TEST(Des, MatchesStandardDesOnBitReversedBytes) {
  if (Trim(qxtest::Run(std::string(kPython) + " -c 'import cryptography; print(1)' 2>/dev/null")) != "1")
    GTEST_SKIP() << "python3-cryptography is not installed";
  // The classic vector, carried through the bit order.
  const Bytes stdKey = FromHex("133457799bbcdff1"), stdPlain = FromHex("0123456789abcdef");
  unsigned char out[64];
  Bytes key = Rev(stdKey), plain = Rev(stdPlain);
  ASSERT_EQ(8, DES_Encrypt(out, sizeof out, key.data(), plain.data(), 8));
  EXPECT_EQ("85e813540f0ab405", Hex(Rev(Bytes(out, out + 8))));

  std::vector<std::pair<Bytes, Bytes>> cases;
  std::vector<std::string> mine;
  // The data grows from 8 to 48 bytes, which stays within the 64 of out and covers several blocks
  // under one key.
  for (unsigned seed = 1; seed <= 6; ++seed) {
    Bytes k = Random(8, seed), data = Random(8 * seed, seed + 100);
    ASSERT_EQ(static_cast<int>(data.size()),
              DES_Encrypt(out, sizeof out, k.data(), data.data(), static_cast<int>(data.size())));
    cases.emplace_back(k, data);
    mine.push_back(Hex(out, data.size()));
  }
  // A partial block is padded with zeros and its pad count before enciphering.
  Bytes k = Random(8, 9);
  const unsigned char five[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(8, DES_Encrypt(out, 8, k.data(), five, 5));
  // The reference gets the padded block spelled out: five data bytes, two zeros and the count 3.
  // It does no padding itself.
  cases.emplace_back(k, Bytes{1, 2, 3, 4, 5, 0, 0, 3});
  mine.push_back(Hex(out, 8));
  EXPECT_EQ(mine, ReferenceDes(cases));
}

TEST(Des, PaddingAndRefusals) {
  const unsigned char key[8] = {'k', 'e', 'y', '1', '2', '3', '4', '5'};
  unsigned char c[32], p[32];
  const unsigned char five[5] = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(8, DES_Encrypt(c, sizeof c, key, five, 5));
  ASSERT_EQ(5, DES_Decrypt(p, sizeof p, key, c, 8));
  EXPECT_EQ(0, std::memcmp(p, "hello", 5));

  unsigned char sixteen[16];
  for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<unsigned char>('a' + i);
  // A length that is a multiple of eight gets no padding, so decryption cannot know that this 0x02
  // is data. It takes it for a pad count and returns 16 - 2 = 14. With 'z', which is 122 and no
  // possible count, all 16 bytes come back.
  sixteen[15] = 0x02;
  ASSERT_EQ(16, DES_Encrypt(c, 16, key, sixteen, 16));  // no extra block
  EXPECT_EQ(14, DES_Decrypt(p, sizeof p, key, c, 16));  // the kept device behaviour
  sixteen[15] = 'z';
  ASSERT_EQ(16, DES_Encrypt(c, 16, key, sixteen, 16));
  EXPECT_EQ(16, DES_Decrypt(p, 16, key, c, 16));
  // A size of 15 is not below 16 - 8, so it differs from the size of 7 refused at the end. Here
  // the refusal depends on the decrypted length of 16, and the output must be cleared even so.
  EXPECT_EQ(-1, DES_Decrypt(p, 15, key, c, 16));  // does not fit: nothing left behind
  EXPECT_EQ(0, p[0]);
  EXPECT_EQ(0, p[7]);

  p[0] = 'x';
  EXPECT_EQ(-1, DES_Decrypt(p, sizeof p, key, c, 12));
  EXPECT_EQ(0, p[0]);
  p[0] = 'x';
  EXPECT_EQ(-1, DES_Encrypt(p, 7, key, five, 5));
  EXPECT_EQ(0, p[0]);
  EXPECT_EQ(-1, DES_Encrypt(p, 8, nullptr, five, 5));
  EXPECT_EQ(-1, DES_Encrypt(p, 8, key, five, 0));
  EXPECT_EQ(-1, DES_Decrypt(p, 7, key, c, 16));  // less than length - 8
}

TEST(Des, Base64Wrappers) {
  const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const char *secret = "a secret of some length";
  char text[64];
  // The 23 characters are padded to 24 cipher bytes, and those take 24 / 3 * 4 = 32 characters.
  // Decoding removes the one pad byte again and returns 23.
  int n = EncryptSrcToDesToBase64(text, sizeof text, key, reinterpret_cast<const unsigned char *>(secret),
                                  static_cast<int>(std::strlen(secret)));
  ASSERT_EQ(32, n);  // 24 cipher bytes
  EXPECT_EQ(32u, std::strlen(text));
  char back[64];
  ASSERT_EQ(static_cast<int>(std::strlen(secret)), DecodeBase64toDesToSrc(back, sizeof back, key, text, n));
  EXPECT_STREQ(secret, back);

  std::string long129(129, 'A'), long130(130, 'x');
  EXPECT_EQ(-1, DecodeBase64toDesToSrc(back, sizeof back, key, long129.c_str(), 129));
  // Empty text is a success of length 0 with an empty string, whereas the refused calls around it
  // return -1.
  EXPECT_EQ(0, DecodeBase64toDesToSrc(back, sizeof back, key, "", 0));
  EXPECT_STREQ("", back);
  EXPECT_EQ(-1, DecodeBase64toDesToSrc(back, sizeof back, key, "QUJD", 4));  // 3 bytes: not a block
  EXPECT_STREQ("", back);
  EXPECT_EQ(-1, EncryptSrcToDesToBase64(text, sizeof text, key,
                                        reinterpret_cast<const unsigned char *>(long130.data()), 130));
  EXPECT_STREQ("", text);
  EXPECT_EQ(-1, EncryptSrcToDesToBase64(text, 32, key, reinterpret_cast<const unsigned char *>(secret),
                                        static_cast<int>(std::strlen(secret))));  // no room for NUL
  EXPECT_EQ(-1, EncryptSrcToDesToBase64(text, sizeof text, key, nullptr, 3));
}

// ---- AES ----

std::string OpensslEcb(int bits, const Bytes &key, const Bytes &block) {
  std::string path = WriteTemp("aesin", block);
  // With -nopad one block in gives one block out. In od, -v stops repeated lines from being
  // shortened to an asterisk, and tr joins the bytes into the form that Hex produces.
  return Trim(qxtest::Run("openssl enc -aes-" + std::to_string(bits) + "-ecb -nopad -K " + Hex(key) +
                          " -in " + path + " | od -An -tx1 -v | tr -d ' \\n'"));
}

TEST(Aes, BlocksMatchOpenssl) {
  for (int bits : {128, 192, 256}) {
    Bytes key = Random(static_cast<size_t>(bits / 8), static_cast<unsigned>(bits)), in = Random(16, 77);
    QxAesKey k;
    ASSERT_EQ(0, set_key(&k, key.data(), bits));
    // k_len counts key words of 32 bits: 4, 6 and 8 for the three sizes.
    EXPECT_EQ(static_cast<uint32_t>(bits / 32), k.k_len);
    unsigned char out[16], back[16];
    aes_encrypt(&k, in.data(), out);
    EXPECT_EQ(OpensslEcb(bits, key, in), Hex(out, 16)) << bits;
    aes_decrypt(&k, out, back);
    EXPECT_EQ(Hex(in), Hex(back, 16));
  }
  // FIPS-197 appendix C.1.
  QxAesKey k;
  Bytes key = FromHex("000102030405060708090a0b0c0d0e0f"), in = FromHex("00112233445566778899aabbccddeeff");
  unsigned char out[16];
  ASSERT_EQ(0, set_key(&k, key.data(), 128));
  aes_encrypt(&k, in.data(), out);
  EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", Hex(out, 16));
  EXPECT_EQ(-1, set_key(&k, key.data(), 64));
  // 100 bits are a little over three words and become four, so set_key may read 16 key bytes
  // although 100 bits would fill only 13. The key here has all 16.
  EXPECT_EQ(0, set_key(&k, key.data(), 100));  // rounded up to four words
}

TEST(Aes, CounterPad) {
  const char *key = "pass";
  unsigned char expanded[17];
  // Sixteen key bytes and a closing NUL. Short keys are filled with 0xFF, so "pass" is followed by
  // twelve of them, and 17 characters are refused rather than cut.
  ASSERT_EQ(0, expand_key(reinterpret_cast<const unsigned char *>(key), 4, expanded));
  EXPECT_EQ("70617373ffffffffffffffffffffffff", Hex(expanded, 16));
  EXPECT_EQ(0, expanded[16]);
  EXPECT_EQ(-1, expand_key(reinterpret_cast<const unsigned char *>("0123456789abcdefX"), 17, expanded));

  Bytes data = Random(40, 5), buf = data;
  ASSERT_EQ(0, aes_crypt(buf.data(), 40, 0x01020304, reinterpret_cast<const unsigned char *>(key), 4));
  // The pad is AES-128 of the little-endian counter block under the filled key.
  Bytes counterBlock(16, 0);
  // 0x01020304 is stored with its lowest byte first, as 04 03 02 01, and the other twelve bytes of
  // the block stay zero.
  counterBlock[0] = 4, counterBlock[1] = 3, counterBlock[2] = 2, counterBlock[3] = 1;
  Bytes pad = FromHex(OpensslEcb(128, Bytes(expanded, expanded + 16), counterBlock));
  ASSERT_EQ(16u, pad.size());
  // One pad serves the whole call: byte 16 is combined with pad[0] again, because the counter does
  // not advance inside the buffer.
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i] ^ pad[i % 16], buf[i]) << i;
  // XOR with the same pad undoes itself, so decryption is the same call and needs the same counter
  // and key.
  ASSERT_EQ(0, aes_crypt(buf.data(), 40, 0x01020304, reinterpret_cast<const unsigned char *>(key), 4));
  EXPECT_EQ(Hex(data), Hex(buf));

  EXPECT_EQ(-1, aes_crypt(buf.data(), 40, 1, nullptr, 4));
  EXPECT_EQ(-1, aes_crypt(buf.data(), 40, 1, reinterpret_cast<const unsigned char *>("0123456789abcdefX"), 17));
  EXPECT_EQ(Hex(data), Hex(buf));
  EXPECT_EQ(0, aes_crypt(nullptr, 40, 1, reinterpret_cast<const unsigned char *>(key), 4));
}

}  // namespace
