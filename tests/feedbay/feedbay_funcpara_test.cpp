// Function-parameter cache.
#include <gtest/gtest.h>

#include <cstring>

#include "feedbay_internal.h"

namespace {

// The cache gets this record through an untyped pointer, so field order and widths matter. The
// pair of type and sub is the key; the first word is left at zero.
struct Record {
  int32_t unused;
  int32_t type;
  int32_t sub;
  char value[128];
};

Record Make(int type, int sub, const char *text) {
  Record r;
  // Clearing the whole record gives the bytes behind the text a known value, which the checks
  // beyond the terminator rely on.
  std::memset(&r, 0, sizeof r);
  r.type = type;
  r.sub = sub;
  std::snprintf(r.value, sizeof r.value, "%s", text);
  return r;
}

TEST(FuncParaCache, StoreAndReadBack) {
  IpChnFuncAsInit();
  Record r = Make(9, 22, "on");
  r.value[10] = 'Z';  // past the text end: copied too
  r.value[40] = 'Q';  // past the 32-byte slot: not copied
  ASSERT_EQ(SetIpChnFuncAsData(4, 0, &r), 0);
  Record back = Make(9, 22, "");
  // Stored with 0 as the second argument and read with 99: that argument takes no part in the
  // lookup.
  ASSERT_EQ(GetIpChnFuncAsData(4, 99, &back), 0);
  EXPECT_STREQ(back.value, "on");
  EXPECT_EQ(back.value[10], 'Z');
  EXPECT_EQ(back.value[40], 0);
  Record other = Make(9, 22, "");
  GetIpChnFuncAsData(5, 0, &other);
  EXPECT_STREQ(other.value, "") << "channels are apart";
}

TEST(FuncParaCache, KeyTwelveTenHolds128Bytes) {
  IpChnFuncAsInit();
  Record r = Make(12, 10, "");
  // Fills 127 bytes and keeps the zero from Make as the last one, so a full-length copy reads back
  // with a length of 127.
  std::memset(r.value, 'k', sizeof r.value - 1);
  ASSERT_EQ(SetIpChnFuncAsData(0, 0, &r), 0);
  Record back = Make(12, 10, "");
  ASSERT_EQ(GetIpChnFuncAsData(0, 0, &back), 0);
  EXPECT_EQ(std::strlen(back.value), sizeof r.value - 1);
  // The neighbouring key is untouched by the long value.
  Record next = Make(12, 11, "");
  GetIpChnFuncAsData(0, 0, &next);
  EXPECT_STREQ(next.value, "");
}

TEST(FuncParaCache, RefusalsAndUnknownKeys) {
  IpChnFuncAsInit();
  Record r = Make(9, 0, "x");
  // Channel numbers run from 0 to 14, so 15 is the first one refused.
  for (int chn : {15, -1, 1000}) {
    EXPECT_EQ(SetIpChnFuncAsData(chn, 0, &r), -1) << chn;
    EXPECT_EQ(GetIpChnFuncAsData(chn, 0, &r), -1) << chn;
  }
  EXPECT_EQ(SetIpChnFuncAsData(0, 0, nullptr), -1);
  Record unknown = Make(9, 23, "keep");
  // An unknown key is no refusal: storing and reading both answer 0, and a caller can't tell from
  // the result that nothing was kept.
  EXPECT_EQ(SetIpChnFuncAsData(0, 0, &unknown), 0);
  EXPECT_EQ(GetIpChnFuncAsData(0, 0, &unknown), 0);
  EXPECT_STREQ(unknown.value, "keep") << "an unknown key leaves the value as it was";
  EXPECT_EQ(InitChnFunc(15), -1);
  EXPECT_EQ(InitChnFunc(-1), -1);
}

TEST(FuncParaCache, EightyNineDistinctKeysAndChannelClear) {
  IpChnFuncAsInit();
  int known = 0;
  // Offers 40 x 200 = 8000 keys, each with its own name as the value, such as "21.26". If two
  // known keys shared a slot, the earlier would read back the later one's text.
  for (int type = 0; type < 40; ++type) {
    for (int sub = 0; sub < 200; ++sub) {
      Record r = Make(type, sub, "");
      std::snprintf(r.value, sizeof r.value, "%d.%d", type, sub);
      SetIpChnFuncAsData(3, 0, &r);
    }
  }
  for (int type = 0; type < 40; ++type) {
    for (int sub = 0; sub < 200; ++sub) {
      Record r = Make(type, sub, "");
      GetIpChnFuncAsData(3, 0, &r);
      char want[32];
      std::snprintf(want, sizeof want, "%d.%d", type, sub);
      // The buffer was empty before the read, so an empty value means that the cache does not know
      // the key.
      if (r.value[0] == '\0') continue;
      EXPECT_STREQ(r.value, want) << "each key has its own slot";
      ++known;
    }
  }
  EXPECT_EQ(known, 89);
  ASSERT_EQ(InitChnFunc(3), 0);
  Record r = Make(21, 26, "");
  GetIpChnFuncAsData(3, 0, &r);
  EXPECT_STREQ(r.value, "");
}

}  // namespace
