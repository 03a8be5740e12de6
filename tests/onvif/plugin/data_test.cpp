// Receive path of the plug-in: frames of a real RTSP server reach the
// manager's data callback over TCP-interleaved and UDP; the dispatch of
// datagrams and interleaved frames; heartbeat and forced key frames.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_report.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"
#include "plugin/rtsp_client.h"
#include "rtsp_peer.h"

using namespace onvif;

namespace {

using Bytes = std::vector<uint8_t>;

TIpChan *Ip(int n) {
  static int chans[16];
  return reinterpret_cast<TIpChan *>(&chans[n]);
}

std::mutex g_lock;
std::vector<std::pair<int, int>> g_events;
struct Delivery {
  int count;
  TIpChan *first;
  int type;
  Bytes package;  // word 0, hub bytes, payload
};
std::vector<Delivery> g_data;

int Record(TIpChan **, int, int kind, int id, void *) {
  std::lock_guard<std::mutex> l(g_lock);
  g_events.emplace_back(kind, id);
  return 0;
}
// Run after each delivery when set (a peer whose bytes keep arriving).
void (*g_afterDelivery)() = nullptr;

int Data(TIpChan **chans, int count, void *package, int length, int type) {
  const uint8_t *p = static_cast<const uint8_t *>(package);
  {
    std::lock_guard<std::mutex> l(g_lock);
    g_data.push_back({count, count > 0 ? chans[0] : nullptr, type, Bytes(p, p + 8 + length)});
  }
  if (g_afterDelivery) g_afterDelivery();
  return 0;
}
int Search(const NvsModule *, const SearchRecord *) { return 0; }

bool Seen(int kind, int id) {
  std::lock_guard<std::mutex> l(g_lock);
  for (auto &e : g_events)
    if (e.first == kind && e.second == id) return true;
  return false;
}
size_t Frames() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_data.size();
}
size_t FramesTo(TIpChan *to) {
  std::lock_guard<std::mutex> l(g_lock);
  return static_cast<size_t>(std::count_if(g_data.begin(), g_data.end(), [to](const Delivery &d) { return d.first == to; }));
}

// Every test starts with nothing recorded: the tests of the program share
// one process.
class Recorded : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> l(g_lock);
    g_events.clear();
    g_data.clear();
  }
};

uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Checks one delivered package: header, trailer, Annex B video. Answers the
// frame type of its header.
int CheckPackage(const Delivery &d) {
  const Bytes &b = d.package;
  EXPECT_GE(b.size(), 8u + 32u + 8u);
  if (b.size() < 48) return -1;
  EXPECT_EQ(Le32(b.data()), b.size() - 8);
  const uint8_t *f = b.data() + 8;
  EXPECT_EQ(Le32(f), 0x02000000u);
  uint32_t size = Le32(f + 4);
  EXPECT_EQ(b.size(), 8u + size + 8u);
  if (b.size() != 8u + size + 8u) return -1;
  EXPECT_EQ(0, memcmp(f + size, "FEOF", 4));
  EXPECT_EQ(static_cast<uint32_t>(Le16(f + size + 4)) << 16 | Le16(f + size + 6), size + 8);
  EXPECT_EQ(0, memcmp(f + 32, "\0\0\0\1", 4));
  EXPECT_EQ(d.type, f[8]);
  return f[8];
}

void *ChanOf(NvsModule *m, const std::string &url, int netmode, int ip) {
  TNVSITEM it;
  memset(&it, 0, sizeof(it));
  it.m_iType = 1;
  strcpy(it.m_serIP, url.c_str());
  it.m_iPort = 80;
  it.m_serNetmode = netmode;
  strcpy(it.m_strUserName, "admin");
  strcpy(it.m_strUserPsw, "secret");
  return m->module_Connect(&it, Ip(ip));
}

}  // namespace

// The main path: an RTSP URL source of the GStreamer server streams to the
// manager's data callback, with each transport.
class OnvifDataPeer : public Recorded, public ::testing::WithParamInterface<int> {};

TEST_P(OnvifDataPeer, FramesReachTheManager) {
  std::string why;
  if (!rtsptest::GstAvailable(&why)) GTEST_SKIP() << why;
  rtsptest::Peer peer("gst_rtsp_peer.py", "", "digest");
  ASSERT_TRUE(peer.ok());
  NvsModule *m = Init(13, Record, Data, Search);
  ASSERT_NE(m, nullptr);
  std::string url = "rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/h264";
  TVChan *c = static_cast<TVChan *>(ChanOf(m, url, GetParam(), 3));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Seen(0, 0x300); }, std::chrono::milliseconds(20000)));
  ASSERT_TRUE(qxtest::WaitFor([] { return Frames() >= 30; }, std::chrono::milliseconds(20000)))
      << "frames: " << Frames();
  // the size the stream's parameter sets tell reaches the object
  EXPECT_EQ(c->m_tVideoParam.m_iWidth, 320);
  EXPECT_EQ(c->m_tVideoParam.m_iHeight, 240);
  EXPECT_EQ(m->module_DisConnect(c, Ip(3)), 0);
  std::vector<Delivery> got;
  {
    std::lock_guard<std::mutex> l(g_lock);
    got = g_data;
  }
  int keys = 0;
  uint32_t lastNo = 0;
  for (const Delivery &d : got) {
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.first, Ip(3));
    keys += CheckPackage(d) == 0;
    uint32_t no = Le32(d.package.data() + 8 + 12);
    if (lastNo) {
      EXPECT_EQ(no, lastNo + 1);
    }
    lastNo = no;
  }
  EXPECT_GE(keys, 2);  // a key frame every ten frames
  EXPECT_EQ(c->m_iConnectStat, 0);
  // every package was given back to the hub
  EXPECT_TRUE(qxtest::WaitFor([] { return qxhost_package_count() == 0; }, std::chrono::milliseconds(30000)));
}

INSTANTIATE_TEST_SUITE_P(Transports, OnvifDataPeer, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) { return i.param == 0 ? "Tcp" : "Udp"; });

namespace {

Bytes Rtp(int pt, uint16_t seq, uint32_t ts, const Bytes &payload, bool marker = true) {
  Bytes p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | pt), static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
             static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 0x11, 0x22, 0x33, 0x44};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}
Bytes Idr(size_t n = 40) {
  Bytes b(n, 0x5A);
  b[0] = 0x65;
  return b;
}
const Bytes kSps = {0x67, 0x42, 0x00, 0x1e, 0x95, 0xa8, 0x2d, 0x04, 0x99};
const Bytes kPps = {0x68, 0xce, 0x3c, 0x80};
Bytes Pic(size_t n = 40) {
  Bytes b(n, 0x3C);
  b[0] = 0x41;
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Interleaved(int channel, const Bytes &packet) {
  Bytes f = {'$', static_cast<uint8_t>(channel), static_cast<uint8_t>(packet.size() >> 8),
             static_cast<uint8_t>(packet.size())};
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}

// One streaming H.264 object bound to one manager channel, with its
// connections' stores but no sockets: the tests fill the stores.
struct Stream {
  TNvsItemCtrl row{};
  TNvsCtrl *dev;
  TVChan *chan;
  explicit Stream(int connectType) {
    dev = static_cast<TNvsCtrl *>(calloc(1, sizeof(TNvsCtrl)));
    chan = static_cast<TVChan *>(calloc(1, sizeof(TVChan)));
    InitVChannel(chan);
    row.m_ptNvsItem = dev;
    chan->m_ptItem = &row;
    chan->m_iConnectType = connectType;
    chan->m_iConnectStat = 2;
    chan->m_ptIpChan[0] = Ip(1);
    chan->m_iIpChanNum = 1;
    InitConnection(&chan->m_tRtspConnect, ONVIF_CONN_TCP, 0, chan);
    chan->m_tRtspConnect.m_iState = 2;
    InitConnection(&chan->m_tVRtpConnect, ONVIF_CONN_UDP, 0, chan);
    InitConnection(&chan->m_tARtpConnect, ONVIF_CONN_UDP, 0, chan);
    chan->m_iH264Pt = 96;
    chan->m_tVideoParam.m_iVencType = 21;
    chan->m_tRtspClient.m_iVRtpChan = 0;
    chan->m_tRtspClient.m_iVRtcpChan = 1;
    chan->m_tRtspClient.m_iARtpChan = 2;
    chan->m_tRtspClient.m_iARtcpChan = 3;
    OnvifMediaStart(chan);
    OnvifSetDataCb(Data);
    OnvifSetEventCb(Record);
  }
  ~Stream() {
    chan->m_tRtspConnect.m_iState = 0;
    for (OnvifConnect *c : {&chan->m_tRtspConnect, &chan->m_tVRtpConnect, &chan->m_tARtpConnect}) UnInitConnection(c);
    OnvifMediaReset(chan);
    free(chan);
    free(dev);
    EXPECT_EQ(qxhost_package_count(), 0);
  }
  void Datagram(const Bytes &b) { data_insert_head(chan->m_tVRtpConnect.m_ptRecvFifo, b.data(), static_cast<int>(b.size())); }
  // Writes into the ring as the receiving worker does, wrapping at its end.
  void Ring(const Bytes &b) {
    cbuf *r = chan->m_tRtspConnect.m_ptRing;
    size_t at = 0;
    while (at < b.size()) {
      int room = cbuf_write_room(r);
      ASSERT_GT(room, 0);
      int n = std::min<int>(room, static_cast<int>(b.size() - at));
      memcpy(r->buffer + r->pToBuf, b.data() + at, static_cast<size_t>(n));
      cbuf_write_advance(r, n);
      at += static_cast<size_t>(n);
    }
  }
};

std::vector<int> Types() {
  std::lock_guard<std::mutex> l(g_lock);
  std::vector<int> t;
  for (const Delivery &d : g_data) t.push_back(CheckPackage(d));
  g_data.clear();
  return t;
}

}  // namespace

class OnvifDispatch : public Recorded {};
class OnvifHeartbeat : public Recorded {};
class OnvifForceIFrame : public Recorded {};

TEST_F(OnvifDispatch, UdpDatagrams) {
  {
    // An unknown payload type between 11 and 13 is no gap: the frame is whole.
    Stream s(1);
    s.Datagram(Rtp(96, 10, 1000, kSps, false));
    s.Datagram(Rtp(96, 11, 1000, kPps, false));
    s.Datagram(Rtp(100, 12, 1000, {1, 2, 3}));
    s.Datagram(Rtp(96, 13, 1000, Idr()));
    s.Datagram(Rtp(96, 14, 4600, Pic()));
    EXPECT_EQ(AnalyseUdpData(s.chan), 0);
    EXPECT_EQ(Types(), std::vector<int>({0}));
    EXPECT_EQ(AnalyseUdpData(s.chan), 100);  // nothing queued
  }
  {
    // Packet 5 lost: its frame and the following P-frame are dropped up to
    // the next I-frame.
    Stream s(1);
    s.Datagram(Rtp(96, 1, 0, kSps, false));
    s.Datagram(Rtp(96, 2, 0, kPps, false));
    s.Datagram(Rtp(96, 3, 0, Idr()));
    s.Datagram(Rtp(96, 4, 3600, Pic()));
    s.Datagram(Rtp(96, 6, 7200, Pic()));
    s.Datagram(Rtp(96, 7, 10800, Pic()));
    s.Datagram(Rtp(96, 8, 14400, kSps, false));
    s.Datagram(Rtp(96, 9, 14400, kPps, false));
    s.Datagram(Rtp(96, 10, 14400, Idr()));
    s.Datagram(Rtp(96, 11, 18000, Pic()));
    s.Datagram(Rtp(96, 12, 21600, Pic()));
    EXPECT_EQ(AnalyseUdpData(s.chan), 0);
    EXPECT_EQ(Types(), std::vector<int>({0, 1, 0, 1}));
  }
  {
    // The 101st failed packet resets the stream: what is still queued goes.
    Stream s(1);
    Bytes bad = Rtp(96, 1, 0, Pic());
    bad[0] = 0x40;  // RTP version 1
    for (int i = 0; i < 101; ++i) s.Datagram(bad);
    s.Datagram(Rtp(96, 1, 0, kSps, false));
    s.Datagram(Rtp(96, 2, 0, kPps, false));
    EXPECT_EQ(AnalyseUdpData(s.chan), 0);
    EXPECT_EQ(buffer_empty(s.chan->m_tVRtpConnect.m_ptRecvFifo), 0);
    EXPECT_EQ(s.chan->m_tMedia.m_iFreamLostCount, 0);
    EXPECT_EQ(s.chan->m_tMedia.m_pVideoBuf, nullptr);
  }
  {
    // A datagram of 0x20000 bytes is taken; one of 0x20001 never reaches
    // the stream.
    Stream s(1);
    Bytes big = Rtp(96, 3, 0, Idr(0x20000 - 12));
    ASSERT_EQ(big.size(), 0x20000u);
    s.Datagram(Rtp(96, 1, 0, kSps, false));
    s.Datagram(Rtp(96, 2, 0, kPps, false));
    s.Datagram(big);
    s.Datagram(Rtp(96, 4, 3600, Pic()));
    EXPECT_EQ(AnalyseUdpData(s.chan), 0);
    std::vector<Delivery> got;
    {
      std::lock_guard<std::mutex> l(g_lock);
      got = g_data;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GE(Le32(got[0].package.data() + 8 + 20), 0x20000u - 12 + 4);
    Types();
    Stream t(1);
    t.Datagram(Rtp(96, 1, 0, Idr(0x20001 - 12)));
    EXPECT_EQ(AnalyseUdpData(t.chan), 0);
    EXPECT_EQ(t.chan->m_tMedia.m_bHaveVSeq, 0);
    EXPECT_EQ(t.chan->m_tMedia.m_pVideoBuf, nullptr);
  }
}

TEST_F(OnvifDispatch, InterleavedFrames) {
  Bytes answer = {'R', 'T', 'S', 'P', '/', '1', '.', '0', ' ', '2', '0', '0', ' ', 'O', 'K', '\r', '\n', '\r', '\n'};
  // A frame on channel 7 (not set up) holds what would break the stream if
  // it were taken as video; it is skipped up to the next '$'.
  Bytes bytes = Cat({Interleaved(0, Rtp(96, 1, 0, kSps, false)), Interleaved(0, Rtp(96, 2, 0, kPps, false)),
                     Interleaved(0, Rtp(96, 3, 0, Idr())), answer, Interleaved(7, Rtp(96, 60, 900, Pic())),
                     Interleaved(1, Bytes(28, 0x81)), Interleaved(0, Rtp(96, 4, 3600, Pic())),
                     Interleaved(2, Rtp(8, 1, 0, Bytes(160, 0xD5))), Interleaved(0, Rtp(96, 5, 7200, Pic()))});
  for (int wrapAt : {0, 2, 7, 30, 101, 150}) {
    SCOPED_TRACE(wrapAt);
    Stream s(0);
    cbuf *r = s.chan->m_tRtspConnect.m_ptRing;
    if (wrapAt) r->pToBuf = r->pFromBuf = r->size - wrapAt;  // the bytes wrap the ring's end
    // a frame arrives in two pieces: the first step leaves the partial one
    s.Ring(Bytes(bytes.begin(), bytes.end() - 20));
    EXPECT_EQ(AnalyseTcpData(s.chan), 0);
    s.Ring(Bytes(bytes.end() - 20, bytes.end()));
    EXPECT_EQ(AnalyseTcpData(s.chan), 0);
    EXPECT_EQ(Types(), std::vector<int>({0, 1}));
    EXPECT_EQ(cbuf_used(r), 0);
    EXPECT_EQ(s.chan->m_tMedia.m_usVSeqNo, 5);
  }
}

// A stream that keeps arriving while a pass runs (here a new frame lands
// in the ring for each frame delivered, up to 5000): a pass takes the bytes
// held when it began and returns, or it would keep the object's lock, and
// so a stop, for as long as the peer sends. A device being stopped is left
// to its stop.
TEST_F(OnvifDispatch, PassEndsWhileTheStreamKeepsComing) {
  static Stream *s;
  static int refills, seq;
  Stream stream(0);
  s = &stream;
  refills = 0;
  seq = 10;
  Types();
  g_afterDelivery = [] {
    if (refills < 5000) {
      ++refills;
      ++seq;
      s->Ring(Interleaved(0, Rtp(96, static_cast<uint16_t>(seq), seq * 3600u, Pic())));
    }
  };
  s->Ring(Cat({Interleaved(0, Rtp(96, 1, 0, kSps, false)), Interleaved(0, Rtp(96, 2, 0, kPps, false)),
               Interleaved(0, Rtp(96, 3, 0, Idr())), Interleaved(0, Rtp(96, 4, 3600, Pic())),
               Interleaved(0, Rtp(96, 5, 7200, Pic())), Interleaved(0, Rtp(96, 6, 10800, Pic()))}));
  EXPECT_EQ(ChannelDataProcess(s->chan), 0);
  EXPECT_EQ(Types(), std::vector<int>({0, 1, 1})) << "frames of the bytes held at the start";
  EXPECT_LE(refills, 3);
  // The next pass goes on with what came meanwhile.
  EXPECT_EQ(ChannelDataProcess(s->chan), 0);
  EXPECT_FALSE(Types().empty());
  g_afterDelivery = nullptr;
  int held = cbuf_used(s->chan->m_tRtspConnect.m_ptRing);
  ++seq;
  s->Ring(Interleaved(0, Rtp(96, static_cast<uint16_t>(seq), seq * 3600u, Pic())));
  __atomic_store_n(&s->dev->m_iDisconnecting, 1, __ATOMIC_RELEASE);
  EXPECT_EQ(ChannelDataProcess(s->chan), 100);
  EXPECT_GT(cbuf_used(s->chan->m_tRtspConnect.m_ptRing), held) << "left for the stop";
  __atomic_store_n(&s->dev->m_iDisconnecting, 0, __ATOMIC_RELEASE);
  EXPECT_EQ(s->chan->m_iConnectStat, 2);
}

TEST_F(OnvifDispatch, BrokenConnectionDropsTheStream) {
  struct Case {
    const char *name;
    int type;
    int error;
  } cases[] = {{"tcp error", 0, -1}, {"udp error", 1, -1}, {"illegal type", 5, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(c.type);
    s.chan->m_tRtspConnect.m_iError = c.error;
    EXPECT_LT(ChannelDataProcess(s.chan), 0);
    EXPECT_EQ(s.chan->m_iConnectStat, 1);  // the state thread connects it again
    EXPECT_TRUE(Seen(0, 0x301));
    g_events.clear();
  }
  Stream idle(1);
  idle.chan->m_iIpChanNum = 0;  // nobody to deliver to: nothing done
  idle.Datagram(Rtp(96, 1, 0, Idr()));
  EXPECT_EQ(ChannelDataProcess(idle.chan), 100);
  idle.chan->m_iIpChanNum = 1;
}

// The AU-header field widths of an AAC track come from its format
// parameters; widths no packet can hold are refused for the usual ones.
TEST_F(OnvifDispatch, AacHeaderWidthsAreBounded) {
  struct Case {
    const char *fmtp;
    int size, index, delta;
  } cases[] = {
      {"sizeLength=13;indexLength=3;indexDeltaLength=3", 13, 3, 3},
      {"sizeLength=6;indexLength=2;indexDeltaLength=2", 6, 2, 2},
      {"sizeLength=32;indexLength=0;indexDeltaLength=0", 13, 0, 0},
      {"sizeLength=16;indexLength=17;indexDeltaLength=-1", 16, 3, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fmtp);
    Stream s(1);
    std::string sdp = std::string("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                  "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000\r\n"
                                  "a=fmtp:97 streamtype=5;mode=AAC-hbr;config=1408;") + c.fmtp + "\r\n";
    s.chan->m_tRtspClient.p_sdp = sdpplin_parse(sdp.c_str());
    ASSERT_NE(s.chan->m_tRtspClient.p_sdp, nullptr);
    s.chan->m_tVideoParam.m_iAEnc = 22;
    OnvifMediaStart(s.chan);
    EXPECT_EQ(s.chan->m_tMedia.m_tAac.sizeLength, c.size);
    EXPECT_EQ(s.chan->m_tMedia.m_tAac.indexLength, c.index);
    EXPECT_EQ(s.chan->m_tMedia.m_tAac.indexDeltaLength, c.delta);
    sdpplin_release(s.chan->m_tRtspClient.p_sdp);
    s.chan->m_tRtspClient.p_sdp = nullptr;
  }
}

// What the session set-up takes from a description: a static payload type
// names its codec, a dynamic one its rtpmap name (any case); video nobody
// names is H.264, audio of a name no table knows is kept as it comes, and
// DVI4 is left to its first packet.
TEST_F(OnvifDispatch, DescriptionNamesTheCodec) {
  struct Case {
    const char *media;   // m= line after "m="
    const char *rtpmap;  // a=rtpmap value, or null
    int venc, h264Pt, h265Pt;
    int aenc, sample, latm;  // latm checked for AAC only
  } cases[] = {
      {"video 0 RTP/AVP 96", "96 H264/90000", 21, 96, -1, -1, 0, 0},
      {"video 0 RTP/AVP 96", "96 H265/90000", 23, -1, 96, -1, 0, 0},
      {"video 0 RTP/AVP 98", "98 MP4V-ES/90000", 31, -1, -1, -1, 0, 0},
      {"video 0 RTP/AVP 26", nullptr, 41, -1, -1, -1, 0, 0},
      {"video 0 RTP/AVP 96", nullptr, 21, -1, -1, -1, 0, 0},
      {"video 0 RTP/AVP 31", "31 H261/90000", 21, -1, -1, -1, 0, 0},
      {"audio 0 RTP/AVP 0", nullptr, 0, -1, -1, 2, 8000, 0},
      {"audio 0 RTP/AVP 8", "8 PCMA/8000", 0, -1, -1, 1, 8000, 0},
      {"audio 0 RTP/AVP 5", "5 DVI4/16000", 0, -1, -1, -1, 16000, 0},
      {"audio 0 RTP/AVP 97", "97 MP4A-LATM/16000", 0, -1, -1, 22, 16000, 1},
      {"audio 0 RTP/AVP 97", "97 mpeg4-generic/32000/2", 0, -1, -1, 22, 32000, 0},
      {"audio 0 RTP/AVP 97", "97 MP4A-LATM", 0, -1, -1, 22, 48000, 1},
      {"audio 0 RTP/AVP 97", "97 PCMA/8000", 0, -1, -1, 1, 8000, 0},
      {"audio 0 RTP/AVP 97", "97 opus/48000/2", 0, -1, -1, 255, 48000, 0},
      {"audio 0 RTP/AVP 97", nullptr, 0, -1, -1, 255, 8000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.media) + " " + (c.rtpmap ? c.rtpmap : "(no rtpmap)"));
    Stream s(1);
    TVChan *ch = s.chan;
    ch->m_iH264Pt = ch->m_iH265Pt = -1;
    ch->m_tVideoParam.m_iVencType = 0;
    ch->m_tVideoParam.m_iAEnc = -1;
    ch->m_tVideoParam.m_iAudioSample = 0;
    ch->m_iAacLatm = -1;
    std::string sdp = std::string("v=0\r\nm=") + c.media + "\r\n";
    if (c.rtpmap) sdp += std::string("a=rtpmap:") + c.rtpmap + "\r\n";
    ch->m_tRtspClient.p_sdp = sdpplin_parse(sdp.c_str());
    ASSERT_NE(ch->m_tRtspClient.p_sdp, nullptr);
    EXPECT_EQ(RtspSelectMedia(ch), 0);
    EXPECT_EQ(ch->m_tVideoParam.m_iVencType, c.venc);
    EXPECT_EQ(ch->m_iH264Pt, c.h264Pt);
    EXPECT_EQ(ch->m_iH265Pt, c.h265Pt);
    EXPECT_EQ(ch->m_tVideoParam.m_iAEnc, c.aenc);
    EXPECT_EQ(ch->m_tVideoParam.m_iAudioSample, c.sample);
    if (c.aenc == 22) {
      EXPECT_EQ(ch->m_iAacLatm, c.latm);
    }
    sdpplin_release(ch->m_tRtspClient.p_sdp);
    ch->m_tRtspClient.p_sdp = nullptr;
  }
}

namespace {

int UdpSocket(int *port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.2");
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Receiver reports that reached a socket (bounded wait for the first).
std::vector<Bytes> Reports(int fd, size_t want) {
  std::vector<Bytes> out;
  qxtest::WaitFor(
      [&] {
        uint8_t b[512];
        ssize_t n;
        while ((n = recv(fd, b, sizeof(b), 0)) > 0) out.emplace_back(b, b + n);
        return out.size() >= want;
      },
      std::chrono::milliseconds(want ? 5000 : 300));
  return out;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A UDP session with the scripted server, streaming, bound to one channel.
struct Session {
  rtsptest::Peer peer{"rtsp_script_peer.py", "plain", "{log}"};
  rtsptest::Channel ch{1, "admin", "secret"};
  TVChan *c = ch.chan;
  bool Start() {
    if (!peer.ok()) return false;
    if (ch.Open("rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/cam") != 0 || ch.Play() != 0) return false;
    OnvifMediaStart(c);
    c->m_iConnectStat = 2;
    c->m_iLastFrameTime = static_cast<int>(OnvifUptime());
    c->m_ptIpChan[0] = Ip(2);
    c->m_iIpChanNum = 1;
    OnvifSetEventCb(Record);
    return true;
  }
};

}  // namespace

TEST_F(OnvifHeartbeat, KeepAliveAndReceiverReports) {
  Session s;
  ASSERT_TRUE(s.Start());
  TVChan *c = s.c;
  ASSERT_EQ(c->m_iTrackMask, 6);
  // The reports go where the server's RTCP ports are: here, to the test.
  int vport, aport;
  int vfd = UdpSocket(&vport), afd = UdpSocket(&aport);
  ASSERT_EQ(c->m_tVRtcpConnect.Connect(&c->m_tVRtcpConnect, "127.0.0.2", vport), 0);
  ASSERT_EQ(c->m_tARtcpConnect.Connect(&c->m_tARtcpConnect, "127.0.0.2", aport), 0);
  for (int pass = 0; pass < 10; ++pass) {
    c->m_iVRtcpTime = c->m_iARtcpTime = 0;  // as if the last reports were old
    EXPECT_EQ(ChannelHeartProcess(c), 0);
  }
  // a pass right after the last: not a second report within the second
  EXPECT_EQ(ChannelHeartProcess(c), 0);
  std::vector<Bytes> video = Reports(vfd, 10), audio = Reports(afd, 10);
  EXPECT_EQ(video.size(), 10u);
  EXPECT_EQ(audio.size(), 10u);
  for (const Bytes &r : video) {
    ASSERT_EQ(r.size(), 52u);
    EXPECT_EQ(r[0], 0x81);
    EXPECT_EQ(r[1], 201);
    EXPECT_EQ(0, memcmp(r.data() + 8, "\x1A\x2B\x3C\x4D", 4));  // the source of the SETUP answer
    EXPECT_NE(0, memcmp(r.data() + 4, "\x1A\x2B\x3C\x4D", 4));  // ours is another
    EXPECT_EQ(0, memcmp(r.data() + 42, "Private", 7));
  }
  // one keep-alive (both parameters the server names) every fifth pass
  std::string log;
  qxtest::WaitFor(
      [&] {
        log = s.peer.log();
        return Count(log, "SET_PARAMETER ") >= 2;
      },
      std::chrono::milliseconds(5000));
  EXPECT_EQ(Count(log, "GET_PARAMETER "), 2u);
  EXPECT_EQ(Count(log, "SET_PARAMETER "), 2u);
  // a session time-out of 8 s: a keep-alive every other pass (4 s)
  c->m_tRtspClient.i_session_timeout = 8;
  c->m_iHeartCount = 0;
  for (int pass = 0; pass < 4; ++pass) ChannelHeartProcess(c);
  qxtest::WaitFor(
      [&] {
        log = s.peer.log();
        return Count(log, "SET_PARAMETER ") >= 4;
      },
      std::chrono::milliseconds(5000));
  EXPECT_EQ(Count(log, "GET_PARAMETER "), 4u);
  // interleaved transport: no reports from the heartbeat
  c->m_iConnectType = 0;
  for (int pass = 0; pass < 3; ++pass) {
    c->m_iVRtcpTime = c->m_iARtcpTime = 0;
    ChannelHeartProcess(c);
  }
  EXPECT_TRUE(Reports(vfd, 0).empty());
  EXPECT_TRUE(Reports(afd, 0).empty());
  c->m_iConnectType = 1;
  close(vfd);
  close(afd);
}

TEST_F(OnvifHeartbeat, SilentStreamIsDropped) {
  struct Case {
    const char *name;
    int silentFor;
    int flag;
    bool dropped;
  } cases[] = {{"frame 19 s ago", 19, 0, false}, {"frame 21 s ago", 21, 0, true}, {"asked by the media path", 0, 0x20, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    {
      std::lock_guard<std::mutex> l(g_lock);
      g_events.clear();
    }
    Session s;
    ASSERT_TRUE(s.Start());
    s.c->m_iLastFrameTime = static_cast<int>(OnvifUptime()) - k.silentFor;
    s.c->m_iMediaFlag |= k.flag;
    EXPECT_EQ(ChannelHeartProcess(s.c), 0);
    EXPECT_EQ(s.c->m_iConnectStat, k.dropped ? 1 : 2);
    EXPECT_EQ(Seen(0, 0x301), k.dropped);
    EXPECT_EQ(s.c->m_tRtspClient.p_private == nullptr, k.dropped);
    EXPECT_EQ(s.c->m_iMediaFlag & 0x20, 0);
  }
}

TEST_F(OnvifForceIFrame, QueueLimitAndSubStream) {
  TNvsItemCtrl row{};
  TNvsCtrl *dev = static_cast<TNvsCtrl *>(calloc(1, sizeof(TNvsCtrl)));
  row.m_ptNvsItem = dev;
  TVChan *main = static_cast<TVChan *>(calloc(1, sizeof(TVChan)));
  TVChan *sub = static_cast<TVChan *>(calloc(1, sizeof(TVChan)));
  for (TVChan *c : {main, sub}) {
    InitVChannel(c);
    c->m_ptItem = &row;
    c->m_iChan = 3;
  }
  sub->m_iStream = 1;
  dev->m_ptMainChan[3] = main;
  dev->m_ptSubChan[3] = sub;
  // The media service and the profiles of both slots, as a logon leaves them.
  ASSERT_EQ(ProfilesInit(&dev->m_tOnvifCfg), 0);
  dev->m_iMediaVer = 1;
  StrlCpy(dev->m_tOnvifCfg.m_ptCapabilities->MediaXAddr, "http://127.0.0.2/onvif/media", ONVIF_ADDR_LEN);
  StrlCpy(dev->m_tOnvifCfg.m_ptProfiles->Profiles[3].token, "main3", ONVIF_TOKEN_LEN);
  StrlCpy(dev->m_tOnvifCfg.m_ptProfiles->Profiles[ONVIF_MAX_CHAN + 3].token, "sub3", ONVIF_TOKEN_LEN);
  EXPECT_EQ(nvs_ForceIFrame(nullptr), -1);
  EXPECT_EQ(nvs_ForceIFrame(main), -1);  // not streaming
  main->m_iConnectStat = sub->m_iConnectStat = 2;
  dev->m_iNvsType = 1;
  EXPECT_EQ(nvs_ForceIFrame(main), -1);  // a plain RTSP source has no such request
  dev->m_iNvsType = 0;
  for (int i = 0; i < 102; ++i) EXPECT_EQ(nvs_ForceIFrame(main), 0);
  int queued = 0;
  while (ForceIQueuePop()) ++queued;
  EXPECT_EQ(queued, 101);  // the 102nd was dropped

  static std::mutex lock;
  static std::vector<TVChan *> asked;
  static std::vector<std::string> profiles;
  ForceIFrameSetRequest([](TVChan *c, const MediaSlot &slot) {
    std::lock_guard<std::mutex> l(lock);
    asked.push_back(c);
    profiles.push_back(slot.profile);
    return 0;
  });
  EXPECT_EQ(ForceIFrameDo(sub), 0);
  EXPECT_EQ(asked, std::vector<TVChan *>({sub}));
  EXPECT_EQ(profiles, std::vector<std::string>({"sub3"}));
  asked.clear();
  profiles.clear();
  // A request queued before its stream dropped is not sent after it.
  {
    GuardHold hold(&main->m_tLock);
    main->m_iConnectStat = 1;
  }
  EXPECT_EQ(ForceIFrameDo(main), -1);
  EXPECT_TRUE(asked.empty());
  {
    GuardHold hold(&main->m_tLock);
    main->m_iConnectStat = 2;
  }
  // the key-frame thread takes the request: main stream, then its sub stream
  // (its loop runs while the plug-in is started and ends when it stops)
  g_iOnvifInited = 1;
  pthread_t tid;
  ASSERT_EQ(pthread_create(&tid, nullptr, TaskOnvifForeceIProcess, nullptr), 0);
  EXPECT_EQ(nvs_ForceIFrame(main), 0);
  EXPECT_TRUE(qxtest::WaitFor(
      [] {
        std::lock_guard<std::mutex> l(lock);
        return asked.size() >= 2;
      },
      std::chrono::milliseconds(30000)));
  {
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(asked, std::vector<TVChan *>({main, sub}));
    EXPECT_EQ(profiles, std::vector<std::string>({"main3", "sub3"}));
  }
  g_iOnvifInited.store(0, std::memory_order_release);
  ForceIQueueWake();
  pthread_join(tid, nullptr);
  for (TVChan *c : {main, sub}) {
    OnvifMediaReset(c);
    free(c);
  }
  OnvifCfgRelease(&dev->m_tOnvifCfg);
  free(dev);
}

namespace {

// A camera whose streams the test connects itself to RTSP peers and enters,
// logged on and each bound to a manager channel, in a free row of the
// started plug-in's table: the plug-in's threads (heartbeat, data, key
// frames, state) serve it as they serve a bound camera. Its media service
// is `cam`'s.
struct EnteredCamera {
  TNvsItemCtrl *row = nullptr;
  TNvsCtrl *nvs = nullptr;
  std::vector<TVChan *> streams;
  bool entered = false;

  EnteredCamera(const FakeCamera &cam, int transport) {
    int index = -1;
    pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
    for (int i = 0; i < NvsTableRows() && !row; ++i) {
      TNvsItemCtrl *r = GetNvsItemCtrl(i);
      if (!r->m_ptNvsItem && !r->m_ptNvsInfo) row = r, index = i;
    }
    pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
    if (!row) return;
    nvs = static_cast<TNvsCtrl *>(calloc(1, sizeof(TNvsCtrl)));
    pthread_mutex_init(&nvs->m_tTalkGuard.m_tMutex, nullptr);
    pthread_mutex_init(&nvs->m_tSeetongLock, nullptr);
    nvs->m_iItemIndex = index;
    nvs->m_iChanNum = ONVIF_MAX_CHAN;
    nvs->m_iMediaVer = 1;
    StrlCpy(nvs->m_pcConnectIp, "127.0.0.2", sizeof(nvs->m_pcConnectIp));
    StrlCpy(nvs->m_tNvsInfo.m_serIP, "127.0.0.2", sizeof(nvs->m_tNvsInfo.m_serIP));
    nvs->m_iConnectPort = nvs->m_tNvsInfo.m_iPort = cam.port();
    NvsPublishAddress(nvs);  // as a bind does
    nvs->m_tNvsInfo.m_serNetmode = transport;
    StrlCpy(nvs->m_tNvsInfo.m_strUserName, "admin", sizeof(nvs->m_tNvsInfo.m_strUserName));
    StrlCpy(nvs->m_tNvsInfo.m_strUserPsw, "secret", sizeof(nvs->m_tNvsInfo.m_strUserPsw));
    ProfilesInit(&nvs->m_tOnvifCfg);
    StrlCpy(nvs->m_tOnvifCfg.m_ptCapabilities->MediaXAddr, (cam.base() + "/onvif/Media").c_str(), ONVIF_ADDR_LEN);
    for (OnvifProfile &p : nvs->m_tOnvifCfg.m_ptProfiles->Profiles) {
      StrlCpy(p.token, "Profile_1", sizeof(p.token));
      StrlCpy(p.VideoEncoderConfigurationToken, "VEC_Profile_1", sizeof(p.VideoEncoderConfigurationToken));
    }
  }

  // Stream `slot` (channel + 16 x stream) plays `url` and is bound to `to`.
  ::testing::AssertionResult Connect(int slot, const std::string &url, TIpChan *to, int transport) {
    TVChan *c = static_cast<TVChan *>(calloc(1, sizeof(TVChan)));
    InitVChannel(c);
    c->m_ptItem = row;
    c->m_iChan = slot % ONVIF_MAX_CHAN;
    c->m_iStream = slot / ONVIF_MAX_CHAN;
    c->m_iConnectType = transport;
    streams.push_back(c);
    __atomic_store_n(c->m_iStream == 0 ? &nvs->m_ptMainChan[c->m_iChan] : &nvs->m_ptSubChan[c->m_iChan], c,
                     __ATOMIC_RELEASE);
    GuardHold hold(&c->m_tLock);
    StrlCpy(c->m_pcRtspUri, url.c_str(), sizeof(c->m_pcRtspUri));
    if (RtspInit(c) != 0 || rtsp_connect(&c->m_tRtspClient, c->m_pcRtspUri, RTSP_USER_AGENT) != 0)
      return ::testing::AssertionFailure() << "no connection to " << url;
    int (*steps[])(TVChan *) = {RtspSendOptions, RtspSendDescribe, RtspSendSetup, RtspSendInvalidData, RtspSendPlay};
    for (int i = 0; i < 5; ++i)
      if (steps[i](c) != 0) return ::testing::AssertionFailure() << url << " does not play: step " << i;
    OnvifMediaStart(c);
    c->m_ptIpChan[0] = to;
    c->m_iIpChanNum = 1;
    c->m_iLastFrameTime = static_cast<int>(OnvifUptime());
    SetConnectState(c, 2);
    return ::testing::AssertionSuccess();
  }

  void Enter() {
    GuardHold hold(&row->m_tLock);
    pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
    __atomic_store_n(&row->m_ptNvsItem, nvs, __ATOMIC_RELEASE);
    row->m_iLogonState = ONVIF_LOGON_DONE;
    row->m_iChanMap = static_cast<int>(streams.size());
    row->m_iIsUse = 1;
    pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
    entered = true;
  }

  // Once the plug-in's loops have ended.
  ~EnteredCamera() {
    for (TVChan *c : streams) DisConnectVChannel(c);
    if (entered) {
      GuardHold hold(&row->m_tLock);
      pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
      __atomic_store_n(&row->m_ptNvsItem, nullptr, __ATOMIC_RELEASE);
      row->m_iLogonState = ONVIF_LOGON_IDLE;
      row->m_iChanMap = row->m_iIsUse = 0;
      pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
    }
    for (TVChan *c : streams) {
      OnvifMediaReset(c);
      free(c);
    }
    if (nvs) {
      OnvifCfgRelease(&nvs->m_tOnvifCfg);
      free(nvs);
    }
  }
};

// Another camera's stream, streaming as far as its key frames go; its row is
// its own.
struct KeyFrameCamera {
  TNvsItemCtrl row{};
  TNvsCtrl *nvs = static_cast<TNvsCtrl *>(calloc(1, sizeof(TNvsCtrl)));
  TVChan *chan = static_cast<TVChan *>(calloc(1, sizeof(TVChan)));
  explicit KeyFrameCamera(const FakeCamera &cam) {
    GuardInit(&row.m_tLock);
    row.m_ptNvsItem = nvs;
    nvs->m_iItemIndex = -1;
    nvs->m_iMediaVer = 1;
    StrlCpy(nvs->m_tNvsInfo.m_strUserName, "admin", sizeof(nvs->m_tNvsInfo.m_strUserName));
    StrlCpy(nvs->m_tNvsInfo.m_strUserPsw, "secret", sizeof(nvs->m_tNvsInfo.m_strUserPsw));
    ProfilesInit(&nvs->m_tOnvifCfg);
    StrlCpy(nvs->m_tOnvifCfg.m_ptCapabilities->MediaXAddr, (cam.base() + "/onvif/Media").c_str(), ONVIF_ADDR_LEN);
    StrlCpy(nvs->m_tOnvifCfg.m_ptProfiles->Profiles[0].token, "Profile_1", ONVIF_TOKEN_LEN);
    InitVChannel(chan);
    chan->m_ptItem = &row;
    nvs->m_ptMainChan[0] = chan;
    SetConnectState(chan, 2);
  }
  ~KeyFrameCamera() {
    OnvifMediaReset(chan);
    free(chan);
    OnvifCfgRelease(&nvs->m_tOnvifCfg);
    free(nvs);
  }
};

}  // namespace

// A multi-input camera drops silent streams of one device and keeps each
// dropped session's connection open after TEARDOWN until the test lets it go
// (the close waits for it as long). The heartbeat drops them holding the
// device's row and the streams' locks, and their connections end in good
// order after it has let go of them, all at once: meanwhile a key frame asked
// for the device's healthy stream, and then one for another camera, reach
// their cameras, and the healthy stream goes on without a lost datagram. The
// dropped streams connect again only once the camera has let go.
class OnvifDroppedStreamEnd : public Recorded, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(OnvifDroppedStreamEnd, WaitsForTheCameraHoldingNoLock) {
  const int transport = GetParam().first, silent = GetParam().second;
  const std::string hold = qxtest::WorkDir() + "/hold_end";
  ASSERT_TRUE(qxtest::WriteFile(hold, ""));
  rtsptest::Peer healthyPeer("rtsp_script_peer.py", "stream", "{log}");
  rtsptest::Peer lingerPeer("rtsp_script_peer.py", "linger", "{log} 127.0.0.2 " + hold);
  ASSERT_TRUE(healthyPeer.ok() && lingerPeer.ok());
  const std::string lingerUrl = "rtsp://127.0.0.2:" + std::to_string(lingerPeer.port()) + "/main";
  FakeCamera camA(LogonCameraConfig("", lingerPeer.port())), camB(LogonCameraConfig());
  ASSERT_TRUE(camA.ok() && camB.ok());
  ForceIFrameSetRequest(nullptr);  // the cameras are asked
  NvsModule *m = Init(13, Record, Data, Search);
  ASSERT_NE(m, nullptr);
  KeyFrameCamera other(camB);
  std::unique_ptr<EnteredCamera> device(new EnteredCamera(camA, transport));
  // On every way out: the camera lets go, the loops end (and leave no
  // request queued) before the devices go, and the close waits as long as
  // it did.
  struct Ending {
    std::string hold;
    std::unique_ptr<EnteredCamera> *device;
    void Now() {
      qxtest::RemoveFile(hold);
      if (NvsModule *module = OnvifModule()) module->module_Uninit();
      while (ForceIQueuePop()) {
      }
      ConnectionSetCloseWait(500);
      device->reset();
    }
    ~Ending() { Now(); }
  } ending{hold, &device};
  ConnectionSetCloseWait(600000);  // as long as the camera holds its end
  ASSERT_NE(device->nvs, nullptr) << "no free row";
  TIpChan *healthyTo = Ip(0);
  ASSERT_TRUE(device->Connect(0, "rtsp://127.0.0.2:" + std::to_string(healthyPeer.port()) + "/main", healthyTo,
                              transport));
  for (int i = 0; i < silent; ++i) {
    const int slot = i % 2 == 0 ? ONVIF_MAX_CHAN + i / 2 : 1 + i / 2;  // sub 0, main 1, sub 1, main 2
    ASSERT_TRUE(device->Connect(slot, lingerUrl, Ip(1 + i), transport));
  }
  device->Enter();
  TVChan *healthy = device->streams[0];
  ASSERT_TRUE(qxtest::WaitFor([&] { return FramesTo(healthyTo) > 0; })) << "the healthy stream streams";

  // The silent streams have been silent for 21 s.
  for (size_t i = 1; i < device->streams.size(); ++i) {
    TVChan *c = device->streams[i];
    GuardHold h(&c->m_tLock);
    c->m_iLastFrameTime = static_cast<int>(OnvifUptime()) - 21;
  }
  OnvifHeartWake();
  ASSERT_TRUE(qxtest::WaitFor([&] { return Count(lingerPeer.log(), "CLIENT-SHUT") == static_cast<size_t>(silent); }))
      << "every dropped session is written shut at once: " << Count(lingerPeer.log(), "CLIENT-SHUT");

  const size_t framesBefore = FramesTo(healthyTo);
  EXPECT_EQ(0, m->module_ForceIFrame(healthy));
  EXPECT_EQ(0, m->module_ForceIFrame(other.chan));
  const char *sync = "media_SetSynchronizationPoint";
  EXPECT_TRUE(qxtest::WaitFor([&] { return !camB.Requests(sync).empty(); })) << "the other camera's key frame";
  EXPECT_FALSE(camA.Requests(sync).empty()) << "the healthy stream's key frame, asked first";
  EXPECT_TRUE(qxtest::WaitFor([&] { return FramesTo(healthyTo) >= framesBefore + 10; }))
      << FramesTo(healthyTo) - framesBefore << " pictures of the healthy stream";
  // A state pass over a dropped stream (as the state thread makes them)
  // leaves it to its end.
  for (size_t i = 1; i < device->streams.size(); ++i) {
    EXPECT_EQ(100, ChannelStateProcess(device->streams[i]));
    EXPECT_EQ(1, ConnectState(device->streams[i]));
  }
  const std::string held = lingerPeer.log();
  EXPECT_EQ(0u, Count(held, "CLIENT-GONE")) << "all this while the ends waited for the camera";
  EXPECT_EQ(static_cast<size_t>(silent), Count(held, "OPTIONS ")) << "no dropped stream connected again meanwhile";

  qxtest::RemoveFile(hold);
  for (size_t i = 1; i < device->streams.size(); ++i)
    EXPECT_TRUE(qxtest::WaitFor([&] { return ConnectState(device->streams[i]) == 2; }))
        << "stream " << i << " connects again once the camera let go";
  {
    GuardHold h(&healthy->m_tLock);
    EXPECT_EQ(ConnectState(healthy), 2);
    EXPECT_EQ(healthy->m_tMedia.m_ullDropped, 0u) << "datagrams of the healthy stream lost";
  }
  ending.Now();
}

INSTANTIATE_TEST_SUITE_P(Streams, OnvifDroppedStreamEnd,
                         ::testing::Values(std::make_pair(0, 1), std::make_pair(0, 4), std::make_pair(1, 1),
                                           std::make_pair(1, 4)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>> &i) {
                           return std::string(i.param.first == 0 ? "Tcp" : "Udp") + std::to_string(i.param.second);
                         });
