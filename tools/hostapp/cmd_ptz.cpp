// "ptz": drives an ONVIF camera's pan, tilt, zoom and presets through the
// manager's PTZ command, as the host's PTZ menu does. Creates a channel for
// the camera, waits for it to connect, then runs the steps in order and
// prints each one's result (0 done, 99 refused by the camera, -1 refused by
// the plug-in).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostapp.h"
#include "manager_host.h"

namespace {

using hostapp::ParseInt;

// The ONVIF plug-in's PTZ record and its codes.
struct PtzRecord {
  int32_t code, format, preset, speedX, speedY;
};
enum {
  kUp = 1, kDown = 2, kLeft = 3, kRight = 4, kRightUp = 5, kLeftUp = 6, kRightDown = 7, kLeftDown = 8,
  kStop = 9, kZoomIn = 10, kZoomOut = 11, kGotoPreset = 25, kSetPreset = 28
};
constexpr int kMaxPanTilt = 64;
constexpr int kMaxZoom = 7;
// Preset numbers the plug-in takes as steps of its preset-tour editor.
constexpr int kTourPresets[] = {80, 83, 84, 86, 96, 97};

struct Step {
  std::string text;
  bool wait = false;
  double seconds = 0;
  PtzRecord rec{};
};

// Direction code of a pan/tilt velocity (right and up positive).
int Direction(long long pan, long long tilt) {
  if (pan == 0) return tilt > 0 ? kUp : kDown;
  if (tilt == 0) return pan > 0 ? kRight : kLeft;
  if (pan > 0) return tilt > 0 ? kRightUp : kRightDown;
  return tilt > 0 ? kLeftUp : kLeftDown;
}

// "move:PAN,TILT", "zoom:SPEED", "stop", "wait:SECONDS", "set-preset:N",
// "goto-preset:N"; false after a message.
bool ParseStep(const std::string &a, Step *s) {
  s->text = a;
  const size_t colon = a.find(':');
  const std::string verb = a.substr(0, colon), arg = colon == std::string::npos ? "" : a.substr(colon + 1);
  long long x = 0, y = 0;
  if (verb == "stop" && colon == std::string::npos) {
    s->rec.code = kStop;
  } else if (verb == "wait") {
    s->wait = true;
    if (!hostapp::ParseSeconds("ptz", "wait:", arg, 0, 60, &s->seconds)) return false;
  } else if (verb == "move") {
    const size_t comma = arg.find(',');
    if (comma == std::string::npos || !ParseInt(arg.substr(0, comma), &x, 10) ||
        !ParseInt(arg.substr(comma + 1), &y, 10) ||
        (x == 0 && y == 0) || llabs(x) > kMaxPanTilt || llabs(y) > kMaxPanTilt) {
      std::fprintf(stderr, "ptz: want move:PAN,TILT (speeds -%d to %d, right and up positive, not both 0)\n",
                   kMaxPanTilt, kMaxPanTilt);
      return false;
    }
    s->rec.code = Direction(x, y);
    s->rec.speedX = static_cast<int32_t>(llabs(x));
    s->rec.speedY = static_cast<int32_t>(llabs(y));
  } else if (verb == "zoom") {
    if (!ParseInt(arg, &x, 10) || x == 0 || llabs(x) > kMaxZoom) {
      std::fprintf(stderr, "ptz: want zoom:SPEED (-%d to %d, in positive, not 0)\n", kMaxZoom, kMaxZoom);
      return false;
    }
    s->rec.code = x > 0 ? kZoomIn : kZoomOut;
    s->rec.speedX = static_cast<int32_t>(llabs(x));
  } else if (verb == "set-preset" || verb == "goto-preset") {
    bool tour = false;
    if (ParseInt(arg, &x, 10))
      for (int t : kTourPresets) tour = tour || x == t;
    if (colon == std::string::npos || !ParseInt(arg, &x, 10) || x < 1 || x > 255 || tour) {
      std::fprintf(stderr, "ptz: want %s:N (1 to 255; 80, 83, 84, 86, 96 and 97 drive the tour editor)\n",
                   verb.c_str());
      return false;
    }
    s->rec.code = verb == "set-preset" ? kSetPreset : kGotoPreset;
    s->rec.preset = static_cast<int32_t>(x);
    s->rec.speedX = 1;  // the plug-in skips a preset call of speed 0
  } else {
    std::fprintf(stderr, "ptz: unknown step \"%s\"\n", a.c_str());
    return false;
  }
  return true;
}

// The manager drops the events of a channel without a callback.
int Quiet(int, int, void *, TIpChan *) { return 0; }

int PtzCommand(const std::vector<std::string> &args) {
  hostapp::CameraOptions o;
  std::vector<Step> steps;
  double wait = 10;
  bool bad = false;
  auto extra = [&](const std::vector<std::string> &a, size_t &i) {
    if (a[i] == "--wait" && i + 1 < a.size()) {
      if (!hostapp::ParseSeconds("ptz", a[i], a[i + 1], 0, 3600, &wait)) bad = true;
      ++i;
      return true;
    }
    // The camera first, then the steps.
    if (o.cameras.empty() || a[i].compare(0, 2, "--") == 0) return false;
    Step s;
    if (!ParseStep(a[i], &s)) bad = true;
    steps.push_back(s);
    return true;
  };
  if (!hostapp::ParseCameraArgs("ptz", args, &o, extra) || bad || !hostapp::CheckCameras("ptz", &o, 1)) return 2;
  if (steps.empty()) {
    std::fprintf(stderr, "ptz: give the camera, then steps: move:PAN,TILT zoom:SPEED stop wait:SECONDS "
                         "set-preset:N goto-preset:N\n");
    return 2;
  }
  hostapp::ManagerApi api;
  std::string what;
  int exitCode;
  TIpChan *c = hostapp::OpenOneCamera("ptz", o, &Quiet, &api, &what, &exitCode);
  if (c == nullptr) return exitCode;
  std::printf("channel 1: created (%s)\n", what.c_str());
  // PTZ commands reach the camera only while the channel is connected.
  int32_t state = 0;
  const double until = hostapp::MonotonicSeconds() + wait;
  while ((TIPCHAN_HEAD(c)->m_pDoCmd(IPCHAN_CMD_STREAM_STATE, &state, c) != 0 || state != 1) &&
         hostapp::MonotonicSeconds() < until)
    usleep(20000);
  std::printf("channel 1: %s\n", state == 1 ? "connected" : "not connected");
  std::fflush(stdout);
  int failed = state == 1 ? 0 : 1;
  for (size_t i = 0; i < steps.size() && !failed; ++i) {
    Step &s = steps[i];
    if (s.wait) {
      usleep(static_cast<useconds_t>(s.seconds * 1e6));
      continue;
    }
    int32_t comNum = 0;
    FeedbayPtzCmd cmd{};
    cmd.m_pComNum = &comNum;
    cmd.m_pData = &s.rec;
    const int r = TIPCHAN_HEAD(c)->m_pDoCmd(IPCHAN_CMD_PTZ, &cmd, c);
    std::printf("%s: code %d, result %d\n", s.text.c_str(), static_cast<int>(s.rec.code), r);
    std::fflush(stdout);
    if (r != 0) failed = 1;
  }
  api.destroy(c);
  api.uninit();
  std::printf("stopped\n");
  return failed ? 1 : 0;
}

}  // namespace

QXHOSTAPP_COMMAND(ptz, "ptz",
                  "[--wait S] [--udp] [--user USER] [--password PASS] [--lib PATH] CAMERA STEP...  "
                  "connects an ONVIF camera's channel (waiting up to S seconds, 10 by default) and runs the "
                  "steps in order through the manager's PTZ command, printing each result: move:PAN,TILT "
                  "(speeds -64 to 64, right and up positive), zoom:SPEED (-7 to 7, in positive), stop, "
                  "set-preset:N, goto-preset:N, wait:SECONDS; stops at the first refused step (exit 1)",
                  PtzCommand);
