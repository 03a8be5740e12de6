#include "manager_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "hostapp.h"

namespace hostapp {

namespace {
// Directory servers handed to the manager at its start.
struct DirectoryServer {
  std::string host, account;
  int port = 0;
};
DirectoryServer g_directory, g_secondService;

// "HOST:PORT[:ACCOUNT]"
bool ParseServer(const std::string &text, DirectoryServer *d) {
  size_t a = text.find(':');
  if (a == std::string::npos || a == 0) return false;
  size_t b = text.find(':', a + 1);
  const std::string port = text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  d->host = text.substr(0, a);
  d->port = std::atoi(port.c_str());
  d->account = b == std::string::npos ? std::string() : text.substr(b + 1);
  return d->port > 0 && d->port < 65536 && d->host.size() < 64 && d->account.size() < 16;
}

// A device named "NAME@MODE" is looked up on a directory server by name
// (MODE 1 binary query, 2 text query, 4 second service).
void SplitDeviceName(std::string *addr, TIpChanInfor *i) {
  size_t at = addr->rfind('@');
  if (at == std::string::npos || at + 2 != addr->size() || !std::strchr("124", (*addr)[at + 1])) return;
  i->m_iConnectMode = (*addr)[at + 1] - '0';
  addr->resize(at);
}

template <typename F>
bool Bind(void *lib, const char *name, F *out) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  if (*out == nullptr) std::fprintf(stderr, "libfeedbay has no %s\n", name);
  return *out != nullptr;
}
}  // namespace

bool LoadManager(const std::string &library, ManagerApi *api) {
  void *lib = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", library.c_str(), dlerror());
    return false;
  }
  return Bind(lib, "Init", &api->init) && Bind(lib, "UnInit", &api->uninit) &&
         Bind(lib, "SetCallBack", &api->setCallBack) && Bind(lib, "CreateChannel", &api->create) &&
         Bind(lib, "DestroyChannel", &api->destroy);
}

bool SetDirectoryServer(const std::string &server, bool second) {
  return ParseServer(server, second ? &g_secondService : &g_directory);
}

bool StartManager(const ManagerApi &api) {
  TIpChanInitPara cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.m_iMaxBitRate = 0x7fffffff;
  const char *dirPassword = std::getenv("QX_DIRECTORY_PASSWORD");
  if (!g_directory.host.empty()) {
    std::snprintf(cfg.m_cDdnsAddr1, sizeof cfg.m_cDdnsAddr1, "%s", g_directory.host.c_str());
    cfg.m_iDdnsPort1 = g_directory.port;
    std::snprintf(cfg.m_cDdnsAccount1, sizeof cfg.m_cDdnsAccount1, "%s", g_directory.account.c_str());
    std::snprintf(cfg.m_cDdnsPassword1, sizeof cfg.m_cDdnsPassword1, "%s", dirPassword ? dirPassword : "");
  }
  const int r = api.init(&cfg);
  std::memset(cfg.m_cDdnsPassword1, 0, sizeof cfg.m_cDdnsPassword1);
  if (r != 0) {
    std::fprintf(stderr, "Init failed (is there a readable ./module.txt?)\n");
    return false;
  }
  if (!g_secondService.host.empty()) {
    // The second service's record goes in through a channel's attribute.
    TIpChanPara p{};
    TIpChan *chan = api.create(&p);
    std::memset(&cfg, 0, sizeof cfg);
    std::snprintf(cfg.m_cDdnsAddr1, sizeof cfg.m_cDdnsAddr1, "%s", g_secondService.host.c_str());
    cfg.m_iDdnsPort1 = g_secondService.port;
    if (chan) TIPCHAN_HEAD(chan)->m_pSetAttribute(CHN_ATTR_DDNS3, &cfg, chan);
    if (chan) api.destroy(chan);
  }
  return true;
}

NvsModule *OnvifModule() {
  std::ifstream in(FEEDBAY_MODULE_LIST);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> names;
  std::string item;
  while (std::getline(text, item, '*'))
    if (!item.empty() && item != "\n") names.push_back(item);
  if (names.size() < 2) return nullptr;
  void *lib = dlopen(names[1].c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return nullptr;
  auto init = reinterpret_cast<NvsModule *(*)(int, cbEvent, cbData, cbSearch)>(dlsym(lib, "Init"));
  // A loaded ONVIF plug-in answers a second Init with its table.
  return init ? init(13, nullptr, nullptr, nullptr) : nullptr;
}


bool ParseChannel(const std::string &line, TIpChanPara *p) {
  std::istringstream in(line);
  int number = -1, type = -1, port = 0, stream = 0;
  std::string addr, user, password, url;
  if (!(in >> number >> type >> addr)) return false;
  in >> port >> user >> password >> stream >> url;
  std::memset(p, 0, sizeof *p);
  p->m_iChanNo = number;
  TIpChanInfor &i = p->m_tInfor;
  i.m_iEnable = 1;
  i.m_iServerType = type;
  i.m_iPort = port;
  i.m_iStream = stream;
  SplitDeviceName(&addr, &i);
  std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", addr.c_str());
  std::snprintf(i.m_strUserName, sizeof i.m_strUserName, "%s", user.c_str());
  std::snprintf(i.m_strUserPsw, sizeof i.m_strUserPsw, "%s", password.c_str());
  std::snprintf(i.m_strRtspUrl, sizeof i.m_strRtspUrl, "%s", url.c_str());
  return true;
}

bool CameraChannel(const std::string &camera, int number, const std::string &user,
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
    SplitDeviceName(&host, &i);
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

bool ParseCameraArgs(const char *command, const std::vector<std::string> &args, CameraOptions *o,
                     const std::function<bool(const std::vector<std::string> &, size_t &)> &extra) {
  o->library = ManagerLibraryPath();
  const char *envUser = std::getenv("QX_CAMERA_USER");
  const char *envPassword = std::getenv("QX_CAMERA_PASSWORD");
  o->user = envUser ? envUser : "admin";
  o->password = envPassword ? envPassword : "";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    const bool more = i + 1 < args.size();
    if (extra && extra(args, i)) continue;
    if (a == "--lib" && more) o->library = args[++i];
    else if (a == "--seconds" && more) o->seconds = std::atoi(args[++i].c_str());
    else if (a == "--user" && more) o->user = args[++i];
    else if (a == "--password" && more) o->password = args[++i];
    else if (a == "--udp") o->netMode = 1;
    else if (a == "--tcp") o->netMode = 0;
    else if (a == "--require-frames") o->requireFrames = true;
    else if ((a == "--directory" || a == "--directory2") && more) {
      if (!SetDirectoryServer(args[++i], a == "--directory2")) {
        std::fprintf(stderr, "%s: want %s HOST:PORT[:ACCOUNT]\n", command, a.c_str());
        return false;
      }
    }
    else if (a.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "%s: unknown option %s\n", command, a.c_str());
      return false;
    } else o->cameras.push_back(a);
  }
  if (o->cameras.empty() || o->cameras.size() > FEEDBAY_MAX_CHANNELS || o->seconds < 1) {
    std::fprintf(stderr, "%s: give 1 to %d cameras and --seconds of 1 or more\n", command, FEEDBAY_MAX_CHANNELS);
    return false;
  }
  return true;
}

TIpChan *OpenOneCamera(const char *command, const CameraOptions &o, IpChanCallback callback, ManagerApi *api,
                       std::string *what, int *exitCode) {
  *exitCode = 1;
  if (!LoadManager(o.library, api) || !StartManager(*api)) return nullptr;
  TIpChanPara p;
  if (!CameraChannel(o.cameras[0], 1, o.user, o.password, o.netMode, &p, what)) {
    std::fprintf(stderr, "%s: bad camera\n", command);
    api->uninit();
    *exitCode = 2;
    return nullptr;
  }
  TIpChan *c = api->create(&p);
  std::memset(p.m_tInfor.m_strUserPsw, 0, sizeof p.m_tInfor.m_strUserPsw);
  if (c == nullptr) {
    std::printf("channel 1: not created (%s)\n", what->c_str());
    api->uninit();
    return nullptr;
  }
  __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, callback, __ATOMIC_RELEASE);
  return c;
}

double MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {
std::atomic<bool> g_stopRequested{false};
// Self-pipe: a callback or a stop signal writes a byte, the main loop
// sleeps on the read end.
int g_wake[2] = {-1, -1};

void WakePipe() {
  static const bool made = pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) == 0;
  (void)made;
}

void OnStopSignal(int) {
  g_stopRequested = true;
  const int saved = errno;
  WakeMain();
  errno = saved;
}
}  // namespace

void WakeMain() {
  if (g_wake[1] < 0) return;
  const char b = 1;
  ssize_t n = write(g_wake[1], &b, 1);  // a full pipe already holds a wake
  (void)n;
}

bool WaitForWake(double seconds) {
  WakePipe();
  if (g_wake[0] < 0) {
    usleep(static_cast<useconds_t>(seconds > 0 ? seconds * 1e6 : 0));
    return false;
  }
  pollfd p{g_wake[0], POLLIN, 0};
  const int ms = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000) + 1;
  if (poll(&p, 1, ms) <= 0) return false;
  char buf[64];
  while (read(g_wake[0], buf, sizeof buf) > 0) {
  }
  return true;
}

void CatchStopSignals() {
  WakePipe();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool StopRequested() { return g_stopRequested; }

namespace {

std::string AlarmName(const TAlarm *o) {
  switch (o->m_iType) {
    case TALARM_ALARM_IN: return "alarm input";
    case TALARM_MOTION: return "motion";
    case TALARM_VIDEO_LOSS: return "video loss";
    case TALARM_VIDEO_COVER: return "video cover";
    case TALARM_VEHICLE_MOTION: return "vehicle motion";
    case TALARM_VCA_RULE:
      return "VCA rule " + std::to_string(o->m_iRule) + " stream " + std::to_string(o->m_iStream);
    default: return "type 0x" + std::to_string(o->m_iType);
  }
}

// Notice and analytics alarm records: 86 words, type at word 2, the
// device's further words from word 21 (TAB before each).
constexpr int kNoticeType = 2;
constexpr int kNoticeText = 21;
constexpr int kNoticeTextBytes = 256;
constexpr int kMsgSmartAlarm = 0x3c0;
constexpr int kMsgAlarmNotice = 0x3c1;

}  // namespace

std::string AlarmMessageText(int id, const void *value) {
  if ((id != kMsgSmartAlarm && id != kMsgAlarmNotice) || value == nullptr) return "";
  const int32_t *w = static_cast<const int32_t *>(value);
  std::string words(reinterpret_cast<const char *>(w + kNoticeText),
                    strnlen(reinterpret_cast<const char *>(w + kNoticeText), kNoticeTextBytes));
  for (char &c : words)
    if (c == '\t') c = ' ';
  char head[96];
  if (id == kMsgAlarmNotice)
    std::snprintf(head, sizeof head, "alarm notice type %d state %d", static_cast<int>(w[kNoticeType]),
                  static_cast<int>(w[0]));
  else
    std::snprintf(head, sizeof head, "analytics alarm %d %d", static_cast<int>(w[0]), static_cast<int>(w[1]));
  return std::string(head) + (words.empty() ? "" : ":" + words);
}

void AlarmPoller::Poll(const std::vector<TIpChan *> &chans,
                       const std::function<void(int chanNo, const std::string &)> &line) {
  states_.resize(chans.size(), std::vector<int>(FEEDBAY_ALARM_OBJECTS, 0));
  for (size_t i = 0; i < chans.size(); ++i) {
    for (int k = 0; k < FEEDBAY_ALARM_OBJECTS; ++k) {
      TAlarm *o = TIPCHAN_HEAD(chans[i])->m_pAlarm[k];
      if (o == nullptr || o->m_pGetState == nullptr) continue;
      const int v = o->m_pGetState(o);
      if (v == states_[i][k]) continue;
      states_[i][k] = v;
      char text[96];
      std::snprintf(text, sizeof text, "alarm %s 0x%x", AlarmName(o).c_str(), static_cast<unsigned>(v));
      line(TIPCHAN_HEAD(chans[i])->m_iChanNo, text);
    }
  }
}

}  // namespace hostapp
