// Driver of the macro benchmark: the host program's start-up, then the ONVIF
// plug-in loaded the way the manager loads it and driven straight through
// its module table (the manager holds 15 channels; the benchmark wants 16).
// Each channel connects to its own RTSP URL; the data callback reads every
// frame package. At the end one JSON line: CPU seconds of the run, peak and
// base RSS, frames, bytes, losses and the time from Connect to the first
// frame package of each channel.
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "feedbay_module.h"
#include "frame_stats.h"
#include "hostapp.h"

namespace {

// Loads the ONVIF plug-in, connects a number of channels through its module table and lets them
// stream for a set time. The plug-in calls back with frame packages and events; OnData finds the
// channel by the number in its record and adds to that channel's figures under its lock. Macro
// then sums the figures, prints them as one JSON line, and disconnects the channels before it
// shuts the plug-in down. The channel records have to outlive the plug-in's use of them, since it
// is handed their addresses.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// User plus system time of the whole process, so the plug-in's own threads are included.
double CpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// field includes the colon, as in "VmRSS:"; atol skips the blanks after it and stops at the unit.
// A missing field gives -1.
long RssKb(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, std::strlen(field), field) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// State of one stream. Its address goes to the plug-in and it holds a mutex, so the vector of
// channels is built at its final size and never grows.
struct Channel {
  int32_t record[64] = {};  // the manager's channel record: the plug-in reads word 0
  std::mutex lock;
  hostapp::StreamCounter counter{40};
  uint64_t videoBytes = 0;
  // -1 marks a channel that has had no readable frame yet.
  double connectAt = 0, firstAt = -1, lastAt = -1;
  void *handle = nullptr;
};

std::vector<Channel> *g_chans = nullptr;
std::atomic<int> g_connected{0}, g_lost{0};

// Channel numbers start at 1, so number 3 is element 2. A null pointer or a number out of range
// gives nullptr, and OnData skips that entry.
Channel *Of(TIpChan *c) {
  if (c == nullptr || g_chans == nullptr) return nullptr;
  int no = *reinterpret_cast<int32_t *>(c);
  return no >= 1 && no <= static_cast<int>(g_chans->size()) ? &(*g_chans)[static_cast<size_t>(no - 1)] : nullptr;
}

int OnData(TIpChan **chans, int count, void *package, int, int) {
  hostapp::FrameInfo f;
  // The package is read once, and the result is then booked to each channel it was delivered for.
  bool ok = hostapp::ReadFramePackage(package, &f);
  double now = Now();
  for (int i = 0; i < count; ++i) {
    Channel *ch = Of(chans[i]);
    if (ch == nullptr) continue;
    std::lock_guard<std::mutex> g(ch->lock);
    if (!ok) {
      // An unreadable package raises the bad count but leaves the first and last frame times
      // alone.
      ch->counter.AddBad();
      continue;
    }
    if (ch->firstAt < 0) ch->firstAt = now;
    ch->lastAt = now;
    ch->counter.Add(f, now);
    ch->videoBytes += f.videoLen;
  }
  return 0;
}

// Counts events, not channels: a stream that drops and returns several times adds to both totals
// each time.
int OnEvent(TIpChan **, int count, int kind, int msg, void *) {
  if (kind == NVS_EVENT_CONNECT && msg == MSG_CONNECT_SUCCESS) g_connected += count;
  if (kind == NVS_EVENT_CONNECT && (msg == MSG_CONNECT_ING || msg == MSG_CONNECT_ERROR)) g_lost += count;
  return 0;  // admits every stream
}

int OnSearch(const NvsModule *, const SearchRecord *) { return 0; }

// Returns 2 for wrong arguments, 1 when the plug-in cannot be loaded or started, and 0 after a
// full run, even if some channels were refused.
int Macro(const std::vector<std::string> &args) {
  std::string lib = hostapp::ManagerLibraryPath(), base;
  // Looks beside the manager's library: "/a/lib/x.so" leaves "/a/lib/". Without a slash, rfind
  // gives npos, the length becomes 0, and the bare name is left to the loader's search path.
  lib = lib.substr(0, lib.rfind('/') + 1) + "libonvifravlon.so";
  int channels = 16, seconds = 30, first = 0, netMode = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    // An option that lacks its value falls through to the unknown argument message.
    bool more = i + 1 < args.size();
    if (args[i] == "--plugin" && more) lib = args[++i];
    else if (args[i] == "--url" && more) base = args[++i];
    else if (args[i] == "--channels" && more) channels = std::atoi(args[++i].c_str());
    else if (args[i] == "--seconds" && more) seconds = std::atoi(args[++i].c_str());
    else if (args[i] == "--first" && more) first = std::atoi(args[++i].c_str());
    else if (args[i] == "--udp") netMode = 1;
    else {
      std::fprintf(stderr, "macro: unknown argument %s\n", args[i].c_str());
      return 2;
    }
  }
  if (base.empty() || channels < 1 || channels > 26 || seconds < 1) {
    std::fprintf(stderr, "macro: --url rtsp://host:port/prefix (channel n gets prefix<first+n>), "
                         "--channels 1..26, --seconds N\n");
    return 2;
  }
  // RTLD_NOW makes an unresolved function show up here as a load error, not later in the middle of
  // a run.
  void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL);
  auto init = h ? reinterpret_cast<NvsModuleInit>(dlsym(h, "Init")) : nullptr;
  if (init == nullptr) {
    std::fprintf(stderr, "cannot load the plug-in %s: %s\n", lib.c_str(), dlerror());
    return 1;
  }
  NvsModule *m = init(NVS_INIT_DEVICE_COUNT, OnEvent, OnData, OnSearch);
  if (m == nullptr || m->module_Connect == nullptr) {
    std::fprintf(stderr, "the plug-in did not start\n");
    return 1;
  }
  std::vector<Channel> chans(static_cast<size_t>(channels));
  g_chans = &chans;
  usleep(200000);  // the plug-in's threads settle before the base is taken
  // Taken with the plug-in loaded and no channel connected, so the peak minus this value shows the
  // cost of the streams.
  long rssBase = RssKb("VmRSS:");
  double cpu0 = CpuSeconds(), t0 = Now();
  for (int i = 0; i < channels; ++i) {
    Channel &ch = chans[static_cast<size_t>(i)];
    // Set before Connect, because the callbacks identify the channel by this number.
    ch.record[0] = i + 1;
    TNVSITEM item;
    std::memset(&item, 0, sizeof item);
    item.m_iType = NVS_SERVER_TYPE_VIA_ONVIF;
    item.m_iCoonectMod = 1;  // straight by URL
    item.m_serNetmode = netMode;
    std::snprintf(item.m_serIP, sizeof item.m_serIP, "bench%d", i);
    // With --first 5, the channel at index 2 asks for the prefix followed by 7.
    std::snprintf(item.m_strRtspUrl, sizeof item.m_strRtspUrl, "%s%d", base.c_str(), first + i);
    // Read before the call, so time spent inside Connect counts towards the first frame.
    ch.connectAt = Now();
    ch.handle = m->module_Connect(&item, reinterpret_cast<TIpChan *>(ch.record));
    // The run goes on without this channel; it appears among those without frames, with -1 as its
    // first frame time.
    if (ch.handle == nullptr) std::fprintf(stderr, "channel %d: Connect refused\n", i + 1);
  }
  while (Now() - t0 < seconds) usleep(100000);
  // Taken before the summing and the disconnects, so neither is charged to the streams.
  double cpu = CpuSeconds() - cpu0, wall = Now() - t0;
  // The kernel's high-water mark covers the whole life of the process, start-up included.
  long rssPeak = RssKb("VmHWM:");

  uint64_t frames = 0, bytes = 0, video = 0, lostTime = 0, lostNo = 0, bad = 0;
  double span = 0;  // seconds from first to last frame, summed over the channels
  int without = 0;
  std::string firstMs;
  for (Channel &ch : chans) {
    // The streams are still running, so OnData may be changing these figures.
    std::lock_guard<std::mutex> g(ch.lock);
    hostapp::StreamCounter::Figures f = ch.counter.Take(Now());
    frames += f.frames;
    bytes += f.bytes;
    video += ch.videoBytes;
    lostTime += f.lostByTime;
    lostNo += f.lostByNumber;
    bad += f.bad;
    if (f.frames == 0) ++without;
    // Sixteen channels that each deliver for 29.5 s add up to 472; frames divided by this sum give
    // the mean rate of a channel.
    if (ch.firstAt >= 0) span += ch.lastAt - ch.firstAt;
    char ms[32];
    // The separator depends on the text so far, so the list has no leading comma.
    std::snprintf(ms, sizeof ms, "%s%.0f", firstMs.empty() ? "" : ", ",
                  ch.firstAt < 0 ? -1.0 : (ch.firstAt - ch.connectAt) * 1000.0);
    firstMs += ms;
  }
  std::printf("{\"client\": \"plugin\", \"transport\": \"%s\", \"channels\": %d, \"wall_s\": %.2f, "
              "\"cpu_s\": %.3f, \"span_s\": %.2f, \"rss_base_kb\": %ld, \"rss_peak_kb\": %ld, \"frames\": %llu, "
              "\"package_bytes\": %llu, \"video_bytes\": %llu, \"lost_by_time\": %llu, "
              "\"lost_by_number\": %llu, \"bad\": %llu, \"channels_without_frames\": %d, "
              "\"connected_events\": %d, \"lost_events\": %d, \"first_frame_ms\": [%s]}\n",
              netMode ? "udp" : "tcp", channels, wall, cpu, span, rssBase, rssPeak,
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(video), static_cast<unsigned long long>(lostTime),
              static_cast<unsigned long long>(lostNo), static_cast<unsigned long long>(bad), without,
              g_connected.load(), g_lost.load(), firstMs.c_str());
  // Puts the result out before the shutdown, so that trouble there cannot lose it.
  std::fflush(stdout);
  // Channels with a handle are disconnected before Uninit, while chans and the records in it still
  // exist.
  for (Channel &ch : chans)
    if (ch.handle != nullptr && m->module_DisConnect != nullptr)
      m->module_DisConnect(ch.handle, reinterpret_cast<TIpChan *>(ch.record));
  if (m->module_Uninit != nullptr) m->module_Uninit();
  return 0;
}

}  // namespace

// Makes Macro available as the host program's "macro" command.
QXHOSTAPP_COMMAND(macro, "macro",
                  "--url rtsp://host:port/prefix [--channels N] [--seconds S] [--first K] [--udp] "
                  "[--plugin PATH]  N channels of the ONVIF plug-in for S seconds, one JSON line of figures",
                  Macro);
