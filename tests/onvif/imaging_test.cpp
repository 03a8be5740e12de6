// Key-frame requests and picture settings against the fake camera.
#include <gtest/gtest.h>

#include "fake_camera.h"
#include "onvif_device.h"

namespace {

const char kConfig[] = "\"auth\": \"wsse\"";

}  // namespace

TEST(OnvifKeyFrame, AsksTheProfileOfTheChannelsSlot) {
  FakeCamera cam(kConfig);
  ASSERT_TRUE(cam.ok());
  for (int ver : {1, 2}) {
    SCOPED_TRACE(ver);
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    PrepareMedia(d, cam, ver);
    // Both profile tables are filled on each pass with different tokens, so the token in the
    // request shows which table the media version selected. Index 16 is the slot behind sub[0];
    // slot 0 stays empty for the main[0] case.
    StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles->Profiles[16].token, "Profile_2", ONVIF_TOKEN_LEN);
    StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles2->Profiles[16].token, "M2_sub", ONVIF_TOKEN_LEN);
    EXPECT_EQ(0, onvif_SetSynchronizationPoint(&d.sub[0]));
    // No profile bound to the main slot: nothing is sent.
    EXPECT_EQ(-1, onvif_SetSynchronizationPoint(&d.main[0]));
  }
  // The log spans both passes, so exactly one request per service also shows that neither version
  // called the other's service and that the main[0] calls sent nothing.
  auto m1 = cam.Requests("media_SetSynchronizationPoint");
  ASSERT_EQ(1u, m1.size());
  EXPECT_NE(std::string::npos, m1[0].find("Profile_2</trt:ProfileToken>"));
  auto m2 = cam.Requests("media2_SetSynchronizationPoint");
  ASSERT_EQ(1u, m2.size());
  EXPECT_NE(std::string::npos, m2[0].find("M2_sub</tr2:ProfileToken>"));
}

TEST(OnvifKeyFrame, DeviceTypeAndRefusal) {
  FakeCamera cam(std::string(kConfig) + ", \"fail\": {\"media_SetSynchronizationPoint\": 500}");
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  PrepareMedia(d, cam, 1);
  // With a token bound to slot 0, the -1 for type 2 below cannot come from a missing profile.
  StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles->Profiles[0].token, "Profile_1", ONVIF_TOKEN_LEN);
  d.dev.m_iNvsType = 1;  // plain RTSP address: succeeds without a request
  EXPECT_EQ(0, onvif_SetSynchronizationPoint(&d.main[0]));
  d.dev.m_iNvsType = 2;
  EXPECT_EQ(-1, onvif_SetSynchronizationPoint(&d.main[0]));
  // This has to run before the type 0 call, because the log accumulates. It covers every
  // operation, so PrepareMedia must not send anything either.
  EXPECT_TRUE(cam.Requests().empty());
  d.dev.m_iNvsType = 0;
  // Here -1 comes from the camera's configured failure; the one logged request tells it apart from
  // a refusal before sending.
  EXPECT_EQ(-1, onvif_SetSynchronizationPoint(&d.main[0]));
  EXPECT_EQ(1u, cam.Requests("media_SetSynchronizationPoint").size());
  EXPECT_EQ(-1, onvif_SetSynchronizationPoint(nullptr));
}
