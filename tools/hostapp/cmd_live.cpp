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

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What the host knows of one channel's stream.
struct Live {
  int number = 0;
  std::string what;  // for the lines; never holds a password
  TIpChan *chan = nullptr;
  std::string state = "connecting";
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

// The logon failure reasons the plug-ins report.
std::string LogonFailure(int reason) {
  switch (reason) {
    case 1: return "logon failed: user or password refused";
    case 2: return "logon failed: address refused by the device";
    case 3: return "logon failed: account locked";
    case 4: return "logon failed: too many connections";
    case 5: return "logon failed: camera unreachable";
    default: return "logon failed (" + std::to_string(reason) + ")";
  }
}

int OnChannel(int kind, int id, void *value, TIpChan *chan) {
  std::lock_guard<std::mutex> g(g_lock);
  Live *l = Find(TIPCHAN_HEAD(chan)->m_iChanNo);
  if (l == nullptr) return 0;
  if (kind == IPCHAN_CONNECTED && id == 0) l->state = "connected";
  if (kind == IPCHAN_DISCONNECTED && id == 0) l->state = "disconnected";
  if (kind == IPCHAN_MESSAGE && id == 0x1002 && value != nullptr) {
    int32_t dim[4];  // width, height, encoder, frame rate
    std::memcpy(dim, value, sizeof dim);
    l->width = dim[0];
    l->height = dim[1];
    l->headerCodec = hostapp::CodecOfEncoder(dim[2]);
  }
  if (kind == IPCHAN_MESSAGE && id == 0x30f)
    l->state = LogonFailure(static_cast<int>(reinterpret_cast<intptr_t>(value)));
  return 0;
}

void PrintFigures(double now) {
  char stamp[16];
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  std::lock_guard<std::mutex> g(g_lock);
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

// A camera of the command line as a channel record. "rtsp://..." is a
// stream reached by its URL (user and password may be in it); anything else
// is an ONVIF camera's address with an optional ":port" ("[v6]:port").
bool MakeChannel(const std::string &camera, int number, const std::string &user,
                 const std::string &password, int netMode, TIpChanPara *p, std::string *what) {
  std::memset(p, 0, sizeof *p);
  p->m_iChanNo = number;
  TIpChanInfor &i = p->m_tInfor;
  i.m_iEnable = 1;
  i.m_iNetMode = netMode;
  std::string u = user, pw = password;
  if (camera.compare(0, 8, "private:") == 0) {
    // A private-protocol device: "private:ADDRESS:PORT[/CHANNEL]".
    std::string rest = camera.substr(8);
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
      p->m_iDevChannel = std::atoi(rest.c_str() + slash + 1);
      rest.resize(slash);
    }
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = rest.substr(0, colon);
    int port = std::atoi(rest.c_str() + colon + 1);
    if (host.empty() || host.size() >= sizeof i.m_strIp || port <= 0 || port > 65535 || p->m_iDevChannel < 0)
      return false;
    i.m_iServerType = 0;  // the private plug-in's position in the list
    i.m_iPort = port;
    std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", host.c_str());
    *what = "private " + host + " port " + std::to_string(port) + " channel " + std::to_string(p->m_iDevChannel);
  } else if (camera.compare(0, 7, "rtsp://") == 0) {
    std::string rest = camera.substr(7);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
      std::string info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      size_t colon = info.find(':');
      u = info.substr(0, colon);
      pw = colon == std::string::npos ? std::string() : info.substr(colon + 1);
    }
    std::string url = "rtsp://" + authority + path;
    if (authority.empty() || url.size() >= sizeof i.m_strRtspUrl) return false;
    std::string host = authority;
    if (host[0] == '[') host = host.substr(1, host.find(']') - 1);
    else host = host.substr(0, host.find(':'));
    if (host.size() >= sizeof i.m_strIp) return false;
    // Served by the ONVIF plug-in (second in the list), straight by URL.
    i.m_iServerType = 3;
    i.m_iConnectMode = 1;
    std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", host.c_str());
    std::snprintf(i.m_strRtspUrl, sizeof i.m_strRtspUrl, "%s", url.c_str());
    *what = url;
  } else {
    std::string host = camera;
    int port = 80;
    size_t colon = camera.rfind(':');
    if (camera[0] == '[') {
      size_t close = camera.find(']');
      if (close == std::string::npos) return false;
      host = camera.substr(1, close - 1);
      if (close + 1 < camera.size() && camera[close + 1] == ':') port = std::atoi(camera.c_str() + close + 2);
    } else if (colon != std::string::npos && camera.find(':') == colon) {
      host = camera.substr(0, colon);
      port = std::atoi(camera.c_str() + colon + 1);
    }
    if (host.empty() || host.size() >= sizeof i.m_strIp || port <= 0 || port > 65535) return false;
    i.m_iServerType = 1;  // the ONVIF plug-in's position in the list
    i.m_iConnectMode = host.find(':') != std::string::npos ? 3 : 0;
    i.m_iPort = port;
    std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", host.c_str());
    *what = "ONVIF " + host + " port " + std::to_string(port);
  }
  if (u.size() >= sizeof i.m_strUserName || pw.size() >= sizeof i.m_strUserPsw) {
    std::fprintf(stderr, "channel %d: user or password longer than %zu characters\n", number,
                 sizeof i.m_strUserPsw - 1);
    return false;
  }
  std::snprintf(i.m_strUserName, sizeof i.m_strUserName, "%s", u.c_str());
  std::snprintf(i.m_strUserPsw, sizeof i.m_strUserPsw, "%s", pw.c_str());
  return true;
}

int LiveCommand(const std::vector<std::string> &args) {
  std::string library = hostapp::ManagerLibraryPath();
  int seconds = 10, netMode = 0;
  bool requireFrames = false;
  const char *envUser = std::getenv("QX_CAMERA_USER");
  const char *envPassword = std::getenv("QX_CAMERA_PASSWORD");
  std::string user = envUser ? envUser : "admin", password = envPassword ? envPassword : "";
  std::vector<std::string> cameras;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    bool more = i + 1 < args.size();
    if (a == "--lib" && more) library = args[++i];
    else if (a == "--seconds" && more) seconds = std::atoi(args[++i].c_str());
    else if (a == "--user" && more) user = args[++i];
    else if (a == "--password" && more) password = args[++i];
    else if (a == "--udp") netMode = 1;
    else if (a == "--tcp") netMode = 0;
    else if (a == "--require-frames") requireFrames = true;
    else if (a.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "live: unknown option %s\n", a.c_str());
      return 2;
    } else cameras.push_back(a);
  }
  if (cameras.empty() || cameras.size() > FEEDBAY_MAX_CHANNELS || seconds < 1) {
    std::fprintf(stderr, "live: give 1 to %d cameras and --seconds of 1 or more\n", FEEDBAY_MAX_CHANNELS);
    return 2;
  }

  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(library, &api) || !hostapp::StartManager(api)) return 1;
  api.setCallBack(FEEDBAY_CB_PACKAGE, reinterpret_cast<void *>(OnPackage));

  std::vector<TIpChan *> chans;
  for (size_t n = 0; n < cameras.size(); ++n) {
    int number = static_cast<int>(n) + 1;
    TIpChanPara p;
    std::string what;
    if (!MakeChannel(cameras[n], number, user, password, netMode, &p, &what)) {
      std::fprintf(stderr,
                   "channel %d: bad camera \"%s\" (want ADDRESS[:PORT], private:ADDRESS:PORT[/CHANNEL] "
                   "or rtsp://...)\n",
                   number,
                   cameras[n].compare(0, 7, "rtsp://") == 0 ? "rtsp://..." : cameras[n].c_str());
      continue;
    }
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
    TIPCHAN_HEAD(c)->m_pCallback = OnChannel;
    chans.push_back(c);
    std::printf("channel %d: created (%s, %s)\n", number, what.c_str(), netMode == 1 ? "UDP" : "TCP");
  }
  std::fflush(stdout);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  double start = Now(), next = start + 1;
  while (!g_stop && !chans.empty()) {
    double now = Now();
    if (now >= next) {
      PrintFigures(now);
      next += 1;
      if (now - start >= seconds - 0.01) break;
    }
    usleep(20000);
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
  if (chans.empty()) return 1;
  return requireFrames && missing > 0 ? 3 : 0;
}

}  // namespace

QXHOSTAPP_COMMAND(live, "live",
                  "[--seconds N] [--udp] [--user USER] [--password PASS] [--require-frames] [--lib PATH] "
                  "CAMERA...  CAMERA: ADDRESS[:PORT] of an ONVIF camera, private:ADDRESS:PORT[/CHANNEL] of a "
                  "private-protocol device or rtsp://[user:pass@]host/path; "
                  "creates a channel per camera and prints each second its state, codec, resolution, "
                  "frame rate, bit rate, frames and bytes (user and password also from QX_CAMERA_USER "
                  "and QX_CAMERA_PASSWORD; exit 3 with --require-frames when a channel got none)",
                  LiveCommand);
