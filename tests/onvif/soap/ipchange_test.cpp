// IP change of a found camera against the fake camera.
#include <gtest/gtest.h>
#include <string.h>

#include "fake_camera.h"
#include "plugin/onvif_discovery.h"
#include "plugin/onvif_ipchange.h"

using namespace onvif;

namespace {

// Checks how a change of network settings is validated, sent and answered when the camera is known
// only from the list of found devices. List enters the fake camera there under this identifier,
// and Req builds a request carrying the same one, which is how the change finds the address and
// port to talk to. The tests then compare the return code with the requests the camera recorded. A
// camera has to be listed before a change is asked for.
const char kUuid[] = "cam-0001";

// The list is global and shared by the tests, so it is created only if there is none yet. The
// entry carries the camera's own port, which differs from one fake camera to the next.
void List(const FakeCamera &cam) {
  if (!g_tNvsLookList) g_tNvsLookList = adt_dlist_create(sizeof(NvsLookInfo));
  NvsLookInfo e{};
  StrlCpy(e.m_cIp, "127.0.0.2", sizeof(e.m_cIp));
  StrlCpy(e.m_cUUID, kUuid, sizeof(e.m_cUUID));
  e.m_iPort = cam.port();
  adt_dlist_add(g_tNvsLookList, nullptr, &e);
}

// Fills a complete IPv4 request. The identifier goes into the MAC field, where the change looks
// for it, and the rest of the structure stays zero.
TIpChangeV4 Req(const char *ip, const char *mask, const char *gw, const char *dns) {
  TIpChangeV4 r{};
  StrlCpy(r.m_strMac, kUuid, sizeof(r.m_strMac));
  StrlCpy(r.m_strIP, ip, sizeof(r.m_strIP));
  StrlCpy(r.m_strSubMask, mask, sizeof(r.m_strSubMask));
  StrlCpy(r.m_strGateWay, gw, sizeof(r.m_strGateWay));
  StrlCpy(r.m_strDNS, dns, sizeof(r.m_strDNS));
  StrlCpy(r.m_strUsr, "admin", sizeof(r.m_strUsr));
  StrlCpy(r.m_strPwd, "secret", sizeof(r.m_strPwd));
  return r;
}

}  // namespace

TEST(OnvifIpChange, TextChecks) {
  struct {
    const char *text;
    int kind;
  } table[] = {{"192.168.1.10", 1}, {"255.255.255.0", 3}, {"0.0.0.0", 3},   {"239.1.1.1", 2},
               {"1.2.3", 0},        {"1.2.3.256", 0},     {"1.2.3.4x", 0},  {"255.0.255.0", 1}};
  for (const auto &t : table) EXPECT_EQ(t.kind, inner_CheckIpv4Text(t.text)) << t.text;
}

TEST(OnvifIpChange, RequestsAreValidatedBeforeAnythingIsSent) {
  FakeCamera cam("\"auth\": \"wsse\", \"vars\": {\"GW\": \"10.0.0.1\"}");
  ASSERT_TRUE(cam.ok());
  List(cam);
  TIpChangeV4 bad[] = {
      Req("224.0.0.5", "255.255.255.0", "10.0.0.1", "10.0.0.53"),  // multicast
      Req("255.255.255.0", "255.255.255.0", "10.0.0.1", "10.0.0.53"),
      Req("10.0.0.9", "0.0.0.0", "10.0.0.1", "10.0.0.53"),
      Req("10.0.0.9", "255.0.255.0", "10.0.0.1", "10.0.0.53"),  // not contiguous
      Req("10.0.0.9", "255.255.255.0", "239.0.0.1", "10.0.0.53"),
      Req("10.0.0.9", "255.255.255.0", "10.0.0.1", "0.0.0.0"),
  };
  for (const TIpChangeV4 &r : bad) EXPECT_EQ(-1, onvif_ChangeIp(&r)) << r.m_strIP << " " << r.m_strSubMask;
  // All addresses are good here; only the identifier matches no listed camera.
  TIpChangeV4 unknown = Req("10.0.0.9", "255.255.255.0", "10.0.0.1", "10.0.0.53");
  StrlCpy(unknown.m_strMac, "nobody", sizeof(unknown.m_strMac));
  EXPECT_EQ(-1, onvif_ChangeIp(&unknown));
  EXPECT_EQ(-1, onvif_ChangeIp(nullptr));
  TIpChangeV6 v6{};
  StrlCpy(v6.m_strMac, kUuid, sizeof(v6.m_strMac));
  StrlCpy(v6.m_strIP, "10.0.0.9", sizeof(v6.m_strIP));  // an IPv4 text
  StrlCpy(v6.m_strGateWay, "fd00::1", sizeof(v6.m_strGateWay));
  StrlCpy(v6.m_strDNS, "fd00::53", sizeof(v6.m_strDNS));
  v6.m_iPrefixLen = 64;
  EXPECT_EQ(-1, onvif_ChangeIpV6(&v6));
  // Covers reads too: a refused request must not even ask the camera for its present settings.
  EXPECT_TRUE(cam.Requests().empty());
}

TEST(OnvifIpChange, WritesTheNewSettingsAndReboots) {
  FakeCamera cam("\"auth\": \"wsse\", \"vars\": {\"GW\": \"10.0.0.1\"}");
  ASSERT_TRUE(cam.ok());
  List(cam);
  TIpChangeV4 r = Req("10.0.0.9", "255.255.255.0", "10.0.0.1", "10.0.0.54");
  ASSERT_EQ(0, onvif_ChangeIp(&r));
  auto set = cam.Requests("device_SetNetworkInterfaces");
  ASSERT_EQ(1u, set.size());
  std::string body = FakeCamera::Field(set[0], "body");
  EXPECT_NE(std::string::npos, body.find("<tt:Address>10.0.0.9</tt:Address><tt:PrefixLength>24</tt:PrefixLength>"))
      << body;
  // Accepts the interface name either as a token attribute or anywhere else in the body; the check
  // fails only if eth0 is absent.
  EXPECT_NE(std::string::npos, body.find("token=\"eth0\"") == std::string::npos ? body.find("eth0") : 0);
  std::string dns = FakeCamera::Field(cam.Requests("device_SetDNS")[0], "body");
  EXPECT_NE(std::string::npos, dns.find("10.0.0.54"));
  // The request holds no domain name, so this one has to be carried over from the camera's present
  // DNS settings; otherwise the write would drop it.
  EXPECT_NE(std::string::npos, dns.find("cams.lan"));
  EXPECT_TRUE(cam.Requests("device_SetNetworkDefaultGateway").empty());  // unchanged
  EXPECT_EQ(1u, cam.Requests("device_SystemReboot").size());
  // The password may not show up in clear text in any recorded request.
  for (const std::string &line : cam.Requests()) EXPECT_EQ(std::string::npos, line.find("secret"));
}

TEST(OnvifIpChange, RefusedDnsStillChangesTheAddress) {
  FakeCamera cam("\"auth\": \"wsse\", \"vars\": {\"GW\": \"10.0.0.254\"}, \"fail\": {\"device_SetDNS\": 400}");
  ASSERT_TRUE(cam.ok());
  List(cam);
  TIpChangeV4 r = Req("10.0.0.9", "255.255.255.0", "10.0.0.1", "10.0.0.54");
  // A refused DNS write has its own code, -3, apart from the -1 of a request that was never sent,
  // because the address has been written all the same.
  EXPECT_EQ(-3, onvif_ChangeIp(&r));
  EXPECT_EQ(1u, cam.Requests("device_SetNetworkInterfaces").size());
  ASSERT_EQ(1u, cam.Requests("device_SetNetworkDefaultGateway").size());
  EXPECT_NE(std::string::npos,
            FakeCamera::Field(cam.Requests("device_SetNetworkDefaultGateway")[0], "body").find("10.0.0.1<"));
}
