/*
 * Gives the plug-in's tests a camera to talk to, device objects to call on and a record of what
 * the plug-in reports. A Python camera runs as a child process that gets its settings from a JSON
 * file, tells its port through a second file and logs requests to a third, which the tests read
 * back. Tests can skip the logon by filling a device object by hand and pointing its service
 * addresses at that camera. The device table and the report log are global, so they hold the state
 * of one test device and one recording at a time.
 */
#include "fake_camera.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "plugin/onvif_device.h"
#include "plugin/onvif_report.h"
#include "qx_peer.h"
#include "qx_test.h"

using namespace onvif;

using qxtest::JsonString;

std::string JsonVars(const std::map<std::string, std::string> &vars) {
  std::string o = "{";
  for (const auto &kv : vars) {
    // The opening brace alone makes size 1, so the first pair gets no comma before it.
    if (o.size() > 1) o += ", ";
    o += JsonString(kv.first) + ": " + JsonString(kv.second);
  }
  return o + "}";
}

// `config` is a run of JSON members without outer braces or a leading comma, such as the text
// CameraConfig returns; empty adds nothing. The file must be written before the fork because the
// child opens it at once.
FakeCamera::FakeCamera(const std::string &config, const std::string &host) : host_(host) {
  static int seq = 0;
  std::string dir = qxtest::WorkDir();
  // Process id and counter keep the files apart when several cameras share one work directory.
  std::string tag = std::to_string(getpid()) + "_" + std::to_string(seq++);
  std::string cfg = dir + "/cam_" + tag + ".json";
  std::string portFile = dir + "/cam_" + tag + ".port";
  log_ = dir + "/cam_" + tag + ".log";
  std::string json = "{\"host\": " + JsonString(host) + ", \"port_file\": " + JsonString(portFile) +
                     ", \"log\": " + JsonString(log_) + ", \"fixtures\": " + JsonString(ONVIF_PEER_DIR "/fixtures") +
                     ", \"user\": \"admin\", \"password\": \"secret\"";
  if (!config.empty()) json += ", " + config;
  json += "}";
  qxtest::WriteFile(cfg, json);
  pid_ = fork();
  if (pid_ == 0) {
    // Dies with the test, and keeps the test's output pipes free.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl("/usr/bin/python3", "python3", ONVIF_PEER_DIR "/fake_camera.py", cfg.c_str(), nullptr);
    // Reached only when execl fails. _exit skips the exit handlers and the stdio buffers copied
    // from the test process, which would otherwise run or be printed twice.
    _exit(127);
  }
  qxtest::WaitFor([&] { return qxtest::FileExists(portFile); }, std::chrono::milliseconds(15000));
  port_ = atoi(qxtest::ReadFile(portFile).c_str());
}

FakeCamera::~FakeCamera() {
  // After a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal.
  // The wait reaps the child, so no zombie stays behind.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
  }
}

std::string FakeCamera::base() const { return "http://" + host_ + ":" + std::to_string(port_); }

// Reads the log anew on each call, so a later call also sees requests that came in between.
std::vector<std::string> FakeCamera::Requests() const {
  std::vector<std::string> out;
  std::istringstream in(qxtest::ReadFile(log_));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> FakeCamera::Requests(const std::string &op) const {
  std::vector<std::string> out;
  for (const auto &l : Requests())
    if (Field(l, "op") == op) out.push_back(l);
  return out;
}

// A text search, not a JSON parse: the key must be followed by a colon and exactly one space, and
// the first match in the line wins. A missing key and an empty value both give an empty string.
// From {"op": "GetProfiles", "n": 3} the key n gives 3.
std::string FakeCamera::Field(const std::string &line, const std::string &key) {
  std::string k = "\"" + key + "\": ";
  size_t p = line.find(k);
  if (p == std::string::npos) return std::string();
  p += k.size();
  if (line[p] == '"') {
    std::string v;
    for (size_t i = p + 1; i < line.size() && line[i] != '"'; ++i) {
      // Drops the backslash and keeps the next character as it is, so an escaped quote does not
      // end the value, while \n becomes the letter n.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      v += line[i];
    }
    return v;
  }
  // Numbers and literals end at the next comma or brace. With neither in the line, substr cuts the
  // huge length down to the rest of the line.
  size_t e = line.find_first_of(",}", p);
  return line.substr(p, e - p);
}

// Both ends must be up before a veth link has carrier. nodad skips duplicate address detection,
// during which the address could not be bound yet. The peer's name is one letter longer, so
// `iface` may have at most 14 characters.
bool AddLinkLocalInterface(const std::string &iface) {
  const std::string peer = iface + "p";
  int st = 0;
  qxtest::Run("ip link add " + iface + " type veth peer name " + peer + " && ip link set " + iface +
                  " up && ip link set " + peer + " up && ip -6 addr add fe80::2/64 dev " + iface + " nodad",
              &st);
  return st == 0 && qxtest::WaitLinksUp(iface + " " + peer);
}

// Binds port 0 and reads the kernel's choice back with getsockname. A link-local address means
// nothing without its interface, hence the scope id. If a step fails, no thread starts, and the
// destructor copes with that.
LinkLocalRelay::LinkLocalRelay(const std::string &iface, int to) : to_(to) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_scope_id = if_nametoindex(iface.c_str());
  inet_pton(AF_INET6, "fe80::2", &a.sin6_addr);
  socklen_t len = sizeof(a);
  listen_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0 || a.sin6_scope_id == 0 || bind(listen_, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
      listen(listen_, 16) != 0 || getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin6_port);
  acceptor_ = std::thread(&LinkLocalRelay::Accept, this);
}

LinkLocalRelay::~LinkLocalRelay() {
  stop_ = true;
  // The acceptor goes first: it appends to passes_, so the vector may be walked only once that
  // thread has ended. The listening socket is closed last because the acceptor polls it.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread &t : passes_) t.join();
  if (listen_ >= 0) close(listen_);
}

std::string LinkLocalRelay::base(const std::string &iface) const {
  return "http://[fe80::2%" + iface + "]:" + std::to_string(port_);
}

void LinkLocalRelay::Accept() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    // The 50 ms limit lets the thread notice stop_ when nobody connects.
    if (poll(&p, 1, 50) != 1) continue;
    int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) passes_.emplace_back(&LinkLocalRelay::Pass, this, client);
  }
}

// Bytes both ways until each side has ended what it sends.
void LinkLocalRelay::Pass(int client) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(to_));
  inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server >= 0 && connect(server, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
    // Entry 0 reads from the client, entry 1 from the server. Setting fd to -1 marks a direction
    // as ended, and poll ignores negative descriptors.
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buf[16384];
    while (!stop_ && (p[0].fd >= 0 || p[1].fd >= 0)) {
      // An interrupted poll falls through to the loop below, which must not act on the events of
      // the pass before.
      p[0].revents = p[1].revents = 0;
      if (poll(p, 2, 50) < 0 && errno != EINTR) break;
      for (int k = 0; k < 2; ++k) {
        if (p[k].fd < 0 || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int to = k == 0 ? server : client;
        ssize_t got = read(p[k].fd, buf, sizeof(buf));
        // End of input is handed on as a half close, so a client that has finished its request can
        // still receive the answer. A read error counts as end of input too.
        if (got <= 0) {
          p[k].fd = -1;
          shutdown(to, SHUT_WR);
          continue;
        }
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would kill the test.
        ssize_t sent = 0;
        while (sent < got) {
          const ssize_t n = send(to, buf + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += n;
        }
        // A receiver that takes no more ends both directions, and with them the outer loop.
        if (sent < got) p[0].fd = p[1].fd = -1;
      }
    }
  }
  if (server >= 0) close(server);
  close(client);
}

LinkLocalName::LinkLocalName(const char *name) { SetLinkLocalNetCardName(name); }
// The earlier name is not saved: eth0 is set whatever was in force before.
LinkLocalName::~LinkLocalName() { SetLinkLocalNetCardName("eth0"); }

// Builds a device with main and sub stream objects for every channel, without any network traffic.
// Row, channels and the global table hold pointers into this object, so it must stay where it is
// while in use.
TestDevice::TestDevice(const std::string &ip, int port, const char *user, const char *password) {
  StrlCpy(dev.m_tNvsInfo.m_serIP, ip.c_str(), sizeof(dev.m_tNvsInfo.m_serIP));
  dev.m_tNvsInfo.m_iPort = port;
  StrlCpy(dev.m_tNvsInfo.m_strUserName, user, sizeof(dev.m_tNvsInfo.m_strUserName));
  StrlCpy(dev.m_tNvsInfo.m_strUserPsw, password, sizeof(dev.m_tNvsInfo.m_strUserPsw));
  StrlCpy(dev.m_pcConnectIp, ip.c_str(), sizeof(dev.m_pcConnectIp));
  NvsPublishAddress(&dev);  // as a bind does
  dev.m_iMediaVer = 1;
  ProfilesInit(&dev.m_tOnvifCfg);
  row.m_ptNvsItem = &dev;
  GuardInit(&row.m_tLock);
  // Replaces the whole table with this one row, which is why the item index is 0. A second
  // TestDevice alive at the same time would take the table over.
  g_tNvsItemCtrl.rows = &row;
  g_tNvsItemCtrl.count = 1;
  dev.m_iItemIndex = 0;
  for (int i = 0; i < ONVIF_MAX_CHAN; ++i) {
    main[i].m_iChan = sub[i].m_iChan = i;
    sub[i].m_iStream = 1;
    main[i].m_ptItem = sub[i].m_ptItem = &row;
    main[i].m_iConnectStat = sub[i].m_iConnectStat = 2;
    GuardInit(&main[i].m_tLock);  // as the plug-in's own objects are
    GuardInit(&sub[i].m_tLock);
    dev.m_ptMainChan[i] = &main[i];
    dev.m_ptSubChan[i] = &sub[i];
  }
}

TestDevice::~TestDevice() {
  OnvifCfgRelease(&dev.m_tOnvifCfg);
  // The row dies with this object, so the table must not go on pointing at it.
  g_tNvsItemCtrl.rows = nullptr;
  g_tNvsItemCtrl.count = 0;
}

// Fills in addresses a logon would have learned: Media goes into the capabilities, Media2 into the
// service list under its ver20 namespace. Both are set whatever `mediaVer` says, which only
// selects the version noted in the device.
void PrepareMedia(TestDevice &d, const FakeCamera &cam, int mediaVer) {
  OnvifCapabilities *caps = d.dev.m_tOnvifCfg.m_ptCapabilities;
  StrlCpy(caps->MediaXAddr, (cam.base() + "/onvif/Media").c_str(), ONVIF_ADDR_LEN);
  StrlCpy(caps->ImagingXAddr, (cam.base() + "/onvif/Imaging").c_str(), ONVIF_ADDR_LEN);
  OnvifServices *s = d.dev.m_tOnvifCfg.m_ptServices;
  StrlCpy(s->Service[0].Namespace, "http://www.onvif.org/ver20/media/wsdl", 128);
  StrlCpy(s->Service[0].XAddr, (cam.base() + "/onvif/Media2").c_str(), ONVIF_ADDR_LEN);
  s->__sizeService = 1;
  d.dev.m_iMediaVer = mediaVer;
}

// Returns members without outer braces, ready for FakeCamera's `config`. `extra` has the same form
// and follows after a comma.
std::string CameraConfig(const std::string &extra, bool stateful) {
  std::string c = std::string("\"auth\": \"wsse\", ") + (stateful ? "\"stateful\": true, " : "") + "\"vars\": " +
                  JsonVars({{"BASE", "http://10.0.0.5"}, {"RTSP_URI", "rtsp://x/"}});
  return extra.empty() ? c : c + ", " + extra;
}

// `address` may also be a whole RTSP URL, with port 0. `transport` is 0 for TCP, 1 for UDP and 2
// for multicast. The user name matches the one FakeCamera configures, so the password decides
// whether a logon is accepted.
TNVSITEM CameraItem(const std::string &address, int port, int transport, const char *password) {
  TNVSITEM it;
  memset(&it, 0, sizeof(it));
  it.m_iType = 1;
  StrlCpy(it.m_serIP, address.c_str(), sizeof(it.m_serIP));
  it.m_iPort = port;
  it.m_serNetmode = transport;
  StrlCpy(it.m_strUserName, "admin", sizeof(it.m_strUserName));
  StrlCpy(it.m_strUserPsw, password, sizeof(it.m_strUserPsw));
  return it;
}

std::string LogonCameraConfig(const std::string &extra, int rtspPort) {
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
                   {"RTSP_URI", "rtsp://10.0.0.5:" + std::to_string(rtspPort) + "/main"}});
}

// A failed ASSERT_EQ leaves only this function. The caller goes on unless it checks
// HasFatalFailure itself.
void LogonProfiles(TestDevice &d, const FakeCamera &cam, int mediaVer) {
  PrepareMedia(d, cam, mediaVer);
  ASSERT_EQ(0, onvif_GetVideoSources(&d.dev));
  ASSERT_EQ(0, onvif_GetProfiles(&d.dev));
}

namespace reportlog {
namespace {
// Plug-in threads append while the test reads.
std::mutex g_logLock;
std::vector<ParamReport> g_log;
int (*g_answer)(int, int, intptr_t);

// `msg` is a plain number for some reports and a pointer for others. The raw value is always kept;
// for the ids listed here the data behind the pointer is copied as well, so a test can look at it
// after the call.
int Record(TIpChan **, int count, int kind, int id, void *msg) {
  ParamReport r{count, kind, id, reinterpret_cast<intptr_t>(msg), {}};
  // Keeps the low 20 bits, so 0x100050 is treated like 0x50.
  int base = id & 0xfffff;
  int n = 0;
  if (kind == 0 && id == 0x303) n = 4;                          // video header
  if (kind == 1 && base == 0x50) n = 4;                         // picture values
  if (kind == 1 && (base == 0x0f || base == 0x11)) n = 16;      // rate and codec lists
  if (kind == 1 && base == 0x17) n = sizeof(ChnRefreshRecord);  // bytes, one int each
  // Read as unsigned bytes, so 0xff is stored as 255 and not -1. For a kind other than 1, n is
  // still 0 and nothing is read through `msg`.
  if (base == 0x17) {
    const unsigned char *b = static_cast<const unsigned char *>(msg);
    r.ints.assign(b, b + n);
  } else if (n) {
    const int *v = static_cast<const int *>(msg);
    r.ints.assign(v, v + n);
  }
  {
    std::lock_guard<std::mutex> hold(g_logLock);
    g_log.push_back(r);
  }
  // Called after the lock is released, so an answer function may itself call All or Of without a
  // deadlock.
  return g_answer ? g_answer(kind, id, r.value) : 0;
}
}  // namespace

// Drops earlier reports and sets the answer before Record is installed, so the first report
// already finds it. With a null `answer`, Record returns 0.
void Start(int (*answer)(int, int, intptr_t)) {
  {
    std::lock_guard<std::mutex> hold(g_logLock);
    g_log.clear();
  }
  g_answer = answer;
  OnvifSetEventCb(Record);
}

// Returns a copy, which the test can walk while plug-in threads go on appending.
std::vector<ParamReport> All() {
  std::lock_guard<std::mutex> hold(g_logLock);
  return g_log;
}

// Compares the full id, unlike Record's masked test: a report with id 0x100050 is not found under
// 0x50. The order of arrival is kept.
std::vector<ParamReport> Of(int kind, int id) {
  std::lock_guard<std::mutex> hold(g_logLock);
  std::vector<ParamReport> out;
  for (const ParamReport &r : g_log)
    if (r.kind == kind && r.id == id) out.push_back(r);
  return out;
}
}  // namespace reportlog

// Quotes inside a JSON string are logged with a backslash, so token="P1" is searched for as
// token=\"P1\". Other characters are compared as they stand, so `text` should hold no backslash or
// line break.
bool BodyHas(const std::string &line, const std::string &text) {
  std::string escaped;
  for (char c : text) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  return line.find(escaped) != std::string::npos;
}
