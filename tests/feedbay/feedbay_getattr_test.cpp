// Attribute reading through the channel's entry point: the stages before
// the connection gate, the plug-in queries, what the intake cached, and the
// computed ids with their time-outs (on the test's uptime).
#include "preview_fixture.h"

namespace fbtest {
namespace {

using Reading = PreviewTest;
// Put into result buffers before a read, so that a value left alone can be told from one written
// as zero.
constexpr int32_t kUntouched = 0x7A7A7A7A;

// Swapping under the fake's lock also empties its log, so a call returns only what was recorded
// since the previous one.
std::vector<SlotCall> TakeSlots(FakeState *f) {
  std::lock_guard<std::mutex> g(f->lock);
  std::vector<SlotCall> out;
  out.swap(f->slotCalls);
  return out;
}

TEST_F(Reading, WithoutAConnectionHandleOnlyTheEarlyIdsAnswer) {
  {
    std::lock_guard<std::mutex> g(cam_->lock);
    // Must be set before the channel is created, because creation already connects.
    cam_->connectRefuses = true;
  }
  TIpChan *c = Channel(1, 1);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->m_pMchan.load(), nullptr);
  // The list includes 0x7777, which has no case and answers 2 on a live channel. Here it answers
  // -1, so the connection gate comes before the id is looked up.
  for (int id : {0x5, 0xA, 0x12, 0x18, 0x220, 0x1000, 0x1007, 0x1009, 0x4000, 0x100005, 0x100502,
                 0x7777}) {
    int32_t v[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(Get(c, id, v), -1) << std::hex << id;
    EXPECT_EQ(v[0], kUntouched) << std::hex << id;
  }
  // The rate id is the exception among the refused ones: it answers -1 but still writes the third
  // word.
  int32_t rate[3] = {kUntouched, kUntouched, kUntouched};
  EXPECT_EQ(Get(c, IPCHAN_ATTR_RATE, rate), -1);
  EXPECT_EQ(rate[0], kUntouched);
  EXPECT_EQ(rate[2], IPCHAN_RATE_NONE);

  int32_t v = kUntouched;
  EXPECT_EQ(Get(c, CHN_ATTR_CONFIGURED, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(Get(c, CHN_ATTR_SEARCH_LEFT, &v), 0);
  EXPECT_EQ(v, -1) << "no search runs";
  EXPECT_EQ(Get(c, CHN_ATTR_SEARCH_TYPE, &v), 0);
  EXPECT_EQ(v, -1);
  // Starts as a non-null pointer, so reading null back proves that the getter wrote it.
  void *dc = &v;
  EXPECT_EQ(Get(c, CHN_ATTR_USER_VIDEO_DC, &dc), 0);
  EXPECT_EQ(dc, nullptr);
  // The request carries the alarm id in and the object pointer out; the pointer is the channel's
  // own, not one to a copy.
  TAlarmRequest req{FEEDBAY_ALARM_ID_COVER, nullptr};
  EXPECT_EQ(Get(c, CHN_ATTR_ALARM_OBJECT, &req), 0);
  EXPECT_EQ(req.m_pAlarm, c->m_pAlarm[FEEDBAY_ALARM_COVER]);
  // Manager-wide ids need no channel at all.
  EXPECT_EQ(feedbay_GetSetAttribute(CHN_ATTR_SEARCH_LEFT, &v, nullptr), 0);
  EXPECT_EQ(feedbay_GetSetAttribute(0x5, &v, nullptr), -1);

  // The configured flag is for the host's own channels (below 10000).
  TIpChanPara p = Para(10005, 1);
  TIpChan *high = CreateChannel(&p);
  ASSERT_NE(high, nullptr);
  // Above the limit the answer is still 0 although nothing is written, so a caller has to preset
  // the value.
  v = kUntouched;
  EXPECT_EQ(Get(high, CHN_ATTR_CONFIGURED, &v), 0);
  EXPECT_EQ(v, kUntouched);
  TIpChanPara q = Para(3, 1, "0.0.0.0");
  TIpChan *empty = CreateChannel(&q);
  EXPECT_EQ(Get(empty, CHN_ATTR_CONFIGURED, &v), 0);
  EXPECT_EQ(v, 0) << "an empty slot";
}

TEST_F(Reading, IdsWithoutACaseAnswerTwoAndWriteNothing) {
  TIpChan *c = Live(1);
  for (int id : {0x7777, 0x89 + MSG_STREAM2_OFFSET, MSG_STREAM3_OFFSET, MSG_STREAM3_OFFSET + 5,
                 0x7FFFFFFF}) {
    int32_t v = kUntouched;
    EXPECT_EQ(Get(c, id, &v), 2) << std::hex << id;
    EXPECT_EQ(v, kUntouched);
  }
  // An unknown id answers 2 even for a null value, whereas the ids with a case below answer -1.
  EXPECT_EQ(Get(c, 0x7777, nullptr), 2);
  for (int id : {0x5, 0xA, 0x1000, 0x1009, 0x6001, 0x5101})
    EXPECT_EQ(Get(c, id, nullptr), -1) << std::hex << id << ": a NULL value";
  // The traffic-camera ids above the six known ones write nothing.
  int32_t its[2] = {9, 16};
  Event(1, c, NVS_EVENT_PARAM, MSG_ITS_PARAM3, its);
  int32_t v = kUntouched;
  EXPECT_EQ(Get(c, 0x4006, &v), 0);
  EXPECT_EQ(v, kUntouched);
}

TEST_F(Reading, PluginQueriesAskTheChannelsPlugin) {
  TIpChan *c = Live(1);
  {
    std::lock_guard<std::mutex> g(cam_->lock);
    // A non-zero answer separates the queries that pass the plug-in's result on from the short
    // ones, which answer 0 whatever the plug-in returned.
    cam_->getAttrAnswer = 3;
    cam_->slotCalls.clear();
  }
  struct Row {
    // asked is the id that must arrive at the plug-in and result what the caller must get. They
    // differ where the getter translates: 0x220 goes out as 0x250, and 0x100081 loses its stream
    // offset while 0x100080 keeps it.
    int id, asked, result;
  };
  const Row rows[] = {
      {0x18, 0x18, 3},         {0x43, 0x43, 3},         {0x80, 0x80, 3},
      {0x100080, 0x100080, 3},  // the id as received
      {0x100081, 0x81, 3},     {0x220, 0x250, 3},        {0x3C8, 0x3C8, 3},
      {0x1087, 0x1087, 3},     {0x1088, 0x1088, 3},      {0x5106, 0x5106, 3},
      {0x6006, 0x6006, 3},     {0x6007, 0x6007, 0},      // short queries answer 0
      {0x6009, 0x6009, 0},     {0x6010, 0x6010, 0},
  };
  for (const Row &r : rows) {
    int32_t v = 0;
    EXPECT_EQ(Get(c, r.id, &v), r.result) << std::hex << r.id;
    EXPECT_EQ(v, 0x5a5a) << "the plug-in wrote the value";
    std::vector<SlotCall> s = TakeSlots(cam_);
    ASSERT_EQ(s.size(), 1u) << std::hex << r.id;
    EXPECT_EQ(s[0].slot, "GetAttribute");
    EXPECT_EQ(s[0].id, r.asked);
    EXPECT_EQ(s[0].handle, c->m_pMchan.load());
  }
  // The two groups differ in their refusals: a null value gives -2 for 0x1087 and -1 for 0x6009,
  // and a lost connection gives -3 and -1.
  EXPECT_EQ(Get(c, 0x1087, nullptr), -2);
  EXPECT_EQ(Get(c, 0x6009, nullptr), -1);
  Event(1, c, NVS_EVENT_CONNECT, MSG_CONNECT_ING, nullptr);  // lost, handle kept
  int32_t v = 0;
  EXPECT_EQ(Get(c, 0x1087, &v), -3);
  EXPECT_EQ(Get(c, 0x6009, &v), -1);
  // Covers the four refused reads above: none of them reached the plug-in, even though its handle
  // was still there.
  EXPECT_TRUE(TakeSlots(cam_).empty());

  // 0x57 goes to the attribute slot, 0x9FFFE asks for 0x9030 then 0x9031.
  TIpChan *d = Live(2);
  // Drops the calls that bringing the second channel up may have logged, so the count of three
  // below is exact.
  TakeSlots(cam_);
  EXPECT_EQ(Get(d, CHN_ATTR_ENCODER_FIGURES, nullptr), 7);
  EXPECT_EQ(Get(d, CHN_ATTR_DZ_ASK, nullptr), 3);
  std::vector<SlotCall> s = TakeSlots(cam_);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].slot, "SetAttribute");
  EXPECT_EQ(s[0].id, 0x57);
  EXPECT_EQ(s[1].id, 0x9030);
  EXPECT_EQ(s[2].id, 0x9031);
}

TEST_F(Reading, CachedIdsAnswerWhatTheReportsLeft) {
  TIpChan *c = Live(1);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_START + MSG_STREAM2_OFFSET, nullptr), 0);
  TIpChan *s = c->m_pSIpChan.load();
  Event(1, s, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  // Differs from the main stream's picture, so 0x10000A has to answer 640 x 360 while 0xA still
  // answers 1280 x 720.
  int32_t dim[4] = {640, 360, kH265, 15};
  Event(1, s, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, dim);
  for (auto kv : std::vector<std::pair<int, int>>{
           {9, 3}, {0xE, 8000}, {0x42, 7}, {0x55, 9}, {0x6000, 1}, {0x6001, 2}, {0x6002, 1},
           {0x9002, 4}, {0x603, 6}})
    Event(1, c, NVS_EVENT_PARAM, kv.first, V(kv.second));
  Event(1, c, NVS_EVENT_ALARM, 0x200, V(1));
  Event(1, c, NVS_EVENT_ALARM, 0x258, V(5));
  int32_t w6[6] = {1, 2, 3, 4, 5, 6}, w2[2] = {8, 9}, a3[3] = {11, 12, 13}, a4[4] = {14, 15, 16, 17};
  Event(1, c, NVS_EVENT_PARAM, 0x5001, w6);
  Event(1, c, NVS_EVENT_PARAM, 0x6003, w6);
  Event(1, c, NVS_EVENT_PARAM, 0x5100, w2);
  Event(1, c, NVS_EVENT_PARAM, 0x9030, a3);
  Event(1, c, NVS_EVENT_PARAM, 0x9031, a4);
  char version[80] = "V5.6.7 build 230101";
  Event(1, c, NVS_EVENT_PARAM, 0x1006, version);
  FrameSpec f;
  f.audioType = 1;
  f.audioNum = 1;
  f.audioLen = 164;
  // The two deliveries are what the package count of 2 below stands on, and their 164-byte audio
  // blocks are what 0x1003 reads.
  Deliver(c, BuildFrame(f));
  Deliver(c, BuildFrame(f));

  struct Row {
    int id;
    std::vector<int32_t> words;
  };
  const Row rows[] = {
      {0x5, {21}},         {0x100005, {23}},  {0x9, {3}},         {0xA, {1280, 720}},
      {0x10000A, {640, 360}}, {0xE, {8000}},   {0x10000E, {8000}}, {0x42, {7}},
      {0x55, {9}},         {0x200, {1}},      {0x258, {5}},       {0x603, {0}},
      {0x850, {1}},        {0x1003, {164}},   {0x1005, {6}},      {0x1200, {1}},
      {0x101200, {1}},     {0x5001, {1, 2, 3, 4, 5, 6}}, {0x6003, {1, 2, 3, 4, 5, 6}},
      {0x5100, {8, 9}},    {0x6000, {1}},     {0x6001, {2}},      {0x6002, {1}},
      {0x9002, {4}},       {0x65, {1}},       {0x12, {0}},
  };
  for (const Row &r : rows) {
    // One word longer than the expected value; the spare word must keep the pattern, which catches
    // a getter that writes too much.
    std::vector<int32_t> v(r.words.size() + 1, kUntouched);
    EXPECT_EQ(Get(c, r.id, v.data()), 0) << std::hex << r.id;
    std::vector<int32_t> head(v.begin(), v.end() - 1);
    EXPECT_EQ(head, r.words) << std::hex << r.id;
    EXPECT_EQ(v.back(), kUntouched) << std::hex << r.id << ": nothing beyond the value";
  }
  char text[256];
  ASSERT_EQ(Get(c, CHN_ATTR_VERSION, text), 0);
  EXPECT_STREQ(text, version);
  // The getter hands out a pointer instead of filling a buffer. Behind it lie seven words: three
  // from the 0x9030 report, then four from 0x9031.
  int32_t *copies = nullptr;
  ASSERT_EQ(Get(c, CHN_ATTR_DZ_COPY, &copies), 0);
  EXPECT_EQ(std::vector<int32_t>(copies, copies + 7), std::vector<int32_t>({11, 12, 13, 14, 15, 16, 17}));
  TIpChanInfor info;
  ASSERT_EQ(Get(c, CHN_ATTR_CHANNEL_INFO, &info), 0);
  EXPECT_EQ(std::memcmp(&info, &c->m_FeedbayInfor, sizeof info), 0);
  // Used in both directions: the stream index goes in and the count comes out over it, so it has
  // to be set again before the next read.
  int32_t sel = 0;
  ASSERT_EQ(Get(c, CHN_ATTR_PACK_COUNT, &sel), 0);
  EXPECT_EQ(sel, 2) << "packages the main stream delivered";
  sel = 2;
  ASSERT_EQ(Get(c, CHN_ATTR_PACK_COUNT, &sel), 0);
  EXPECT_EQ(sel, -1) << "no third stream";
  EXPECT_EQ(Get(c, CHN_ATTR_PACK_COUNT, nullptr), -2);
}

TEST_F(Reading, UpgradeProgressEndsInFailureWhenReportsStop) {
  TIpChan *c = Live(1);
  // Reading has a side effect: 0xFF and 100 are given out once and the next read answers 0, so an
  // extra call would change what the following checks see.
  auto progress = [&] {
    int32_t v = kUntouched;
    EXPECT_EQ(Get(c, CHN_ATTR_UPGRADE, &v), 0);
    return v;
  };
  EXPECT_EQ(progress(), 0);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_UPGRADE, nullptr), 0);
  uptime_ += 119;
  EXPECT_EQ(progress(), 0) << "asked for, no report yet";
  // Completes exactly 120 s, so the limit itself already counts as a time-out. The read at 119 s
  // did not restart the wait.
  uptime_ += 1;
  EXPECT_EQ(progress(), 0xFF) << "no report for 120 s";
  EXPECT_EQ(progress(), 0);

  Event(1, c, NVS_EVENT_UPGRADE, MSG_UPGRADE_PROGRESS, V(40));
  // After a report the limit is 300 s, counted from that report; reading 40 at 299 s does not
  // extend it, and one second more ends in failure.
  uptime_ += 299;
  EXPECT_EQ(progress(), 40);
  uptime_ += 1;
  EXPECT_EQ(progress(), 0xFF) << "no progress for 300 s";
  EXPECT_EQ(progress(), 0);

  Event(1, c, NVS_EVENT_UPGRADE, MSG_UPGRADE_PROGRESS, V(100));
  EXPECT_EQ(progress(), 100);
  EXPECT_EQ(progress(), 0) << "the completion is read once";
}

TEST_F(Reading, FailureReasonOfAChannel) {
  TIpChan *c = Live(1);
  struct Row {
    int state, cmd, data, vdec, wait, reason;
  };
  // Outside state 2 a positive command reason wins over the data reason, so 4 and 6 give 4; with 0
  // and 6 the data reason is taken, and with no positive one the answer is 5. In state 2 both are
  // ignored: a decoder state of -1 gives 7 even while m_iCryptWait is set, and the wait alone
  // gives 10.
  const Row rows[] = {
      {3, 4, 6, 0, 0, 4}, {3, 0, 6, 0, 0, 6}, {3, -1, 0, 0, 0, 5}, {1, 0, -2, 0, 0, 5},
      {2, 4, 6, 0, 0, 0}, {2, 0, 0, -1, 1, 7}, {2, 0, 0, 0, 1, 10},
  };
  for (const Row &r : rows) {
    {
      ChanLock l(c);  // the manager's clock reads the state under it
      c->m_iSata.store(r.state);
      c->m_iCmdFailReason.store(r.cmd);
      c->m_iDataFailReason.store(r.data);
      c->m_iVDecState.store(r.vdec);
      c->m_iCryptWait.store(r.wait);
    }
    int32_t v = kUntouched;
    ASSERT_EQ(Get(c, CHN_ATTR_FAIL_REASON, &v), 0);
    EXPECT_EQ(v, r.reason) << "state " << r.state << " reasons " << r.cmd << "," << r.data;
  }
  // The last row leaves m_iCryptWait at 1; this puts the channel back to plainly connected before
  // it is torn down.
  ChanLock l(c);
  c->m_iSata.store(2);
  c->m_iVDecState.store(0);
  c->m_iCryptWait.store(0);
}

// The host's smart-alarm query: key, a 64-bit value in words 2 and 3, and
// three result words far into the record.
struct FaceQuery {
  // The furthest result lies at byte 7156, which is word 1789, so 1800 words are enough to hold
  // it.
  int32_t w[1800];
  FaceQuery(int32_t key, int32_t a, int32_t b) {
    // The pattern also covers the result words, so a query that finds nothing can be seen to leave
    // them alone.
    for (int32_t &x : w) x = kUntouched;
    w[0] = key;
    w[2] = a;
    w[3] = b;
  }
  int32_t r1() const { return w[7136 / 4]; }
  int32_t r2() const { return w[7140 / 4]; }
  int32_t r3() const { return w[7156 / 4]; }
};

TEST_F(Reading, SmartAlarmStateByKeyAndRule) {
  TIpChan *c = Live(1);
  // Sends a smart-alarm record of 86 words. Words 5 and 85 come back as the first two results of a
  // rule query, and words 10 and 11 are the value a face query is compared with.
  auto alarm = [&](int32_t state, int32_t type, int32_t sub, int32_t rule, int32_t w5, int32_t w85,
                   int32_t w10, int32_t w11) {
    int32_t r[86] = {};
    r[0] = state;
    r[2] = type;
    r[3] = sub;
    r[4] = rule;
    r[5] = w5;
    r[85] = w85;
    r[10] = w10;
    r[11] = w11;
    Event(1, c, NVS_EVENT_ALARM, 0x240, r);
  };
  alarm(1, 20, 20, 0, 0, 0, 0x1234, 0x5678);  // a face alarm
  // The second query differs only in its last word, so a match on the first half of the 64-bit
  // value alone would be noticed.
  FaceQuery same(0x14, 0x1234, 0x5678), other(0x14, 0x1234, 1);
  EXPECT_EQ(Get(c, CHN_ATTR_FACE_ALARM_STATE, same.w), 1);
  EXPECT_EQ(Get(c, CHN_ATTR_FACE_ALARM_STATE, other.w), 0);
  alarm(1, 4, 9, 2, 33, 44, 0, 0);  // a rule alarm of sub-kind 9: key (9 << 16) | 4
  // The key holds the sub-kind in its upper half and the alarm type in its lower: 9 and 4 make
  // 0x90004. The state is the return value, not a word of the record.
  FaceQuery rule9((9 << 16) | 4, 0, 0);
  EXPECT_EQ(Get(c, CHN_ATTR_FACE_ALARM_STATE, rule9.w), 1);
  EXPECT_EQ(rule9.r1(), 33);
  EXPECT_EQ(rule9.r2(), 44);
  alarm(5, 4, 98, 3, 0, 0, 0, 0);   // kept per rule: event 98
  alarm(0x17, 4, 62, 2, 0x21, 0x42, 0, 0);  // event 62: three bytes in one cell
  // 98 is 0x62, hence the key 0x620004. For this event the rule goes in as word 2 and comes back
  // as the third result.
  FaceQuery q98(0x620004, 3, 0);
  EXPECT_EQ(Get(c, CHN_ATTR_FACE_ALARM_STATE, q98.w), 5);
  EXPECT_EQ(q98.r3(), 3);
  // 62 is 0x3E. The state and both values were sent as three different bytes, so a wrong shift
  // when unpacking the cell would show.
  FaceQuery q62(0x3E0004, 2, 0);
  EXPECT_EQ(Get(c, CHN_ATTR_FACE_ALARM_STATE, q62.w), 0x17);
  EXPECT_EQ(q62.r1(), 0x21);
  EXPECT_EQ(q62.r2(), 0x42);
  // Rule 14 is one past the last. The query answers 0, as for an alarm that is off, and only the
  // untouched result word tells them apart.
  FaceQuery outside(0x620004, 14, 0);
  EXPECT_EQ(Get(c, CHN_ATTR_FACE_ALARM_STATE, outside.w), 0);
  EXPECT_EQ(outside.r3(), kUntouched);
  EXPECT_EQ(Get(c, CHN_ATTR_FACE_ALARM_STATE, nullptr), -2);
  Event(1, c, NVS_EVENT_CONNECT, MSG_CONNECT_ING, nullptr);
  // The same query answered 5 while connected; once the connection is lost it is refused with -3.
  EXPECT_EQ(Get(c, CHN_ATTR_FACE_ALARM_STATE, q98.w), -3);
}

TEST_F(Reading, ListsRulesAndTrafficCameraBlocks) {
  TIpChan *c = Live(1);
  int32_t buf[90];
  for (int32_t &x : buf) x = kUntouched;
  EXPECT_EQ(Get(c, CHN_ATTR_TALK_AENC_LIST, buf), 0) << "an empty list";
  EXPECT_EQ(buf[0], kUntouched);
  // Pairs of numbers ended by -1. The getter returns the number of pairs, 3 here, and does not
  // copy the end mark, so the seventh word keeps its pattern.
  int32_t list[7] = {1, 8000, 22, 16000, 3, 8000, -1};
  Event(1, c, NVS_EVENT_PARAM, CHN_ATTR_TALK_AENC_LIST, list);
  EXPECT_EQ(Get(c, CHN_ATTR_TALK_AENC_LIST, buf), 3);
  EXPECT_EQ(std::vector<int32_t>(buf, buf + 7), std::vector<int32_t>({1, 8000, 22, 16000, 3, 8000, kUntouched}));

  // The rule number travels in the upper 16 bits and the same word takes the answer; with nothing
  // linked it comes back unchanged.
  int32_t q = 3 << 16;
  ASSERT_EQ(Get(c, CHN_ATTR_GUARD_LINK_WL, &q), 0);
  EXPECT_EQ(q, 3 << 16) << "rule 3, nothing linked";
  q = 14 << 16;
  EXPECT_EQ(Get(c, CHN_ATTR_GUARD_LINK, &q), -1);

  char p0[40] = {};
  // Two 32-bit words, 1 and 2, then 32 characters that fill the text field without a terminator.
  // Reading returns 31 of them, because the last byte has to be the closing zero.
  std::memcpy(p0, "\x01\0\0\0\x02\0\0\0V1.0-its-camera-version-text-toolong", 40);
  Event(1, c, NVS_EVENT_PARAM, MSG_ITS_PARAM0, p0);
  // The first three words select the entry and the other four are its contents. With three values
  // of c to each b, the entry is 2 x 3 + 1 = 7.
  int32_t entry[7] = {0, 2, 1, 0xA, 0xB, 0xC, 0xD};  // row 0 of a, b = 2, c = 1: entry 7
  Event(1, c, NVS_EVENT_PARAM, MSG_ITS_TABLE, entry);
  unsigned char out[64];
  std::memset(out, 0xAA, sizeof out);
  ASSERT_EQ(Get(c, MSG_ITS_PARAM0, out), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[4], 2);
  EXPECT_STREQ(reinterpret_cast<char *>(out + 8), "V1.0-its-camera-version-text-to");
  int32_t read[7] = {0, 2, 1, 0, 0, 0, 0};
  ASSERT_EQ(Get(c, MSG_ITS_TABLE, read), 0);
  EXPECT_EQ(std::vector<int32_t>(read + 3, read + 7), std::vector<int32_t>({0xA, 0xB, 0xC, 0xD}));
  // One step outside on either side: b may be 0 to 3 and c 0 to 2. Without the check on c, b = 0
  // with c = 3 would land on the entry of b = 1, c = 0.
  for (auto rc : std::vector<std::pair<int, int>>{{4, 0}, {0, 3}, {-1, 0}, {0, -1}}) {
    int32_t bad[7] = {0, rc.first, rc.second, 0, 0, 0, 0};
    EXPECT_EQ(Get(c, MSG_ITS_TABLE, bad), -1) << rc.first << "," << rc.second;
  }
}

}  // namespace
}  // namespace fbtest
