// Receive path of the plug-in: frames of a real RTSP server reach the
// manager's data callback over TCP-interleaved and UDP; the dispatch of
// datagrams and interleaved frames; heartbeat and forced key frames.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "onvif_core.h"
#include "onvif_report.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"
#include "rtsp_client.h"
#include "rtsp_peer.h"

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
int Data(TIpChan **chans, int count, void *package, int length, int type) {
  const uint8_t *p = static_cast<const uint8_t *>(package);
  std::lock_guard<std::mutex> l(g_lock);
  g_data.push_back({count, count > 0 ? chans[0] : nullptr, type, Bytes(p, p + 8 + length)});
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
class OnvifDataPeer : public ::testing::TestWithParam<int> {};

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
  EXPECT_TRUE(qxtest::WaitFor([] { return qxhost_package_count() == 0; }, std::chrono::milliseconds(5000)));
}

INSTANTIATE_TEST_SUITE_P(Transports, OnvifDataPeer, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) { return i.param == 0 ? "Tcp" : "Udp"; });
