// "talk": sends a WAV or raw G.711 file to a camera's audio back-channel
// through the manager's talk path (a data centre of the hub, the talk
// start and stop commands) and reports what the camera acknowledged: the
// talk confirmed, the formats it takes, the audio sent, an error.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "feedbay_module.h"
#include "hostapp.h"
#include "manager_host.h"
#include "qxhost_datacenter.h"

namespace {

constexpr int kTalkCentre = 9100;        // the host's data centre for the talk audio
constexpr int kFrameSamples = 160;       // 20 ms at 8 kHz
constexpr int kOwnAlaw = 1, kOwnUlaw = 2;  // the plug-ins' G.711 codec ids
constexpr int kWavAlaw = 6, kWavUlaw = 7, kWavPcm = 1;

std::atomic<bool> g_talkError{false};
std::atomic<bool> g_connected{false};

int OnChannel(int kind, int id, void *, TIpChan *) {
  if (kind == IPCHAN_CONNECTED && id == 0) g_connected = true;
  if (kind == IPCHAN_MESSAGE && id == MSG_TALK_ERROR) g_talkError = true;
  return 0;
}

// G.711 (ITU-T) from and to 16-bit linear samples.
uint8_t LinearToAlaw(int16_t pcm) {
  int v = pcm >> 3;
  uint8_t mask = v >= 0 ? 0xD5 : 0x55;
  if (v < 0) v = -v - 1;
  static const int kEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int seg = 0;
  while (seg < 8 && v > kEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int a = seg << 4;
  a |= seg < 2 ? (v >> 1) & 0xF : (v >> seg) & 0xF;
  return static_cast<uint8_t>(a ^ mask);
}

uint8_t LinearToUlaw(int16_t pcm) {
  const int kBias = 0x84, kClip = 32635;
  int v = pcm;
  int sign = v < 0 ? 0x80 : 0;
  if (v < 0) v = -v;
  if (v > kClip) v = kClip;
  v += kBias;
  int exp = 7;
  for (int m = 0x4000; (v & m) == 0 && exp > 0; m >>= 1) --exp;
  int mant = (v >> (exp + 3)) & 0xF;
  return static_cast<uint8_t>(~(sign | (exp << 4) | mant));
}

int16_t AlawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0xF) << 4;
  int seg = (a & 0x70) >> 4;
  t += seg == 0 ? 8 : 0x108;
  if (seg > 1) t <<= seg - 1;
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int16_t UlawToLinear(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0xF) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The file as 16-bit samples: a WAV file (A-law, mu-law or 16-bit PCM, 8 kHz
// mono) or raw G.711 of `rawLaw`; G.711 bytes are also kept as they are in
// `g711` with their law in *fileLaw (0 for PCM). False after a message.
bool ReadAudio(const std::string &path, int rawLaw, std::vector<int16_t> *pcm, std::vector<uint8_t> *g711,
               int *fileLaw) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "talk: cannot open %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> b;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && b.size() < (64u << 20)) b.insert(b.end(), chunk, chunk + n);
  std::fclose(f);
  int format = rawLaw == kOwnUlaw ? kWavUlaw : kWavAlaw;
  size_t data = 0, length = b.size();
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0) {
    int channels = 0, bits = 0;
    uint32_t rate = 0;
    length = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
      uint32_t size = Le32(b.data() + at + 4);
      if (size > b.size() - at - 8) size = static_cast<uint32_t>(b.size() - at - 8);
      if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
        format = Le16(b.data() + at + 8);
        channels = Le16(b.data() + at + 10);
        rate = Le32(b.data() + at + 12);
        bits = Le16(b.data() + at + 22);
      } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
        data = at + 8;
        length = size;
      }
      at += 8 + size + (size & 1);
    }
    bool known = (format == kWavAlaw || format == kWavUlaw) ? bits == 8 : format == kWavPcm && bits == 16;
    if (!known || channels != 1 || rate != 8000 || data == 0) {
      std::fprintf(stderr, "talk: %s is not 8 kHz mono A-law, mu-law or 16-bit PCM\n", path.c_str());
      return false;
    }
  }
  const uint8_t *p = b.data() + data;
  *fileLaw = format == kWavPcm ? 0 : format == kWavUlaw ? kOwnUlaw : kOwnAlaw;
  if (format != kWavPcm) g711->assign(p, p + length);
  if (format == kWavPcm) {
    for (size_t i = 0; i + 1 < length; i += 2) pcm->push_back(static_cast<int16_t>(Le16(p + i)));
  } else {
    for (size_t i = 0; i < length; ++i) pcm->push_back(format == kWavUlaw ? UlawToLinear(p[i]) : AlawToLinear(p[i]));
  }
  return true;
}

template <typename T>
T Entry(TIpChan *c, size_t offset) {
  T fn;
  std::memcpy(&fn, reinterpret_cast<char *>(c) + offset, sizeof fn);
  return fn;
}

int TalkCommand(const std::vector<std::string> &args) {
  std::string type = "g711a";
  hostapp::CameraOptions o;
  auto extra = [&](const std::vector<std::string> &a, size_t &i) {
    if (a[i] == "--type" && i + 1 < a.size()) {
      type = a[++i];
      return true;
    }
    return false;
  };
  if (!hostapp::ParseCameraArgs("talk", args, &o, extra)) return 2;
  if (o.cameras.size() != 2 || (type != "g711a" && type != "g711u")) {
    std::fprintf(stderr, "talk: give one camera and one file; --type g711a or g711u\n");
    return 2;
  }
  if (!hostapp::CheckCameras("talk", &o, 1)) return 2;
  std::vector<int16_t> pcm;
  std::vector<uint8_t> g711;
  int fileLaw = 0;
  if (!ReadAudio(o.cameras[1], type == "g711u" ? kOwnUlaw : kOwnAlaw, &pcm, &g711, &fileLaw)) return 1;

  hostapp::ManagerApi api;
  std::string what;
  int exitCode;
  TIpChan *c = hostapp::OpenOneCamera("talk", o, OnChannel, &api, &what, &exitCode);
  if (c == nullptr) return exitCode;
  auto doCmd = Entry<IpChanDoCmd>(c, TIPCHAN_OFF_DOCMD);
  auto getAttr = Entry<IpChanGetAttr>(c, TIPCHAN_OFF_GETATTR);
  std::printf("channel 1: created (%s, %s)\n", what.c_str(), o.netMode == 1 ? "UDP" : "TCP");
  std::fflush(stdout);

  hostapp::CatchStopSignals();
  int rc = 0;
  double deadline = hostapp::MonotonicSeconds() + o.seconds;
  while (!g_connected && !hostapp::StopRequested() && hostapp::MonotonicSeconds() < deadline) usleep(20000);
  void *centre = datacenter_Create(kTalkCentre);
  int state = 0;
  if (!g_connected) {
    std::printf("talk: the camera did not connect\n");
    rc = 3;
  } else if (doCmd(IPCHAN_CMD_TALK_START, &centre, c) != 0) {
    std::printf("talk: refused by the plug-in\n");
    rc = 3;
  } else {
    while (!g_talkError && !hostapp::StopRequested() && hostapp::MonotonicSeconds() < deadline) {
      int32_t s = 0;
      getAttr(CHN_ATTR_TALK_STATE, &s, c);
      state = s;
      if (state != 2) break;
      usleep(20000);
    }
    if (state != 1) {
      std::printf("talk: not confirmed by the camera%s\n", g_talkError ? " (error)" : "");
      rc = 3;
    }
  }
  if (rc == 0) {
    int32_t pairs[80] = {0};
    // The formats the back-channel takes come right after its confirmation.
    int n;
    while ((n = getAttr(CHN_ATTR_TALK_AENC_LIST, pairs, c)) <= 0 && !g_talkError && !hostapp::StopRequested() &&
           hostapp::MonotonicSeconds() < deadline)
      usleep(20000);
    int law = 0;
    std::printf("talk: confirmed; the camera takes");
    for (int i = 0; i < n && i < 40; ++i) {
      std::printf(" %s/%d", pairs[2 * i] == kOwnAlaw ? "g711a" : pairs[2 * i] == kOwnUlaw ? "g711u" : "other",
                  pairs[2 * i + 1]);
      if (law == 0 && (pairs[2 * i] == kOwnAlaw || pairs[2 * i] == kOwnUlaw) && pairs[2 * i + 1] == 8000)
        law = pairs[2 * i];
    }
    std::printf("\n");
    if (law == 0) {
      std::printf("talk: the camera takes no 8 kHz G.711\n");
      rc = 3;
    }
    // Packages as the recorder's encoder makes them: a 4-byte head, then
    // 20 ms of samples, sent in real time. Each stays referenced here until
    // the manager's talk thread has taken it from its fifo (the fifo's
    // reference is gone), so what is reported is what reached the plug-in.
    struct Pushed {
      void *pkg;
      int samples;
    };
    std::deque<Pushed> pending;
    size_t sent = 0;
    auto collect = [&] {
      while (!pending.empty() && datacenter_PackageRefer(pending.front().pkg) == 2) {
        datacenter_PackageRelease(pending.front().pkg);
        datacenter_PackageRelease(pending.front().pkg);
        sent += static_cast<size_t>(pending.front().samples);
        pending.pop_front();
      }
      if (!pending.empty()) datacenter_PackageRelease(pending.front().pkg);
    };
    double next = hostapp::MonotonicSeconds();
    for (size_t at = 0; rc == 0 && at < pcm.size() && !g_talkError && !hostapp::StopRequested();
         at += kFrameSamples) {
      int samples = static_cast<int>(std::min<size_t>(kFrameSamples, pcm.size() - at));
      void *pkg = datacenter_CreatePackage(4 + samples);
      if (pkg == nullptr) break;
      datacenter_PackageRefer(pkg);
      uint8_t *d = static_cast<uint8_t *>(pkg) + DATACENTER_PACK_HEAD;
      d[0] = 0x01;
      d[1] = static_cast<uint8_t>(law);
      d[2] = static_cast<uint8_t>(samples);
      d[3] = static_cast<uint8_t>(samples >> 8);
      // The file's own bytes when the camera takes its law.
      for (int i = 0; i < samples; ++i)
        d[4 + i] = law == fileLaw ? g711[at + i] : law == kOwnUlaw ? LinearToUlaw(pcm[at + i]) : LinearToAlaw(pcm[at + i]);
      uint32_t bytes = static_cast<uint32_t>(4 + samples);
      std::memcpy(pkg, &bytes, sizeof bytes);
      datacenter_PushPackage(pkg, centre);
      pending.push_back({pkg, samples});
      collect();
      next += samples / 8000.0;
      double wait = next - hostapp::MonotonicSeconds();
      if (wait > 0) usleep(static_cast<useconds_t>(wait * 1e6));
    }
    // The talk thread drains the fifo; the plug-in then sends the rest of
    // its batch before the stop's TEARDOWN.
    double drained = hostapp::MonotonicSeconds() + 10;
    for (collect(); !pending.empty() && !g_talkError && hostapp::MonotonicSeconds() < drained; collect())
      usleep(20000);
    for (const Pushed &p : pending) datacenter_PackageRelease(p.pkg);
    if (!pending.empty()) std::printf("talk: %zu packages were not taken by the talk thread\n", pending.size());
    pending.clear();
    std::printf("talk: sent %zu bytes of %s (%.2f s)%s\n", sent, law == kOwnUlaw ? "g711u" : "g711a", sent / 8000.0,
                g_talkError ? "; the camera ended the talk" : "");
    if (g_talkError) rc = 3;
    doCmd(IPCHAN_CMD_TALK_STOP, nullptr, c);
  }
  api.destroy(c);
  api.uninit();
  datacenter_Destroy(centre);
  std::printf("stopped\n");
  return rc;
}

}  // namespace

QXHOSTAPP_COMMAND(talk, "talk",
                  "[--type g711a|g711u] [--udp] [--user USER] [--password PASS] [--seconds N] [--lib PATH] "
                  "CAMERA FILE: sends a WAV (8 kHz mono A-law, mu-law or PCM) or raw G.711 file to the "
                  "camera's audio back-channel through the manager and reports what the camera acknowledged",
                  TalkCommand);
