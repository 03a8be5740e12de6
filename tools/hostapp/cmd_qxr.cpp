// "qxr-set" and "qxr-get": the private-protocol plug-in loaded on its own,
// one stream of one device connected, then settings sent through the
// module table's slots (each result and the device's answers printed as
// the plug-in reports them) or attributes read from what the plug-in holds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feedbay.h"
#include "feedbay_module.h"
#include "hostapp.h"
#include "qxravlon_devcmd.h"
#include "security_api.h"

namespace {

// One OnEvent call, kept for later printing. value holds the bits of the pointer argument, which
// may be a plain number or the address of a record.
struct Report {
  int kind, code;
  intptr_t value;
};

// Guards g_reports, which OnEvent fills and TakeReports empties.
std::mutex g_lock;
std::vector<Report> g_reports;

// Only queues the report and returns; the command prints it later from its own loop, so the
// plug-in is not held up by output.
int OnEvent(TIpChan **, int, int kind, int code, void *value) {
  std::lock_guard<std::mutex> g(g_lock);
  g_reports.push_back({kind, code, reinterpret_cast<intptr_t>(value)});
  return 0;  // every bit rate admitted
}

// Swapping under the lock empties the queue in one step and keeps the order. The caller then
// prints without the lock, so OnEvent can go on adding.
std::vector<Report> TakeReports() {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<Report> out;
  out.swap(g_reports);
  return out;
}

// Just bit 31, as a negative int. OR-ed into a value it leaves the lower 31 bits alone: 25 becomes
// 0x80000019.
constexpr int kSecondStream = static_cast<int>(0x80000000u);
// Room for the size record and for an attribute read: 256 words of 32 bits.
constexpr size_t kRecordBytes = 1024;
constexpr int kSizeRecordWords = 102;  // main, sub, third: 34 words each

// Says how QxrSet sends the setting: as a number through valueSlot, or inside a record through
// module_SetVideoSize.
enum class Arg { kValue, kSizeRecord };
struct Setting {
  const char *name;
  Arg arg;
  // Names a function-pointer field of the module table, not a function, so the list below can be
  // constant and exist before a module is loaded. It is null for a size record; a kValue entry
  // must have one, as QxrSet calls it without a test.
  int (*NvsModule::*valueSlot)(void *, int);
};
const Setting kSettings[] = {
    {"framerate", Arg::kValue, &NvsModule::module_SetFrameRate},
    {"iframe", Arg::kValue, &NvsModule::module_SetIFrameRate},
    {"bitrate", Arg::kValue, &NvsModule::module_SetBitRate},
    {"size", Arg::kSizeRecord, nullptr},
    {"profile", Arg::kValue, &NvsModule::module_SetVideoProfile},
    {"audiocoder", Arg::kValue, &NvsModule::module_SetAideoEnType},
    {"streamtype", Arg::kValue, &NvsModule::module_SetStreamType},
    {"quality", Arg::kValue, &NvsModule::module_SetVideoQuality},
    {"encodetype", Arg::kValue, &NvsModule::module_SetEncodeType},
    {"audiosample", Arg::kValue, &NvsModule::module_SetAudioSample},
    {"venctype", Arg::kValue, &NvsModule::module_SetVencType},
    {"videomode", Arg::kValue, &NvsModule::module_SetInputNorm},
};

// What Open builds up step by step and Close takes down; null pointers mark the steps not reached.
struct Session {
  NvsModule *module = nullptr;
  void *handle = nullptr;
  // Handed to the plug-in as the owning channel. Made of 32-bit words for alignment, and neither
  // resized nor freed before Close, which passes the same address again.
  std::vector<int32_t> channelRecord = std::vector<int32_t>(TIPCHAN_SIZE32 / 4, 0);
};

// ADDRESS:PORT[:USER] and the options shared by the commands; the
// password from QX_CAMERA_PASSWORD or --password.
struct Target {
  TNVSITEM item;
  // Seconds: wait limits how long Open polls for the device, answer is the pause after logon and
  // after each setting.
  double wait = 5, answer = 0.5;
  // The plain arguments after the device: settings, attribute ids, or an action with its argument.
  std::vector<std::string> rest;
};

// Fills *t from options and plain arguments in any order; the first plain one is the device. It
// prints its own message before returning false, so callers just return 2.
bool ParseTarget(const char *command, const std::vector<std::string> &args, Target *t) {
  std::memset(&t->item, 0, sizeof t->item);
  std::strcpy(t->item.m_strUserName, "admin");
  hostapp::CameraPassword password;
  std::string device;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Tried first, because the branch for unknown "--" options below would refuse --password.
    if (password.TakeOption(args, i)) continue;
    if ((a == "--wait" || a == "--answer") && i + 1 < args.size()) {
      if (!hostapp::ParseSeconds(command, a, args[i + 1], 0, 3600, a == "--wait" ? &t->wait : &t->answer))
        return false;
      ++i;
    } else if (a == "--chan" && i + 1 < args.size()) {
      if (!hostapp::ParseNumber(command, a, args[++i], 0, INT32_MAX, &t->item.m_serChan)) return false;
    } else if (a == "--sub") {
      t->item.m_serStream = 1;
    } else if (a.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "%s: unknown option %s\n", command, a.c_str());
      return false;
    } else if (device.empty()) {
      device = a;
    } else {
      t->rest.push_back(a);
    }
  }
  std::vector<std::string> parts;
  // Cuts at each colon and keeps empty parts: "cam:5000:bob" gives three. At the last part colon
  // is npos, and substr shortens the huge count to what is left.
  for (size_t at = 0;;) {
    size_t colon = device.find(':', at);
    parts.push_back(device.substr(at, colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  // Comes before the general check so that a fourth part gets its own message; one that is empty,
  // from a trailing colon, passes.
  if (parts.size() > 3 && !parts[3].empty()) {
    hostapp::PasswordInAddress(command);
    return false;
  }
  long long port = 0;
  // The number of parts is tested before parts[1] is read. The lengths use >= because the ending
  // zero needs a byte of the field, so the copies below do not cut anything.
  if (device.empty() || parts.size() < 2 || parts.size() > 4 || parts[0].empty() ||
      parts[0].size() >= sizeof t->item.m_serIP || !hostapp::NumberIn(parts[1], 1, 65535, &port) ||
      (parts.size() > 2 && (parts[2].empty() || parts[2].size() >= sizeof t->item.m_strUserName)) ||
      password.value().size() >= sizeof t->item.m_strUserPsw) {
    std::fprintf(stderr, "%s: want ADDRESS:PORT[:USER] (port 1 to 65535; user and password at most %zu characters)\n",
                 command, sizeof t->item.m_strUserPsw - 1);
    return false;
  }
  std::snprintf(t->item.m_serIP, sizeof t->item.m_serIP, "%s", parts[0].c_str());
  t->item.m_iPort = static_cast<int>(port);
  if (parts.size() > 2) std::snprintf(t->item.m_strUserName, sizeof t->item.m_strUserName, "%s", parts[2].c_str());
  std::snprintf(t->item.m_strUserPsw, sizeof t->item.m_strUserPsw, "%s", password.value().c_str());
  return true;
}

// Loads the plug-in, connects the stream and waits until the device has
// stated its channels (its records exist, so settings can be compared).
bool Open(Target &t, Session *s) {
  // On failure *s may be partly filled, so callers run Close on it whichever way this function
  // ends.
  if (hostapp::StartBase() != 0) return false;
  void *lib = hostapp::OpenLibrary("libqxravlon.so");
  // The entry is looked up by name, so nothing but this declaration ties it to the library's real
  // signature.
  NvsModule *(*init)(int, cbEvent, cbData, cbSearch) = nullptr;
  if (!hostapp::FindEntry(lib, "Init", &init)) return false;
  s->module = init(NVS_INIT_DEVICE_COUNT, OnEvent, nullptr, nullptr);
  if (!s->module) {
    std::fprintf(stderr, "Init failed (raw packet sockets need CAP_NET_RAW)\n");
    return false;
  }
  s->channelRecord[0] = 1;
  s->handle = s->module->module_Connect(&t.item, reinterpret_cast<TIpChan *>(s->channelRecord.data()));
  if (!s->handle) {
    std::printf("device %s:%d: refused\n", t.item.m_serIP, t.item.m_iPort);
    return false;
  }
  // The steady clock keeps the limit right if the system time is changed meanwhile. With --wait 0
  // the loop does not run and the device counts as not answering.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(t.wait * 1000));
  int32_t counts[2] = {0, 0};
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < until) {
    // Asked again every 20 ms; a result of 0 means the plug-in now has the counts, the first of
    // which is printed below.
    ready = s->module->module_GetAttribute(s->handle, 0x1082, counts) == 0;
    if (!ready) usleep(20000);
  }
  usleep(static_cast<useconds_t>(t.answer * 1e6));  // the logon completes behind the device's records
  std::printf("device %s:%d: %s", t.item.m_serIP, t.item.m_iPort, ready ? "logged on" : "no answer");
  if (ready) std::printf(" (%d channels)", counts[0]);
  std::printf("\n");
  return ready;
}

// Fits a session that failed at any step, as each pointer is tested. The stream is disconnected
// before the module is shut down, since the handle belongs to that module.
void Close(Session &s) {
  if (s.module && s.handle) s.module->module_DisConnect(s.handle, reinterpret_cast<TIpChan *>(s.channelRecord.data()));
  if (s.module && s.module->module_Uninit) s.module->module_Uninit();
}

void PrintReport(const Report &r) {
  // Record values are valid only during the report: print the code only.
  const bool record = r.value > 0xffff || r.value < -0xffff;
  // The address itself is not printed or followed. The test goes by size: 25 shows as "value 25",
  // while a plain number above 65535 also shows as a record.
  std::printf("  answer: kind %d code 0x%x", r.kind, static_cast<unsigned>(r.code));
  if (record)
    std::printf(" (record)\n");
  else
    std::printf(" value %ld\n", static_cast<long>(r.value));
}

// Reads all settings before connecting, so one typing error means nothing is sent. After that a
// refused setting does not stop the later ones; it just makes the exit code 1.
int QxrSet(const std::vector<std::string> &args) {
  Target t;
  if (!ParseTarget("qxr-set", args, &t)) return 2;
  if (t.rest.empty()) {
    std::fprintf(stderr, "qxr-set: want ADDRESS:PORT[:USER] NAME=VALUE...\n");
    return 2;
  }
  struct Job {
    const Setting *setting;
    int value;
    std::string shown;
  };
  std::vector<Job> jobs;
  for (const std::string &a : t.rest) {
    size_t eq = a.find('=');
    const Setting *found = nullptr;
    // The whole name must match: "bit=5" finds nothing, and without a '=' found stays null, which
    // is refused below.
    for (const Setting &s : kSettings)
      if (eq != std::string::npos && a.compare(0, eq, s.name) == 0 && std::strlen(s.name) == eq) found = &s;
    std::string v = eq == std::string::npos ? "" : a.substr(eq + 1);
    // True if v starts with "sub:"; "bitrate=sub:512" thus goes on with 512 for the second stream.
    bool second = v.rfind("sub:", 0) == 0;
    if (second) v = v.substr(4);
    // Bit 31 names the second stream: a value is 0 to 2^31 - 1, so a
    // negative one never lands on the other stream.
    long long n = 0;
    if (!found || !hostapp::ParseInt(v, &n) || n < 0 || n > 0x7fffffff) {
      std::fprintf(stderr, "bad setting \"%s\"\n", a.c_str());
      return 2;
    }
    // 512 for the second stream becomes 0x80000200. The range check above left bit 31 free, so the
    // two parts can't collide.
    jobs.push_back({found, static_cast<int>(n) | (second ? kSecondStream : 0), a});
  }
  Session s;
  if (!Open(t, &s)) {
    Close(s);
    return 1;
  }
  // Drops what was reported during logon; otherwise it would be printed as the first setting's
  // answer.
  TakeReports();
  bool refused = false;
  for (const Job &j : jobs) {
    int r;
    if (j.setting->arg == Arg::kSizeRecord) {
      // A new zeroed record for each job, so nothing carries over from an earlier size setting.
      std::vector<int32_t> rec(kRecordBytes / 4, 0);
      static_assert(kSizeRecordWords * 4 <= static_cast<int>(kRecordBytes), "the size record fits");
      rec[1] = j.value;  // the stream's size code; bit 31 for the second stream
      r = s.module->module_SetVideoSize(s.handle, rec.data());
    } else {
      // Picks the slot named in kSettings out of the loaded module's table and calls the function
      // stored there.
      r = (s.module->*(j.setting->valueSlot))(s.handle, j.value);
    }
    std::printf("set %s: result %d\n", j.shown.c_str(), r);
    refused = refused || r != 0;
    // Answers can arrive after the call has returned. One that takes longer than this pause is
    // printed under the next setting, or not at all after the last one.
    usleep(static_cast<useconds_t>(t.answer * 1e6));
    for (const Report &rep : TakeReports()) PrintReport(rep);
    std::fflush(stdout);
  }
  Close(s);
  std::printf("stopped\n");
  return refused ? 1 : 0;
}

// Like QxrSet, checks every id before connecting and goes on after a failed read, which makes the
// exit code 1.
int QxrGet(const std::vector<std::string> &args) {
  Target t;
  if (!ParseTarget("qxr-get", args, &t)) return 2;
  if (t.rest.empty()) {
    std::fprintf(stderr, "qxr-get: want ADDRESS:PORT[:USER] ID...\n");
    return 2;
  }
  std::vector<int> ids;
  for (const std::string &a : t.rest) {
    // The element is added first and filled in place; the pointer to it is used before the next
    // push_back could move the vector.
    ids.push_back(0);
    if (!hostapp::ParseNumber("qxr-get", "an attribute id", a, 0, INT32_MAX, &ids.back(), 0)) return 2;
  }
  Session s;
  if (!Open(t, &s)) {
    Close(s);
    return 1;
  }
  bool refused = false;
  for (int id : ids) {
    // Cleared for each id, so a read that writes nothing prints 0 0 and not the words of the id
    // before.
    int32_t out[kRecordBytes / 4] = {};
    int r = s.module->module_GetAttribute(s.handle, id, out);
    std::printf("attribute 0x%x: result %d words %d %d\n", static_cast<unsigned>(id), r, out[0], out[1]);
    refused = refused || r != 0;
  }
  Close(s);
  std::printf("stopped\n");
  return refused ? 1 : 0;
}

// ---------------------------------------------------- qxr-device actions
std::mutex g_devLock;
// Counters raised by the plug-in's callbacks under g_devLock. g_files runs on over all pages of a
// record query.
size_t g_files = 0, g_pieces = 0, g_bytes = 0;
// Set under g_devLock by OnRecEnd and OnVodMsg, and polled by QxrDevice to end its waits.
bool g_queryDone = false, g_vodClosed = false;
// This and g_talkAnswer are written by Follow and read by the conditions it calls, all on the
// command's own thread, so they need no lock.
int g_lastProgress = 0;
int g_talkAnswer = 0;

int OnRecEntries(intptr_t, intptr_t entries, intptr_t count, intptr_t total) {
  std::lock_guard<std::mutex> g(g_devLock);
  // The array's address arrives as an integer. The %.31s below stops after 31 characters even if a
  // name has no ending zero.
  const RecFileInfo *e = reinterpret_cast<const RecFileInfo *>(entries);
  for (intptr_t i = 0; i < count; ++i) {
    // File names come from the device: printed as data, never interpreted.
    std::printf("  record %zu: %.31s size %d from %d to %d type %d\n", ++g_files, e[i].m_cFileName, e[i].m_iFileSize,
                e[i].m_iBeginTime, e[i].m_iEndTime, e[i].m_iRecType);
  }
  std::printf("  %ld of %ld records\n", static_cast<long>(count), static_cast<long>(total));
  return 0;
}
int OnRecEnd(intptr_t, intptr_t, intptr_t) {
  std::lock_guard<std::mutex> g(g_devLock);
  g_queryDone = true;
  return 0;
}
// Counts the pieces and their bytes; the recording itself is not kept.
int OnVodData(int, int, const void *, int len, struct VideoChannel *) {
  std::lock_guard<std::mutex> g(g_devLock);
  ++g_pieces;
  g_bytes += static_cast<size_t>(len);
  return 0;
}
int OnVodMsg(int, int, int msg) {
  std::lock_guard<std::mutex> g(g_devLock);
  if (msg == 1) g_vodClosed = true;
  return 0;
}

bool ReadAll(const std::string &path, std::string *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return true;
}

// A RIFF/WAVE file: keeps the samples of its "data" chunk in *audio and
// its byte rate in *byteRate. Anything else stays as it is.
void WavData(std::string *audio, long *byteRate) {
  // a is another name for *audio, so storing the samples below changes a as well; the function
  // returns right after that.
  const std::string &a = *audio;
  if (a.size() < 12 || a.compare(0, 4, "RIFF") != 0 || a.compare(8, 4, "WAVE") != 0) return;
  // Goes through unsigned char because a plain char may be signed, and a byte of 0x80 or more
  // would then fill the upper bits with ones.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(a[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(a[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(a[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(a[at + 3])) << 24;
  };
  // Walks the chunks after the 12-byte RIFF head: four letters, a 32-bit length, then the body.
  // The condition keeps the eight bytes of a chunk head inside the file.
  for (size_t at = 12; at + 8 <= a.size();) {
    const uint32_t len = u32(at + 4);
    const size_t body = at + 8, room = a.size() - body;
    // The byte rate sits at offset 8 of the body and takes four bytes, so both the stated length
    // and the bytes present must reach 12.
    if (a.compare(at, 4, "fmt ") == 0 && len >= 12 && room >= 12) {
      const uint32_t rate = u32(body + 8);
      // Talk divides by this rate, so 0 must not get through; outside the range the caller's
      // default stays.
      if (rate > 0 && rate <= 1000000) *byteRate = static_cast<long>(rate);
    } else if (a.compare(at, 4, "data") == 0) {
      *audio = a.substr(body, std::min<size_t>(len, room));
      return;
    }
    // Stops at a chunk that claims more than the file holds, before the position moves past the
    // end.
    if (len > room) break;
    // Chunks of odd length are followed by a padding byte: a length of 5 moves at by 8 + 5 + 1 =
    // 14.
    at = body + len + (len & 1);
  }
}

// Waits up to `seconds` for `done`, printing the reports as they come.
template <typename F>
bool Follow(double seconds, F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (;;) {
    // Reports are taken before done() is asked, so the condition sees the newest values, and
    // done() comes before the time check, so it is asked at least once. Reports other than
    // progress and talk answers are dropped here.
    for (const Report &rep : TakeReports()) {
      if (rep.code == 0x1007) {
        g_lastProgress = static_cast<int>(rep.value);
        std::printf("  upgrade progress %d\n", g_lastProgress);
      } else if (rep.kind == 3) {
        g_talkAnswer = rep.code;
        std::printf("  talk answer 0x%x\n", static_cast<unsigned>(rep.code));
      }
    }
    std::fflush(stdout);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    usleep(20000);
  }
}

// Opens the talk, waits for the device's answer, sends the file at playing speed and closes the
// talk. Returns 0 only if every byte was accepted.
int Talk(Session &s, const std::string &path) {
  std::string audio;
  if (!ReadAll(path, &audio)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  TIpChan *owner = reinterpret_cast<TIpChan *>(s.channelRecord.data());
  std::printf("talk start: result %d\n", s.module->module_Talk(s.handle, owner, 1));
  // The device confirms (or refuses) before the audio goes.
  if (!Follow(2.0, [] { return g_talkAnswer != 0; }) || g_talkAnswer != 0x600) {
    std::printf("talk not confirmed\n");
    // A stop follows the start even when no confirmation came, so the talk is not left open.
    s.module->module_Talk(s.handle, owner, 0);
    return 1;
  }
  // A WAV file sends its samples only, at the rate its header names; any
  // other file is 8 kHz G.711 (8000 bytes a second).
  long byteRate = 8000;
  WavData(&audio, &byteRate);
  constexpr size_t kBlock = 320;
  size_t sent = 0;
  // Each block's deadline is counted from here, not from the block before, so small delays do not
  // add up. At 8000 bytes a second a block of 320 lasts 40 ms, and the tenth ends at 3200 *
  // 1000000 / 8000 = 400000 microseconds.
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < audio.size(); at += kBlock) {
    int n = static_cast<int>(std::min(kBlock, audio.size() - at));
    // A refused block is not sent again. The pacing goes on, but sent ends up below the file's
    // size and Talk returns 1.
    if (s.module->module_SendTalkData(s.handle, &audio[at], n) == 0) sent += static_cast<size_t>(n);
    // Real time: the next block goes when this one has played.
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>(at + n) * 1000000 / byteRate));
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("talk audio: %zu of %zu bytes sent in %.2f s\n", sent, audio.size(), took);
  std::printf("talk stop: result %d\n", s.module->module_Talk(s.handle, owner, 0));
  // The condition is never true, so this runs the full 0.3 s and prints late reports.
  Follow(0.3, [] { return false; });
  return sent == audio.size() ? 0 : 1;
}

int QxrDevice(const std::vector<std::string> &args) {
  Target t;
  const double seconds = 10;
  if (!ParseTarget("qxr-device", args, &t)) return 2;
  if (t.rest.empty()) {
    std::fprintf(stderr, "qxr-device: want ADDRESS:PORT[:USER] ACTION...\n");
    return 2;
  }
  const std::string action = t.rest[0];
  const std::string arg = t.rest.size() > 1 ? t.rest[1] : "";
  const bool wantsArg = action == "talk" || action == "upgrade" || action == "play";
  // talk, upgrade and play need exactly one argument, time takes one or none, records none.
  // Checked before connecting, as is the action's name below.
  if (t.rest.size() > (wantsArg || action == "time" ? 2u : 1u) || (wantsArg && arg.empty())) {
    std::fprintf(stderr, "qxr-device: want talk FILE, upgrade FILE, time [ZONE], records or play NAME\n");
    return 2;
  }
  // Zone codes are 10000 + hhmm, so the default is an offset of zero and 10530 means five and a
  // half hours.
  int zone = 10000;
  if (action == "time" && !arg.empty() && !hostapp::ParseNumber("qxr-device", "ZONE", arg, 0, 99999, &zone))
    return 2;
  if (action != "talk" && action != "upgrade" && action != "time" && action != "records" && action != "play") {
    std::fprintf(stderr, "qxr-device: unknown action \"%s\"\n", action.c_str());
    return 2;
  }
  Session s;
  if (!Open(t, &s)) {
    Close(s);
    return 1;
  }
  int rc = 0;
  if (action == "talk") {
    rc = Talk(s, arg);
  } else if (action == "upgrade") {
    // The command takes a pointer it could write through, so it gets a copy of its own, which
    // lives until the wait below is over.
    std::string path = arg;
    int r = s.module->module_DoCmd(s.handle, 0xf000b, &path[0]);
    std::printf("upgrade %s: result %d\n", arg.c_str(), r);
    // Follow keeps the latest progress report in g_lastProgress; 100 ends the wait as finished,
    // 255 as failed.
    bool ended = r == 0 && Follow(seconds, [] { return g_lastProgress == 100 || g_lastProgress == 255; });
    std::printf("upgrade %s\n", !ended ? "timed out" : (g_lastProgress == 100 ? "finished" : "failed"));
    rc = ended && g_lastProgress == 100 ? 0 : 1;
  } else if (action == "time") {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    // struct tm counts years from 1900 and months from 0, hence the two additions. The time sent
    // is the host's local time.
    const int r = s.module->module_SetTime(s.handle, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                           tm.tm_min, tm.tm_sec);
    std::printf("time: result %d\n", r);
    const int z = s.module->module_SetTimeZone(s.handle, zone);
    std::printf("time zone %d: result %d\n", zone, z);
    rc = r == 0 && z == 0 ? 0 : 1;
  } else if (action == "records" || action == "play") {
    NvsRecQuery q;
    std::memset(&q, 0, sizeof q);
    q.m_iQueryId = 1;
    q.m_iValid = 1;
    q.m_uiPageSize = 100;
    // The query ends at the present moment. Its answers come through the two callbacks set below:
    // entries page by page, then the end.
    q.m_iEndTime = static_cast<int32_t>(time(nullptr));
    q.m_pfEntries = OnRecEntries;
    q.m_pfEnd = OnRecEnd;
    std::printf("record query: result %d\n", s.module->module_DoCmd(s.handle, 0x2010, &q));
    const bool answered = Follow(seconds, [] {
      // Locked because OnRecEnd sets the flag from the plug-in's side.
      std::lock_guard<std::mutex> g(g_devLock);
      return g_queryDone;
    });
    if (!answered) {
      std::printf("record query: no answer in %.0f s\n", seconds);
      // For play a missing list is no failure; the exit code then depends on the start of the
      // playback.
      if (action == "records") rc = 1;
    }
    if (action == "play") {
      NvsVodRequest r;
      std::memset(&r, 0, sizeof r);
      r.m_iVodId = 1;
      r.m_iCommand = RVCL_START;
      // Cuts a name too long for the field and still ends it with a zero.
      std::snprintf(r.m_stParam.m_cText, sizeof r.m_stParam.m_cText, "%s", arg.c_str());
      r.m_stParam.m_iValueB = 1;
      r.m_stParam.m_pfData = OnVodData;
      r.m_stParam.m_pfMsg = OnVodMsg;
      const int started = s.module->module_DoCmd(s.handle, 0x2020, &r);
      std::printf("playback start: result %d\n", started);
      if (started != 0) rc = 1;
      for (int second = 0; second < static_cast<int>(seconds); ++second) {
        // Sleeps before taking the lock, so the callbacks can count during that second. The loop
        // ends after ten rounds, or sooner once OnVodMsg has seen the close.
        usleep(1000000);
        std::lock_guard<std::mutex> g(g_devLock);
        std::printf("  playback: %zu pieces, %zu bytes\n", g_pieces, g_bytes);
        std::fflush(stdout);
        if (g_vodClosed) break;
      }
      // The same request with the same id, so the stop refers to the playback started above; it is
      // sent even if that one has already closed.
      r.m_iCommand = RVCL_STOP;
      std::printf("playback stop: result %d\n", s.module->module_DoCmd(s.handle, 0x2020, &r));
    }
  }
  Close(s);
  std::printf("stopped\n");
  return rc;
}

}  // namespace

QXHOSTAPP_COMMAND(qxr_set, "qxr-set",
                  "[--wait S] [--answer S] [--chan N] [--sub] [--password PASS] ADDRESS:PORT[:USER] "
                  "NAME=[sub:]VALUE...  set a private-protocol stream (framerate, iframe, bitrate, size, profile, "
                  "audiocoder, streamtype, quality, encodetype, audiosample, venctype, videomode; sub: the second "
                  "stream) and print each result and the device's answers (password from QX_CAMERA_PASSWORD or "
                  "--password; exit 1 when a setting was refused)",
                  QxrSet);
QXHOSTAPP_COMMAND(qxr_get, "qxr-get",
                  "[--wait S] [--chan N] [--sub] [--password PASS] ADDRESS:PORT[:USER] ID...  read attributes of a "
                  "private-protocol stream as the plug-in holds them (0x3c8 asks the device; exit 1 when a read "
                  "failed)",
                  QxrGet);
QXHOSTAPP_COMMAND(qxr_device, "qxr-device",
                  "[--wait S] [--chan N] [--password PASS] ADDRESS:PORT[:USER] talk FILE | upgrade FILE | "
                  "time [ZONE] | records | play NAME  talk to a private-protocol device from an audio file, upgrade "
                  "it from a file with progress, set its time and time zone (zone code 10000 + hhmm), list its "
                  "recordings, or play one back printing pieces and bytes each second",
                  QxrDevice);
