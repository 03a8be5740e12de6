/*
 * Drives one plug-in channel through an RTSP session for the tests. The constructor builds the
 * device and channel records, Open starts the connection layer and connects, Play sends the
 * requests in order, and Close undoes Open. The destructor runs Close and the media reset before
 * it frees both records, which the Channel owns.
 */
#include "rtsp_peer.h"

#include <stdlib.h>
#include <string.h>

#include "plugin/onvif_core.h"
#include "qx_test.h"
#include "plugin/rtsp_client.h"

using namespace onvif;

namespace rtsptest {

Channel::Channel(int connectType, const char *user, const char *password) {
  dev = static_cast<TNvsCtrl *>(calloc(1, sizeof(TNvsCtrl)));
  chan = static_cast<TVChan *>(calloc(1, sizeof(TVChan)));
  strncpy(dev->m_tNvsInfo.m_strUserName, user, sizeof(dev->m_tNvsInfo.m_strUserName) - 1);
  strncpy(dev->m_tNvsInfo.m_strUserPsw, password, sizeof(dev->m_tNvsInfo.m_strUserPsw) - 1);
  strcpy(dev->m_pcConnectIp, "127.0.0.2");
  NvsPublishAddress(dev);  // as a bind does
  row.m_ptNvsItem = dev;
  chan->m_ptItem = &row;
  chan->m_iConnectType = connectType;
  // 0 is a valid RTP payload type, so -1 stands for none known.
  chan->m_iH264Pt = chan->m_iH265Pt = -1;
  for (int &e : chan->m_tVideoParam.m_iAEncList) e = -1;
  GuardInit(&chan->m_tLock);
  OnvifMediaInit(chan);
}

Channel::~Channel() {
  Close();
  OnvifMediaReset(chan);
  // Released connections are no longer served by the connection layer's
  // threads (their tasks are dropped with them), so the object can go.
  free(chan);
  free(dev);
}

int Channel::Open(const std::string &url) {
  StartLayer();
  strncpy(chan->m_pcRtspUri, url.c_str(), sizeof(chan->m_pcRtspUri) - 1);
  if (RtspInit(chan) != 0) return -1;
  // From here on Close has work to do, even if the connect below fails.
  open_ = true;
  return rtsp_connect(&chan->m_tRtspClient, chan->m_pcRtspUri, RTSP_USER_AGENT);
}

int Channel::Play(int *step) {
  int (*steps[])(TVChan *) = {RtspSendOptions, RtspSendDescribe, RtspSendSetup, RtspSendInvalidData,
                              RtspSendPlay};
  for (int i = 0; i < 5; ++i) {
    if (steps[i](chan) != 0) {
      // 0 is OPTIONS and 4 is PLAY.
      if (step) *step = i;
      return -1;
    }
  }
  if (step) *step = 5;
  return 0;
}

void Channel::Close() {
  if (!open_) return;
  // Cleared first, so the Close of the destructor does nothing after an explicit one.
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
  if (!started) started = OnvifConnectionLayerStart() == 0;
}

}  // namespace rtsptest
