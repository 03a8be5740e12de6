// Dahua search, activation and IP change against the fake camera of
// tests/peers/dh_device.py, which sits in a peer network namespace.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "feedbay.h"
#include "plugin/onvif_discovery.h"
#include "qx_peer.h"
#include "qx_test.h"
#include "plugin/onvif_attr.h"
#include "vendor/dahua.h"
#include "vendor/hikvision.h"
#include "vendor/multicast.h"
#include "vendor/vendor_json.h"
#include "vendor_netns.h"

using namespace onvif;

namespace {

// Filled by Collect during a search and never emptied by it. A test that searches again must clear
// it first, or the records of the previous case spoil its size check.
std::vector<SearchRecord> g_found;
// Keeps a copy of each record, so the tests can read it after the search has returned. The first
// argument goes unused: m_pArg points at the same vector, but the function writes to g_found
// directly.
int Collect(void *, SearchRecord *r) {
  g_found.push_back(*r);
  return 0;
}

// Starts the fake camera and hands its ownership to the caller, so the camera lasts as long as the
// returned pointer. The argument extra is a list of JSON members without braces: "init": 2 is
// appended after the ip member with a comma, and an empty extra leaves ip alone. As extra comes
// after the default ip, a case may name ip again. The script is created inside InPeerNs so that it
// runs on the peer's side of the network.
std::unique_ptr<qxtest::PeerScript> StartCamera(const std::string &extra) {
  std::string cfg = "'{\"ip\": \"10.78.0.2\"" + (extra.empty() ? "" : ", " + extra) + "}'";
  std::unique_ptr<qxtest::PeerScript> p;
  vendortest::InPeerNs([&] { p.reset(new qxtest::PeerScript("dh_device.py", cfg, "{log}")); });
  return p;
}

// The camera's log lines of one type, each parsed.
std::vector<vjson::Value> Lines(const qxtest::PeerScript &p, const std::string &type) {
  // The log is read afresh on each call, so the result covers the traffic up to now. Call it after
  // the exchange that is to be checked.
  std::vector<vjson::Value> out;
  std::string all = p.log();
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    // A last line without a newline still counts: end becomes the log's size, and pos = end + 1
    // then ends the loop.
    if (end == std::string::npos) end = all.size();
    vjson::Value v;
    // Lines that don't parse or have no type are passed over. The order of the tests matters, as
    // Get returns null for a missing member.
    if (vjson::Parse(all.data() + pos, end - pos, &v) && v.Get("type") && v.Get("type")->text == type)
      out.push_back(v);
    pos = end + 1;
  }
  return out;
}
std::string Text(const vjson::Value &v, const char *name) {
  const vjson::Value *m = v.Get(name);
  if (!m) return "<none>";
  if (m->type == vjson::kTrue) return "true";
  if (m->type == vjson::kFalse) return "false";
  if (m->IsNumber()) return std::to_string(static_cast<long long>(m->number));
  return m->text;
}
// Counts the requests that reached the camera, which is how the tests tell a refusal made before
// sending from one the camera gave.
int Requests(const qxtest::PeerScript &p, const std::string &method) {
  int n = 0;
  for (const vjson::Value &l : Lines(p, "request")) n += Text(l, "method") == method;
  return n;
}

// Puts the protocol into a known state for each test and routes its search results into g_found.
// The protocol state and g_tSearchCtx are global, so these tests can't run in parallel within one
// process.
class Dahua : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves out the test body, but TearDown still runs.
    if (!vendortest::MakeNamespaces()) GTEST_SKIP() << "no network namespace here";
    MulticastSetSecondMs(600);  // a 5-"second" exchange takes 3 s: room for a loaded machine
    dh_ResetForTest();
    dh_Init();
    dh_SetConnectEnable(2);
    g_found.clear();
    g_tSearchCtx.InnerSerchProcess = Collect;
    g_tSearchCtx.m_pArg = &g_found;
  }
  void TearDown() override {
    // Without this a later search in the same process would still report into g_found.
    g_tSearchCtx.InnerSerchProcess = nullptr;
    dh_SetConnectEnable(0);
  }
  // One search round: the probe, then the call that reports through Collect. It adds to g_found
  // without clearing it. A failed ASSERT leaves only this helper, not the test, so callers check
  // g_found or the MAC themselves.
  void Search() {
    ASSERT_EQ(0, dh_Probe());
    ASSERT_EQ(0, dh_SendSearch());
  }
  // Finds the camera; its record's MAC.
  std::string Found() {
    g_found.clear();
    Search();
    // Two records give the empty string just as none does, so a caller's check for a non-empty MAC
    // also catches a camera reported twice.
    return g_found.size() == 1 ? g_found[0].m_cMac : "";
  }
  // Builds the record that dh_activate takes. The MAC must be in the spelling of the search
  // record, since that is what the camera is looked up by.
  static VendorActivateRecord Activation(const std::string &mac, const char *user, const char *password) {
    VendorActivateRecord r;
    memset(&r, 0, sizeof(r));
    TIpChanInfor info;
    memset(&info, 0, sizeof(info));
    snprintf(info.m_strUserName, sizeof(info.m_strUserName), "%s", user);
    snprintf(info.m_strUserPsw, sizeof(info.m_strUserPsw), "%s", password);
    // The account travels as the bytes of a TIpChanInfor inside m_stIpChnMsg. It is filled in as a
    // local and copied over whole, which needs a field of at least sizeof(info) bytes.
    memcpy(r.m_stIpChnMsg, &info, sizeof(info));
    snprintf(r.m_strMac, sizeof(r.m_strMac), "%s", mac.c_str());
    return r;
  }
  // Asks for an address, mask and gateway that all differ from those the camera reports in the
  // search, so a request that repeated the old settings would fail the checks. A DNS server is
  // always set; a test that wants none clears the field.
  static VendorIpChangeRecord IpChange(const std::string &mac, const char *password) {
    VendorIpChangeRecord r;
    memset(&r, 0, sizeof(r));
    snprintf(r.m_strMac, sizeof(r.m_strMac), "%s", mac.c_str());
    snprintf(r.m_strIP, sizeof(r.m_strIP), "10.78.0.64");
    snprintf(r.m_strSubMask, sizeof(r.m_strSubMask), "255.255.0.0");
    snprintf(r.m_strGateWay, sizeof(r.m_strGateWay), "10.78.0.254");
    snprintf(r.m_strDNS, sizeof(r.m_strDNS), "10.78.0.53");
    snprintf(r.m_strUsr, sizeof(r.m_strUsr), "admin");
    snprintf(r.m_strPwd, sizeof(r.m_strPwd), "%s", password);
    return r;
  }
};

// Pins the two search requests byte by byte. Array elements that are not listed are zero, so the
// comparisons over 32 bytes also cover the padding.
TEST_F(Dahua, RequestsHaveTheFixedLayout) {
  unsigned char buf[256];
  ASSERT_EQ(32, dh_MakeBinarySearchReq(buf, sizeof(buf)));
  const unsigned char binary[32] = {0xA3, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(0, memcmp(binary, buf, 32));
  // 105 is the 32-byte header plus 73 bytes of JSON, the final newline included. The header holds
  // that 73 twice, so a change to the text must change both places.
  ASSERT_EQ(105, dh_MakeSearchReq(buf, sizeof(buf)));
  const unsigned char head[32] = {0x20, 0, 0, 0, 'D', 'H', 'I', 'P', 0, 0, 0, 0, 0, 0, 0, 0, 73, 0, 0, 0, 0, 0, 0, 0, 73};
  EXPECT_EQ(0, memcmp(head, buf, 32));
  EXPECT_EQ("{ \"method\" : \"DHDiscover.search\", \"params\" : { \"mac\" : \"\", \"uni\" : 1 } }\n",
            std::string(reinterpret_cast<char *>(buf) + 32, 73));
  // One byte less than the 105 needed is an error, not a shortened request.
  EXPECT_EQ(-1, dh_MakeSearchReq(buf, 104));
}

// A camera is listed once however often it answers. The activation state is 0 for init 1 and 1 for
// init 2; a missing Init counts as 1, while one of the wrong type counts as 0. Without deviceInfo
// the camera is still reported, only with its address and port empty.
TEST_F(Dahua, SearchReportsEachCameraOnceWithItsFields) {
  struct Case {
    const char *name;
    std::string config;
    int activation;  // -1: no record
    bool device;     // deviceInfo fields present
  } cases[] = {
      {"factory new, answers on every port twice, among odd datagrams", "\"init\": 1, \"answers\": 2, \"garbage\": true",
       0, true},
      {"initialised", "\"init\": 2", 1, true},
      {"Init missing", "\"init\": null", 1, true},
      {"Init of the wrong type", "\"init\": \"x\"", 0, true},
      {"no deviceInfo", "\"device_info\": false", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own camera, which goes away at the end of the loop body and frees the
    // address for the next one. The log therefore holds the requests of one case only.
    auto cam = StartCamera(c.config + ", \"http_port\": 8080");
    ASSERT_TRUE(cam->ok());
    g_found.clear();
    Search();
    ASSERT_EQ(1u, g_found.size());
    const SearchRecord &r = g_found[0];
    char mac[32] = "a0:bd:1d:11:22:33";
    // Records don't carry the MAC as the camera writes it but as ReverseMAC rewrites it, in place.
    // The commands look cameras up by this second form.
    ReverseMAC(mac, sizeof(mac));
    EXPECT_STREQ(mac, r.m_cMac);
    EXPECT_STREQ(mac, r.m_cUUID);
    EXPECT_EQ(c.activation, r.m_iActivation);
    EXPECT_STREQ("NVT", r.m_strServerType);
    EXPECT_STREQ("***", r.m_cName);
    EXPECT_EQ(1, r.m_iChanNum);
    EXPECT_STREQ("vr0", r.m_strEthName);
    if (c.device) {
      EXPECT_STREQ("10.78.0.2", r.m_cIp);
      EXPECT_STREQ("255.255.255.0", r.m_cMask);
      EXPECT_STREQ("10.78.0.1", r.m_cGateWay);
      EXPECT_EQ(8080, r.m_iPort);
      EXPECT_STREQ("IPC-HDW1230", r.m_strDevModel);
    } else {
      EXPECT_EQ(0, r.m_cIp[0]);
      EXPECT_EQ(0, r.m_iPort);
    }
    // The three targets were asked: the broadcast and both group ports.
    EXPECT_EQ(1u, Lines(*cam, "binary").size());
    EXPECT_EQ("true", Text(Lines(*cam, "binary")[0], "ok"));
    EXPECT_EQ(2, Requests(*cam, "DHDiscover.search"));
    for (const vjson::Value &l : Lines(*cam, "request")) EXPECT_EQ("true", Text(l, "head_ok"));
    // The lookup ignores letter case: 0 means the MAC is in the protocol's list, -1 that it is
    // not.
    std::string upper(r.m_cMac);
    for (char &ch : upper) ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(0, dh_assert_bylock(upper.c_str()));
  }
  EXPECT_EQ(-1, dh_assert_bylock("00:11:22:33:44:55"));
  EXPECT_EQ(-1, dh_assert_bylock(nullptr));
  // Switched off: nothing is reported by the search thread's pass.
}

// A full activation has two steps, account and access, and each fetches its own encryption
// information first; hence 2, 1 and 1 requests. User and password share one length limit, counted
// after JSON escaping: 14 + 20 = 34 characters pass and 15 + 20 = 35 don't. 14 + 20 with a quote
// in the password also fail, because the quote takes two characters once escaped.
TEST_F(Dahua, ActivationWrapsTheAccountForTheCamera) {
  struct Case {
    const char *name;
    std::string config;
    const char *user;
    const char *password;
    int result;
    int encrypts, accounts, accesses;  // requests the camera received
  } cases[] = {
      {"PKCS#1 v1.5 and CBC", "\"cipher\": \"RPAC\"", "admin", "Abc12345", 0, 2, 1, 1},
      {"OAEP and ECB", "\"cipher\": \"ROAEP\"", "admin", "Abc12345", 0, 2, 1, 1},
      {"quote and backslash stay inside the texts", "", "ad\"min", "p\\w\"d\", \"x\" : \"1", 0, 2, 1, 1},
      {"longest credentials", "", "admin123456789", "abcdefghijklmnopqrst", 0, 2, 1, 1},
      {"too long for the account step", "", "admin1234567890", "abcdefghijklmnopqrst", -1, 0, 0, 0},
      {"too long once escaped", "", "admin123456789", "abcdefghijklmnopqrs\"", -1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = StartCamera(c.config);
    ASSERT_TRUE(cam->ok());
    std::string mac = Found();
    ASSERT_FALSE(mac.empty());
    VendorActivateRecord rec = Activation(mac, c.user, c.password);
    EXPECT_EQ(c.result, dh_activate(nullptr, &rec));
    EXPECT_EQ(c.encrypts, Requests(*cam, "Security.getEncryptInfo"));
    EXPECT_EQ(c.accounts, Requests(*cam, "DevInit.account"));
    EXPECT_EQ(c.accesses, Requests(*cam, "DevInit.access"));
    auto inits = Lines(*cam, "init");
    // The refused cases never got as far as an init request, so there is nothing to look into.
    if (c.result != 0) continue;
    ASSERT_EQ(2u, inits.size());
    for (const vjson::Value &l : inits) {
      SCOPED_TRACE(Text(l, "step"));
      EXPECT_EQ("true", Text(l, "key_ok")) << Text(l, "error");
      EXPECT_EQ("true", Text(l, "salt_upper"));
      EXPECT_EQ(c.user, Text(l, "name"));
      EXPECT_EQ(c.password, Text(l, "pwd"));
      const vjson::Value *members = l.Get("members");
      ASSERT_NE(nullptr, members);
      // The member count shows that the account stayed inside its texts. The password with the
      // quote and the comma would otherwise end its text early and add a member of its own.
      EXPECT_EQ(Text(l, "step") == "account" ? 3u : 5u, members->members.size());
    }
    // The steps come in a fixed order, and the request id counts up from one to the next.
    EXPECT_EQ("1", Text(inits[0], "id"));
    EXPECT_EQ("2", Text(inits[1], "id"));
    // Cases that name no cipher expect the same one as the RPAC case.
    const char *cipher = strstr(c.config.c_str(), "ROAEP") ? "ROAEP-256" : "RPAC-256";
    EXPECT_EQ(cipher, Text(inits[0], "cipher"));
  }
}

// The result is -1 when the camera refuses and -2 when it doesn't answer. The request counts show
// where the exchange stopped: with the second encryption information refused, the account has been
// sent once and the access step not at all.
TEST_F(Dahua, ActivationTakesOnlyTheCamerasAnswers) {
  struct Case {
    const char *name;
    std::string config;
    int result;
    int accounts, accesses;
  } cases[] = {
      {"another host answers first, with and without the MAC", "\"spoof_ip\": \"10.78.0.3\"", 0, 1, 1},
      {"second encryption information refused", "\"encrypt_results\": [true, false]", -1, 1, 0},
      {"no encryption information", "\"encrypt_results\": [null]", -2, 0, 0},
      {"account refused", "\"account_result\": false", -1, 1, 0},
      {"access not answered", "\"access_result\": null", -2, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = StartCamera(c.config);
    ASSERT_TRUE(cam->ok());
    std::string mac = Found();
    ASSERT_FALSE(mac.empty());
    VendorActivateRecord rec = Activation(mac, "admin", "Abc12345");
    EXPECT_EQ(c.result, dh_activate(nullptr, &rec));
    EXPECT_EQ(c.accounts, Requests(*cam, "DevInit.account"));
    EXPECT_EQ(c.accesses, Requests(*cam, "DevInit.access"));
    for (const vjson::Value &l : Lines(*cam, "init")) {
      EXPECT_EQ("true", Text(l, "key_ok"));
      EXPECT_NE("true", Text(l, "spoof_read"));  // the other host cannot read the key
    }
  }
}

// A second host answers the search for the camera's MAC (with its own
// address or the camera's; after the camera, before it or both) and
// claims every step done with its own key.
TEST_F(Dahua, ARogueAnsweringForTheCamerasMacNeverGetsTheAccount) {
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
    // The comma before c.config makes valid JSON only with a non-empty config, so each case needs
    // one.
    auto cam = StartCamera(std::string("\"spoof_ip\": \"10.78.0.3\", ") + c.config);
    ASSERT_TRUE(cam->ok());
    g_found.clear();
    Search();
    // Two hosts answered for one MAC, yet one record comes out, and it must name the camera's
    // address even when the rogue was first.
    ASSERT_EQ(1u, g_found.size());
    EXPECT_STREQ("10.78.0.2", g_found[0].m_cIp);
    std::string mac = g_found[0].m_cMac;
    VendorActivateRecord rec = Activation(mac, "admin", "Abc12345");
    EXPECT_EQ(0, dh_activate(nullptr, &rec));
    auto inits = Lines(*cam, "init");
    // Both steps must have reached the camera itself. A result of 0 alone would not prove that, as
    // the rogue reports success too.
    ASSERT_EQ(2u, inits.size());
    for (const vjson::Value &l : inits) {
      EXPECT_EQ("true", Text(l, "key_ok"));
      EXPECT_EQ("false", Text(l, "spoof_read"));
    }
    if (!c.ipChange) continue;
    // The camera refuses the proof of a wrong password; the rogue's "done"
    // counts for nothing.
    VendorIpChangeRecord change = IpChange(mac, "Wrong999");
    EXPECT_EQ(VENDOR_REFUSED, dh_ChangeIp(&change));
    auto steps = Lines(*cam, "setconfig");
    // Two steps mean that the change got past the first answer and sent its proof to the camera,
    // so the refusal is the camera's verdict on that proof.
    ASSERT_EQ(2u, steps.size());
    EXPECT_EQ("false", Text(steps[1], "proof_ok"));
  }
}

TEST_F(Dahua, ActivationRefusalsSendNothing) {
  // A MAC of seven groups is no MAC: the answer is not listed.
  auto cam = StartCamera("\"mac\": \"a0:bd:1d:11:22:33:44\"");
  ASSERT_TRUE(cam->ok());
  // An empty result here means no record at all, although the camera is running and was asked.
  EXPECT_EQ("", Found());
  std::string longMac = "44:33:22:11:1d:bd:a0";
  // Runs beside the first camera at another address. Found returns a MAC only for exactly one
  // record, so this also shows that the first camera stays unlisted.
  auto ok = StartCamera("\"ip\": \"10.78.0.3\"");
  ASSERT_TRUE(ok->ok());
  std::string mac = Found();
  ASSERT_FALSE(mac.empty());
  struct Case {
    const char *name;
    VendorActivateRecord rec;
    bool on;
  } cases[] = {
      {"a camera MAC of more than 17 characters", Activation(longMac, "admin", "Abc12345"), true},
      {"unknown camera", Activation("00:11:22:33:44:55", "admin", "Abc12345"), true},
      {"switched off", Activation(mac, "admin", "Abc12345"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The last case uses a MAC that is in the list, so only the switch can be the cause of its
    // refusal.
    dh_SetConnectEnable(c.on ? 2 : 0);
    EXPECT_EQ(-1, dh_activate(nullptr, &c.rec));
  }
  EXPECT_EQ(-1, dh_activate(nullptr, nullptr));
  // Both logs are checked, as a request sent to either camera would break the rule that these
  // refusals happen before any traffic.
  EXPECT_EQ(0, Requests(*cam, "Security.getEncryptInfo"));
  EXPECT_EQ(0, Requests(*ok, "Security.getEncryptInfo"));
}

// Camera and settings file are given the same keys, so key_ok shows that the file's values were
// used. The two keys differ in letter case, which makes a mix-up of account and access key
// visible. The file is read anew for each activation: the same record is refused, accepted and
// refused again as only the file changes.
TEST_F(Dahua, ActivationKeysComeFromTheSettingsFile) {
  const std::string keys = "\"account_key\": \"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\", "
                           "\"access_key\": \"abcdefghijklmnopqrstuvwxyz012345\", \"iv\": \"0123456789abcdef\"";
  auto cam = StartCamera(keys);
  ASSERT_TRUE(cam->ok());
  std::string mac = Found();
  ASSERT_FALSE(mac.empty());
  VendorActivateRecord rec = Activation(mac, "admin", "Abc12345");
  std::string dir = qxtest::RootPath("/dvrfile");
  qxtest::MakeDirs(dir);
  std::string file = dir + "/onvif_vendor.conf";
  ASSERT_TRUE(qxtest::WriteFile(file, "# vendor settings\ndahua_account_key=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\n"
                                      "dahua_access_key=abcdefghijklmnopqrstuvwxyz012345\ndahua_iv=0123456789abcdef\n"));
  chmod(file.c_str(), 0644);
  EXPECT_EQ(-1, dh_activate(nullptr, &rec));  // readable by others: refused
  EXPECT_EQ(0, Requests(*cam, "Security.getEncryptInfo"));
  chmod(file.c_str(), 0600);
  EXPECT_EQ(0, dh_activate(nullptr, &rec));
  auto inits = Lines(*cam, "init");
  ASSERT_EQ(2u, inits.size());
  EXPECT_EQ("true", Text(inits[0], "key_ok"));
  EXPECT_EQ("true", Text(inits[1], "key_ok"));
  // A key of the wrong length is refused before any traffic.
  ASSERT_TRUE(qxtest::WriteFile(file, "dahua_iv=0123\n"));
  // Sets the accepted mode again after the rewrite, so that the length of the value is the one
  // reason left for a refusal.
  chmod(file.c_str(), 0600);
  EXPECT_EQ(-1, dh_activate(nullptr, &rec));
  // Still the two requests of the successful activation; the refused one added none.
  EXPECT_EQ(2, Requests(*cam, "Security.getEncryptInfo"));
  // The file must not outlast the test, or its short value would make later activations fail.
  unlink(file.c_str());
}

// The change takes two setconfig requests: the first has an empty password, the second the proof
// worked out after the camera's answer. A wrong password therefore still costs two steps and ends
// in -1, while a silent camera leaves it at one step and -2.
TEST_F(Dahua, IpChangeProvesThePasswordWithTheCamerasRealm) {
  struct Case {
    const char *name;
    std::string config;
    const char *password;
    int result;
    int steps;
  } cases[] = {
      {"success", "", "Cam12345", 0, 2},
      {"wrong password", "", "Wrong999", -1, 2},
      {"password with a quote", "\"password\": \"Cam\\\"1\"", "Cam\"1", 0, 2},
      {"camera silent", "\"setconfig_silent\": true", "Cam12345", -2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = StartCamera(c.config);
    ASSERT_TRUE(cam->ok());
    std::string mac = Found();
    ASSERT_FALSE(mac.empty());
    VendorIpChangeRecord rec = IpChange(mac, c.password);
    EXPECT_EQ(c.result, dh_ChangeIp(&rec));
    auto steps = Lines(*cam, "setconfig");
    ASSERT_EQ(static_cast<size_t>(c.steps), steps.size());
    EXPECT_EQ("", Text(steps[0], "password"));
    // Both requests carry the complete new settings, not only the one with the proof. The test's
    // record names neither port nor dhcp, so those two are filled in on the way.
    for (const vjson::Value &s : steps) {
      EXPECT_EQ("10.78.0.64", Text(s, "ipv4"));
      EXPECT_EQ("255.255.0.0", Text(s, "mask"));
      EXPECT_EQ("10.78.0.254", Text(s, "gateway"));
      EXPECT_EQ("false", Text(s, "dhcp"));
      EXPECT_EQ("37777", Text(s, "port"));
      EXPECT_EQ("admin", Text(s, "user"));
    }
    if (c.steps < 2) continue;
    std::string proof = Text(steps[1], "password");
    EXPECT_EQ(32u, proof.size());
    // The proof is 32 hexadecimal digits in upper case; lower case would fail here.
    EXPECT_EQ(std::string::npos, proof.find_first_not_of("0123456789ABCDEF"));
    EXPECT_EQ(c.result == 0 ? "true" : "false", Text(steps[1], "proof_ok"));
  }
  VendorIpChangeRecord unknown = IpChange("00:11:22:33:44:55", "Cam12345");
  EXPECT_EQ(-1, dh_ChangeIp(&unknown));
  EXPECT_EQ(-1, dh_ChangeIp(nullptr));
}

// The command slot sends activation and IP change to the protocol whose
// MAC list holds the camera; one in no list is refused (activation) or
// left to the ONVIF IP change.
TEST_F(Dahua, CommandSlotRoutesByTheCamerasProtocol) {
  auto dh = StartCamera("");
  ASSERT_TRUE(dh->ok());
  std::unique_ptr<qxtest::PeerScript> hk;
  vendortest::InPeerNs([&] { hk.reset(new qxtest::PeerScript("hk_device.py", "'{\"ip\": \"10.78.0.3\"}'", "{log}")); });
  ASSERT_TRUE(hk->ok());
  // The fixture resets the Dahua side only, so the Hikvision state is cleared here.
  hk_ResetForTest();
  int on = 2;
  // Switches on through the command slot. The fixture enabled only Dahua, and the Hikvision search
  // below needs its protocol on as well.
  ASSERT_EQ(0, nvs_DoCmd(nullptr, CHN_ATTR_ONVIF_PARAM, &on));
  g_found.clear();
  ASSERT_EQ(0, hk_Probe());
  ASSERT_EQ(0, hk_SendSearch());
  // Both protocols report through the same callback, and Search doesn't clear g_found, so the
  // records of the two add up to 2. Found would throw the Hikvision record away.
  Search();
  ASSERT_EQ(2u, g_found.size());
  std::string hkMac, dhMac;
  // The conditional picks the string to assign to. The record with the Dahua camera's address sets
  // dhMac, the other one hkMac.
  for (const SearchRecord &r : g_found) (strcmp(r.m_cIp, "10.78.0.2") == 0 ? dhMac : hkMac) = r.m_cMac;
  ASSERT_FALSE(hkMac.empty());
  ASSERT_FALSE(dhMac.empty());
  EXPECT_EQ(-1, dh_assert_bylock(hkMac.c_str()));
  EXPECT_EQ(-1, hk_assert_bylock(dhMac.c_str()));

  VendorActivateRecord toDahua = Activation(dhMac, "admin", "Abc12345");
  EXPECT_EQ(0, nvs_DoCmd(nullptr, NVS_CMD_ACTIVATE, &toDahua));
  EXPECT_EQ(1, Requests(*dh, "DevInit.access"));
  VendorActivateRecord toHik = Activation(hkMac, "admin", "Abc12345");
  EXPECT_EQ(0, nvs_DoCmd(nullptr, NVS_CMD_ACTIVATE, &toHik));
  // Matched as raw log text, so the spacing and the order of the members count.
  EXPECT_NE(std::string::npos, hk->log().find("\"type\": \"activate\", \"length\": 32"));
  EXPECT_EQ(1, Requests(*dh, "DevInit.access"));  // nothing more to the Dahua camera
  VendorActivateRecord neither = Activation("00:11:22:33:44:55", "admin", "Abc12345");
  EXPECT_EQ(-1, nvs_DoCmd(nullptr, NVS_CMD_ACTIVATE, &neither));

  // The protocol carries no DNS server: a change that asked for one says
  // so with its own result.
  VendorIpChangeRecord change = IpChange(dhMac, "Cam12345");
  EXPECT_EQ(VENDOR_DONE_NO_DNS, nvs_DoCmd(nullptr, NVS_CMD_CHANGE_IP, &change));
  // An empty first byte means that no DNS server is asked for.
  change.m_strDNS[0] = 0;
  EXPECT_EQ(VENDOR_DONE, nvs_DoCmd(nullptr, NVS_CMD_CHANGE_IP, &change));
  // Two changes of two steps each make 4. The wrong password below adds 2 more for 6, and the
  // calls after it must leave that number alone.
  EXPECT_EQ(4u, Lines(*dh, "setconfig").size());
  // A refusal stays one whether or not a DNS server was asked for.
  VendorIpChangeRecord wrong = IpChange(dhMac, "Wrong999");
  EXPECT_EQ(VENDOR_REFUSED, nvs_DoCmd(nullptr, NVS_CMD_CHANGE_IP, &wrong));
  // A password that fills its field was cut somewhere: refused unsent.
  VendorIpChangeRecord full = IpChange(dhMac, "Cam12345");
  // Fills the field to its last byte and leaves no terminating zero.
  memset(full.m_strPwd, 'p', sizeof(full.m_strPwd));
  EXPECT_EQ(VENDOR_REFUSED, nvs_DoCmd(nullptr, NVS_CMD_CHANGE_IP, &full));
  EXPECT_EQ(6u, Lines(*dh, "setconfig").size());
  // Not a vendor camera: the ONVIF change, which knows no such camera.
  VendorIpChangeRecord onvif = IpChange("00:11:22:33:44:55", "Cam12345");
  EXPECT_EQ(-1, nvs_DoCmd(nullptr, NVS_CMD_CHANGE_IP, &onvif));
  EXPECT_EQ(6u, Lines(*dh, "setconfig").size());
  int off = 0;
  // TearDown switches off only Dahua; this turns off what the command slot had switched on for
  // Hikvision too.
  nvs_DoCmd(nullptr, CHN_ATTR_ONVIF_PARAM, &off);
}

}  // namespace
