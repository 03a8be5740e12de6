// Device commands through the module table against the simulated device on
// 127.0.0.2: talk audio that the device receives byte for byte, a firmware
// upgrade that the device rebuilds, clock and account commands, a record
// query, a playback session and a backup session. Init runs once per test
// process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/qxr_clock.h"
#include "cmd/qxr_devcmd.h"
#include "qx_md5.h"
#include "qx_test.h"
#include "qxr_test_util.h"

using namespace qxrtest;
using std::chrono::milliseconds;

namespace {

// One callback entry flattened for later checks. The value keeps the pointer's bits, because for
// codes such as MSG_UPGRADE_PROGRESS the pointer carries a number, for instance 100, and not an
// address.
struct Event {
  int chan;
  int kind;
  int code;
  intptr_t value;
};
// Guards g_events, which the callback appends to while a test polls it through Values.
std::mutex g_lock;
std::vector<Event> g_events;

// Stores one entry per channel, so a call for two channels leaves two events with the same kind,
// code and value, and a call with a count of 0 leaves none. The channel number is read from the
// first four bytes of the host's channel object; a null channel is stored as -1.
int OnEvent(TIpChan **chans, int count, int kind, int code, void *value) {
  std::lock_guard<std::mutex> g(g_lock);
  for (int i = 0; i < count; ++i)
    g_events.push_back({chans[i] ? *reinterpret_cast<int32_t *>(chans[i]) : -1, kind, code,
                        reinterpret_cast<intptr_t>(value)});
  return 0;
}
// Returns a copy in order of arrival, so a caller can look at front() and back() without holding
// g_lock while more events come in.
std::vector<intptr_t> Values(int code) {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<intptr_t> out;
  for (const Event &e : g_events)
    if (e.code == code) out.push_back(e.value);
  return out;
}

// Each test starts its own DeviceSim, logs a channel on with Open, drives the module through its
// function table and then polls the simulator or the stored events, since the effects arrive after
// the calls have returned.
class QxrDeviceSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp before Init, so module stays null. TearDown still runs for a skipped
    // test, which is why it tests the pointer before Module_Uninit.
    if (geteuid() != 0) GTEST_SKIP() << "Init opens a raw packet socket: needs root";
    {
      std::lock_guard<std::mutex> g(g_lock);  // the tests share one process
      g_events.clear();
    }
    // The tests wait for exact counts, such as QueryEnds() == 1 or three pieces, so counts left by
    // an earlier test would satisfy or spoil those waits.
    qxrtest::HostCallbacks::Reset();
    // Set before Init, so the module runs at the test scale from its start; TearDown puts 1 back.
    qxr_SetTimeScaleForTest(10);
    module = Init(NVS_INIT_DEVICE_COUNT, OnEvent, nullptr, nullptr);
    ASSERT_NE(nullptr, module);
  }
  void TearDown() override {
    if (module) Module_Uninit();
    qxr_SetTimeScaleForTest(1);
  }
  // The record is zeroed first, so every field not set here is 0 or an empty text. The account
  // admin/admin is the one the simulator accepts when it is started without a password option, as
  // in all tests of this fixture.
  static TNVSITEM Item(DeviceSim &sim, int chn) {
    TNVSITEM it;
    std::memset(&it, 0, sizeof it);
    std::strcpy(it.m_serIP, "127.0.0.2");
    it.m_iPort = sim.devicePort();
    it.m_serChan = chn;
    std::strcpy(it.m_strUserName, "admin");
    std::strcpy(it.m_strUserPsw, "admin");
    return it;
  }
  // Returns null both when module_Connect gives no channel and when the logon is not complete
  // within 15 seconds. A non-null result therefore means that commands can be sent at once.
  VideoChannel *Open(DeviceSim &sim, HostChan &host, int chn) {
    TNVSITEM it = Item(sim, chn);
    auto *vc = static_cast<VideoChannel *>(module->module_Connect(&it, host.chan()));
    if (!vc) return nullptr;
    bool on = qxtest::WaitFor([&] { return qxrtest::LoggedOn(vc); },
                              milliseconds(15000));
    return on ? vc : nullptr;
  }
  // Looks for one exact text, with its routing fields and the three closing newlines, at any
  // position in what the device has received. It says nothing about the order of texts. The list
  // is fetched anew on each try, because the text may still be on its way.
  static bool Received(DeviceSim &sim, const std::string &text) {
    return qxtest::WaitFor([&] {
      for (const std::string &t : sim.Texts())
        if (t == text) return true;
      return false;
    });
  }
  HostChan &Host(int id) {
    // emplace_back on a deque leaves the existing elements where they are, so references handed
    // out earlier stay valid when a test adds another host. A vector could move them.
    hosts_.emplace_back(id);
    return hosts_.back();
  }
  NvsModule *module = nullptr;
  // Lives until the fixture is destroyed, which is after TearDown has shut the module down, so the
  // channel objects outlast their use by the module.
  std::deque<HostChan> hosts_;
};

// The two routing fields that lead each text the module sends; the tests append the command and
// the closing newlines.
const std::string P = "127.0.0.2\tPROXY\t";

std::string Md5Hex(const std::string &data) {
  unsigned char d[16];
  MD5_Encrypt(d, sizeof d, data.data(), static_cast<int>(data.size()));
  char hex[33];
  // Each call writes two digits and a terminating null, and the next call overwrites that null.
  // The last one ends at index 32, which is why hex has 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

TEST_F(QxrDeviceSim, TalkAudioReachesTheDeviceByteForByte) {
  DeviceSim sim("--channels 2");
  ASSERT_TRUE(sim.ok());
  HostChan &h = Host(10);
  VideoChannel *vc = Open(sim, h, 0);
  ASSERT_NE(nullptr, vc);
  // The number itself travels in the pointer argument. Both attributes are set before the talk
  // starts, because the BEGIN text carries them as its fields 1 and 8000.
  EXPECT_EQ(0, module->module_SetAttribute(vc, NVS_ATTR_TALK_ENC, reinterpret_cast<void *>(intptr_t{1})));
  EXPECT_EQ(0, module->module_SetAttribute(vc, NVS_ATTR_TALK_SAMPLE, reinterpret_cast<void *>(intptr_t{8000})));
  ASSERT_EQ(0, module->module_Talk(vc, h.chan(), 1));
  // No audio is sent before the module has reported the talk connection.
  ASSERT_TRUE(qxtest::WaitFor([] { return !Values(MSG_TALK_CONNECTED).empty(); }));
  EXPECT_TRUE(Received(sim, P + "CMD\tTALK\tBEGIN\t1\t8000\n\n\n"));
  std::string audio;
  for (int i = 0; i < 40; ++i) {
    std::string block(320, '\0');
    // Each block starts 31 higher than the one before: block 0 begins 0, 1, 2 and block 1 begins
    // 31, 32, 33. A lost or swapped block therefore changes the digest. In all, 40 blocks of 320
    // bytes make 12800 bytes.
    for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>((i * 31 + k) & 0xff);
    ASSERT_EQ(0, module->module_SendTalkData(vc, &block[0], static_cast<int>(block.size())));
    audio += block;
  }
  ASSERT_EQ(0, module->module_Talk(vc, h.chan(), 0));
  EXPECT_TRUE(Received(sim, P + "CMD\tTALK\tEND\n\n\n"));
  std::string want = "ok " + std::to_string(audio.size()) + " " + Md5Hex(audio);
  // Polled, as the last audio may reach the device after the END text. Size and digest must both
  // match.
  EXPECT_TRUE(qxtest::WaitFor([&] { return sim.Control("talk") == want; })) << sim.Control("talk");
}

TEST_F(QxrDeviceSim, FirmwareUpgradeIsRebuiltByTheDevice) {
  DeviceSim sim("--channels 1");
  ASSERT_TRUE(sim.ok());
  HostChan &h = Host(10);
  VideoChannel *vc = Open(sim, h, 0);
  ASSERT_NE(nullptr, vc);
  // 4937 bytes, so the length is no multiple of 984 and the image ends in a rest of 17 bytes.
  std::string fw(984 * 5 + 17, '\0');
  // i * 13 alone would repeat every 256 bytes. The i / 200 term breaks that: byte 0 is 0, but byte
  // 256 is 3328 + 1, which leaves 1. Parts put together in the wrong order then show in the
  // digest.
  for (size_t i = 0; i < fw.size(); ++i) fw[i] = static_cast<char>((i * 13 + i / 200) & 0xff);
  qxtest::WriteFile("firmware.bin", fw);
  // A writable array, because the command takes a plain void pointer, to which a string literal
  // does not convert.
  char name[] = "firmware.bin";
  ASSERT_EQ(0, module->module_DoCmd(vc, NVS_CMD_UPGRADE, name));
  std::string want = "ok " + std::to_string(fw.size()) + " " + Md5Hex(fw) + " finished";
  EXPECT_TRUE(qxtest::WaitFor([&] { return sim.Control("upgrade") == want; })) << sim.Control("upgrade");
  // A return of 0 from the command does not mean the upgrade is done. The series of progress
  // values is read only after 100 has come in.
  ASSERT_TRUE(qxtest::WaitFor([] {
    std::vector<intptr_t> v = Values(MSG_UPGRADE_PROGRESS);
    return !v.empty() && v.back() == 100;
  }));
  std::vector<intptr_t> progress = Values(MSG_UPGRADE_PROGRESS);
  EXPECT_EQ(1, progress.front());
  // Progress may repeat a value but must not go back.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
  // The flag is read under the work lock; -1 would mean that the channel has no item, as distinct
  // from a flag still set.
  EXPECT_EQ(0, qxrtest::UnderWorkLock(vc, [](NvsItem *n) { return n ? n->m_iUpgradeFlag : -1; }));
}

TEST_F(QxrDeviceSim, ClockAccountAndVolumeCommands) {
  DeviceSim sim("--channels 1");
  ASSERT_TRUE(sim.ok());
  HostChan &h = Host(10);
  VideoChannel *vc = Open(sim, h, 0);
  ASSERT_NE(nullptr, vc);
  NvsDstRecord dst{};
  dst.m_iEnable = 1;
  dst.m_iTimeZone = 10800;
  // The rules do not go out as stored: the second highest byte changes. 0x02000102 is expected on
  // the wire as 33620226, which is 0x02010102, and 0x09040002 as 150994946, which is 0x09000002.
  dst.m_iStartRule = 0x02000102;
  dst.m_iEndRule = 0x09040002;
  NvsPasswordRecord pw{};
  std::strcpy(pw.m_cText[0], "admin");
  std::strcpy(pw.m_cText[1], "admin");
  std::strcpy(pw.m_cText[2], "n3w");
  NvsRecoverRecord rec{};
  rec.m_iKind = 1;
  std::strcpy(rec.m_cContact, "555-0100");
  int32_t vol[2] = {0, 70};
  EXPECT_EQ(0, module->module_SetTime(vc, 2026, 12, 15, 5, 6, 7));
  EXPECT_EQ(0, module->module_SetTimeZone(vc, 10800));
  EXPECT_EQ(0, module->module_DoCmd(vc, NVS_CMD_NET_TIMEZONE, &dst));
  EXPECT_EQ(0, module->module_SetAttribute(vc, NVS_ATTR_PASSWORD, &pw));
  EXPECT_EQ(0, module->module_SetAttribute(vc, NVS_ATTR_PASSWORD_RECOVER, &rec));
  EXPECT_EQ(0, module->module_SetAttribute(vc, NVS_ATTR_VOLUME_OUT, vol));
  EXPECT_EQ(0, module->module_DoCmd(vc, NVS_CMD_DEVICE_DEFAULT, reinterpret_cast<void *>(intptr_t{1})));
  EXPECT_EQ(0, module->module_DoCmd(vc, NVS_CMD_REBOOT, nullptr));
  // Texts are compared without regard to order. Fields the test left at zero appear as 0, as in
  // RESERVEPHONE 1, 0 and the number.
  for (const char *t : {"CMD\tSETUPLOCALTIME\t2026\t12\t15\t5\t6\t7", "PARASET\tTIME\tTIMEZONE\t10800",
                        "PARASET\tTIME\tDST\t1\t0\t33620226\t150994946", "USER\tMODIFYPWD\tadmin\tadmin\tn3w",
                        "USER\tRESERVEPHONE\t1\t0\t555-0100", "PARASET\tVOLUMEOUT\t0\t0\t70", "CMD\tDEFAULTPARA\t1\t0",
                        "CMD\tREBOOT"})
    EXPECT_TRUE(Received(sim, P + t + "\n\n\n")) << t;
}

TEST_F(QxrDeviceSim, RecordQueryAndPlaybackReachTheHost) {
  DeviceSim sim("--channels 1 --records a.264:1:4096:1000:2000,b.264:3:8192:3000:4000 --playback-pieces 3");
  ASSERT_TRUE(sim.ok());
  HostChan &h = Host(10);
  VideoChannel *vc = Open(sim, h, 0);
  ASSERT_NE(nullptr, vc);
  NvsRecQuery q{};
  q.m_iQueryId = 9;
  q.m_iValid = 1;
  q.m_uiPageSize = 20;
  // The results come through these two callbacks, so the file list is compared only after the end
  // callback has been counted.
  q.m_pfEntries = qxrtest::HostCallbacks::Entries;
  q.m_pfEnd = qxrtest::HostCallbacks::End;
  ASSERT_EQ(0, module->module_DoCmd(vc, NVS_CMD_REC_QUERY, &q));
  ASSERT_TRUE(qxtest::WaitFor([] { return qxrtest::HostCallbacks::QueryEnds() == 1; }));
  EXPECT_EQ((std::vector<std::string>{"a.264", "b.264"}), qxrtest::HostCallbacks::Files());

  NvsVodRequest r{};
  r.m_iVodId = 3;
  r.m_iCommand = RVCL_START;
  std::strcpy(r.m_stParam.m_cText, "a.264:TM:20261215:0");
  r.m_stParam.m_iValueB = 1;
  r.m_stParam.m_pfData = qxrtest::HostCallbacks::VodData;
  r.m_stParam.m_pfMsg = qxrtest::HostCallbacks::VodMsg;
  ASSERT_EQ(0, module->module_DoCmd(vc, NVS_CMD_VOD_CTRL, &r));
  // Three is the number given with --playback-pieces. The pieces differ in letter and length, 100
  // times P for the first and 102 times R for the third, so a wrong order or a cut piece is
  // noticed.
  ASSERT_TRUE(qxtest::WaitFor([] { return qxrtest::HostCallbacks::Pieces().size() == 3; }));
  EXPECT_EQ(std::string(100, 'P'), qxrtest::HostCallbacks::Pieces()[0]);
  EXPECT_EQ(std::string(102, 'R'), qxrtest::HostCallbacks::Pieces()[2]);
  // The same request is sent again with only the command changed, so the stop carries the same id
  // 3 as the start.
  r.m_iCommand = RVCL_STOP;
  EXPECT_EQ(0, module->module_DoCmd(vc, NVS_CMD_VOD_CTRL, &r));
  // The message goes out once the work lock is let go (by the thread then
  // sending the device's outbox).
  EXPECT_TRUE(qxtest::WaitFor([] { return qxrtest::HostCallbacks::VodClosed() == 1; }));
}

TEST_F(QxrDeviceSim, BackupSessionWithoutLiveChannel) {
  DeviceSim sim("--channels 1 --records c.264:1:10:5:6");
  ASSERT_TRUE(sim.ok());
  TNVSITEM it = Item(sim, 0);
  // The control record points at the item and does not copy it, so the item stays in scope for the
  // whole test. Later steps reuse the record and change only m_pArg, which carries the argument of
  // each attribute.
  NvsBackupCtrl ctrl{nullptr, &it, 0};
  ASSERT_EQ(0, module->module_SetAttribute(nullptr, NVS_ATTR_BACKUP_LOGON, &ctrl));
  // Neither of the states accepted below is expected to be -1, so a state that was not written
  // shows up as a failure.
  int32_t state = -1;
  ctrl.m_pArg = &state;
  EXPECT_EQ(0, module->module_SetAttribute(nullptr, NVS_ATTR_BACKUP_STATE, &ctrl));
  // A logon on its way: the state thread may have begun it already.
  EXPECT_TRUE(state == LOGON_RETRY || state == LOGON_ING) << state;
  ASSERT_TRUE(qxtest::WaitFor([&] {
    // Each try asks again, as the call writes the state of that moment into the variable behind
    // m_pArg.
    module->module_SetAttribute(nullptr, NVS_ATTR_BACKUP_STATE, &ctrl);
    return state == LOGON_SUCCESS;
  }, milliseconds(30000)));
  NvsRecQuery q{};
  q.m_iValid = 1;
  q.m_pfEntries = qxrtest::HostCallbacks::Entries;
  q.m_pfEnd = qxrtest::HostCallbacks::End;
  ctrl.m_pArg = &q;
  ASSERT_EQ(0, module->module_SetAttribute(nullptr, NVS_ATTR_BACKUP_QUERY, &ctrl));
  ASSERT_TRUE(qxtest::WaitFor([] { return qxrtest::HostCallbacks::QueryEnds() == 1; }));
  EXPECT_EQ(std::vector<std::string>{"c.264"}, qxrtest::HostCallbacks::Files());
  NvsVodRequest r{};
  r.m_iVodId = 4;
  r.m_iCommand = RVCL_START;
  r.m_stParam.m_pfData = qxrtest::HostCallbacks::VodData;
  r.m_stParam.m_pfMsg = qxrtest::HostCallbacks::VodMsg;
  ctrl.m_pArg = &r;
  ASSERT_EQ(0, module->module_SetAttribute(nullptr, NVS_ATTR_BACKUP_CONTROL, &ctrl));
  // No piece count is given to this simulator; its default is three.
  ASSERT_TRUE(qxtest::WaitFor([] { return qxrtest::HostCallbacks::Pieces().size() == 3; }));
  // No stop command is sent for the playback: the logoff alone has to end it, which the single
  // close message then shows.
  EXPECT_EQ(0, module->module_SetAttribute(nullptr, NVS_ATTR_BACKUP_LOGOFF, &ctrl));
  EXPECT_TRUE(qxtest::WaitFor([] { return qxrtest::HostCallbacks::VodClosed() == 1; }));
  // The record is spent: its device went back to the pool.
  ctrl.m_pArg = &state;
  EXPECT_EQ(-3, module->module_SetAttribute(nullptr, NVS_ATTR_BACKUP_STATE, &ctrl));
}

}  // namespace
