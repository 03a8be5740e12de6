/*
 * Checks the conversions between lists of channel numbers and several packed forms: the GUI bit
 * set, the network bit set, one flag per word and comma-separated text, along with small lookups
 * for channel kinds, audio frames and alarm links. The tests set the number of channels through
 * the host functions, which the conversions then consult, so the fixture resets that state around
 * each test. Outputs go into buffers with guard values behind or on both sides of them, which
 * turns a write outside the expected range into a failed check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "other_osd.h"
#include "qx_chaninfo.h"
#include "qxhost_sys.h"

namespace {

constexpr int kGuard = 0x5A5A5A5A;

// Resetting on both sides keeps a channel number set in one test from reaching the next, even when
// an ASSERT leaves a test early. After the reset the tests count on 16 channels.
class Channels : public testing::Test {
 protected:
  void SetUp() override { qxhost_sys_reset(); }
  void TearDown() override { qxhost_sys_reset(); }
};

// A list with guard entries after `size` of them.
struct GuardedList {
  explicit GuardedList(int size) : size(size), v(size + 8, kGuard) {}
  bool GuardsIntact() const {
    for (size_t i = size; i < v.size(); ++i)
      if (v[i] != kGuard) return false;
    return true;
  }
  // The count must lie between 0 and the size of v. The tests start it at -1, so the conversion
  // has to store a real count before this is called.
  std::vector<int> Listed(int count) const { return std::vector<int>(v.begin(), v.begin() + count); }
  int size;
  std::vector<int> v;
};

// A channel set with guard words on both sides.
template <int N>
struct GuardedSet {
  // Filling the whole object also leaves the set itself non-zero, so a conversion that only adds
  // bits without clearing the words first is caught. This works because the members are plain
  // words.
  GuardedSet() { std::memset(this, 0x5A, sizeof *this); }
  bool GuardsIntact() const {
    for (int i = 0; i < 2; ++i)
      if (before[i] != 0x5A5A5A5Au || after[i] != 0x5A5A5A5Au) return false;
    return true;
  }
  uint32_t before[2];
  uint32_t set[N];
  uint32_t after[2];
};

TEST_F(Channels, GuiSetToList) {
  // In the GUI layout the word is channel % 32 and the bit is channel / 32. Channel 37 is
  // therefore word 5, bit 1, beside channel 5 in bit 0.
  uint32_t gui[GUI_CHANNEL_WORDS] = {};
  gui[1] = 1;       // channel 1
  gui[5] = 1 | 2;   // channels 5 and 37
  gui[31] = 1;      // channel 31
  GuardedList list(32);
  int count = -1;
  // With 16 channels only bit 0 of each word is read. That drops 37 but still lists 31, because
  // the limit works in whole groups of 32. With 40 channels bit 1 is read too, and its channels
  // follow those of the first group.
  GuiChannels2DvrChannels(gui, &count, list.v.data());
  EXPECT_EQ((std::vector<int>{1, 5, 31}), list.Listed(count));  // one group for 16 channels
  EXPECT_TRUE(list.GuardsIntact());

  qxhost_set_channel_number(40);  // two groups
  GuardedList two(64);
  GuiChannels2DvrChannels(gui, &count, two.v.data());
  EXPECT_EQ((std::vector<int>{1, 5, 31, 37}), two.Listed(count));
  EXPECT_TRUE(two.GuardsIntact());

  // The first 13 entries are cleared even when nothing is chosen.
  std::memset(gui, 0, sizeof gui);
  GuardedList empty(13);
  GuiChannels2DvrChannels(gui, &count, empty.v.data());
  EXPECT_EQ(0, count);
  EXPECT_EQ(std::vector<int>(13, 0), std::vector<int>(empty.v.begin(), empty.v.begin() + 13));
  EXPECT_TRUE(empty.GuardsIntact());
}

TEST_F(Channels, FlagsAndBitWordToList) {
  uint32_t flags[20] = {};
  flags[0] = 1;
  flags[3] = 3;
  flags[4] = 2;   // bit 0 clear: not chosen
  flags[15] = 1;
  flags[16] = 1;  // beyond the 16 channels
  GuardedList list(16);
  int count = -1;
  NetChannels2DvrChannels(flags, &count, list.v.data());
  EXPECT_EQ((std::vector<int>{0, 3, 15}), list.Listed(count));
  EXPECT_TRUE(list.GuardsIntact());

  // Only bits 0..12 of the first word name channels.
  const uint32_t bits[2] = {(1u << 0) | (1u << 2) | (1u << 12) | (1u << 13) | (1u << 31), 0xFFFFFFFF};
  // The list holds exactly 13 entries, the most that bits 0 to 12 can yield, so taking bit 13 or
  // 31 would damage a guard. With five channels set below, bit 12 drops out as well.
  GuardedList thirteen(13);
  GetChnNOfromBitChn(bits, thirteen.v.data(), &count);
  EXPECT_EQ((std::vector<int>{0, 2, 12}), thirteen.Listed(count));
  EXPECT_TRUE(thirteen.GuardsIntact());
  qxhost_set_channel_number(5);
  GetChnNOfromBitChn(bits, thirteen.v.data(), &count);
  EXPECT_EQ((std::vector<int>{0, 2}), thirteen.Listed(count));
}

TEST_F(Channels, ListToSetsIgnoresRepeatsAndStrangers) {
  // A channel listed twice sets its bit once, and numbers outside the set
  // touch nothing around it.
  const int list[] = {0, 33, 33, 415, 416, -1, 1023, 1024, 64};
  // The network layout is the other way round: the word is channel / 32 and the bit channel % 32.
  // Channel 415 is word 12, bit 31. Adding the bit of 33 twice instead of setting it would give 4,
  // which means 34.
  GuardedSet<NET_CHANNEL_WORDS> net;
  DvrChannels2NetChannels(9, list, net.set);
  EXPECT_EQ(1u, net.set[0]);
  EXPECT_EQ(2u, net.set[1]);  // 33, not 34
  EXPECT_EQ(1u, net.set[2]);
  EXPECT_EQ(0x80000000u, net.set[12]);
  for (int w = 3; w < 12; ++w) EXPECT_EQ(0u, net.set[w]);
  EXPECT_TRUE(net.GuardsIntact());

  // The GUI set reaches further, so the same list gives more bits: 416 = 13 * 32 is word 0, bit
  // 13, and 1023 is word 31, bit 31. Only -1 and 1024 fall outside.
  GuardedSet<GUI_CHANNEL_WORDS> gui;
  DvrChannels2GuiChannels(9, list, gui.set);
  EXPECT_EQ(1u | (1u << 2) | (1u << 13), gui.set[0]);  // 0, 64 and 416
  EXPECT_EQ(2u, gui.set[1]);                           // 33 once
  EXPECT_EQ((1u << 12) | (1u << 31), gui.set[31]);     // 415 and 1023
  EXPECT_TRUE(gui.GuardsIntact());

  // Round trip through the GUI layout.
  qxhost_set_channel_number(64);
  const int chosen[] = {2, 9, 40, 63};
  uint32_t set[GUI_CHANNEL_WORDS];
  DvrChannels2GuiChannels(4, chosen, set);
  int back[64] = {};
  int count = 0;
  GuiChannels2DvrChannels(set, &count, back);
  EXPECT_EQ((std::vector<int>{2, 9, 40, 63}), std::vector<int>(back, back + count));
}

TEST_F(Channels, CountsTextsAndKinds) {
  const uint32_t words[3] = {0xF, 0x3, 0x80000001};
  EXPECT_EQ(3 + 2 + 1, GetChnNumFromChannellist(words, 3));  // bits 0..2 of each
  EXPECT_EQ(0, GetChnNumFromChannellist(nullptr, 3));

  uint32_t bits[GUI_CHANNEL_WORDS] = {};
  bits[0] = (1u << 1) | (1u << 3);
  char text[32];
  int n = -1;
  struct {
    int count, base;
    const char *text;
    int n;
  } const cases[] = {{0, 0, "1,3", 2}, {5, 0, "5", 5}, {0, 2, "3,5", 2}, {0, 11, "12", 1}, {0, -2, "0", 0}};
  // A count above zero is written out itself and the bits are ignored, as in "5". Otherwise the
  // base is added to each bit number: with base 11, bit 1 gives 12, while bit 3 would give 14 and
  // is left out.
  for (const auto &c : cases) {
    ASSERT_EQ(0, GenerateChannellist(c.count, c.base, bits, text, sizeof text, &n)) << c.text;
    EXPECT_STREQ(c.text, text);
    EXPECT_EQ(c.n, n) << c.text;
  }
  bits[0] = 0;
  bits[1] = 1;  // channel 32: never listed
  // A set whose only channel cannot be listed gives an empty text, but a set with no bits at all
  // gives "0". Callers must expect both.
  ASSERT_EQ(0, GenerateChannellist(0, 0, bits, text, sizeof text, nullptr));
  EXPECT_STREQ("", text);
  std::memset(bits, 0, sizeof bits);
  ASSERT_EQ(0, GenerateChannellist(0, 0, bits, text, sizeof text, &n));
  EXPECT_STREQ("0", text);
  // Ten single digits, four numbers of two digits and 13 commas make 10 + 8 + 13 = 31 characters.
  // With the NUL 32 bytes are needed, so 31 is refused.
  bits[0] = 0x3FFF;  // "0,1,...,13": 31 characters
  EXPECT_EQ(-1, GenerateChannellist(0, 0, bits, text, 31, nullptr));
  EXPECT_EQ(0, GenerateChannellist(0, 0, bits, text, 32, nullptr));
  EXPECT_STREQ("0,1,2,3,4,5,6,7,8,9,10,11,12,13", text);
  EXPECT_EQ(-1, GenerateChannellist(-1, 0, bits, text, sizeof text, nullptr));
  EXPECT_EQ(-1, GenerateChannellist(0, 0, nullptr, text, sizeof text, nullptr));

  struct {
    int channel, kind, number;
  } const kinds[] = {{0, 0, 0},  {15, 0, 15}, {16, 3, 0}, {20, 3, 4},   {32, 1, 0},
                     {50, 2, 2}, {64, 6, 0},  {79, 6, 15}, {80, 0, 80}, {-3, 0, -3}};
  for (const auto &k : kinds) {
    // The number is preset to the channel, so the rows of kind 0 show it unchanged. In the other
    // ranges it becomes the offset from the start of the range: 20 - 16 = 4 and 79 - 64 = 15.
    int number = k.channel;
    EXPECT_EQ(k.kind, ChannelToType(k.channel, &number)) << k.channel;
    EXPECT_EQ(k.number, number) << k.channel;
  }
  // Without a place for the number the answer is 0, although channel 20 is of kind 3.
  EXPECT_EQ(0, ChannelToType(20, nullptr));
}

TEST_F(Channels, ConfiguredAudioAndAlarmLink) {
  TIpChanInfor info{};
  info.m_iEnable = 1;
  info.m_iServerType = 0;
  std::strcpy(info.m_strIp, "192.168.1.20");
  // Here 0 means configured and -1 means not. The later steps spoil one condition at a time: the
  // server type, the address, then the enable flag.
  EXPECT_EQ(0, IsIpChanConfiged(&info));
  info.m_iServerType = 6;
  EXPECT_EQ(-1, IsIpChanConfiged(&info));
  info.m_iServerType = 1;
  std::strcpy(info.m_strIp, "0.0.0.0");
  EXPECT_EQ(-1, IsIpChanConfiged(&info));
  std::strcpy(info.m_strIp, "10.0.0.1");
  info.m_iEnable = 0;
  EXPECT_EQ(-1, IsIpChanConfiged(&info));
  EXPECT_EQ(-1, IsIpChanConfiged(nullptr));

  struct {
    int type, length, samples;
  } const audio[] = {{1, 84, 80},    {0x101, 164, 160}, {2, 484, 480}, {3, 168, 320},  {5, 34, 80},
                     {37, 124, 320}, {38, 44, 80},      {7, 204, 320}, {39, 54, 80},   {21, 64, 160},
                     {22, 0, 1024},  {22, 777, 1024},   {35, 166, 320}, {36, 24, 80},  {40, 84, -1},
                     {0, 84, -1},    {1, 85, -1},       {3, 84, -1},   {4, 84, -1},    {0x1FF, 84, -1}};
  // The length has to fit the type: 84 gives 80 samples for type 1 but -1 for type 3. Type 22 is
  // the exception and gives 1024 for lengths 0 and 777 alike.
  for (const auto &a : audio)
    EXPECT_EQ(a.samples, AudioFramLenToAoPoiNum(a.type, a.length)) << a.type << " " << a.length;

  struct {
    TAlarmLink in, out;
  } const links[] = {
      {{4, 7, 1, 9}, {20, 7, 0, 0}},  {{4, 7, 2, 17}, {20, 7, 0, 1}}, {{4, 7, 0, 9}, {4, 7, 0, 9}},
      {{4, 7, 1, 10}, {4, 7, 1, 10}}, {{3, 7, 1, 9}, {3, 7, 1, 9}},
  };
  // Only the first two rows are rewritten. The others come close to them, such as 10 in place of 9
  // in the last field, and must come back byte for byte.
  for (const auto &l : links) {
    TAlarmLink r = l.in;
    AlarmLinkNvr2Web(&r);
    EXPECT_EQ(0, std::memcmp(&r, &l.out, sizeof r)) << l.in.m_iAlarmType << " " << l.in.m_iRuleNO;
  }
}

}  // namespace
