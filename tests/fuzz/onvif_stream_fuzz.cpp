// Receive path of one ONVIF stream, as the data thread runs it: a session
// description with the input's format parameters, then RTP datagrams into
// the connections' FIFOs (UDP) or bytes into the RTSP connection's receive
// ring (TCP-interleaved, starting where the input says so the frames wrap
// the ring's end). Built once per payload format (FUZZ_* definitions).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "onvif_channel_fixture.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"
#include "qxhost_datacenter.h"

using namespace onvif;

#ifndef FUZZ_VIDEO_PT
#define FUZZ_VIDEO_PT 96
#endif
#ifndef FUZZ_VENC
// 21 and 23 select which payload type field the fixture fills (H.264 or H.265). A build that
// changes this must change FUZZ_VIDEO_NAME with it, or the session description names another codec
// than the channel is set to.
#define FUZZ_VENC 21
#endif
#ifndef FUZZ_AUDIO_PT
#define FUZZ_AUDIO_PT 8
#endif
#ifndef FUZZ_AENC
#define FUZZ_AENC 1
#endif
#ifndef FUZZ_AUDIO_NAME
#define FUZZ_AUDIO_NAME "PCMA/8000"
#endif
#ifndef FUZZ_VIDEO_NAME
#define FUZZ_VIDEO_NAME "H264/90000"
#endif
#ifndef FUZZ_TCP
#define FUZZ_TCP 0
#endif

namespace {

// Both callbacks discard what they are given: the harness watches for crashes and leaked packages,
// not for what is delivered.
int Event(TIpChan **, int, int, int, void *) { return 0; }
int Data(TIpChan **, int, void *, int, int) { return 0; }

TIpChan *Ip() {
  // Only the address matters: it gives the channel a non-null host handle.
  static int chan;
  return reinterpret_cast<TIpChan *>(&chan);
}

// Feeds bytes of any length through the ring, parsing only when it is full, so the caller must
// parse once more for what is left. The copy runs straight on from pToBuf and so relies on
// cbuf_write_room counting one unbroken stretch.
void Ring(TVChan *chan, const std::vector<uint8_t> &bytes) {
  cbuf *r = chan->m_tRtspConnect.m_ptRing;
  size_t at = 0;
  while (at < bytes.size()) {
    int room = cbuf_write_room(r);
    if (room <= 0) {
      AnalyseTcpData(chan);
      if (cbuf_write_room(r) <= 0) return;  // nothing taken: the rest is dropped
      continue;
    }
    int n = room < static_cast<int>(bytes.size() - at) ? room : static_cast<int>(bytes.size() - at);
    memcpy(r->buffer + r->pToBuf, bytes.data() + at, static_cast<size_t>(n));
    cbuf_write_advance(r, n);
    at += static_cast<size_t>(n);
  }
}

// The channel, built once (see onvif_channel_fixture.h).
struct Fixture {
  TNvsItemCtrl row{};
  TNvsCtrl dev{};
  TVChan chan;
  ChannelSnapshot fresh;

  Fixture() {
    OnvifSetDataCb(Data);
    OnvifSetEventCb(Event);
    InitVChannel(&chan);
    row.m_ptNvsItem = &dev;
    chan.m_ptItem = &row;
    chan.m_iConnectType = FUZZ_TCP ? 0 : 1;
    chan.m_iConnectStat = 2;
    chan.m_ptIpChan[0] = Ip();
    chan.m_iIpChanNum = 1;
    InitConnection(&chan.m_tRtspConnect, ONVIF_CONN_TCP, 0, &chan);
    chan.m_tRtspConnect.m_iState = 2;
    InitConnection(&chan.m_tVRtpConnect, ONVIF_CONN_UDP, 0, &chan);
    InitConnection(&chan.m_tARtpConnect, ONVIF_CONN_UDP, 0, &chan);
    chan.m_tVideoParam.m_iVencType = FUZZ_VENC;
    if (FUZZ_VENC == 21) chan.m_iH264Pt = FUZZ_VIDEO_PT;
    if (FUZZ_VENC == 23) chan.m_iH265Pt = FUZZ_VIDEO_PT;
    chan.m_tVideoParam.m_iAEnc = FUZZ_AENC;
    chan.m_iAudioPt = FUZZ_AUDIO_PT;
#ifdef FUZZ_LATM
    chan.m_iAacLatm = FUZZ_LATM;
#endif
    chan.m_tRtspClient.m_iVRtpChan = 0;
    chan.m_tRtspClient.m_iVRtcpChan = 1;
    chan.m_tRtspClient.m_iARtpChan = 2;
    chan.m_tRtspClient.m_iARtcpChan = 3;
    // Must stay last: Rewind returns the channel to the state copied here, so set-up done after it
    // would be lost after the first input.
    fresh.Take(chan);
  }

  // The releases go through pointers held in the channel, so they must come before Back overwrites
  // them. The device record lies outside the snapshot and is cleared by itself.
  void Rewind() {
    OnvifMediaReset(&chan);
    sdpplin_release(chan.m_tRtspClient.p_sdp);
    fresh.Back(&chan);
    dev = TNvsCtrl{};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Fixture &fx = *new Fixture;
  TVChan *chan = &fx.chan;
  FuzzInput in(data, size);

  uint8_t flags = in.Byte();
  std::vector<uint8_t> vfmtp = in.Piece(), afmtp = in.Piece();
  // c_str() ends each parameter text at its first NUL, but line breaks pass through, so an input
  // can add whole lines to the description.
  std::string sdp = "v=0\r\nm=video 0 RTP/AVP " + std::to_string(FUZZ_VIDEO_PT) + "\r\na=rtpmap:" +
                    std::to_string(FUZZ_VIDEO_PT) + " " FUZZ_VIDEO_NAME "\r\na=fmtp:" +
                    std::to_string(FUZZ_VIDEO_PT) + " " + std::string(vfmtp.begin(), vfmtp.end()).c_str() +
                    "\r\nm=audio 0 RTP/AVP " + std::to_string(FUZZ_AUDIO_PT) + "\r\na=rtpmap:" +
                    std::to_string(FUZZ_AUDIO_PT) + " " FUZZ_AUDIO_NAME "\r\na=fmtp:" +
                    std::to_string(FUZZ_AUDIO_PT) + " " + std::string(afmtp.begin(), afmtp.end()).c_str() + "\r\n";
  chan->m_tRtspClient.p_sdp = sdpplin_parse(sdp.c_str());
  OnvifMediaStart(chan);

  if (FUZZ_TCP) {
    cbuf *r = chan->m_tRtspConnect.m_ptRing;
    int wrapAt = in.U16() % 2048;
    // Equal positions keep the ring empty. With wrapAt 100, the first 100 bytes fill the ring to
    // its end and the next goes to its start; 0 leaves the positions of the set-up.
    if (wrapAt) r->pToBuf = r->pFromBuf = r->size - wrapAt;
    while (!in.Empty()) {
      Ring(chan, in.Piece());
      AnalyseTcpData(chan);
    }
  } else {
    while (!in.Empty()) {
      // Bit 0 picks audio, bit 1 keeps the input's payload type, bit 2 puts off parsing so
      // datagrams queue up. A value of 5 queues an audio datagram with its type rewritten; the
      // last datagram is parsed regardless.
      uint8_t how = in.Byte();
      std::vector<uint8_t> pkt = in.Piece();
      // The payload type is the stream's unless the input keeps its own.
      if (pkt.size() > 1 && !(how & 2))
        pkt[1] = static_cast<uint8_t>((pkt[1] & 0x80) | ((how & 1) ? FUZZ_AUDIO_PT : FUZZ_VIDEO_PT));
      OnvifConnect *to = (how & 1) ? &chan->m_tARtpConnect : &chan->m_tVRtpConnect;
      data_insert_head(to->m_ptRecvFifo, pkt.data(), static_cast<int>(pkt.size()));
      if (!(how & 4) || in.Empty()) AnalyseUdpData(chan);
    }
  }
  (void)flags;

  fx.Rewind();
  // Counted after the rewind, which first frees the blocks the input left queued or half read.
  if (qxhost_package_count() != 0) abort();  // a package leaked
  return 0;
}
