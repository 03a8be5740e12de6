// WS-Discovery in a network namespace of the test's own: two ends of a veth
// pair, the fake camera answering the multicast Probe on one of them.
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "fake_camera.h"
#include "plugin/onvif_discovery.h"
#include "qx_test.h"

using namespace onvif;

namespace {

std::vector<SearchRecord> g_reports;
int Collect(void *, SearchRecord *r) {
  g_reports.push_back(*r);
  return 0;
}

bool MakeNamespace() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int st = 0;
  qxtest::Run("ip link set lo up && ip link add dv0 type veth peer name dv1 && "
              "ip addr add 10.77.0.1/24 dev dv0 && ip addr add 10.77.0.2/24 dev dv1 && "
              "ip link set dv0 up && ip link set dv1 up",
              &st);
  if (st != 0) return false;
  // A Probe sent before both ends are up is lost.
  EXPECT_TRUE(qxtest::WaitLinksUp("dv0 dv1")) << "the veth pair dv0/dv1 did not come up";
  return true;
}

}  // namespace

TEST(OnvifDiscovery, ProbeFindsTheCameraAndAsksItsManufacturer) {
  if (!MakeNamespace()) GTEST_SKIP() << "no network namespace here";
  std::string disc =
      "\"discovery\": {\"ip\": \"10.77.0.2\", \"matches\": [{\"UUID\": "
      "\"11223344-5566-4778-8899-aabbccddeeff\", \"SCOPES\": \"onvif://www.onvif.org/type/video_encoder "
      "onvif://www.onvif.org/hardware/FC%2D200 onvif://www.onvif.org/mac/a1-b2-c3-d4-e5-f6\", \"XADDRS\": "
      "\"http://10.77.0.2:{PORT}/onvif/device_service\"}]}";
  FakeCamera cam("\"auth\": \"none\", \"vars\": {\"MAKER\": \"FakeCam\"}, " + disc, "0.0.0.0");
  ASSERT_TRUE(cam.ok());
  g_tSearchCtx.InnerSerchProcess = Collect;
  ASSERT_EQ(0, onvif_Probe());
  g_tSearchCtx.InnerSerchProcess = nullptr;

  ASSERT_NE(nullptr, g_tNvsLookList);
  EXPECT_EQ(1, adt_dlist_size(g_tNvsLookList));
  NvsLookInfo e{};
  ASSERT_EQ(0, onvif_FindLookInfoByIp(g_tNvsLookList, "10.77.0.2", &e));
  EXPECT_STREQ("11223344-5566-4778-8899-aabbccddeeff0", e.m_cUUID);
  EXPECT_STREQ("FakeCam", e.m_cManufacturer);
  EXPECT_EQ(cam.port(), e.m_iPort);

  ASSERT_GE(g_reports.size(), 2u);
  const SearchRecord &first = g_reports.front();
  EXPECT_STREQ("10.77.0.2", first.m_cIp);
  EXPECT_STREQ("FC-200", first.m_strDevModel);
  EXPECT_STREQ("F6:E5:D4:C3:B2:A1", first.m_cMac);
  EXPECT_TRUE(strcmp(first.m_strEthName, "dv0") == 0 || strcmp(first.m_strEthName, "dv1") == 0);
  EXPECT_STREQ("FakeCam", g_reports.back().m_cName);

  auto probes = cam.Requests("discovery_Probe");
  ASSERT_FALSE(probes.empty());
  const std::string &p = probes[0];
  EXPECT_LT(std::stoi(FakeCamera::Field(p, "size")), 1400);
  EXPECT_NE(std::string::npos, p.find("urn:schemas-xmlsoap-org:ws:2005:04:discovery"));
  EXPECT_NE(std::string::npos, p.find("http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe"));
  EXPECT_NE(std::string::npos, p.find("dn:NetworkVideoTransmitter"));
  EXPECT_NE(std::string::npos, p.find("urn:uuid:"));
  // The manufacturer read goes out without credentials.
  auto info = cam.Requests("device_GetDeviceInformation");
  ASSERT_EQ(1u, info.size());
  EXPECT_EQ("false", FakeCamera::Field(info[0], "has_wsse"));
}

namespace {

double Seconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

// A search pass never spins: with no Probe that could go out (only
// loopback, or links that cannot send) it ends, and with Probes out and
// nobody answering it waits on its sockets for the window. Its processor
// time stays a small part of the time it takes (load only lowers it).
TEST(OnvifDiscovery, ProbeWaitsOnItsSocketsOrEnds) {
  struct Case {
    const char *name;
    const char *links;
  } cases[] = {
      {"only loopback", "ip link set lo up"},
      {"links down", "ip link set lo up && ip link add dv0 type veth peer name dv1"},
      {"nobody answers",
       "ip link set lo up && ip link add dv0 type veth peer name dv1 && ip addr add 10.77.0.1/24 dev dv0 && "
       "ip link set dv0 up && ip link set dv1 up"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace here";
    int st = 0;
    qxtest::Run(c.links, &st);
    ASSERT_EQ(st, 0);
    const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID), wall = Seconds(CLOCK_MONOTONIC);
    onvif_Probe();
    const double used = Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu, took = Seconds(CLOCK_MONOTONIC) - wall;
    EXPECT_LT(used, 0.5 * took + 0.2) << used << " s of processor time in " << took << " s";
  }
}
