// Settings of a private-protocol device as the manager makes them: Init,
// Connect, and the module table's setting, attribute and command slots on
// channels of the simulated device on 127.0.0.2. The simulator records
// every text and answers as a device does (confirmations, refusals,
// clamped values, session answers). Init runs once per test process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/qxr_clock.h"
#include "cmd/qxr_motion.h"
#include "cmd/qxr_picture.h"
#include "cmd/qxr_settings.h"
#include "qx_test.h"
#include "qxr_test_util.h"

using namespace qxrtest;
using std::chrono::milliseconds;

namespace {

// Or-ed into a setter's value, this bit addresses the second stream although the handle is the
// main one. With four device channels, a setting on channel 2 then names 2 + 4 = 6, and the bit
// itself never shows in the text.
constexpr int kBit31 = static_cast<int>(0x80000000u);
// The plug-in's waits are divided by this while a test runs. The 9 s session wait becomes 900 ms,
// and the time limits in the session tests are worked out with the same factor.
constexpr int kTimeScale = 10;

// One call of the manager's callback, copied so that a test can look at it after the call has
// returned. For record codes `value` is a pointer that has expired by then, so only `words` may be
// used for them.
struct Event {
  std::vector<int> chans;
  int kind;
  int code;
  intptr_t value;
  // Stays empty when the code has no size set by RecordWords or when the value was null.
  std::vector<int32_t> words;  // a record value's words, copied during the call
};

// Fixture around one Init and Module_Uninit pair. The plug-in's threads put events into it through
// OnEvent, and the test body reads copies through With, so both sides go through `lock_`.
class QxrSettings : public ::testing::Test {
 protected:
  // The callback's signature carries no user pointer, so the running fixture is found through this
  // static. It is set before Init and cleared after Module_Uninit, which covers the time in which
  // calls are expected.
  static QxrSettings *self_;

  // Copies everything a test may need, since neither the channel array nor a record value is kept
  // past the call. It answers 0 for every code, requests such as the bit rate admission included.
  static int OnEvent(TIpChan **chans, int count, int kind, int code, void *value) {
    QxrSettings *s = self_;
    if (!s) return 0;
    Event e{{}, kind, code, reinterpret_cast<intptr_t>(value), {}};
    // The channel number is read as the first 32-bit word of the channel record. A null entry
    // becomes -1 and keeps its place, so the list is as long as `count`.
    for (int i = 0; i < count; ++i) e.chans.push_back(chans[i] ? *reinterpret_cast<int32_t *>(chans[i]) : -1);
    // The plug-in's threads call while the test body sets the record sizes.
    std::lock_guard<std::mutex> g(s->lock_);
    // Record values are pointers valid during the call only.
    auto rec = s->recordWords_.find(code);
    // Only codes registered by RecordWords are read through the pointer. For other codes `value`
    // can be a plain number, such as 40 for a threshold, and reading from that address would
    // crash.
    if (rec != s->recordWords_.end() && value) {
      const int32_t *w = static_cast<const int32_t *>(value);
      // The count is in 32-bit words and must not exceed the record the plug-in passes, or the
      // copy would read past its end.
      e.words.assign(w, w + rec->second);
    }
    s->events_.push_back(e);
    return 0;
  }

  // The time scale and `self_` are set before Init, so that threads started by it already find
  // both. A skip or a failed assertion here keeps the test body from running, but TearDown still
  // runs.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "Init opens a raw packet socket: needs root";
    self_ = this;
    qxr_SetTimeScaleForTest(kTimeScale);
    module = Init(NVS_INIT_DEVICE_COUNT, OnEvent, nullptr, nullptr);
    ASSERT_NE(nullptr, module);
  }
  // The plug-in is shut down first, while `self_`, `lock_` and the channel records still exist.
  // `module` is null after a skip or a failed Init, and then there is nothing to shut down.
  void TearDown() override {
    if (module) Module_Uninit();
    qxr_SetTimeScaleForTest(1);
    self_ = nullptr;
  }

  // A stream of the simulated device for manager channel `host`, logged on.
  VideoChannel *Open(DeviceSim &sim, HostChan &host, int chn, int stream) {
    // Zeroed first, so the fields not set below go to the plug-in as 0 and not as stack contents.
    TNVSITEM it;
    std::memset(&it, 0, sizeof it);
    std::strcpy(it.m_serIP, "127.0.0.2");
    it.m_iPort = sim.devicePort();
    it.m_serChan = chn;
    it.m_serStream = stream;
    std::strcpy(it.m_strUserName, "admin");
    std::strcpy(it.m_strUserPsw, "admin");
    // Connect can return a handle before the logon is through, so the handle alone doesn't show
    // that settings can be sent.
    auto *vc = static_cast<VideoChannel *>(module->module_Connect(&it, host.chan()));
    if (!vc) return nullptr;
    // The logon is finished by the plug-in's threads, so it is polled here for up to 15 s. A
    // failed Connect and a logon that runs out of time both give nullptr, which callers must check
    // before using the handle.
    bool on = qxtest::WaitFor([&] { return qxrtest::LoggedOn(vc); },
                              milliseconds(15000));
    return on ? vc : nullptr;
  }

  // Setting texts the device received (the session texts of the logon and
  // the key-frame requests left out).
  static std::vector<std::string> Sets(const DeviceSim &sim) {
    // Keeps the order in which the device received the texts. The tests rely on it: they note the
    // size before their calls and compare what follows with the expected list.
    std::vector<std::string> out;
    for (const std::string &t : sim.Texts()) {
      if (t.rfind("127.0.0.2\tPROXY\t", 0) != 0) continue;
      // These texts come at times the test doesn't control and would upset an exact comparison. Of
      // the COMMONENABLE texts only number 45066 is dropped; settings such as 45067 stay visible,
      // and so do the GETCOMMONENABLE requests of the session test.
      if (t.find("FORCE_IFRAME") != std::string::npos || t.find("GETPARAM") != std::string::npos ||
          t.find("TIMEZONE") != std::string::npos || t.find("SETUPLOCALTIME") != std::string::npos ||
          t.find("COMMONENABLE\t45066") != std::string::npos)
        continue;
      out.push_back(t);
    }
    return out;
  }
  // Returns copies in order of arrival, so `back()` is the latest event with that code. The lock
  // is held only for the copying, which lets callers poll this while the callback adds events.
  std::vector<Event> With(int code) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Event> out;
    for (const Event &e : events_)
      if (e.code == code) out.push_back(e);
    return out;
  }

  // Called before a step, so that a following wait for a code can't be satisfied by an event of
  // the step before. The record sizes stay set.
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    events_.clear();
  }

  // code -> words of its record value, copied from the events with that code
  void RecordWords(std::map<int, int> words) {
    // Replaces the whole table. It has to be set before the events of interest arrive, because a
    // record value can't be copied once its call is over.
    std::lock_guard<std::mutex> g(lock_);
    recordWords_ = std::move(words);
  }

  // Manager channel records outlive the plug-in's threads (TearDown).
  HostChan &Host(int id) {
    // A deque keeps references to its elements valid when more are added at the end. Tests hold
    // several of these references at once, and the plug-in is given pointers taken from the
    // records.
    hosts_.emplace_back(id);
    return hosts_.back();
  }

  // The plug-in's function table from Init; null when SetUp skipped or Init failed.
  NvsModule *module = nullptr;
  std::deque<HostChan> hosts_;
  // Guards `events_` and `recordWords_`, which the plug-in's threads use during a test.
  std::mutex lock_;
  std::map<int, int> recordWords_;
  std::vector<Event> events_;
};

QxrSettings *QxrSettings::self_ = nullptr;

// Start of the texts compared here: the device's address and PROXY, with TAB between fields.
// Command texts are built on it directly, setting texts through Set.
const std::string P = "127.0.0.2\tPROXY\t";
// Gives the full text of a setting from its fields: "BITRATE\t2\t1" becomes the prefix, PARASET,
// these fields and three line feeds.
std::string Set(const std::string &fields) { return P + "PARASET\t" + fields + "\n\n\n"; }

// Every setter slot and attribute with its exact text, or nothing with the
// slot's answer. The device holds frame rates 25 (main) and 15 (sub), bit
// rates 512 and 128, the main sizes 4, 9, 13 and the sub sizes 2, 5.
TEST_F(QxrSettings, EverySlotPutsItsTextOnTheCommandConnection) {
  DeviceSim sim("--channels 4 --heartbeat 0.1 --state --sizes 4,9,13 --sub-sizes 2,5");
  ASSERT_TRUE(sim.ok());
  // Manager channels are numbered stream by stream: with four device channels, the sub stream of
  // device channel 1 is 1 + 4 = 5, while the main stream of channel 2 stays 2.
  HostChan &h2 = Host(2), &h5 = Host(5);
  VideoChannel *m2 = Open(sim, h2, 2, NVS_STREAM_MAIN);
  ASSERT_NE(nullptr, m2);
  VideoChannel *s1 = Open(sim, h5, 1, NVS_STREAM_SUB);
  ASSERT_NE(nullptr, s1);
  // Both streams belong to one device record, so they share its cached parameters and its command
  // connection. That makes one ordered list of expected texts possible for calls on either handle.
  ASSERT_EQ(m2->m_pNvs, s1->m_pNvs);
  ASSERT_EQ(5, s1->m_iChan);
  // The device's own values have arrived once its size list is held.
  ASSERT_TRUE(qxtest::WaitFor([&] {
    // The cached parameters are filled by the plug-in's threads, so they are read through
    // UnderWorkLock and polled until they have arrived.
    return UnderWorkLock(m2, [&](NvsItem *) {
      VideoParam *p = videoparam_find(m2), *q = videoparam_find(s1);
      return p && p->m_stMainParam.m_iFrameRate == 25 && p->m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoList[1] == 5 &&
             q && q->m_stSubParam.m_iFrameRate == 15;
    });
  }));
  // Texts sent up to here are no part of the comparison. The count is taken after the device's
  // values are in, because the rows depend on what the cache holds.
  const size_t before = Sets(sim).size();

  // Slot 0 carries a main or sub size. Slot 2 with `m_iThirdStream` set makes it the snapshot
  // size, which goes out for channel 34 and not for channel 2.
  VideoSizeInfo size{}, snap{};
  size.m_stSlot[0].m_iVideoSize = 9;
  snap.m_stSlot[2].m_iThirdStream = 1;
  snap.m_stSlot[2].m_iVideoSize = 13;
  VideoSizeInfo badSize = size;
  // 77 is in neither size list of the simulator, so the call is refused before anything is sent.
  badSize.m_stSlot[0].m_iVideoSize = 77;
  // The third value 1 picks the second stream: on channel 2 the text names channel 6, followed by
  // 2 and 7.
  NvsSliceType slice{2, 7, 1};
  // Both records address the sub stream, whose list is 2, 5. Size 5 is accepted, while 9 is
  // refused although the main list has it.
  NvsCorVideoSize cor{0, 1, 5}, badCor{0, 1, 9};
  NvsModule *t = module;
  // The rows run in table order on one device, so a row can depend on those before it and on the
  // values held at the start. Encoder type 21 is already held and sends nothing, while 23 differs
  // and is sent.
  struct Row {
    const char *what;
    std::function<int()> call;
    // The slot's immediate answer. 0 doesn't mean that a text went out: a value already held also
    // gives 0. An unknown camera attribute gives -1 and still sends the refresh.
    int result;
    // Bit rates go out in units of 8: 4096 with the top bit becomes 512 for channel 6, and 7
    // becomes 0 by integer division. An empty text adds nothing to the expected list, so a text
    // sent by such a row would show up as a mismatch.
    std::string text;  // "" : nothing sent
  } rows[] = {
      {"frame rate", [&] { return t->module_SetFrameRate(m2, 30); }, 0, Set("FRAMERATE\t2\t30")},
      {"frame rate of the second stream", [&] { return t->module_SetFrameRate(m2, 25 | kBit31); }, 0,
       Set("FRAMERATE\t6\t25")},
      {"I-frame interval", [&] { return t->module_SetIFrameRate(m2, 50); }, 0, Set("IFRAMERATE\t2\t50")},
      {"bit rate in device units", [&] { return t->module_SetBitRate(m2, 4096 | kBit31); }, 0, Set("BITRATE\t6\t512")},
      {"bit rate below one unit", [&] { return t->module_SetBitRate(m2, 7); }, 0, Set("BITRATE\t2\t0")},
      {"video size in the list", [&] { return t->module_SetVideoSize(m2, &size); }, 0, Set("VIDEOSIZE\t2\t9")},
      {"video size not in the list", [&] { return t->module_SetVideoSize(m2, &badSize); }, -1, ""},
      {"snapshot size", [&] { return t->module_SetVideoSize(m2, &snap); }, 0, Set("VIDEOSIZE\t34\t13")},
      {"video size without record", [&] { return t->module_SetVideoSize(m2, nullptr); }, -2, ""},
      {"encoder profile", [&] { return t->module_SetVideoProfile(m2, 2); }, 0, Set("VENCPROFILE\t2\t2")},
      {"audio coder", [&] { return t->module_SetAideoEnType(m2, 22); }, 0, Set("AUDIOCODER\t2\t22")},
      {"stream type of a sub handle", [&] { return t->module_SetStreamType(s1, 1); }, 0, Set("STREAMTYPE\t5\t1")},
      {"quality", [&] { return t->module_SetVideoQuality(m2, 3 | kBit31); }, 0, Set("VIDEOQUALITY\t6\t3")},
      {"encode type", [&] { return t->module_SetEncodeType(m2, 1); }, 0, Set("ENCODETYPE\t2\t1")},
      {"audio sample", [&] { return t->module_SetAudioSample(s1, 16000); }, 0, Set("AUDIOSAMPLE\t5:5\t16000")},
      {"encoder type as held", [&] { return t->module_SetVencType(m2, 21 | kBit31); }, 0, ""},
      {"encoder type", [&] { return t->module_SetVencType(m2, 23 | kBit31); }, 0, Set("VENCTYPE\t6\t23")},
      {"video mode, channel last", [&] { return t->module_SetInputNorm(m2, 1); }, 0, Set("VIDEOMODE\t1\t2")},
      {"colour to grey", [&] { return t->module_SetColorToGray(m2, 1); }, 0, ""},
      {"alarm input", [&] { return t->module_SetInportEnable(m2, reinterpret_cast<void *>(1)); }, 0,
       Set("ALARM_INPORT\t2\t1")},
      // As held before the change: the device's confirmation of a change
      // moves the held value whenever it comes.
      {"alarm input mode as held", [&] { return t->module_SetInputAlarmMode(m2, reinterpret_cast<void *>(5)); }, 0,
       ""},
      {"alarm input mode inverted", [&] { return t->module_SetInputAlarmMode(m2, nullptr); }, 0,
       Set("ALM_IN_LHP\t2\t1")},
      {"video loss alarm", [&] { return t->module_SetAlarmVideoLostEnanle(m2, reinterpret_cast<void *>(1)); }, 0,
       Set("ALARM_VIDEOLOST\t2\t1")},
      {"tamper alarm", [&] { return t->module_SetAttribute(m2, 0x230, reinterpret_cast<void *>(1)); }, 0,
       Set("VIDEO_COVER\t2\t1")},
      {"slice type", [&] { return t->module_SetAttribute(m2, 0x13, &slice); }, 0, Set("VENCSLICETYPE\t6\t2\t7")},
      {"corridor size", [&] { return t->module_SetAttribute(m2, 0x9011, &cor); }, 0, Set("VIDEOSIZE\t6\t5")},
      {"corridor size not in the sub list", [&] { return t->module_SetAttribute(m2, 0x9011, &badCor); }, -1, ""},
      {"encryption type only kept", [&] { return t->module_SetAttribute(m2, 0x49, reinterpret_cast<void *>(2)); }, 0,
       ""},
      {"attribute without builder", [&] { return t->module_SetAttribute(m2, 0x235, nullptr); }, 0, ""},
      {"camera attribute: the refresh", [&] { return t->module_SetAttribute(m2, 0x3000, nullptr); }, 0,
       Set("CAMERAPARA\t2\t0\t99\t0\t0\t0\t0\t0")},
      {"unknown camera attribute still refreshes", [&] { return t->module_SetAttribute(m2, 0x3333, nullptr); }, -1,
       Set("CAMERAPARA\t2\t0\t99\t0\t0\t0\t0\t0")},
      {"template refresh: template 0, no second refresh", [&] { return t->module_SetAttribute(m2, 0x3501, nullptr); },
       0, Set("CAMERAPARA\t2\t0\t99\t0\t0\t0\t0\t0")},
      {"unknown attribute", [&] { return t->module_SetAttribute(m2, 0x7777, nullptr); }, -1, ""},
      {"command without a builder", [&] { return t->module_DoCmd(m2, 0x321, nullptr); }, -1, ""},
      {"change IP without a request", [&] { return t->module_DoCmd(nullptr, 0xf00f1, nullptr); }, -3, ""},
  };
  // Collected over all rows and compared once at the end, since the device receives the texts some
  // time after the calls return.
  std::vector<std::string> expected;
  for (const Row &r : rows) {
    EXPECT_EQ(r.result, r.call()) << r.what;
    if (!r.text.empty()) expected.push_back(r.text);
  }
  ASSERT_TRUE(qxtest::WaitFor([&] { return Sets(sim).size() >= before + expected.size(); }));
  // A last text shows that nothing else was queued behind the rows.
  EXPECT_EQ(0, t->module_SetBitRate(m2, 8));
  // 8 is one unit, so the text carries 1. As texts arrive in the order they were queued, anything
  // extra from the rows would stand before this one.
  expected.push_back(Set("BITRATE\t2\t1"));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Sets(sim).size() >= before + expected.size(); }));
  auto got = Sets(sim);
  std::vector<std::string> rowsGot(got.begin() + static_cast<long>(before), got.end());
  EXPECT_EQ(expected, rowsGot);
  // The encryption type has no text in the table, so its effect is checked in the cache.
  EXPECT_EQ(2, videoparam_find(m2)->m_iVideoEncrypt);

  // Host hooks: two records, only ids 0 and 1.
  NvsHookRecord hook{2, nullptr, nullptr};
  EXPECT_EQ(-1, t->module_DoCmd(nullptr, NVS_CMD_HOST_HOOK, &hook));
  hook.m_iId = 1;
  EXPECT_EQ(0, t->module_DoCmd(nullptr, NVS_CMD_HOST_HOOK, &hook));
  EXPECT_EQ(-1, t->module_DoCmd(nullptr, NVS_CMD_HOST_HOOK, nullptr));
  EXPECT_EQ(-1, t->module_DoCmd(m2, NVS_CMD_HOST_HOOK, &hook)) << "registration only without handle";
}

// Motion, privacy-mask, region, SMD and schedule settings: each with its
// exact text (the device channel, no stream offset), refusals sending
// nothing, and the device's confirmations reaching the manager's channels.
TEST_F(QxrSettings, MotionMaskRegionAndScheduleTexts) {
  DeviceSim sim("--channels 4 --heartbeat 0.1");
  ASSERT_TRUE(sim.ok());
  HostChan &h2 = Host(2), &h5 = Host(5);
  VideoChannel *m2 = Open(sim, h2, 2, NVS_STREAM_MAIN);
  VideoChannel *s1 = Open(sim, h5, 1, NVS_STREAM_SUB);
  ASSERT_TRUE(m2 && s1);
  // Sizes in 32-bit words, set before the calls that cause the reports. For 0x812 nine words are
  // copied, so the comparison below ends within the second point, at 3.
  RecordWords({{0x100141, 5}, {0x143, 8}, {0x812, 9}});
  const size_t before = Sets(sim).size();
  NvsModule *t = module;
  // Each row of the grid becomes one number with column 0 as bit 21 and column 21 as bit 0. The
  // cell at row 0, column 0 gives 2^21 = 2097152, and the cell at row 17, column 21 gives 1 in the
  // last of 18 numbers.
  uint8_t grid[NVS_MD_ROWS][NVS_MD_COLS] = {};
  grid[0][0] = 1;
  grid[17][21] = 1;
  // The request gives left, top, width and height, while the text gives corners: 10, 10, 100, 50
  // goes out as 10, 10, 110, 60. The text always has four areas, so twelve zeros follow the first.
  NvsCoverArea first{}, second{}, outside{};
  first = NvsCoverArea{0, 10, 10, 100, 50, {}, 2};
  // Width 0 makes this area empty, so its place in the text is zeros and not 7, 7. Its left edge
  // starts as 7 here, which lets the test see that the caller's record is cleared too.
  second = NvsCoverArea{1, 7, 7, 0, 5, {}, 2};
  outside = NvsCoverArea{4, 1, 1, 1, 1, {}, 1};
  // Scene 3, colour-like values 7 and 8 passed through as they are, and a count of 12 that is
  // larger than the points the record has room for.
  int32_t dome[20] = {3, 7, 8, 12};
  // The second condition stops at the end of the array: i = 7 writes words 18 and 19, and i = 8
  // would need word 21. So eight pairs are filled, 0:100 to 7:107, while the count still says 12.
  for (int i = 0; i < 12 && 4 + 2 * i + 1 < 20; ++i) dome[4 + 2 * i] = i, dome[5 + 2 * i] = i + 100;
  int32_t car[2] = {1, 0}, roi[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // The first six words go out as single fields, the sixth being the number of points. The words
  // after them form the pairs 1:2 and 3:4.
  int32_t smd[73] = {0, 0, 100, 100, 1, 2, 1, 2, 3, 4};
  // Each zero takes two characters with its TAB, so the rows cut this by length: 24 characters are
  // twelve zeros, and leaving off the last two gives sixteen.
  const std::string zeros17 = "\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
  // The slot takes a plain `void *`, so the cast lets string literals and records go through the
  // same helper.
  auto attr = [&](VideoChannel *vc, int id, const void *v) { return t->module_SetAttribute(vc, id, const_cast<void *>(v)); };
  struct Row {
    const char *what;
    std::function<int()> call;
    int result;
    // One call can send several texts, and their order counts: the dome mask moves the camera to
    // its scene before the mask is set. Schedules with TAB or line breaks send none, because these
    // characters separate fields and end a text.
    std::vector<std::string> texts;
  } rows[] = {
      {"motion switch", [&] { return t->module_SetMotionAlarmEnable(m2, reinterpret_cast<void *>(1)); }, 0,
       {Set("MOTION_DETECTION\t2\t1")}},
      {"motion switch as held", [&] { return t->module_SetMotionAlarmEnable(s1, nullptr); }, 0, {}},
      {"threshold", [&] { return t->module_SetMotionAlarmThreshold(m2, reinterpret_cast<void *>(40)); }, 0,
       {Set("THRESHOLD\t2\t40")}},
      {"grid: column 0 is bit 21", [&] { return t->module_SetMotionAlarmArea(m2, grid); }, 0,
       {Set("MOTION_DETECTION_AREA\t2\t2097152" + zeros17.substr(0, zeros17.size() - 2) + "\t1")}},
      {"grid missing", [&] { return t->module_SetMotionAlarmArea(m2, nullptr); }, -2, {}},
      {"first mask area of two", [&] { return t->module_SetVideoCovArea(s1, &first); }, 0,
       {Set("VIDEOCOV\t1\t10\t10\t110\t60" + zeros17.substr(0, 24))}},
      {"second area, width 0: cleared", [&] { return t->module_SetVideoCovArea(s1, &second); }, 0,
       {Set("VIDEOCOV\t1\t10\t10\t110\t60" + zeros17.substr(0, 24))}},
      {"area index outside the four", [&] { return t->module_SetVideoCovArea(s1, &outside); }, -2, {}},
      {"dome mask: the scene first, at most 8 points", [&] { return attr(m2, 0x143, dome); }, 0,
       {P + "CMD\tCALLANYSCENE\t2\t1\t3\n\n\n",
        Set("PDVIDEOCOV\t2\t3\t7\t8\t12\t0:100\t1:101\t2:102\t3:103\t4:104\t5:105\t6:106\t7:107")}},
      {"vehicle detection", [&] { return attr(m2, 0x205, car); }, 0, {Set("MOTION_DETECTION_CAR\t2\t1\t0")}},
      {"region of interest", [&] { return attr(s1, 0x40, roi); }, 0, {Set("VIDEOROI\t1\t0\t1\t2\t3\t4\t5\t6\t7")}},
      {"SMD encode", [&] { return attr(m2, 0x810, reinterpret_cast<void *>(1)); }, 0, {Set("SMD_ENCODE\t2\t1")}},
      {"SMD image", [&] { return attr(m2, 0x811, nullptr); }, 0, {Set("SMD_IMAGE\t2\t0")}},
      {"SMD scene", [&] { return attr(m2, 0x813, reinterpret_cast<void *>(2)); }, 0, {Set("SMD_SCENE\t2\t2")}},
      {"SMD area", [&] { return attr(m2, 0x812, smd); }, 0,
       {Set("SMD_ALARM_AREA\t2\t0\t0\t100\t100\t1\t2\t1:2,3:4")}},
      {"motion schedule", [&] { return attr(m2, 0x204, "1:0:0-23:59;2:8:00-17:00"); }, 0,
       {Set("MOTIONDETECT_SCHEDULE\t2\t1:0:0-23:59;2:8:00-17:00")}},
      {"video-loss schedule", [&] { return attr(m2, 0x212, "0-1"); }, 0, {Set("VIDEOLOST_SCHEDULE\t2\t0-1")}},
      {"input schedule", [&] { return attr(m2, 0x225, "0-1"); }, 0, {Set("PORTALARM_SCHEDULE\t2\t0-1")}},
      {"cover schedule", [&] { return attr(m2, 0x234, "0-1"); }, 0, {Set("VIDEOCOVER_SCHEDULE\t2\t0-1")}},
      {"schedule with TAB", [&] { return attr(m2, 0x204, "0-1\tREBOOT"); }, -2, {}},
      {"schedule with CR LF", [&] { return attr(m2, 0x225, "0-1\r\n\n\n127.0.0.2\tPROXY"); }, -2, {}},
      {"empty schedule", [&] { return attr(m2, 0x234, ""); }, -2, {}},
      {"no schedule", [&] { return attr(m2, 0x212, nullptr); }, -4, {}},
  };
  std::vector<std::string> expected;
  for (const Row &r : rows) {
    EXPECT_EQ(r.result, r.call()) << r.what;
    expected.insert(expected.end(), r.texts.begin(), r.texts.end());
  }
  // Only the number is waited for, as the texts arrive later than the calls return. Content and
  // order are compared afterwards.
  ASSERT_TRUE(qxtest::WaitFor([&] { return Sets(sim).size() >= before + expected.size(); }));
  auto got = Sets(sim);
  EXPECT_EQ(expected, std::vector<std::string>(got.begin() + static_cast<long>(before), got.end()));
  // The area had 7 here before the call, so 0 shows that the plug-in wrote to the record it was
  // given.
  EXPECT_EQ(0, second.m_iLeft) << "the cleared area in the request too";
  EXPECT_EQ(0, nvs_VideoCovFlag(m2->m_pNvs)) << "the last area of the request clears the flag";

  // The confirmations: switch, threshold, vehicle detection and SMD as
  // reports to the main stream; the mask confirmation names the device
  // channel, so it lands in the main stream's rectangles (the device echoes
  // the dome mask with its count of 12, which is refused).
  auto seen = [&](int code, int chan, std::vector<int32_t> words, intptr_t value) {
    // The event must name exactly this one channel. Codes with a record are compared by their
    // copied words, since their pointer means nothing after the call; the others are compared by
    // value.
    for (const Event &e : With(code))
      if (e.chans == std::vector<int>{chan} && (words.empty() ? e.value == value : e.words == words)) return true;
    return false;
  };
  // The mask was set on the sub handle of device channel 1, hence index 1, yet the confirmation
  // fills the main stream's record. Its right edge becomes 10 + 100 = 110.
  const CoverRect &confirmed = m2->m_pNvs->m_pstVidParam[1].m_stMainParam.m_stVideoCover[0];
  // The confirmations come one by one on the plug-in's threads, so the whole set is polled until
  // it is complete.
  EXPECT_TRUE(qxtest::WaitFor([&] {
    return seen(0x200, 2, {}, 1) && seen(0x201, 2, {}, 40) && seen(0x205, 2, {}, 1) && seen(0x810, 2, {}, 1) &&
           seen(0x812, 2, {0, 0, 100, 100, 1, 2, 1, 2, 3}, 0) && confirmed.m_usRight == 110;
  }));
  // Meaningful only after the wait above, when the other confirmations have been handled.
  EXPECT_TRUE(With(0x143).empty());
  // Once confirmed, the same switch sends nothing.
  const size_t n = Sets(sim).size();
  // These two calls differ from the first ones only in the cache: it now holds the confirmed 1 and
  // 40. The bit rate after them serves as an end mark.
  EXPECT_EQ(0, t->module_SetMotionAlarmEnable(m2, reinterpret_cast<void *>(1)));
  EXPECT_EQ(0, t->module_SetMotionAlarmThreshold(m2, reinterpret_cast<void *>(40)));
  EXPECT_EQ(0, t->module_SetBitRate(m2, 8));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Sets(sim).size() > n; }));
  EXPECT_EQ(Set("BITRATE\t2\t1"), Sets(sim).back());
  // Exactly one new text, the end mark, proves that neither the switch nor the threshold was sent
  // again.
  EXPECT_EQ(n + 1, Sets(sim).size());
}

// The device's answers reach the manager's channels with the codes the
// manager knows, and the cache follows only what the device confirmed.
TEST_F(QxrSettings, ConfirmationsRefusalsAndClampedValues) {
  // The limits are chosen so that the device's answer differs from the request: 2048 units against
  // 1000, and 30 frames against 20. A cache that took over the requested value would fail the
  // checks.
  DeviceSim sim("--channels 4 --heartbeat 0.1 --state --sizes 4,9 --sub-sizes 2,5 --refuse-set VIDEOQUALITY "
                "--max-bitrate 1000 --max-fps 20");
  ASSERT_TRUE(sim.ok());
  // The size report is a whole VideoSizeInfo, so its size in 32-bit words is what the callback has
  // to copy.
  constexpr int kSizeWords = sizeof(VideoSizeInfo) / 4;
  RecordWords({{0, kSizeWords}, {MSG_STREAM2_OFFSET, kSizeWords}});
  HostChan &h2 = Host(2), &h6 = Host(6);
  VideoChannel *m2 = Open(sim, h2, 2, NVS_STREAM_MAIN);
  ASSERT_NE(nullptr, m2);
  VideoChannel *s2 = Open(sim, h6, 2, NVS_STREAM_SUB);
  ASSERT_NE(nullptr, s2);
  // Set in the simulator itself, past the plug-in, so that the quality the device keeps is 1 and
  // can be told from the 4 requested later.
  EXPECT_EQ("ok", sim.Control("set VIDEOQUALITY 2 1"));
  NvsModule *t = module;
  // The main stream's header (it states the frame rate too) is in before
  // any setting, so it cannot overwrite a confirmed value later.
  ASSERT_TRUE(qxtest::WaitFor([&] {
    for (const Event &e : With(MSG_VIDEO_HEADER))
      if (e.chans == std::vector<int>{2}) return true;
    return false;
  }, milliseconds(20000)));

  // Bit rate: sent as 2048 units, clamped by the device to 1000, reported
  // times 8 and asked for admission again.
  Clear();
  // 16384 / 8 = 2048 units are asked for. The call returns 0 before the device has answered; the
  // clamped value is seen only through the event below.
  EXPECT_EQ(0, t->module_SetBitRate(m2, 16384));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(7).empty(); }));
  EXPECT_EQ(8000, With(7).back().value);
  EXPECT_EQ(std::vector<int>{2}, With(7).back().chans);
  // The cache holds the device's units, not the 8000 reported to the manager.
  EXPECT_EQ(1000, videoparam_find(m2)->m_stMainParam.m_iBitRate);
  // The admission is asked after the report, on the device's thread.
  EXPECT_TRUE(qxtest::WaitFor([&] { return !With(MSG_BITRATE_ADMIT).empty(); }))
      << "the new bit rate is asked for again";

  // Frame rate: the device holds at most 20.
  Clear();
  // Accepted with 0 although the device will only take 20, since the limit is known only from its
  // answer.
  EXPECT_EQ(0, t->module_SetFrameRate(m2, 30));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(2).empty(); }));
  EXPECT_EQ(20, With(2).back().value);
  EXPECT_EQ(20, videoparam_find(m2)->m_stMainParam.m_iFrameRate);
  EXPECT_EQ(0, t->module_SetFrameRate(m2, 20)) << "now held: nothing to send";

  // Quality refused: the device answers the value it kept.
  Clear();
  // A refusal doesn't show in the return value, because the call ends before the device answers.
  // The manager learns of it from the event, which carries the kept value 1.
  EXPECT_EQ(0, t->module_SetVideoQuality(m2, 4));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(4).empty(); }));
  EXPECT_EQ(1, With(4).back().value);
  EXPECT_EQ(1, videoparam_find(m2)->m_stMainParam.m_iVideoQuality);

  // Encoder type: the device confirms with its encoder index (3 = 23).
  int venc = 0;
  // Read before the change, so that the 23 further down is known to come from the confirmation.
  EXPECT_EQ(0, t->module_GetAttribute(m2, 5, &venc));
  EXPECT_EQ(21, venc) << "a new record holds 21";
  Clear();
  EXPECT_EQ(0, t->module_SetVencType(m2, 23));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(5).empty(); }));
  // The device's index 3 has to be turned back into the manager's number, so the event and the
  // cache both show 23.
  EXPECT_EQ(23, With(5).back().value);
  EXPECT_EQ(0, t->module_GetAttribute(m2, 5, &venc));
  EXPECT_EQ(23, venc);

  // A sub-stream size: confirmed to the sub stream's channel with the
  // sub-stream code, slot 1 holding the size.
  VideoSizeInfo size{};
  // Bit 31 makes this a size for the sub stream although the call below uses the main handle. The
  // confirmation therefore belongs to channel 2 + 4 = 6.
  size.m_stSlot[0].m_iVideoSize = 5 | kBit31;
  Clear();
  EXPECT_EQ(0, t->module_SetVideoSize(m2, &size));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(MSG_STREAM2_OFFSET).empty(); }));
  // Taken as a copy, because the list can still grow while the fields are checked.
  Event e = With(MSG_STREAM2_OFFSET).back();
  EXPECT_EQ(std::vector<int>{6}, e.chans);
  // Stops the test if the record wasn't copied in full, since the copy below would otherwise read
  // past the end of the vector.
  ASSERT_EQ(static_cast<size_t>(kSizeWords), e.words.size());
  VideoSizeInfo reported;
  std::memcpy(&reported, e.words.data(), sizeof reported);
  // The request had the size in slot 0, while the report has it in slot 1. The two other slots
  // must stay empty, or the manager could take it for a main or snapshot size as well.
  EXPECT_EQ(5, reported.m_stSlot[1].m_iVideoSize);
  EXPECT_EQ(0, reported.m_stSlot[0].m_iVideoSize);
  EXPECT_EQ(0, reported.m_stSlot[2].m_iThirdStream);
  EXPECT_EQ(5, videoparam_find(m2)->m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoSize);
  int sub[2] = {0, 0};
  // Same attribute number 5, moved by the sub-stream offset. The change to 23 was made for the
  // main stream, so the sub stream still holds 21.
  EXPECT_EQ(0, t->module_GetAttribute(m2, NVS_ATTR_SUB + 5, sub));
  EXPECT_EQ(21, sub[0]) << "the sub stream's encoder type is its own";

  // A device that stops answering: the request goes out, the cache stays.
  EXPECT_EQ("ok", sim.Control("silence-sets on"));
  // Sending succeeds, so the result is 0 even though no confirmation will come.
  EXPECT_EQ(0, t->module_SetEncodeType(m2, 3));
  // `back()` needs a list that isn't empty; the earlier settings of this test see to that. Waiting
  // for this text makes sure that the device has the request before the cache is checked.
  ASSERT_TRUE(qxtest::WaitFor([&] { return Sets(sim).back() == Set("ENCODETYPE\t2\t3"); }));
  EXPECT_EQ(0, qxrtest::UnderWorkLock(m2, [m2](NvsItem *) { return videoparam_find(m2)->m_stMainParam.m_iEncodeType; }));
}

// The one attribute asked of the device: a session request answered by the
// device, one that the device never answers, and a device that does not
// know the request.
TEST_F(QxrSettings, SessionRequestsAskTheDevice) {
  DeviceSim sim("--channels 2 --heartbeat 0.1 --state --session-value 7");
  ASSERT_TRUE(sim.ok());
  HostChan &h1 = Host(1);
  VideoChannel *m1 = Open(sim, h1, 1, NVS_STREAM_MAIN);
  ASSERT_NE(nullptr, m1);
  // The device must first have told that it knows this type. Asked too early, the attribute would
  // be answered without a request, as for the device in the next test.
  ASSERT_TRUE(qxtest::WaitFor([&] {
    return qxrtest::UnderWorkLock(m1, [](NvsItem *n) { return n && n->m_iComEnableTypes[0] == NVS_ENABLE_SESSION_TYPE; });
  }));
  int out = -1;
  // Blocks until the device's answer is in: the simulator's session value 7 ends up in `out`.
  EXPECT_EQ(0, module->module_GetAttribute(m1, NVS_ATTR_SESSION_ENABLE, &out));
  EXPECT_EQ(7, out);
  // The first field after the name is the request's number, which starts at 0; then come channel 1
  // and the type. The second request below has number 1.
  EXPECT_EQ(P + "CMD\tGETCOMMONENABLE\t0\t1\t73845\n\n\n", Sets(sim).back());
  EXPECT_EQ(0, module->module_GetAttribute(m1, NVS_ATTR_SESSION_ENABLE, &out));
  EXPECT_EQ(P + "CMD\tGETCOMMONENABLE\t1\t1\t73845\n\n\n", Sets(sim).back()) << "each request its own number";
  // A slot is taken while its request waits for an answer, and -1 marks it free. Slots that stayed
  // taken would run out after some requests.
  for (const ComEnableSlot &s : m1->m_pNvs->m_stComEnable) EXPECT_EQ(-1, s.m_iSessionId) << "answered slots freed";

  // No answer: the caller gets 0 after the wait (9 s, scaled here).
  EXPECT_EQ("ok", sim.Control("silence-sets on"));
  // Preset to -1, so that the 0 checked below must have been written by the call.
  out = -1;
  auto start = std::chrono::steady_clock::now();
  // Called directly and not through the attribute slot, to see its own result -5 for an answer
  // that didn't come.
  EXPECT_EQ(-5, nvs_GetCommonEnableWithSession(m1, &out, NVS_ENABLE_SESSION_TYPE));
  auto waited = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(0, out);
  // With 9000 ms and a scale of 10 the wait is 900 ms. The check allows 850 ms for rounding and,
  // in the next line, up to 2700 ms for a slow machine.
  EXPECT_GE(waited, NVS_SESSION_WAIT_MS / kTimeScale - 50);
  EXPECT_LT(waited, 3 * NVS_SESSION_WAIT_MS / kTimeScale);
  // Numbers 0 and 1 went to the answered requests, so the unanswered one is number 2.
  EXPECT_LE(0, nvs_ComEnable_FindSlot(2, m1->m_pNvs)) << "an unanswered request keeps its slot";
}

TEST_F(QxrSettings, ADeviceWithoutSessionAnswersIsNotAsked) {
  // Started without a session value, so this device doesn't announce the request.
  DeviceSim sim("--channels 1 --heartbeat 0.1");
  ASSERT_TRUE(sim.ok());
  HostChan &h0 = Host(0);
  VideoChannel *m0 = Open(sim, h0, 0, NVS_STREAM_MAIN);
  ASSERT_NE(nullptr, m0);
  int out = -1;
  auto start = std::chrono::steady_clock::now();
  // Success with the value 0, so the manager can't tell this from a device that answers 0.
  EXPECT_EQ(0, module->module_GetAttribute(m0, NVS_ATTR_SESSION_ENABLE, &out));
  EXPECT_EQ(0, out);
  // Asking would wait for the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(NVS_SESSION_WAIT_MS / kTimeScale / 2));
  // Looks through everything the device received and not only the filtered list, so a request
  // can't be missed.
  for (const std::string &t : sim.Texts()) EXPECT_EQ(std::string::npos, t.find("GETCOMMONENABLE"));
}

}  // namespace

// Picture, camera-parameter, light, flip and OSD builders: the exact text of
// each slot and attribute, and the refusals that send nothing.
TEST_F(QxrSettings, PictureCameraLightAndOsdTexts) {
  DeviceSim sim("--channels 4 --heartbeat 0.1");
  ASSERT_TRUE(sim.ok());
  HostChan &h2 = Host(2), &h5 = Host(5);
  VideoChannel *m2 = Open(sim, h2, 2, NVS_STREAM_MAIN);
  VideoChannel *s1 = Open(sim, h5, 1, NVS_STREAM_SUB);
  ASSERT_TRUE(m2 && s1);
  // Cached parameters by device channel, not by manager channel: index 1 belongs to the sub handle
  // with channel 5. The rows take some values from here and not from their arguments.
  VideoParam *rec = m2->m_pNvs->m_pstVidParam;
  // Camera texts sent through the sub handle carry this template number, as in CAMERAPARA 1, 3.
  rec[1].m_stSubParam.m_iCurTemplate = 3;
  // Four different values, so that a mix-up in the order shows: the text has brightness, contrast,
  // saturation, hue, which is 60, 70, 80, 50.
  rec[2].m_iHue = 50, rec[2].m_iLum = 60, rec[2].m_iContrast = 70, rec[2].m_iSaturation = 80;
  const size_t before = Sets(sim).size();
  NvsModule *t = module;
  auto attr = [&](VideoChannel *vc, int id, const void *v) { return t->module_SetAttribute(vc, id, const_cast<void *>(v)); };
  // Puts a plain number into the pointer argument, as the slots expect for settings that aren't
  // records.
  auto val = [](intptr_t v) { return reinterpret_cast<void *>(v); };
  int32_t picture[4] = {0, 0, 0, 0}, wide[3] = {1, 2, 3}, balance[5] = {1, 2, 3, 4, 5};
  int32_t gray[7] = {1, 2, 3, 4, 5, 6, 7};
  // Start and end time packed into one word, a byte each for hour and minute, the end in the upper
  // half. Here both are 08:30, an empty span, which is refused with -1.
  int32_t light830[4] = {3, (8 << 24) | (30 << 16) | (8 << 8) | 30, 5, 0};
  // The upper half is 08:31, one minute after the start, which is the shortest span and is
  // accepted. The word goes out unchanged as one decimal number.
  int32_t light831[4] = {3, (8 << 24) | (31 << 16) | (8 << 8) | 30, 5, 9};
  // The colour's outer bytes are swapped for the device: 0x112233 becomes 0x332211, which is
  // 3351057 in the text.
  int32_t display[4] = {1, 0, 0, 2}, colour[2] = {2, 0x112233}, font[2] = {1, 24}, logo[3] = {1, 0, 0};
  // The TAB would split the title into two fields of the text, so the whole title is refused with
  // -2.
  char title[] = "Gate\tREBOOT";
  // 99 characters, more than the 64 that go out. The cut title stands twice in the text.
  char longTitle[100];
  std::memset(longTitle, 'x', sizeof longTitle - 1);
  longTitle[sizeof longTitle - 1] = '\0';
  // `m_iMode` chooses the builder: 0 gives the single-line text, 2 the multi-line text, and 5
  // sends nothing but still returns 0.
  NvsOsdTextRec one{}, multi{}, bad{};
  one.m_iWord0 = 5, one.m_iWord1 = 6, std::strcpy(one.m_cText, "hello");
  // The colour 0x0000ff turns into 0xff0000 = 16711680 by the same byte swap as the OSD colour.
  multi.m_iWord0 = 7, multi.m_iWord1 = 8, multi.m_iColor = 0x0000ff, multi.m_iMode = 2, multi.m_iFurther = 4;
  std::memset(multi.m_cText, 'm', 200);
  bad.m_iMode = 5;
  // This text follows the camera attributes on the sub handle, even one refused for a null record.
  // The template refresh sends a similar text with template 0 and gets no second one after it.
  const std::string refresh1 = Set("CAMERAPARA\t1\t3\t99\t0\t0\t0\t0\t0");
  // The output number 9 is more than the device has, so that request is refused with -4.
  int32_t pos3d[5] = {1, 2, 3, 4, 5}, outport[3] = {0, 9, 1}, reboot[2] = {3, 120};
  // 225 bytes of text: 300 base64 characters.
  std::vector<char> water(8 + 226, '\0');
  // The second word of the record, at byte 4, goes out as the field after the channel.
  const int32_t word1 = 7;
  std::memcpy(water.data() + 4, &word1, 4);
  std::memset(water.data() + 8, 'w', 225);
  std::string waterB64;
  // Three bytes "www" are "d3d3" in base64, so 225 bytes give 75 groups or 300 characters. The
  // text splits them into fields of at most 255: one of 255, one of 45, and two left empty.
  for (int i = 0; i < 75; ++i) waterB64 += "d3d3";
  // As in the tables before, the rows run in order and their texts are compared together at the
  // end.
  struct Row {
    const char *what;
    // Some arguments are several values packed into one number: 2 * 65536 + 5 goes out as the
    // fields 2 and 5, and 0x0005000a is the lamp's bytes 10, 0, 5, 0, sent whole as 327690.
    std::function<int()> call;
    int result;
    // Several texts of one call must arrive in this order. Flip with value 2 sends flip 0 and then
    // mirror 1, the font size goes to channels 2 and 6, and the defaults take three texts.
    std::vector<std::string> texts;
  } rows[] = {
      {"picture values from the cache", [&] { return t->module_SetVideoPara(m2, picture); }, 0,
       {Set("VIDEOPARA\t2\t60\t70\t80\t50")}},
      {"brightness on a sub handle, then the refresh",
       [&] { return attr(s1, 0x3027, val(60)); }, 0, {Set("CAMERAPARA\t1\t3\t39\t1\t60\t0\t0\t0"), refresh1}},
      {"wide dynamic range", [&] { return attr(s1, 0x3001, wide); }, 0,
       {Set("CAMERAPARA\t1\t3\t1\t1\t2\t3\t0\t0"), refresh1}},
      {"white balance", [&] { return attr(s1, 0x300d, balance); }, 0, {Set("CAMERAPARA\t1\t3\t13\t1\t2\t3\t4\t5"), refresh1}},
      {"smart infrared", [&] { return attr(s1, 0x3017, val(2)); }, 0, {Set("CAMERAPARA\t1\t3\t26\t1\t2\t0\t0\t0"), refresh1}},
      {"current template", [&] { return attr(s1, 0x3500, val(7)); }, 0, {Set("CURRENTTEMPLATE\t1\t3"), refresh1}},
      {"template refresh", [&] { return attr(s1, 0x3501, nullptr); }, 0, {Set("CAMERAPARA\t1\t0\t99\t0\t0\t0\t0\t0")}},
      {"null record", [&] { return attr(s1, 0x3001, nullptr); }, -2, {refresh1}},
      {"colour to grey", [&] { return attr(m2, 0x56, gray); }, 0, {Set("COLORPARA\t2\t1\t2\t3\t4\t5\t6\t0\t8")}},
      {"infrared lamp 10,10,10,11", [&] { return attr(m2, 0x6005, val(0x0b0a0a0a)); }, -1, {}},
      {"infrared lamp 10,0,5,0", [&] { return attr(m2, 0x6005, val(0x0005000a)); }, 0,
       {Set("DOMEPARA\t2\t19\t0\t327690\t0\t0")}},
      {"white light 08:30 to 08:30", [&] { return attr(m2, 0x6004, light830); }, -1, {}},
      {"white light 08:30 to 08:31", [&] { return attr(m2, 0x6004, light831); }, 0,
       {Set("WIGHTLIGHTCONTRL\t2\t3\t" + std::to_string(light831[1]) + "\t5\t9")}},
      {"flip and mirror", [&] { return attr(s1, 0x53, val(2)); }, 0, {Set("SENSORFLIP\t1\t0"), Set("SENSORMIRROR\t1\t1")}},
      {"white light mode", [&] { return attr(m2, 0x203, val(2)); }, 0, {Set("WHITELIGHT\t2\t2")}},
      {"common enable voice time", [&] { return attr(m2, 0x6007, val(1)); }, 0, {Set("COMMONENABLE\t45067\t2\t1")}},
      {"common enable laser", [&] { return attr(m2, 0x6000, val(1)); }, 0, {Set("COMMONENABLE\t81920\t2\t1")}},
      {"OSD display", [&] { return t->module_SetOsdDisplay(s1, display); }, 0, {Set("OSD_DISPLAY\t1\t2\t0\t1\t1")}},
      {"OSD colour in BGR", [&] { return t->module_SetOsdColor(m2, colour); }, 0, {Set("OSD_COLOR\t2\t2\t3351057")}},
      {"OSD title with TAB refused", [&] { return t->module_SetOsdTitle(m2, title); }, -2, {}},
      {"OSD title cut", [&] { return t->module_SetOsdTitle(m2, longTitle); }, 0,
       {Set("OSDTEXT\t2\t" + std::string(64, 'x') + "\t-1\t" + std::string(64, 'x'))}},
      {"date format", [&] { return t->module_SetOsdTime(m2, val((3 << 16) | '/')); }, 0, {Set("DATEFORMAT\t3\t/\t0\t2")}},
      {"date format unchanged", [&] { return t->module_SetOsdTime(m2, val(0)); }, 0, {}},
      {"logo, not logged result dropped", [&] { return t->module_SetOsdLogPara(m2, logo); }, 0,
       {Set("OSD_DISPLAY\t2\t3\t0\t1\t1")}},
      {"single-line text", [&] { return t->module_SetOsdTextPara(s1, &one); }, 0, {Set("WORDOVERLAY\t5\t5\t6\t0\thello")}},
      {"multi-line text cut at 127", [&] { return t->module_SetOsdTextPara(s1, &multi); }, 0,
       {Set("MULTIWORDOVERLAY\t5\t3\t16711680\t0\t4\t7\t8\t" + std::string(127, 'm'))}},
      {"text mode 5", [&] { return t->module_SetOsdTextPara(s1, &bad); }, 0, {}},
      {"OSD time enable slot", [&] { return t->module_SetOsdTimeEnable(m2, nullptr); }, -1, {}},
      {"font size for both streams", [&] { return attr(m2, 0x142, font); }, 0,
       {Set("OSD_FONTSIZE\t2\t2\t24"), Set("OSD_FONTSIZE\t6\t2\t24")}},
      {"snapshot", [&] { return t->module_DoCmd(m2, 4, val(3)); }, 0, {P + "CMD\tSNAPSHOT\t2\t80\t3\n\n\n"}},
      {"3-D position names the handle channel", [&] { return attr(s1, 0x401, pos3d); }, 0,
       {P + "CMD\t3DPOSITION\t5\t1\t2:3\t4:5\n\n\n"}},
      {"sensor correction", [&] { return t->module_DoCmd(m2, 0x320, val(2 * 65536 + 5)); }, 0,
       {P + "CMD\tASENSORCORRECT\t2\t2\t5\n\n\n"}},
      {"alarm output beyond the device's", [&] { return attr(m2, 0x245, outport); }, -4, {}},
      {"watermark of 300 base64 characters", [&] { return attr(m2, 0x144, water.data()); }, 0,
       {Set("DIGITALWATERMARK\t2\t7\t" + waterB64.substr(0, 255) + "\t" + waterB64.substr(255) + "\t\t")}},
      {"automatic reboot", [&] { return attr(m2, 0x43, reboot); }, 0, {Set("AUTOREBOOT\t3\t120")}},
      {"defaults", [&] { return t->module_DoCmd(m2, 0xf0013, nullptr); }, 0,
       {Set("VIDEOPARA\t2\t128\t128\t128\t128"), P + "CMD\tDEFAULTPARA\t0\t2\n\n\n",
        Set("CAMERAPARA\t2\t255\t23\t1\t1\t0\t0\t0")}},
  };
  std::vector<std::string> expected;
  for (const Row &r : rows) {
    EXPECT_EQ(r.result, r.call()) << r.what;
    expected.insert(expected.end(), r.texts.begin(), r.texts.end());
  }
  // The call also fills the caller's array from the cache, in the order hue, brightness, contrast,
  // saturation, which isn't the order of the text.
  EXPECT_EQ((std::vector<int32_t>{50, 60, 70, 80}), std::vector<int32_t>(picture, picture + 4));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Sets(sim).size() >= before + expected.size(); }));
  auto got = Sets(sim);
  // Compared as whole lists, so a missing, changed or swapped text fails here. The result checks
  // in the loop tell which row was refused.
  EXPECT_EQ(expected, std::vector<std::string>(got.begin() + static_cast<long>(before), got.end()));
}
