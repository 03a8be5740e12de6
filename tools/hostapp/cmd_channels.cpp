// "channels": loads the manager as the recorder does, which loads the
// plug-ins named in "./module.txt", registers the host callbacks, creates the
// channels given on the command line or in a config file, prints every
// channel event as it arrives (VCA and traffic-camera reports by name), the
// answers of the channels' alarm objects when they change, and, each
// interval, every channel's state, frame rate and bit rate.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "hostapp.h"
#include "manager_host.h"

namespace {

std::mutex g_print;

void Stamp(char *buf, size_t n) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(buf, n, "%H:%M:%S", &tm);
}

// Connection state of each channel as its callback last told it.
std::mutex g_stateLock;
std::vector<std::pair<TIpChan *, const char *>> g_states;

void SetState(TIpChan *chan, const char *state) {
  std::lock_guard<std::mutex> g(g_stateLock);
  for (auto &s : g_states)
    if (s.first == chan) s.second = state;
}

const char *State(TIpChan *chan) {
  std::lock_guard<std::mutex> g(g_stateLock);
  for (auto &s : g_states)
    if (s.first == chan) return s.second;
  return "?";
}

void PrintRates(const std::vector<TIpChan *> &chans) {
  char t[16];
  Stamp(t, sizeof t);
  for (TIpChan *c : chans) {
    int32_t rate[3] = {0, 0, 0};
    TIPCHAN_HEAD(c)->m_pGetAttribute(IPCHAN_ATTR_RATE, rate, c);
    std::lock_guard<std::mutex> g(g_print);
    std::printf("%s channel %d: %s, %d fps, %d kbit/s\n", t, TIPCHAN_HEAD(c)->m_iChanNo, State(c),
                rate[0], rate[1]);
  }
  std::fflush(stdout);
}

// What a report id is, for the event lines: VCA configuration, traffic
// camera (ITS), or NULL for any other.
const char *ReportFamily(int id) {
  const int n = id >= 0x100000 && id < 0x200000 ? id - 0x100000 : id;
  if ((n >= 0x350 && n <= 0x3ff) || (n >= 0x450 && n <= 0x4ff) ||
      (n >= 0x700 && n <= 0x7ff && n != MSG_ALERT_ALARM))
    return "VCA";
  if (n >= MSG_ITS_FIRST && n <= MSG_ITS_LAST) return "ITS";
  return nullptr;
}

// Alarm objects: the host polls them; a line is printed when an answer
// changes.
hostapp::AlarmPoller g_alarms;

void PollAlarms(const std::vector<TIpChan *> &chans) {
  g_alarms.Poll(chans, [](int no, const std::string &text) {
    char t[16];
    Stamp(t, sizeof t);
    std::lock_guard<std::mutex> g(g_print);
    std::printf("%s channel %d: %s\n", t, no, text.c_str());
    std::fflush(stdout);
  });
}

// With --report: the report a joining channel receives, row by row, from
// the MAC text (0x1088, after the parameters-allowed flag 0x30f, an id that
// also comes alone with a logon failure) to the connected notice that ends
// it.
bool g_reportRows = false;
std::vector<std::pair<TIpChan *, int>> g_reportRow;  // under g_print
constexpr int kReportFirst = 0x1088;

// True when the event is a row of a report and was printed as one.
bool ReportRow(const char *t, int no, int kind, int id, void *value, TIpChan *chan) {
  if (!g_reportRows) return false;
  int *row = nullptr;
  for (auto &r : g_reportRow)
    if (r.first == chan) row = &r.second;
  if (!row) {
    g_reportRow.emplace_back(chan, 0);
    row = &g_reportRow.back().second;
  }
  if (kind == IPCHAN_MESSAGE && id == kReportFirst) *row = 1;
  if (*row == 0) return false;
  std::printf("%s channel %d: report row %d: kind %d message 0x%x value %p\n", t, no, *row, kind,
              static_cast<unsigned>(id), value);
  ++*row;
  if (kind == IPCHAN_CONNECTED) {
    std::printf("%s channel %d: report end, %d rows\n", t, no, *row - 1);
    *row = 0;
  }
  return true;
}

// A capability record {channel, group, function, value text}: "G/F=TEXT".
std::string CapabilityText(const void *record) {
  const auto *r = static_cast<const unsigned char *>(record);
  int32_t group, function;
  std::memcpy(&group, r + 4, 4);
  std::memcpy(&function, r + 8, 4);
  const char *text = reinterpret_cast<const char *>(r + 12);
  return std::to_string(group) + "/" + std::to_string(function) + "=" + std::string(text, strnlen(text, 32));
}

int OnChannel(int kind, int id, void *value, TIpChan *chan) {
  char t[16];
  Stamp(t, sizeof t);
  int no = TIPCHAN_HEAD(chan)->m_iChanNo;
  // Only the main stream's notices set the channel's state.
  if (kind == IPCHAN_CONNECTED && id == 0) SetState(chan, "connected");
  if (kind == IPCHAN_DISCONNECTED && id == 0) SetState(chan, "disconnected");
  std::lock_guard<std::mutex> g(g_print);
  if (ReportRow(t, no, kind, id, value, chan)) {
    std::fflush(stdout);
    return 0;
  }
  if (kind == IPCHAN_CONNECTED)
    std::printf("%s channel %d: connected (stream %d)\n", t, no, id);
  else if (kind == IPCHAN_DISCONNECTED)
    std::printf("%s channel %d: disconnected (stream %d)\n", t, no, id);
  else if (kind == IPCHAN_MESSAGE && id == CHN_ATTR_FUNC_ABILITY && value != nullptr)
    std::printf("%s channel %d: capability %s\n", t, no, CapabilityText(value).c_str());
  else if (kind == IPCHAN_MESSAGE && !hostapp::AlarmMessageText(id, value).empty())
    std::printf("%s channel %d: %s\n", t, no, hostapp::AlarmMessageText(id, value).c_str());
  else if (kind == IPCHAN_MESSAGE && ReportFamily(id) != nullptr)
    std::printf("%s channel %d: %s event 0x%x value %p\n", t, no, ReportFamily(id),
                static_cast<unsigned>(id), value);
  else
    std::printf("%s channel %d: kind %d message 0x%x value %p\n", t, no, kind,
                static_cast<unsigned>(id), value);
  std::fflush(stdout);
  return 0;
}

int OnConfigured(int logic, int configured) {
  std::lock_guard<std::mutex> g(g_print);
  std::printf("channel %d: %s\n", logic, configured ? "configured" : "not configured");
  return 0;
}

int OnNoVideo(int logic, int state) {
  std::lock_guard<std::mutex> g(g_print);
  std::printf("channel %d: %s\n", logic, state ? "no video" : "video");
  return 0;
}

int OnEventMsg(int a, int b, int c, int d) {
  std::lock_guard<std::mutex> g(g_print);
  std::printf("event message %d 0x%x 0x%x %d\n", a, static_cast<unsigned>(b),
              static_cast<unsigned>(c), d);
  return 0;
}

int Channels(const std::vector<std::string> &args) {
  std::string library = hostapp::ManagerLibraryPath();
  long long seconds = -1;
  long long interval = 1;  // seconds between rate lines; 0: none
  hostapp::CameraPassword password;
  std::vector<std::pair<bool, std::string>> texts;  // from a file?, channel text
  for (size_t i = 0; i < args.size(); ++i) {
    if (password.TakeOption(args, i)) continue;
    if (args[i] == "--lib" && i + 1 < args.size()) {
      library = args[++i];
    } else if (args[i] == "--report") {
      g_reportRows = true;
    } else if (args[i] == "--interval" && i + 1 < args.size()) {
      if (!hostapp::ParseNumber("channels", args[i], args[i + 1], 0, hostapp::kMaxRunSeconds, &interval)) return 2;
      ++i;
    } else if (args[i] == "--seconds" && i + 1 < args.size()) {
      if (!hostapp::ParseNumber("channels", args[i], args[i + 1], 0, hostapp::kMaxRunSeconds, &seconds)) return 2;
      ++i;
    } else if ((args[i] == "--directory" || args[i] == "--directory2") && i + 1 < args.size()) {
      const bool second = args[i] == "--directory2";
      if (!hostapp::SetDirectoryServer(args[++i], second)) {
        std::fprintf(stderr, "want --directory HOST:PORT[:ACCOUNT]\n");
        return 2;
      }
    } else if (args[i] == "--config" && i + 1 < args.size()) {
      std::ifstream f(args[++i]);
      if (!f) {
        std::fprintf(stderr, "cannot read %s\n", args[i].c_str());
        return 2;
      }
      for (std::string line; std::getline(f, line);) {
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] != '#') texts.emplace_back(true, line);
      }
    } else if (args[i].compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "channels: unknown option %s\n", args[i].c_str());
      return 2;
    } else {
      texts.emplace_back(false, args[i]);
    }
  }
  std::vector<TIpChanPara> paras(texts.size());
  for (size_t n = 0; n < texts.size(); ++n)
    if (!hostapp::ParseChannel("channels", texts[n].second, texts[n].first, password.value(), &paras[n])) return 2;

  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(library, &api) || !hostapp::StartManager(api)) return 1;
  api.setCallBack(FEEDBAY_CB_CONFIGURED, reinterpret_cast<void *>(OnConfigured));
  api.setCallBack(FEEDBAY_CB_NO_VIDEO, reinterpret_cast<void *>(OnNoVideo));
  api.setCallBack(FEEDBAY_CB_EVENT_MSG, reinterpret_cast<void *>(OnEventMsg));

  std::vector<TIpChan *> chans;
  for (TIpChanPara &p : paras) {
    TIpChan *c = api.create(&p);
    std::memset(p.m_tInfor.m_strUserPsw, 0, sizeof p.m_tInfor.m_strUserPsw);
    std::lock_guard<std::mutex> g(g_print);
    if (c == nullptr) {
      std::printf("channel %d: not created\n", p.m_iChanNo);
      continue;
    }
    {
      std::lock_guard<std::mutex> gs(g_stateLock);
      g_states.emplace_back(c, "connecting");
    }
    __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, &OnChannel, __ATOMIC_RELEASE);
    chans.push_back(c);
    std::printf("channel %d: created (server type %d, %s)\n", p.m_iChanNo, p.m_tInfor.m_iServerType,
                p.m_tInfor.m_strIp);
    std::fflush(stdout);
  }

  hostapp::CatchStopSignals();
  // Alarm objects are polled every 100 ms (the manager's debounces count
  // polls); with no channel the loop sleeps until the next rate line, the end
  // or a stop signal.
  const double start = hostapp::MonotonicSeconds();
  const double end = seconds < 0 ? -1 : start + static_cast<double>(seconds);
  double nextRates = interval > 0 ? start + static_cast<double>(interval) : -1;
  double nextPoll = start + 0.1;
  for (;;) {
    const double now = hostapp::MonotonicSeconds();
    if (hostapp::StopRequested() || (end >= 0 && now >= end)) break;
    double until = 3600;
    if (end >= 0) until = std::min(until, end - now);
    if (nextRates >= 0) until = std::min(until, nextRates - now);
    if (!chans.empty()) until = std::min(until, nextPoll - now);
    hostapp::WaitForWake(until);
    const double after = hostapp::MonotonicSeconds();
    if (!chans.empty() && after >= nextPoll) {
      PollAlarms(chans);
      nextPoll += 0.1;
      if (nextPoll < after) nextPoll = after + 0.1;
    }
    if (nextRates >= 0 && after >= nextRates) {
      PrintRates(chans);
      nextRates += static_cast<double>(interval);
    }
  }

  for (TIpChan *c : chans) api.destroy(c);
  api.uninit();
  std::printf("stopped\n");
  // A channel the manager refused is a failure, whatever the others did.
  return chans.size() == paras.size() ? 0 : 1;
}

}  // namespace

QXHOSTAPP_COMMAND(channels, "channels",
                  "[--config FILE] [--seconds N] [--interval N] [--report] [--password PASS] [--lib PATH] "
                  "[--directory HOST:PORT[:ACCOUNT]] [--directory2 HOST:PORT] "
                  "[number:type:address[:port[:user]]...] (a private device's address may be NAME@MODE; the "
                  "password from QX_CAMERA_PASSWORD or --password, or a FILE line's own)"
                  "  create channels through the plug-ins of ./module.txt, print their events "
                  "(VCA and ITS reports by name) and alarm-object changes as they come, and each "
                  "channel's state, frame rate and bit rate every N seconds; --report prints the report a joining "
                  "channel receives row by row",
                  Channels);
