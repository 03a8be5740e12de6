// Channel commands: what reaches which plug-in with which handle, the
// bookkeeping commands, the clock commands, and the debug dumps.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "preview_fixture.h"

namespace fbtest {
namespace {

using Commands = PreviewTest;
// A recognisable non-null value with no memory behind it. The tests compare it as a number, so it
// suits only commands that hand the pointer on or ignore it.
void *const kArg = reinterpret_cast<void *>(0x5150);

// Swaps the list out under the plug-in's lock, so the next call returns only what was recorded
// since this one. Several tests call it just to throw away what their set-up recorded.
std::vector<SlotCall> TakeSlots(FakeState *f) {
  std::lock_guard<std::mutex> g(f->lock);
  std::vector<SlotCall> out;
  out.swap(f->slotCalls);
  return out;
}

// The answer stays in force until it is set again, so a test that needs another one has to replace
// it.
void Answer(FakeState *f, int answer) {
  std::lock_guard<std::mutex> g(f->lock);
  f->slotAnswer = answer;
}

// Each row sends one command and checks four things: the answer, whether the plug-in was called at
// all, the id it saw, and the handle and argument that came with it. A handle of the wrong stream
// would otherwise go unnoticed, because the fake plug-in answers the same for both.
TEST_F(Commands, CameraCommandsReachTheChannelsPlugin) {
  TIpChan *c = Live(1);
  TIpChan *sub = Live(2);
  ASSERT_EQ(Cmd(sub, IPCHAN_CMD_START + MSG_STREAM2_OFFSET, nullptr), 0);
  // 4 is neither 0 nor -1, the module's own answers in this table, so a row shows whether the
  // plug-in's answer was passed on or replaced. Command 0x300 with analytics at 2 is forwarded and
  // still answers 0.
  Answer(cam_, 4);
  TakeSlots(cam_);
  enum Handle { kMain, kSub, kNone };
  struct Row {
    TIpChan *chan;
    int cmd, vca;
    void *arg;
    int fwd;  // 0: nothing reaches the plug-in
    Handle handle;
    void *fwdArg;
    int result;
  };
  // Ids of the second stream lose 0x100000 on the way: 0x100007 arrives as 7 and 0x200000 as
  // 0x100000, both with the main handle, while 0x1F0018 arrives as 0xF0018 with the stream's own.
  // 0xF0014 and 0xF0015 are renumbered to 0xF0019 and 0xF001A. A null fwdArg in a forwarded row
  // means that the caller's argument is dropped.
  const Row rows[] = {
      {c, 0x101, 0, kArg, 0x101, kMain, nullptr, 4},
      {c, 0x300, 1, kArg, 0, kMain, nullptr, 0},  // only while the camera's analytics run (2)
      {c, 0x300, 2, kArg, 0x300, kMain, nullptr, 0},
      {c, 0x301, 1, kArg, 0, kMain, nullptr, 0},
      {c, 0x301, 2, kArg, 0x301, kMain, kArg, 0},
      {c, 0x304, 0, kArg, 0, kMain, nullptr, -1},
      {c, 0x304, 2, kArg, 0x304, kMain, kArg, 4},
      {c, 0x303, 0, kArg, 0x303, kMain, kArg, 4},
      {c, 0x320, 0, kArg, 0x320, kMain, kArg, 4},
      {c, 0x2010, 0, kArg, 0x2010, kMain, kArg, 4},
      {c, 0x2020, 0, kArg, 0x2020, kMain, kArg, 4},
      {c, 0xF000A, 0, kArg, 0xF000A, kMain, nullptr, 4},
      {c, 0xF0010, 0, kArg, 0xF0010, kMain, nullptr, 4},
      {c, 0xF0013, 0, kArg, 0xF0013, kMain, kArg, 4},
      {c, 0xF0014, 0, kArg, 0xF0019, kMain, kArg, 4},
      {c, 0xF0015, 0, kArg, 0xF001A, kMain, kArg, 4},
      {c, 0xF0017, 0, kArg, 0xF0017, kMain, kArg, 4},
      {c, 0xF00F3, 0, kArg, 0xF00F3, kMain, kArg, 4},
      {c, 0x7777, 0, kArg, 0x7777, kMain, kArg, 4},  // unnamed: to the plug-in
      {c, 0x100007, 0, kArg, 0, kMain, nullptr, -1},  // no second stream
      {sub, 0x100007, 0, kArg, 7, kMain, kArg, 4},   // on the main handle
      {sub, 0x200000, 0, kArg, 0x100000, kMain, kArg, 4},
      {sub, 0x1F0018, 0, kArg, 0xF0018, kSub, kArg, 4},  // the stream's own handle
      {c, 0x2F0018, 0, kArg, 0, kMain, nullptr, -1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.cmd << " vca " << r.vca);
    r.chan->m_iVcaEnable.store(r.vca);  // the preview worker writes it too
    EXPECT_EQ(Cmd(r.chan, r.cmd, r.arg), r.result);
    std::vector<SlotCall> s = TakeSlots(cam_);
    // With nothing forwarded, the row's handle and fwdArg columns have no meaning and are not
    // compared.
    if (r.fwd == 0) {
      EXPECT_TRUE(s.empty());
      continue;
    }
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].slot, "DoCmd");
    EXPECT_EQ(s[0].id, r.fwd);
    // The second stream is a record of its own behind m_pSIpChan, with its own plug-in handle; the
    // other rows expect the handle of the channel they were sent to.
    const TIpChan *owner = r.handle == kSub ? r.chan->m_pSIpChan.load() : r.chan;
    EXPECT_EQ(s[0].handle, owner->m_pMchan.load());
    EXPECT_EQ(s[0].value, reinterpret_cast<intptr_t>(r.fwdArg));
  }

  // The MAC change goes without a connection; other camera commands do not.
  {
    // Set only now, so that the channels made above keep their connections and just the next one
    // is left without a handle.
    std::lock_guard<std::mutex> g(cam_->lock);
    cam_->connectRefuses = true;
  }
  TIpChan *off = Channel(3, 1);
  ASSERT_EQ(off->m_pMchan.load(), nullptr);
  EXPECT_EQ(Cmd(off, 0xF0013, kArg), -1);
  EXPECT_EQ(Cmd(off, 0xF0014, kArg), 4);
  // Two commands were sent and one call was recorded, which shows that the refused one never got
  // as far as the plug-in.
  std::vector<SlotCall> s = TakeSlots(cam_);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, 0xF0019);
  EXPECT_EQ(s[0].handle, nullptr);
  EXPECT_EQ(Cmd(off, IPCHAN_CMD_KEY_FRAME, nullptr), -1);

  // PTZ: the serial port is read through the record's first word.
  int32_t com = 2;
  // The port goes in as a pointer and comes out as a value: the recorded words are the fourth
  // field 3, the third field 7, then the 2 read from com. The last field arrives as the call's
  // value.
  FeedbayPtzCmd ptz{&com, 0, 7, 3, kArg};
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_PTZ, &ptz), 4);
  s = TakeSlots(cam_);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].slot, "PtzContorl");
  int32_t w[3];
  std::memcpy(w, s[0].data.data(), sizeof w);
  EXPECT_EQ(std::vector<int32_t>(w, w + 3), std::vector<int32_t>({3, 7, 2}));
  EXPECT_EQ(s[0].value, reinterpret_cast<intptr_t>(kArg));
  // A missing port pointer is answered with -1, the same as a missing record.
  ptz.m_pComNum = nullptr;
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_PTZ, &ptz), -1);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_PTZ, nullptr), -1);
}

TEST_F(Commands, NetworkCommandsGoOnlyWhereTheyBelong) {
  TIpChan *privChan = Live(1, 0);
  TIpChan *camChan = Live(2, 1);
  // All three plug-ins start with an empty list and the same answer, so a call found in any of
  // them comes from the command under test.
  for (FakeState *f : {priv_, cam_, push_}) {
    Answer(f, 4);
    TakeSlots(f);
  }
  // With the channel's handle: only to a channel of that plug-in.
  EXPECT_EQ(Cmd(camChan, 0xF00F1, kArg), -1);
  EXPECT_TRUE(TakeSlots(priv_).empty()) << "plug-in 0 never sees plug-in 1's handle";
  EXPECT_EQ(Cmd(privChan, 0xF00F1, kArg), 4);
  std::vector<SlotCall> s = TakeSlots(priv_);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].handle, privChan->m_pMchan.load());
  EXPECT_EQ(Cmd(privChan, 0xF00F2, nullptr), -1);
  EXPECT_TRUE(TakeSlots(cam_).empty());
  EXPECT_EQ(Cmd(camChan, 0xF00F2 + MSG_STREAM2_OFFSET, nullptr), 0) << "plug-in's answer not passed on";
  s = TakeSlots(cam_);
  ASSERT_EQ(s.size(), 1u);
  // Even with the second stream's offset the command travels on the channel's main handle; the
  // stream is told by the record checked below.
  EXPECT_EQ(s[0].handle, camChan->m_pMchan.load());
  ASSERT_EQ(s[0].data.size(), 4u);
  EXPECT_EQ(s[0].data[0], 1) << "the stream number";

  // Plug-in 1's IP change of a found camera, plug-in 0's IP and card settings.
  EXPECT_EQ(Cmd(privChan, 0xF000F, kArg), 4);
  s = TakeSlots(cam_);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, 0xF000F);
  EXPECT_EQ(Cmd(camChan, IPCHAN_CMD_CHANGE_IP, kArg), 4);
  EXPECT_EQ(Cmd(camChan, IPCHAN_CMD_NET_CARD, kArg), 4);
  s = TakeSlots(priv_);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].slot, "ChangeIp");
  EXPECT_EQ(s[1].slot, "SetNetCardConfig");
  EXPECT_EQ(s[1].value, reinterpret_cast<intptr_t>(kArg));

  // To every plug-in, without a handle.
  struct Wide {
    int cmd, fwd;
  };
  // The last two commands are renumbered, 0xF0011 to 0x306 and 0xF0012 to 0x307. Each plug-in
  // answers 4, yet the caller gets 0, so no single plug-in's answer is reported.
  for (Wide w : {Wide{0xF00F4, 0xF00F4}, Wide{0xF0011, 0x306}, Wide{0xF0012, 0x307}}) {
    EXPECT_EQ(Cmd(camChan, w.cmd, kArg), 0);
    for (FakeState *f : {priv_, cam_, push_}) {
      s = TakeSlots(f);
      ASSERT_EQ(s.size(), 1u) << std::hex << w.cmd;
      EXPECT_EQ(s[0].id, w.fwd);
      EXPECT_EQ(s[0].handle, nullptr);
      EXPECT_EQ(s[0].value, reinterpret_cast<intptr_t>(kArg));
    }
  }
}

TEST_F(Commands, BookkeepingAudioAndRingCommands) {
  TIpChan *c = Live(1);
  for (int id : {0x14, 0x15, 0xF0000}) EXPECT_EQ(Cmd(c, id, kArg), 2) << std::hex << id;
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_NOP, kArg), 0);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_COUNT, nullptr), 0);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_CONNECT_CHANGE, nullptr), 0);
  EXPECT_EQ(c->m_iCmdCount.load(), 1);
  EXPECT_EQ(c->m_iConnectChanges.load(), 1);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_DISPLAY_ENABLE, V(0)), -1) << "taken, answered -1";
  EXPECT_EQ(c->m_iDisplayEnable.load(), 0);
  Cmd(c, IPCHAN_CMD_DISPLAY_ENABLE, V(1));
  // Called directly because the usual way in, the channel's own function pointer, needs a channel.
  EXPECT_EQ(feedbay_DoCmd(IPCHAN_CMD_NOP, nullptr, nullptr), -1);

  // Starts at a value that is no state, so an answer of 0 that left it unwritten would show.
  int32_t up = -1;
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_STREAM_STATE, &up), 0);
  EXPECT_EQ(up, 1);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_STREAM_STATE, nullptr), -1);
  // There is no second stream to ask about until the start command below makes one.
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_STREAM_STATE + MSG_STREAM2_OFFSET, &up), -1);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_START + MSG_STREAM2_OFFSET, nullptr), 0);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_STREAM_STATE + MSG_STREAM2_OFFSET, &up), 0);
  EXPECT_EQ(up, 0) << "connecting";

  // Audio preview and rings share one user count; a detach without an
  // attach does not hide the next attach.
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_RING_DETACH, nullptr), 0);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_RING_DETACH, nullptr), 0);
  // The count stops at 0 instead of going to -2; otherwise the attaches below would only bring it
  // back up to 0 and look like no users.
  EXPECT_EQ(c->m_iRingUsers, 0);
  void *ring = ringbuf_Create(64, 1), *ring2 = ringbuf_Create(64, 1);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_RING_ATTACH + MSG_STREAM3_OFFSET, ring), -1);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_RING_ATTACH, ring), 0);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_RING_ATTACH + MSG_STREAM2_OFFSET, ring2), 0);
  EXPECT_EQ(c->m_pRing[0], ring);
  EXPECT_EQ(c->m_pRing[1], ring2);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_AUDIO_ON, V(2)), 0);
  // Two attached rings and the audio preview make three.
  EXPECT_EQ(c->m_iRingUsers, 3);
  Serve(c);
  EXPECT_EQ(qxhost_datacenter_fifos(c->m_pDataCenter[0]), 1);
  // One detach without a stream offset clears the rings of both streams.
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_RING_DETACH, nullptr), 0);
  EXPECT_EQ(c->m_pRing[0], nullptr);
  EXPECT_EQ(c->m_pRing[1], nullptr);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_AUDIO_OFF, nullptr), 0);
  EXPECT_EQ(c->m_iAudioPreview, 0);
  // Detach and audio off together take the count from 3 to 1, not to 0, although neither ring is
  // attached any more.
  EXPECT_EQ(c->m_iRingUsers, 1);
  // The test owns the rings and frees them only after the detach, when the channel no longer
  // points to them.
  ringbuf_Destroy(ring);
  ringbuf_Destroy(ring2);
}

TEST_F(Commands, ClockCommandsAnswerOneWhetherOrNotTheCameraIsReached) {
  TIpChan *c = Live(1);
  // A failing answer that must not show through: both clock commands are expected to give 1.
  Answer(cam_, -5);
  TakeSlots(cam_);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_TIME_ZONE, kArg), 1);
  struct timeval before;
  gettimeofday(&before, nullptr);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SET_TIME, nullptr), 1);
  struct timeval after;
  gettimeofday(&after, nullptr);
  std::vector<SlotCall> s = TakeSlots(cam_);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].id, IPCHAN_CMD_TIME_ZONE);
  EXPECT_EQ(s[1].slot, "SetTime");
  int32_t t[6];
  std::memcpy(t, s[1].data.data(), sizeof t);
  // The local time of the call, month 1 to 12.
  struct tm tm{};
  // mktime wants years since 1900 and months from 0, so year 2024 and month 3 become 124 and 2.
  tm.tm_year = t[0] - 1900;
  tm.tm_mon = t[1] - 1;
  tm.tm_mday = t[2];
  tm.tm_hour = t[3];
  tm.tm_min = t[4];
  tm.tm_sec = t[5];
  // Lets mktime work out whether daylight saving applies; a fixed 0 could put the result an hour
  // off in summer and outside the two readings.
  tm.tm_isdst = -1;
  const time_t set = mktime(&tm);
  EXPECT_GE(set, before.tv_sec);
  EXPECT_LE(set, after.tv_sec);

  Event(1, c, NVS_EVENT_CONNECT, MSG_CONNECT_ING, nullptr);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_TIME_ZONE, kArg), 1);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SET_TIME, nullptr), 1);
  EXPECT_TRUE(TakeSlots(cam_).empty()) << "not connected: nothing sent";
}

TEST_F(Commands, ChannelTableTextOfTheLiveRecords) {
  // The workers write their thread lines once they run.
  char empty[FEEDBAY_DUMP_SIZE];
  // Waits up to 500 times 10 ms, about 5 s, for the last worker's line. If it never comes, the
  // search below fails and prints the text.
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(inner_DumpChannels(empty), 0);
    if (std::strstr(empty, "TskFeedbayProess3\n") != nullptr) break;
    usleep(10000);
  }
  const std::string e = empty;
  const char *parts[] = {"\t\t\tIPCHANINFOR\nchn stat fail err pipchan    mchan      vdec       snap       "
                         "mVSize    sVSize    vonum ao\taudio  ip              subflag SIpChan     "
                         "fifonum lostANum PicStream  Version\n\n\t\t\tg_u64FeedbayLine[0 - 15]\n",
                         "\n\n\t\t\tdatacenter msg\nchan\tvideosrcDC  ", "TskFeedbayProess3\n",
                         "ALARM_VCA\n\t\t\tFEEDBAY SNAP\n"};
  size_t at = 0;
  for (const char *p : parts) {
    // Each search starts from the previous match, so the parts must appear in this order, not
    // merely be present.
    size_t f = e.find(p, at);
    ASSERT_NE(f, std::string::npos) << p << "\nin\n" << e;
    at = f;
  }

  // A destroyed channel leaves a hole the dump steps over.
  TIpChan *a = Live(1);
  TIpChan *b = Live(2);
  TIpChan *d = Live(3);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(DestroyChannel(a), 0);
  char dump[FEEDBAY_DUMP_SIZE];
  ASSERT_EQ(Cmd(b, IPCHAN_CMD_DUMP, dump), 0);
  const std::string t = dump;
  // The 8 is the length of "Version" and its newline, which end the column titles; the channel
  // rows follow up to the next section's title.
  const size_t head = t.find("Version\n") + 8;
  const size_t end = t.find("\n\t\t\tg_u64");
  std::vector<std::string> lines;
  for (size_t p = head; p < end;) {
    size_t n = t.find('\n', p);
    lines.push_back(t.substr(p, n - p));
    p = n + 1;
  }
  // Channel 1 is gone, and the hole leaves neither a row nor a blank line.
  ASSERT_EQ(lines.size(), 2u) << t;
  char addr[32];
  // Left-aligned in 11 places, as the table prints its pointer column, so the padding is compared
  // too.
  std::snprintf(addr, sizeof addr, "%-11p", static_cast<void *>(b));
  EXPECT_EQ(lines[0].compare(0, 4, "2   "), 0) << lines[0];
  EXPECT_NE(lines[0].find(addr), std::string::npos);
  EXPECT_NE(lines[0].find("1280*720  #*#       0     -1\t0      192.168.1.20    0"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1].compare(0, 4, "3   "), 0) << lines[1];
  (void)d;
}

TEST_F(Commands, ChannelTableTextStopsAtTheEndOfItsBuffer) {
  TIpChan *a = Live(1), *b = Live(2);
  for (TIpChan *c : {a, b}) {
    c->m_iVcaEnable.store(2);  // the preview worker writes it too
    for (auto &rule : c->m_iSmartCount) qx::FillEach(rule, 123456, 99);
  }
  // The 256 bytes past the dump's size hold a known pattern, so that a write beyond the end is
  // seen.
  std::vector<char> buf(FEEDBAY_DUMP_SIZE + 256, 0x5A);
  ASSERT_EQ(Cmd(a, IPCHAN_CMD_DUMP, buf.data()), 0);
  // The bound keeps the count inside the buffer when the terminator is missing; the length would
  // then be the full size and fail the next check.
  const size_t len = strnlen(buf.data(), FEEDBAY_DUMP_SIZE);
  EXPECT_EQ(len, FEEDBAY_DUMP_SIZE - 1u) << "filled to the last byte";
  for (size_t i = FEEDBAY_DUMP_SIZE; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0x5A) << "past the end at " << i;
  const std::string t(buf.data(), len);
  EXPECT_NE(t.find("chn:0\tr:0-e:0-s:0-c:123456  "), std::string::npos);
  EXPECT_EQ(t.find("FEEDBAY SNAP"), std::string::npos) << "stopped inside the alarm part";
  // Every ninth entry starts a line.
  const size_t first = t.find("chn:0");
  const size_t nl = t.find('\n', first);
  size_t entries = 0;
  // The search begins ahead of the first entry, so that one is counted as well.
  for (size_t p = t.find("\tr:", first); p < nl; p = t.find("\tr:", p + 1)) ++entries;
  EXPECT_EQ(entries, 8u);
}

TEST_F(Commands, PluginDebugDumps) {
  TIpChan *c = Live(1);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SIGNAL_DUMP, nullptr), -1);
  {
    std::lock_guard<std::mutex> g(priv_->lock);
    // The two plug-ins get different answers, 6 here and 8 below, so the result tells which one
    // was asked.
    priv_->debugAnswer = 6;
  }
  TakeSlots(priv_);
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SIGNAL_DUMP, fp), 6);
  std::vector<SlotCall> s = TakeSlots(priv_);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].handle, static_cast<void *>(fp));
  EXPECT_EQ(s[0].id, static_cast<int>(0x80000000u));
  NvsModule *first = gIpChanMan.m_pModule[0];
  // A plug-in without the slot gives -3, apart from the -1 for a missing file. The slot stays
  // empty for the rest of the test, which from here on asks only the other plug-in.
  first->module_GetDebug = nullptr;
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SIGNAL_DUMP, fp), -3);
  fclose(fp);

  {
    std::lock_guard<std::mutex> g(cam_->lock);
    cam_->debugAnswer = 8;
  }
  int32_t value = 0;
  FeedbayDebugCmd byName{"libfakecam.so", &value, 9};
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_DEBUG, &byName), 8);
  s = TakeSlots(cam_);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].handle, static_cast<void *>(&value));
  EXPECT_EQ(s[0].id, 9);
  // One thing is wrong at a time: here the name with a good value pointer, next the pointer with a
  // good name, then the whole record.
  FeedbayDebugCmd unknown{"libnothere.so", &value, 9};
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_DEBUG, &unknown), -1);
  FeedbayDebugCmd noValue{"libfakecam.so", nullptr, 9};
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_DEBUG, &noValue), -1);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_DEBUG, nullptr), -1);
}

}  // namespace
}  // namespace fbtest
