// "push": feeds a push channel from a file of frames, as the recorder hands
// stream data to a push channel, and prints what comes back: the result of
// every push, the channel's reports and the frame packages the manager
// passes on. "pushgen" writes such a file, with chosen faults.
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "feedbay.h"
#include "hostapp.h"
#include "manager_host.h"
#include "ravelon_push.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Taken by both callbacks and by Push's lines for each frame, so reports do not cut into each
// other's output. It is not recursive: Push must not hold it across m_pDoCmd, or a callback made
// from inside that call would wait for it forever.
std::mutex g_print;
// Raised by OnPackage under g_print and read by Push for its closing line, after the channel is
// destroyed.
int g_packages = 0;

// Puts the value together byte by byte, so neither the host's byte order nor the alignment of p
// matters: 78 56 34 12 gives 0x12345678. Each byte is widened to unsigned first, because shifting
// an int of 0x80 or more by 24 would reach the sign bit. The caller makes sure that four bytes are
// there.
uint32_t Le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The inverse of Le32, low byte first: 300 (0x12c) is stored as 2c 01 00 00.
void Put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Push prints the number beside this text, so a code that falls through to "?" can still be told
// apart.
const char *Meaning(int result) {
  switch (result) {
    case PUSH_OK: return "accepted";
    case PUSH_ERR_NO_CHANNEL: return "no channel";
    case PUSH_ERR_SHORT: return "shorter than its prefix";
    case PUSH_ERR_RESYNC: return "refused until a key frame";
    case PUSH_ERR_TOTAL: return "trailer total differs from the data";
    case PUSH_ERR_FRAME: return "bad header, sizes or sequence";
    case PUSH_ERR_TOO_LONG: return "frame too long";
    default: return "?";
  }
}

// The package begins with eight bytes of its own: the size as 32 bits at 0 and the type as 16 bits
// at 6. The frame with its header follows at 8.
int OnPackage(int logic, int stream, void *package) {
  auto *p = static_cast<unsigned char *>(package);
  int32_t bytes;
  int16_t type;
  // Copied rather than read through a cast pointer, which would need the package to be aligned for
  // the type.
  std::memcpy(&bytes, p, sizeof bytes);
  std::memcpy(&type, p + 6, sizeof type);
  // 8 passes the package's own head, 12 is the place in the frame header where PushGen writes the
  // sequence. A package too small to hold a header shows 0 and is not read that far.
  uint32_t seq = bytes >= PUSH_FRAME_HEADER ? Le32(p + 8 + 12) : 0;
  std::lock_guard<std::mutex> g(g_print);
  ++g_packages;
  std::printf("  channel %d stream %d: frame package, %d bytes, type %d, sequence %u\n", logic, stream,
              bytes, type, seq);
  return 0;
}

// For the two connection kinds id is the stream. For the others it is a message code, and value is
// printed as a number carried in the pointer, not followed.
int OnChannel(int kind, int id, void *value, TIpChan *chan) {
  std::lock_guard<std::mutex> g(g_print);
  int no = TIPCHAN_HEAD(chan)->m_iChanNo;
  if (kind == IPCHAN_CONNECTED)
    std::printf("  channel %d: connected (stream %d)\n", no, id);
  else if (kind == IPCHAN_DISCONNECTED)
    std::printf("  channel %d: disconnected (stream %d)\n", no, id);
  else
    std::printf("  channel %d: kind %d message 0x%x value %ld\n", no, kind, static_cast<unsigned>(id),
                static_cast<long>(reinterpret_cast<intptr_t>(value)));
  return 0;
}

// Cuts the file after every trailer ("FEOF" and its two length halves).
std::vector<Bytes> Frames(const Bytes &file) {
  std::vector<Bytes> frames;
  size_t start = 0;
  // The bound keeps a whole trailer inside the file, so neither the compare nor the cut runs past
  // the end. Adding on the left also avoids the unsigned wrap that size() - PUSH_TRAILER would
  // give for a tiny file.
  for (size_t i = 0; i + PUSH_TRAILER <= file.size(); ++i)
    if (std::memcmp(&file[i], "FEOF", 4) == 0) {
      frames.emplace_back(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(i + PUSH_TRAILER));
      start = i + PUSH_TRAILER;
      // The loop's ++i then lands on start, the first byte of the next frame.
      i = start - 1;
    }
  // What follows the last trailer becomes a frame too, so a file ending without one is still
  // pushed to its last byte. An empty file gives no frames.
  if (start < file.size()) frames.emplace_back(file.begin() + static_cast<long>(start), file.end());
  return frames;
}

// Returns 2 for bad arguments and 1 when no channel could be set up or the file not read. Once
// frames are pushed it returns 0, even if some were refused: those are counted in the last line.
int Push(const std::vector<std::string> &args) {
  std::string library = hostapp::ManagerLibraryPath(), path;
  int chunk = 0, number = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--lib" && more) {
      library = args[++i];
    } else if (a == "--chunk" && more) {
      // 0, the default, pushes each frame whole.
      if (!hostapp::ParseNumber("push", a, args[++i], 0, INT32_MAX, &chunk)) return 2;
    } else if (a == "--channel" && more) {
      if (!hostapp::ParseNumber("push", a, args[++i], 0, INT32_MAX, &number)) return 2;
    } else if (a.compare(0, 2, "--") == 0 || !path.empty()) {
      std::fprintf(stderr, "push: unexpected argument %s\n", a.c_str());
      return 2;
    } else {
      path = a;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "push: want a frame file\n");
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "push: cannot read the frame file \"%s\"\n", path.c_str());
    return 1;
  }
  // The extra parentheses around the first argument make it an expression; without them C++ would
  // read the line as a function declaration.
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(library, &api) || !hostapp::StartManager(api)) return 1;
  // Set before the channel exists, so its first package already finds the callback. The cast hides
  // the signature from the compiler: OnPackage's parameters have to be kept in step with the
  // manager by hand.
  api.setCallBack(FEEDBAY_CB_PACKAGE, reinterpret_cast<void *>(OnPackage));

  TIpChanPara para;
  std::memset(&para, 0, sizeof para);
  para.m_iChanNo = number;
  para.m_tInfor.m_iEnable = 1;
  para.m_tInfor.m_iServerType = NVS_MODULE_PUSH;
  TIpChan *chan = api.create(&para);
  if (chan == nullptr) {
    std::fprintf(stderr, "channel %d: not created (is the push plug-in third in ./module.txt?)\n", number);
    api.uninit();
    return 1;
  }
  // The manager already knows the channel, so another thread may load this field at the same
  // moment; the atomic store lets it see either the old pointer or the whole new one.
  __atomic_store_n(&TIPCHAN_HEAD(chan)->m_pCallback, &OnChannel, __ATOMIC_RELEASE);
  std::printf("channel %d: push channel created\n", number);
  // Its reports at creation went nowhere (no callback yet): reconnect so
  // that they reach us, then send two settings, which come back as reports.
  TIpChanHead *head = TIPCHAN_HEAD(chan);
  int stopped = head->m_pDoCmd(IPCHAN_CMD_STOP, nullptr, chan);
  int started = head->m_pDoCmd(IPCHAN_CMD_START, nullptr, chan);
  std::printf("stream stopped: %d, started: %d\n", stopped, started);
  // The rate itself travels in the pointer argument; 8000 is not an address.
  int sample = head->m_pSetAttribute(14, reinterpret_cast<void *>(8000), chan);
  std::printf("audio sample rate 8000 set: %d\n", sample);
  int key = head->m_pDoCmd(3, nullptr, chan);
  std::printf("key frame requested: %d\n", key);
  std::fflush(stdout);

  std::vector<Bytes> frames = Frames(file);
  int accepted = 0, refused = 0;
  for (size_t n = 0; n < frames.size(); ++n) {
    const Bytes &f = frames[n];
    // The size is tested first, because Le32 here and the line printed below read bytes up to
    // offset 15.
    bool header = f.size() >= PUSH_FRAME_HEADER && Le32(f.data()) == PUSH_FRAME_MAGIC;
    {
      // This lock ends with its block, before the push, so that callbacks can print while the
      // frame is being taken.
      std::lock_guard<std::mutex> g(g_print);
      if (header)
        std::printf("frame %zu: %zu bytes, type %d, sequence %u\n", n, f.size(), f[8], Le32(&f[12]));
      else
        std::printf("frame %zu: %zu bytes without a frame header\n", n, f.size());
      std::fflush(stdout);
    }
    // Whole, or in pieces of `chunk` bytes with the trailer in the last one.
    size_t body = f.size() >= PUSH_TRAILER ? f.size() - PUSH_TRAILER : f.size();
    size_t step = chunk > 0 ? static_cast<size_t>(chunk) : f.size();
    int result = PUSH_OK;
    for (size_t at = 0; at < f.size() && result == PUSH_OK;) {
      // A piece that reaches the trailer takes all the rest. For 1032 bytes with an 8-byte
      // trailer, body is 1024: chunks of 500 give pieces of 500, 500 and 32, while chunks of 512
      // give 512 and then 520, more than the chunk size.
      size_t end = at + step >= body ? f.size() : at + step;
      // A copy, since f is const; it has to live until the command returns.
      Bytes piece(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(end));
      PushData data{piece.data(), static_cast<int32_t>(piece.size())};
      result = TIPCHAN_HEAD(chan)->m_pDoCmd(NVS_CMD_PUSH_DATA, &data, chan);
      at = end;
    }
    (result == PUSH_OK ? accepted : refused)++;
    std::lock_guard<std::mutex> g(g_print);
    std::printf("  push result %d: %s\n", result, Meaning(result));
    std::fflush(stdout);
  }
  api.destroy(chan);
  api.uninit();
  std::printf("frames pushed: %zu, accepted: %d, refused: %d, packages received: %d\n", frames.size(),
              accepted, refused, g_packages);
  return 0;
}

struct Fault {
  std::string kind;
  int index;
};
// Also keeps the n * 40 of PushGen within an int: 999999 * 40 is 39999960.
constexpr int kMaxFrames = 1000000;

int PushGen(const std::vector<std::string> &args) {
  int count = 10, gop = 5, payload = 1000;
  std::string path;
  std::vector<Fault> faults;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--frames" && more) {
      if (!hostapp::ParseNumber("pushgen", a, args[++i], 1, kMaxFrames, &count)) return 2;
    } else if (a == "--gop" && more) {
      if (!hostapp::ParseNumber("pushgen", a, args[++i], 1, INT32_MAX, &gop)) return 2;
    } else if (a == "--payload" && more) {
      if (!hostapp::ParseNumber("pushgen", a, args[++i], 0, PUSH_MAX_FRAME, &payload)) return 2;
    } else if (a == "--fault" && more) {
      const std::string &text = args[++i];
      const size_t colon = text.find(':');
      const std::string kind = text.substr(0, colon);
      bool known = false;
      for (const char *k : {"seq", "total", "size", "notrailer", "long"}) known = known || kind == k;
      Fault f{kind, 0};
      if (colon == std::string::npos || !known) {
        std::fprintf(stderr, "pushgen: bad fault \"%s\" (want seq|total|size|notrailer|long:FRAME)\n", text.c_str());
        return 2;
      }
      if (!hostapp::ParseNumber("pushgen", "--fault's FRAME", text.substr(colon + 1), 0, kMaxFrames - 1, &f.index))
        return 2;
      faults.push_back(f);
    } else if (a.compare(0, 2, "--") == 0 || !path.empty()) {
      std::fprintf(stderr, "pushgen: unexpected argument %s\n", a.c_str());
      return 2;
    } else {
      path = a;
    }
  }
  // Checked after all options are read, because --frames may come later than --fault.
  for (const Fault &f : faults)
    if (f.index >= count) {
      std::fprintf(stderr, "pushgen: a fault at frame %d of %d frames (counted from 0)\n", f.index, count);
      return 2;
    }
  if (path.empty()) {
    std::fprintf(stderr, "usage: pushgen FILE [--frames N] [--gop N] [--payload BYTES] [--fault KIND:FRAME]\n");
    return 2;
  }
  // A failed open leaves the stream in its error state; the writes then do nothing and the test
  // after the loop reports it.
  std::ofstream out(path, std::ios::binary);
  uint32_t seq = 1;
  for (int n = 0; n < count; ++n) {
    std::string fault;
    // If several faults name the same frame, the last one given applies.
    for (const Fault &f : faults)
      if (f.index == n) fault = f.kind;
    int size = fault == "long" ? PUSH_MAX_FRAME : payload;
    uint32_t frameLength = static_cast<uint32_t>(PUSH_FRAME_HEADER + size);
    Bytes f(frameLength + PUSH_TRAILER, 0);
    Put32(&f[0], PUSH_FRAME_MAGIC);
    Put32(&f[4], fault == "size" ? frameLength + 100 : frameLength);
    // Type 0 opens each group: with a gop of 5, frames 0, 5 and 10 get it and the others get 1.
    f[8] = n % gop == 0 ? 0 : 1;
    if (fault == "seq") ++seq;  // one sequence number skipped
    // With the seq fault at frame 3 the numbers run 1, 2, 3, 5, 6: one gap, after which counting
    // goes on.
    Put32(&f[12], seq++);
    Put32(&f[16], static_cast<uint32_t>(n * 40));
    Put32(&f[20], static_cast<uint32_t>(size));
    // Lower-case letters only, so the payload can't contain "FEOF", where Frames would cut. The
    // start moves with n: frame 1 begins with 'b'.
    for (int i = 0; i < size; ++i) f[PUSH_FRAME_HEADER + i] = static_cast<unsigned char>('a' + (n + i) % 26);
    uint32_t total = frameLength + PUSH_TRAILER + (fault == "total" ? 1 : 0);
    std::memcpy(&f[frameLength], "FEOF", 4);
    // The total goes in as two 16-bit halves, the high one first, each low byte first: 0x00010408
    // becomes 01 00 08 04.
    f[frameLength + 4] = static_cast<unsigned char>(total >> 16);
    f[frameLength + 5] = static_cast<unsigned char>(total >> 24);
    f[frameLength + 6] = static_cast<unsigned char>(total);
    f[frameLength + 7] = static_cast<unsigned char>(total >> 8);
    // Frames finds no cut here, so push sees this frame joined to the next one, or as the file's
    // remainder if it is the last.
    if (fault == "notrailer") f.resize(frameLength);
    out.write(reinterpret_cast<const char *>(f.data()), static_cast<std::streamsize>(f.size()));
  }
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("%d frames written to %s\n", count, path.c_str());
  return 0;
}

}  // namespace

QXHOSTAPP_COMMAND(push, "push",
                  "[--chunk BYTES] [--channel N] [--lib PATH] FILE  feed a push channel (third in "
                  "./module.txt) from a file of frames and print what it delivers",
                  Push);
QXHOSTAPP_COMMAND(pushgen, "pushgen",
                  "FILE [--frames N] [--gop N] [--payload BYTES] [--fault seq|total|size|notrailer|long:FRAME]"
                  "  write a file of frames for push",
                  PushGen);
