// End-to-end harness of the ONVIF plug-in: a private network namespace,
// the frame packages the plug-in hands over, and their comparison with what
// the server's encoders produced.
#ifndef ONVIF_E2E_SUPPORT_H
#define ONVIF_E2E_SUPPORT_H

#include <stdint.h>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace e2e {

using Bytes = std::vector<uint8_t>;

// Enters a network namespace of its own (loopback up, multicast on, the
// 224.0.0.0/4 route on lo). Call before any thread exists; later calls
// answer the first result.
bool EnterNetns(std::string *why);

// A helper process running a shell command (output to `log`); stopped
// with SIGTERM when it goes.
class Process {
 public:
  Process(const std::string &command, const std::string &log);
  ~Process();
  pid_t pid() const { return pid_; }
  void Signal(int sig);

 private:
  pid_t pid_ = -1;
};

// A second network namespace for a peer, joined to ours by a veth pair:
// multicast senders and receivers cannot share one host's ports when the
// sender binds them without SO_REUSEADDR (GStreamer's RTSP server does).
// Peer side 192.0.2.2, our side 192.0.2.1, 224.0.0.0/4 routed over the pair.
struct PeerNetns {
  static const char *PeerAddress() { return "192.0.2.2"; }
  // Wraps a command so that it runs in the peer namespace once the link is
  // there.
  static std::string Wrap(const std::string &command);
  // Called with the wrapped command's process: makes the link; true on
  // success.
  static bool Link(pid_t peer, std::string *why);
  // Command prefix that runs a command in the namespace of `peer`.
  static std::string Enter(pid_t peer) { return "nsenter -t " + std::to_string(peer) + " -n"; }
};

// Writes the fake ONVIF camera's configuration (camera.json in the test's
// work dir) for a camera on `host`:`port` that hands out `rtsp` as its
// stream address; answers the file's path. The camera writes camera.port
// once it listens and logs its requests to camera.log.
std::string CameraConfig(const std::string &host, int port, const std::string &rtsp);

// True when the GStreamer RTSP server, its encoders and ffmpeg are there.
bool ToolsAvailable(std::string *why);

// One delivered frame, split by its header.
struct Frame {
  int packageType = -1;  // bytes 6-7 of the package
  uint8_t type = 0;      // u8FrameType
  uint32_t number = 0, timeStamp = 0;
  uint16_t audioNum = 0, audioLen = 0;
  uint8_t audioType = 0;
  Bytes video, audio;  // audio blocks as they are, heads included
};

// Checks the layout of a package (word 0, type, header, sizes, trailer) and
// splits it; empty on success, else what is wrong.
std::string ParsePackage(const uint8_t *package, Frame *out);

// Packages seen by a data callback, parsed on arrival.
class Capture {
 public:
  void Add(const void *package);
  size_t Count();
  std::vector<Frame> Frames();
  std::vector<std::string> Faults();
  size_t KeyFrames();

 private:
  std::mutex lock_;
  std::vector<Frame> frames_;
  std::vector<std::string> faults_;
};

enum class Video { H264, H265, Mjpeg };
enum class Audio { None, Pcma, Pcmu, Aac, Dvi4 };

// The per-frame rules beyond the layout: audio type code and block heads,
// start codes and the time block on key frames, numbering and time stamps.
std::string CheckFrames(const std::vector<Frame> &frames, Video v, Audio a);

// Strips the frame headers; from the first key frame on the video must decode
// to a contiguous run of the reference's pictures, one per frame (framemd5
// of ffmpeg). `refs` are candidate reference files; `minFrames` pictures at
// least.
std::string CompareVideo(const std::vector<Frame> &frames, Video v, const std::vector<std::string> &refs,
                         size_t minFrames);

// Audio bytes with the block heads stripped (ADTS payloads for AAC) must be a
// contiguous run of the reference; `minBytes` at least.
std::string CompareAudio(const std::vector<Frame> &frames, Audio a, const std::vector<std::string> &refs,
                         size_t minBytes);

// Files of `dir` whose names start with `prefix` and end with `suffix`.
std::vector<std::string> Files(const std::string &dir, const std::string &prefix, const std::string &suffix);

}  // namespace e2e

#endif
