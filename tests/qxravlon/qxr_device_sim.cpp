/*
 * Gives tests a simulated device to talk to, media frames for it to send, and a record of what the
 * host callbacks received. DeviceSim runs a peer script, steers it over a separate control port
 * and learns what arrived there by reading the script's log. The frame builders derive sizes and
 * bytes from the frame number or index alone, so a test can rebuild the expected data. The
 * callbacks are static and share lists and counters under one mutex; these grow until Reset, so a
 * test that needs exact counts calls it first.
 */
#include "qxr_device_sim.h"

#include <mutex>

#include "qxravlon_devcmd.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "plugkit/frame_package.h"
#include "qx_test.h"

namespace qxrtest {

DeviceSim::DeviceSim(const std::string &options) : peer_("qxr_device.py", options, "--log {log}") {
  // control_ keeps its 0 here, so ok() stays false.
  if (!peer_.ok()) return;
  // The port file holds "<port>\n<control port>\n"; PeerScript read the first.
  std::string base = peer_.logPath().substr(0, peer_.logPath().size() - 4);
  // Dropping the last four characters turns a path such as run.log into run, beside which run.port
  // lies.
  std::istringstream in(qxtest::ReadFile(base + ".port"));
  int port = 0;
  in >> port >> control_;
}

// Opens a new connection for each command. An empty string comes back when the connection or the
// write fails, so it cannot be told apart from an empty answer line.
std::string DeviceSim::Control(const std::string &line) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(control_));
  inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    std::string msg = line + "\n";
    if (write(fd, msg.data(), msg.size()) == static_cast<ssize_t>(msg.size())) {
      // Reading byte by byte stops exactly at the newline; a closed connection ends the answer
      // too.
      char c;
      while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
    }
  }
  close(fd);
  return answer;
}

std::vector<std::string> DeviceSim::Log() const {
  std::vector<std::string> lines;
  std::istringstream in(peer_.log());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> DeviceSim::Texts() const {
  std::vector<std::string> out;
  for (const std::string &l : Log()) {
    std::istringstream f(l);
    std::string conn, kind, len, text;
    std::getline(f, conn, '\t');
    std::getline(f, kind, '\t');
    std::getline(f, len, '\t');
    // Without a delimiter this takes the rest of the line, so the text field may hold anything but
    // a newline.
    std::getline(f, text);
    if (kind != "cmd") continue;
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
      // A backslash takes the next character with it: t, n and r become control characters and
      // others stand for themselves, so a doubled backslash gives one. A lone backslash at the end
      // is kept.
      if (text[i] == '\\' && i + 1 < text.size()) {
        char n = text[++i];
        plain += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
      } else {
        plain += text[i];
      }
    }
    out.push_back(plain);
  }
  return out;
}

// The frame size covers header, video and audio but not the trailer, which is added to the buffer
// on top. Time stamps advance by 40 per frame, so frame 3 carries 120.
std::string MakeFrame(uint32_t frameNo, int type, int video, int audioNum, int audioLen) {
  plugkit::FrameHead h;
  h.frameSize = static_cast<uint32_t>(plugkit::kFrameHeadLen + video + audioNum * audioLen);
  h.frameType = static_cast<uint8_t>(type);
  h.frameNo = frameNo;
  h.timeStamp = frameNo * 40;
  h.videoLen = static_cast<uint32_t>(video);
  h.audioNum = static_cast<uint16_t>(audioNum);
  h.audioLen = static_cast<uint16_t>(audioLen);
  h.audioType = 2;
  std::string f(h.frameSize + plugkit::kFrameTrailerLen, '\0');
  unsigned char *p = reinterpret_cast<unsigned char *>(&f[0]);
  plugkit::WriteFrameHead(p, h);
  // Starts behind the header so as not to overwrite it, and fills audio as well as video. At the
  // same offset, consecutive frames differ by 7 modulo 256, so swapped frames are noticed.
  for (uint32_t i = plugkit::kFrameHeadLen; i < h.frameSize; ++i) p[i] = static_cast<unsigned char>(i * 31 + frameNo * 7);
  plugkit::WriteFrameTrailer(p + h.frameSize, h.frameSize);
  return f;
}

// Sizes vary but repeat from run to run: with 100 to 199, index 1 gives 100 + 7919 % 100 = 119 and
// index 2 gives 138. Index 0 is an I-frame, type 0. gop must not be 0, nor maxVideo below
// minVideo.
std::vector<std::string> MakeFrames(int count, int gop, int minVideo, int maxVideo, uint32_t firstNo) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const int video = minVideo + (i * 7919) % (maxVideo - minVideo + 1);
    out.push_back(MakeFrame(firstNo + static_cast<uint32_t>(i), i % gop == 0 ? 0 : 1, video));
  }
  return out;
}

bool WriteFrames(const std::string &path, const std::vector<std::string> &frames) {
  std::string all;
  for (const std::string &f : frames) all += f;
  return qxtest::WriteFile(path, all);
}

namespace {
std::mutex g_hostLock;
std::vector<std::string> g_files, g_pieces;
int g_queryEnds = 0, g_vodClosed = 0;
}  // namespace

// The entries argument is the address of an array of count records. Names are appended, so an
// answer delivered in several calls adds up.
int HostCallbacks::Entries(intptr_t, intptr_t entries, intptr_t count, intptr_t) {
  std::lock_guard<std::mutex> g(g_hostLock);
  for (intptr_t i = 0; i < count; ++i) g_files.push_back(reinterpret_cast<const RecFileInfo *>(entries)[i].m_cFileName);
  return 0;
}
int HostCallbacks::End(intptr_t, intptr_t, intptr_t) {
  std::lock_guard<std::mutex> g(g_hostLock);
  ++g_queryEnds;
  return 0;
}
// Copies the bytes and keeps one element per call, so tests can see where the pieces were divided.
int HostCallbacks::VodData(int, int, const void *d, int len, ::VideoChannel *) {
  std::lock_guard<std::mutex> g(g_hostLock);
  g_pieces.emplace_back(static_cast<const char *>(d), static_cast<size_t>(len));
  return 0;
}
int HostCallbacks::VodMsg(int, int, int msg) {
  std::lock_guard<std::mutex> g(g_hostLock);
  if (msg == NVS_VOD_MSG_CLOSED) ++g_vodClosed;
  return 0;
}
// The getters return copies made under the lock, so a caller can go through them while callbacks
// still append.
std::vector<std::string> HostCallbacks::Files() {
  std::lock_guard<std::mutex> g(g_hostLock);
  return g_files;
}
int HostCallbacks::QueryEnds() {
  std::lock_guard<std::mutex> g(g_hostLock);
  return g_queryEnds;
}
std::vector<std::string> HostCallbacks::Pieces() {
  std::lock_guard<std::mutex> g(g_hostLock);
  return g_pieces;
}
int HostCallbacks::VodClosed() {
  std::lock_guard<std::mutex> g(g_hostLock);
  return g_vodClosed;
}
void HostCallbacks::Reset() {
  std::lock_guard<std::mutex> g(g_hostLock);
  g_files.clear();
  g_pieces.clear();
  g_queryEnds = 0;
  g_vodClosed = 0;
}

}  // namespace qxrtest
