/*
 * Calls the manager from inside the callbacks it makes and checks that the answers agree with
 * those it gives outside. Arm takes two channels and registers the callbacks, and Baseline
 * collects the outside answers and then opens the way for calls back. From then on Callback picks
 * the channels, Reenter runs the table on them and Judge compares. Drive waits until enough calls
 * back were made, and Disarm or End stops them. Counts and mismatches are kept under lock_, which
 * is not held during a call into the manager, and the watchdog turns a hang into a report.
 */
#include "reentry_host.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

namespace fbtest {
namespace {

// The live host, for the callbacks: a callback counts itself in g_users
// before it looks, so the host's destructor, which clears g_host and then
// waits for g_users to drop, never frees it under one.
std::atomic<ReentryHost *> g_host{nullptr};
std::atomic<int> g_users{0};
// Callbacks this thread is inside: a callback that comes from a call made
// inside another one (a nested callback) is counted, not called back from.
thread_local int t_inside = 0;

// Both the count and the pointer use sequentially consistent operations, so a callback either
// finds null or is seen by the destructor's wait. Copying is forbidden because a copy would lower
// the count twice.
struct Use {
  Use() {
    g_users.fetch_add(1);
    h = g_host.load();
  }
  ~Use() { g_users.fetch_sub(1); }
  Use(const Use &) = delete;
  Use &operator=(const Use &) = delete;
  ReentryHost *h;
};

constexpr size_t kBuffer = 4096;  // room for any getter's value
// Baseline recognises the channel information row by this text, so the row and the comparison
// share one constant.
const char kInfoRow[] = "getter 0x1000 channel information";

void *V(intptr_t v) { return reinterpret_cast<void *>(v); }
int Get(TIpChan *c, int id, void *v) { return TIPCHAN_HEAD(c)->m_pGetAttribute(id, v, c); }
int Set(TIpChan *c, int id, void *v) { return TIPCHAN_HEAD(c)->m_pSetAttribute(id, v, c); }
int Cmd(TIpChan *c, int id, void *v) { return TIPCHAN_HEAD(c)->m_pDoCmd(id, v, c); }

Answer Of(int ret, const void *bytes, size_t n) {
  Answer a;
  a.ret = ret;
  const auto *b = static_cast<const unsigned char *>(bytes);
  a.out.assign(b, b + n);
  return a;
}

// A getter's answer and the first `keep` bytes of its value (word 0 set to
// `word0` before the call).
Answer Getter(TIpChan *c, int id, size_t keep, int32_t word0 = 0) {
  // The buffer starts zeroed, so bytes the getter leaves alone compare equal from one call to the
  // next. The kept length must not exceed kBuffer.
  std::vector<unsigned char> buf(kBuffer, 0);
  std::memcpy(buf.data(), &word0, sizeof word0);
  const int r = Get(c, id, buf.data());
  return Of(r, buf.data(), keep);
}

// A getter's answer and the text it wrote.
Answer TextGetter(TIpChan *c, int id) {
  std::vector<char> buf(kBuffer, 0);
  const int r = Get(c, id, buf.data());
  return Of(r, buf.data(), strnlen(buf.data(), kBuffer - 1));
}

Answer Word(int ret) { return Of(ret, nullptr, 0); }

Rule Always() { return Rule{}; }

// The listed codes are accepted, besides the baseline's own, when the connection was not the same
// before and after the call.
Rule WhileConnected(std::vector<int> offline) {
  Rule r;
  r.whileConnected = true;
  r.offline = std::move(offline);
  return r;
}

Rule NonEmptyText(std::vector<int> offline) {
  Rule r = WhileConnected(std::move(offline));
  r.nonEmpty = true;
  return r;
}

// The check gets the answer and the baseline and returns an empty string to accept, or else the
// reason for the mismatch.
Rule Custom(bool whileConnected, std::vector<int> offline,
            std::function<std::string(const Answer &, const std::vector<Answer> &)> check) {
  Rule r;
  r.check = Check::kCustom;
  r.whileConnected = whileConnected;
  r.offline = std::move(offline);
  r.custom = std::move(check);
  return r;
}

Rule Only(Check c) {
  Rule r;
  r.check = c;
  return r;
}

// The channel numbers the dump's channel table lists, one line each after
// its column line, up to the first empty line.
std::set<int> DumpedChannels(const std::string &text) {
  std::set<int> out;
  std::istringstream in(text);
  std::string line;
  bool table = false;
  while (std::getline(in, line)) {
    if (!table) {
      table = line.compare(0, 3, "chn") == 0;
      continue;
    }
    if (line.empty()) break;
    out.insert(std::atoi(line.c_str()));
  }
  return out;
}

std::string Join(const std::set<int> &s) {
  std::string out;
  for (int v : s) out += (out.empty() ? "" : ",") + std::to_string(v);
  return "{" + out + "}";
}

}  // namespace

// Text is shown in quotes when every byte is printable ASCII; otherwise up to 24 bytes are shown
// in hex, with dots if more follow.
std::string Answer::Show() const {
  std::string s = std::to_string(ret);
  if (out.empty()) return s;
  bool printable = true;
  for (unsigned char ch : out) printable = printable && (ch >= 0x20 && ch < 0x7f);
  if (printable) return s + " \"" + Text() + "\"";
  char hex[4];
  s += " [";
  for (size_t i = 0; i < out.size() && i < 24; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", out[i]);
    s += hex;
  }
  return s + (out.size() > 24 ? "...]" : "]");
}

std::string KindName(int kind) {
  static const std::map<int, const char *> kNames = {
      {IPCHAN_CONNECTED, "channel callback 0x101 (connected)"},
      {IPCHAN_DISCONNECTED, "channel callback 0x100 (disconnected)"},
      {IPCHAN_MESSAGE, "channel callback 1 (message)"},
      {HostKind(FEEDBAY_CB_CONFIGURED), "host callback 6 (configured)"},
      {HostKind(FEEDBAY_CB_WORKER_ALIVE), "host callback 7 (worker alive)"},
      {HostKind(FEEDBAY_CB_EVENT_MSG), "host callback 8 (event message)"},
      {HostKind(FEEDBAY_CB_NO_VIDEO), "host callback 9 (no video)"},
      {HostKind(FEEDBAY_CB_KEEPALIVE), "host callback 15 (keep-alive)"},
      {HostKind(FEEDBAY_CB_PACKAGE), "host callback 770 (package)"},
      {HostKind(FEEDBAY_CB_TIMER_GATE), "host callback 771 (timer gate)"},
  };
  auto it = kNames.find(kind);
  if (it != kNames.end()) return it->second;
  char buf[48];
  if (kind & kHostCallback)
    std::snprintf(buf, sizeof buf, "host callback %d", kind & ~kHostCallback);
  else
    std::snprintf(buf, sizeof buf, "channel callback 0x%x", static_cast<unsigned>(kind));
  return buf;
}

std::string Mismatch::Show() const {
  std::string s = call;
  // Kind 0 marks a mismatch found while the baseline was taken, where there is no callback to
  // name.
  if (kind == 0)
    s += " outside any callback";
  else
    s += " on the " + std::string(same ? "same" : "other") + " channel inside " + KindName(kind);
  s += ": " + why + "; answered " + got.Show();
  if (!baseline.empty()) s += ", outside " + baseline.front().Show();
  return s;
}

ReentryHost::ReentryHost(ReentryOptions options)
    : options_(std::move(options)), watchdog_(options_.stall) {
  // Callback takes a slot modulo workers, and Reenter divides by changeEvery, so neither may be 0.
  if (options_.workers < 1) options_.workers = 1;
  if (options_.changeEvery < 1) options_.changeEvery = 1;
  BuildTable();
  watchdog_.SetReport([this] { return Report(); });
}

ReentryHost::~ReentryHost() {
  // The order matters: first the calls back end, then the callbacks are unregistered, then g_host
  // is cleared and the last users are waited for. The channels still point at OnChannel
  // afterwards, which returns 0 once g_host is null.
  Disarm();
  for (int id : {FEEDBAY_CB_CONFIGURED, FEEDBAY_CB_WORKER_ALIVE, FEEDBAY_CB_EVENT_MSG, FEEDBAY_CB_NO_VIDEO,
                 FEEDBAY_CB_KEEPALIVE, FEEDBAY_CB_PACKAGE, FEEDBAY_CB_TIMER_GATE})
    SetCallBack(id, nullptr);
  ReentryHost *self = this;
  // The exchange succeeds only if this host is the armed one, so destroying a host that was never
  // armed leaves another one in place.
  g_host.compare_exchange_strong(self, nullptr);
  while (g_users.load() != 0) std::this_thread::yield();
  for (TVo *vo : displays_) qxhost_vo_destroy(vo);
}

// Rows with the last argument set change the connection. They get no baseline and run at most once
// per visit of a channel, whereas the other rows all run on every visit.
void ReentryHost::BuildTable() {
  auto row = [this](std::string name, std::function<Answer(TIpChan *)> call, Rule rule, bool changes = false) {
    table_.push_back(ReentryCall{std::move(name), std::move(call), std::move(rule), changes});
  };
  // Without a connection handle most getters answer -1 at once; the plug-in
  // queries -3 while the channel is neither connected nor connecting.
  const std::vector<int> kNoHandle = {-1}, kQuery = {-1, -3};

  row("getter 0x89 configured", [](TIpChan *c) { return Getter(c, CHN_ATTR_CONFIGURED, 4); }, Always());
  row("getter 0x850 server type", [](TIpChan *c) { return Getter(c, CHN_ATTR_SERVER_TYPE, 4); },
      WhileConnected(kNoHandle));
  row("getter 0x1053 sub-stream text", [](TIpChan *c) { return TextGetter(c, CHN_ATTR_SUB_STREAM); },
      WhileConnected(kNoHandle));
  row("getter 0x1200 enable", [](TIpChan *c) { return Getter(c, CHN_ATTR_ENABLE, 4); },
      WhileConnected(kNoHandle));
  // The count moves while frames arrive, so the value itself is not compared: the return code must
  // match and the count must not be negative.
  row("getter 0x5300 package count", [](TIpChan *c) { return Getter(c, CHN_ATTR_PACK_COUNT, 4, 0); },
      Custom(true, kNoHandle, [](const Answer &got, const std::vector<Answer> &base) -> std::string {
        int32_t n = -1;
        std::memcpy(&n, got.out.data(), sizeof n);
        if (got.ret != base.front().ret) return "a different answer";
        return n < 0 ? "no count for the main stream" : "";
      }));
  row(kInfoRow, [](TIpChan *c) { return Getter(c, CHN_ATTR_CHANNEL_INFO, sizeof(TIpChanInfor)); },
      WhileConnected(kNoHandle));
  row("getter 0x12 decoder failed", [](TIpChan *c) { return Getter(c, CHN_ATTR_VDEC_FAILED, 4); },
      WhileConnected(kNoHandle));
  row("getter 0x1087 model text", [](TIpChan *c) { return TextGetter(c, CHN_ATTR_IPC_DEVMOEL); },
      NonEmptyText(kQuery));
  row("getter 0x1088 MAC text", [](TIpChan *c) { return TextGetter(c, MSG_IPC_DEVMAC); }, NonEmptyText(kQuery));

  // Most settings answer 1 whatever the plug-in did; the video size its own.
  row("setter 0x230", [](TIpChan *c) { return Word(Set(c, CHN_ATTR_PARAM_230, V(1))); }, Always());
  row("setter 0x2 frame rate", [](TIpChan *c) { return Word(Set(c, CHN_ATTR_FRAME_RATE, V(25))); }, Always());
  row("setter 0 video size",
      [](TIpChan *c) {
        std::vector<unsigned char> rec(408, 0);
        const int32_t code = 9;  // 1280 x 720
        std::memcpy(rec.data() + 4, &code, sizeof code);
        return Word(Set(c, CHN_ATTR_VIDEO_SIZE, rec.data()));
      },
      WhileConnected(kNoHandle));
  row("setter 0x150 stream password",
      [](TIpChan *c) {
        char text[] = "reentry";
        return Word(Set(c, CHN_ATTR_STREAM_PASSWORD, text));
      },
      Always());
  // The decoding password the channel already has: the channel information
  // that getter 0x1000 reads stays as it was.
  row("setter 0x151 decoding password",
      [this](TIpChan *c) {
        const int side = SideOf(c);
        // One byte more than the field, so the text ends in a zero even when the password fills
        // the field.
        char text[sizeof(TIpChanInfor::m_strVdecPsw) + 1] = {};
        if (side >= 0)
          std::memcpy(text, chans_[side].info[chans_[side].which.load()].m_strVdecPsw, sizeof text - 1);
        return Word(Set(c, CHN_ATTR_VDEC_PASSWORD, text));
      },
      Always());

  row("command stream state",
      [](TIpChan *c) {
        // If the command leaves the value unwritten, -7 stays in the compared bytes and shows up
        // as a difference.
        int32_t v = -7;
        const int r = Cmd(c, IPCHAN_CMD_STREAM_STATE, &v);
        return Of(r, &v, sizeof v);
      },
      WhileConnected({0}));
  row("command picture header",
      [](TIpChan *c) {
        std::vector<unsigned char> buf(kBuffer, 0);
        return Word(Cmd(c, IPCHAN_CMD_PIC_HEADER, buf.data()));
      },
      WhileConnected(kNoHandle));
  // A third-stream start on a channel without a third stream reads the
  // server type, and only the private protocol has that stream: refused on
  // other channels (a test over the private plug-in skips this row: there
  // it starts the third stream).
  row("command third-stream start (server type read)",
      [](TIpChan *c) { return Word(Cmd(c, MSG_STREAM3_OFFSET + IPCHAN_CMD_START, nullptr)); }, Always());
  // Most of a dump changes between calls, so the check looks at the return code, at whether there
  // is text and at which channels are listed.
  row("command 0xF0002 dump",
      [](TIpChan *c) {
        std::vector<char> buf(FEEDBAY_DUMP_SIZE, 0);
        const int r = Cmd(c, IPCHAN_CMD_DUMP, buf.data());
        return Of(r, buf.data(), strnlen(buf.data(), buf.size() - 1));
      },
      Custom(false, {}, [](const Answer &got, const std::vector<Answer> &base) -> std::string {
        if (got.ret != base.front().ret) return "a different answer";
        if (got.out.empty()) return "an empty dump";
        const std::set<int> now = DumpedChannels(got.Text()), then = DumpedChannels(base.front().Text());
        return now == then ? "" : "channels " + Join(now) + " listed, outside " + Join(then);
      }));
  row("command key frame", [](TIpChan *c) { return Word(Cmd(c, IPCHAN_CMD_KEY_FRAME, nullptr)); },
      WhileConnected(kNoHandle));
  row("command PTZ",
      [](TIpChan *c) {
        int32_t com = 1;
        unsigned char data[64] = {};
        FeedbayPtzCmd p{&com, 0, 0, 0, data};
        return Word(Cmd(c, IPCHAN_CMD_PTZ, &p));
      },
      WhileConnected(kNoHandle));

  // The second table: calls that change the connection. Their answers
  // depend on what the other threads just did; -1 must not come of a lock.
  row("setter 0xFFF channel information unchanged", [this](TIpChan *c) { return Word(SetInfoUnchanged(c)); },
      Only(Check::kNotMinusOne), true);
  row("setter 0xFFF channel information changed", [this](TIpChan *c) { return Word(SetInfoChanged(c)); },
      Only(Check::kNotMinusOne), true);
  row("command stream stop", [](TIpChan *c) { return Word(Cmd(c, IPCHAN_CMD_STOP, nullptr)); },
      Only(Check::kNotMinusOne), true);
  // -1 when the stream is already up: only a hang counts.
  row("command stream start", [](TIpChan *c) { return Word(Cmd(c, IPCHAN_CMD_START, nullptr)); },
      Only(Check::kAny), true);

  std::vector<ReentryCall> kept;
  for (ReentryCall &r : table_) {
    bool skip = false;
    // Names must match exactly; a skip entry that fits no row has no effect.
    for (const std::string &s : options_.skip) skip = skip || s == r.name;
    if (!skip) kept.push_back(std::move(r));
  }
  table_.swap(kept);
}

// Rows have to be added before Baseline, which sizes the answers to the table; Reenter and Judge
// use one index for both. The skip list is not applied to them.
void ReentryHost::Add(ReentryCall row) { table_.push_back(std::move(row)); }

// The record itself is looked for first, then its channel number, so another record with the same
// number leads to the same side. The result is -1 for null or an unknown channel.
int ReentryHost::SideOf(const TIpChan *chan) const {
  if (chan == nullptr) return -1;
  for (int i = 0; i < 2; ++i)
    if (chans_[i].chan == chan) return i;
  const int number = TIPCHAN_HEAD(chan)->m_iChanNo;
  for (int i = 0; i < 2; ++i)
    if (chans_[i].number == number) return i;
  return -1;
}

void ReentryHost::Arm(TIpChan *a, TIpChan *b, int slotA, int slotB) {
  TIpChan *pair[2] = {a, b};
  const int slots[2] = {slotA, slotB};
  for (int i = 0; i < 2; ++i) {
    // The channel data is filled in before g_host is set and the callbacks are registered, since a
    // callback may read it at once.
    chans_[i].chan = pair[i];
    chans_[i].number = TIPCHAN_HEAD(pair[i])->m_iChanNo;
    chans_[i].slot = slots[i];
  }
  ReentryHost *none = nullptr;
  if (!g_host.compare_exchange_strong(none, this)) watchdog_.Fire("two re-entry hosts at once");
  SetCallBack(FEEDBAY_CB_CONFIGURED, reinterpret_cast<void *>(&OnConfigured));
  SetCallBack(FEEDBAY_CB_WORKER_ALIVE, reinterpret_cast<void *>(&OnWorkerAlive));
  SetCallBack(FEEDBAY_CB_EVENT_MSG, reinterpret_cast<void *>(&OnEventMsg));
  SetCallBack(FEEDBAY_CB_NO_VIDEO, reinterpret_cast<void *>(&OnNoVideo));
  SetCallBack(FEEDBAY_CB_KEEPALIVE, reinterpret_cast<void *>(&OnKeepAlive));
  SetCallBack(FEEDBAY_CB_PACKAGE, reinterpret_cast<void *>(&OnPackage));
  SetCallBack(FEEDBAY_CB_TIMER_GATE, reinterpret_cast<void *>(&OnTimerGate));
  // The head is live while worker threads may read the pointer, hence the atomic store.
  for (TIpChan *c : pair) __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, &OnChannel, __ATOMIC_RELEASE);
}

// Without the option's own probe the result is just 1 or 0, which cannot tell a new connection
// from the old one. Run covers that case with the callback count in gen.
uintptr_t ReentryHost::Connection(TIpChan *chan) {
  if (options_.connection) return options_.connection(chan);
  qxtest::Watched w(watchdog_,
                    "the stream-state probe of channel " + std::to_string(TIPCHAN_HEAD(chan)->m_iChanNo));
  int32_t v = 0;
  return Cmd(chan, IPCHAN_CMD_STREAM_STATE, &v) == 0 && v == 1 ? 1 : 0;
}

Answer ReentryHost::Run(const ReentryCall &row, Chan &c, bool *stable, const std::string &where) {
  // One connection before and after, and no connection callback of the
  // main stream in between: a connection that dropped and came back tells
  // the host before it is up again.
  const unsigned g0 = c.gen.load();
  const uintptr_t c0 = Connection(c.chan);
  Answer a;
  {
    qxtest::Watched w(watchdog_, row.name + " on " + where);
    a = row.call(c.chan);
  }
  const uintptr_t c1 = Connection(c.chan);
  // The count is read first and last, so it encloses both probes and the call. If it goes from 3
  // to 4, the answer is not stable even when both probes give 1.
  const unsigned g1 = c.gen.load();
  *stable = c0 != 0 && c0 == c1 && g0 == g1;
  calls_.fetch_add(1);
  return a;
}

// An empty result means accepted. Rows that change the connection have an empty baseline, which
// their checks never look at.
std::string ReentryHost::Judge(size_t row, int side, const Answer &got, bool stable) const {
  const Rule &r = table_[row].rule;
  const std::vector<Answer> &base = baseline_[row][side];
  // With the connection in doubt only the return code is judged, not the bytes. For offline {-1}
  // and a baseline of 0, both -1 and 0 pass and -3 is a mismatch.
  if (r.whileConnected && !stable) {
    loose_.fetch_add(1);
    for (int v : r.offline)
      if (got.ret == v) return "";
    for (const Answer &b : base)
      if (got.ret == b.ret) return "";
    return "an answer no connection state gives (the connection changed during the call)";
  }
  switch (r.check) {
    case Check::kEqual:
      if (r.nonEmpty && got.out.empty()) return "an empty text";
      for (const Answer &b : base)
        if (got == b) return "";
      return "not the answer outside a callback";
    case Check::kNotMinusOne: return got.ret == -1 ? "refused" : "";
    case Check::kAny: return "";
    case Check::kCustom: return r.custom(got, base);
  }
  return "";
}

// Tries each call until the connection held still around it, where the row asks for that. There is
// no time limit of its own: the watchdog ends a wait that makes no progress, and baselinePending_
// says what was being waited for.
void ReentryHost::Baseline(const std::function<void()> &tick) {
  auto doing = [this](const std::string &what) {
    {
      std::lock_guard<std::mutex> g(lock_);
      baselinePending_ = what;
    }
    watchdog_.Progress();
  };
  watchdog_.Expect([this] {
    std::lock_guard<std::mutex> g(lock_);
    return baselinePending_;
  });
  auto settle = [&] {
    // The tick lets the test move its plug-ins along between tries, so that a connection can come
    // up.
    if (tick) Watch("the test's tick", tick);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  auto where = [&](int side) {
    return "channel " + std::to_string(chans_[side].number) + " outside any callback";
  };

  // The channel information, and the changed one of the second table.
  ReentryCall info{kInfoRow, [](TIpChan *c) { return Getter(c, CHN_ATTR_CHANNEL_INFO, sizeof(TIpChanInfor)); },
                   Always()};
  for (int side = 0; side < 2; ++side) {
    doing("the channel information of channel " + std::to_string(chans_[side].number) + " while connected");
    for (;;) {
      bool stable = false;
      Answer a = Run(info, chans_[side], &stable, where(side));
      // Both conditions are needed, since a successful answer read across a reconnect could belong
      // to either connection.
      if (stable && a.ret == 0) {
        Chan &c = chans_[side];
        std::memcpy(&c.info[0], a.out.data(), sizeof c.info[0]);
        if (options_.changedInfo) {
          c.info[1] = options_.changedInfo(c.info[0]);
        } else {
          c.info[1] = c.info[0];
          // By default the changed record differs in the port alone, for example 3000 becomes
          // 3001.
          ++c.info[1].m_iPort;
        }
        c.which.store(0);
        // Set last, because SetInfoUnchanged and SetInfoChanged take it as the sign that both
        // records and the index are filled in.
        c.known.store(true);
        break;
      }
      settle();
    }
  }

  baseline_.assign(table_.size(), {});
  for (size_t i = 0; i < table_.size(); ++i) {
    const ReentryCall &row = table_[i];
    if (row.changesConnection) continue;
    for (int side = 0; side < 2; ++side) {
      doing("the baseline of \"" + row.name + "\" on channel " + std::to_string(chans_[side].number) +
            (row.rule.whileConnected ? " while connected" : ""));
      for (;;) {
        bool stable = false;
        Answer a = Run(row, chans_[side], &stable, where(side));
        // Rows that do not depend on the connection keep their first answer.
        if (!row.rule.whileConnected || stable) {
          if (row.rule.nonEmpty && a.out.empty()) {
            // An empty text out here is reported as a mismatch of its own, and the answer is still
            // kept as the baseline.
            std::lock_guard<std::mutex> g(lock_);
            ++mismatchCount_;
            mismatches_.push_back(Mismatch{0, true, row.name, a, {}, "an empty text outside any callback"});
          }
          baseline_[i][side].push_back(a);
          // Either of the two the changes switch between, whichever is in
          // place now.
          if (row.name == kInfoRow && options_.connectionChanges)
            for (const TIpChanInfor &info : chans_[side].info)
              baseline_[i][side].push_back(Of(0, &info, sizeof(TIpChanInfor)));
          break;
        }
        settle();
      }
    }
  }
  watchdog_.Expect(nullptr);
  // Up to this point the callbacks were just counted. Setting the flag last keeps Reenter from
  // reading a baseline that is still being filled.
  reentering_.store(true);
}

// Returns -1 before Baseline has read the information. Inside Reenter that cannot happen, so a -1
// there comes from the manager.
int ReentryHost::SetInfoUnchanged(TIpChan *chan) {
  const int side = SideOf(chan);
  if (side < 0 || !chans_[side].known.load()) return -1;
  TIpChanInfor info = chans_[side].info[chans_[side].which.load()];
  return Set(chan, CHN_ATTR_CHANNEL_INFO_SET, &info);
}

int ReentryHost::SetInfoChanged(TIpChan *chan) {
  const int side = SideOf(chan);
  if (side < 0 || !chans_[side].known.load()) return -1;
  Chan &c = chans_[side];
  const int to = 1 - c.which.load();
  // The index switches between 0 and 1 before the call, so another thread that reads it while the
  // setter runs already gets the new record.
  c.which.store(to);
  TIpChanInfor info = c.info[to];
  return Set(chan, CHN_ATTR_CHANNEL_INFO_SET, &info);
}

void ReentryHost::Callback(int kind, int number, int worker) {
  {
    // The lock covers the counting alone. It has to be free before Reenter, which calls the
    // manager and takes the lock again for its results.
    std::lock_guard<std::mutex> g(lock_);
    ++stats_[kind].seen;
    if (t_inside > 0) {
      ++stats_[kind].nested;
      return;
    }
  }
  for (int k : options_.countOnly)
    if (k == kind) return;
  // Counted in before the flag is read: Disarm() clears the flag, then
  // waits for the count to drop.
  active_.fetch_add(1);
  if (!reentering_.load()) {
    active_.fetch_sub(1);
    return;
  }
  // Raised before the first call, so a callback the manager raises on this thread during these
  // calls is counted as nested and does not recurse.
  ++t_inside;
  // A callback names either a channel number or a worker, and a worker is matched by slot modulo
  // workers: with 2 workers, worker 1 stands for the channel in slot 3. If neither is given, same
  // stays -1 and both channels count as the other one.
  int same = -1;
  for (int i = 0; i < 2; ++i) {
    if (number >= 0 && chans_[i].number == number) same = i;
    if (number < 0 && worker >= 0 && chans_[i].slot % options_.workers == worker) same = i;
  }
  // The channel the callback is about first, then the other one.
  const int order[2] = {same == 1 ? 1 : 0, same == 1 ? 0 : 1};
  for (int side : order) {
    Chan &c = chans_[side];
    // Counted in before the mark is read: Quiet() sets it, then waits for
    // the count to drop.
    c.inside.fetch_add(1);
    if (!c.quiet.load()) Reenter(kind, side, c, side == same);
    c.inside.fetch_sub(1);
  }
  --t_inside;
  active_.fetch_sub(1);
}

// Runs the plain rows first, then at most one row that changes the connection, so the change does
// not disturb the comparisons of its own visit.
void ReentryHost::Reenter(int kind, int side, Chan &c, bool same) {
  const std::string where = "channel " + std::to_string(c.number) + " (" + (same ? "same" : "other") +
                            ") inside " + KindName(kind);
  std::vector<size_t> changes;
  for (size_t i = 0; i < table_.size(); ++i) {
    if (table_[i].changesConnection) {
      changes.push_back(i);
      continue;
    }
    bool stable = false;
    Answer got = Run(table_[i], c, &stable, where);
    std::string why = Judge(i, side, got, stable);
    if (why.empty()) continue;
    std::lock_guard<std::mutex> g(lock_);
    // The count goes on past 200 while the list stops growing, which keeps a failure that repeats
    // on every callback from filling the memory.
    if (++mismatchCount_ <= 200)
      mismatches_.push_back(Mismatch{kind, same, table_[i].name, got, baseline_[i][side], why});
  }
  if (options_.connectionChanges && !changes.empty()) {
    const unsigned n = changes_.fetch_add(1);
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    long long last = lastChange_[side].load();
    // When several callbacks pass the gap at the same time, the exchange lets just one of them
    // through for this side.
    const bool due = now - last >= options_.changeGap.count() && lastChange_[side].compare_exchange_strong(last, now);
    // With changeEvery 3 the visits numbered 2, 5 and 8 qualify, and n / 3 gives 0, 1 and 2, so
    // the changing rows take turns.
    if (due && n % options_.changeEvery == static_cast<unsigned>(options_.changeEvery - 1)) {
      const size_t i = changes[(n / options_.changeEvery) % changes.size()];
      bool stable = false;
      Answer got = Run(table_[i], c, &stable, where);
      std::string why = Judge(i, side, got, stable);
      if (!why.empty()) {
        std::lock_guard<std::mutex> g(lock_);
        if (++mismatchCount_ <= 200) mismatches_.push_back(Mismatch{kind, same, table_[i].name, got, {}, why});
      }
    }
  }
  bool progress = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    Stats &s = stats_[kind];
    // Counted after the calls have returned, so a visit that hangs never counts towards the goal.
    const long now = same ? ++s.same : ++s.other;
    // A visit beyond the goal is no progress. With a goal of 5, a sixth visit of one kind cannot
    // hide from the watchdog that another kind has stopped coming.
    for (int k : goalKinds_) progress = progress || (k == kind && now <= goalN_);
  }
  if (progress) watchdog_.Progress();
}

// Returns an empty string once the goals are reached; Drive loops on that, and the watchdog prints
// the text when it fires. A kind that was not seen yet counts as 0/0.
std::string ReentryHost::Missing() const {
  std::lock_guard<std::mutex> g(lock_);
  std::string out;
  for (int k : goalKinds_) {
    bool counted = false;  // never called back from: no goal
    for (int c : options_.countOnly) counted = counted || c == k;
    if (counted) continue;
    auto it = stats_.find(k);
    const Stats s = it == stats_.end() ? Stats{} : it->second;
    // The timer gate names neither channel nor worker, so its visits all count as the other
    // channel and a goal for the same one could not be met.
    const bool named = k != HostKind(FEEDBAY_CB_TIMER_GATE);
    if ((!named || s.same >= goalN_) && s.other >= goalN_) continue;
    out += (out.empty() ? "" : "; ") + KindName(k) + " called back from " + std::to_string(s.same) + "/" +
           std::to_string(goalN_) + " times on the same channel, " + std::to_string(s.other) + "/" +
           std::to_string(goalN_) + " on the other";
  }
  return out;
}

// The goals are compared with totals kept since the host was created, so visits from before this
// call count as well. Waiting has no time limit here; the watchdog provides it.
void ReentryHost::Drive(const std::vector<int> &kinds, int n, const std::function<void()> &tick) {
  {
    std::lock_guard<std::mutex> g(lock_);
    goalKinds_ = kinds;
    goalN_ = n;
  }
  watchdog_.Expect([this] { return Missing(); });
  while (!Missing().empty()) {
    if (tick) Watch("the test's tick", tick);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  watchdog_.Expect(nullptr);
}

// Must not be called from inside a callback that is calling back: it would wait for its own count
// in active_ to drop.
void ReentryHost::Disarm() {
  reentering_.store(false);
  while (active_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void ReentryHost::Refresh(TIpChan *chan, bool change) {
  if (change)
    SetInfoChanged(chan);
  else
    SetInfoUnchanged(chan);
  Cmd(chan, IPCHAN_CMD_START, nullptr);
}

bool ReentryHost::ShowAndSwitchOn(TIpChan *chan, const TIpChanInfor &on) {
  const QxVoRect rect = {0, 0, 960, 540};
  // The host keeps the display and destroys it later, even if the binding below is refused.
  displays_.push_back(qxhost_vo_create(static_cast<int>(displays_.size()) + 1, 0, &rect));
  TVoBindRequest bind{displays_.back(), nullptr};
  if (Cmd(chan, IPCHAN_CMD_BIND, &bind) != 0) return false;
  TIpChanInfor copy = on;
  // The setter's answer is not passed on: true means that the display was bound.
  Watch("switching a channel on", [&] { Set(chan, CHN_ATTR_CHANNEL_INFO_SET, &copy); });
  return true;
}

void ReentryHost::End(const std::function<void()> &stop) {
  // Calls back have to be over before the manager is shut down; callbacks that still come during
  // the shutdown are just counted. The displays go after that, since channels may be bound to them
  // until then.
  Disarm();
  Watch("the manager's UnInit", stop);
  for (TVo *vo : displays_) qxhost_vo_destroy(vo);
  // Emptied so that the destructor does not destroy the displays a second time.
  displays_.clear();
}

// Once this returns with quiet set, no call back is running on the channel and none will start
// until it is cleared. It must not be called from a call back on the same channel, which would
// wait for itself.
void ReentryHost::Quiet(TIpChan *chan, bool quiet) {
  const int side = SideOf(chan);
  if (side < 0) return;
  chans_[side].quiet.store(quiet);
  if (!quiet) return;
  qxtest::Watched w(watchdog_, "the calls back on channel " + std::to_string(chans_[side].number) + " in flight");
  while (chans_[side].inside.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

int ReentryHost::Reentries(int kind, bool same) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = stats_.find(kind);
  if (it == stats_.end()) return 0;
  return static_cast<int>(same ? it->second.same : it->second.other);
}

std::vector<Mismatch> ReentryHost::Mismatches() const {
  std::lock_guard<std::mutex> g(lock_);
  return mismatches_;
}

// Takes lock_, so it must not be called with that lock held. The number of mismatches can be
// higher than the lines listed, of which 40 are shown.
std::string ReentryHost::Report() const {
  std::lock_guard<std::mutex> g(lock_);
  std::ostringstream s;
  s << "re-entry host: " << calls_.load() << " calls made, " << loose_.load()
    << " of them while their channel's connection changed; per callback kind: seen, called back from on "
    << "the same / other channel, nested in a call (not called back from):\n";
  for (const auto &k : stats_)
    s << "  " << KindName(k.first) << ": " << k.second.seen << ", " << k.second.same << " / " << k.second.other
      << ", " << k.second.nested << "\n";
  s << mismatchCount_ << " mismatches" << (mismatchCount_ > 0 ? ":" : "") << "\n";
  size_t shown = 0;
  for (const Mismatch &m : mismatches_) {
    if (++shown > 40) {
      s << "  ...\n";
      break;
    }
    s << "  " << m.Show() << "\n";
  }
  return s.str();
}

int ReentryHost::OnChannel(int kind, int id, void *, TIpChan *chan) {
  Use u;
  if (u.h == nullptr || chan == nullptr) return 0;
  const int number = TIPCHAN_HEAD(chan)->m_iChanNo;
  // The generation is raised before Callback, which may return early for nested or merely counted
  // kinds; Run needs each of these changes to tell whether a connection stayed the same.
  if ((kind == IPCHAN_CONNECTED || kind == IPCHAN_DISCONNECTED) && id == 0) {
    for (Chan &c : u.h->chans_)
      if (c.number == number) c.gen.fetch_add(1);
  }
  u.h->Callback(kind, number, -1);
  return 0;
}

int ReentryHost::OnConfigured(int logic, int) {
  Use u;
  if (u.h != nullptr) u.h->Callback(HostKind(FEEDBAY_CB_CONFIGURED), logic, -1);
  return 0;
}

int ReentryHost::OnWorkerAlive(int code) {
  Use u;
  // The worker number sits above the low 16 bits, on top of 0x300: code 0x20300 gives worker 2.
  if (u.h != nullptr) u.h->Callback(HostKind(FEEDBAY_CB_WORKER_ALIVE), -1, (code - 0x300) >> 16);
  return 0;
}

int ReentryHost::OnEventMsg(int logic, int, int, int) {
  Use u;
  if (u.h != nullptr) u.h->Callback(HostKind(FEEDBAY_CB_EVENT_MSG), logic, -1);
  return 0;
}

int ReentryHost::OnNoVideo(int logic, int) {
  Use u;
  if (u.h != nullptr) u.h->Callback(HostKind(FEEDBAY_CB_NO_VIDEO), logic, -1);
  return 0;
}

int ReentryHost::OnKeepAlive(int, int worker) {
  Use u;
  if (u.h != nullptr) u.h->Callback(HostKind(FEEDBAY_CB_KEEPALIVE), -1, worker);
  return 0;
}

int ReentryHost::OnPackage(int number, int, void *) {
  Use u;
  if (u.h != nullptr) u.h->Callback(HostKind(FEEDBAY_CB_PACKAGE), number, -1);
  return 0;
}

int ReentryHost::OnTimerGate(void) {
  Use u;
  // With -1 for both number and worker, neither channel is taken as the one the callback is about.
  if (u.h != nullptr) u.h->Callback(HostKind(FEEDBAY_CB_TIMER_GATE), -1, -1);
  return 0;
}

}  // namespace fbtest
