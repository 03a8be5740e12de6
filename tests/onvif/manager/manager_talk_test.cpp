// Talk through the real manager and the ONVIF plug-in when the camera does
// not confirm it in time: the manager gives the start up, and the plug-in's
// talk ends with it, at the camera too, so that the device talks again at the
// next start. The camera's stream and back-channel are the scripted talk
// peer's; its back-channel PLAY is answered only once the test lets it, or
// never.
#include <gtest/gtest.h>

#include <string>

#include "feedbay_internal.h"
#include "manager_support.h"
#include "qx_peer.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"

namespace mgrtest {
namespace {

using std::chrono::milliseconds;

int TalkState(TIpChan *c) {
  int32_t v = -1;
  Get(c, CHN_ATTR_TALK_STATE, &v);
  return v;
}

size_t Lines(const std::string &log, const std::string &start) {
  size_t n = 0;
  for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1))
    n += at == 0 || log[at - 1] == '\n';
  return n;
}

int StreamState(TIpChan *c) {
  int32_t v = 0;
  return Cmd(c, IPCHAN_CMD_STREAM_STATE, &v) == 0 ? v : 0;
}

TEST(OnvifManagerTalk, AStartGivenUpEndsAtTheCameraAndTheDeviceTalksAgain) {
  std::string why;
  ASSERT_TRUE(WatchIntake(&why)) << why;
  ASSERT_TRUE(StartManager(&why)) << why;
  struct Stop {
    ~Stop() { StopManager(); }
  } stop;
  struct Case {
    const char *name;
    const char *scenario;
    bool answersLate;  // the PLAY answer comes once the start was given up
  } cases[] = {
      {"a camera that confirms after the deadline", "held_play", true},
      {"a camera that never answers PLAY", "silent_play", false},
  };
  int number = 1;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    qxtest::PeerScript peer("rtsp_talk_peer.py", k.scenario, "{log}");
    ASSERT_TRUE(peer.ok());
    const std::string hold = peer.logPath() + ".hold";
    if (k.answersLate) ASSERT_TRUE(qxtest::WriteFile(hold, ""));
    Camera cam(StreamUri(peer.port()));
    ASSERT_TRUE(cam.ok());
    TIpChan *c = OpenChannel(CameraChannel(number, cam.port()));
    number += 2;
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(qxtest::WaitFor([&] { return StreamState(c) == 1; }, milliseconds(30000)));
    void *centre = datacenter_Create(900 + number);
    const size_t plays = Lines(peer.log(), "REQ PLAY");

    ASSERT_EQ(0, Cmd(c, IPCHAN_CMD_TALK_START, &centre));
    ASSERT_TRUE(qxtest::WaitFor([&] { return Lines(peer.log(), "REQ PLAY") > plays; }, milliseconds(30000)))
        << "the talk reached PLAY";
    // Its 6 s are up now.
    c->m_llTalkDeadline.store(0);
    ASSERT_TRUE(qxtest::WaitFor([&] { return TalkState(c) == 0; }, milliseconds(30000))) << "given up";

    EXPECT_EQ(0, Cmd(c, IPCHAN_CMD_TALK_START, &centre)) << "the next start on the device";
    qxtest::RemoveFile(hold);
    EXPECT_TRUE(qxtest::WaitFor([&] { return Lines(peer.log(), "BACK END") > 0; }, milliseconds(30000)))
        << "the first talk ended at the camera\n"
        << peer.log();
    if (k.answersLate) {
      // Both PLAYs answered: the second start's confirms it, the first one's
      // late answer changes nothing.
      EXPECT_TRUE(qxtest::WaitFor([&] { return TalkState(c) == 1; }, milliseconds(30000)));
      EXPECT_TRUE(qxtest::WaitFor([&] { return Lines(peer.log(), "ANSWERED PLAY") == 2; }, milliseconds(30000)));
      EXPECT_EQ(1, Reports(c, NVS_EVENT_TALK, MSG_TALK_CONNECTED));
    }
    EXPECT_EQ(0, Cmd(c, IPCHAN_CMD_TALK_STOP, nullptr));
    EXPECT_EQ(0, DestroyChannel(c));
    datacenter_Destroy(centre);
  }
}

}  // namespace
}  // namespace mgrtest
