/*
 * Runs Python RTSP servers as child processes and drives a plug-in channel against them. A Peer
 * starts its script and waits for the file with the port, from which a test builds the URL. A
 * Channel then goes through Open, which initialises the client and connects, and Play, which sends
 * the requests in order. Close undoes Open, and the destructor calls it before setting the channel
 * object aside.
 */
#include "rtsp_peer.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "qx_test.h"
#include "onvif_core.h"
#include "rtsp_client.h"

namespace rtsptest {

Peer::Peer(const std::string &script, const std::string &before, const std::string &after) {
  static int seq = 0;
  std::string base = qxtest::WorkDir() + "/peer" + std::to_string(++seq);
  std::string portFile = base + ".port";
  log_ = base + ".log";
  std::string tail = after;
  size_t at = tail.find("{log}");
  if (at != std::string::npos) tail.replace(at, 5, log_);
  // exec makes the shell become the Python process, so pid_ is the server itself and the SIGTERM
  // of the destructor reaches it.
  std::string cmd = "exec /usr/bin/python3 " + std::string(ONVIF_PEERS_DIR) + "/" + script + " " + before + " " +
                    portFile + " " + tail + " > " + base + ".out 2>&1";
  pid_ = fork();
  if (pid_ == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  qxtest::WaitFor([&] { return qxtest::FileExists(portFile); }, std::chrono::milliseconds(30000));
  port_ = atoi(qxtest::ReadFile(portFile).c_str());
}

Peer::~Peer() {
  // A failed fork leaves -1 here, and kill(-1) would signal every process this user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string Peer::log() const { return qxtest::ReadFile(log_); }

bool GstAvailable(std::string *why) {
  int status = 0;
  qxtest::Run("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer','1.0');"
              "from gi.repository import Gst, GstRtspServer; Gst.init(None);"
              "import sys; sys.exit(0 if Gst.ElementFactory.find('x264enc') and "
              "Gst.ElementFactory.find('x265enc') else 3)\" 2>/dev/null",
              &status);
  if (status != 0 && why) *why = "GStreamer RTSP server, x264enc or x265enc not installed";
  return status == 0;
}

Channel::Channel(int connectType, const char *user, const char *password) {
  dev = static_cast<TNvsCtrl *>(calloc(1, sizeof(TNvsCtrl)));
  chan = static_cast<TVChan *>(calloc(1, sizeof(TVChan)));
  strncpy(dev->m_tNvsInfo.m_strUserName, user, sizeof(dev->m_tNvsInfo.m_strUserName) - 1);
  strncpy(dev->m_tNvsInfo.m_strUserPsw, password, sizeof(dev->m_tNvsInfo.m_strUserPsw) - 1);
  strcpy(dev->m_pcConnectIp, "127.0.0.2");
  row.m_ptNvsItem = dev;
  chan->m_ptItem = &row;
  chan->m_iConnectType = connectType;
  // calloc left 0, which is a valid RTP payload type, so -1 has to mark that none is known yet.
  chan->m_iH264Pt = chan->m_iH265Pt = -1;
  for (int &e : chan->m_tVideoParam.m_iAEncList) e = -1;
  GuardInit(&chan->m_tLock);
  OnvifMediaInit(chan);
}

Channel::~Channel() {
  Close();
  OnvifMediaReset(chan);
  // The plug-in never frees a channel object: a connection task queued
  // before the close may still run on it. Kept for the process, as there.
  // The list itself is never destroyed, so the objects stay reachable
  // until the very end (the leak check runs after static destructors).
  static std::mutex lock;
  static auto *kept = new std::vector<std::pair<TVChan *, TNvsCtrl *>>;
  // row is a member of this Channel and ends with it, so the kept object must not go on pointing
  // to it.
  chan->m_ptItem = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  kept->emplace_back(chan, dev);
}

int Channel::Open(const std::string &url) {
  StartLayer();
  strncpy(chan->m_pcRtspUri, url.c_str(), sizeof(chan->m_pcRtspUri) - 1);
  if (RtspInit(chan) != 0) return -1;
  // Set before the connect, so that Close also cleans up after a connect that failed.
  open_ = true;
  return rtsp_connect(&chan->m_tRtspClient, chan->m_pcRtspUri, RTSP_USER_AGENT);
}

int Channel::Play(int *step) {
  int (*steps[])(TVChan *) = {RtspSendOptions, RtspSendDescribe, RtspSendSetup, RtspSendInvalidData,
                              RtspSendPlay};
  for (int i = 0; i < 5; ++i) {
    if (steps[i](chan) != 0) {
      // The index counts from 0 for OPTIONS: a failed SETUP gives 2, and a complete run gives 5.
      if (step) *step = i;
      return -1;
    }
  }
  if (step) *step = 5;
  return 0;
}

void Channel::Close() {
  if (!open_) return;
  open_ = false;
  OnvifConnect *udp[] = {&chan->m_tVRtpConnect, &chan->m_tVRtcpConnect, &chan->m_tARtpConnect,
                         &chan->m_tARtcpConnect};
  for (OnvifConnect *c : udp)
    if (c->m_tLock.inited && !c->m_iReleased && c->Close) c->Close(c);
  RtspClose(&chan->m_tRtspClient);
  RtspUnInit(chan);
}

void StartLayer() {
  static bool started = false;
  // A failed start leaves the flag false, so the next call tries again.
  if (!started) started = OnvifConnectionLayerStart() == 0;
}

}  // namespace rtsptest
