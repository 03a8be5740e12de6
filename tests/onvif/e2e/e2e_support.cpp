/*
 * Gives the end-to-end tests a private network, peer programs run as child processes, and the
 * checks on what reached the host. A package goes through Capture::Add to ParsePackage and is kept
 * as a frame or as a fault text, under the capture's lock. The test then takes copies: CheckFrames
 * checks them one after another, and CompareVideo and CompareAudio look for the received media as
 * one unbroken run in the server's reference files. These checks return an empty string for a pass
 * and otherwise the first fault found. For a peer in its own namespace, the command from
 * PeerNetns::Wrap must be started before Link is called with its process id.
 */
#include "e2e_support.h"

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <algorithm>
#include <sstream>

#include "qx_test.h"

namespace e2e {

namespace {

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Works byte by byte, so neither alignment nor the host's byte order matters. The top byte is
// widened to unsigned first, because 0x80 or more shifted by 24 would not fit an int.
uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// 2093056 bytes. ParsePackage tests the size against this before using it to find the trailer.
const uint32_t kMaxFrame = 0x1ff000;

// Accepts only the four-byte form; the shorter 00 00 01 does not count.
bool StartCode(const Bytes &b, size_t at) {
  return b.size() >= at + 4 && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0 && b[at + 3] == 1;
}

// Each byte leaves a space behind it, the last one too, and messages that go on after the dump
// rely on that.
std::string Hex(const uint8_t *p, size_t n) {
  std::string o;
  char t[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(t, sizeof t, "%02x ", p[i]);
    o += t;
  }
  return o;
}

bool WriteBytes(const std::string &path, const Bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size();
  // Buffered data may only reach the file in fclose, so its result counts as well. It stands first
  // so that the file is closed even after a short write.
  return fclose(f) == 0 && ok;
}

Bytes ReadBytes(const std::string &path) {
  std::string s = qxtest::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

// Single quotes keep the shell from reading anything inside. A quote in the text closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Shell(const std::string &s) {
  std::string o = "'";
  for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return o + "'";
}

// Picture digests of a raw stream, in decoding order; `error` gets ffmpeg's
// complaints.
std::vector<std::string> FrameMd5(const std::string &file, Video v, std::string *error) {
  const char *fmt = v == Video::H264 ? "h264" : v == Video::H265 ? "hevc" : "mjpeg";
  std::string errFile = file + ".err";
  int status = 0;
  // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the rate, which the
  // comparison of frame and picture counts depends on. Its messages go to a file because a damaged
  // stream can draw complaints and still end with status 0.
  std::string out = qxtest::Run(std::string("ffmpeg -nostdin -v error -f ") + fmt + " -i " + Shell(file) +
                                    " -fps_mode passthrough -f framemd5 - 2> " + Shell(errFile),
                                &status);
  *error = qxtest::ReadFile(errFile);
  // Callers take an empty error for success, so a silent failure needs a text.
  if (status != 0 && error->empty()) *error = "ffmpeg failed";
  std::vector<std::string> md5;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Lines with # are framemd5's header. In the others the digest is the last comma-separated
    // field.
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string d = line.substr(comma + 1);
    d.erase(0, d.find_first_not_of(' '));
    md5.push_back(d);
  }
  return md5;
}

// True when `got` occurs in `ref` without gaps: 2 3 is a run of 1 2 3 4, but 2 4 is not. An empty
// `got` is refused, since std::search would find it anywhere and nothing received would pass.
template <typename T>
bool IsRunOf(const std::vector<T> &ref, const std::vector<T> &got) {
  if (got.empty()) return false;
  return std::search(ref.begin(), ref.end(), got.begin(), got.end()) != ref.end();
}

// The access units of an ADTS stream (headers stripped); false on a broken
// header.
bool AdtsUnits(const Bytes &b, std::vector<Bytes> *units, int *rateIndex) {
  size_t at = 0;
  while (at < b.size()) {
    // Seven bytes are the shortest header. The mask 0xF6 demands the sync bits and a zero layer
    // but leaves the version and protection bits free, so F0, F1, F8 and F9 pass.
    if (b.size() - at < 7 || b[at] != 0xFF || (b[at + 1] & 0xF6) != 0xF0) return false;
    // A clear protection bit means that a two-byte checksum follows the seven bytes.
    size_t head = (b[at + 1] & 1) ? 7 : 9;
    // The 13-bit length spans three bytes and includes the header: with 80 20 1F in bytes 3 to 5
    // it is 0x20 << 3, or 256.
    size_t len = static_cast<size_t>(b[at + 3] & 3) << 11 | b[at + 4] << 3 | b[at + 5] >> 5;
    // A length below the header's would give an inverted range, and zero would keep the loop in
    // place for good.
    if (len < head || at + len > b.size()) return false;
    if (rateIndex) *rateIndex = (b[at + 2] >> 2) & 0xF;
    units->emplace_back(b.begin() + at + head, b.begin() + at + len);
    at += len;
  }
  return true;
}

}  // namespace

bool EnterNetns(std::string *why) {
  // -1 is not yet tried, 0 failed, 1 inside. The attempt is made once, because a second unshare
  // would move the caller into another, empty namespace.
  static int state = -1;
  static std::string reason;
  if (state < 0) {
    state = 0;
    if (geteuid() != 0) {
      reason = "needs root for a private network namespace";
    } else if (unshare(CLONE_NEWNET) != 0) {
      reason = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
    } else if (system("ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo") != 0) {
      reason = "could not set up loopback in the namespace (iproute2)";
    } else {
      state = 1;
    }
  }
  // The reason is empty on success, so this also clears an old text in `why`.
  if (why) *why = reason;
  return state == 1;
}

Process::Process(const std::string &command, const std::string &log) {
  // Built before the fork: in the child of a program with threads, allocating memory could hang on
  // a lock that another thread held.
  std::string cmd = command + " > " + Shell(log) + " 2>&1";
  pid_ = fork();
  if (pid_ == 0) {
    // This setting outlasts the exec, so the program is killed even when the test dies without
    // running destructors. It is tied to the thread that forked, which therefore has to live as
    // long as the peer is needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    // After a failed exec, _exit ends the child without running the test program's exit handlers
    // or flushing its copied output buffers.
    _exit(127);
  }
}

Process::~Process() {
  // A failed fork leaves -1, and kill with -1 would signal every process it may reach.
  if (pid_ <= 0) return;
  // A peer stopped through Signal would not act on SIGTERM until continued, and waitpid would then
  // wait for ever.
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void Process::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

std::string PeerNetns::Wrap(const std::string &command) {
  // The loop waits for Link to put veth1 into this namespace, which can happen only once the
  // namespace exists. The && chain starts the command only after the address and the routes are
  // set.
  std::string setup =
      "while ! ip link show veth1 >/dev/null 2>&1; do sleep 0.05; done;"
      " ip link set lo up && ip addr add 192.0.2.2/24 dev veth1 && ip link set veth1 up multicast on"
      " && ip route add 224.0.0.0/4 dev veth1 && " +
      command;
  // The shell, unshare and the inner shell replace one another in a single process, so the id from
  // fork is the one whose namespace Link looks up.
  return "exec unshare -n sh -c " + Shell(setup);
}

bool PeerNetns::Link(pid_t peer, std::string *why) {
  // /proc/self is here the readlink process, which inherits the caller's namespace.
  std::string self = qxtest::Run("readlink /proc/self/ns/net");
  std::string path = "/proc/" + std::to_string(peer) + "/ns/net";
  // the peer's shell has moved once its namespace differs from ours
  if (!qxtest::WaitFor([&] { return qxtest::Run("readlink " + path) != self; },
                       std::chrono::milliseconds(10000))) {
    *why = "the peer never entered its namespace";
    return false;
  }
  int status = 0;
  // Creates both ends at once, with veth1 placed directly in the peer's namespace. The route uses
  // replace because EnterNetns has already sent multicast to loopback, and add would fail on it.
  qxtest::Run("ip link add veth0 type veth peer name veth1 netns " + std::to_string(peer) +
                  " && ip addr add 192.0.2.1/24 dev veth0 && ip link set veth0 up multicast on"
                  " && ip route replace 224.0.0.0/4 dev veth0",
              &status);
  if (status != 0) *why = "could not link the peer's namespace";
  return status == 0;
}

// Looks up the listed encoders and payloaders as well as the server library, so a missing
// GStreamer plug-in skips a test up front and does not show up later as a stream that never
// starts.
bool ToolsAvailable(std::string *why) {
  int status = 0;
  qxtest::Run("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer','1.0');"
              "from gi.repository import Gst, GstRtspServer; Gst.init(None);"
              "import sys; sys.exit(0 if all(Gst.ElementFactory.find(e) for e in "
              "('x264enc','x265enc','jpegenc','alawenc','mulawenc','voaacenc','aacparse',"
              "'rtpjpegpay','rtpmp4gpay','rtppcmapay','rtppcmupay')) else 3)\" 2>/dev/null"
              " && ffmpeg -version >/dev/null 2>&1",
              &status);
  if (status != 0 && why) *why = "GStreamer RTSP server, its encoders or ffmpeg not installed";
  return status == 0;
}

// A package is 8 bytes of prefix, a 32-byte header, video, audio blocks and an 8-byte trailer.
// With 1000 video bytes and two audio blocks of 164 the frame size is 32 + 1000 + 328 = 1360 and
// word 0 is 1368. On a fault the frame is filled only in part and must be dropped.
std::string ParsePackage(const uint8_t *pkg, Frame *f) {
  uint32_t written = Le32(pkg);
  f->packageType = static_cast<int16_t>(Le16(pkg + 6));
  const uint8_t *d = pkg + 8;
  if (written < 40) return "word 0 below a header and trailer: " + std::to_string(written);
  if (Le32(d) != 0x02000000) return "magic " + Hex(d, 4);
  uint32_t size = Le32(d + 4);
  if (size > kMaxFrame) return "frame size above the bound: " + std::to_string(size);
  if (written != size + 8) return "word 0 " + std::to_string(written) + " for frame size " + std::to_string(size);
  f->type = d[8];
  if (f->type > 1) return "frame type " + std::to_string(f->type);
  if (f->packageType != f->type) return "package type differs from the frame type";
  if (d[9] || d[10] || d[11] || d[29] || d[30] || d[31]) return "reserved header bytes set: " + Hex(d, 32);
  f->number = Le32(d + 12);
  f->timeStamp = Le32(d + 16);
  uint32_t videoLen = Le32(d + 20);
  f->audioNum = Le16(d + 24);
  f->audioLen = Le16(d + 26);
  f->audioType = d[28];
  // Summed in 64 bits, since a video length of 0xFFFFFFE0 plus 32 would wrap to 0 in 32 bits. Once
  // the sum equals the size, both copies below stay inside the frame.
  uint64_t want = 32ull + videoLen + static_cast<uint64_t>(f->audioNum) * f->audioLen;
  if (want != size) return "frame size " + std::to_string(size) + " for parts " + std::to_string(want);
  const uint8_t *t = d + size;
  uint32_t total = size + 8;
  // The total is stored as its high half and then its low half, each little-endian: 0x00012345
  // appears as 01 00 45 23.
  if (memcmp(t, "FEOF", 4) != 0 || Le16(t + 4) != (total >> 16) || Le16(t + 6) != (total & 0xFFFF))
    return "trailer " + Hex(t, 8) + "for frame size " + std::to_string(size);
  f->video.assign(d + 32, d + 32 + videoLen);
  f->audio.assign(d + 32 + videoLen, d + size);
  return std::string();
}

void Capture::Add(const void *package) {
  Frame f;
  // Parsed before the lock is taken, so readers wait only for the store.
  std::string fault = ParsePackage(static_cast<const uint8_t *>(package), &f);
  std::lock_guard<std::mutex> l(lock_);
  // Frames and faults together give the package's place in order of arrival, counted from 0.
  if (!fault.empty())
    faults_.push_back("package " + std::to_string(frames_.size() + faults_.size()) + ": " + fault);
  else
    frames_.push_back(std::move(f));
}

size_t Capture::Count() {
  std::lock_guard<std::mutex> l(lock_);
  return frames_.size();
}

size_t Capture::KeyFrames() {
  std::lock_guard<std::mutex> l(lock_);
  return std::count_if(frames_.begin(), frames_.end(), [](const Frame &f) { return f.type == 0; });
}

// Returns a copy, so the checks can work on it while packages still arrive.
std::vector<Frame> Capture::Frames() {
  std::lock_guard<std::mutex> l(lock_);
  return frames_;
}

std::vector<std::string> Capture::Faults() {
  std::lock_guard<std::mutex> l(lock_);
  return faults_;
}

std::string CheckFrames(const std::vector<Frame> &frames, Video v, Audio a) {
  // Indexed by the numeric value of Audio, so the order must follow that enum.
  const int code[] = {0, 1, 2, 22, 3};
  int seiResidue = -1, plainRun = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame &f = frames[i];
    std::string at = "frame " + std::to_string(i) + " (no " + std::to_string(f.number) + "): ";
    if (a != Audio::None && f.audioType != code[static_cast<int>(a)])
      return at + "audio type " + std::to_string(f.audioType);
    if (a == Audio::Aac) {
      if (f.audioNum > 1 || (f.audioNum == 0 && f.audioLen != 0)) return at + "AAC comes as one block";
    } else {
      for (size_t b = 0; b < f.audioNum; ++b) {
        const uint8_t *h = f.audio.data() + b * f.audioLen;
        // The head is 00 01 and then half the payload length, little-endian: a block of 164 bytes
        // has 160 of payload and starts 00 01 50 00.
        if (f.audioLen < 4 || h[0] != 0 || h[1] != 1 || Le16(h + 2) != (f.audioLen - 4) / 2)
          return at + "audio block head " + Hex(h, 4) + "for blocks of " + std::to_string(f.audioLen);
      }
    }
    if (v == Video::Mjpeg) {
      if (f.video.size() < 2 || f.video[0] != 0xFF || f.video[1] != 0xD8) return at + "no JPEG start";
      if (f.type != 0) return at + "JPEG pictures are key frames";
    } else {
      if (!StartCode(f.video, 0)) return at + "video without a start code: " + Hex(f.video.data(), 8);
      // every key frame opens with the time block
      static const uint8_t sei264[] = {0, 0, 0, 1, 0x06, 0xF0, 0x10, 'Q', 'X', 'S', 'T'};
      static const uint8_t sei265[] = {0, 0, 0, 1, 0x4E, 0x01, 0xF0, 0x10, 'Q', 'X', 'S', 'T'};
      const uint8_t *sei = v == Video::H264 ? sei264 : sei265;
      size_t n = v == Video::H264 ? sizeof sei264 : sizeof sei265;
      bool hasSei = f.video.size() >= n && memcmp(f.video.data(), sei, n) == 0;
      if (f.type == 0 && !hasSei) return at + "key frame without the time block: " + Hex(f.video.data(), 12);
      // other frames carry it on every fifth frame made
      if (f.type != 0) {
        // The first non-key frame with the block sets the rhythm. If it is number 12, the residue
        // is 2: 17 and 22 must carry the block, and 13 to 16 must not unless they are key frames.
        if (hasSei && seiResidue < 0) seiResidue = static_cast<int>(f.number % 5);
        if (seiResidue >= 0 && hasSei != (static_cast<int>(f.number % 5) == seiResidue))
          return at + (hasSei ? "time block off the fifth-frame rhythm" : "fifth frame without the time block");
        // Catches a stream whose non-key frames never carry the block, where no residue would ever
        // be set.
        if (!hasSei && ++plainRun >= 5) return at + "five frames in a row without the time block";
        if (hasSei) plainRun = 0;
      } else {
        plainRun = 0;
      }
    }
    if (i > 0) {
      const Frame &p = frames[i - 1];
      if (f.number != p.number + 1)
        return at + "frame numbers " + std::to_string(p.number) + " then " + std::to_string(f.number);
      // The difference is unsigned, so a stamp that goes backwards becomes a huge step and fails,
      // while a wrap past the 32-bit end still gives the true distance.
      uint32_t step = f.timeStamp - p.timeStamp;
      if (step < 30 || step > 50)
        return at + "time stamps " + std::to_string(p.timeStamp) + " then " + std::to_string(f.timeStamp);
    }
  }
  return std::string();
}

std::string CompareVideo(const std::vector<Frame> &frames, Video v, const std::vector<std::string> &refs,
                         size_t minFrames) {
  Bytes stream;
  size_t count = 0;
  bool started = false;
  for (const Frame &f : frames) {
    // Decoding can only begin at a key frame, so whatever precedes the first one is left out and
    // not counted.
    started = started || f.type == 0;
    if (!started) continue;
    stream.insert(stream.end(), f.video.begin(), f.video.end());
    // A JPEG without its end marker gets one, so that the joined pictures stay separate for the
    // decoder.
    if (v == Video::Mjpeg && (f.video.size() < 2 || f.video[f.video.size() - 2] != 0xFF ||
                              f.video.back() != 0xD9)) {
      stream.push_back(0xFF);
      stream.push_back(0xD9);
    }
    ++count;
  }
  if (count < minFrames) return "only " + std::to_string(count) + " frames from the first key frame on";
  std::string file = qxtest::WorkDir() + "/received.video";
  if (!WriteBytes(file, stream)) return "cannot write " + file;
  std::string err;
  std::vector<std::string> got = FrameMd5(file, v, &err);
  if (!err.empty()) return "the received stream does not decode cleanly: " + err.substr(0, 300);
  // A frame that yields no picture, or more than one, would shift the match against the reference,
  // so the counts must agree first.
  if (got.size() != count)
    return std::to_string(count) + " frames decode to " + std::to_string(got.size()) + " pictures";
  for (const std::string &r : refs) {
    // Errors in a reference are passed over: its pictures still serve if they contain the whole
    // run. The run must lie within a single file.
    std::vector<std::string> ref = FrameMd5(r, v, &err);
    if (IsRunOf(ref, got)) return std::string();
  }
  return std::to_string(got.size()) + " pictures are no run of the server's pictures (" +
         std::to_string(refs.size()) + " reference files)";
}

std::string CompareAudio(const std::vector<Frame> &frames, Audio a, const std::vector<std::string> &refs,
                         size_t minBytes) {
  if (a == Audio::Aac) {
    std::vector<Bytes> got;
    size_t bytes = 0;
    // The two rates start at different values, so they cannot agree unless both were read from
    // headers.
    int rate = -1;
    for (const Frame &f : frames)
      if (!AdtsUnits(f.audio, &got, &rate)) return "a frame's AAC block is no run of ADTS frames";
    for (const Bytes &u : got) bytes += u.size();
    if (bytes < minBytes) return "only " + std::to_string(bytes) + " AAC bytes";
    for (const std::string &r : refs) {
      std::vector<Bytes> ref;
      int refRate = -2;
      // A reference that breaks off in mid-frame is still used for the units read before the
      // break.
      if (AdtsUnits(ReadBytes(r), &ref, &refRate) || !ref.empty()) {
        if (IsRunOf(ref, got)) {
          // The units are compared without their headers, so a wrong sample rate would otherwise
          // go unnoticed.
          if (rate != refRate) return "ADTS sample rate index " + std::to_string(rate);
          return std::string();
        }
      }
    }
    return std::to_string(got.size()) + " AAC frames are no run of the server's";
  }
  Bytes got;
  for (const Frame &f : frames)
    for (size_t b = 0; b < f.audioNum; ++b) {
      // Skips the four-byte head. Blocks must be at least that long, which CheckFrames tests.
      const uint8_t *blk = f.audio.data() + b * f.audioLen;
      got.insert(got.end(), blk + 4, blk + f.audioLen);
    }
  if (got.size() < minBytes) return "only " + std::to_string(got.size()) + " audio bytes";
  for (const std::string &r : refs)
    if (IsRunOf(ReadBytes(r), got)) return std::string();
  return std::to_string(got.size()) + " audio bytes are no run of the server's";
}

std::vector<std::string> Files(const std::string &dir, const std::string &prefix, const std::string &suffix) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    // The length test stops prefix and suffix from sharing characters: h264_pcma.video has 15, but
    // "h264_pcma." and ".video" need 16.
    if (n.size() >= prefix.size() + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(dir + "/" + n);
  }
  closedir(d);
  // readdir gives no fixed order, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// Writes the fake camera's settings and returns the file's path. The file names are fixed within
// the work directory, so a second call there overwrites the first camera's settings.
std::string CameraConfig(const std::string &host, int port, const std::string &rtsp) {
  const std::string work = qxtest::WorkDir();
  const std::string base = "http://" + host + ":" + std::to_string(port);
  auto q = [](const std::string &t) { return "\"" + t + "\""; };
  const std::pair<const char *, std::string> vars[] = {
      {"TZ", "CST-8"},
      {"MAKER", "FakeCam"},
      {"MEDIA_XADDR", base + "/onvif/Media"},
      {"DEVICE_XADDR", base + "/onvif/device_service"},
      {"EVENTS_XADDR", base + "/onvif/Events"},
      {"IMAGING_XADDR", base + "/onvif/Imaging"},
      {"PTZ_XADDR", base + "/onvif/PTZ"},
      {"ANALYTICS_XADDR", base + "/onvif/Analytics"},
      {"BASE", base},
      {"RTSP_URI", rtsp}};
  std::string json;
  // The separator goes in front of each entry but the first, so no comma is left at the end.
  for (const auto &v : vars) json += (json.empty() ? "" : ", ") + q(v.first) + ": " + q(v.second);
  const std::string file = work + "/camera.json";
  qxtest::WriteFile(file, "{\"host\": " + q(host) + ", \"port\": " + std::to_string(port) +
                              ", \"port_file\": " + q(work + "/camera.port") + ", \"log\": " +
                              q(work + "/camera.log") + ", \"fixtures\": " + q(ONVIF_PEER_DIR "/fixtures") +
                              ", \"user\": \"admin\", \"password\": \"secret\", \"auth\": \"wsse\", \"vars\": {" +
                              json + "}}");
  return file;
}

}  // namespace e2e
