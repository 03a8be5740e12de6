// Hikvision search, activation and IP change against the fake camera of
// tests/peers/hk_device.py, which sits in a peer network namespace.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "feedbay.h"
#include "plugin/onvif_discovery.h"
#include "qx_peer.h"
#include "vendor/hikvision.h"
#include "vendor/multicast.h"
#include "vendor_netns.h"

using namespace onvif;

namespace {

// Holds what the searches reported. Nothing empties it between rounds but the tests, which clear
// it before each new search.
std::vector<SearchRecord> g_found;
// Stores a copy, since the tests look at the records only after the search calls have returned. It
// ignores its first argument and writes to g_found directly.
int Collect(void *, SearchRecord *r) {
  g_found.push_back(*r);
  return 0;
}

// The fake camera with extra config members (JSON without braces).
std::unique_ptr<qxtest::PeerScript> StartCamera(const std::string &extra) {
  // The extra members follow the ip member after a comma; with an empty extra the comma is left
  // out too, as it would break the JSON.
  std::string cfg = "'{\"ip\": \"10.78.0.2\"" + (extra.empty() ? "" : ", " + extra) + "}'";
  std::unique_ptr<qxtest::PeerScript> p;
  // Created inside InPeerNs so that the camera runs in the peer namespace. The caller owns it, and
  // it goes away with the returned pointer.
  vendortest::InPeerNs([&] { p.reset(new qxtest::PeerScript("hk_device.py", cfg, "{log}")); });
  return p;
}

// Log lines of one type, and one field of a line.
std::vector<std::string> Lines(const qxtest::PeerScript &p, const std::string &type) {
  std::vector<std::string> out;
  // Lines are matched as text and not parsed, so the tag relies on the log's single space after
  // the colon.
  std::string all = p.log(), tag = "\"type\": \"" + type + "\"";
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    // The last line may lack its newline; it is then taken to the end of the log, and the loop
    // stops below.
    std::string line = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line.find(tag) != std::string::npos) out.push_back(line);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}
std::string Field(const std::string &line, const std::string &key) {
  size_t at = line.find("\"" + key + "\": ");
  if (at == std::string::npos) return "<none>";
  at += key.size() + 4;
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  return line.substr(at, line.find_first_of(",}", at) - at);
}
// Counts what reached the camera, so that zero proves a refusal before sending.
int Requests(const qxtest::PeerScript &p, const std::string &kind) {
  int n = 0;
  for (const std::string &l : Lines(p, "request"))
    if (Field(l, "kind") == kind) ++n;
  return n;
}

// Brings the global protocol state to a known start for each test and leads its search reports
// into g_found. TearDown takes the callback out again, as g_tSearchCtx outlives the test.
class Hikvision : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the body where namespaces can't be made; TearDown still runs.
    if (!vendortest::MakeNamespaces()) GTEST_SKIP() << "no network namespace here";
    MulticastSetSecondMs(1000);  // full seconds: a loaded machine may take more than 2 s to answer
    hk_ResetForTest();
    hk_Init();
    hk_SetConnectEnable(2);
    g_found.clear();
    g_tSearchCtx.InnerSerchProcess = Collect;
    g_tSearchCtx.m_pArg = &g_found;
  }
  void TearDown() override {
    g_tSearchCtx.InnerSerchProcess = nullptr;
    hk_SetConnectEnable(0);
  }
  // One search round and the report pass that follows it.
  void Search() {
    // A failed ASSERT here leaves only this helper, so the tests also check how many records
    // arrived.
    ASSERT_EQ(0, hk_Probe());
    ASSERT_EQ(0, hk_SendSearch());
  }
  // Builds the record for hk_activate. The MAC must be spelled as in the search record, by which
  // the camera is looked up.
  static HkActivateRecord Activation(const char *mac, const char *user, const char *password) {
    HkActivateRecord r;
    memset(&r, 0, sizeof(r));
    TIpChanInfor info;
    memset(&info, 0, sizeof(info));
    snprintf(info.m_strUserName, sizeof(info.m_strUserName), "%s", user);
    snprintf(info.m_strUserPsw, sizeof(info.m_strUserPsw), "%s", password);
    // The account is passed as the bytes of a TIpChanInfor, so m_stIpChnMsg must hold at least
    // sizeof(info) bytes.
    memcpy(r.m_stIpChnMsg, &info, sizeof(info));
    snprintf(r.m_strMac, sizeof(r.m_strMac), "%s", mac);
    return r;
  }
};

// Letter case doesn't matter in the activation state: "TRUE" gives 1. A text that is neither true
// nor false gives 2, and with null the camera is not reported at all.
TEST_F(Hikvision, SearchReportsEachCameraOnceWithItsFields) {
  struct Case {
    const char *activated;  // JSON value
    int expect;             // -1: not reported
  } cases[] = {{"\"false\"", 0}, {"\"TRUE\"", 1}, {"\"maybe\"", 2}, {"null", -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.activated);
    g_found.clear();
    // Answers twice, among odd and oversized datagrams.
    auto cam = StartCamera(std::string("\"activated\": ") + c.activated +
                           ", \"answers\": 2, \"garbage\": true, \"http_port\": 8080");
    ASSERT_TRUE(cam->ok());
    Search();
    if (c.expect < 0) {
      EXPECT_TRUE(g_found.empty());
      continue;
    }
    ASSERT_EQ(1u, g_found.size());
    const SearchRecord &r = g_found[0];
    char mac[32] = "44-19-b6-0a-0b-0c";
    // Records carry the MAC in the spelling that ReverseMAC makes of the camera's own, and the
    // commands expect that one.
    ReverseMAC(mac, sizeof(mac));
    EXPECT_STREQ(mac, r.m_cMac);
    EXPECT_STREQ(mac, r.m_cUUID);
    EXPECT_STREQ("10.78.0.2", r.m_cIp);
    EXPECT_STREQ("255.255.255.0", r.m_cMask);
    EXPECT_STREQ("10.78.0.1", r.m_cGateWay);
    EXPECT_EQ(8080, r.m_iPort);
    EXPECT_EQ(1, r.m_iChanNum);
    EXPECT_EQ(c.expect, r.m_iActivation);
    EXPECT_STREQ("NVT", r.m_strServerType);
    EXPECT_STREQ("***", r.m_cName);
    EXPECT_STREQ("DS-2CD2043G2-I", r.m_strDevModel);
    EXPECT_STREQ("vr0", r.m_strEthName);
    EXPECT_EQ(0, r.m_cIpv6[0]);
    // Known to the command path in the record's spelling, also upper case.
    std::string upper(r.m_cMac);
    for (char &ch : upper) ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(0, hk_assert_bylock(upper.c_str()));
    // The first 16 of the MAC's 17 characters are not enough: the lookup compares the whole text,
    // not a prefix.
    EXPECT_EQ(-1, hk_assert_bylock(upper.substr(0, 16).c_str()));
  }
  EXPECT_EQ(-1, hk_assert_bylock("00:11:22:33:44:55"));
  EXPECT_EQ(-1, hk_assert_bylock(nullptr));
}

// A camera that ONVIF discovery has seen lately is held back from the vendor report. The entry is
// tied to the camera by its IP address alone, as only that and the time are set here.
TEST_F(Hikvision, CamerasThatDiscoverySawWithinAMinuteAreLeftOut) {
  auto cam = StartCamera("\"activated\": \"true\"");
  ASSERT_TRUE(cam->ok());
  // The list is global and may exist already; it is created only when there is none.
  if (!g_tNvsLookList) g_tNvsLookList = adt_dlist_create(sizeof(NvsLookInfo));
  for (int ago : {30, 90}) {
    SCOPED_TRACE(ago);
    g_found.clear();
    NvsLookInfo seen{};
    snprintf(seen.m_cIp, sizeof(seen.m_cIp), "10.78.0.2");
    // The time is in seconds of uptime, not of the clock. An entry 30 s old hides the camera and
    // one 90 s old doesn't.
    seen.m_iUpTime = static_cast<int>(OnvifUptime()) - ago;
    adt_dlist_add(g_tNvsLookList, nullptr, &seen);
    Search();
    EXPECT_EQ(ago > 60 ? 1u : 0u, g_found.size());
    // The entry must go before the next round, where the 30 s one would still hide the camera.
    adt_dlist_remove(g_tNvsLookList, adt_dlist_head(g_tNvsLookList));
    // Either way the record is gone: the next pass reports nothing.
    g_found.clear();
    // Runs the report pass without a new probe, so it could only report something left over from
    // the search before.
    hk_SendSearch();
    EXPECT_TRUE(g_found.empty());
  }
}

// One activation is a code exchange followed by the activation request. The counts show where each
// case ends: a refused code or a key block of the wrong length, 129 or 64 bytes, stops it after
// the exchange. A password of 16 characters passes, while 17 are refused with nothing sent. A
// refusal gives -1, a missing answer -2.
TEST_F(Hikvision, ActivationWrapsThePasswordForTheCameraAndTakesItsAnswer) {
  struct Case {
    const char *name;
    std::string config;
    const char *password;
    int result;
    int exchanges;    // code exchanges sent
    int activations;  // activation requests sent
  } cases[] = {
      {"success", "", "Abcdefgh12345678", 0, 1, 1},
      {"slow camera, another host answers first", "\"spoof_ip\": \"10.78.0.3\", \"delay\": 0.05", "Secret1", 0, 1, 1},
      {"password longer than a block", "", "Abcdefgh123456789", -1, 0, 0},
      {"code refused", "\"code_result\": \"failed\"", "Secret1", -1, 1, 0},
      {"key block too long", "\"code_bytes\": 129", "Secret1", -1, 1, 0},
      {"key block too short", "\"code_bytes\": 64", "Secret1", -1, 1, 0},
      {"activation refused", "\"activate_result\": \"failed\"", "Secret1", -1, 1, 1},
      {"no answer to the activation", "\"activate_result\": null", "Secret1", -2, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = StartCamera(c.config);
    ASSERT_TRUE(cam->ok());
    g_found.clear();
    Search();
    ASSERT_EQ(1u, g_found.size());
    HkActivateRecord rec = Activation(g_found[0].m_cMac, "admin", c.password);
    EXPECT_EQ(c.result, hk_activate(nullptr, &rec));
    EXPECT_EQ(c.exchanges, Requests(*cam, "exchangecode"));
    EXPECT_EQ(c.activations, Requests(*cam, "activate"));
    if (c.result == 0) {
      auto act = Lines(*cam, "activate");
      ASSERT_EQ(1u, act.size());
      // The checks on the camera's log matter beside the result, as the other host may have
      // answered first.
      EXPECT_EQ("true", Field(act[0], "key_ok"));
      EXPECT_EQ(c.password, Field(act[0], "password"));
      EXPECT_NE("true", Field(act[0], "spoof_read"));  // the other host cannot read it
    }
  }
}

// A second host answers the search for the camera's MAC: with its own
// address or the camera's, after the camera, before it or both. It also
// answers every exchange for that MAC with its own key and "success".
TEST_F(Hikvision, ARogueAnsweringForTheCamerasMacNeverGetsThePassword) {
  struct Case {
    const char *name;
    const char *config;
    bool ipChange;
  } cases[] = {
      {"after the camera, its own address", "\"rogue_search\": \"after\"", true},
      {"after the camera, the camera's address", "\"rogue_search\": \"after\", \"rogue_claim\": \"camera\"", false},
      {"before the camera, the camera's address", "\"rogue_search\": \"before\", \"rogue_claim\": \"camera\"", false},
      {"before and after, the camera's address", "\"rogue_search\": \"both\", \"rogue_claim\": \"camera\"", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The comma is followed directly by c.config, so each case needs a non-empty one.
    auto cam = StartCamera(std::string("\"spoof_ip\": \"10.78.0.3\", ") + c.config);
    ASSERT_TRUE(cam->ok());
    g_found.clear();
    Search();
    // Two answers for one MAC must end in one record, and the check below wants the camera's
    // address in it whichever host was first.
    ASSERT_EQ(1u, g_found.size());
    EXPECT_STREQ("10.78.0.2", g_found[0].m_cIp);
    HkActivateRecord rec = Activation(g_found[0].m_cMac, "admin", "Secret1");
    EXPECT_EQ(0, hk_activate(nullptr, &rec));
    auto act = Lines(*cam, "activate");
    // Exactly one request may reach the camera, and it has to be wrapped with the camera's key and
    // not with the rogue's.
    ASSERT_EQ(1u, act.size());
    EXPECT_EQ("true", Field(act[0], "key_ok"));
    EXPECT_EQ("Secret1", Field(act[0], "password"));
    EXPECT_NE("true", Field(act[0], "spoof_read"));
    if (!c.ipChange) continue;
    // The camera refuses a wrong password; the rogue's "success" counts for
    // nothing.
    HkIpChangeRecord change;
    memset(&change, 0, sizeof(change));
    snprintf(change.m_strMac, sizeof(change.m_strMac), "%s", g_found[0].m_cMac);
    snprintf(change.m_strIP, sizeof(change.m_strIP), "10.78.0.64");
    snprintf(change.m_strSubMask, sizeof(change.m_strSubMask), "255.255.255.0");
    snprintf(change.m_strGateWay, sizeof(change.m_strGateWay), "10.78.0.1");
    snprintf(change.m_strUsr, sizeof(change.m_strUsr), "admin");
    snprintf(change.m_strPwd, sizeof(change.m_strPwd), "Wrong999");
    EXPECT_EQ(-1, hk_ChangeIp(&change));
    auto upd = Lines(*cam, "update");
    // The update did reach the camera, so the -1 is the camera's refusal of the proof and not a
    // change that was never sent.
    ASSERT_EQ(1u, upd.size());
    EXPECT_EQ("false", Field(upd[0], "proof_ok"));
  }
}

TEST_F(Hikvision, ActivationRefusesUnknownCamerasAndASwitchedOffProtocol) {
  auto cam = StartCamera("");
  ASSERT_TRUE(cam->ok());
  Search();
  ASSERT_EQ(1u, g_found.size());
  HkActivateRecord unknown = Activation("00:11:22:33:44:55", "admin", "Secret1");
  EXPECT_EQ(-1, hk_activate(nullptr, &unknown));
  // This MAC is in the list, so with the protocol off the switch is the only reason left for the
  // refusal.
  HkActivateRecord known = Activation(g_found[0].m_cMac, "admin", "Secret1");
  hk_SetConnectEnable(0);
  EXPECT_EQ(-1, hk_activate(nullptr, &known));
  EXPECT_EQ(-1, hk_activate(nullptr, nullptr));
  // The three refusals happen before the first packet of an exchange.
  EXPECT_EQ(0, Requests(*cam, "exchangecode"));
}

// The change is a single update that carries both the proof of the password and the new address.
// With a wrong password it is sent once and refused by the camera; for a camera that reported
// itself as not activated, nothing is sent at all.
TEST_F(Hikvision, IpChangeProvesThePasswordAndSendsTheNewAddress) {
  struct Case {
    const char *name;
    std::string config;
    const char *password;
    int result;
    int updates;
  } cases[] = {
      {"success", "\"activated\": \"true\"", "Cam12345", 0, 1},
      {"wrong password", "\"activated\": \"true\"", "Wrong999", -1, 1},
      {"camera not activated", "\"activated\": \"false\"", "Cam12345", -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = StartCamera(c.config);
    ASSERT_TRUE(cam->ok());
    g_found.clear();
    Search();
    ASSERT_EQ(1u, g_found.size());
    HkIpChangeRecord rec;
    // Zeroes the fields that the test doesn't set, and no port or dhcp value is given below.
    memset(&rec, 0, sizeof(rec));
    snprintf(rec.m_strMac, sizeof(rec.m_strMac), "%s", g_found[0].m_cMac);
    snprintf(rec.m_strIP, sizeof(rec.m_strIP), "10.78.0.64");
    snprintf(rec.m_strSubMask, sizeof(rec.m_strSubMask), "255.255.0.0");
    snprintf(rec.m_strGateWay, sizeof(rec.m_strGateWay), "10.78.0.254");
    snprintf(rec.m_strDNS, sizeof(rec.m_strDNS), "10.78.0.53");
    snprintf(rec.m_strUsr, sizeof(rec.m_strUsr), "admin");
    snprintf(rec.m_strPwd, sizeof(rec.m_strPwd), "%s", c.password);
    EXPECT_EQ(c.result, hk_ChangeIp(&rec));
    auto upd = Lines(*cam, "update");
    // Must be an ASSERT, since the checks below read the first element.
    ASSERT_EQ(static_cast<size_t>(c.updates), upd.size());
    if (upd.empty()) continue;
    // The same verdict is read from both sides: the result of the call and the camera's own check
    // of the proof have to agree.
    EXPECT_EQ(c.result == 0 ? "true" : "false", Field(upd[0], "proof_ok"));
    EXPECT_EQ("10.78.0.64", Field(upd[0], "ipv4"));
    EXPECT_EQ("255.255.0.0", Field(upd[0], "mask"));
    EXPECT_EQ("10.78.0.254", Field(upd[0], "gateway"));
    // The test's record names no ports and no dhcp, yet the update has to state all three.
    EXPECT_EQ("8000", Field(upd[0], "command_port"));
    EXPECT_EQ("80", Field(upd[0], "http_port"));
    EXPECT_EQ("false", Field(upd[0], "dhcp"));
  }
}

}  // namespace
