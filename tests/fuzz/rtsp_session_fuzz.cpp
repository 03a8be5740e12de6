// The ONVIF plug-in's RTSP client against a camera whose answers are the
// input: OPTIONS, DESCRIBE (session description and media selection),
// SETUP and PLAY, with the authentication challenges in the answers. The
// answers go into the RTSP connection's receive ring as the receiving
// worker puts them; the connection is closed, so a missing answer ends
// the step at once instead of waiting for it.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "onvif_channel_fixture.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"
#include "plugin/rtsp_client.h"

using namespace onvif;

namespace {

int Event(TIpChan **, int, int, int, void *) { return 0; }
int Connect(OnvifConnect *, const char *, int) { return 0; }
int Send(OnvifConnect *, const void *, int length) { return length; }

// The channel with its RTSP connection, built once (see
// onvif_channel_fixture.h); the session itself is opened per input.
struct Fixture {
  TNvsItemCtrl row{};
  TNvsCtrl dev{};
  TVChan chan;
  ChannelSnapshot fresh;

  Fixture() {
    OnvifSetEventCb(Event);
    strcpy(dev.m_tNvsInfo.m_strUserName, "admin");
    strcpy(dev.m_tNvsInfo.m_strUserPsw, "secret");
    InitVChannel(&chan);
    row.m_ptNvsItem = &dev;
    chan.m_ptItem = &row;
    chan.m_iConnectType = 0;
    strcpy(chan.m_pcRtspUri, "rtsp://127.0.0.2:554/cam");
    RtspInit(&chan);
    chan.m_tRtspConnect.Connect = Connect;
    chan.m_tRtspConnect.SendBuffer = Send;
    fresh.Take(chan);
  }

  // What RtspUnInit releases, but the connections go back as they were.
  void Rewind() {
    TRtspClient *c = &chan.m_tRtspClient;
    sdpplin_release(c->p_sdp);
    AuthStateFree(&c->m_tAuth);
    OnvifMediaReset(&chan);
    memset(chan.m_pcRtspBuf, 0, RTSP_LINE_MAX);  // as RtspInit leaves it
    fresh.Back(&chan);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Fixture &fx = *new Fixture;
  TVChan *chan = &fx.chan;
  OnvifConnect *conn = &chan->m_tRtspConnect;
  FuzzInput in(data, size);
  std::vector<uint8_t> answers = in.Rest();
  if (rtsp_connect(&chan->m_tRtspClient, chan->m_pcRtspUri, RTSP_USER_AGENT) == 0) {
    cbuf *r = conn->m_ptRing;
    int n = cbuf_write_room(r);
    if (n > static_cast<int>(answers.size())) n = static_cast<int>(answers.size());
    if (n > 0) memcpy(r->buffer + r->pToBuf, answers.data(), static_cast<size_t>(n));
    cbuf_write_advance(r, n);
    if (RtspSendOptions(chan) == 0 && RtspSendDescribe(chan) == 0 && RtspSendSetup(chan) == 0)
      RtspSendPlay(chan);
    conn->m_iState = 0;
  }
  RtspClose(&chan->m_tRtspClient);
  fx.Rewind();
  return 0;
}
