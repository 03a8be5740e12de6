// PTZ, focus, presets, tours and auxiliary commands against the fake
// camera, through the SOAP operations and through the PTZ slot.
#include <atomic>
#include <gtest/gtest.h>

#include "fake_camera.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_ptz.h"

using namespace onvif;

namespace {

// Returns only the inner members of the camera's JSON, with no enclosing braces. Text passed as
// extra must therefore bring its own leading comma, as the preset test does.
std::string Cfg(const std::string &panMin = "-1", const std::string &panMax = "1", const std::string &tMin = "PT1S",
                const std::string &tMax = "PT3S", const std::string &extra = "") {
  return "\"auth\": \"wsse\", \"vars\": " +
         JsonVars({{"PANMIN", panMin}, {"PANMAX", panMax}, {"TMIN", tMin}, {"TMAX", tMax}, {"NEWTOKEN", "9"}}) + extra;
}

// Writes straight into the device's cached configuration, so the tests know which tokens to look
// for in the requests. Only Profiles[0] gets tokens here, and a later test relies on the sub
// stream having no profile.
void Prepare(TestDevice &d, const FakeCamera &cam) {
  PrepareMedia(d, cam, 1);
  StrlCpy(d.dev.m_tOnvifCfg.m_ptCapabilities->PTZXAddr, (cam.base() + "/onvif/PTZ").c_str(), ONVIF_ADDR_LEN);
  StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles->Profiles[0].token, "Profile_1", ONVIF_TOKEN_LEN);
  StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles->Profiles[0].PTZConfigurationToken, "PTZCFG_1", ONVIF_TOKEN_LEN);
  StrlCpy(d.dev.m_tOnvifCfg.m_ptrt__GetVideoSourcesResponse->token[0], "VS1", ONVIF_TOKEN_LEN);
  // The slot test depends on this maker name: with it, code 17 returns 0 and sends nothing.
  StrlCpy(d.dev.m_tOnvifCfg.m_ptDevInfo->Manufacturer, "Acme", 64);
}

// Looks in the request body (the log line is JSON, quotes escaped).
bool Has(const std::string &line, const std::string &text) {
  std::string body = FakeCamera::Field(line, "body");
  // When no body can be read from the line, the whole line is searched instead.
  return (body.empty() ? line : body).find(text) != std::string::npos;
}

TPtzCmd Cmd(int code, int preset, int x, int y = 0) { return TPtzCmd{code, 0, preset, x, y}; }

}  // namespace

TEST(OnvifPtz, ContinuousMoveMapsClampsAndTimesOut) {
  // The expected timeouts are 5 seconds clamped to the camera's range: 1..3 gives 3, 10..60 gives
  // 10 and 0..3600 keeps 5. Speeds are scaled from 64, so 32 becomes 0.5, and code 3 turns it
  // negative and drops the vertical part. In the second row 100 is over full speed and ends at the
  // pan limit 0.5, while tilt at 64 gives 1.
  struct Case {
    std::string panMin, panMax, tMin, tMax;
    TPtzCmd cmd;
    const char *panTilt, *zoom, *timeout;
  } cases[] = {
      // Left at half speed on a -1..1 camera.
      {"-1", "1", "PT1S", "PT3S", Cmd(3, 0, 32, 32), "x=\"-0.5\" y=\"0\"", "x=\"0\"", "PT00H00M03S"},
      // A speed beyond the host's range stays inside the camera's.
      {"-0.5", "0.5", "PT10S", "PT1M", Cmd(5, 0, 100, 64), "x=\"0.5\" y=\"1\"", "x=\"0\"", "PT00H00M10S"},
      // Zoom in from the zoom range -7..7.
      {"-1", "1", "PT0S", "PT1H", Cmd(10, 0, 7), "x=\"0\" y=\"0\"", "x=\"1\"", "PT00H00M05S"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.panTilt);
    FakeCamera cam(Cfg(c.panMin, c.panMax, c.tMin, c.tMax));
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    Prepare(d, cam);
    ASSERT_EQ(0, onvif_ContinuousMove(&d.main[0], &c.cmd));
    auto moves = cam.Requests("ptz_ContinuousMove");
    ASSERT_EQ(1u, moves.size());
    EXPECT_TRUE(Has(moves[0], c.panTilt)) << moves[0];
    // The "Zoom " prefix is needed because the pan and tilt element has an x attribute too, and a
    // bare x="0" could match there.
    EXPECT_TRUE(Has(moves[0], std::string("Zoom ") + c.zoom)) << moves[0];
    EXPECT_TRUE(Has(moves[0], std::string("<tptz:Timeout>") + c.timeout)) << moves[0];
    EXPECT_TRUE(Has(moves[0], "Profile_1</tptz:ProfileToken>"));
    // The options are asked once per logon.
    ASSERT_EQ(0, onvif_ContinuousMove(&d.main[0], &c.cmd));
    EXPECT_EQ(1u, cam.Requests("ptz_GetConfigurationOptions").size());
  }
}

TEST(OnvifPtz, CameraWithoutRangesAndRefusals) {
  // One camera serves both halves of the test: its options answer comes from another file, and
  // Stop is answered with status 500.
  FakeCamera cam(Cfg() + ", \"use\": {\"ptz_GetConfigurationOptions\": \"ptz_GetConfigurationOptions_bare.xml\"}, "
                         "\"fail\": {\"ptz_Stop\": 500}");
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam);
  TPtzCmd up = Cmd(1, 0, 64, 64);
  ASSERT_EQ(0, onvif_ContinuousMove(&d.main[0], &up));
  auto moves = cam.Requests("ptz_ContinuousMove");
  ASSERT_EQ(1u, moves.size());
  // With no ranges to scale or clamp by, speed 64 still maps to 1 and the timeout stays at 5
  // seconds.
  EXPECT_TRUE(Has(moves[0], "x=\"0\" y=\"1\"")) << moves[0];
  EXPECT_TRUE(Has(moves[0], "<tptz:Timeout>PT00H00M05S")) << moves[0];
  EXPECT_EQ(ONVIF_PTZ_REFUSED, onvif_PtzStop(&d.main[0]));
  EXPECT_TRUE(Has(cam.Requests("ptz_Stop")[0], "PanTilt>true"));
  // No profile for the sub stream, no PTZ address: nothing is sent.
  EXPECT_EQ(-1, onvif_ContinuousMove(&d.sub[0], &up));
  // The address is emptied only after one Stop has gone out, so a count that stays at 1 below
  // shows that the second call ended before sending.
  d.dev.m_tOnvifCfg.m_ptCapabilities->PTZXAddr[0] = 0;
  EXPECT_EQ(-1, onvif_PtzStop(&d.main[0]));
  EXPECT_EQ(1u, cam.Requests("ptz_Stop").size());
}

TEST(OnvifPtz, PresetsByTokenNumberAndName) {
  FakeCamera cam(Cfg("-1", "1", "PT1S", "PT3S", ", \"ptz_own_tokens\": true"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam);
  TVChan *c = &d.main[0];
  TPtzCmd five = Cmd(28, 5, 1), six = Cmd(28, 6, 1);
  // Preset_5 is overwritten, not duplicated.
  ASSERT_EQ(0, onvif_SetPreset(c, &five));
  // A new number: the camera refuses our token and takes it as a name.
  ASSERT_EQ(0, onvif_SetPreset(c, &six));
  auto sets = cam.Requests("ptz_SetPreset");
  // Two calls make three requests: one overwrites preset 5, and preset 6 takes a refused try by
  // token and then a second one by name.
  ASSERT_EQ(3u, sets.size());
  EXPECT_TRUE(Has(sets[0], "<tptz:PresetToken>Preset_5</tptz:PresetToken>"));
  EXPECT_FALSE(Has(sets[0], "PresetName"));
  EXPECT_TRUE(Has(sets[1], "<tptz:PresetToken>6</tptz:PresetToken>"));
  EXPECT_TRUE(Has(sets[2], "<tptz:PresetName>6</tptz:PresetName>"));
  // The retry must leave the token out altogether, since that token is what the camera has just
  // refused.
  EXPECT_FALSE(Has(sets[2], "PresetToken"));

  // The numbers are the host's and the tokens the camera's: 7 goes out as 1007 and 9 as P_A. The
  // call therefore has to translate the number instead of sending it as it stands.
  struct Go {
    int preset;
    const char *token;
  } gos[] = {{7, "1007"}, {9, "P_A"}, {5, "Preset_5"}};
  for (const Go &g : gos) {
    TPtzCmd cmd = Cmd(25, g.preset, 1);
    EXPECT_EQ(0, onvif_GotoPreset(c, &cmd)) << g.preset;
    EXPECT_TRUE(Has(cam.Requests("ptz_GotoPreset").back(), std::string(">") + g.token + "</tptz:PresetToken>"));
  }
  // No such preset: a failure, and nothing moves.
  TPtzCmd four = Cmd(25, 4, 1);
  EXPECT_EQ(-1, onvif_GotoPreset(c, &four));
  EXPECT_EQ(3u, cam.Requests("ptz_GotoPreset").size());
  // The command still carries code 28, as it did for setting the preset. Here the function called
  // picks the operation, and just the preset number matters.
  EXPECT_EQ(0, onvif_RemovePreset(c, &five));
  EXPECT_TRUE(Has(cam.Requests("ptz_RemovePreset")[0], ">Preset_5</tptz:PresetToken>"));
}

TEST(OnvifPtz, TokensAndDirections) {
  // A number at the end of the token is read whole, so 1005 stays 1005 and is not reduced to 5. A
  // token without digits, or an empty one, gives -1.
  struct {
    const char *token;
    int num;
  } tokens[] = {{"5", 5}, {"Preset_12", 12}, {"P", -1}, {"", -1}, {"1005", 1005}};
  for (const auto &t : tokens) EXPECT_EQ(t.num, GetPresetNumByToken(t.token)) << t.token;
  int x = 3, y = 4, z = 5;
  // The arguments are changed in place: direction 8 negates x and y and clears z. Three different
  // start values make a mix-up of the axes show.
  ASSERT_EQ(0, PtzDirectionAdjust(8, &x, &y, &z));
  EXPECT_EQ(-3, x);
  EXPECT_EQ(-4, y);
  EXPECT_EQ(0, z);
  EXPECT_EQ(-1, PtzDirectionAdjust(1, &x, nullptr, &z));
}

TEST(OnvifPtzSlot, DispatchFilterAuxiliaryAndFocus) {
  FakeCamera cam(Cfg());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam);
  // The editor's state is not tied to a device, so a tour left open by another test could swallow
  // the preset commands sent here.
  PtzTourEditorReset();
  void *c = &d.main[0];
  // The filter's clock is the test's: a loaded machine may take over a
  // second for one SOAP round trip.
  static std::atomic<uint32_t> ms{5000};
  // Because ms is static, the lambda needs no capture and can convert to a plain function pointer.
  PtzRepeatClockSet([]() -> uint32_t { return ms.load(); });
  // A failed ASSERT returns from the test at once. Restoring the clock in a destructor covers that
  // way out too, so no later test runs on the frozen time.
  struct RealClockAtEnd {
    ~RealClockAtEnd() { PtzRepeatClockSet(nullptr); }
  } realClockAtEnd;
  TPtzCmd left = Cmd(3, 0, 20, 20);
  EXPECT_EQ(0, nvs_PtzContorl(c, 0, 0, 0, &left));
  // The calls fall at 5000, 5999 and 7000 ms. The second is dropped but still returns 0, so the
  // caller cannot tell it from a sent one. The third is 1001 ms after the dropped call and 2000 ms
  // after the sent one.
  ms += 999;
  EXPECT_EQ(0, nvs_PtzContorl(c, 0, 0, 0, &left));  // repeated within a second
  EXPECT_EQ(1u, cam.Requests("ptz_ContinuousMove").size());
  ms += 1001;
  EXPECT_EQ(0, nvs_PtzContorl(c, 0, 0, 0, &left));  // a second later: sent again
  EXPECT_EQ(2u, cam.Requests("ptz_ContinuousMove").size());
  TPtzCmd fast = Cmd(3, 0, 40, 40);
  EXPECT_EQ(0, nvs_PtzContorl(c, 0, 0, 0, &fast));
  EXPECT_EQ(0, nvs_PtzContorl(c, 0, 0, 0, &fast));
  // Both calls at speed 40 came in the same millisecond and both went out, 2 + 2 = 4, whereas a
  // repeat at speed 20 was held back.
  EXPECT_EQ(4u, cam.Requests("ptz_ContinuousMove").size());

  // A null op marks a command that must not reach its operation. Such a command may still succeed:
  // codes 17 and 25 at speed 0 return 0, while 16 and 31 return -1.
  struct Case {
    TPtzCmd cmd;
    int rc;
    const char *op, *text;
  } cases[] = {
      {Cmd(17, 0, 1), 0, nullptr, nullptr},  // iris: not on this maker's cameras
      {Cmd(19, 0, 1), 0, "ptz_SendAuxiliaryCommand", "tt:Wiper|On"},
      {Cmd(21, 0, 1), 0, "ptz_SendAuxiliaryCommand", "LightOn"},
      {Cmd(23, 0, 1), 0, "ptz_SendAuxiliaryCommand", "ScanOn"},
      {Cmd(25, 0, 0), 0, nullptr, nullptr},  // go to preset with speed 0: nothing
      {Cmd(25, 4, 1), ONVIF_PTZ_REFUSED, nullptr, nullptr},  // no preset 4
      {Cmd(13, 0, 5), 0, "imaging_Move", "<tt:Speed>0.5</tt:Speed>"},
      {Cmd(15, 0, 5), 0, "imaging_Stop", "VS1"},
      {Cmd(9, 0, 0), 0, "ptz_Stop", "Profile_1"},
      {Cmd(16, 0, 1), -1, nullptr, nullptr},
      {Cmd(31, 0, 1), -1, nullptr, nullptr},
  };
  for (Case &k : cases) {
    SCOPED_TRACE(k.cmd.m_iPtzCode);
    // The camera is shared by all rows and its log keeps growing, so each row compares with the
    // count taken just before its own call.
    size_t before = k.op ? cam.Requests(k.op).size() : 0;
    size_t all = cam.Requests().size();
    EXPECT_EQ(k.rc, nvs_PtzContorl(c, 0, 0, 0, &k.cmd));
    if (k.op) {
      auto r = cam.Requests(k.op);
      ASSERT_EQ(before + 1, r.size());
      EXPECT_TRUE(Has(r.back(), k.text)) << r.back();
    } else if (k.cmd.m_iPtzCode != 25 || k.cmd.m_iSpeedX == 0) {
      // A goto with a speed other than 0 is left out of this check, because finding the preset may
      // take requests of its own.
      EXPECT_EQ(all, cam.Requests().size());
    }
  }
  EXPECT_EQ(-1, nvs_PtzContorl(nullptr, 0, 0, 0, &left));
  EXPECT_EQ(-1, nvs_PtzContorl(c, 0, 0, 0, nullptr));
}

TEST(OnvifPtzSlot, TourEditorWritesAllToursAtTheLastCommit) {
  FakeCamera cam(Cfg());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam);
  PtzTourEditorReset();
  void *c = &d.main[0];
  // Speed 50 matters only in not being 0, since a goto at speed 0 is ignored. In the sequences
  // below, preset 80 and then a number picks a tour, 28 with 84 opens its list of presets and 96
  // closes it. 28 with 83 starts the commit, and the next number is the stay time in seconds.
  auto call = [&](int code, int preset) {
    TPtzCmd k = Cmd(code, preset, 50);
    return nvs_PtzContorl(c, 0, 0, 0, &k);
  };
  // Tour 1: camera presets 1 and 2 (by their place in its list), 10 s each.
  for (auto s : std::vector<std::pair<int, int>>{{25, 80}, {25, 1}, {28, 84}, {25, 1}, {25, 2}, {25, 96}, {28, 83},
                                                 {25, 10}})
    EXPECT_EQ(0, call(s.first, s.second));
  // Committing tour 1 only stores it. The code 25 commands that fed the editor must not have moved
  // the camera either.
  EXPECT_TRUE(cam.Requests("ptz_ModifyPresetTour").empty());
  EXPECT_TRUE(cam.Requests("ptz_GotoPreset").empty());
  // The commit is over: PTZ works again before the last tour is committed.
  EXPECT_EQ(0, call(4, 0));
  EXPECT_EQ(1u, cam.Requests("ptz_ContinuousMove").size());
  // Tour 8's commit writes the table.
  for (auto s : std::vector<std::pair<int, int>>{{25, 80}, {25, 8}, {28, 83}, {25, 20}}) EXPECT_EQ(0, call(s.first, s.second));
  auto mods = cam.Requests("ptz_ModifyPresetTour");
  ASSERT_EQ(2u, mods.size());  // the camera has two tours
  EXPECT_TRUE(Has(mods[0], "token=\"T1\"")) << mods[0];
  EXPECT_TRUE(Has(mods[0], "<tt:PresetToken>1007</tt:PresetToken>")) << mods[0];
  EXPECT_TRUE(Has(mods[0], "<tt:PresetToken>P_A</tt:PresetToken>")) << mods[0];
  // The 10 seconds are tour 1's own value; the 20 given with tour 8 must not replace them.
  EXPECT_TRUE(Has(mods[0], "<tt:StayTime>PT00H00M10S</tt:StayTime>")) << mods[0];
  // Tour 2 was never edited, so it is written without any spots.
  EXPECT_FALSE(Has(mods[1], "TourSpot")) << mods[1];
  // Start and stop a selected tour.
  for (auto s : std::vector<std::pair<int, int>>{{25, 80}, {25, 2}, {25, 97}, {25, 96}}) EXPECT_EQ(0, call(s.first, s.second));
  auto ops = cam.Requests("ptz_OperatePresetTour");
  // Preset 96 stops a tour here, but while tour 1 was being edited it only ended the list. Two
  // requests in all prove that the earlier 96 sent no operation.
  ASSERT_EQ(2u, ops.size());
  EXPECT_TRUE(Has(ops[0], "<tptz:PresetTourToken>2</tptz:PresetTourToken>"));
  EXPECT_TRUE(Has(ops[0], "Start</tptz:Operation>"));
  EXPECT_TRUE(Has(ops[1], "Stop</tptz:Operation>"));
}
