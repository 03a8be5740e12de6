// The device simulator of tests/peers/qxr_device.py as the tests drive it,
// and frames of the system's layout for it to send. Needs nothing of the
// plug-in, so tests that load it through the manager use it too.
#ifndef QXR_DEVICE_SIM_H
#define QXR_DEVICE_SIM_H

#include <cstdint>
#include <string>
#include <vector>

#include "qx_peer.h"

struct VideoChannel;

namespace qxrtest {

class DeviceSim {
 public:
  explicit DeviceSim(const std::string &options = "");
  bool ok() const { return peer_.ok() && control_ > 0; }
  int devicePort() const { return peer_.port() - 1; }  // the recorder adds 1
  int listenPort() const { return peer_.port(); }
  // One control command; its answer line.
  std::string Control(const std::string &line);
  // Received frames as logged: "conn\tkind\tlen\ttext" lines.
  std::vector<std::string> Log() const;
  // Received command texts (escapes undone) of all connections.
  std::vector<std::string> Texts() const;

 private:
  qxtest::PeerScript peer_;
  int control_ = 0;
};

// A whole frame of the system's layout (header, video of `video` bytes
// whose content follows from the frame number, `audioNum` blocks of
// `audioLen` bytes, trailer).
std::string MakeFrame(uint32_t frameNo, int type, int video, int audioNum = 0, int audioLen = 0);
// `count` frames numbered from `firstNo`, an I-frame every `gop`, video
// sizes between minVideo and maxVideo.
std::vector<std::string> MakeFrames(int count, int gop, int minVideo, int maxVideo, uint32_t firstNo = 1);
bool WriteFrames(const std::string &path, const std::vector<std::string> &frames);

// What the host's record-query and playback callbacks received (one
// recorder per process; the callbacks take the record layouts of
// qxravlon_devcmd.h).
struct HostCallbacks {
  static int Entries(intptr_t id, intptr_t entries, intptr_t count, intptr_t total);
  static int End(intptr_t zero, intptr_t id, intptr_t code);
  static int VodData(int wire, int vodId, const void *data, int len, ::VideoChannel *vc);
  static int VodMsg(int wire, int vodId, int msg);
  static std::vector<std::string> Files();
  static int QueryEnds();
  static std::vector<std::string> Pieces();
  static int VodClosed();
  // Forgets what was received (the tests of a program share one process).
  static void Reset();
};

}  // namespace qxrtest

#endif
