// "live": the recorder's main job seen from the host. Loads the manager
// (which loads the plug-ins of "./module.txt"), creates a channel per camera
// given (an ONVIF camera by address, a private-protocol device by address
// and port, or a stream by RTSP URL), and prints
// once a second each channel's state, codec, resolution, frame rate, bit
// rate, and the frames and bytes received, then destroys the channels and
// stops the manager.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "frame_stats.h"
#include "hostapp.h"
#include "manager_host.h"

namespace {

using hostapp::Codec;
using hostapp::StreamCounter;

double Now() { return hostapp::MonotonicSeconds(); }

// What the host knows of one channel's stream.
struct Live {
  int number = 0;
  std::string what;  // for the lines; never holds a password
  TIpChan *chan = nullptr;
  std::string state = "connecting";
  bool askReason = false;  // not connected: the manager's reason getter names why
  int lastReason = 0;      // the last refusal named, kept until connected
  int width = 0, height = 0;
  Codec headerCodec = Codec::kUnknown;  // from the video header message
  StreamCounter counter;
};

std::mutex g_lock;  // guards g_live and every Live in it
std::map<int, Live> g_live;  // by channel number

Live *Find(int number) {
  auto it = g_live.find(number);
  return it == g_live.end() ? nullptr : &it->second;
}

int OnPackage(int number, int stream, void *package) {
  if (stream != 0) return 0;  // the channel shows its main stream
  hostapp::FrameInfo f;
  bool ok = hostapp::ReadFramePackage(package, &f);
  double now = Now();
  std::lock_guard<std::mutex> g(g_lock);
  Live *l = Find(number);
  if (l == nullptr) return 0;
  if (ok)
    l->counter.Add(f, now);
  else
    l->counter.AddBad();
  return 0;
}

// The failure reasons the manager's reason getter gives.
std::string LogonFailure(int reason) {
  switch (reason) {
    case 1: return "logon failed: user or password refused";
    case 2: return "logon failed: address refused by the device";
    case 3: return "logon failed: account locked";
    case 4: return "logon failed: too many connections";
    case 5: return "not connected: camera unreachable";
    case 6: return "not connected: bandwidth exhausted";
    case 7: return "logon failed: device too large for the recorder";
    case 9: return "not connected: unsupported encoding";
    case 10: return "not connected: encryption refused";
    case 11: return "not connected: the device has no such channel";
    case 12: return "not connected: no room for another device";
    case 13: return "not connected: recorder out of descriptors";
    default: return "not connected (reason " + std::to_string(reason) + ")";
  }
}

// The reason a 0x30f message names, or 0. The private plug-in's
// parameters-allowed flag travels under the same id: a value is a reason
// only when the manager's reason getter gives it too (the manager stores
// the reason before it passes it on). The getter takes no lock.
int NamedReason(void *value, TIpChan *chan) {
  const int v = static_cast<int>(reinterpret_cast<intptr_t>(value));
  int32_t reason[4] = {};
  if (v <= 0 || TIPCHAN_HEAD(chan)->m_pGetAttribute(CHN_ATTR_FAIL_REASON, reason, chan) != 0) return 0;
  return reason[0] == v ? v : 0;
}

int OnChannel(int kind, int id, void *value, TIpChan *chan) {
  // Asked before g_lock is taken, as in PrintFigures.
  const int named = kind == IPCHAN_MESSAGE && id == 0x30f ? NamedReason(value, chan) : 0;
  std::lock_guard<std::mutex> g(g_lock);
  Live *l = Find(TIPCHAN_HEAD(chan)->m_iChanNo);
  if (l == nullptr) return 0;
  if (kind == IPCHAN_CONNECTED && id == 0) {
    l->state = "connected";
    l->askReason = false;
    l->lastReason = 0;
  }
  if (kind == IPCHAN_DISCONNECTED && id == 0) {
    l->state = "disconnected";
    l->askReason = true;
  }
  // The main loop polls alarm objects often only while a channel is connected.
  if ((kind == IPCHAN_CONNECTED || kind == IPCHAN_DISCONNECTED) && id == 0) hostapp::WakeMain();
  if (kind == IPCHAN_MESSAGE && id == 0x1002 && value != nullptr) {
    int32_t dim[4];  // width, height, encoder, frame rate
    std::memcpy(dim, value, sizeof dim);
    l->width = dim[0];
    l->height = dim[1];
    l->headerCodec = hostapp::CodecOfEncoder(dim[2]);
  }
  // A logon failure and its reason (the manager resets it at each new
  // attempt, so the last one named is kept).
  if (named > 0) {
    l->askReason = true;
    l->lastReason = named;
  }
  // Alarm reports are printed as they arrive.
  const std::string alarm = kind == IPCHAN_MESSAGE ? hostapp::AlarmMessageText(id, value) : "";
  if (!alarm.empty()) {
    std::printf("channel %d: %s\n", l->number, alarm.c_str());
    std::fflush(stdout);
  }
  return 0;
}

void PrintFigures(double now) {
  char stamp[16];
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  // Reasons are read without g_lock: the manager may hold its own locks
  // while it calls OnChannel, which takes g_lock.
  std::vector<std::pair<int, TIpChan *>> ask;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto &kv : g_live)
      if (kv.second.askReason && kv.second.chan != nullptr) ask.emplace_back(kv.first, kv.second.chan);
  }
  std::vector<std::pair<int, int>> reasons;
  for (auto &a : ask) {
    int32_t reason[4] = {};
    if (TIPCHAN_HEAD(a.second)->m_pGetAttribute(CHN_ATTR_FAIL_REASON, reason, a.second) == 0 && reason[0] > 0)
      reasons.emplace_back(a.first, reason[0]);
  }
  std::lock_guard<std::mutex> g(g_lock);
  for (auto &r : reasons) {
    Live *l = Find(r.first);
    if (l == nullptr || !l->askReason) continue;
    // "Unreachable" is also what the getter says between attempts: a
    // refusal named before stays until something else is named.
    if (r.second != 5) l->lastReason = r.second;
    l->state = LogonFailure(l->lastReason > 0 ? l->lastReason : r.second);
  }
  for (auto &kv : g_live) {
    Live &l = kv.second;
    StreamCounter::Figures f = l.counter.Take(now);
    Codec codec = f.codec != Codec::kUnknown ? f.codec : l.headerCodec;
    char size[32] = "-";
    if (l.width > 0 && l.height > 0) std::snprintf(size, sizeof size, "%dx%d", l.width, l.height);
    std::printf("%s channel %d: %s, %s %s, %.1f fps, %.0f kbit/s, %llu frames, %llu bytes\n", stamp,
                l.number, l.state.c_str(), hostapp::CodecName(codec), size, f.fps, f.kbps,
                static_cast<unsigned long long>(f.frames), static_cast<unsigned long long>(f.bytes));
  }
  std::fflush(stdout);
}

int LiveCommand(const std::vector<std::string> &args) {
  hostapp::CameraOptions o;
  if (!hostapp::ParseCameraArgs("live", args, &o) || !hostapp::CheckCameras("live", &o, o.cameras.size())) return 2;
  const std::string &library = o.library;
  const std::vector<std::string> &cameras = o.cameras;
  const int seconds = o.seconds, netMode = o.netMode;
  const bool requireFrames = o.requireFrames;

  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(library, &api) || !hostapp::StartManager(api)) return 1;
  api.setCallBack(FEEDBAY_CB_PACKAGE, reinterpret_cast<void *>(OnPackage));

  std::vector<TIpChan *> chans;
  for (size_t n = 0; n < cameras.size(); ++n) {
    int number = static_cast<int>(n) + 1;
    TIpChanPara p;
    std::string what;
    hostapp::CameraChannel(o, n, &p, &what);  // checked above
    {
      // Listed before creation: the first frames may come before it returns.
      std::lock_guard<std::mutex> g(g_lock);
      Live &l = g_live[number];
      l.number = number;
      l.what = what;
    }
    TIpChan *c = api.create(&p);
    std::memset(p.m_tInfor.m_strUserPsw, 0, sizeof p.m_tInfor.m_strUserPsw);
    if (c == nullptr) {
      std::printf("channel %d: not created (%s)\n", number, what.c_str());
      std::lock_guard<std::mutex> g(g_lock);
      g_live.erase(number);
      continue;
    }
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_live[number].chan = c;
    }
    __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, &OnChannel, __ATOMIC_RELEASE);
    chans.push_back(c);
    std::printf("channel %d: created (%s, %s)\n", number, what.c_str(), netMode == 1 ? "UDP" : "TCP");
  }
  std::fflush(stdout);

  hostapp::CatchStopSignals();
  double start = Now(), next = start + 1;
  hostapp::AlarmPoller alarms;
  while (!hostapp::StopRequested() && !chans.empty()) {
    alarms.Poll(chans, [](int no, const std::string &text) {
      std::lock_guard<std::mutex> g(g_lock);
      std::printf("channel %d: %s\n", no, text.c_str());
      std::fflush(stdout);
    });
    double now = Now();
    if (now >= next) {
      PrintFigures(now);
      next += 1;
      if (now - start >= seconds - 0.01) break;
    }
    // Alarm objects are polled every 20 ms while a channel is connected, so
    // reports show as they come; with none connected, with each second's
    // figures only (the manager's video-loss debounce counts polls, so a
    // camera that never connects shows its loss after 40 s). A connect or
    // disconnect wakes the loop at once.
    bool connected = false;
    {
      std::lock_guard<std::mutex> g(g_lock);
      for (auto &kv : g_live) connected = connected || kv.second.state == "connected";
    }
    const double until = next - Now();
    hostapp::WaitForWake(connected && until > 0.02 ? 0.02 : until);
  }

  for (TIpChan *c : chans) api.destroy(c);
  api.uninit();
  int missing = 0;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto &kv : g_live) {
      StreamCounter::Figures f = kv.second.counter.Take(Now());
      if (f.frames == 0) ++missing;
      std::printf("channel %d: %llu frames, %llu bytes received, %llu lost, %llu bad\n", kv.first,
                  static_cast<unsigned long long>(f.frames), static_cast<unsigned long long>(f.bytes),
                  static_cast<unsigned long long>(f.lostByNumber), static_cast<unsigned long long>(f.bad));
    }
    g_live.clear();
  }
  std::printf("stopped\n");
  // A camera without a channel is a failure, whatever the others did.
  if (chans.size() < cameras.size()) return 1;
  return requireFrames && missing > 0 ? 3 : 0;
}

}  // namespace

QXHOSTAPP_COMMAND(live, "live",
                  "[--seconds N] [--udp] [--user USER] [--password PASS] [--require-frames] [--lib PATH] "
                  "[--directory HOST:PORT[:ACCOUNT]] [--directory2 HOST:PORT] "
                  "CAMERA...  CAMERA: ADDRESS[:PORT] of an ONVIF camera, private:ADDRESS:PORT[/CHANNEL] of a "
                  "private-protocol device (ADDRESS may be NAME@MODE, looked up on the directory server) or rtsp://[user@]host/path; "
                  "ADDRESS is an IPv4 address, [IPv6] with a port, or a host name resolved first (IPv4 preferred); "
                  "creates a channel per camera and prints each second its state, codec, resolution, "
                  "frame rate, bit rate, frames and bytes (user and password also from QX_CAMERA_USER "
                  "and QX_CAMERA_PASSWORD; exit 3 with --require-frames when a channel got none)",
                  LiveCommand);
