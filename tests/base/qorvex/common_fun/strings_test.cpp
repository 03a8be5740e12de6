/*
 * Exercises the string helpers: bounded copies, trimming and replacing, splitting, number and bit
 * conversions, trigger sets, character checks, process lookup, text encoding and time. Many
 * helpers work in place or write to plain arrays, so the tests fill buffers with marker values and
 * check which bytes stay untouched. Return codes are pinned exactly, because their meaning differs
 * from helper to helper: a length, a count, an index or a negative error. The time test also
 * changes two process-wide settings, TZ and the host's debug stream.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "qx_string.h"
#include "qx_test.h"
#include "qxhost.h"
#include "qxmem.h"

// The host initialises the memory library first.
extern "C" void qx_test_before_threads(void) { QxMem_Init(); }

namespace {

TEST(StringCopy, StrncopyWritesNPlusOneBytes) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(buf, strncopy(buf, "abcdefghij", 5));
  EXPECT_STREQ("abcde", buf);
  // The NUL goes to index 5, so the target needs room for n + 1 bytes, not n.
  EXPECT_EQ('x', buf[6]);  // n + 1 bytes, nothing beyond
  std::memset(buf, 'x', sizeof buf);
  strncopy(buf, "ab", 5);  // strncpy pads with NULs up to n
  EXPECT_EQ(0, std::memcmp(buf, "ab\0\0\0\0x", 7));
  std::memset(buf, 'x', sizeof buf);
  // A negative length or a null on either side must leave the buffer alone; the check below still
  // finds the filler.
  strncopy(buf, "ab", -1);
  strncopy(buf, nullptr, 3);
  strncopy(nullptr, "ab", 3);
  EXPECT_EQ('x', buf[0]);

  char small[4];
  std::memset(small, 'x', sizeof small);
  // Here the size of the target counts as well: the copy is the smaller of size - 1 and n, so 4
  // bytes hold "abc". A size of 0 writes nothing, not even a NUL.
  qx_strncpy(small, sizeof small, "abcdef", 10);
  EXPECT_STREQ("abc", small);
  qx_strncpy(small, sizeof small, "abcdef", 1);
  EXPECT_STREQ("a", small);
  qx_strncpy(small, 0, "abcdef", 10);
  EXPECT_STREQ("a", small);
}

TEST(StringCopy, TrimReplaceReverse) {
  char t[32] = "abc \t\r\n";
  // The result is the index of the last character kept, not the new length; -1 means that nothing
  // is left.
  EXPECT_EQ(2, qx_rtrim(t));
  EXPECT_STREQ("abc", t);
  char blank[8] = "  \n";
  EXPECT_EQ(-1, qx_rtrim(blank));
  EXPECT_STREQ("", blank);
  char empty[1] = "";
  EXPECT_EQ(-1, qx_rtrim(empty));

  char out[64] = {0};
  // Returns the length of the output. The inserted text contains the pattern itself and is not
  // searched again, or this would not end. The call is given no size, so the caller must make out
  // large enough.
  EXPECT_EQ(9, qx_strst("a-b-c", "-", "--+", out));
  EXPECT_STREQ("a--+b--+c", out);
  EXPECT_EQ(0, qx_strst("a-b", "", "x", out));
  EXPECT_EQ(-1, qx_strst(nullptr, "-", "x", out));

  char r[16] = "a.b.c";
  StringReplace(r, '.', '/');
  EXPECT_STREQ("a/b/c", r);

  char sub[16] = "aXbXc";
  ASSERT_EQ(0, StringReplaceSub(sub, sizeof sub, "X", "XYZ"));
  EXPECT_STREQ("aXYZbXYZc", sub);  // the search goes on after each insert
  char tight[8] = "aXbXc";
  // The full result would be "a----b----c", 11 characters. 8 bytes hold 7 of them and the NUL, and
  // the cut is still reported as 0.
  ASSERT_EQ(0, StringReplaceSub(tight, sizeof tight, "X", "----"));
  EXPECT_STREQ("a----b-", tight);  // kept within its size
  EXPECT_EQ(-1, StringReplaceSub(tight, sizeof tight, "", "x"));

  char rev[8] = "abcd";
  EXPECT_STREQ("dcba", ReverseString(rev));
  char up[8] = "aB1z";
  EXPECT_EQ(0, ConverStrLowerToUper(up));
  EXPECT_STREQ("AB1Z", up);
  EXPECT_EQ(-1, ConverStrLowerToUper(nullptr));
  EXPECT_EQ(nullptr, qx_strchr(nullptr, 'a'));
  EXPECT_STREQ("cd", qx_strchr("abcd", 'c'));

  char left[16], right[16] = "key=value=x";
  // Both helpers cut at the first separator, so the right part keeps the second '='. Without a
  // separator both give an empty text and still return 0.
  EXPECT_EQ(0, OnCharLeft("key=value=x", '=', left));
  EXPECT_STREQ("key", left);
  EXPECT_EQ(0, OnCharRight(right, '=', right));  // in place
  EXPECT_STREQ("value=x", right);
  EXPECT_EQ(0, OnCharLeft("novalue", '=', left));
  EXPECT_STREQ("", left);
  EXPECT_EQ(0, OnCharRight("novalue", '=', left));
  EXPECT_STREQ("", left);
}

TEST(StringSplit, SplitStringFieldsAndLimits) {
  char f[3][8];
  std::memset(f, 0, sizeof f);
  EXPECT_EQ(3, SplitString("ab,cd,e", ",", f, 8, 3));
  EXPECT_STREQ("ab", f[0]);
  EXPECT_STREQ("cd", f[1]);
  EXPECT_STREQ("e", f[2]);
  std::memset(f, 0, sizeof f);
  // Three fields do not fit a limit of 2, which is -3; a field that reaches its width is -2, and a
  // null text is -1.
  EXPECT_EQ(-3, SplitString("ab,cd,e", ",", f, 8, 2));
  char g[2][4];
  std::memset(g, 0, sizeof g);
  EXPECT_EQ(-2, SplitString("abcdef", ",", g, 4, 2));
  // The four characters fill the whole field and leave no room for a NUL, so this compares bytes
  // and not strings.
  EXPECT_EQ(0, std::memcmp(g[0], "abcd", 4));  // the character that reaches the limit is written
  EXPECT_EQ(0, g[1][0]);                      // and nothing after it
  EXPECT_EQ(-1, SplitString(nullptr, ",", f, 8, 3));
  EXPECT_EQ(0, SplitString("", ",", f, 8, 3));

  int seen = 0;
  auto cb = [](void *fields, int count, void *arg) -> int {
    *static_cast<int *>(arg) = count;
    // Fields lie one after another at the given width, so the second starts at byte 16. The
    // callback's return value becomes the result of SplitStrCmp.
    return std::strcmp(static_cast<char *>(fields) + 16, "two") == 0 ? 7 : -7;
  };
  EXPECT_EQ(7, SplitStrCmp("one two three", " ", 16, cb, &seen));
  EXPECT_EQ(3, seen);
  EXPECT_EQ(-1, SplitStrCmp("waytoolongfield x", " ", 4, cb, &seen));
  EXPECT_EQ(-1, SplitStrCmp("a", " ", 4, nullptr, &seen));
}

TEST(StringSplit, TokensRunsAndMatches) {
  char text[32] = "1:2:3";
  char *tok[4];
  // The tokens point into text itself, which is cut up in place, so it must be writable and
  // outlive them.
  EXPECT_EQ(3, strtoken_r(text, ":", tok, 3));
  EXPECT_STREQ("1", tok[0]);
  EXPECT_STREQ("3", tok[2]);
  char one[8] = "abc";
  EXPECT_EQ(1, strtoken_r(one, ":", tok, 3));
  EXPECT_EQ(one, tok[0]);
  char two[8] = "a:b:c";
  // With the limit reached, the unsplit rest goes into one more entry: the array needs max + 1
  // pointers. The 1 returned here comes with two filled entries, while "abc" above returns 1 for a
  // single one.
  EXPECT_EQ(1, strtoken_r(two, ":", tok, 1));  // max splits made
  EXPECT_STREQ("b:c", tok[1]);
  EXPECT_EQ(-1, strtoken_r(two, ":", tok, 0));

  const char *starts[3];
  int lens[3];
  const char buf[] = "  ab  c d ";
  // Runs of blanks count as one separator, and blanks at either end give no empty field. buf is
  // left unchanged, so each field is a start and a length and not a C string.
  EXPECT_EQ(3, qx_strnchr(buf, sizeof buf - 1, ' ', starts, lens, 2));
  EXPECT_EQ(2, lens[0]);
  EXPECT_EQ('c', *starts[1]);
  EXPECT_EQ(1, lens[2]);
  EXPECT_EQ(4, qx_strnchr("a b c d", 7, ' ', starts, lens, 1));  // counts all, records max + 1
  EXPECT_EQ(-1, qx_strnchr(buf, 0, ' ', starts, lens, 2));

  const char *names[] = {"alpha", nullptr, "42"};
  EXPECT_EQ(0, spilt_strcmp(names, 3, "alpha"));
  EXPECT_EQ(-1, spilt_strcmp(names, 3, "beta"));
  // The entries are compared as numbers here: the text "42" matches 42, and the null entry on the
  // way is passed over.
  EXPECT_EQ(0, split_intcmp(names, 3, 42));
  EXPECT_EQ(-1, split_intcmp(names, 3, 43));
}

TEST(StringNumbers, DecimalTextsToIntegers) {
  // The minimum is written as -kMax - 1 because 9223372036854775808 does not fit a long long
  // before the minus is applied.
  const long long kMax = 9223372036854775807LL, kMin = -kMax - 1;
  const struct {
    const char *text;
    long long wide;  // qx_atoll
    int narrow;      // qx_atoi: the low 32 bits of the same value
  } cases[] = {
      {nullptr, 0, 0},
      {"", 0, 0},
      {"abc", 0, 0},
      {"-", 0, 0},
      {"42", 42, 42},
      {"+7", 7, 7},
      {"-42", -42, -42},
      {" \t\n 12", 12, 12},         // leading blanks
      {"12abc", 12, 12},            // trailing text ends the number
      {"12 34", 12, 12},
      {"010", 10, 10},              // decimal, never octal
      {"0x1f", 0, 0},               // nor hexadecimal
      {"2147483647", 2147483647LL, 2147483647},
      {"2147483648", 2147483648LL, -2147483647 - 1},
      {"-2147483648", -2147483648LL, -2147483647 - 1},
      {"-2147483649", -2147483649LL, 2147483647},
      {"4294967296", 4294967296LL, 0},
      {"4294967301", 4294967301LL, 5},
      {"-4294967297", -4294967297LL, -1},
      {"9223372036854775807", kMax, -1},
      {"9223372036854775808", kMax, -1},   // past the 64-bit range: clamped
      {"99999999999999999999", kMax, -1},
      {"-9223372036854775808", kMin, 0},
      {"-9223372036854775809", kMin, 0},
      {"-99999999999999999999x", kMin, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(c.wide, qx_atoll(c.text));
    // Narrowing keeps the low 32 bits: 4294967301 is 2^32 + 5 and gives 5, the clamped maximum has
    // all of them set and gives -1, and the minimum has none and gives 0.
    EXPECT_EQ(c.narrow, qx_atoi(c.text));
  }
}

TEST(StringNumbers, ConversionsAndBits) {
  EXPECT_EQ(200, qx_atou8("200"));
  // A value outside 0 to 255 gives 0, so the result cannot tell "256" from "0".
  EXPECT_EQ(0, qx_atou8("256"));
  EXPECT_EQ(0, qx_atou8("-1"));
  char n[12];
  // The number is printed as unsigned, so -1 comes out as 2^32 - 1.
  EXPECT_STREQ("4294967295", itoa(-1, n));
  EXPECT_STREQ("123", itoa(123, n, 16));  // a base is accepted and not read
  char b64[16];
  int len = 0;
  EXPECT_EQ(4, to_base64(b64, "ab", 2, &len));
  EXPECT_STREQ("YWI=", b64);
  EXPECT_EQ(4, len);
  EXPECT_EQ(1024, pow1(2, 10));
  EXPECT_EQ(1, pow1(7, 0));
  EXPECT_EQ(0, pow1(-2, 3));

  int bits[64];
  // The lowest bit is stored first, and the result is the number of digits. 0 has none, while -1
  // takes 64, so the array needs 64 entries.
  EXPECT_EQ(3, decimal2binary(5, bits));
  EXPECT_EQ(1, bits[0]);
  EXPECT_EQ(0, bits[1]);
  EXPECT_EQ(0, decimal2binary(0, bits));
  EXPECT_EQ(64, decimal2binary(-1, bits));
  EXPECT_EQ(-2, decimal2binary(1, nullptr));
  const int b5[] = {1, 0, 1};
  EXPECT_EQ(5, binary2decimal(3, b5));
  EXPECT_EQ(-1, binary2decimal(3, nullptr));

  int many[40] = {0};
  many[0] = many[33] = 1;
  unsigned words[5] = {10, 0, 0, 0, 0};
  // Bit 33 lands in word 1 as bit 1, which gives 2. Because words are added to, a caller wanting a
  // fresh value must clear them first.
  EXPECT_EQ(0, binary2decimalEx(34, many, words));
  EXPECT_EQ(11u, words[0]);  // added to what was there
  EXPECT_EQ(2u, words[1]);
  // Five words hold 160 bits, and one more is refused.
  EXPECT_EQ(-1, binary2decimalEx(161, many, words));
  unsigned nw[2] = {0, 0};
  EXPECT_EQ(0, Netbinary2decimalEx(34, many, nw));
  EXPECT_EQ(2u, nw[1]);

  int out[64];
  // The 9 marks entries the call did not write: 5 needs bits 0 to 2, so out[3] keeps it.
  for (int &o : out) o = 9;
  const unsigned src[2] = {5, 0x80000000u};
  EXPECT_EQ(2, decimal2binaryEx(src, out, 64));
  EXPECT_EQ(1, out[0]);
  EXPECT_EQ(1, out[2]);
  EXPECT_EQ(9, out[3]);  // stops at the word's last set bit
  // Bit 31 of the second word: 32 + 31 = 63.
  EXPECT_EQ(1, out[63]);
  // out has room for 64 entries, so this request for 544 must be refused before anything is
  // written.
  EXPECT_EQ(-3, decimal2binaryEx(src, out, 17 * 32));
  EXPECT_EQ(-2, decimal2binaryEx(nullptr, out, 32));
}

TEST(StringNumbers, TriggerSets) {
  unsigned long long set[4] = {0, 0, 0, 0};
  char text[64];
  ASSERT_EQ(0, db_SetTriggerBit(set, 4));
  ASSERT_EQ(0, db_Trigger2Str(set, text));
  // Bit 4 is hexadecimal 10: the highest digit comes first and leading zeros are dropped. An empty
  // set gives an empty text, not "0".
  EXPECT_STREQ("10", text);
  EXPECT_EQ(1, db_GetTriggerBit(set, 4));
  db_SetTriggerBit(set, 255);
  db_SetTriggerBit(set, 300);  // beyond the set: nothing
  EXPECT_EQ(0, db_GetTriggerBit(set, 300));
  ASSERT_EQ(0, db_Trigger2Str(set, text));
  EXPECT_EQ(63u, std::strlen(text));  // at most 63 digits
  // Bit 255 is the top bit of the 64th digit, and the text starts with that digit.
  EXPECT_EQ('8', text[0]);
  db_ClrTriggerBit(set, 255);
  db_ClrTriggerBit(set, 4);
  ASSERT_EQ(0, db_Trigger2Str(set, text));
  EXPECT_STREQ("", text);

  unsigned long long s2[4] = {0, 0, 0, 0};
  db_Str2Trigger(s2, "1g0");  // 'g' counts as 0
  EXPECT_EQ(0x100ULL, s2[0]);
  std::string hex(70, 'F');
  hex[0] = '1';  // beyond the first 64 characters: unused
  unsigned long long s3[4] = {0, 0, 0, 0};
  db_Str2Trigger(s3, hex.c_str());
  // The first 64 characters are read, so the '1' becomes the top digit of the highest word, s3[3].
  // Reading the last 64 would give all ones.
  EXPECT_EQ(0x1FFFFFFFFFFFFFFFULL, s3[3]);
  EXPECT_EQ(~0ULL, s3[0]);
}

TEST(StringChecks, CharactersAndSearches) {
  EXPECT_EQ(1, check_string("plain text"));
  for (const char *bad : {"a#b", "a%b", "a:b", "a\\b", "a'b", "a\"b", ""}) EXPECT_EQ(0, check_string(bad)) << bad;
  EXPECT_EQ(0, check_string(nullptr));
  EXPECT_EQ(1, check_string_ascii("Hello, world!"));
  EXPECT_EQ(0, check_string_ascii("tab\there"));
  EXPECT_EQ(0, check_string_ascii("\x7f"));
  EXPECT_EQ(0, check_string_ascii("caf\xc3\xa9"));
  // Bytes above 0x7f pass here, unlike in check_string_ascii, but a space does not.
  EXPECT_EQ(1, check_visual_string("abcXYZ09\xe4\xb8\xad"));
  EXPECT_EQ(0, check_visual_string("a b"));
  EXPECT_EQ(0, check_visual_string(""));

  const char buf[] = "xxABxABzAB";
  EXPECT_EQ(2, FindPosByFlag(buf, 10, "AB", 2));
  EXPECT_EQ(-1, FindPosByFlag(buf, 10, "ABC", 3));
  // The match must also be followed by one of the two given bytes: the "AB" at 2 is followed by
  // 'x', the one at 5 by 'z'.
  EXPECT_EQ(5, FindPosByFlag_Fast(buf, 10, "AB", 2, 'z', 'q'));
  EXPECT_EQ(-1, FindPosByFlag_Fast(buf, 10, "AB", 2, 'q', 'r'));  // the last AB has no byte after it
  EXPECT_EQ(-1, FindPosByFlag(nullptr, 10, "AB", 2));
}

TEST(StringChecks, FindRunningTaskQuotesTheName) {
  int count = -1, pids[16];
  char self[64];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink adds no NUL, which is why one byte of self was kept back.
  self[n] = '\0';
  std::string name = std::strrchr(self, '/') + 1;
  ASSERT_EQ(0, qx_FindRunningTask(name.c_str(), &count, pids));
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || pids[i] == getpid();
  EXPECT_TRUE(found) << name << " " << count;

  // Quotes and the semicolon must be matched as plain characters of a name: no process has it, and
  // no file appears.
  ASSERT_EQ(0, qx_FindRunningTask("x';touch pwned;'", &count, pids));
  EXPECT_FALSE(qxtest::FileExists("pwned"));
  EXPECT_EQ(0, count);
  EXPECT_EQ(-2, qx_FindRunningTask("sh", nullptr, pids));
  EXPECT_EQ(-10, qx_FindRunningTask(std::string(32, 'a').c_str(), &count, pids));
  EXPECT_EQ(-11, qx_FindRunningTask("", &count, pids));
}

TEST(StringConvert, Gb2312ThroughTheHost) {
  char text[32] = "\xe4\xb8\xad\xe6\x96\x87";  // two Chinese characters in UTF-8
  // The text is converted in place and the new length returned: two bytes per character here,
  // three in UTF-8. The way back grows the text, so the size must be that of the whole buffer.
  EXPECT_EQ(4, qx_TextUtf8ToGB2312(1, text, sizeof text));
  EXPECT_STREQ("\xd6\xd0\xce\xc4", text);
  EXPECT_EQ(6, qx_TextGB2312ToUtf8(1, text, sizeof text));
  EXPECT_STREQ("\xe4\xb8\xad\xe6\x96\x87", text);
  char small[8] = "\xe4\xb8\xad\xe6\x96\x87";
  // A size of 3 leaves room for one two-byte character and the NUL.
  EXPECT_EQ(2, qx_TextUtf8ToGB2312(1, small, 3));  // whole characters within the size
  EXPECT_STREQ("\xd6\xd0", small);
  EXPECT_EQ(6, qx_TextUtf8ToGB2312(0, text, sizeof text));  // not enabled: the length
  EXPECT_STREQ("\xe4\xb8\xad\xe6\x96\x87", text);
}

TEST(StringTime, TextsAndTimespecs) {
  setenv("TZ", "UTC0", 1);
  tzset();
  char out[64];
  EXPECT_EQ(1709622489, StrToTime("20240305070809"));
  EXPECT_EQ(1709622489, StrToTimeEx("2024-03-05 07:08:09"));
  EXPECT_EQ(static_cast<time_t>(-1), StrToTime("2024"));
  EXPECT_STREQ("2024-03-05 07:08:09", TimeToString("Y-M-D H:I:S", out, 1709622489));
  EXPECT_STREQ("24/03/05 07.08", TimeToString("y/m/d h.i", out, 1709622489));
  EXPECT_STREQ("Sun", qx_ascWeek(0));
  EXPECT_STREQ("Sat", qx_ascWeek(6));
  EXPECT_EQ(nullptr, qx_ascWeek(7));

  timespec a{5, 100}, b{3, 200}, r{};
  // 100 ns less 200 ns borrows a second: 1000000100 - 200 = 999999900, and 5 - 3 - 1 = 1. A
  // negative difference is refused with -1.
  EXPECT_EQ(0, qx_timespec_AsubB(&a, &b, &r));
  EXPECT_EQ(1, r.tv_sec);
  EXPECT_EQ(999999900, r.tv_nsec);
  EXPECT_EQ(-1, qx_timespec_AsubB(&b, &a, &r));
  timespec c{1, 999999999}, d{0, 2};
  // The sum of 1000000001 ns carries one second and leaves 1 ns.
  EXPECT_EQ(0, qx_timespec_AaddB(&c, &d, &r));
  EXPECT_EQ(2, r.tv_sec);
  EXPECT_EQ(1, r.tv_nsec);
  EXPECT_EQ(1, qx_timespec_cmp(&a, &b));
  EXPECT_EQ(0, qx_timespec_cmp(&a, &a));
  EXPECT_EQ(-1, qx_timespec_cmp(&b, &a));

  // A null argument prints the assertion line on the host's debug stream.
  std::string path = qxtest::WorkDir() + "/debug.txt";
  fpDebugFile = std::fopen(path.c_str(), "w");
  EXPECT_EQ(-1, qx_timespec_AsubB(nullptr, &b, &r));
  // The error code gives the position of the null argument: -1, -2 or -3.
  EXPECT_EQ(-2, qx_timespec_AaddB(&a, nullptr, &r));
  EXPECT_EQ(-3, qx_timespec_AaddB(&a, &b, nullptr));
  EXPECT_EQ(-2, qx_timespec_cmp(&a, nullptr));
  // Closing flushes the log before it is read back, and the reset to null keeps later output from
  // going to a closed file.
  std::fclose(fpDebugFile);
  fpDebugFile = nullptr;
  std::string log = qxtest::ReadFile(path);
  EXPECT_NE(std::string::npos, log.find("src/common_fun: "));
  EXPECT_NE(std::string::npos, log.find("qx_timespec_AsubB: Assertion 'NULL != _pA' failed.\r\n"));
  EXPECT_NE(std::string::npos, log.find("Assertion 'NULL != _pRes' failed."));

  long long u1 = get_uptime_ms();
  EXPECT_GT(u1, 0);
  pthread_rwlock_t lock;
  EXPECT_EQ(0, qx_RWLockInit(&lock, nullptr, __func__, __LINE__));
  pthread_rwlock_destroy(&lock);
}

}  // namespace
