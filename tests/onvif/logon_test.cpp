// The logon and connect steps of ONVIF channels through the plug-in's state
// machine, against the fake camera on 127.0.0.2.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "onvif_core.h"
#include "qx_test.h"

namespace {

using std::chrono::milliseconds;

struct Event {
  int kind, id;
  intptr_t value;
};
std::mutex g_lock;
std::vector<Event> g_events;

int OnEvent(TIpChan **, int count, int kind, int id, void *msg) {
  std::lock_guard<std::mutex> l(g_lock);
  if (count > 0) g_events.push_back({kind, id, reinterpret_cast<intptr_t>(msg)});
  return 0;
}
int OnData(TIpChan **, int, void *, int, int) { return 0; }
int OnSearch(const NvsModule *, const SearchRecord *) { return 0; }

TIpChan *Ip(int n) {
  static int chans[8];
  return reinterpret_cast<TIpChan *>(&chans[n]);
}

// Announced addresses point elsewhere: the plug-in rewrites them to the
// address and port it was given.
std::string Camera(const std::string &extra) {
  return "\"auth\": \"wsse\", " + extra + (extra.empty() ? "" : ", ") + "\"vars\": " +
         JsonVars({{"TZ", "CST-8"},
                   {"MAKER", "FakeCam"},
                   {"MEDIA_XADDR", "http://10.0.0.5/onvif/Media"},
                   {"DEVICE_XADDR", "http://10.0.0.5/onvif/device_service"},
                   {"EVENTS_XADDR", "http://10.0.0.5/onvif/Events"},
                   {"IMAGING_XADDR", "http://10.0.0.5/onvif/Imaging"},
                   {"PTZ_XADDR", "http://10.0.0.5/onvif/PTZ"},
                   {"ANALYTICS_XADDR", "http://10.0.0.5/onvif/Analytics"},
                   {"BASE", "http://10.0.0.5"},
                   {"RTSP_URI", "rtsp://10.0.0.5:554/main"}});
}

TNVSITEM Item(const FakeCamera &cam, int stream = 0) {
  TNVSITEM it;
  memset(&it, 0, sizeof(it));
  it.m_iType = 1;
  StrlCpy(it.m_serIP, "127.0.0.2", sizeof(it.m_serIP));
  it.m_iPort = cam.port();
  it.m_serStream = stream;
  StrlCpy(it.m_strUserName, "admin", sizeof(it.m_strUserName));
  StrlCpy(it.m_strUserPsw, "secret", sizeof(it.m_strUserPsw));
  return it;
}

}  // namespace

// Destroying a channel (and so the host's exit) does not wait for a camera
// that answers a byte at a time during the logon.
TEST(OnvifLogon, DisconnectDoesNotWaitForASlowCamera) {
  FakeCamera cam(Camera("\"dribble\": {\"ops\": [\"device_GetCapabilities\"], \"interval\": 0.5, \"limit\": 20}"));
  ASSERT_TRUE(cam.ok());
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  TNVSITEM it = Item(cam);
  void *h = m->module_Connect(&it, Ip(1));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([&] { return !cam.Requests("device_GetCapabilities").empty(); }, milliseconds(15000)));
  usleep(300000);  // well inside the slow answer
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count(), 2000);
}
