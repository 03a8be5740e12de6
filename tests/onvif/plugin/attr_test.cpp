// Attribute and command slots of the module table, a table of cases against
// the fake ONVIF camera: what each id answers, what it stores or asks of
// the camera, and how second-stream ids reach the sub stream.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "fake_camera.h"
#include "feedbay_module.h"
#include "plugin/onvif_attr.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"
#include "qx_peer.h"
#include "qx_test.h"
#include "util/onvif_helpers.h"
#include "vendor/dahua.h"
#include "vendor/hikvision.h"
#include "vendor/seetong.h"

using namespace onvif;

namespace {

// Packs a number into the pointer-sized argument that nvs_SetAttribute takes. For the plain ids
// the pointer's own value is the setting, so V(16000) arrives as 16000; the vendor ids used
// further down pass the address of a record instead.
void *V(intptr_t v) { return reinterpret_cast<void *>(v); }

// One fake camera and one device whose main and sub streams hold different values, so an answer
// taken from the wrong stream shows up at once. cam must stay declared before d, because members
// are built in that order and d takes its port from cam.
struct Fixture {
  FakeCamera cam{CameraConfig("", true)};
  TestDevice d{"127.0.0.2", cam.port(), "admin", "secret"};
  Fixture() {
    PrepareMedia(d, cam, 1);
    onvif_GetVideoSources(&d.dev);
    onvif_GetProfiles(&d.dev);
    for (TVChan *c : {&d.main[0], &d.sub[0]}) onvif_GetVideoEncoderConfiguration(c);
    d.main[0].m_tVideoParam.m_iLum = 100;  // the defaults differ from what the camera holds
    StrlCpy(d.dev.m_tOnvifCfg.cHardware, "IPC-HX2042", sizeof(d.dev.m_tOnvifCfg.cHardware));
    StrlCpy(d.dev.m_tOnvifCfg.cMac, "a0:b1:c2:d3:e4:f5", sizeof(d.dev.m_tOnvifCfg.cMac));
    // Types 1 and 2 tell the streams apart: CHN_ATTR_VENC_TYPE must answer 1, and the same id plus
    // MSG_STREAM2_OFFSET must answer 2.
    d.main[0].m_tVideoParam.m_iVencType = 1;
    d.sub[0].m_tVideoParam.m_iVencType = 2;
    d.main[0].m_tVideoParam.m_VideoDim.m_iWidth = 1920;
    d.main[0].m_tVideoParam.m_VideoDim.m_iHeight = 1080;
    d.sub[0].m_tVideoParam.m_VideoDim.m_iWidth = 640;
    d.sub[0].m_tVideoParam.m_VideoDim.m_iHeight = 360;
  }
};

// Runs the rows against one shared Fixture, so a stored value carries over to the next row. That
// is why the two sample-rate rows use different numbers: 16000 is stored for a camera first, and
// 8000 then proves that an RTSP address stores its value too, rather than leaving the earlier one
// in place.
TEST(OnvifAttributes, SetAttributeStoresWhatThePluginCarries) {
  struct Case {
    const char *name;
    int id;
    intptr_t value;
    bool url;    // the device is a plain RTSP address
    bool null;   // no channel
    int result;
    // A pointer to member lets one check read whichever field the row names. Rows without a
    // channel must leave it null, since the check after the call reads the Fixture's channel and
    // not the null one that was passed.
    int TVChan::*field;  // what it stores (null: nothing of the channel)
  } cases[] = {
      {"video cover alarm", CHN_ATTR_PARAM_230, 1, false, false, 0, nullptr},
      {"video cover alarm, no channel", CHN_ATTR_PARAM_230, 1, false, true, -1, nullptr},
      {"talk encoder", NVS_ATTR_TALK_ENCODER, 22, false, false, 0, &TVChan::m_iTalkEnc},
      {"talk encoder, no channel", NVS_ATTR_TALK_ENCODER, 22, false, true, -1, nullptr},
      {"talk sample rate", NVS_ATTR_TALK_SAMPLE, 16000, false, false, 0, &TVChan::m_iTalkSample},
      {"talk sample rate, RTSP address", NVS_ATTR_TALK_SAMPLE, 8000, true, false, 0, &TVChan::m_iTalkSample},
      {"vendor light", CHN_ATTR_VENDOR_LIGHT, 1, false, false, -1, nullptr},
      {"vendor human detection", CHN_ATTR_VENDOR_HUMAN, 1, false, false, -1, nullptr},
      {"vendor defaults", NVS_ATTR_VENDOR_DEFAULTS, 0, false, false, -1, nullptr},
      {"unknown", 0x1234, 0, false, false, -1, nullptr},
  };
  Fixture f;
  ASSERT_TRUE(f.cam.ok());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each row, because the device is shared and a row for an RTSP address would
    // otherwise change the kind of device for the rows after it.
    f.d.dev.m_iNvsType = c.url ? 1 : 0;
    TVChan &ch = f.d.main[0];
    EXPECT_EQ(c.result, nvs_SetAttribute(c.null ? nullptr : &ch, c.id, V(c.value)));
    if (c.field) {
      EXPECT_EQ(c.value, ch.*c.field);
    }
  }
  f.d.dev.m_iNvsType = 0;
  // The cover alarm switch is stored for a camera, never for an RTSP address.
  TVChan &ch = f.d.main[0];
  // Starts from 0 so that the 1 read back can only come from the call.
  ch.m_tVideoParam.m_iAlarmVideoCoverEnable = 0;
  EXPECT_EQ(0, nvs_SetAttribute(&ch, CHN_ATTR_PARAM_230, V(1)));
  EXPECT_EQ(1, ch.m_tVideoParam.m_iAlarmVideoCoverEnable);
  // For an RTSP address the call still answers 0, but the 0 it was given is dropped and the
  // earlier 1 stays. The result alone does not tell whether the switch was stored.
  f.d.dev.m_iNvsType = 1;
  EXPECT_EQ(0, nvs_SetAttribute(&ch, CHN_ATTR_PARAM_230, V(0)));
  EXPECT_EQ(1, ch.m_tVideoParam.m_iAlarmVideoCoverEnable);
}

// Checks the result and the buffer separately, because they do not go together: the model and MAC
// rows expect -1 along with a filled buffer, while the encoder type and picture size rows expect
// 0.
TEST(OnvifAttributes, GetAttributeAnswersForTheStreamItAddresses) {
  struct Case {
    const char *name;
    int id;
    bool url;
    bool noSub;
    int result;
    // Built with explicit lengths, since the answers contain zero bytes. Integers are expected as
    // four bytes, lowest first: a width of 1920 is 0x0780, so 80 07 00 00, and a height of 1080 is
    // 0x0438, so 38 04 00 00. A row with no bytes expects the buffer to stay untouched.
    std::string bytes;  // what the answer holds
  } cases[] = {
      {"model text, terminated", CHN_ATTR_IPC_DEVMOEL, false, false, -1, std::string("IPC-HX2042\0", 11)},
      {"MAC text of 17 characters", MSG_IPC_DEVMAC, false, false, -1, std::string("a0:b1:c2:d3:e4:f5\0", 18)},
      {"encoder type", CHN_ATTR_VENC_TYPE, false, false, 0, std::string("\1\0\0\0", 4)},
      {"sub-stream encoder type", MSG_STREAM2_OFFSET + CHN_ATTR_VENC_TYPE, false, false, 0,
       std::string("\2\0\0\0", 4)},
      {"sub-stream encoder type without a sub stream", MSG_STREAM2_OFFSET + CHN_ATTR_VENC_TYPE, false, true, -1, ""},
      {"picture size", CHN_ATTR_VIDEO_DIM, false, false, 0, std::string("\x80\x07\0\0\x38\x04\0\0", 8)},
      {"sub-stream picture size", MSG_STREAM2_OFFSET + CHN_ATTR_VIDEO_DIM, false, false, 0,
       std::string("\x80\x02\0\0\x68\x01\0\0", 8)},
      {"encoder type of an RTSP address", CHN_ATTR_VENC_TYPE, true, false, -1, ""},
      {"sub-stream size of an RTSP address", MSG_STREAM2_OFFSET + CHN_ATTR_VIDEO_DIM, true, true, -1, ""},
      {"model text of an RTSP address", CHN_ATTR_IPC_DEVMOEL, true, false, -1, std::string("IPC-HX2042\0", 11)},
      {"vendor light", CHN_ATTR_VENDOR_LIGHT, false, false, -1, ""},
      {"vendor human detection", CHN_ATTR_VENDOR_HUMAN, false, false, -1, ""},
      {"unknown", 0x77, false, false, -1, ""},
  };
  Fixture f;
  ASSERT_TRUE(f.cam.ok());
  // The model and MAC answers are logged (the plug-in's log at its
  // information level).
  qxtest::MakeDirs(qxtest::RootPath("/mnt/rtmsg"));
  // The log's switch file takes effect at the poll that follows. It is removed and polled again
  // after the log checks, so that the raised level does not carry on into later tests.
  ASSERT_TRUE(qxtest::WriteFile("ravlononvif_dbg", ""));
  DebugSwitchPoll();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    f.d.dev.m_iNvsType = c.url ? 1 : 0;
    // Taking the sub stream away makes the second-stream ids fail with -1 instead of falling back
    // to the main stream's values.
    f.d.dev.m_ptSubChan[0] = c.noSub ? nullptr : &f.d.sub[0];
    unsigned char buf[128];
    // Fills the buffer with a byte that none of the expected answers contains, so the first
    // position behind an answer shows whether the call wrote too far. With an empty answer that
    // position is the first byte.
    memset(buf, 0x7F, sizeof(buf));
    EXPECT_EQ(c.result, nvs_GetAttribute(&f.d.main[0], c.id, buf));
    EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char *>(buf), c.bytes.size()));
    EXPECT_EQ(0x7F, buf[c.bytes.size()]) << "written past the answer";
  }
  const std::string log = qxtest::ReadFile(qxtest::RootPath("/mnt/rtmsg/onvif_client.log"));
  EXPECT_NE(std::string::npos, log.find("MSG_IPC_DEVMOEL.hardware=IPC-HX2042\n")) << log;
  EXPECT_NE(std::string::npos, log.find("MSG_IPC_DEVMAC.mac=a0:b1:c2:d3:e4:f5\n")) << log;
  qxtest::RemoveFile("ravlononvif_dbg");
  DebugSwitchPoll();
  // Cache texts that fill their fields, with no terminator: the answers
  // stay within the manager's buffers (64 bytes for the model, 40 for the
  // MAC) and end with a zero.
  f.d.dev.m_iNvsType = 0;
  memset(f.d.dev.m_tOnvifCfg.cHardware, 'M', sizeof(f.d.dev.m_tOnvifCfg.cHardware));
  memset(f.d.dev.m_tOnvifCfg.cMac, 'A', sizeof(f.d.dev.m_tOnvifCfg.cMac));
  // chars counts the text without its closing zero. The model answer is 63 characters plus the
  // zero, exactly 64 bytes; the MAC answer is 32 plus the zero, 33 bytes, within its 40.
  struct Full {
    int id;
    size_t chars;
    char fill;
  } fulls[] = {{CHN_ATTR_IPC_DEVMOEL, 63, 'M'}, {MSG_IPC_DEVMAC, 32, 'A'}};
  for (const Full &c : fulls) {
    SCOPED_TRACE(c.id);
    // Larger than either of the manager's buffers, so an answer that runs too long lands in the
    // filled part and fails the check instead of damaging the stack.
    unsigned char buf[128];
    memset(buf, 0x7F, sizeof(buf));
    EXPECT_EQ(-1, nvs_GetAttribute(&f.d.main[0], c.id, buf));
    EXPECT_EQ(std::string(c.chars, c.fill) + std::string(1, '\0'), std::string(reinterpret_cast<char *>(buf), c.chars + 1));
    EXPECT_EQ(0x7F, buf[c.chars + 1]) << "written past the answer";
  }
  f.d.dev.m_ptSubChan[0] = &f.d.sub[0];
  unsigned char buf[64] = {0};
  EXPECT_EQ(-1, nvs_GetAttribute(nullptr, CHN_ATTR_VENC_TYPE, buf));
  // Comes after the other checks because the channel has no link to its device from here on.
  f.d.main[0].m_ptItem = nullptr;  // no device record
  EXPECT_EQ(-1, nvs_GetAttribute(&f.d.main[0], CHN_ATTR_VENC_TYPE, buf));
}

// Each row sets the device kind and the connection state, runs one command and compares the
// result. Where a row names a camera operation, exactly one more such request must have arrived by
// the time nvs_DoCmd returns, so these commands are expected to finish their exchange with the
// camera before they answer.
TEST(OnvifAttributes, CommandsReachTheCameraOrTheirSetting) {
  Fixture f;
  ASSERT_TRUE(f.cam.ok());
  TVChan *ch = &f.d.main[0];
  int zoneRecord[8] = {0, 0, 0, 0, 10800, 0, 0, 0};
  char version[128] = "";
  // A writable array, because the command's argument is a plain void pointer and a string literal
  // would not convert to it.
  char eth1[] = "eth1";
  struct Case {
    const char *name;
    int cmd;
    void *arg;
    // idle puts the connection state at 1 instead of 2, the state in which the time zone and
    // refresh commands are refused. null passes no channel; the commands that answer 0 without one
    // do not depend on a device.
    bool url, idle, null;
    int result;
    const char *request;  // the camera's operation it causes (count 1)
  } cases[] = {
      {"batch start", NVS_CMD_BATCH_START, nullptr, false, false, true, 0, nullptr},
      {"batch stop", NVS_CMD_BATCH_STOP, nullptr, false, false, true, 0, nullptr},
      {"reboot", NVS_CMD_REBOOT, nullptr, false, false, false, 0, "device_SystemReboot"},
      {"reboot, second id", NVS_CMD_REBOOT2, nullptr, false, false, false, 0, "device_SystemReboot"},
      {"reboot, no channel", NVS_CMD_REBOOT, nullptr, false, false, true, -1, nullptr},
      {"reboot, RTSP address", NVS_CMD_REBOOT, nullptr, true, false, false, -1, nullptr},
      {"time zone", NVS_CMD_TIME_ZONE, zoneRecord, false, false, false, 0, "device_SetSystemDateAndTime"},
      {"time zone, not streaming", NVS_CMD_TIME_ZONE, zoneRecord, false, true, false, -1, nullptr},
      {"time zone, no record", NVS_CMD_TIME_ZONE, nullptr, false, false, false, -1, nullptr},
      {"time zone, RTSP address", NVS_CMD_TIME_ZONE, zoneRecord, true, false, false, -1, nullptr},
      {"picture defaults", NVS_CMD_DEFAULTS, nullptr, false, false, false, 0, "imaging_SetImagingSettings"},
      {"refresh, not streaming", NVS_CMD_REFRESH, nullptr, false, true, false, -1, nullptr},
      {"refresh, RTSP address", NVS_CMD_REFRESH, nullptr, true, false, false, -1, nullptr},
      {"version", NVS_CMD_VERSION, version, false, false, true, 0, nullptr},
      {"link-local interface", NVS_CMD_LINK_LOCAL_NAME, eth1, false, false, true, 0, nullptr},
      {"link-local interface, no text", NVS_CMD_LINK_LOCAL_NAME, nullptr, false, false, true, -1, nullptr},
      {"IPv6 change, no record", NVS_CMD_CHANGE_IPV6, nullptr, false, false, true, -1, nullptr},
      {"activation, no record", NVS_CMD_ACTIVATE, nullptr, false, false, true, -1, nullptr},
      {"unknown", 0xF0999, nullptr, false, false, false, -1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    f.d.dev.m_iNvsType = c.url ? 1 : 0;
    ch->m_iConnectStat = c.idle ? 1 : 2;
    // Counted before the call because the rows share one camera: the second reboot row already
    // finds the first one's request and must add its own.
    size_t before = c.request ? f.cam.Requests(c.request).size() : 0;
    EXPECT_EQ(c.result, nvs_DoCmd(c.null ? nullptr : ch, c.cmd, c.arg));
    if (c.request) {
      EXPECT_EQ(before + 1, f.cam.Requests(c.request).size());
    }
  }
  EXPECT_NE(0, version[0]);
  // The row without text ran after the one that set eth1, so this also shows that a refused call
  // leaves the name alone. The name is not tied to a channel, hence the reset to eth0 for whatever
  // runs next.
  EXPECT_STREQ("eth1", GetLinkLocalNetCardName());
  SetLinkLocalNetCardName("eth0");
  f.d.dev.m_iNvsType = 0;
  ch->m_iConnectStat = 2;

  // Vendor switches: bit 1 switches Hikvision and Dahua, bit 2 Seetong,
  // bit 0 H.265.
  for (int mask : {2, 4, 6, 0}) {
    // Traced through the shifts, mask 2 turns on Hikvision and Dahua and leaves Seetong off, 4
    // does the opposite, and 6 turns on all three. Mask 0 comes last and leaves the three switched
    // off.
    SCOPED_TRACE(mask);
    EXPECT_EQ(0, nvs_DoCmd(nullptr, CHN_ATTR_ONVIF_PARAM, &mask));
    EXPECT_EQ((mask >> 1) & 1, hk_GetConnectEnable());
    EXPECT_EQ((mask >> 1) & 1, dh_GetConnectEnable());
    EXPECT_EQ((mask >> 2) & 1, SeeTong_GetConnectEnable());
  }
  EXPECT_EQ(-1, nvs_DoCmd(nullptr, CHN_ATTR_ONVIF_PARAM, nullptr));

  // A refresh runs one job at a time per channel; the job ends by itself.
  EXPECT_EQ(0, nvs_DoCmd(ch, NVS_CMD_REFRESH, nullptr));
  EXPECT_EQ(-1, nvs_DoCmd(ch, NVS_CMD_REFRESH, nullptr));
  // The channel takes a new refresh once this field is back at 0. The job clears it from another
  // thread, so it is read atomically.
  EXPECT_TRUE(qxtest::WaitFor([&] { return __atomic_load_n(&ch->m_iRefreshPid, __ATOMIC_ACQUIRE) == 0; }, std::chrono::milliseconds(30000)));
  EXPECT_GE(f.cam.Requests("media_GetVideoEncoderConfiguration").size(), 1u);
  EXPECT_EQ(0, nvs_DoCmd(ch, NVS_CMD_REFRESH, nullptr));
  // Waits for the second job as well, because it works on a channel of the Fixture, which is
  // destroyed when the test returns.
  EXPECT_TRUE(qxtest::WaitFor([&] { return __atomic_load_n(&ch->m_iRefreshPid, __ATOMIC_ACQUIRE) == 0; }, std::chrono::milliseconds(30000)));
}

// The Seetong rows go to the device's Seetong session (the fake Seetong
// camera on loopback): what each sends, and -1 without a session.
TEST(OnvifAttributes, SeetongRowsReachTheDevicesSession) {
  qxtest::PeerScript cam("seetong_device.py", "'{\"ip\": \"127.0.0.2\"}'", "{log}");
  ASSERT_TRUE(cam.ok());
  SeeTong_ResetForTest();
  inner_AddDevice("127.0.0.2", cam.port());
  // Counts the logged requests that have the given code and contain attrs on the same log line.
  // With empty attrs the code alone decides.
  auto requests = [&](const std::string &code, const std::string &attrs) {
    std::string all = cam.log();
    size_t n = 0;
    for (size_t pos = 0, end; pos < all.size(); pos = end + 1) {
      end = all.find('\n', pos);
      // A last line without a line break runs to the end of the text; the next start then lies
      // past the end and the loop stops.
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(pos, end - pos);
      n += line.find("\"type\": \"request\", \"code\": \"" + code + "\"") != std::string::npos &&
           line.find(attrs) != std::string::npos;
    }
    return n;
  };
  // Sessions alive before this test, so the check at the end does not depend on what other tests
  // left running.
  const int live = Seetong_LiveSessions();
  TestDevice d{"127.0.0.2", cam.port(), "admin", "pw"};
  TVChan *ch = &d.main[0];
  // The record's values differ from what goes on the wire: {2, 0, 70} must arrive as LightMode 1,
  // LightCtrl 1 and LightVal 70. The conversion therefore has to work on a copy, which the checks
  // after the table confirm.
  int light[3] = {2, 0, 70};
  int human[4] = {0, 1, 0, 1};
  // Without a session nothing is sent.
  EXPECT_EQ(-1, nvs_SetAttribute(ch, CHN_ATTR_VENDOR_LIGHT, light));
  EXPECT_EQ(-1, nvs_GetAttribute(ch, CHN_ATTR_VENDOR_LIGHT, nullptr));
  d.dev.m_pSeetong = Seetong_Connection("127.0.0.2", cam.port(), "admin", "pw",
                                        [](int, void *, void *) { return 0; }, nullptr);
  ASSERT_NE(nullptr, d.dev.m_pSeetong);
  // The session is ready once it has read the camera's settings.
  ASSERT_TRUE(qxtest::WaitFor([&] { return requests("1417", "") >= 1; }, std::chrono::milliseconds(30000)));

  const std::string wireLight = "\"attrs\": [[\"LightMode\", \"1\"], [\"LightCtrl\", \"1\"], [\"LightVal\", \"70\"]]";
  const std::string defaultLight = "\"attrs\": [[\"LightMode\", \"0\"], [\"LightCtrl\", \"0\"], [\"LightVal\", \"50\"]]";
  struct Case {
    const char *name;
    bool set;
    int id;
    void *value;
    const char *code;
    std::string attrs;  // part of what the camera received
    const char *code2;  // a second request (null: none)
  } cases[] = {
      {"light", true, CHN_ATTR_VENDOR_LIGHT, light, "1301", wireLight, nullptr},
      {"human detection", true, CHN_ATTR_VENDOR_HUMAN, human, "1416",
       "[[\"Enable\", \"0\"], [\"ShowAlarmCount\", \"1\"]", nullptr},
      {"defaults", true, NVS_ATTR_VENDOR_DEFAULTS, nullptr, "1301", defaultLight, "1416"},
      {"read light", false, CHN_ATTR_VENDOR_LIGHT, nullptr, "1300", "", nullptr},
      {"read human detection", false, CHN_ATTR_VENDOR_HUMAN, nullptr, "1417", "", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier requests can carry the same code, such as the 1417 the session sent while starting,
    // so a row passes only when the count grows.
    size_t before = requests(c.code, c.attrs);
    size_t before2 = c.code2 ? requests(c.code2, "") : 0;
    // A result of 0 comes back before the camera has necessarily logged the request, hence the
    // waits that follow.
    EXPECT_EQ(0, c.set ? nvs_SetAttribute(ch, c.id, c.value) : nvs_GetAttribute(ch, c.id, nullptr));
    EXPECT_TRUE(qxtest::WaitFor([&] { return requests(c.code, c.attrs) > before; },
                                std::chrono::milliseconds(30000)));
    if (c.code2) {
      EXPECT_TRUE(qxtest::WaitFor([&] { return requests(c.code2, "") > before2; },
                                  std::chrono::milliseconds(30000)));
    }
  }
  // The host's records stay as it wrote them.
  EXPECT_EQ(2, light[0]);
  EXPECT_EQ(0, light[1]);
  // Made while the session is still up, so these two refusals come from the missing channel and
  // the missing record and not from a missing session.
  EXPECT_EQ(-1, nvs_SetAttribute(nullptr, CHN_ATTR_VENDOR_LIGHT, light));
  EXPECT_EQ(-1, nvs_SetAttribute(ch, CHN_ATTR_VENDOR_HUMAN, nullptr));

  // The test opened this session itself, so it also ends it, and clears the device's pointer
  // before using the device again.
  Seetong_DisConnection(static_cast<SeetongParam *>(d.dev.m_pSeetong));
  d.dev.m_pSeetong = nullptr;
  EXPECT_EQ(-1, nvs_SetAttribute(ch, NVS_ATTR_VENDOR_DEFAULTS, nullptr));
  EXPECT_EQ(-1, nvs_GetAttribute(ch, CHN_ATTR_VENDOR_HUMAN, nullptr));
  // A session may end some time after the disconnect call, so the test waits for it before the
  // reset and before the fake camera goes away.
  EXPECT_TRUE(qxtest::WaitFor([&] { return Seetong_LiveSessions() == live; }, std::chrono::milliseconds(30000)));
  SeeTong_ResetForTest();
}

// A callback of a Seetong session the device no longer has (it was under
// way when the device was let go of, and the row may carry another camera by
// now) reaches none of the device's channels; the device's own session's
// does. The light settings the session reads are its callback's reports.
TEST(OnvifAttributes, SeetongReportsOnlyFromTheDevicesSession) {
  qxtest::PeerScript cam("seetong_device.py", "'{\"ip\": \"127.0.0.2\"}'", "{log}");
  ASSERT_TRUE(cam.ok());
  SeeTong_ResetForTest();
  inner_AddDevice("127.0.0.2", cam.port());
  auto asked = [&](const std::string &code) {
    const std::string all = cam.log(), want = "\"type\": \"request\", \"code\": \"" + code + "\"";
    size_t n = 0;
    for (size_t at = all.find(want); at != std::string::npos; at = all.find(want, at + 1)) ++n;
    return n;
  };
  auto reports = [](int id) {
    size_t n = 0;
    // Counts just the reports that had at least one manager channel to go to.
    for (const ParamReport &r : reportlog::Of(NVS_EVENT_PARAM, id)) n += r.count > 0;
    return n;
  };
  NvsTableInit(26);
  reportlog::Start();
  const int live = Seetong_LiveSessions();
  TNVSITEM item = CameraItem("127.0.0.2", 80, 0);
  // Serves as a manager channel through its address alone. Static, so the address stays valid
  // after the test returns.
  static int record;
  TIpChan *ip = reinterpret_cast<TIpChan *>(&record);
  TVChan *ch = static_cast<TVChan *>(nvs_Connect(&item, ip));
  ASSERT_NE(ch, nullptr);
  TNvsCtrl *nvs = ch->m_ptItem->m_ptNvsItem;
  ASSERT_EQ(0, inner_CreateSeetongConn(nvs));
  // Kept aside because the device's pointer is cleared below, and the session must still be
  // reachable to ask it for settings and to put it back.
  auto *session = static_cast<SeetongParam *>(nvs->m_pSeetong);
  // Ready once it has read the camera's settings, the light's first.
  ASSERT_TRUE(qxtest::WaitFor([&] { return reports(CHN_ATTR_VENDOR_HUMAN) == 1; }, std::chrono::milliseconds(30000)));
  ASSERT_EQ(1u, reports(CHN_ATTR_VENDOR_LIGHT));
  // Swaps the session the device regards as its own. The session's callbacks run on other threads,
  // so the pointer changes under the lock that guards it.
  auto setSession = [&](SeetongParam *s) {
    pthread_mutex_lock(&nvs->m_tSeetongLock);
    nvs->m_pSeetong = s;
    pthread_mutex_unlock(&nvs->m_tSeetongLock);
  };

  setSession(nullptr);
  // Taken before the light request, because the human detection request that follows the light
  // callback is what marks the callback as finished.
  const size_t human = asked("1417");
  // Asks the session directly, since nvs_GetAttribute answers -1 when the device has no session.
  ASSERT_EQ(0, Seetong_GetLightConfig(session));
  // The session asks for the human detection once its light callback is done.
  ASSERT_TRUE(qxtest::WaitFor([&] { return asked("1417") > human; }, std::chrono::milliseconds(30000)));
  // Still the one report from the session's start. Checked after the wait, so a report sent
  // wrongly would already be counted.
  EXPECT_EQ(1u, reports(CHN_ATTR_VENDOR_LIGHT)) << "a session the device let go of";

  // Put back for two reasons: the same request must now bring the count to 2, and nvs_DisConnect
  // can end the session only if the device holds it.
  setSession(session);
  ASSERT_EQ(0, Seetong_GetLightConfig(session));
  EXPECT_TRUE(qxtest::WaitFor([&] { return reports(CHN_ATTR_VENDOR_LIGHT) == 2; }, std::chrono::milliseconds(30000)))
      << "the device's session";

  EXPECT_EQ(0, nvs_DisConnect(ch, ip));
  // nvs can still be read here because a released row keeps its device record for reuse.
  EXPECT_EQ(nullptr, nvs->m_pSeetong) << "the device's session ends with it";
  EXPECT_TRUE(qxtest::WaitFor([&] { return Seetong_LiveSessions() == live; }, std::chrono::milliseconds(30000)));
  SeeTong_ResetForTest();
}

}  // namespace
