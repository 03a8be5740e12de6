// Video and audio encoder reads, options and changes against the fake
// camera (Media and Media 2), and the checks that need no camera.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_camera.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_discovery.h"
#include "qx_test.h"

using namespace onvif;

namespace {

// The version is asserted because the later checks depend on which media service the logon settled
// on. A failed ASSERT leaves this helper and not the calling test, and it compiles here because
// the helper returns void.
void Logon(TestDevice &d, const FakeCamera &cam, int mediaVer) {
  LogonProfiles(d, cam, mediaVer);
  ASSERT_EQ(mediaVer, d.dev.m_iMediaVer);
}

// Gives the plug-in's own code for a width and height, so the tests compare against what the
// conversion yields and spell out no code numbers.
int SizeCode(int w, int h) {
  int code = -1, size[2] = {w, h}, norm = -1;
  inner_VideoSizeConvert(&code, size, &norm);
  return code;
}

// A change request: every field -1.
TVideoParam Request() {
  TVideoParam r;
  // Filling every byte with 0xff makes each two's complement integer -1, which the change calls
  // take as "not asked for". A test then sets just the fields it wants changed. This works as long
  // as the structure is plain data.
  memset(&r, 0xff, sizeof(r));
  return r;
}


// Hook for the report log that plays a manager saying no. An entry of kind 0 with id 0x304, the
// question asked before a bit rate change, is answered 1, which refuses it; everything else gets
// 0.
int Refuse(int kind, int id, intptr_t) { return kind == 0 && id == 0x304 ? 1 : 0; }

}  // namespace

TEST(OnvifVideoEncoder, MediaOneReadAndOptionsFillTheStreamParameters) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  // Starting the log after the logon leaves the logon's own reports out of the counts below.
  reportlog::Start();
  const TVideoParam &m = d.main[0].m_tVideoParam;
  // The logon has already filled these fields from the profile. Clearing them proves that the
  // values checked below come from the read that follows; m refers to the same structure and sees
  // the new values.
  memset(&d.main[0].m_tVideoParam, 0, sizeof(TVideoParam));
  ASSERT_EQ(0, onvif_GetVideoEncoderConfiguration(&d.main[0]));
  EXPECT_EQ(1920, m.m_iWidth);
  EXPECT_EQ(1080, m.m_iHeight);
  EXPECT_EQ(SizeCode(1920, 1080), m.m_iVideoSize);
  EXPECT_EQ(25, m.m_iFrameRate);
  EXPECT_EQ(4096, m.m_iBitRate);
  // Encoders have two numberings. A stored stream carries the camera's code, 21 for H.264, while
  // requests and the list of offered encoders use 0 for H.264 and 1 for JPEG.
  EXPECT_EQ(21, m.m_iVencType);
  EXPECT_EQ(50, m.m_iIFrameRate);
  EXPECT_EQ(2, m.m_iVideoProfile);   // High
  // The stored quality runs backwards, from 14 at the camera's worst to 6 at its best, so the
  // middle of the range gives 14 - 8 * 50 / 100 = 10. For the sub stream, 14 - 8 * 75 / 100 = 8.
  EXPECT_EQ(10, m.m_iVideoQuality);  // 50 of 0..100
  EXPECT_EQ(1920, m.m_VideoDim.m_iWidth);
  EXPECT_EQ(21, m.m_VideoDim.m_iType);
  EXPECT_EQ(25, m.m_VideoDim.m_iFrameRate);
  auto req = cam.Requests("media_GetVideoEncoderConfiguration");
  ASSERT_FALSE(req.empty());
  // The closing tag belongs to the searched text, so a longer token that merely starts the same
  // way would not match. The last request is the one sent by the read above.
  EXPECT_TRUE(BodyHas(req.back(), "VEC_Profile_1</trt:ConfigurationToken>"));

  // The sub stream's own configuration: a short GOV reads as 10.
  const TVideoParam &s = d.sub[0].m_tVideoParam;
  ASSERT_EQ(0, onvif_GetVideoEncoderConfiguration(&d.sub[0]));
  EXPECT_EQ(640, s.m_iWidth);
  EXPECT_EQ(10, s.m_iIFrameRate);
  EXPECT_EQ(0, s.m_iVideoProfile);
  EXPECT_EQ(8, s.m_iVideoQuality);  // 75 of 0..100

  ASSERT_EQ(0, onvif_GetVideoEncoderConfigurationOptions(&d.main[0]));
  // Sizes keep the order in which the camera first names them, not an order by size, and -1 ends
  // the list.
  EXPECT_EQ(SizeCode(1280, 720), m.m_iVideoList[0]);
  EXPECT_EQ(SizeCode(1920, 1080), m.m_iVideoList[1]);
  EXPECT_EQ(SizeCode(640, 360), m.m_iVideoList[2]);
  EXPECT_EQ(-1, m.m_iVideoList[3]);  // the repeated 1280x720 is listed once
  EXPECT_EQ(0, m.m_iVideoEncodeList[0]);
  EXPECT_EQ(1, m.m_iVideoEncodeList[1]);
  EXPECT_EQ(100, m.m_iVideoEncodeList[2]);
  EXPECT_EQ(25, m.m_iMaxFrameRate);
  EXPECT_EQ(0x3f, m.m_iFrameRateList);
  // The device's maximum is the largest size found, here the second of the three, so it must come
  // from a comparison and not from a position in the list.
  EXPECT_EQ(SizeCode(1920, 1080), d.dev.m_iMaxVideoSize);
  auto bits = reportlog::Of(1, 0x21);
  ASSERT_EQ(1u, bits.size());
  EXPECT_EQ(0x3f, bits[0].value);

  // The sub stream's frame-rate list goes without the sub-stream offset.
  ASSERT_EQ(0, onvif_GetVideoEncoderConfigurationOptions(&d.sub[0]));
  // The log was not restarted, so the count goes from one to two: the sub stream reports under the
  // same id 0x21 as the main stream.
  EXPECT_EQ(2u, reportlog::Of(1, 0x21).size());
}

TEST(OnvifVideoEncoder, ProfileReadingFillsTheChannelsOfItsSlots) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 2);
  // No read is called in this test. The logon alone must have filled both slots from the profiles,
  // video and audio fields alike.
  const TVideoParam &m = d.main[0].m_tVideoParam;
  EXPECT_EQ(2560, m.m_iWidth);
  EXPECT_EQ(23, m.m_iVencType);
  EXPECT_EQ(1, m.m_iVideoProfile);  // Main
  EXPECT_EQ(1, m.m_iEncodeType);    // variable bit rate
  EXPECT_EQ(10, m.m_iVideoQuality);  // 5 of 0..10
  EXPECT_EQ(2, m.m_iAEnc);           // PCMU
  EXPECT_EQ(8000, m.m_iAudioSample);
  EXPECT_EQ(704, d.sub[0].m_tVideoParam.m_iWidth);
}

TEST(OnvifVideoEncoder, MediaTwoReadsOnlyTheConfigurationAskedFor) {
  // The replaced answer carries further configurations besides the one asked for, so the reader
  // has to pick its own by comparing the whole token.
  FakeCamera cam(CameraConfig("\"use\": {\"media2_GetVideoEncoderConfigurations\": "
                        "\"media2_GetVideoEncoderConfigurations_others.xml\"}"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 2);
  memset(&d.main[0].m_tVideoParam, 0, sizeof(TVideoParam));
  ASSERT_EQ(0, onvif_GetVideoEncoderConfiguration(&d.main[0]));
  const TVideoParam &m = d.main[0].m_tVideoParam;
  // Neither "VE2_M2" (a prefix of the token) nor "VE2_M2_main_b" is read.
  EXPECT_EQ(2560, m.m_iWidth);
  EXPECT_EQ(1440, m.m_iHeight);
  EXPECT_EQ(23, m.m_iVencType);
  EXPECT_EQ(50, m.m_iIFrameRate);
  auto req = cam.Requests("media2_GetVideoEncoderConfigurations");
  ASSERT_FALSE(req.empty());
  EXPECT_TRUE(BodyHas(req.back(), "VE2_M2_main</tr2:ConfigurationToken>"));
  EXPECT_TRUE(BodyHas(req.back(), "M2_main</tr2:ProfileToken>"));
}

TEST(OnvifVideoEncoder, MediaTwoOptionsOfTheStreamsEncoding) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 2);
  reportlog::Start();
  const TVideoParam &m = d.main[0].m_tVideoParam;  // H.265
  // Media 2 options differ by encoding, and the stream's stored encoder type chooses among them.
  // The main stream holds 23, H.265, and so gets a maximum of 30, while the H.264 sub stream below
  // gets 25.
  ASSERT_EQ(0, onvif_GetVideoEncoderConfigurationOptions(&d.main[0]));
  EXPECT_EQ(0, m.m_iVideoEncodeList[0]);
  EXPECT_EQ(3, m.m_iVideoEncodeList[1]);
  EXPECT_EQ(100, m.m_iVideoEncodeList[2]);
  EXPECT_EQ(SizeCode(2560, 1440), m.m_iVideoList[0]);
  EXPECT_EQ(SizeCode(1920, 1080), m.m_iVideoList[1]);
  EXPECT_EQ(-1, m.m_iVideoList[2]);
  EXPECT_EQ(30, m.m_iMaxFrameRate);
  EXPECT_EQ(0x7f, m.m_iFrameRateList);

  // The sub stream's configuration of its own is H.264: "... 12.5 ...".
  const TVideoParam &s = d.sub[0].m_tVideoParam;
  // This read has to come before the options call, because it stores the encoder type 21 by which
  // the options are chosen.
  ASSERT_EQ(0, onvif_GetVideoEncoderConfiguration(&d.sub[0]));
  EXPECT_EQ(21, s.m_iVencType);
  // The camera's 12.5 is cut to 12, not rounded up.
  EXPECT_EQ(12, s.m_iFrameRate);
  EXPECT_EQ(0, s.m_iEncodeType);
  // 14 - 8 * 8 / 10 is 7.6, and the fraction is cut off.
  EXPECT_EQ(7, s.m_iVideoQuality);  // 8 of 0..10
  ASSERT_EQ(0, onvif_GetVideoEncoderConfigurationOptions(&d.sub[0]));
  EXPECT_EQ(25, s.m_iMaxFrameRate);
  // The shift binds tighter than the OR, so the expected value is 0x3f plus bit 9, that is 0x23f.
  EXPECT_EQ(0x3f | 1 << 9, s.m_iFrameRateList);
  EXPECT_EQ(SizeCode(1920, 1080), s.m_iVideoList[0]);
  EXPECT_EQ(2u, reportlog::Of(1, 0x21).size());
}

TEST(OnvifVideoEncoder, MediaTwoFrameRateTexts) {
  struct Case {
    const char *rates;  // nullptr: the camera names none
    int max;
    int bits;  // -1: nothing reported, list unchanged
  } cases[] = {
      {nullptr, 25, 0x3f},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 "
       "38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60",
       60, 0x7f | 1 << 7 | 1 << 8 | 1 << 9 | 1 << 10},
      {"25 200 5", -1, -1},
      {"fast", -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rates ? c.rates : "(none)");
    std::string fixture = c.rates ? "rates" : "norates";
    // The configuration is written out here because each case puts its own rate text into the
    // camera's answer through the RATES variable. The case without rates uses another answer file
    // instead of an empty text.
    FakeCamera cam("\"auth\": \"wsse\", \"vars\": " + JsonVars({{"RATES", c.rates ? c.rates : ""}}) +
                   ", \"use\": {\"media2_GetVideoEncoderConfigurationOptions\": "
                   "\"media2_GetVideoEncoderConfigurationOptions_" + fixture + ".xml\"}");
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    PrepareMedia(d, cam, 2);
    // PrepareMedia stands in for the logon here, so the profile and encoder tokens that the
    // options request needs are filled in by hand.
    StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles2->Profiles[0].token, "M2_main", ONVIF_TOKEN_LEN);
    StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles2->Profiles[0].VideoEncoderConfigurationToken, "VE2_M2_main",
            ONVIF_TOKEN_LEN);
    TVideoParam &m = d.main[0].m_tVideoParam;
    m.m_iVencType = 23;
    // 0x4000 and 7 are marks that no case expects as a result, so finding them afterwards proves
    // the fields were left alone.
    m.m_iFrameRateList = 0x4000;
    m.m_iMaxFrameRate = 7;
    reportlog::Start();
    ASSERT_EQ(0, onvif_GetVideoEncoderConfigurationOptions(&d.main[0]));
    // A bad text drops the whole list and not just the bad entry: a single 200 also discards the
    // usable 25 and 5. The call still returns 0, so a caller cannot tell this from a list that was
    // stored.
    if (c.bits < 0) {
      EXPECT_TRUE(reportlog::Of(1, 0x21).empty());
      EXPECT_EQ(0x4000, m.m_iFrameRateList);
      EXPECT_EQ(7, m.m_iMaxFrameRate);
    } else {
      EXPECT_EQ(c.max, m.m_iMaxFrameRate);
      EXPECT_EQ(c.bits, m.m_iFrameRateList);
      ASSERT_EQ(1u, reportlog::Of(1, 0x21).size());
    }
  }
}

TEST(OnvifVideoEncoder, FrameRateTextParsing) {
  int v[100];
  // Any character outside a number separates, but the fraction of "12.5" is skipped and does not
  // become a rate of 5. The entry after the last number is set to 0, which matters because the
  // array starts uninitialised.
  EXPECT_EQ(0, FrameRateStr2Int("25,12.5;x7", v));
  EXPECT_EQ(25, v[0]);
  EXPECT_EQ(12, v[1]);
  EXPECT_EQ(7, v[2]);
  EXPECT_EQ(0, v[3]);
  EXPECT_EQ(-1, FrameRateStr2Int("", v));
  EXPECT_EQ(-1, FrameRateStr2Int("none", v));
  EXPECT_EQ(-1, FrameRateStr2Int(nullptr, v));
  std::string many;
  // Writes 150 numbers for an array of 100, so the parser must stop at its limit instead of
  // writing past the end. A full array has no closing 0.
  for (int i = 1; i <= 150; ++i) many += std::to_string(i) + " ";
  EXPECT_EQ(0, FrameRateStr2Int(many.c_str(), v));
  EXPECT_EQ(100, v[99]);  // the first 100 only
  // Twenty digits do not fit even a 64-bit integer. If the value wrapped around, it could come out
  // as a small, plausible frame rate; staying large, it can still be told from a real one.
  EXPECT_EQ(0, FrameRateStr2Int("99999999999999999999", v));
  EXPECT_GT(v[0], 159);  // a huge number stays huge, without overflow
}

TEST(OnvifVideoEncoder, ParamCheckAndSizeComparison) {
  struct Case {
    // The check lowers a rate above the maximum, as 30 becomes 25 under a maximum of 25, and never
    // raises one: 20 stays 20. A maximum of 0 sets no limit, so 30 stays 30.
    int rate, max, want;
  } cases[] = {{30, 25, 25}, {20, 25, 20}, {25, 25, 25}, {30, 0, 30}};
  for (const Case &c : cases) {
    TVChan ch{};
    ch.m_tVideoParam.m_iFrameRate = c.rate;
    ch.m_tVideoParam.m_iMaxFrameRate = c.max;
    EXPECT_EQ(0, onvif_AVParamCheck(&ch));
    EXPECT_EQ(c.want, ch.m_tVideoParam.m_iFrameRate) << c.rate << " max " << c.max;
  }
  EXPECT_EQ(-1, onvif_AVParamCheck(nullptr));

  int big = SizeCode(1920, 1080), small = SizeCode(640, 360);
  EXPECT_EQ(big, CompareResolution(big, small, -1));
  EXPECT_EQ(big, CompareResolution(small, big, -1));
  EXPECT_EQ(small, CompareResolution(-1, small, -1));  // an unknown code loses
  // 0x3fffffff is a large number but no known size, and it loses as -1 does. The codes are
  // therefore not compared as plain numbers.
  EXPECT_EQ(small, CompareResolution(small, 0x3fffffff, -1));
}

// The device's largest size is every stream's, each stream reading its
// options under its own lock: of two reads that overlap, the one that began
// first and ends last does not put its smaller size back, whichever ends
// first.
TEST(OnvifVideoEncoder, DevicesLargestSizeOnlyGrows) {
  const int big = SizeCode(1920, 1080), small = SizeCode(640, 360);
  for (bool smallEndsLast : {true, false}) {
    SCOPED_TRACE(smallEndsLast ? "the smaller read ends last" : "the larger read ends last");
    TNvsCtrl dev{};
    auto main = std::make_unique<TVChan>(), sub = std::make_unique<TVChan>();
    // The two collectors overlap without threads: both are begun and filled before either
    // finishes, and only the order of the Finish calls changes between the two rounds.
    SizeCollector first(sub.get(), &dev);
    first.Add(640, 360);
    SizeCollector second(main.get(), &dev);
    second.Add(1280, 720);
    second.Add(1920, 1080);
    SizeCollector *endsFirst = smallEndsLast ? &second : &first, *endsLast = smallEndsLast ? &first : &second;
    endsFirst->Finish();
    // In the first round this call brings 640x360 after 1920x1080 has been stored. Finish must
    // compare with the device's value as it is now, not as it was when the collector began.
    endsLast->Finish();
    EXPECT_EQ(big, dev.m_iMaxVideoSize);
    // Only the device's maximum is shared. The sub stream's own list keeps its single size and the
    // closing -1, whatever the main stream found.
    EXPECT_EQ(std::vector<int>({small, -1}), std::vector<int>(sub->m_tVideoParam.m_iVideoList,
                                                              sub->m_tVideoParam.m_iVideoList + 2));
  }
}

TEST(OnvifVideoEncoder, MediaOneChanges) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  ASSERT_EQ(0, onvif_GetVideoEncoderConfiguration(&d.sub[0]));
  reportlog::Start();

  // GOV 8 on the camera: a request of 10 leaves it, 12 sets it.
  TVideoParam r = Request();
  r.m_iIFrameRate = 10;
  // The camera's 8 was read as 10, so a request for 10 asks for what is already stored. It counts
  // as success although nothing is sent.
  EXPECT_EQ(0, onvif_SetVideoEncoderConfiguration(&d.sub[0], &r));
  EXPECT_TRUE(cam.Requests("media_SetVideoEncoderConfiguration").empty());
  r.m_iIFrameRate = 12;
  EXPECT_EQ(0, onvif_SetVideoEncoderConfiguration(&d.sub[0], &r));
  auto set = cam.Requests("media_SetVideoEncoderConfiguration");
  ASSERT_EQ(1u, set.size());
  EXPECT_TRUE(BodyHas(set[0], "<tt:GovLength>12</tt:GovLength>"));
  EXPECT_TRUE(BodyHas(set[0], "<trt:ForcePersistence>true</trt:ForcePersistence>"));
  EXPECT_EQ(12, d.sub[0].m_tVideoParam.m_iIFrameRate);
  // The count covers both requests, so it also shows that the one for 10 reported nothing.
  ASSERT_EQ(1u, reportlog::Of(1, 0x100003).size());
  EXPECT_EQ(12, reportlog::Of(1, 0x100003)[0].value);

  // Quality maps back onto the camera's 0..100: 6 is its best.
  struct Q {
    int request;
    const char *sent;
  } qs[] = {{6, "<tt:Quality>100</tt:Quality>"}, {14, "<tt:Quality>0</tt:Quality>"}};
  // This is the reverse of the scale used for reading: (14 - 6) * 100 / 8 = 100 and (14 - 14) *
  // 100 / 8 = 0.
  for (const Q &q : qs) {
    r = Request();
    r.m_iVideoQuality = q.request;
    EXPECT_EQ(0, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
    EXPECT_TRUE(BodyHas(cam.Requests("media_SetVideoEncoderConfiguration").back(), q.sent)) << q.request;
    EXPECT_EQ(q.request, d.main[0].m_tVideoParam.m_iVideoQuality);
  }

  // A new size: resolution sent, values stored and reported; an AXIS camera
  // is marked for a reconnect.
  StrlCpy(d.dev.m_tOnvifCfg.m_ptDevInfo->Manufacturer, "AXIS", 64);
  r = Request();
  r.m_iVideoSize = SizeCode(1280, 720);
  EXPECT_EQ(0, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
  EXPECT_TRUE(BodyHas(cam.Requests("media_SetVideoEncoderConfiguration").back(),
                      "<tt:Width>1280</tt:Width><tt:Height>720</tt:Height>"));
  EXPECT_EQ(1280, d.main[0].m_tVideoParam.m_iWidth);
  EXPECT_EQ(r.m_iVideoSize, d.main[0].m_tVideoParam.m_iVideoSize);
  EXPECT_EQ(0x20, d.main[0].m_iMediaFlag & 0x20);
  // The GOV and quality changes were made under the same log, so a single entry means that they
  // did not report a size.
  ASSERT_EQ(1u, reportlog::Of(1, 0x00).size());
  ASSERT_FALSE(reportlog::Of(0, 0x303).empty());
  EXPECT_EQ(1280, reportlog::Of(0, 0x303).back().ints[0]);

  // An encoder type change stores the camera's code.
  r = Request();
  r.m_iVencType = 1;
  EXPECT_EQ(0, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
  EXPECT_TRUE(BodyHas(cam.Requests("media_SetVideoEncoderConfiguration").back(), "<tt:Encoding>JPEG</tt:Encoding>"));
  // The request names JPEG as 1, but the stream stores 41. Comparing a request with a stored type
  // therefore needs a conversion.
  EXPECT_EQ(41, d.main[0].m_tVideoParam.m_iVencType);
}

TEST(OnvifVideoEncoder, MediaOneRefusalsAndFailures) {
  FakeCamera cam(CameraConfig("\"fail\": {\"media_SetVideoEncoderConfiguration\": 500}"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  reportlog::Start();
  TVideoParam r = Request();
  r.m_iVencType = 2;  // MPEG-4 is not offered
  EXPECT_EQ(-1, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
  r = Request();
  r.m_iVideoSize = 0x12345;  // no such size
  EXPECT_EQ(-1, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));

  // A mode request only tells the manager the stream's mode.
  r = Request();
  r.m_iEncodeType = 1;
  EXPECT_EQ(0, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
  ASSERT_EQ(1u, reportlog::Of(1, 0x06).size());
  // The reported value is 0, the mode the stream is in, and not the 1 that was asked for.
  EXPECT_EQ(0, reportlog::Of(1, 0x06)[0].value);
  // This covers the three requests so far: the two refused ones and the mode request all ended
  // before reaching the camera.
  EXPECT_TRUE(cam.Requests("media_SetVideoEncoderConfiguration").empty());

  // The camera refuses the change: 99, nothing stored.
  r = Request();
  r.m_iFrameRate = 12;
  int rate = d.main[0].m_tVideoParam.m_iFrameRate;
  // The result tells the two kinds of failure apart: -1 above for a request turned down before
  // sending, 99 here for a change the camera answered with an error.
  EXPECT_EQ(99, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
  EXPECT_EQ(rate, d.main[0].m_tVideoParam.m_iFrameRate);
  EXPECT_TRUE(reportlog::Of(1, 0x02).empty());

  // No profile in the slot: nothing sent.
  size_t before = cam.Requests().size();
  // The request still asks for a frame rate of 12, which got as far as the camera on the first
  // slot. What stops it here is the slot without a profile.
  EXPECT_EQ(-1, onvif_SetVideoEncoderConfiguration(&d.main[3], &r));
  EXPECT_EQ(-1, onvif_GetVideoEncoderConfiguration(&d.main[3]));
  EXPECT_EQ(before, cam.Requests().size());
}

TEST(OnvifVideoEncoder, MediaTwoChanges) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 2);
  TVideoParam &m = d.main[0].m_tVideoParam;
  ASSERT_EQ(4096, m.m_iBitRate);

  // Same encoding: nothing to send.
  TVideoParam r = Request();
  // Type 3 in a request means H.265, which the stream already holds as 23, so the two numberings
  // must be matched before deciding that nothing changes.
  r.m_iVencType = 3;
  EXPECT_EQ(0, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
  EXPECT_TRUE(cam.Requests("media2_SetVideoEncoderConfiguration").empty());

  // A profile request always goes out.
  r = Request();
  r.m_iVideoProfile = 2;
  EXPECT_EQ(0, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
  auto set = cam.Requests("media2_SetVideoEncoderConfiguration");
  ASSERT_EQ(1u, set.size());
  EXPECT_TRUE(BodyHas(set[0], "Profile=\"High\""));
  EXPECT_EQ(2, m.m_iVideoProfile);

  // The manager refuses the bit rate: the rest of the request goes out,
  // the bit rate stays, and the answer says it was refused.
  reportlog::Start(Refuse);
  r = Request();
  r.m_iBitRate = 2048;
  r.m_iFrameRate = 20;
  // -1 does not mean that nothing happened here: the frame rate has been changed on the camera and
  // stored. A caller must not take this result as a full rollback.
  EXPECT_EQ(-1, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
  auto ask = reportlog::Of(0, 0x304);
  ASSERT_EQ(1u, ask.size());
  // The manager is asked about the difference and not the new rate: (2048 - 4096) / 8 = -256. A
  // reduction gives a negative number.
  EXPECT_EQ(-256, ask[0].value);
  set = cam.Requests("media2_SetVideoEncoderConfiguration");
  ASSERT_EQ(2u, set.size());
  EXPECT_TRUE(BodyHas(set[1], "<tt:FrameRateLimit>20</tt:FrameRateLimit>"));
  // The limit is sent along even when it does not change, so after the refusal the request has to
  // carry the old 4096 and not the 2048 asked for.
  EXPECT_TRUE(BodyHas(set[1], "<tt:BitrateLimit>4096</tt:BitrateLimit>"));
  EXPECT_EQ(4096, m.m_iBitRate);
  EXPECT_EQ(20, m.m_iFrameRate);
  EXPECT_TRUE(reportlog::Of(1, 0x07).empty());

  // Admitted: sent, stored, reported.
  reportlog::Start();
  // The log was restarted without the Refuse hook, so the same bit rate is admitted this time.
  r = Request();
  r.m_iBitRate = 2048;
  r.m_iEncodeType = 0;
  EXPECT_EQ(0, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
  set = cam.Requests("media2_SetVideoEncoderConfiguration");
  EXPECT_TRUE(BodyHas(set.back(), "<tt:BitrateLimit>2048</tt:BitrateLimit>"));
  EXPECT_TRUE(BodyHas(set.back(), "ConstantBitRate=\"true\""));
  EXPECT_EQ(2048, m.m_iBitRate);
  EXPECT_EQ(0, m.m_iEncodeType);
  ASSERT_EQ(1u, reportlog::Of(1, 0x07).size());

  // H.264 with a Baseline request: the camera's options settle the profile.
  r = Request();
  r.m_iVencType = 0;
  r.m_iVideoProfile = 0;
  EXPECT_EQ(0, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
  set = cam.Requests("media2_SetVideoEncoderConfiguration");
  EXPECT_TRUE(BodyHas(set.back(), "<tt:Encoding>H264</tt:Encoding>"));
  // Baseline was asked for, but Main is sent and later stored. Callers should read the profile
  // back and not assume that they got the one requested.
  EXPECT_TRUE(BodyHas(set.back(), "Profile=\"Main\""));
  EXPECT_EQ(21, m.m_iVencType);
  EXPECT_EQ(1, m.m_iVideoProfile);
}

// A link-local camera's media address is cached as its logon wrote it,
// naming the interface of that time. Once the manager has named another
// interface, an encoder setting goes to the camera through the new one,
// and the cache stays the logon's (only the next logon rewrites it).
TEST(OnvifVideoEncoder, SettingFollowsTheLinkLocalInterfaceWithoutRewritingTheCache) {
  // The test adds a network interface, so it needs a network namespace of its own. Without one it
  // is skipped and does not count as failed.
  if (!qxtest::OwnLoopback() || !AddLinkLocalInterface("eth1")) GTEST_SKIP() << "no network namespace here";
  struct Case {
    int mediaVer;
    const char *set, *sent;
  } cases[] = {{1, "media_SetVideoEncoderConfiguration", "<tt:GovLength>40</tt:GovLength>"},
               {2, "media2_SetVideoEncoderConfiguration", "GovLength=\"40\""}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.set);
    FakeCamera cam(CameraConfig());
    ASSERT_TRUE(cam.ok());
    LinkLocalRelay relay("eth1", cam.port());
    ASSERT_TRUE(relay.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    Logon(d, cam, k.mediaVer);
    // This points into the device's cached address itself, not at a copy, so the last check of the
    // loop sees any rewriting of the cache.
    char *xaddr = k.mediaVer == 1 ? d.dev.m_tOnvifCfg.m_ptCapabilities->MediaXAddr
                                  : d.dev.m_tOnvifCfg.m_ptServices->Service[0].XAddr;
    const std::string cached = relay.base("eth0") + (k.mediaVer == 1 ? "/onvif/Media" : "/onvif/Media2");
    // The cache names eth0 while the relay to the camera listens on eth1. The setting can arrive
    // only if the interface is exchanged on the way out.
    StrlCpy(xaddr, cached.c_str(), ONVIF_ADDR_LEN);
    LinkLocalName now("eth1");
    TVideoParam r = Request();
    r.m_iIFrameRate = 40;
    EXPECT_EQ(0, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
    auto set = cam.Requests(k.set);
    ASSERT_EQ(1u, set.size());
    EXPECT_TRUE(BodyHas(set[0], k.sent));
    EXPECT_EQ(40, d.main[0].m_tVideoParam.m_iIFrameRate);
    EXPECT_EQ(cached, xaddr);
  }
}

TEST(OnvifVideoEncoder, RefusedCredentialsGiveTheOperationsFailures) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  // The password is spoiled after the logon, so profiles and tokens are in place and the calls
  // fail on the credentials alone.
  StrlCpy(d.dev.m_tNvsInfo.m_strUserPsw, "wrong", sizeof(d.dev.m_tNvsInfo.m_strUserPsw));
  TVideoParam before = d.main[0].m_tVideoParam;
  EXPECT_EQ(-1, onvif_GetVideoEncoderConfiguration(&d.main[0]));
  EXPECT_EQ(99, onvif_GetVideoEncoderConfigurationOptions(&d.main[0]));
  EXPECT_EQ(99, onvif_GetAudioEncoderConfiguration(&d.main[0]));
  EXPECT_EQ(99, onvif_GetAudioEncoderConfigurationOptions(&d.main[0]));
  TVideoParam r = Request();
  r.m_iFrameRate = 10;
  EXPECT_EQ(-1, onvif_SetVideoEncoderConfiguration(&d.main[0], &r));
  // Comparing the whole structure catches any field that a refused call had already changed,
  // including one that has no check of its own.
  EXPECT_EQ(0, memcmp(&before, &d.main[0].m_tVideoParam, sizeof(before)));
}

TEST(OnvifAudioEncoder, MediaOneReadsAndOptions) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  TVideoParam &m = d.main[0].m_tVideoParam;
  EXPECT_EQ(1, m.m_iAEnc);  // from the profile
  // The profile has already set both fields. Zeroing them shows that the read fills them again.
  m.m_iAEnc = m.m_iAudioSample = 0;
  ASSERT_EQ(0, onvif_GetAudioEncoderConfiguration(&d.main[0]));
  EXPECT_EQ(1, m.m_iAEnc);
  EXPECT_EQ(8000, m.m_iAudioSample);
  ASSERT_EQ(0, onvif_GetAudioEncoderConfigurationOptions(&d.main[0]));
  EXPECT_EQ(1, m.m_iAEncList[0]);
  EXPECT_EQ(2, m.m_iAEncList[1]);
  EXPECT_EQ(22, m.m_iAEncList[2]);
  EXPECT_EQ(-1, m.m_iAEncList[3]);
  EXPECT_EQ(8000, m.m_iAudioSampleList[0]);
  EXPECT_EQ(16000, m.m_iAudioSampleList[1]);
  EXPECT_EQ(-1, m.m_iAudioSampleList[2]);
  // No audio encoder in the sub stream's profile.
  EXPECT_EQ(-1, onvif_GetAudioEncoderConfiguration(&d.sub[0]));
}

TEST(OnvifAudioEncoder, MediaTwoReadsAndOptions) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 2);
  reportlog::Start();
  TVideoParam &m = d.main[0].m_tVideoParam;
  m.m_iAEnc = m.m_iAudioSample = 0;
  ASSERT_EQ(0, onvif_GetAudioEncoderConfiguration(&d.main[0]));
  EXPECT_EQ(2, m.m_iAEnc);
  EXPECT_EQ(8000, m.m_iAudioSample);
  auto req = cam.Requests("media2_GetAudioEncoderConfigurations");
  ASSERT_EQ(1u, req.size());
  EXPECT_TRUE(BodyHas(req[0], "AE2_1</tr2:ConfigurationToken>"));
  // The audio read names the configuration alone, unlike the video read, which also sends the
  // profile token.
  EXPECT_FALSE(BodyHas(req[0], "ProfileToken"));
  ASSERT_EQ(0, onvif_GetAudioEncoderConfigurationOptions(&d.main[0]));
  EXPECT_EQ(1, m.m_iAEncList[0]);
  EXPECT_EQ(22, m.m_iAEncList[1]);  // OPUS left out
  EXPECT_EQ(-1, m.m_iAEncList[2]);
  EXPECT_EQ(8000, m.m_iAudioSampleList[0]);
  EXPECT_EQ(16000, m.m_iAudioSampleList[1]);
  // The rates form one list for the stream, ended by -1, and are not kept apart by codec.
  EXPECT_EQ(48000, m.m_iAudioSampleList[2]);
  EXPECT_EQ(-1, m.m_iAudioSampleList[3]);
  auto list = reportlog::Of(1, 0x11);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(22, list[0].ints[1]);
}

TEST(OnvifAudioEncoder, MediaOneChanges) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  struct Case {
    // -1 leaves a field out of the request. A rate may be given in Hz or kHz: 8000 is sent as 8,
    // and 16 is sent as 16 but stored as 16000.
    int type, rate;
    int result;
    const char *sent;  // nullptr: nothing sent
    int storedRate;
  } cases[] = {
      {37, -1, 0, "<tt:Encoding>G726</tt:Encoding>", 8000},
      {-1, 8000, 0, "<tt:SampleRate>8</tt:SampleRate>", 8000},
      {-1, 16, 0, "<tt:SampleRate>16</tt:SampleRate>", 16000},
      {22, 16000, 0, "<tt:Encoding>AAC</tt:Encoding>", 16000},
      {3, -1, -1, nullptr, 16000},  // ADPCM cannot be asked for
      {40, -1, -1, nullptr, 16000},
  };
  // The cases share one device and build on each other: the third stores 16000, and the later ones
  // expect that rate to be still there. Reordering them changes the expected values.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.rate));
    // Earlier cases have already sent requests, so each case checks how far the count has grown
    // and not the count itself.
    size_t before = cam.Requests("media_SetAudioEncoderConfiguration").size();
    reportlog::Start();
    TVideoParam r = Request();
    r.m_iAEnc = c.type;
    r.m_iAudioSample = c.rate;
    EXPECT_EQ(c.result, onvif_SetAudioEncoderConfiguration(&d.main[0], &r));
    auto set = cam.Requests("media_SetAudioEncoderConfiguration");
    if (!c.sent) {
      EXPECT_EQ(before, set.size());
      // A refused type must leave no trace with the manager either, so the whole log has to be
      // empty and not just the audio entries.
      EXPECT_TRUE(reportlog::All().empty());
      continue;
    }
    ASSERT_EQ(before + 1, set.size());
    EXPECT_TRUE(BodyHas(set.back(), c.sent));
    if (c.type >= 0) {
      EXPECT_EQ(c.type, d.main[0].m_tVideoParam.m_iAEnc);
    }
    EXPECT_EQ(c.storedRate, d.main[0].m_tVideoParam.m_iAudioSample);
    ASSERT_EQ(1u, reportlog::Of(1, 0x0e).size());
    EXPECT_EQ(c.storedRate, reportlog::Of(1, 0x0e)[0].value);
    EXPECT_EQ(1u, reportlog::Of(1, 0x09).size());
  }
}

TEST(OnvifAudioEncoder, MediaTwoChanges) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 2);
  reportlog::Start();
  TVideoParam r = Request();
  r.m_iAEnc = 22;
  r.m_iAudioSample = 16000;
  EXPECT_EQ(0, onvif_SetAudioEncoderConfiguration(&d.main[0], &r));
  auto set = cam.Requests("media2_SetAudioEncoderConfiguration");
  ASSERT_EQ(1u, set.size());
  // The same type 22 goes out as AAC in Media 1 and as MP4A-LATM here, so the name depends on the
  // media version.
  EXPECT_TRUE(BodyHas(set[0], "<tt:Encoding>MP4A-LATM</tt:Encoding>"));
  EXPECT_TRUE(BodyHas(set[0], "<tt:SampleRate>16</tt:SampleRate>"));
  EXPECT_EQ(22, d.main[0].m_tVideoParam.m_iAEnc);
  EXPECT_EQ(1u, reportlog::Of(1, 0x0f).size());
  // A type without a Media 2 name is refused before anything is sent.
  r.m_iAEnc = 37;
  // The sample rate of 16000 is still in the request and was accepted above, so the refusal comes
  // from the type. The unchanged count below shows that it came before sending.
  EXPECT_EQ(-1, onvif_SetAudioEncoderConfiguration(&d.main[0], &r));
  EXPECT_EQ(1u, cam.Requests("media2_SetAudioEncoderConfiguration").size());
}

TEST(OnvifAudioEncoder, TalkCodecsAreReadOnce) {
  struct Case {
    int mediaVer;
    const char *fail;
    int result;
    // Codec and rate alternate in one flat list: {22, 16000, 1, 8000} stands for two entries.
    std::vector<int> pairs;
  } cases[] = {
      {1, nullptr, 0, {22, 16000, 1, 8000}},
      {2, nullptr, 0, {2, 8000, 22, 16000, 22, 48000}},
      {1, "media_GetAudioDecoderConfigurationOptions", 99, {1, 8000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mediaVer);
    FakeCamera cam(c.fail ? CameraConfig(std::string("\"fail\": {\"") + c.fail + "\": 500}") : CameraConfig());
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    Logon(d, cam, c.mediaVer);
    // When the camera fails the read, the result is 99, but the single entry of codec 1 at 8000 is
    // stored all the same. A caller that goes by the result alone would miss a usable list.
    EXPECT_EQ(c.result, onvif_GetAudioDecoderConfigurationOptions(&d.main[0]));
    int n = static_cast<int>(c.pairs.size() / 2);
    ASSERT_EQ(n, d.main[0].m_iTalkCodecNum);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(c.pairs[2 * i], d.main[0].m_iTalkCodec[i][0]);
      EXPECT_EQ(c.pairs[2 * i + 1], d.main[0].m_iTalkCodec[i][1]);
    }
    EXPECT_EQ(-1, d.main[0].m_iTalkCodec[n][0]);
    EXPECT_EQ(-1, d.main[0].m_iTalkCodec[n][1]);
    // A list once stored stays.
    d.main[0].m_iTalkCodec[0][1] = 44100;
    onvif_GetAudioDecoderConfigurationOptions(&d.main[0]);
    EXPECT_EQ(44100, d.main[0].m_iTalkCodec[0][1]);
  }
}
