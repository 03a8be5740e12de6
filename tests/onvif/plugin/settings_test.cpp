// Setting slots of the module table against the fake camera (Media and
// Media 2): what reaches the camera, what is refused before it is sent, and
// that the value the camera keeps is the one the manager learns.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "fake_camera.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_settings.h"
#include "soap/onvif_osd.h"
#include "qxhost_sys.h"

using namespace onvif;

namespace {

// The camera keeps what it is set to.
std::string Config(const std::string &extra = "") { return CameraConfig(extra, true); }

// Logged on as far as the encoders' settings and options.
void Logon(TestDevice &d, const FakeCamera &cam, int mediaVer) {
  LogonProfiles(d, cam, mediaVer);
  // An ASSERT inside a helper returns from the helper only, so after a failure here the calling
  // test still runs on, with a channel that may lack its settings.
  ASSERT_EQ(mediaVer, d.dev.m_iMediaVer);
  for (TVChan *c : {&d.main[0], &d.sub[0]}) {
    ASSERT_EQ(0, onvif_GetVideoEncoderConfiguration(c));
    onvif_GetVideoEncoderConfigurationOptions(c);
  }
}


// The list grows over the life of one fake camera and also holds requests that the camera answered
// with a failure. A test therefore compares counts, or builds a new camera when it wants exactly
// one entry.
std::vector<std::string> Sets(const FakeCamera &cam, int ver) {
  return cam.Requests(ver == 1 ? "media_SetVideoEncoderConfiguration" : "media2_SetVideoEncoderConfiguration");
}

// The last value reported under an id, or -999.
intptr_t LastReport(int id) {
  // An empty log gives -999, which none of the expected values equals, so a report that never came
  // fails the comparison instead of passing by chance.
  auto r = reportlog::Of(1, id);
  return r.empty() ? -999 : r.back().value;
}

using Slot = int (*)(void *, int);

}  // namespace

// Each row follows one value along its whole way: the slot sends the request as given, the camera
// keeps its own version, and the slot reads that back, stores it and reports it. With 8000 the Set
// body carries 8000, but the stored field and the last report are both 6144.
TEST(OnvifSettingSlots, EncoderChangesReachTheCameraOnBothMediaServices) {
  struct Case {
    const char *name;
    Slot slot;
    int value;
    const char *media1, *media2;  // what the Set body carries
    int report;
    int TVideoParam::*field;
    int kept;  // the value read back and stored
  } cases[] = {
      {"frame rate", nvs_SetFrameRate, 15, "<tt:FrameRateLimit>15</tt:FrameRateLimit>",
       "<tt:FrameRateLimit>15</tt:FrameRateLimit>", 0x02, &TVideoParam::m_iFrameRate, 15},
      {"bit rate", nvs_SetBitRate, 2048, "<tt:BitrateLimit>2048</tt:BitrateLimit>",
       "<tt:BitrateLimit>2048</tt:BitrateLimit>", 0x07, &TVideoParam::m_iBitRate, 2048},
      // The camera holds bit rates inside 64..6144: the stored and last
      // reported value is the camera's, not the request.
      {"bit rate the camera lowers", nvs_SetBitRate, 8000, "<tt:BitrateLimit>8000</tt:BitrateLimit>",
       "<tt:BitrateLimit>8000</tt:BitrateLimit>", 0x07, &TVideoParam::m_iBitRate, 6144},
      {"I-frame interval", nvs_SetIFrameRate, 30, "<tt:GovLength>30</tt:GovLength>", "GovLength=\"30\"", 0x03,
       &TVideoParam::m_iIFrameRate, 30},
      {"quality, best", nvs_SetVideoQuality, 6, "<tt:Quality>100</tt:Quality>", nullptr, 0x04,
       &TVideoParam::m_iVideoQuality, 6},
  };
  for (int ver : {1, 2}) {
    for (const Case &c : cases) {
      // A row without a Media 2 text is run on Media 1 only.
      if (ver == 2 && !c.media2) continue;
      SCOPED_TRACE(std::string(c.name) + (ver == 1 ? " media 1" : " media 2"));
      // A new camera and device for each row keep the rows apart: the count of one Set below would
      // not hold if an earlier row's request were still listed.
      FakeCamera cam(Config("\"clamp\": {\"BitrateLimit\": [64, 6144]}"));
      ASSERT_TRUE(cam.ok());
      TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
      Logon(d, cam, ver);
      // Started after the logon, so that the reports looked at are those of the slot call and not
      // those of reading the settings.
      reportlog::Start();
      ASSERT_EQ(0, c.slot(&d.main[0], c.value));
      auto sets = Sets(cam, ver);
      ASSERT_EQ(1u, sets.size());
      EXPECT_TRUE(BodyHas(sets[0], ver == 1 ? c.media1 : c.media2)) << sets[0];
      // The pointer to member picks the field that belongs to the row, which lets one check serve
      // frame rate, bit rate, interval and quality.
      EXPECT_EQ(c.kept, d.main[0].m_tVideoParam.*c.field);
      EXPECT_EQ(c.kept, LastReport(c.report));
    }
  }
}

// Slots hold the channel while they work, and the reports they send reach
// the host on the same thread: a host that calls a slot from inside such a
// report gets it run there, rather than waiting for itself for ever.
TEST(OnvifSettingSlots, ASlotCalledFromInsideAReportRuns) {
  FakeCamera cam(Config("\"clamp\": {\"BitrateLimit\": [64, 6144]}"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  // Static, because the lambda below captures nothing and can reach only variables that outlive
  // the function's frame. Both are therefore set again by assignment on each run.
  static TVChan *chan;
  static int inner;
  chan = &d.main[0];
  // Slots answer 0 or -1 here, so -2 means that the nested call has not returned yet. The lambda
  // tests for it, so later bit rate reports do not call the slot again once an answer is stored.
  inner = -2;
  reportlog::Start([](int kind, int id, intptr_t) {
    if (kind == 1 && id == 0x07 && inner == -2) inner = nvs_SetFrameRate(chan, 15);
    return 0;
  });
  // If the nested call had to wait for the channel held by this one, neither would return: the
  // failure would show as a hang on this line, not as a failed check.
  ASSERT_EQ(0, nvs_SetBitRate(chan, 8000));  // kept as 6144: reported from inside the slot
  EXPECT_EQ(0, inner);
  // Both values must survive: the outer slot may not write back an older copy of the settings over
  // the frame rate that the nested call stored in the meantime.
  EXPECT_EQ(6144, d.main[0].m_tVideoParam.m_iBitRate);
  EXPECT_EQ(15, d.main[0].m_tVideoParam.m_iFrameRate);
}

TEST(OnvifSettingSlots, ValuesOutsideTheirRangeAreRefusedBeforeSending) {
  struct Case {
    const char *name;
    Slot slot;
    int value;
  } cases[] = {
      {"frame rate 0", nvs_SetFrameRate, 0},           {"sub-stream frame rate 0", nvs_SetFrameRate, static_cast<int>(0x80000000u)},
      {"bit rate 0", nvs_SetBitRate, 0},               {"I-frame interval 0", nvs_SetIFrameRate, 0},
      {"quality 5", nvs_SetVideoQuality, 5},           {"quality 15", nvs_SetVideoQuality, 15},
      {"profile 3", nvs_SetVideoProfile, 3},           {"encoder type 4", nvs_SetVencType, 4},
      {"bit-rate mode 2", nvs_SetEncodeType, 2},       {"audio type 7", nvs_SetAudioEnType, 7},
      {"audio sample 0", nvs_SetAudioSample, 0},       {"norm 2", nvs_SetInputNorm, 2},
      {"Media 1 refuses ADPCM", nvs_SetAudioEnType, 3},
  };
  FakeCamera cam(Config());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  reportlog::Start();
  // The rows share one camera, as none of them may leave a request behind. The sub-stream row has
  // bit 31 set and zero in the remaining bits, so it asks for rate 0 on the sub stream even though
  // the main channel is passed.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, c.slot(&d.main[0], c.value));
  }
  EXPECT_TRUE(Sets(cam, 1).empty());
  EXPECT_TRUE(cam.Requests("media_SetAudioEncoderConfiguration").empty());
  // Not streaming, or no object: nothing is sent either.
  d.main[0].m_iConnectStat = 1;
  EXPECT_EQ(-1, nvs_SetFrameRate(&d.main[0], 10));
  EXPECT_EQ(-1, nvs_SetFrameRate(nullptr, 10));
  EXPECT_TRUE(Sets(cam, 1).empty());
  EXPECT_TRUE(reportlog::Of(1, 0x02).empty());
  // Above the highest rate the options offer: the camera gets that rate.
  d.main[0].m_iConnectStat = 2;
  // Set by hand so that the limit does not depend on the options read at logon. A rate above it is
  // lowered and accepted, 60 going out as 20 with answer 0, whereas a rate of 0 is refused.
  d.main[0].m_tVideoParam.m_iMaxFrameRate = 20;
  EXPECT_EQ(0, nvs_SetFrameRate(&d.main[0], 60));
  auto sets = Sets(cam, 1);
  ASSERT_EQ(1u, sets.size());
  EXPECT_TRUE(BodyHas(sets[0], "<tt:FrameRateLimit>20</tt:FrameRateLimit>"));
}

TEST(OnvifSettingSlots, BitThirtyOneAddressesTheSubStream) {
  FakeCamera cam(Config());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  reportlog::Start();
  // The value becomes 0x80000300: bit 31 selects the sub stream and the rest is the bit rate 768.
  // The slot is still called on the main channel; the request, the stored value and the report,
  // whose id gains 0x100000, belong to the sub stream.
  int sub768 = static_cast<int>(0x80000000u | 768u);
  ASSERT_EQ(0, nvs_SetBitRate(&d.main[0], sub768));
  auto sets = Sets(cam, 1);
  ASSERT_EQ(1u, sets.size());
  EXPECT_TRUE(BodyHas(sets[0], "token=\"VEC_Profile_2\""));
  EXPECT_TRUE(BodyHas(sets[0], "<tt:BitrateLimit>768</tt:BitrateLimit>"));
  EXPECT_EQ(768, d.sub[0].m_tVideoParam.m_iBitRate);
  EXPECT_EQ(768, LastReport(0x100000 | 0x07));
  // A camera channel without a sub stream.
  d.dev.m_ptSubChan[0] = nullptr;
  // With no sub stream to address, the slot must answer -1 and not fall back on the main stream.
  // The final count, still one Set, shows that no encoder was changed instead.
  EXPECT_EQ(-1, nvs_SetBitRate(&d.main[0], sub768));
  EXPECT_EQ(-1, nvs_SetStreamType(&d.main[0], static_cast<int>(0x80000000u)));
  EXPECT_EQ(0, nvs_SetStreamType(&d.main[0], 0));
  EXPECT_EQ(1u, Sets(cam, 1).size());
}

TEST(OnvifSettingSlots, RefusalsAndSourcesWithoutSettings) {
  FakeCamera cam(Config("\"fail\": {\"media_SetVideoEncoderConfiguration\": 400}"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  reportlog::Start();
  int before = d.main[0].m_tVideoParam.m_iFrameRate;
  // The camera refuses: -1, nothing stored, nothing reported.
  EXPECT_EQ(-1, nvs_SetFrameRate(&d.main[0], 10));
  // One request did go out, so the -1 came from the camera's answer and not from a range check
  // made beforehand.
  EXPECT_EQ(1u, Sets(cam, 1).size());
  EXPECT_EQ(before, d.main[0].m_tVideoParam.m_iFrameRate);
  EXPECT_TRUE(reportlog::Of(1, 0x02).empty());
  // A plain RTSP source: accepted without a request, but no size change.
  d.dev.m_iNvsType = 1;
  EXPECT_EQ(0, nvs_SetFrameRate(&d.main[0], 10));
  // The temporary vector lives until the end of the full expression, so its data stays valid
  // throughout the call.
  EXPECT_EQ(0, nvs_SetVideoPara(&d.main[0], std::vector<int>{128, 128, 128, 128}.data()));
  EXPECT_EQ(0, nvs_SetTime(&d.main[0], 2026, 7, 1, 12, 0, 0));
  // The pointer argument carries the number 12 itself, not an address.
  EXPECT_EQ(-1, nvs_SetVideoSize(&d.main[0], reinterpret_cast<void *>(12)));
  EXPECT_EQ(1u, Sets(cam, 1).size());
  EXPECT_TRUE(cam.Requests("device_SetSystemDateAndTime").empty());
  EXPECT_TRUE(cam.Requests("imaging_SetImagingSettings").empty());
}

TEST(OnvifSettingSlots, AudioChangesReadTheCamerasValueBack) {
  for (int ver : {1, 2}) {
    SCOPED_TRACE(ver);
    FakeCamera cam(Config());
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    Logon(d, cam, ver);
    // The shared logon reads only the video encoders' settings, so the audio encoder's are read
    // here before one of them is changed.
    ASSERT_EQ(0, onvif_GetAudioEncoderConfiguration(&d.main[0]));
    reportlog::Start();
    ASSERT_EQ(0, nvs_SetAudioSample(&d.main[0], 16000));
    auto sets = cam.Requests(ver == 1 ? "media_SetAudioEncoderConfiguration" : "media2_SetAudioEncoderConfiguration");
    ASSERT_EQ(1u, sets.size());
    // The slot takes hertz while the request carries kilohertz: 16000 goes out as 16, and the 16
    // read back must be stored and reported as 16000 again.
    EXPECT_TRUE(BodyHas(sets[0], "<tt:SampleRate>16</tt:SampleRate>"));
    EXPECT_EQ(16000, d.main[0].m_tVideoParam.m_iAudioSample);
    EXPECT_EQ(16000, LastReport(0x0e));
  }
}

TEST(OnvifSettingSlots, PictureValuesFollowTheStoredOnes) {
  // Brightness 0 is taken while the stored value is near 0, else the
  // stored value is sent; camera range 0..100 onto 64..192.
  struct Case {
    // A value v goes out as (v - 64) * 100 / 128, held inside 0..100. Stored 192 gives 100, so in
    // the first row the stored value went out and not the requested 0. In the third row the 50
    // sent is the request, (128 - 64) * 100 / 128; the stored 50 would have gone out as 0.
    int stored, request;
    const char *sent;
    int result;
  } cases[] = {
      {192, 0, "<tt:Brightness>100</tt:Brightness>", 0},
      {20, 0, "<tt:Brightness>0</tt:Brightness>", 0},
      {50, 128, "<tt:Brightness>50</tt:Brightness>", 0},
      {0, 300, nullptr, -1},  // out of 0..255 with nothing stored to fall back on
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored * 1000 + c.request);
    FakeCamera cam(Config());
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    Logon(d, cam, 1);
    TVideoParam &v = d.main[0].m_tVideoParam;
    v.m_iLum = c.stored;
    v.m_iContrast = v.m_iSaturation = v.m_iHue = 128;
    // The second entry is the brightness. The others equal the stored 128, so brightness is the
    // only value that differs between rows.
    int rec[4] = {128, c.request, 128, 128};
    EXPECT_EQ(c.result, nvs_SetVideoPara(&d.main[0], rec));
    auto sets = cam.Requests("imaging_SetImagingSettings");
    if (!c.sent) {
      EXPECT_TRUE(sets.empty());
      continue;
    }
    ASSERT_EQ(1u, sets.size());
    EXPECT_TRUE(BodyHas(sets[0], c.sent)) << sets[0];
  }
}

TEST(OnvifSettingSlots, ClockIsSentInUtcAndImpossibleDatesAreRefused) {
  FakeCamera cam(Config());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  const char *old = getenv("TZ");
  // Copied, because a later setenv may invalidate the text that getenv returned.
  std::string saved = old ? old : "";
  // POSIX zone texts count westward, so CET-1 is one hour east of UTC. On 1 July summer time
  // applies, two hours east, which turns 12:30:05 into the 10:30:05 expected below.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(0, nvs_SetTime(&d.main[0], 2026, 7, 1, 12, 30, 5));
  // The C library's mktime would quietly turn 30 February into 2 March and hour 24 into the next
  // day, so such dates have to be caught before any conversion.
  EXPECT_EQ(-1, nvs_SetTime(&d.main[0], 2026, 2, 30, 12, 0, 0));
  EXPECT_EQ(-1, nvs_SetTime(&d.main[0], 2026, 13, 1, 12, 0, 0));
  EXPECT_EQ(-1, nvs_SetTime(&d.main[0], 2026, 1, 1, 24, 0, 0));
  // The zone is put back before the first ASSERT, since a failing one leaves the test at once and
  // later tests would run in the changed zone.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  auto sets = cam.Requests("device_SetSystemDateAndTime");
  ASSERT_EQ(1u, sets.size());
  for (const char *part : {"<tt:Year>2026</tt:Year>", "<tt:Month>7</tt:Month>", "<tt:Day>1</tt:Day>",
                           "<tt:Hour>10</tt:Hour>", "<tt:Minute>30</tt:Minute>", "<tt:Second>5</tt:Second>"})
    EXPECT_TRUE(BodyHas(sets[0], part)) << part;
}

namespace {

// UTC offset that glibc gives for a TZ text at an instant ("+0530").
std::string GlibcOffset(const std::string &tz, long when) {
  // The zone is set for the child process only, so this process keeps its own. The text stands in
  // single quotes because it may hold commas and other characters that the shell would read.
  std::string cmd = "TZ='" + tz + "' date -d @" + std::to_string(when) + " +%z";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[32] = "";
  if (!fgets(buf, sizeof(buf), p)) buf[0] = 0;
  pclose(p);
  std::string out = buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string SentTz(const std::string &line) {
  size_t a = line.find("<tt:TZ>");
  size_t b = line.find("</tt:TZ>");
  if (a == std::string::npos || b == std::string::npos) return "";
  // The opening tag is 7 characters long, so the text starts at a + 7 and its length is b - a - 7.
  return line.substr(a + 7, b - a - 7);
}

// Packs one change of the clock into four bytes, highest first: month and week counted from 0,
// then weekday (0 is Sunday) and hour. Rule(3, 5, 0, 2), the last Sunday of March at 2, gives
// 0x02040002.
uint32_t Rule(int month, int week, int weekday, int hour) {
  return static_cast<uint32_t>((month - 1) << 24 | (week - 1) << 16 | weekday << 8 | hour);
}

}  // namespace

TEST(OnvifSettingSlots, ZoneTextsAgreeWithGlibc) {
  // The two instants lie on either side of both clock changes, in either hemisphere. A missing or
  // swapped rule therefore shows up in at least one of the two offsets.
  const long kJanuary = 1768478400, kJuly = 1784116800;  // 2026-01-15 and 07-15, 12:00 UTC
  struct Case {
    // Long codes are 10000 plus the offset written as hhmm: 10530 is +0530, and 9570 is 430 below
    // 10000, so -0430. Short codes are 100 plus whole hours: 108 is +0800.
    int zone, dstMinutes;
    bool south;
    const char *january, *july;
  } cases[] = {
      {10800, 0, false, "+0800", "+0800"},  {108, 0, false, "+0800", "+0800"},
      {10530, 0, false, "+0530", "+0530"},  {10545, 0, false, "+0545", "+0545"},
      {9570, 0, false, "-0430", "-0430"},   {10000, 0, false, "+0000", "+0000"},
      {10100, 60, false, "+0100", "+0200"}, {9500, 60, false, "-0500", "-0400"},
      {11000, 60, true, "+1100", "+1000"},  {10930, 30, true, "+1000", "+0930"},
      {9670, 60, false, "-0330", "-0230"},
  };
  FakeCamera cam(Config());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  // The daylight settings are global to the process, so they are kept here and put back at the
  // end.
  TDaylightConfig saved = g_TDaylightConfig;
  size_t sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.zone);
    g_TDaylightConfig.m_iDstEnable = c.dstMinutes > 0;
    g_TDaylightConfig.m_iDstMinutes = c.dstMinutes;
    // North: last Sunday of March to last Sunday of October; south: first
    // Sunday of October to first Sunday of April.
    g_TDaylightConfig.m_uStart = c.south ? Rule(10, 1, 0, 2) : Rule(3, 5, 0, 2);
    g_TDaylightConfig.m_uEnd = c.south ? Rule(4, 1, 0, 3) : Rule(10, 5, 0, 3);
    ASSERT_EQ(0, nvs_SetTimeZone(&d.main[0], c.zone));
    auto sets = cam.Requests("device_SetSystemDateAndTime");
    // All rows use the same camera, so the list must grow by exactly one per row and the newest
    // request is the last.
    ASSERT_EQ(++sent, sets.size());
    std::string tz = SentTz(sets.back());
    ASSERT_FALSE(tz.empty()) << sets.back();
    EXPECT_EQ(c.january, GlibcOffset(tz, kJanuary)) << tz;
    EXPECT_EQ(c.july, GlibcOffset(tz, kJuly)) << tz;
  }
  // Codes without a zone text are refused without a request.
  for (int zone : {10123, 87, 115, 12000, -1}) {
    SCOPED_TRACE(zone);
    EXPECT_EQ(-1, nvs_SetTimeZone(&d.main[0], zone));
  }
  EXPECT_EQ(sent, cam.Requests("device_SetSystemDateAndTime").size());
  g_TDaylightConfig = saved;
}

namespace {

std::string OsdConfig(const std::string &extra = "") {
  return Config(std::string("\"osd\": {}") + (extra.empty() ? "" : ", " + extra));
}

void OsdLogon(TestDevice &d, const FakeCamera &cam) {
  Logon(d, cam, 1);
  ASSERT_EQ(0, onvif_GetOsdInfo(&d.main[0]));
}

// Counts setting, creating and deleting together, so that a slot which reaches its result by
// another kind of request is still noticed.
size_t OsdChanges(const FakeCamera &cam) {
  return cam.Requests("media_SetOSD").size() + cam.Requests("media_CreateOSD").size() +
         cam.Requests("media_DeleteOSD").size();
}

}  // namespace

TEST(OnvifSettingSlots, OsdSlotsSendOnlyRealChanges) {
  FakeCamera cam(OsdConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  OsdLogon(d, cam);
  TVideoParam &v = d.main[0].m_tVideoParam;
  char title[] = "Yard";
  EXPECT_EQ(0, nvs_SetOsdTitle(&d.main[0], title));
  // The repeat counts as success, unlike the repeated colour further down, which answers -1.
  // Neither sends anything.
  EXPECT_EQ(0, nvs_SetOsdTitle(&d.main[0], title));  // the same title again: nothing sent
  EXPECT_EQ(1u, OsdChanges(cam));
  EXPECT_STREQ("Yard", v.m_OsdChanTitle.m_strText);
  char full[256];
  memset(full, 'a', sizeof(full));  // 256 bytes without a terminator
  // The slot must stop looking for the end of the text at the size of its own field and refuse,
  // not read on past the buffer.
  EXPECT_EQ(-1, nvs_SetOsdTitle(&d.main[0], full));

  TOsdColorRecord green = {2, 0x00FF00};
  EXPECT_EQ(0, nvs_SetOsdColor(&d.main[0], &green));
  EXPECT_EQ(-1, nvs_SetOsdColor(&d.main[0], &green));  // unchanged colour
  EXPECT_EQ(0x00FF00, v.m_OsdTime.m_iColor);
  EXPECT_EQ(2u, OsdChanges(cam));

  // The format code travels in the upper 16 bits of the pointer value. Code 13 is stored as format
  // 2 and sent as dd/MM/yyyy, while code 7 is refused.
  EXPECT_EQ(0, nvs_SetOsdTime(&d.main[0], reinterpret_cast<void *>(static_cast<intptr_t>(13 << 16))));
  EXPECT_EQ(2, v.m_OsdTime.m_iFormate);
  EXPECT_EQ(-1, nvs_SetOsdTime(&d.main[0], reinterpret_cast<void *>(static_cast<intptr_t>(7 << 16))));
  auto sets = cam.Requests("media_SetOSD");
  // Title, colour and time format made one request each; the repeats and refusals in between added
  // none.
  ASSERT_EQ(3u, sets.size());
  EXPECT_TRUE(BodyHas(sets[2], "<tt:DateFormat>dd/MM/yyyy</tt:DateFormat>"));

  TOsdDisplayRecord outside = {1, 2000, 10, 2};
  EXPECT_EQ(-1, nvs_SetOsdDisplay(&d.main[0], &outside));
  TOsdText line{};
  line.m_iLayNo = 5;
  EXPECT_EQ(-1, nvs_SetOsdTextCfg(&d.main[0], &line));
  line.m_iLayNo = 3;
  StrlCpy(line.m_strText, "Dock 3", sizeof(line.m_strText));
  line.m_iLeft = 100;
  line.m_iTop = 900;
  EXPECT_EQ(0, nvs_SetOsdTextCfg(&d.main[0], &line));
  // The token is kept under the same index as the line's layer number, here 3.
  EXPECT_STREQ("OSD_NEW_1", v.m_OsdTextToken[3]);
  EXPECT_EQ(4u, OsdChanges(cam));
}

TEST(OnvifSettingSlots, RefusedOsdChangeKeepsTheOldValue) {
  FakeCamera cam(OsdConfig("\"fail\": {\"media_SetOSD\": 400}"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  OsdLogon(d, cam);
  reportlog::Start();
  char title[] = "Yard";
  EXPECT_EQ(-1, nvs_SetOsdTitle(&d.main[0], title));
  // The old title has to stay. Were "Yard" stored despite the refusal, a second try would look
  // like an unchanged title and would not be sent.
  EXPECT_STREQ("Gate 1", d.main[0].m_tVideoParam.m_OsdChanTitle.m_strText);
  EXPECT_TRUE(reportlog::Of(1, 0x101).empty());
}
