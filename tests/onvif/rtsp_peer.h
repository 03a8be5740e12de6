// Peers of the RTSP tests: the scripted server and GStreamer's RTSP server,
// each a process of its own on 127.0.0.2, and a channel object to drive.
#ifndef ONVIF_TEST_RTSP_PEER_H
#define ONVIF_TEST_RTSP_PEER_H

#include <sys/types.h>

#include <string>

#include "plugin/onvif_types.h"
#include "qx_peer.h"

using namespace onvif;

namespace rtsptest {

using Peer = qxtest::PeerScript;

inline bool GstAvailable(std::string *why) { return qxtest::GstRtspAvailable(why); }

// A device row, device record and one channel object, owned together.
struct Channel {
  Channel(int connectType, const char *user, const char *password);
  ~Channel();
  TNvsItemCtrl row{};
  TNvsCtrl *dev = nullptr;
  TVChan *chan = nullptr;
  // RtspInit and rtsp_connect on the URL; 0 or -1.
  int Open(const std::string &url);
  // OPTIONS, DESCRIBE, SETUP, keep-open datagrams and PLAY; -1 at the first
  // failure, with the step's number in *step.
  int Play(int *step = nullptr);
  void Close();
  bool open_ = false;
};

// Starts the connection layer once per process.
void StartLayer();

}  // namespace rtsptest

#endif
