#include "manager_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "feedbay_internal.h"
#include "qx_peer.h"
#include "qx_test.h"
#include "qxhost_display.h"
#include "qxmem.h"

namespace mgrtest {
using qxtest::JsonString;

// Meant for differences between two calls; the steady clock does not jump when the system time is
// set.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string StreamUri(int port) { return "rtsp://127.0.0.2:" + std::to_string(port) + "/main"; }

// seq gives every camera of the process its own files: the first gets camera1.json, camera1.port,
// camera1.log and camera1.hold. The constructor blocks until the camera has written its port or 30
// s are over.
Camera::Camera(const std::string &rtsp, const std::vector<std::string> &holdOps, const std::string &extra) {
  static int seq = 0;
  const std::string base = qxtest::WorkDir() + "/camera" + std::to_string(++seq);
  const std::string cfg = base + ".json", portFile = base + ".port";
  log_ = base + ".log";
  hold_ = base + ".hold";
  // Every service is announced on another host: the plug-in goes to the
  // address and port it was given (the stream keeps its own).
  std::string vars;
  const char *kServices[][2] = {{"MEDIA_XADDR", "/onvif/Media"},     {"DEVICE_XADDR", "/onvif/device_service"},
                                {"EVENTS_XADDR", "/onvif/Events"},   {"IMAGING_XADDR", "/onvif/Imaging"},
                                {"PTZ_XADDR", "/onvif/PTZ"},         {"ANALYTICS_XADDR", "/onvif/Analytics"}};
  // Each entry ends with a comma, which is valid JSON because more members always follow in vars.
  for (const auto &s : kServices)
    vars += JsonString(s[0]) + ": " + JsonString(std::string("http://10.0.0.5") + s[1]) + ", ";
  vars += "\"TZ\": \"CST-8\", \"MAKER\": \"FakeCam\", \"BASE\": \"http://10.0.0.5\", \"RTSP_URI\": " + JsonString(rtsp);
  std::string json = "{\"host\": \"127.0.0.2\", \"port_file\": " + JsonString(portFile) +
                     ", \"log\": " + JsonString(log_) +
                     ", \"fixtures\": " + JsonString(ONVIF_PEER_DIR "/fixtures") +
                     ", \"user\": \"admin\", \"password\": \"secret\", \"auth\": \"wsse\", \"vars\": {" + vars + "}";
  if (!holdOps.empty()) {
    std::string ops;
    for (const std::string &op : holdOps) ops += (ops.empty() ? "" : ", ") + JsonString(op);
    json += ", \"delay\": {\"ops\": [" + ops + "], \"seconds\": 600, \"while\": " + JsonString(hold_) +
            ", \"hold\": true}";
  }
  // extra goes in as raw JSON text, so it must be complete members without a leading or trailing
  // comma.
  if (!extra.empty()) json += ", " + extra;
  json += "}";
  // Written before the fork, because the child is given this path and reads it as it starts.
  qxtest::WriteFile(cfg, json);
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that crashed
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl("/usr/bin/python3", "python3", ONVIF_PEER_DIR "/fake_camera.py", cfg.c_str(), static_cast<char *>(nullptr));
    // Reached only when execl failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run and be flushed twice.
    _exit(127);
  }
  qxtest::WaitFor([&] { return qxtest::FileExists(portFile); }, std::chrono::milliseconds(30000));
  // atoi gives 0 for text without a number, and ok() then reports false.
  port_ = atoi(qxtest::ReadFile(portFile).c_str());
}

// The hold is lifted first, then the process is ended and reaped so that no zombie stays. The pid_
// check matters after a failed fork: kill with -1 would signal every process this user may signal.
Camera::~Camera() {
  Release();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void Camera::Hold() { qxtest::WriteFile(hold_, ""); }
void Camera::Release() { qxtest::RemoveFile(hold_); }

// Reads the whole log again on each call and counts matching lines, a line at most once. The
// quotes around the name keep an operation from matching a longer one that starts the same way.
size_t Camera::Requests(const std::string &op) const {
  std::istringstream in(Log());
  const std::string want = "\"op\": " + JsonString(op);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) n += line.find(want) != std::string::npos;
  return n;
}

std::string Camera::Log() const { return qxtest::ReadFile(log_); }

namespace {
int Decrypt(unsigned char *, int, unsigned int, const char *, int) { return 0; }
}  // namespace

bool StartManager(std::string *why) {
  QxMem_Init();
  // Each name in the list ends with an asterisk. The second name gets index 1, the entry checked
  // after Init.
  if (!qxtest::WriteFile("module.txt", std::string("libqxravlon.so*") + ONVIF_PLUGIN + "*")) {
    *why = "module.txt not written";
    return false;
  }
  TIpChanInitPara cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.m_iMaxBitRate = 0x7fffffff;
  if (Init(&cfg) != 0) {
    *why = "the manager's Init failed";
    return false;
  }
  if (gIpChanMan.m_pModule[1] == nullptr) {
    *why = "the ONVIF plug-in did not start";
    return false;
  }
  // Without the host's decryption callback no frame is decoded (these
  // frames are plain: it is never called).
  SetCallBack(FEEDBAY_CB_STREAM_CRYPT, reinterpret_cast<void *>(&Decrypt));
  return true;
}

void StopManager() { UnInit(); }

// Fields not set here stay zero. Address, user name and password must equal those the Camera
// constructor writes into its configuration, or the camera would refuse the requests.
TIpChanPara CameraChannel(int number, int port) {
  TIpChanPara p;
  std::memset(&p, 0, sizeof p);
  p.m_iChanNo = number;
  p.m_tInfor.m_iEnable = 1;
  p.m_tInfor.m_iServerType = 1;
  p.m_tInfor.m_iPort = port;
  std::strcpy(p.m_tInfor.m_strIp, "127.0.0.2");
  std::strcpy(p.m_tInfor.m_strUserName, "admin");
  std::strcpy(p.m_tInfor.m_strUserPsw, "secret");
  return p;
}

TIpChanPara IdleChannel(int number) {
  TIpChanPara p = CameraChannel(number, 80);
  p.m_tInfor.m_iEnable = 0;
  return p;
}

namespace {
int TakeEvent(int, int, void *, TIpChan *) { return 0; }
}  // namespace

// The channel is created disabled whatever p says, and the wanted state is kept in on. Enabling
// comes after the callback is stored, so the first reports of the connection already find it.
TIpChan *OpenChannel(TIpChanPara p) {
  const TIpChanInfor on = p.m_tInfor;
  p.m_tInfor.m_iEnable = 0;
  TIpChan *c = CreateChannel(&p);
  if (c == nullptr) return nullptr;
  // The release order makes the store visible as a whole to manager threads that read the pointer
  // with acquire order.
  __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, &TakeEvent, __ATOMIC_RELEASE);
  if (on.m_iEnable != 0) {
    TIpChanInfor copy = on;
    Set(c, CHN_ATTR_CHANNEL_INFO_SET, &copy);
  }
  return c;
}

// Get, Set and Cmd go through the function pointers in the channel's own head. What v must point
// to, or hold as a plain value, depends on id.
int Get(TIpChan *c, int id, void *v) { return TIPCHAN_HEAD(c)->m_pGetAttribute(id, v, c); }
int Set(TIpChan *c, int id, void *v) { return TIPCHAN_HEAD(c)->m_pSetAttribute(id, v, c); }
int Cmd(TIpChan *c, int id, void *v) { return TIPCHAN_HEAD(c)->m_pDoCmd(id, v, c); }

// sent_ takes the request count before the thread starts, so Sent() turns true only for a later
// request. Hold() also comes first; otherwise the camera could answer before the hold file exists.
HeldSetting::HeldSetting(Camera &camera, TIpChan *chan, const std::string &op)
    : camera_(camera), op_(op), sent_(camera.Requests(op)) {
  camera_.Hold();
  // The bit rate 1536 travels as the pointer's value, not as an address. The thread uses this,
  // which is why the destructor joins it.
  thread_ = std::thread([this, chan] { answer_ = Set(chan, CHN_ATTR_BIT_RATE, V(1536)); });
}

// Releasing before the join is needed: the setter waits for the held answer, and the join would
// wait with it. The joinable check lets the destructor call this again after an explicit Join().
void HeldSetting::Join() {
  camera_.Release();
  if (thread_.joinable()) thread_.join();
}

// ---- decoders ----

namespace {

std::mutex g_decLock;
std::map<int, int> g_decLogic;  // decoder handle -> host channel
std::map<int, long long> g_decoded;  // host channel -> frames
int g_nextHandle = 1000;

int DecCreate(void *, const TVdecPara *, int logic) {
  std::lock_guard<std::mutex> g(g_decLock);
  g_decLogic[g_nextHandle] = logic;
  return g_nextHandle++;
}
// Only the handle goes; the channel's count in g_decoded stays, so totals keep growing when a
// channel gets a new decoder.
void DecFree(void *, int handle) {
  std::lock_guard<std::mutex> g(g_decLock);
  g_decLogic.erase(handle);
}
// A frame for a freed or unknown handle is accepted with 0 but not counted.
int DecSend(void *, int handle, const void *, int, uint32_t) {
  std::lock_guard<std::mutex> g(g_decLock);
  auto it = g_decLogic.find(handle);
  if (it != g_decLogic.end()) ++g_decoded[it->second];
  return 0;
}

}  // namespace

void CountFrames() {
  // Static, so that the address handed over stays valid after this function returns.
  static const QxHostMediaBackend backend = {nullptr, DecCreate, DecFree, DecSend, nullptr, nullptr, nullptr, nullptr};
  qxhost_media_set_backend(&backend);
}

long long DecodedFrames(int logic) {
  std::lock_guard<std::mutex> g(g_decLock);
  auto it = g_decoded.find(logic);
  return it == g_decoded.end() ? 0 : it->second;
}

// ---- intake watch ----

namespace {

struct Rec {
  // Calls now inside Pass that name this record, over all threads.
  int inFlight = 0;
  bool removed = false;  // its DisConnect returned, and no Connect since
  int begun = 0, ended = 0;
  // Keyed by kind and id; frames are not entered here.
  std::map<std::pair<int, int>, int> reports;
};
// Guards g_recs and g_late. It is never held while a call is passed on, because that call may come
// back into the watch on the same thread, for instance with a DisConnect.
std::mutex g_watchLock;
std::map<TIpChan *, Rec> g_recs;
std::vector<std::string> g_late;
thread_local std::map<TIpChan *, int> t_own;  // calls in flight on this thread, per record
// Above 0 only while the Inside function runs, so a report that function itself causes on this
// thread does not call it again.
thread_local int t_depth = 0;

std::atomic<Inside *> g_inside{nullptr};
std::atomic<int> g_insideUsers{0};

void *(*g_connect)(TNVSITEM *, TIpChan *) = nullptr;
int (*g_disconnect)(void *, TIpChan *) = nullptr;

// Counts the call in, shows it to the Inside function, forwards it and counts it out. A null list
// or a count below 1 touches no record but is still forwarded. The list is read again after
// forward, so it must not change meanwhile.
int Pass(TIpChan **chans, int count, const Call &c, const std::function<int()> &forward) {
  const int n = chans != nullptr && count > 0 ? count : 0;
  {
    std::lock_guard<std::mutex> g(g_watchLock);
    for (int i = 0; i < n; ++i) {
      Rec &r = g_recs[chans[i]];
      ++r.inFlight;
      ++t_own[chans[i]];
      if (!c.frame) ++r.reports[{c.kind, c.id}];
      if (r.removed) {
        char line[160];
        std::snprintf(line, sizeof line, "%s kind %d id 0x%x names record %p after its DisConnect returned",
                      c.frame ? "a frame" : "a report", c.kind, static_cast<unsigned>(c.id),
                      static_cast<void *>(chans[i]));
        g_late.push_back(line);
      }
    }
  }
  if (t_depth == 0) {
    ++t_depth;
    // The count goes up before the pointer is loaded. SetInside swaps first and then waits for 0,
    // so either this thread sees the new pointer or SetInside waits for it.
    g_insideUsers.fetch_add(1);
    if (Inside *in = g_inside.load())
      for (int i = 0; i < n; ++i) (*in)(c, chans[i]);
    g_insideUsers.fetch_sub(1);
    --t_depth;
  }
  const int result = forward();
  std::lock_guard<std::mutex> g(g_watchLock);
  for (int i = 0; i < n; ++i) {
    --g_recs[chans[i]].inFlight;
    --t_own[chans[i]];
  }
  return result;
}

int OnEvent(TIpChan **chans, int count, int kind, int id, void *msg) {
  Call c;
  c.kind = kind;
  c.id = id;
  return Pass(chans, count, c, [&] { return inchannel_enevt_default(chans, count, kind, id, msg); });
}

// kind and id keep their -1 for a frame, so a late frame is listed with id 0xffffffff.
int OnData(TIpChan **chans, int count, void *package, int length, int frameType) {
  Call c;
  c.frame = true;
  return Pass(chans, count, c, [&] { return feedbay_dataevent(chans, count, package, length, frameType); });
}

void *WrapConnect(TNVSITEM *item, TIpChan *chan) {
  {
    // Cleared before the real Connect runs, because the plug-in may report on the new connection
    // before that call returns.
    std::lock_guard<std::mutex> g(g_watchLock);
    g_recs[chan].removed = false;  // a record of the manager's used again
  }
  return g_connect(item, chan);
}

int WrapDisConnect(void *h, TIpChan *chan) {
  {
    std::lock_guard<std::mutex> g(g_watchLock);
    ++g_recs[chan].begun;
  }
  const int r = g_disconnect(h, chan);
  std::lock_guard<std::mutex> g(g_watchLock);
  Rec &rec = g_recs[chan];
  ++rec.ended;
  // Only a result of 0 marks the record removed; after any other result, later reports are not
  // late.
  if (r == 0) {
    rec.removed = true;
    // A DisConnect made from within a report still has that report on its own stack, so this
    // thread's calls are taken off: 3 in flight with 1 of its own leaves 2 others.
    const int others = rec.inFlight - t_own[chan];
    if (others > 0) {
      char line[160];
      std::snprintf(line, sizeof line, "%d calls naming record %p were under way on other threads when its DisConnect "
                    "returned", others, static_cast<void *>(chan));
      g_late.push_back(line);
    }
  }
  return r;
}

}  // namespace

bool WatchIntake(std::string *why) {
  // The handle is never closed, so the library and the changed table stay loaded for the manager.
  void *lib = dlopen(ONVIF_PLUGIN, RTLD_NOW);
  if (lib == nullptr) {
    *why = dlerror();
    return false;
  }
  auto init = reinterpret_cast<NvsModuleInit>(dlsym(lib, "Init"));
  NvsModule *m = init != nullptr ? init(NVS_INIT_DEVICE_COUNT, OnEvent, OnData, feedbay_serchevent) : nullptr;
  if (m == nullptr) {
    *why = "the ONVIF plug-in did not start";
    return false;
  }
  // The manager's own Init then gets the same table, with these callbacks.
  g_connect = m->module_Connect;
  g_disconnect = m->module_DisConnect;
  // The originals must be saved before this, or the wrappers would call themselves. For the same
  // reason, run this once per process.
  m->module_Connect = WrapConnect;
  m->module_DisConnect = WrapDisConnect;
  return true;
}

// An empty function clears the current one. Never call this from inside the Inside function: it
// would wait for its own call to end.
void SetInside(Inside fn) {
  Inside *next = fn ? new Inside(std::move(fn)) : nullptr;
  Inside *old = g_inside.exchange(next);
  while (g_insideUsers.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  delete old;
}

std::vector<std::string> LateCalls() {
  std::lock_guard<std::mutex> g(g_watchLock);
  return g_late;
}

int DisconnectsBegun(TIpChan *chan) {
  std::lock_guard<std::mutex> g(g_watchLock);
  // Looking up a channel not seen before adds an empty record, so the answer is 0.
  return g_recs[chan].begun;
}

int DisconnectsEnded(TIpChan *chan) {
  std::lock_guard<std::mutex> g(g_watchLock);
  return g_recs[chan].ended;
}

// With 2 reports of kind 1, id 5 and 3 of kind 1, id 9, asking for kind 1 and id -1 gives 5, and
// id 9 gives 3.
int Reports(TIpChan *chan, int kind, int id) {
  std::lock_guard<std::mutex> g(g_watchLock);
  int n = 0;
  for (const auto &r : g_recs[chan].reports)
    if (r.first.first == kind && (id < 0 || r.first.second == id)) n += r.second;
  return n;
}

}  // namespace mgrtest
