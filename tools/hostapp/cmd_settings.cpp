// "settings": creates one channel through the plug-ins of "./module.txt",
// waits for it to connect, then sets and reads channel attributes by id in
// the order given, printing for each set the setter's result and what the
// plug-in answered through the channel's callback in the moments after, and
// for each read the getter's result and what it wrote.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hostapp.h"
#include "manager_host.h"

namespace {

struct Event {
  int kind, id;
  void *value;
};

std::mutex g_lock;
std::vector<Event> g_events;
bool g_connected = false;

int OnChannel(int kind, int id, void *value, TIpChan *) {
  std::lock_guard<std::mutex> g(g_lock);
  if (kind == IPCHAN_CONNECTED && id == 0) g_connected = true;
  if (kind == IPCHAN_DISCONNECTED && id == 0) g_connected = false;
  g_events.push_back({kind, id, value});
  return 0;
}

std::vector<Event> TakeEvents() {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<Event> out;
  out.swap(g_events);
  return out;
}

// A value as the setter takes it: an integer carried in the pointer, or a
// pointer to a record built here (zero-filled, 1 KiB, so any record the
// manager or a plug-in reads for an id fits).
struct Value {
  void *arg = nullptr;
  std::vector<unsigned char> record;
  std::string shown;
};

using hostapp::NumberIn;

// A word of a value: signed, or unsigned up to 0xFFFFFFFF.
constexpr long long kWordMin = INT32_MIN;
constexpr long long kWordMax = UINT32_MAX;

constexpr size_t kGridRows = 18;
constexpr int kAttrCurrentTemplate = 0x3500;
constexpr int kAttrWhiteLightMode = 0x203;
constexpr int kGridCols = 22;

// Named settings: "motion=N" (switch), "threshold=N", "grid=R1,R2,..." (row
// masks) and "mask=AREA,LEFT,TOP,WIDTH,HEIGHT[,AREAS]" (a privacy-mask
// rectangle of a request of AREAS rectangles), as id and value text.
bool NamedSetting(const std::string &a, int *id, std::string *value) {
  const size_t eq = a.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = a.substr(0, eq), v = a.substr(eq + 1);
  if (name == "motion") {
    *id = CHN_ATTR_MOTION_ENABLE;
    *value = v;
  } else if (name == "threshold") {
    *id = CHN_ATTR_MOTION_THRESHOLD;
    *value = v;
  } else if (name == "grid") {
    *id = CHN_ATTR_MOTION_AREA;
    *value = "grid:" + v;
  } else if (name == "tripwire" || name == "perimeter") {
    // "tripwire=SCENE,RULE,X:Y,X:Y[,X:Y...]": an analytics tripwire rule
    // (its line, at most 8 points, from the first two its start and end).
    // "perimeter=SCENE,ENABLE[,W2,...,W11]": a smart-alert perimeter.
    std::vector<std::string> w;
    std::string list = v + ",";
    for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1)
      w.push_back(list.substr(at, comma - at));
    std::vector<std::string> words;
    if (name == "tripwire") {
      if (w.size() < 4 || w.size() > 10) return false;
      words.assign(37, "0");
      words[34] = w[0];  // scene
      words[35] = w[1];  // rule
      words[36] = "1";   // in use
      words[17] = std::to_string(w.size() - 2);
      for (size_t i = 2; i < w.size(); ++i) {
        const size_t colon = w[i].find(':');
        if (colon == std::string::npos) return false;
        words[18 + 2 * (i - 2)] = w[i].substr(0, colon);
        words[19 + 2 * (i - 2)] = w[i].substr(colon + 1);
        if (i < 4) {
          words[11 + 2 * (i - 2)] = words[18 + 2 * (i - 2)];
          words[12 + 2 * (i - 2)] = words[19 + 2 * (i - 2)];
        }
      }
      *id = 0x358;
    } else {
      if (w.size() < 2 || w.size() > 12) return false;
      words.assign(13, "0");
      words[12] = w[0];  // scene
      words[0] = w[1];   // first byte: the switch
      for (size_t i = 2; i < w.size(); ++i) words[i] = w[i];
      *id = 0x702;
    }
    *value = "words:";
    for (size_t i = 0; i < words.size(); ++i) *value += (i ? "," : "") + words[i];
  } else if (name == "title") {
    *id = CHN_ATTR_OSD_TITLE;
    *value = "text:" + v;
  } else if (name == "time") {  // ENABLE,X,Y of the time display
    *id = CHN_ATTR_OSD_TIME_POS;
    *value = "words:" + v;
  } else if (name == "timecolor") {  // 0xRRGGBB
    *id = CHN_ATTR_OSD_TIME_COLOR;
    *value = v;
  } else if (name == "picture") {  // HUE,BRIGHTNESS,CONTRAST,SATURATION
    *id = CHN_ATTR_VIDEO_PARA;
    *value = "words:" + v;
  } else if (name == "template") {  // applies the stream's current camera template
    *id = kAttrCurrentTemplate;
    *value = v;
  } else if (name == "whitelight") {  // white-light mode
    *id = kAttrWhiteLightMode;
    *value = v;
  } else if (name == "mask") {
    // Words 0 to 4 of the request, the rectangle count in word 17.
    std::vector<std::string> w;
    std::string list = v + ",";
    for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1)
      w.push_back(list.substr(at, comma - at));
    if (w.size() != 5 && w.size() != 6) return false;
    *id = CHN_ATTR_COVER_AREA;
    *value = "words:" + w[0] + "," + w[1] + "," + w[2] + "," + w[3] + "," + w[4];
    for (int i = 5; i < 17; ++i) *value += ",0";
    *value += "," + (w.size() == 6 ? w[5] : std::string("1"));
  } else {
    return false;
  }
  return true;
}

bool ParseValue(const std::string &text, Value *v) {
  auto record = [&]() {
    v->record.assign(1024, 0);
    v->arg = v->record.data();
  };
  long long n;
  if (text.rfind("words:", 0) == 0) {
    record();
    std::string list = text.substr(6) + ",";
    size_t at = 0, i = 0;
    for (size_t comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1, ++i) {
      if (i >= 256 || !NumberIn(list.substr(at, comma - at), kWordMin, kWordMax, &n, 0)) return false;
      int32_t w = static_cast<int32_t>(n);
      std::memcpy(v->record.data() + 4 * i, &w, 4);
    }
    v->shown = text;
    return true;
  }
  if (text.rfind("size:", 0) == 0) {
    // Three-stream video record: the size code in the main stream's record.
    if (!NumberIn(text.substr(5), kWordMin, kWordMax, &n, 0)) return false;
    record();
    int32_t code = static_cast<int32_t>(n);
    std::memcpy(v->record.data() + 4, &code, 4);
    v->shown = text;
    return true;
  }
  if (text.rfind("grid:", 0) == 0) {
    // Motion grid: up to 18 row masks, bit 21 the leftmost of 22 cells.
    record();
    std::string list = text.substr(5) + ",";
    size_t at = 0;
    for (size_t comma, row = 0; (comma = list.find(',', at)) != std::string::npos; at = comma + 1, ++row) {
      if (row >= kGridRows || !NumberIn(list.substr(at, comma - at), 0, (1 << kGridCols) - 1, &n, 0)) return false;
      for (int c = 0; c < kGridCols; ++c) v->record[row * kGridCols + c] = (n >> (kGridCols - 1 - c)) & 1;
    }
    v->shown = text;
    return true;
  }
  if (text.rfind("text:", 0) == 0) {
    std::string t = text.substr(5);
    if (t.size() >= 1024) return false;
    record();
    std::memcpy(v->record.data(), t.data(), t.size());
    // Texts may be passwords: only their length is shown.
    v->shown = "text of " + std::to_string(t.size()) + " bytes";
    return true;
  }
  if (!NumberIn(text, kWordMin, kWordMax, &n, 0)) return false;
  v->arg = reinterpret_cast<void *>(static_cast<intptr_t>(n));
  v->shown = text;
  return true;
}

// A read: "?ID", "?ID/N" (N words shown, 4 by default), "?ID=words:..."
// (the query words the getter reads first).
struct Read {
  int words = 4;
  std::string query;
};

bool ParseRead(const std::string &text, long long *id, Read *r) {
  std::string t = text.substr(1);
  const size_t eq = t.find('=');
  if (eq != std::string::npos) {
    r->query = t.substr(eq + 1);
    t = t.substr(0, eq);
  }
  const size_t slash = t.find('/');
  if (slash != std::string::npos) {
    long long n;
    if (!NumberIn(t.substr(slash + 1), 1, 64, &n)) return false;
    r->words = static_cast<int>(n);
    t = t.substr(0, slash);
  }
  Value q;
  return NumberIn(t, 0, INT32_MAX, id, 0) &&
         (r->query.empty() || (r->query.rfind("words:", 0) == 0 && ParseValue(r->query, &q)));
}

// What the getter wrote: the first words, and a leading text when the
// value starts with one (ids of texts: version, model, MAC, addresses).
void PrintRead(int id, int result, const unsigned char *buf, const Read &r) {
  std::printf("get 0x%x: result %d, words", static_cast<unsigned>(id), result);
  // The channel information holds the passwords after its fourth word.
  const int words = (id & 0xFFFFF) == CHN_ATTR_CHANNEL_INFO && r.words > 4 ? 4 : r.words;
  for (int i = 0; i < words; ++i) {
    int32_t w;
    std::memcpy(&w, buf + 4 * i, 4);
    std::printf(" %d", w);
  }
  size_t n = 0;
  while (n < 255 && buf[n] >= 0x20 && buf[n] < 0x7f) ++n;
  if (n >= 3 && buf[n] == '\0')
    std::printf(", text \"%.*s\"", static_cast<int>(n), reinterpret_cast<const char *>(buf));
  std::printf("\n");
}

void PrintEvent(const Event &e) {
  if (e.kind == IPCHAN_CONNECTED)
    std::printf("  answer: connected (stream %d)\n", e.id);
  else if (e.kind == IPCHAN_DISCONNECTED)
    std::printf("  answer: disconnected (stream %d)\n", e.id);
  else
    std::printf("  answer: kind %d message 0x%x value %ld\n", e.kind, static_cast<unsigned>(e.id),
                static_cast<long>(reinterpret_cast<intptr_t>(e.value)));
}

// The step that sets the camera's clock (no attribute id).
const size_t kClock = static_cast<size_t>(-1);

int Settings(const std::vector<std::string> &args) {
  std::string library = hostapp::ManagerLibraryPath();
  double wait = 5, answer = 0.5;
  hostapp::CameraPassword password;
  std::string chanText;
  std::vector<std::pair<int, std::string>> sets;
  std::vector<std::pair<int, Read>> reads;
  std::vector<std::pair<bool, size_t>> order;  // read?, index
  std::string value;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    long long id;
    if (password.TakeOption(args, i)) continue;
    if (a == "--lib" && i + 1 < args.size()) {
      library = args[++i];
    } else if ((a == "--wait" || a == "--answer") && i + 1 < args.size()) {
      if (!hostapp::ParseSeconds("settings", a, args[i + 1], 0, 3600, a == "--wait" ? &wait : &answer)) return 2;
      ++i;
    } else if (a.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "settings: unknown option %s\n", a.c_str());
      return 2;
    } else if (a == "clock") {
      order.emplace_back(false, kClock);
    } else if (a[0] == '?') {
      Read r;
      if (!ParseRead(a, &id, &r)) {
        std::fprintf(stderr, "bad read \"%s\" (want ?ID, ?ID/N or ?ID=words:A,B,...)\n", a.c_str());
        return 2;
      }
      order.emplace_back(true, reads.size());
      reads.emplace_back(static_cast<int>(id), r);
    } else if (a.find('=') != std::string::npos && NumberIn(a.substr(0, a.find('=')), 0, INT32_MAX, &id, 0)) {
      order.emplace_back(false, sets.size());
      sets.emplace_back(static_cast<int>(id), a.substr(a.find('=') + 1));
    } else if (int named = 0; NamedSetting(a, &named, &value)) {
      order.emplace_back(false, sets.size());
      sets.emplace_back(named, value);
    } else if (chanText.empty()) {
      chanText = a;
    } else {
      std::fprintf(stderr, "unexpected argument: %s\n", a.c_str());
      return 2;
    }
  }
  TIpChanPara p;
  if (chanText.empty()) {
    std::fprintf(stderr, "settings: want a channel: number:type:address[:port[:user]]\n");
    return 2;
  }
  if (!hostapp::ParseChannel("settings", chanText, false, password.value(), &p)) return 2;
  std::vector<Value> values(sets.size());
  for (size_t i = 0; i < sets.size(); ++i)
    if (!ParseValue(sets[i].second, &values[i])) {
      std::fprintf(stderr, "bad value \"%s\" (want N, words:A,B,..., size:CODE, grid:ROWMASK,... or text:TEXT)\n",
                   sets[i].second.c_str());
      return 2;
    }

  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(library, &api) || !hostapp::StartManager(api)) return 1;
  TIpChan *c = api.create(&p);
  std::memset(p.m_tInfor.m_strUserPsw, 0, sizeof p.m_tInfor.m_strUserPsw);
  if (c == nullptr) {
    std::printf("channel %d: not created\n", p.m_iChanNo);
    api.uninit();
    return 1;
  }
  __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, &OnChannel, __ATOMIC_RELEASE);
  // Reports made before the callback was set are lost; a restart repeats them.
  TIPCHAN_HEAD(c)->m_pDoCmd(IPCHAN_CMD_STOP, nullptr, c);
  TIPCHAN_HEAD(c)->m_pDoCmd(IPCHAN_CMD_START, nullptr, c);
  std::printf("channel %d: created (server type %d)\n", p.m_iChanNo, p.m_tInfor.m_iServerType);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(wait * 1000));
  for (;;) {
    {
      std::lock_guard<std::mutex> g(g_lock);
      if (g_connected) break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    usleep(20000);
  }
  // A channel that did not connect fails the run: most settings reach
  // nothing then, though their results (1 for most ids) do not say so.
  bool failed;
  {
    std::lock_guard<std::mutex> g(g_lock);
    failed = !g_connected;
    std::printf("channel %d: %s\n", p.m_iChanNo, g_connected ? "connected" : "not connected");
  }
  TakeEvents();
  std::fflush(stdout);

  for (const auto &op : order) {
    if (op.first) {
      const auto &rd = reads[op.second];
      // Room for any value an id writes (the largest, a smart-alarm query, is 7160 bytes).
      std::vector<unsigned char> buf(8192, 0);
      Value q;
      if (!rd.second.query.empty() && ParseValue(rd.second.query, &q))
        std::memcpy(buf.data(), q.record.data(), q.record.size());
      const int r = TIPCHAN_HEAD(c)->m_pGetAttribute(rd.first, buf.data(), c);
      PrintRead(rd.first, r, buf.data(), rd.second);
      failed = failed || r != 0;  // 0 answered
      std::fflush(stdout);
      continue;
    }
    if (op.second == kClock) {
      // The camera's clock from ours, as the host sets it.
      const int r = TIPCHAN_HEAD(c)->m_pDoCmd(IPCHAN_CMD_SET_TIME, nullptr, c);
      std::printf("clock: result %d\n", r);
      usleep(static_cast<useconds_t>(answer * 1e6));
      for (const Event &e : TakeEvents()) PrintEvent(e);
      std::fflush(stdout);
      continue;
    }
    const size_t i = op.second;
    int r = TIPCHAN_HEAD(c)->m_pSetAttribute(sets[i].first, values[i].arg, c);
    std::printf("set 0x%x = %s: result %d\n", static_cast<unsigned>(sets[i].first),
                values[i].shown.c_str(), r);
    // The setter's refusals: below 0, and 2 for a failed activation.
    failed = failed || r < 0 || ((sets[i].first & 0xFFFFF) == CHN_ATTR_ACTIVATE && r == 2);
    usleep(static_cast<useconds_t>(answer * 1e6));
    // Record values a plug-in reported live only for its call: print ids and
    // integers, never follow the pointers.
    for (const Event &e : TakeEvents()) PrintEvent(e);
    std::fflush(stdout);
  }
  api.destroy(c);
  api.uninit();
  std::printf("stopped\n");
  return failed ? 1 : 0;
}

}  // namespace

QXHOSTAPP_COMMAND(settings, "settings",
                  "[--wait S] [--answer S] [--password PASS] [--lib PATH] number:type:address[:port[:user]] "
                  "ID=VALUE... ?ID[/N][=words:A,B,...]... [clock]  set channel attributes by id (VALUE: N, "
                  "words:A,B,..., size:CODE, grid:ROWMASK,... or text:TEXT) or by name (motion=N, threshold=N, "
                  "grid=ROWMASK,..., mask=AREA,LEFT,TOP,WIDTH,HEIGHT[,AREAS], tripwire=SCENE,RULE,X:Y,X:Y[,X:Y...], "
                  "perimeter=SCENE,ENABLE[,WORD...], title=TEXT, time=ENABLE,X,Y, "
                  "timecolor=0xRRGGBB, picture=HUE,BRIGHT,CONTRAST,SAT, template=N, whitelight=MODE) and print each result and the "
                  "plug-in's answer; clock sets the camera's clock from ours; "
                  "read attributes by id (N words shown, query words given) and print the result and value; "
                  "the password from QX_CAMERA_PASSWORD or --password; exit 1 when the channel did not connect "
                  "or a step was refused",
                  Settings);
