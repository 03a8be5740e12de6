// Channel attribute setting through the channel's entry point: where each
// id goes, under which connection state, and what the host gets back.
#include <thread>

#include "feedbay_fixture.h"
#include "qx_log.h"
#include "qx_md5.h"
#include "qxhost_vca.h"

namespace fbtest {
namespace {

// Start receives this name first and kCam second, so the private plug-in sits at position 0 and
// the camera plug-in at 1. The position arguments of Connected and the server types used below
// depend on that order.
const char kPriv[] = "libqxravlon.so";
const char kCam[] = "libfakecam.so";

// The set entry takes one pointer-sized value for every id. Plain numbers travel in the pointer
// itself, while records are passed by address without this helper.
void *V(intptr_t v) { return reinterpret_cast<void *>(v); }
// Goes through the function pointer in the channel's head, as a host would, so the id routing is
// exercised and not just one inner setter.
int Set(TIpChan *c, int id, void *value) { return TIPCHAN_HEAD(c)->m_pSetAttribute(id, value, c); }

// Swapping under the fake's lock hands over the recorded calls and empties the list in one step.
// Each check therefore sees only what was recorded since the previous TakeSlots on that fake.
std::vector<SlotCall> TakeSlots(FakeState *f) {
  std::lock_guard<std::mutex> g(f->lock);
  std::vector<SlotCall> out;
  out.swap(f->slotCalls);
  return out;
}

// Runs both fakes behind the manager. A test drives a channel with Set, then reads from priv_ and
// cam_ which slot was called, with which handle, id and value, and with which bytes where a record
// was captured.
class Settings : public Intake {
 protected:
  void SetUp() override {
    Intake::SetUp();
    // The host side is reset before Start loads the plug-ins. The fakes can be looked up only
    // after that, which is why the pointers are fetched last.
    qxhost_vca_reset();
    Start(std::string(kPriv) + "*" + kCam + "*");
    priv_ = Fake(kPriv);
    cam_ = Fake(kCam);
    ASSERT_NE(priv_, nullptr);
    ASSERT_NE(cam_, nullptr);
    // Both fakes begin with connections accepted and no recorded calls or record sizes, so a test
    // that needs a record's bytes captured must set the size itself.
    for (FakeState *f : {priv_, cam_}) {
      std::lock_guard<std::mutex> g(f->lock);
      f->connectRefuses = false;
      f->slotCalls.clear();
      f->recordBytes.clear();
      f->videoSizeRecordBytes = 0;
    }
  }
  void TearDown() override {
    // The table test leaves the camera refusing connections. The flag is dropped before the base
    // class tears down, so the refusal does not outlast the test.
    for (FakeState *f : {priv_, cam_}) {
      std::lock_guard<std::mutex> g(f->lock);
      f->connectRefuses = false;
    }
    Intake::TearDown();
  }
  // A channel of plug-in `pos` that the camera reports connected.
  TIpChan *Connected(int no, int pos = 1) {
    // Channel may return null. In that case no event is sent and the null is passed on, so callers
    // assert on the result before using it.
    TIpChan *c = Channel(no, pos);
    if (c != nullptr) Event(pos, c, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
    return c;
  }
  FakeState *priv_ = nullptr, *cam_ = nullptr;
};

// The values index both the chans array of the table test and the name list in StName, so a new
// state has to be added at the same place in all three.
enum St { kConn, kConnecting, kLost, kNoHandle };
const char *StName(St s) {
  static const char *n[] = {"connected", "connecting", "lost", "no handle"};
  return n[s];
}

// One call and its expected outcome. When slot is null the loop stops after checking the result
// and the empty call list, so fwdId and arg are not looked at in those rows.
struct Row {
  int id;
  intptr_t value;
  St state;
  const char *slot;  // nullptr: nothing reaches the plug-in
  // Slots with a name of their own receive no id, and the rows expect 0 for them.
  int fwdId;         // SetAttribute and DoCmd: the id the plug-in gets
  intptr_t arg;      // the value the slot gets
  // What the host gets back. It is 1 in every row, including those where the guard stops the
  // value, so the result alone cannot show whether anything was forwarded.
  int result;
};

// Builds one channel per connection state, then runs every row against the channel of its state.
// Ids listed both as blocked in one state and as forwarded in another, such as 0x113 and 0x368,
// pin down the guard from both sides.
TEST_F(Settings, EachIdReachesItsSlotUnderItsGuard) {
  TIpChan *chans[4];
  chans[kConn] = Connected(1);
  chans[kConnecting] = Channel(2, 1);
  chans[kLost] = Connected(3);
  Event(1, chans[kLost], NVS_EVENT_CONNECT, MSG_CONNECT_ING, nullptr);  // state 3, handle kept
  {
    std::lock_guard<std::mutex> g(cam_->lock);
    // Set only after the first three channels exist, so they keep their handles and just the
    // fourth is created without one.
    cam_->connectRefuses = true;
  }
  chans[kNoHandle] = Channel(4, 1);
  for (TIpChan *c : chans) ASSERT_NE(c, nullptr);
  // The rows mean nothing unless the channels really are in these states, so the test stops here
  // if the setup did not produce them.
  ASSERT_EQ(chans[kConnecting]->m_iSata.load(), 1);
  ASSERT_EQ(chans[kLost]->m_iSata.load(), 3);
  ASSERT_EQ(chans[kNoHandle]->m_pMchan.load(), nullptr);

  // The slot value is compared at pointer width. Going through int32_t makes 0x80000003 negative,
  // so on a 64-bit build it widens to 0xFFFFFFFF80000003; widening the unsigned number directly
  // would give 0x0000000080000003 and the comparison would fail.
  const intptr_t bit31 = static_cast<intptr_t>(static_cast<int32_t>(0x80000000u | 3));
  // Guard C wants a connected channel. Guard A also passes while connecting but drops a zero
  // value, as the three 0x205 rows show. Guard L needs only a handle, so 0x7 passes on the lost
  // channel and stops without a handle. The offset 0x100000 selects the second stream: 0x5 with 3
  // arrives as 3, 0x100005 with 3 as bit31.
  const Row rows[] = {
      // Encoder values: guard C, the second stream sets bit 31.
      {0x2, 25, kConn, "SetFrameRate", 0, 25, 1},
      {0x2, 25, kConnecting, nullptr, 0, 0, 1},
      {0x100005, 3, kConn, "SetVencType", 0, bit31, 1},
      {0x5, 3, kConn, "SetVencType", 0, 3, 1},
      {0x4, 6, kConn, "SetVideoQuality", 0, 6, 1},
      {0x8, 1, kLost, nullptr, 0, 0, 1},
      {0x8, 1, kConn, "SetStreamType", 0, 1, 1},
      {0xE, 8000, kConn, "SetAudioSample", 0, 8000, 1},
      // Bit rate: guard L, any state with a handle.
      {0x7, 4096, kLost, "SetBitRate", 0, 4096, 1},
      {0x7, 4096, kNoHandle, nullptr, 0, 0, 1},
      // Through the attribute slot under another id.
      {0x14, 2, kConn, "SetAttribute", 0x12, 2, 1},
      {0x16, 2, kConn, "SetAttribute", 0x13, 2, 1},
      {0x100080, 3, kConn, "SetAttribute", 0x80, bit31, 1},
      {0x100056, 3, kConn, "SetAttribute", 0x56, 3, 1},
      // OSD and alarms: guard C; the offset changes nothing.
      {0x100, 1, kConn, "SetOsdChannnelTitleEnable", 0, 1, 1},
      {0x100100, 1, kConn, "SetOsdChannnelTitleEnable", 0, 1, 1},
      {0x113, 1, kConnecting, nullptr, 0, 0, 1},
      {0x201, 50, kConn, "SetMotionAlarmThreshold", 0, 50, 1},
      {0x220, 1, kConn, "SetInportEnable", 0, 1, 1},
      // Camera features under their own id: C, A (value required) or L.
      {0x6000, 1, kConn, "SetAttribute", 0x6000, 1, 1},
      {0x6000, 1, kConnecting, nullptr, 0, 0, 1},
      {0x205, 1, kConnecting, "SetAttribute", 0x205, 1, 1},
      {0x205, 1, kLost, nullptr, 0, 0, 1},
      {0x205, 0, kConn, nullptr, 0, 0, 1},
      {0x6004, 2, kLost, "SetAttribute", 0x6004, 2, 1},
      {0x9010, 2, kLost, "SetAttribute", 0x9010, 2, 1},
      {0x9022, 2, kLost, nullptr, 0, 0, 1},
      // Plug-in commands.
      {0x5A, 1, kConnecting, "DoCmd", 0x5A, 1, 1},
      {0x368, 1, kConnecting, nullptr, 0, 0, 1},
      {0x100C, 9, kConn, "DoCmd", 0x100C, 9, 1},
      // Kept by the manager: nothing goes out.
      {0x60, 1, kConn, nullptr, 0, 0, 1},
      {0x400, 1, kConn, nullptr, 0, 0, 1},
      {0x1054, 2, kConn, nullptr, 0, 0, 1},
      // Unlisted ids: the attribute slot whatever the state; 0x200000 + n
      // reaches it as 0x100000 + n; negative ids unchanged.
      {0x7777, 5, kNoHandle, "SetAttribute", 0x7777, 5, 1},
      {0x200001, 5, kConn, "SetAttribute", 0x100001, 5, 1},
      {-5, 5, kLost, "SetAttribute", -5, 5, 1},
  };
  // Every other forwarded id once, on the connected channel.
  std::vector<Row> all(std::begin(rows), std::end(rows));
  // Ids with a slot of their own that pass the value on unchanged; each becomes a row with value 3
  // and no forwarded id.
  const std::pair<int, const char *> slots[] = {
      {0x1, "SetInputNorm"}, {0x3, "SetIFrameRate"}, {0x6, "SetEncodeType"},
      {0x9, "SetAideoEnType"}, {0xD, "SetVideoProfile"}, {0x50, "SetVideoPara"},
      {0x51, "SetColorToGray"}, {0x101, "SetOsdChannnelTitlePara"}, {0x103, "SetOsdTitle"},
      {0x110, "SetOsdTimeEnable"}, {0x111, "SetOsdTimePara"}, {0x113, "SetOsdTime"},
      {0x120, "SetOsdTextEnable"}, {0x121, "SetOsdTextPara"}, {0x131, "SetOsdLogPara"},
      {0x141, "SetVideoCovArea"}, {0x200, "SetMotionAlarmEnable"}, {0x202, "SetMotionAlarmArea"},
      {0x210, "SetAlarmVideoLostEnanle"}};
  for (const auto &s : slots) all.push_back({s.first, 3, kConn, s.second, 0, 3, 1});
  // These reach the plug-in through the shared attribute slot under the same id, so the id serves
  // as both input and expected fwdId. 0x9022 is here because the table above shows only its
  // blocked case.
  for (int id : {0x40, 0x41, 0x42, 0x43, 0x49, 0x53, 0x88, 0x142, 0x203, 0x230, 0x401, 0x5001,
                 0x5100, 0x5107, 0x6001, 0x6005, 0x6006, 0x6007, 0x6009, 0x6010, 0x701, 0x702,
                 0x703, 0x706, 0x709, 0x70A, 0x70B, 0x70C, 0x70D, 0x9022, 0x9023})
    all.push_back({id, 3, kConn, "SetAttribute", id, 3, 1});
  all.push_back({0x368, 3, kConn, "DoCmd", 0x368, 3, 1});
  for (const Row &r : all) {
    TIpChan *c = chans[r.state];
    // Discards anything recorded before this row, so that the calls taken after Set belong to this
    // id alone.
    TakeSlots(cam_);
    const int result = Set(c, r.id, V(r.value));
    std::vector<SlotCall> calls = TakeSlots(cam_);
    SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << r.id << " " << StName(r.state));
    EXPECT_EQ(result, r.result);
    if (r.slot == nullptr) {
      // The streamed slot name is evaluated only when the expectation fails, which means the list
      // has an entry; front() is not reached on an empty list.
      EXPECT_TRUE(calls.empty()) << calls.front().slot;
      continue;
    }
    // Has to be fatal, because the lines below index the first call. A row that reaches no slot,
    // or two, ends the whole table.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, r.slot);
    // The handle must be the channel's own. For the 0x7777 row on the channel without a handle
    // this means the plug-in is called with null.
    EXPECT_EQ(calls[0].handle, c->m_pMchan.load());
    EXPECT_EQ(calls[0].id, r.fwdId);
    EXPECT_EQ(calls[0].value, r.arg);
  }
  EXPECT_EQ(chans[kConn]->m_iVideoAbstract.load(), 0) << "0x1054 stores only 0 or 1";
  // The check before this relies on the 0x1054 row having offered 2, which was not stored.
  // Offering 1 now shows that an accepted value does change the field.
  Set(chans[kConn], 0x1054, V(1));
  EXPECT_EQ(chans[kConn]->m_iVideoAbstract.load(), 1);
}

// Covers ids whose value the manager stores, or repacks into a record before calling the plug-in.
// The channel is connected for the first half and lost from the motion step on, and the later
// expectations depend on that.
TEST_F(Settings, RecordsKeptOrBuiltByTheManager) {
  TIpChan *c = Connected(1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(feedbay_SetSetAttribute(2, V(1), nullptr), -1) << "no channel record";

  // OSD position: the caller's three words and the kind; the colour record.
  int32_t pos[3] = {10, 20, 30};
  EXPECT_EQ(Set(c, 0x102, pos), 1);
  EXPECT_EQ(Set(c, 0x112, pos), 1);
  EXPECT_EQ(Set(c, 0x124, V(0xff00)), 1);
  EXPECT_EQ(Set(c, 0x102, nullptr), 1) << "a missing record is not read";
  // Four sets were made but three calls are expected: the null record returned 1 like the others
  // without reaching the camera.
  auto calls = TakeSlots(cam_);
  ASSERT_EQ(calls.size(), 3u);
  // The captured record is a run of bytes, so it is copied into words instead of being cast, which
  // avoids alignment trouble. A 16-byte record gives four words; a remainder of fewer than four
  // bytes would be dropped.
  auto words = [](const SlotCall &s) {
    std::vector<int32_t> w(s.data.size() / 4);
    std::memcpy(w.data(), s.data.data(), w.size() * 4);
    return w;
  };
  // The kind is appended as the fourth word: 2 for id 0x102 and 1 for id 0x112, with the caller's
  // three words in front unchanged.
  EXPECT_EQ(words(calls[0]), (std::vector<int32_t>{10, 20, 30, 2}));
  EXPECT_EQ(words(calls[1]), (std::vector<int32_t>{10, 20, 30, 1}));
  EXPECT_EQ(words(calls[2]), (std::vector<int32_t>{4, 0xff00}));

  // Motion enable is kept whether or not it reaches the camera.
  Event(1, c, NVS_EVENT_CONNECT, MSG_CONNECT_ING, nullptr);
  EXPECT_EQ(Set(c, 0x100200, V(1)), 1);
  EXPECT_EQ(c->m_iMDAlarmEnable.load(), 1);
  EXPECT_TRUE(TakeSlots(cam_).empty());

  // Decryption password: 20 characters in the information, 40 for the plug-in.
  const char pw[] = "abcdefghijklmnopqrstuvwxyz0123";
  EXPECT_EQ(Set(c, 0x151, const_cast<char *>(pw)), 1);
  EXPECT_STREQ(c->m_FeedbayInfor.m_strVdecPsw, "abcdefghijklmnopqrst");
  EXPECT_STREQ(c->m_FeedbayMsg.m_strVdecPsw, pw);
  // A null password is accepted with 1 but leaves the stored text alone, so this call cannot be
  // used to clear it.
  EXPECT_EQ(Set(c, 0x151, nullptr), 1);
  EXPECT_STREQ(c->m_FeedbayMsg.m_strVdecPsw, pw);

  // Id 0x259 takes the address of a word and stores what it points to, whereas 0x211 below takes
  // the number itself as the value.
  int32_t word = 77;
  EXPECT_EQ(Set(c, 0x259, &word), 1);
  EXPECT_EQ(c->m_iAlarm259.load(), 77);
  EXPECT_EQ(Set(c, 0x211, V(12)), 1);
  EXPECT_EQ(g_iVLostCnt, 12);
  // The count is a global, not a channel field, so 12 would otherwise outlive this channel.
  Set(c, 0x211, V(40));
  // The mate is given a nonzero value first, so the check can tell that setting the preference
  // also clears it to 0.
  c->m_iPreviewPreferMate.store(5);
  EXPECT_EQ(Set(c, 0x1008, V(2)), 1);
  EXPECT_EQ(c->m_iPreviewPrefer.load(), 2);
  EXPECT_EQ(c->m_iPreviewPreferMate.load(), 0);

  // The direct setters answer the plug-in or -1.
  EXPECT_EQ(inner_SetIpcC2BWLC(c, V(1)), 7);
  // The channel is still in the lost state from the motion step. The previous setter reached the
  // plug-in anyway and returned its 7, while this one demands a connection.
  EXPECT_EQ(inner_SetIpcEnLaser(c, V(1)), -1) << "not connected";
  EXPECT_EQ(inner_SetGetDataPara(nullptr, V(1)), -1);
}

// The channel belongs to plug-in 0, yet the command must arrive at plug-in 1. It carries a null
// handle, since the channel's handle belongs to another plug-in, and the caller's pointer as it
// stands.
TEST_F(Settings, OnvifOptionsGoToPluginOneWithoutHandle) {
  TIpChan *c = Connected(1, 0);
  ASSERT_NE(c, nullptr);
  int32_t mask = 5;
  EXPECT_EQ(Set(c, 0x9001, &mask), 1);
  EXPECT_EQ(Set(c, 0x9001, nullptr), 1);
  auto calls = TakeSlots(cam_);
  // Two sets but one call: the null mask is answered with 1 and not forwarded.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, "DoCmd");
  EXPECT_EQ(calls[0].id, 0x9001);
  EXPECT_EQ(calls[0].handle, nullptr);
  EXPECT_EQ(calls[0].value, reinterpret_cast<intptr_t>(&mask));
  EXPECT_TRUE(TakeSlots(priv_).empty());
}

// Id 0: the record goes to the private protocol, the code elsewhere.
TEST_F(Settings, VideoSizeAsRecordOrCodeAndTheCorridorForm) {
  TIpChan *p = Connected(1, 0);
  TIpChan *c = Connected(2, 1);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(c, nullptr);
  // 102 words of 4 bytes make the 408 bytes given to the private fake below. Word 1 holds the size
  // code that the manager reads and, for the other plug-in, passes on by itself.
  int32_t rec[102] = {};
  rec[1] = 9;
  rec[69] = 1;
  {
    std::lock_guard<std::mutex> g(priv_->lock);
    priv_->videoSizeRecordBytes = 408;
  }
  EXPECT_EQ(Set(p, 0, rec), 0);
  auto calls = TakeSlots(priv_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, "SetVideoSize");
  EXPECT_EQ(calls[0].value, reinterpret_cast<intptr_t>(rec)) << "the whole record";

  rec[1] = 5;
  // Id 0 plus the second-stream offset: code 5 becomes 0x80000005 in the argument, and the same
  // bit is written back into the caller's record. The steps below therefore assign rec[1] again
  // before reusing it.
  EXPECT_EQ(Set(c, 0x100000, rec), 0);
  calls = TakeSlots(cam_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(calls[0].value), 0x80000005u);
  EXPECT_EQ(static_cast<uint32_t>(rec[1]), 0x80000005u) << "the caller's record keeps bit 31";

  {
    std::lock_guard<std::mutex> g(cam_->lock);
    // 12 bytes is the size of CorridorSize, three 32-bit words, so the fake keeps a copy of the
    // record for the comparison below.
    cam_->recordBytes[0x9011] = 12;
  }
  // With bits 31 and 30 both set the code does not go to SetVideoSize. It is wrapped with the
  // channel number and stream type and sent as attribute 0x9011, and the plug-in's 7 comes back
  // instead of the 0 of the plain form.
  rec[1] = static_cast<int32_t>(0xC0000004u);
  EXPECT_EQ(Set(c, 0, rec), 7) << "the plug-in's answer";
  calls = TakeSlots(cam_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, "SetAttribute");
  EXPECT_EQ(calls[0].id, 0x9011);
  CorridorSize cor;
  ASSERT_EQ(calls[0].data.size(), sizeof cor);
  std::memcpy(&cor, calls[0].data.data(), sizeof cor);
  EXPECT_EQ(cor.m_iLogicChn, 2);
  EXPECT_EQ(cor.m_iStreamType, 0);
  EXPECT_EQ(cor.m_uiCorVideosize, 0xC0000004u);

  EXPECT_EQ(Set(c, 0, nullptr), 1) << "no record: nothing happens";
  Event(1, c, NVS_EVENT_CONNECT, MSG_CONNECT_ING, nullptr);
  rec[1] = 5;
  // A valid record on a lost channel is an error, unlike the null record above, which is answered
  // with 1. Neither may reach the camera.
  EXPECT_EQ(Set(c, 0, rec), -1) << "not connected";
  EXPECT_TRUE(TakeSlots(cam_).empty());
}

// Checks the encoded text at the plug-in, the length limit, and that neither the plain nor the
// encoded password appears in the log. Logging is switched on before the channel exists, so its
// output is there to search.
TEST_F(Settings, StreamPasswordIsSentAsBase64AndNeverLogged) {
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath("/dvrfile/logman"), "dbgprint=1\n"));
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath("/tmp/tty.logman"), ""));
  logman_init();
  TIpChan *c = Connected(1);
  ASSERT_NE(c, nullptr);
  const char pw[] = "Secret123456";
  EXPECT_EQ(Set(c, 0x150, const_cast<char *>(pw)), 1);
  auto calls = TakeSlots(cam_);
  ASSERT_EQ(calls.size(), 1u);
  // Built from a C string, so it reads up to the first zero byte: the encoded text has to arrive
  // terminated. Twelve input bytes give exactly 16 characters with no padding.
  const std::string encoded(reinterpret_cast<const char *>(calls[0].data.data()));
  EXPECT_EQ(encoded, "U2VjcmV0MTIzNDU2");

  // 45 bytes fit the 64-byte text; 46 are refused rather than overrun it.
  const std::string fits(45, 'p'), over(46, 'q');
  EXPECT_EQ(Set(c, 0x150, const_cast<char *>(fits.c_str())), 1);
  EXPECT_EQ(TakeSlots(cam_).size(), 1u);
  EXPECT_EQ(Set(c, 0x150, const_cast<char *>(over.c_str())), -1);
  EXPECT_TRUE(TakeSlots(cam_).empty());
  // Waits until a known piece of the output is in the file. Without it the searches below could
  // pass simply because nothing had been written yet.
  ASSERT_TRUE(qxtest::WaitFor([] {
    return qxtest::ReadFile(qxtest::RootPath("/tmp/tty.logman")).find("m_TChannel.m_iChn") !=
           std::string::npos;
  }));
  const std::string log = qxtest::ReadFile(qxtest::RootPath("/tmp/tty.logman"));
  EXPECT_EQ(log.find(pw), std::string::npos);
  EXPECT_EQ(log.find(encoded), std::string::npos);
}

// The activation goes to the plug-in the request names, with no handle, and
// the channel keeps its own plug-in and handle.
TEST_F(Settings, ActivationNeverChangesTheChannelsPlugin) {
  TIpChan *c = Connected(1, 0);
  ASSERT_NE(c, nullptr);
  // The plug-in and handle are noted before the activation, so that later checks can show neither
  // was replaced by those of the plug-in the request names.
  NvsModule *own = c->m_pModule.load();
  void *h = c->m_pMchan.load();
  unsigned char rec[560] = {};
  // The type is a 32-bit word at byte 4 of the record and names the plug-in position. It is copied
  // in because the record is a plain byte array.
  auto type = [&](int32_t t) { std::memcpy(rec + 4, &t, 4); };
  type(1);
  {
    std::lock_guard<std::mutex> g(cam_->lock);
    cam_->slotAnswer = 0;
  }
  EXPECT_EQ(Set(c, 0x1011, rec), 1);
  auto calls = TakeSlots(cam_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, "DoCmd");
  EXPECT_EQ(calls[0].id, 0x1011);
  EXPECT_EQ(calls[0].handle, nullptr);
  EXPECT_EQ(c->m_pModule.load(), own);
  // A later forward still hands the channel's plug-in its own handle.
  Set(c, 0x7777, V(1));
  // Taken from the private fake: the unlisted id must go to plug-in 0 with the old handle,
  // although the activation before it went to plug-in 1.
  calls = TakeSlots(priv_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].handle, h);

  {
    std::lock_guard<std::mutex> g(cam_->lock);
    cam_->slotAnswer = -1;
  }
  // The answers differ from the other ids: 1 means activated and 2 means failed. A refusal still
  // counts one call, while the bad types below fail without any.
  EXPECT_EQ(Set(c, 0x1011, rec), 2) << "the plug-in refused";
  EXPECT_EQ(TakeSlots(cam_).size(), 1u);
  {
    std::lock_guard<std::mutex> g(cam_->lock);
    cam_->slotAnswer = 0;
  }
  for (int32_t t : {10, -1, 3}) {  // outside 0 to 9, or an empty position
    type(t);
    // The same failure is reported as 2 through the entry point and as -1 by the inner function.
    // Type 3 lies within the range, but only positions 0 and 1 were loaded.
    EXPECT_EQ(Set(c, 0x1011, rec), 2) << t;
    EXPECT_EQ(inner_Active_Ipc(c, rec), -1) << t;
    EXPECT_EQ(c->m_pModule.load(), own);
  }
  EXPECT_EQ(inner_Active_Ipc(c, nullptr), -1);
  EXPECT_TRUE(TakeSlots(cam_).empty());
}

// Only the plug-in's 0 is an activation done: a camera that did not answer
// (-2) or any other negative is a failure. A name or password that fills
// its field lost its end and never reaches the plug-in.
TEST_F(Settings, ActivationIsDoneOnlyWhenThePluginSaysSo) {
  TIpChan *c = Connected(1, 0);
  ASSERT_NE(c, nullptr);
  // The activation record is the channel information followed directly by 40 bytes for the
  // hardware address, so both are kept in one object and its address is passed.
  struct {
    TIpChanInfor info;
    char mac[40];
  } rec{};
  rec.info.m_iServerType = 1;
  std::snprintf(rec.info.m_strUserName, sizeof rec.info.m_strUserName, "admin");
  std::snprintf(rec.info.m_strUserPsw, sizeof rec.info.m_strUserPsw, "Secret1");
  // Every answer must produce exactly one call, so a failure is reported to the host and not tried
  // again.
  for (int answer : {0, -1, -2, -3}) {
    {
      std::lock_guard<std::mutex> g(cam_->lock);
      cam_->slotAnswer = answer;
    }
    EXPECT_EQ(Set(c, CHN_ATTR_ACTIVATE, &rec), answer == 0 ? 1 : 2) << answer;
    EXPECT_EQ(TakeSlots(cam_).size(), 1u);
  }
  {
    std::lock_guard<std::mutex> g(cam_->lock);
    cam_->slotAnswer = 0;
  }
  auto full = rec;
  // Filling the whole field leaves no room for the ending zero, which is how a text that was cut
  // off looks to the manager.
  std::memset(full.info.m_strUserPsw, 'p', sizeof full.info.m_strUserPsw);
  EXPECT_EQ(Set(c, CHN_ATTR_ACTIVATE, &full), 2);
  // Restores the good password before the name is spoiled, so each refusal is caused by one field
  // alone.
  full = rec;
  std::memset(full.info.m_strUserName, 'u', sizeof full.info.m_strUserName);
  EXPECT_EQ(Set(c, CHN_ATTR_ACTIVATE, &full), 2);
  EXPECT_TRUE(TakeSlots(cam_).empty());
}

// Builds the record that brings the second stream's address, proxy and password to id 0x1053. It
// is zeroed first, so everything but these three texts is zero.
TIpChanInfor Carrier(const std::string &addr, const std::string &proxy, const std::string &pw) {
  TIpChanInfor i;
  std::memset(&i, 0, sizeof i);
  std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", addr.c_str());
  std::snprintf(i.m_strProxy, sizeof i.m_strProxy, "%s", proxy.c_str());
  std::snprintf(i.m_strVdecPsw, sizeof i.m_strVdecPsw, "%s", pw.c_str());
  return i;
}

// The three parts keep their fields whatever their length, in the set
// handler and in the second stream's start (command 1).
TEST_F(Settings, SubStreamTextKeepsItsThreePartsApart) {
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath("/dvrfile/logman"), "dbgprint=1\n"));
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath("/tmp/tty.logman"), ""));
  logman_init();
  TIpChan *c = Connected(1, 1);
  ASSERT_NE(c, nullptr);
  // Command 1 with the second-stream offset creates the second stream's channel, which 0x1053 then
  // updates. Without it there would be no m_pSIpChan to check.
  ASSERT_EQ(TIPCHAN_HEAD(c)->m_pDoCmd(0x100001, nullptr, c), 0);
  ASSERT_NE(c->m_pSIpChan.load(), nullptr);
  // An ordinary set, one with parts of 39, 39 and 20 characters, and one with an empty address. A
  // part that ran into its neighbour, or an empty one that shifted the rest, would show up as a
  // wrong field.
  const struct {
    std::string addr, proxy, pw;
  } cases[] = {
      {"10.0.0.7", "px", "subSecretPw"},
      {std::string(39, 'a'), std::string(39, 'b'), std::string(20, 'c')},
      {"", "proxy.example", "p"},
  };
  for (const auto &k : cases) {
    TIpChanInfor carrier = Carrier(k.addr, k.proxy, k.pw);
    {
      std::lock_guard<std::mutex> g(cam_->lock);
      // Cleared for each case, so the check below sees exactly one disconnect followed by one
      // connect caused by this set.
      cam_->calls.clear();
    }
    EXPECT_EQ(Set(c, 0x1053, &carrier), 0);
    TNVSITEM item;
    {
      std::lock_guard<std::mutex> g(cam_->lock);
      // Copied while the fake's lock is held, so the comparisons after the block work on a stable
      // copy.
      item = cam_->lastItem;
      EXPECT_EQ(cam_->calls, (std::vector<std::string>{"disconnect", "connect"}));
    }
    EXPECT_EQ(std::string(item.m_serIP), k.addr);
    EXPECT_EQ(std::string(item.m_serProxy), k.proxy);
    EXPECT_EQ(std::string(item.m_strVdecPsw), k.pw);
    EXPECT_EQ(std::string(c->m_pSIpChan.load()->m_FeedbayMsg.m_serIP), k.addr);
  }
  EXPECT_EQ(Set(c, 0x1053, nullptr), -1);

  // A server-type-3 channel rebuilds its second stream's address from the
  // same text when the stream starts.
  TIpChanPara para = Para(5, NVS_SERVER_TYPE_VIA_ONVIF);
  // The parts sit at fixed offsets 39 bytes apart: address at 0, proxy at 39, password at 78. The
  // copied lengths leave out the ending zero, so the split has to follow the offsets and not
  // search for a separator.
  std::memcpy(para.m_strSubStream, "10.1.1.1", 8);
  std::memcpy(para.m_strSubStream + 39, "proxy", 5);
  std::memcpy(para.m_strSubStream + 78, "pw3", 3);
  TIpChan *t = CreateChannel(&para);
  ASSERT_NE(t, nullptr);
  // This channel comes straight from CreateChannel, so the host callback is stored by hand, and
  // before the connect event is raised.
  __atomic_store_n(&TIPCHAN_HEAD(t)->m_pCallback, &HostCallback, __ATOMIC_RELEASE);
  Event(1, t, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  ASSERT_EQ(TIPCHAN_HEAD(t)->m_pDoCmd(0x100001, nullptr, t), 0);
  ASSERT_NE(t->m_pSIpChan.load(), nullptr);
  // Issued a second time now that the second stream's channel exists; the three texts are checked
  // after this start.
  TIPCHAN_HEAD(t)->m_pDoCmd(0x100001, nullptr, t);
  EXPECT_STREQ(t->m_pSIpChan.load()->m_FeedbayMsg.m_serIP, "10.1.1.1");
  EXPECT_STREQ(t->m_pSIpChan.load()->m_FeedbayMsg.m_serProxy, "proxy");
  EXPECT_STREQ(t->m_pSIpChan.load()->m_FeedbayMsg.m_strVdecPsw, "pw3");

  // The address is expected in the log and marks that the output has arrived; only then does the
  // absence of the passwords mean anything.
  ASSERT_TRUE(qxtest::WaitFor([] {
    return qxtest::ReadFile(qxtest::RootPath("/tmp/tty.logman")).find("IP = 10.0.0.7") !=
           std::string::npos;
  }));
  const std::string log = qxtest::ReadFile(qxtest::RootPath("/tmp/tty.logman"));
  EXPECT_EQ(log.find("subSecretPw"), std::string::npos);
  EXPECT_EQ(log.find("pw3"), std::string::npos);
}

// Id 0x1000 answers 0 whether or not it reconnects, so the test reads the fake's call list to tell
// the two cases apart.
TEST_F(Settings, ChannelInformationReconnectsOnlyWhenItChanged) {
  TIpChan *c = Connected(1, 1);
  ASSERT_NE(c, nullptr);
  // A copy of what the channel already holds, so handing it back is a set without a change.
  // Altering the address alone below is enough to cause the reconnect.
  TIpChanInfor info = c->m_FeedbayInfor;
  {
    std::lock_guard<std::mutex> g(cam_->lock);
    cam_->calls.clear();
  }
  EXPECT_EQ(Set(c, 0xFFF, &info), 1);
  EXPECT_EQ(Set(c, 0x1000, &info), 0);
  {
    std::lock_guard<std::mutex> g(cam_->lock);
    EXPECT_TRUE(cam_->calls.empty()) << "unchanged: no reconnect";
  }
  std::snprintf(info.m_strIp, sizeof info.m_strIp, "192.168.1.99");
  EXPECT_EQ(Set(c, 0x1000, &info), 0);
  {
    std::lock_guard<std::mutex> g(cam_->lock);
    EXPECT_EQ(cam_->calls, (std::vector<std::string>{"disconnect", "connect"}));
    EXPECT_STREQ(cam_->lastItem.m_serIP, "192.168.1.99");
  }
  EXPECT_EQ(Set(c, 0x1000, nullptr), -1);

  // Directory servers go to plug-in 0; the id answers 0 at once.
  TIpChanInitPara ddns = Config();
  std::snprintf(ddns.m_cDdnsAddr1, sizeof ddns.m_cDdnsAddr1, "ddns.example");
  {
    std::lock_guard<std::mutex> g(priv_->lock);
    // Emptied first, so the list holds just the types caused by the two sets below.
    priv_->ddnsTypes.clear();
  }
  EXPECT_EQ(Set(c, 0x1001, &ddns), 0);
  EXPECT_EQ(Set(c, 0x1057, &ddns), 0);
  std::lock_guard<std::mutex> g(priv_->lock);
  // Ids 0x1001 and 0x1057 together must produce types 1, 2 and 3 in that order, all at plug-in 0
  // although the channel itself belongs to plug-in 1.
  EXPECT_EQ(priv_->ddnsTypes, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace fbtest
