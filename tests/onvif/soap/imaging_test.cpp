// Key-frame requests and picture settings against the fake camera.
#include <gtest/gtest.h>

#include "fake_camera.h"
#include "plugin/onvif_device.h"

using namespace onvif;

namespace {

// Drives the key-frame and picture-setting calls of the plug-in against a scripted HTTP camera,
// then checks return values, the recorded requests, the channel's stored picture values and the
// reports sent upward. Each test starts a camera, points a device at its port and fills the
// profile or video source tables by hand, which has to happen before the call under test because
// the calls look their tokens up there. The extra JSON text given to a camera makes single
// operations fail or answer from another file. Picture values use the plug-in's scale and are
// converted to and from the ranges the camera announces.
const char kConfig[] = "\"auth\": \"wsse\"";

}  // namespace

TEST(OnvifKeyFrame, AsksTheProfileOfTheChannelsSlot) {
  FakeCamera cam(kConfig);
  ASSERT_TRUE(cam.ok());
  // One camera serves both passes, so the counts after the loop show that version 1 went to the
  // media service only and version 2 to media2 only.
  for (int ver : {1, 2}) {
    SCOPED_TRACE(ver);
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    PrepareMedia(d, cam, ver);
    // The sub stream of the first channel resolves to slot 16, while its main stream uses slot 0.
    // Both tables are filled in each pass, so a request built from the wrong table would carry the
    // wrong token.
    StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles->Profiles[16].token, "Profile_2", ONVIF_TOKEN_LEN);
    StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles2->Profiles[16].token, "M2_sub", ONVIF_TOKEN_LEN);
    MediaSlot sub, main;
    ASSERT_TRUE(ResolveMediaSlot(&d.sub[0], &sub));
    EXPECT_EQ(0, onvif_SetSynchronizationPoint(sub));
    // No profile bound to the main slot: nothing is sent.
    ASSERT_TRUE(ResolveMediaSlot(&d.main[0], &main));
    // Resolving the slot succeeds even without a token; it is the request that is refused.
    EXPECT_EQ(-1, onvif_SetSynchronizationPoint(main));
  }
  auto m1 = cam.Requests("media_SetSynchronizationPoint");
  ASSERT_EQ(1u, m1.size());
  EXPECT_NE(std::string::npos, m1[0].find("Profile_2</trt:ProfileToken>"));
  auto m2 = cam.Requests("media2_SetSynchronizationPoint");
  ASSERT_EQ(1u, m2.size());
  EXPECT_NE(std::string::npos, m2[0].find("M2_sub</tr2:ProfileToken>"));
}

TEST(OnvifKeyFrame, RefusalAndMissingSlot) {
  FakeCamera cam(std::string(kConfig) + ", \"fail\": {\"media_SetSynchronizationPoint\": 500}");
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  PrepareMedia(d, cam, 1);
  StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles->Profiles[0].token, "Profile_1", ONVIF_TOKEN_LEN);
  MediaSlot none;  // nothing resolved: no request
  EXPECT_EQ(-1, onvif_SetSynchronizationPoint(none));
  // This also relies on the setup above leaving no request in the camera's log.
  EXPECT_TRUE(cam.Requests().empty());
  MediaSlot m;
  ASSERT_TRUE(ResolveMediaSlot(&d.main[0], &m));
  EXPECT_EQ(-1, onvif_SetSynchronizationPoint(m));
  // The call fails here because of the camera's answer, not for want of a token: one request went
  // out, and it was not repeated.
  EXPECT_EQ(1u, cam.Requests("media_SetSynchronizationPoint").size());
}

namespace {


// Gives the device a single video source, for channel 0. The imaging calls need its token, and the
// count of 1 leaves channel 1 without a source. PrepareMedia has to run first, since the response
// structure is written to without a check.
void WithSource(TestDevice &d, const FakeCamera &cam) {
  PrepareMedia(d, cam, 1);
  OnvifVideoSources *src = d.dev.m_tOnvifCfg.m_ptrt__GetVideoSourcesResponse;
  StrlCpy(src->token[0], "VS1", ONVIF_TOKEN_LEN);
  src->__sizeVideoSources = 1;
}

}  // namespace

TEST(OnvifImaging, ReadMapsTheCamerasRangesOntoThePluginScale) {
  FakeCamera cam(kConfig);
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  WithSource(d, cam);
  TVideoParam &v = d.main[0].m_tVideoParam;
  // A value that differs from the expected 128, so the check below proves that hue is overwritten
  // and not just left alone.
  v.m_iHue = 7;
  ASSERT_EQ(0, onvif_GetImagingSettings(&d.main[0]));
  // Brightness uses only part of the scale: 64 + 50 * 128 / 100 = 128. The other values use
  // 0..255, so saturation is 40 * 255 / 100 = 102 and contrast 100 * 255 / 200 = 127.5, cut to
  // 127.
  EXPECT_EQ(128, v.m_iLum);         // 50 of 0..100 onto 64..192
  EXPECT_EQ(102, v.m_iSaturation);  // 40 of 0..100
  EXPECT_EQ(127, v.m_iContrast);    // 100 of 0..200, truncated
  EXPECT_EQ(128, v.m_iHue);         // the camera has sharpness, no hue
  EXPECT_EQ(2, v.m_iColorGray);     // IR-cut filter OFF
  auto opts = cam.Requests("imaging_GetOptions");
  ASSERT_EQ(1u, opts.size());
  EXPECT_TRUE(BodyHas(opts[0], "VS1</timg:VideoSourceToken>"));
}

// A read the camera fails still returns 0; the stored values are the only sign of it. The seeds 90
// and 91 differ from what a good read gives (128 and 102), so a kept value can be told from a
// fresh one.
TEST(OnvifImaging, ReadFailuresKeepTheValues) {
  struct Case {
    const char *extra;
    int lum, sat;
  } cases[] = {
      {"\"fail\": {\"imaging_GetOptions\": 500}", 90, 91},
      {"\"fail\": {\"imaging_GetImagingSettings\": 500}", 90, 91},
      // No brightness range: brightness stays, saturation is read.
      {"\"use\": {\"imaging_GetOptions\": \"imaging_GetOptions_nobrightness.xml\"}", 90, 102},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extra);
    FakeCamera cam(std::string(kConfig) + ", " + c.extra);
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    WithSource(d, cam);
    TVideoParam &v = d.main[0].m_tVideoParam;
    v.m_iLum = 90;
    v.m_iSaturation = 91;
    EXPECT_EQ(0, onvif_GetImagingSettings(&d.main[0]));
    EXPECT_EQ(c.lum, v.m_iLum);
    EXPECT_EQ(c.sat, v.m_iSaturation);
  }
}

// Each case goes to the camera's scale and back. Brightness 192 becomes (192 - 64) * 100 / 128 =
// 100. Contrast 128 becomes 128 * 200 / 255, about 100.39, and has to be sent with its fraction: a
// plain 100 would come back as 127. The test matches only "100." so that the number of decimals
// stays open.
TEST(OnvifImaging, ChangesAreMappedKeptInRangeAndReported) {
  FakeCamera cam(std::string(kConfig) + ", \"stateful\": true");
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  WithSource(d, cam);
  reportlog::Start();
  struct Case {
    int picture[4];  // hue, brightness, contrast, saturation
    const char *brightness, *contrast, *saturation;
    int camera[4];  // what the camera then has, on the plug-in's scale
  } cases[] = {
      {{10, 192, 255, 255}, "<tt:Brightness>100</tt:Brightness>", "<tt:Contrast>200</tt:Contrast>",
       "<tt:ColorSaturation>100</tt:ColorSaturation>", {10, 192, 255, 255}},
      {{10, 64, 0, 0}, "<tt:Brightness>0</tt:Brightness>", "<tt:Contrast>0</tt:Contrast>",
       "<tt:ColorSaturation>0</tt:ColorSaturation>", {10, 64, 0, 0}},
      // Below the plug-in's brightness range: kept at the camera's minimum,
      // which is the bottom of the plug-in's range.
      {{10, 0, 128, 51}, "<tt:Brightness>0</tt:Brightness>", "<tt:Contrast>100.", "<tt:ColorSaturation>20</tt:",
       {10, 64, 128, 51}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(0, onvif_SetImagingSettings(&d.main[0], c.picture, -1));
    // Requests and reports pile up over the cases, so only the last entry belongs to the current
    // one.
    auto set = cam.Requests("imaging_SetImagingSettings");
    ASSERT_FALSE(set.empty());
    EXPECT_TRUE(BodyHas(set.back(), c.brightness)) << set.back();
    EXPECT_TRUE(BodyHas(set.back(), c.contrast)) << set.back();
    EXPECT_TRUE(BodyHas(set.back(), c.saturation)) << set.back();
    EXPECT_TRUE(BodyHas(set.back(), "<timg:ForcePersistence>true</timg:ForcePersistence>"));
    const TVideoParam &v = d.main[0].m_tVideoParam;
    EXPECT_EQ(c.camera[1], v.m_iLum);
    EXPECT_EQ(c.camera[2], v.m_iContrast);
    EXPECT_EQ(c.camera[3], v.m_iSaturation);
    auto rep = reportlog::Of(1, 0x50);
    ASSERT_FALSE(rep.empty());
    // The report lists hue, brightness, contrast and saturation in the order of the request. Hue
    // comes back as the requested 10, and brightness as the value after limiting: 64 in the last
    // case, not 0.
    EXPECT_EQ(std::vector<int>(c.camera, c.camera + 4), rep.back().ints);
  }
}

TEST(OnvifImaging, ChangeRefusals) {
  FakeCamera cam(std::string(kConfig) +
                 ", \"use\": {\"imaging_GetOptions\": \"imaging_GetOptions_nobrightness.xml\"}");
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  WithSource(d, cam);
  const int picture[4] = {128, 150, 128, 128};
  // A brightness range the camera does not announce: brightness is left out,
  // and the report and the record keep the camera's own, not the request.
  reportlog::Start();
  d.main[0].m_tVideoParam.m_iLum = 77;
  EXPECT_EQ(0, onvif_SetImagingSettings(&d.main[0], picture, -1));
  auto set = cam.Requests("imaging_SetImagingSettings");
  ASSERT_EQ(1u, set.size());
  // The bare word is searched for, so the element may not appear in any form, not even empty.
  EXPECT_FALSE(BodyHas(set[0], "Brightness"));
  EXPECT_TRUE(BodyHas(set[0], "<tt:Contrast>"));
  EXPECT_EQ(77, d.main[0].m_tVideoParam.m_iLum);
  auto rep = reportlog::Of(1, 0x50);
  ASSERT_EQ(1u, rep.size());
  EXPECT_EQ(77, rep[0].ints[1]);

  // Counted after the successful change, so that the three refused calls below can be shown to
  // send nothing.
  size_t before = cam.Requests().size();
  d.main[0].m_iChan = 16;
  EXPECT_EQ(-1, onvif_SetImagingSettings(&d.main[0], picture, -1));
  // Without a usable source a read gives -1, unlike a read that the camera itself fails, which
  // gives 0.
  EXPECT_EQ(-1, onvif_GetImagingSettings(&d.main[0]));
  d.main[0].m_iChan = 1;  // no source token for channel 1
  EXPECT_EQ(-1, onvif_SetImagingSettings(&d.main[0], picture, -1));
  EXPECT_EQ(before, cam.Requests().size());
}

// When the camera rejects the write, neither the stored values nor the report may show the
// requested picture: brightness stays at 77 instead of 150, and no report is made.
TEST(OnvifImaging, CameraRefusalGivesMinusOne) {
  FakeCamera cam(std::string(kConfig) + ", \"fail\": {\"imaging_SetImagingSettings\": 500}");
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  WithSource(d, cam);
  reportlog::Start();
  d.main[0].m_tVideoParam.m_iLum = 77;
  const int picture[4] = {128, 150, 128, 128};
  EXPECT_EQ(-1, onvif_SetImagingSettings(&d.main[0], picture, -1));
  EXPECT_EQ(77, d.main[0].m_tVideoParam.m_iLum);
  EXPECT_TRUE(reportlog::All().empty());
}
