// Motion detection through the analytics service: grid conversions by
// geometry, the camera's cell layout, and the reads and writes against the
// fake camera (which answers what it was last given).
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "fake_camera.h"
#include "feedbay_module.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_motion.h"
#include "util/onvif_helpers.h"

using namespace onvif;

namespace {

const int kCells = ONVIF_MOTION_ROWS * ONVIF_MOTION_COLS;

std::string Encode(const std::vector<unsigned char> &cells) {
  char text[4096];
  int n = CellBitsEncode(cells.data(), static_cast<int>(cells.size()), text, sizeof(text));
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

std::string Cfg(int cols, int rows, const std::vector<unsigned char> &cells, int sens = 50) {
  return "\"auth\": \"wsse\", \"vars\": " + JsonVars({{"COLS", std::to_string(cols)},
                                                      {"ROWS", std::to_string(rows)},
                                                      {"SENS", std::to_string(sens)},
                                                      {"CELLS", Encode(cells)}});
}

void Prepare(TestDevice &d, const FakeCamera &cam) {
  PrepareMedia(d, cam, 1);
  StrlCpy(d.dev.m_tOnvifCfg.m_ptCapabilities->AnalyticsXAddr, (cam.base() + "/onvif/Analytics").c_str(),
          ONVIF_ADDR_LEN);
  StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles->Profiles[0].VideoAnalyticsConfigurationToken, "VAC_1", ONVIF_TOKEN_LEN);
}

int SetCount(const unsigned char *g, int n) {
  int k = 0;
  for (int i = 0; i < n; ++i) k += g[i] != 0;
  return k;
}

}  // namespace

TEST(OnvifMotionGrid, CameraToHostAndBack) {
  // A 4 x 3 camera grid with its top-left cell clear: the host cells under
  // it (left edges below 2500, top edges below 3333) go clear.
  std::vector<unsigned char> cam(12, 1), host(kCells, 9);
  cam[0] = 0;
  ASSERT_EQ(0, MotionGridToHost(4, 3, 22, 18, cam.data(), host.data()));
  for (int r = 0; r < 18; ++r)
    for (int c = 0; c < 22; ++c) EXPECT_EQ(r < 6 && c < 6 ? 0 : 1, host[r * 22 + c]) << r << "," << c;
  // One host cell sets every camera cell it overlaps; touching is not enough.
  std::vector<unsigned char> one(kCells, 0), back(12, 9);
  one[5] = 1;  // row 0, x 2272..2727: camera columns 0 and 1
  ASSERT_EQ(0, MotionGridToCamera(22, 18, 4, 3, one.data(), back.data()));
  EXPECT_EQ(std::vector<unsigned char>({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), back);
  one[5] = 0;
  one[6] = 1;  // x 2727..3181: column 1 only
  ASSERT_EQ(0, MotionGridToCamera(22, 18, 4, 3, one.data(), back.data()));
  EXPECT_EQ(1, SetCount(back.data(), 12));
  EXPECT_EQ(1, back[1]);
  // Same sizes map cell for cell; a camera size of 0 stands for 22 x 18.
  std::vector<unsigned char> same(kCells, 0), out(kCells, 0);
  same[100] = 1;
  ASSERT_EQ(0, MotionGridToCamera(22, 18, 0, 0, same.data(), out.data()));
  EXPECT_EQ(same, out);
  struct Bad {
    int cols, rows;
  } bad[] = {{0, 3}, {4, 0}, {128, 3}, {4, 128}};
  for (const Bad &b : bad) EXPECT_EQ(-1, MotionGridToHost(b.cols, b.rows, 22, 18, cam.data(), host.data()));
  EXPECT_EQ(-1, MotionGridToCamera(21, 18, 4, 3, one.data(), back.data()));
  EXPECT_EQ(-1, MotionGridToHost(4, 3, 22, 18, nullptr, host.data()));
}

TEST(OnvifMotionGrid, LayoutTextAndSensitivity) {
  TMotionAreaAnalyse l = {7, 9};
  ASSERT_EQ(0, CellLayoutParse("<tt:CellLayout Columns=\"22\" Rows=\"15\">", &l));
  EXPECT_EQ(22, l.m_iColumns);
  EXPECT_EQ(15, l.m_iRows);
  ASSERT_EQ(0, CellLayoutParse("<tt:CellLayout Columns=\"8\">", &l));
  EXPECT_EQ(8, l.m_iColumns);
  EXPECT_EQ(15, l.m_iRows);  // kept
  EXPECT_EQ(-1, CellLayoutParse(nullptr, &l));
  struct {
    int threshold, sensitivity;
  } table[] = {{255, 0}, {0, 100}, {128, 50}};
  for (const auto &t : table) EXPECT_EQ(t.sensitivity, MotionThresholdToSensitivity(t.threshold)) << t.threshold;
}

TEST(OnvifMotion, ReadsAndWritesThroughTheCamerasLayout) {
  std::vector<unsigned char> cells(8 * 6, 1);
  cells[0] = 0;
  FakeCamera cam(Cfg(8, 6, cells));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam);
  TVChan *c = &d.main[0];
  reportlog::Start();
  ASSERT_EQ(0, onvif_GetMotionAnalytics(c));
  TVideoParam *v = &c->m_tVideoParam;
  EXPECT_EQ(128, v->m_iMotionSensitivity);  // 255 - trunc(0.5 + 2.55 * 50), in doubles
  EXPECT_EQ(1, v->m_iMotionDetectEnable);
  EXPECT_EQ(0, v->m_ucMotionArea[0][0]);
  EXPECT_EQ(1, v->m_ucMotionArea[17][21]);
  EXPECT_TRUE(FakeCamera::Field(cam.Requests("analytics_GetRules")[0], "body").find("VAC_1") != std::string::npos);

  // Threshold 128 with motion on: sensitivity 50 goes to the camera.
  ASSERT_EQ(0, nvs_SetMotionAlarmThreshold(c, reinterpret_cast<void *>(static_cast<intptr_t>(200))));
  auto mods = cam.Requests("analytics_ModifyAnalyticsModules");
  ASSERT_EQ(1u, mods.size());
  std::string body = FakeCamera::Field(mods[0], "body");
  EXPECT_NE(std::string::npos, body.find("Name=\"Sensitivity\" Value=\"22\"")) << body;
  EXPECT_NE(std::string::npos, body.find("Columns=\"8\"")) << body;
  EXPECT_EQ(std::string::npos, body.find("LineDetector"));
  ASSERT_EQ(1u, reportlog::Of(NVS_EVENT_ALARM, CHN_ATTR_MOTION_THRESHOLD).size());
  EXPECT_EQ(199, reportlog::Of(NVS_EVENT_ALARM, CHN_ATTR_MOTION_THRESHOLD)[0].value);

  // A grid with only its right half set becomes the camera's right half.
  unsigned char grid[kCells] = {0};
  for (int r = 0; r < 18; ++r)
    for (int col = 11; col < 22; ++col) grid[r * 22 + col] = 1;
  ASSERT_EQ(0, nvs_SetMotionAlarmArea(c, grid));
  auto rules = cam.Requests("analytics_ModifyRules");
  ASSERT_EQ(1u, rules.size());
  std::vector<unsigned char> want(48, 0);
  for (int r = 0; r < 6; ++r)
    for (int col = 4; col < 8; ++col) want[r * 8 + col] = 1;
  EXPECT_NE(std::string::npos, FakeCamera::Field(rules[0], "body").find("Value=\"" + Encode(want) + "\""));
  EXPECT_EQ(0, memcmp(grid, v->m_ucMotionArea, kCells));  // read back from the camera
  EXPECT_EQ(2u, reportlog::Of(NVS_EVENT_ALARM, CHN_ATTR_MOTION_AREA).size());

  // Switching motion off clears the area and the camera's cells.
  ASSERT_EQ(0, nvs_SetMotionAlarmEnable(c, reinterpret_cast<void *>(0)));
  EXPECT_EQ(0, v->m_iMotionDetectEnable);
  EXPECT_EQ(0, SetCount(&v->m_ucMotionArea[0][0], kCells));
  ASSERT_EQ(2u, cam.Requests("analytics_ModifyRules").size());
  EXPECT_NE(std::string::npos,
            FakeCamera::Field(cam.Requests("analytics_ModifyRules")[1], "body").find(Encode(std::vector<unsigned char>(48, 0))));
}

TEST(OnvifMotion, GridTheCameraCannotHoldIsRefused) {
  // 127 x 127 cells of a fine checkerboard do not fit the rule's text.
  FakeCamera cam(Cfg(127, 127, std::vector<unsigned char>(127 * 127, 1)));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam);
  TVChan *c = &d.main[0];
  c->m_tVideoParam.m_iMotionDetectEnable = 1;
  unsigned char grid[kCells];
  for (int i = 0; i < kCells; ++i) grid[i] = static_cast<unsigned char>((i / 22 + i % 22) & 1);
  unsigned char before[kCells];
  memcpy(before, grid, kCells);
  EXPECT_EQ(-1, nvs_SetMotionAlarmArea(c, grid));
  EXPECT_TRUE(cam.Requests("analytics_ModifyRules").empty());
  // No analytics address or configuration: nothing is asked.
  d.dev.m_tOnvifCfg.m_ptCapabilities->AnalyticsXAddr[0] = 0;
  size_t n = cam.Requests().size();
  EXPECT_EQ(-1, onvif_GetMotionAnalytics(c));
  EXPECT_EQ(-1, onvif_ModifyRules(c, grid));
  EXPECT_EQ(n, cam.Requests().size());
  EXPECT_EQ(0, memcmp(grid, before, kCells));
}

TEST(OnvifMotion, SlotsRefuseANullObject) {
  unsigned char grid[kCells] = {0};
  EXPECT_EQ(-1, nvs_SetMotionAlarmEnable(nullptr, reinterpret_cast<void *>(1)));
  EXPECT_EQ(-1, nvs_SetMotionAlarmEnable(nullptr, reinterpret_cast<void *>(0)));
  EXPECT_EQ(-1, nvs_SetMotionAlarmThreshold(nullptr, reinterpret_cast<void *>(128)));
  EXPECT_EQ(-1, nvs_SetMotionAlarmArea(nullptr, grid));
}
