// "alarms": watches cameras' alarms as the host sees them. Creates a
// channel per camera, switches its motion, alarm-input and tamper alarms on
// each time it connects (a camera's events flow only while one is on), and
// prints a line with the time for every change of a channel's alarm objects
// until --seconds have passed; destroying the channels at the end ends the
// cameras' event subscriptions.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hostapp.h"
#include "manager_host.h"

namespace {

std::mutex g_lock;  // one line at a time

// The manager drops the events of a channel without a callback.
int Quiet(int, int, void *, TIpChan *) { return 0; }

bool Connected(TIpChan *c) {
  int32_t state = 0;
  return TIPCHAN_HEAD(c)->m_pDoCmd(IPCHAN_CMD_STREAM_STATE, &state, c) == 0 && state == 1;
}

std::string Stamp() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char text[32];
  const size_t n = strftime(text, sizeof text, "%H:%M:%S", &tm);
  std::snprintf(text + n, sizeof text - n, ".%03ld", static_cast<long>(tv.tv_usec / 1000));
  return text;
}

// The alarms whose switches start a camera's event subscription.
struct Switch {
  const char *name;
  int id;
};
const Switch kSwitches[] = {
    {"motion", CHN_ATTR_MOTION_ENABLE},
    {"input", CHN_ATTR_ALARM_IN_ENABLE},
    {"tamper", CHN_ATTR_PARAM_230},
};

void SwitchOn(TIpChan *c) {
  std::string results;
  for (const Switch &s : kSwitches) {
    const int r = TIPCHAN_HEAD(c)->m_pSetAttribute(s.id, reinterpret_cast<void *>(1), c);
    results += std::string(results.empty() ? "" : ", ") + s.name + " " + std::to_string(r);
  }
  std::lock_guard<std::mutex> g(g_lock);
  std::printf("%s channel %d: connected, alarms switched on (%s)\n", Stamp().c_str(), TIPCHAN_HEAD(c)->m_iChanNo,
              results.c_str());
  std::fflush(stdout);
}

int AlarmsCommand(const std::vector<std::string> &args) {
  hostapp::CameraOptions o;
  if (!hostapp::ParseCameraArgs("alarms", args, &o) || !hostapp::CheckCameras("alarms", &o, o.cameras.size()))
    return 2;
  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(o.library, &api) || !hostapp::StartManager(api)) return 1;
  std::vector<TIpChan *> chans;
  for (size_t n = 0; n < o.cameras.size(); ++n) {
    const int number = static_cast<int>(n) + 1;
    TIpChanPara p;
    std::string what;
    hostapp::CameraChannel(o, n, &p, &what);  // checked above
    TIpChan *c = api.create(&p);
    std::memset(p.m_tInfor.m_strUserPsw, 0, sizeof p.m_tInfor.m_strUserPsw);
    if (c == nullptr) {
      std::printf("channel %d: not created (%s)\n", number, what.c_str());
      continue;
    }
    __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, &Quiet, __ATOMIC_RELEASE);
    chans.push_back(c);
    std::printf("channel %d: created (%s)\n", number, what.c_str());
  }
  std::fflush(stdout);

  hostapp::CatchStopSignals();
  std::vector<bool> switched(chans.size(), false);
  hostapp::AlarmPoller alarms;
  const double end = hostapp::MonotonicSeconds() + o.seconds;
  while (!hostapp::StopRequested() && !chans.empty() && hostapp::MonotonicSeconds() < end) {
    for (size_t i = 0; i < chans.size(); ++i) {
      // The plug-in forgets the switches when the stream drops.
      const bool now = Connected(chans[i]);
      if (now && !switched[i]) SwitchOn(chans[i]);
      switched[i] = now;
    }
    alarms.Poll(chans, [](int no, const std::string &text) {
      // "alarm KIND 0xSTATE"
      const std::string shown = text.compare(0, 6, "alarm ") == 0 ? text.substr(6) : text;
      std::lock_guard<std::mutex> g(g_lock);
      std::printf("%s channel %d: %s\n", Stamp().c_str(), no, shown.c_str());
      std::fflush(stdout);
    });
    usleep(20000);
  }
  for (TIpChan *c : chans) api.destroy(c);
  api.uninit();
  std::printf("stopped\n");
  return chans.size() < o.cameras.size() ? 1 : 0;
}

}  // namespace

QXHOSTAPP_COMMAND(alarms, "alarms",
                  "[--seconds N] [--udp] [--user USER] [--password PASS] [--lib PATH] CAMERA...  "
                  "creates a channel per camera (as live takes them), switches its motion, alarm-input and "
                  "tamper alarms on when it connects, and prints a line with the time for every change of "
                  "its alarm objects (kind and state) for N seconds (10 by default)",
                  AlarmsCommand);
