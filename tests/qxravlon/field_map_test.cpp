// The field maps that drive the parse of incoming messages: conversions,
// positions after a list, the shifted form, and the two bounds checks.
#include <gtest/gtest.h>

#include <cstdint>

#include "msg/field_map.h"

namespace {

using namespace qxravlon::qxrmsg;

struct Rec {
  int32_t word;
  uint8_t byte;
  uint8_t pad[3];
  int32_t low8;
  int32_t after;
  uint16_t half;
  uint16_t tail;
};

constexpr auto kMap = MapOf<Rec>({
    QXR_FIELD(Rec, word, 0),
    QXR_FIELD(Rec, byte, 1, Conv::kByte),
    QXR_FIELD(Rec, low8, 2, Conv::kLow8),
    QXR_FIELD(Rec, after, 1, Conv::kInt, From::kAfterList),
    QXR_FIELD(Rec, half, 2, Conv::kHalf),
});

// A row past the record, or one whose width is not its conversion's, is
// refused (MapOf does not compile with such a row).
struct Small {
  int32_t only;
};
constexpr FieldRow kPastEnd[] = {MakeField(0, sizeof(Small), 4)};
constexpr FieldRow kStraddles[] = {MakeField(0, 2, 4)};
constexpr FieldRow kWideByte[] = {MakeField(0, 0, 4, Conv::kByte)};
constexpr FieldRow kNarrowWord[] = {MakeField(0, 0, 1, Conv::kInt)};
constexpr FieldRow kWideHalf[] = {MakeField(0, 0, 4, Conv::kHalf)};
static_assert(!FieldsFit<Small>(kPastEnd), "a row past the end");
static_assert(!FieldsFit<Small>(kStraddles), "a row across the end");
static_assert(!FieldsFit<Small>(kWideByte), "a byte row four bytes wide");
static_assert(!FieldsFit<Small>(kNarrowWord), "a word row one byte wide");
static_assert(!FieldsFit<Small>(kWideHalf), "a 16-bit row four bytes wide");

TEST(QxrFieldMap, ParsesByTable) {
  const char *words[] = {"7", "300", "-1"};
  char **argv = const_cast<char **>(words);
  struct Case {
    int shift;
    long long listCount;
    Rec want;
  } cases[] = {
      {0, 0, {7, 44, {}, 255, 300, 0xffff, 0}},        // low 8 and 16 bits of 300 and -1
      {0, 1, {7, 44, {}, 255, -1, 0xffff, 0}},         // the list moves its row on
      {0, 1LL << 40, {7, 44, {}, 255, 0, 0xffff, 0}},  // far past argc: missing, no overflow
      {0, -5, {7, 44, {}, 255, 0, 0xffff, 0}},         // before the first argument: missing
      {1, 0, {0, 7, {}, 44, 7, 300, 0}},               // one place earlier
      {-1, 0, {300, 255, {}, 0, -1, 0, 0}},            // one place later
  };
  for (const Case &c : cases) {
    Rec r{};
    ParseFields(MsgArgs{argv, 3, c.shift}, kMap, &r, c.listCount);
    EXPECT_EQ(c.want.word, r.word) << c.shift << " " << c.listCount;
    EXPECT_EQ(c.want.byte, r.byte) << c.shift << " " << c.listCount;
    EXPECT_EQ(0, r.pad[0] | r.pad[1] | r.pad[2]) << "a byte row writes one byte";
    EXPECT_EQ(c.want.low8, r.low8) << c.shift << " " << c.listCount;
    EXPECT_EQ(c.want.after, r.after) << c.shift << " " << c.listCount;
    EXPECT_EQ(c.want.half, r.half) << c.shift << " " << c.listCount;
    EXPECT_EQ(0, r.tail) << "a 16-bit row writes two bytes";
  }
  Rec none{1, 2, {}, 3, 4, 5, 6};
  ParseFields(MsgArgs{nullptr, 0, 0}, kMap, &none);
  EXPECT_EQ(0, none.word);
  EXPECT_EQ(0, none.after);
}

// A field beyond the first 64 KiB of a large record (the channel record is
// over 100 KiB) lands where it is named.
TEST(QxrFieldMap, FieldsFarIntoALargeRecord) {
  struct Big {
    int32_t before[20000];
    int32_t far;
  };
  static constexpr auto kBigMap = MapOf<Big>({QXR_FIELD(Big, far, 0)});
  const char *words[] = {"9"};
  static Big big{};
  ParseFields(MsgArgs{const_cast<char **>(words), 1, 0}, kBigMap, &big);
  EXPECT_EQ(9, big.far);
  for (int32_t w : big.before) ASSERT_EQ(0, w);
}

}  // namespace
