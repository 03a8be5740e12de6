// Device management and credentials against the fake camera on 127.0.0.2.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "fake_camera.h"
#include "plugin/onvif_device.h"
#include "soap/onvif_soap.h"

using namespace onvif;

namespace {

std::string CapsVars(const std::string &media, const std::string &imaging = "") {
  return "\"vars\": " + JsonVars({{"TZ", "CST-8"},
                                  {"MAKER", "FakeCam"},
                                  {"MEDIA_XADDR", media},
                                  {"DEVICE_XADDR", "http://10.0.0.5/onvif/device_service"},
                                  {"EVENTS_XADDR", "http://127.0.0.25/onvif/Events"},
                                  {"IMAGING_XADDR", imaging.empty() ? "http://10.0.0.5/onvif/Imaging" : imaging},
                                  {"PTZ_XADDR", "http://10.0.0.5:8000/onvif/PTZ"},
                                  {"ANALYTICS_XADDR", "http://10.0.0.5/onvif/Analytics"},
                                  {"BASE", "http://10.0.0.5"}});
}


}  // namespace

// clock_skew 3600 puts the camera an hour behind. m_lNvsTime holds host time minus camera time,
// hence +3600, and the token's creation time must then be now - 3600. The clock has to be read
// first, because the later calls stamp their tokens with that difference.
TEST(OnvifDevice, UsernameTokenCarriesCameraClockAndFreshRandomNonce) {
  FakeCamera cam("\"auth\": \"wsse\", \"clock_skew\": 3600, " + CapsVars("http://10.0.0.5/onvif/Media"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  ASSERT_EQ(0, onvif_GetDeviceTime(&d.dev));
  EXPECT_NEAR(3600, d.dev.m_lNvsTime, 5);
  ASSERT_EQ(0, onvif_GetDeviceInfo(&d.dev));
  ASSERT_EQ(0, onvif_GetDeviceInfo(&d.dev));
  EXPECT_STREQ("FakeCam", d.dev.m_tOnvifCfg.m_ptDevInfo->Manufacturer);
  EXPECT_STREQ("FC-200 édition", d.dev.m_tOnvifCfg.m_ptDevInfo->Model);
  EXPECT_STREQ("V5.1.2 build 240101", d.dev.m_cFirmware);

  auto reqs = cam.Requests("device_GetDeviceInformation");
  ASSERT_EQ(2u, reqs.size());
  std::string nonces[2];
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ("16", FakeCamera::Field(reqs[i], "wsse_nonce_len"));
    EXPECT_EQ("true", FakeCamera::Field(reqs[i], "wsse_type"));
    nonces[i] = FakeCamera::Field(reqs[i], "wsse_nonce");
    struct tm t = {};
    // The trailing Z means UTC, so the parsed time is converted with timegm; mktime would shift it
    // by the local zone of the test machine.
    ASSERT_TRUE(strptime(FakeCamera::Field(reqs[i], "wsse_created").c_str(), "%Y-%m-%dT%H:%M:%SZ", &t));
    EXPECT_NEAR(static_cast<double>(time(nullptr) - 3600), static_cast<double>(timegm(&t)), 5);
  }
  EXPECT_NE(nonces[0], nonces[1]);
  // The clock read goes out without credentials first.
  auto clock = cam.Requests("device_GetSystemDateAndTime");
  ASSERT_EQ(1u, clock.size());
  EXPECT_EQ("false", FakeCamera::Field(clock[0], "has_wsse"));
}

// The call reports 401 for a refused token, a locked account and a bare HTTP 401 alike. The row's
// m_iLogonState tells them apart: 4 and 5 go with a fault, and without a fault body it is 0.
TEST(OnvifDevice, RefusedCredentialsGive401AndRowState) {
  struct Case {
    const char *auth;
    const char *password;
    int digest;
    int state;
  } cases[] = {
      {"wsse", "wrong", 0, 4},    // ter:NotAuthorized with HTTP 400
      {"lock", "secret", 0, 5},   // fault reason names the lock
      {"digest", "wrong", 1, 0},  // HTTP 401 without a fault body
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.auth);
    FakeCamera cam(std::string("\"auth\": \"") + c.auth + "\", " + CapsVars("http://10.0.0.5/onvif/Media"));
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", c.password);
    // 1 makes the call use HTTP Digest instead of the token in the SOAP header.
    d.dev.m_iDigest = c.digest;
    EXPECT_EQ(401, onvif_GetDeviceInfo(&d.dev));
    EXPECT_EQ(c.state, d.row.m_iLogonState);
  }
}

// The switch lasts: the refused token sets m_iDigest during the clock setting, and the following
// call on the same device goes out with HTTP Digest and no token.
TEST(OnvifDevice, ClockSettingSwitchesToHttpDigestWhenTokenIsRefused) {
  FakeCamera cam("\"auth\": \"digest\", " + CapsVars("http://10.0.0.5/onvif/Media"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  EXPECT_EQ(0, onvif_SetSystemDateAndTime(&d.main[0], nullptr, 8));
  EXPECT_EQ(1, d.dev.m_iDigest);
  EXPECT_EQ(0, onvif_GetDeviceInfo(&d.dev));
  auto info = cam.Requests("device_GetDeviceInformation");
  ASSERT_FALSE(info.empty());
  // The last request is the one to look at, since a Digest exchange can begin with a request that
  // merely collects the challenge.
  EXPECT_EQ("Digest", FakeCamera::Field(info.back(), "auth_scheme"));
  EXPECT_EQ("false", FakeCamera::Field(info.back(), "has_wsse"));
  auto set = cam.Requests("device_SetSystemDateAndTime");
  ASSERT_FALSE(set.empty());
  EXPECT_NE(std::string::npos, set.back().find("CST-8"));
}

TEST(OnvifDevice, HttpDigestNeverAnswersABasicChallenge) {
  FakeCamera cam("\"auth\": \"basic\", " + CapsVars("http://10.0.0.5/onvif/Media"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  d.dev.m_iDigest = 1;
  EXPECT_EQ(401, onvif_GetDeviceInfo(&d.dev));
  auto reqs = cam.Requests();
  ASSERT_FALSE(reqs.empty());
  for (const auto &r : reqs) {
    // Basic would carry the password in base64, which the search for its plain text below cannot
    // see, so the scheme is checked as well.
    EXPECT_NE("Basic", FakeCamera::Field(r, "auth_scheme"));
    EXPECT_EQ(std::string::npos, r.find("secret"));
  }
}

TEST(OnvifDevice, TokenThatCannotBeBuiltFailsTheCallUnsent) {
  FakeCamera cam("\"auth\": \"wsse\", " + CapsVars("http://10.0.0.5/onvif/Media"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  // Each forced failure must end the call with -1. Sending the request without its token instead
  // would show up in the camera's list, which is checked before the good call below adds to it.
  for (int at = 1; at <= 6; ++at) {
    g_iSoapAllocFailAt = at;
    EXPECT_EQ(-1, onvif_GetDeviceInfo(&d.dev)) << at;
  }
  g_iSoapAllocFailAt = 0;
  EXPECT_TRUE(cam.Requests().empty());
  EXPECT_EQ(0, onvif_GetDeviceInfo(&d.dev));
}

TEST(OnvifDevice, EmptyPasswordSendsNoSecurityHeader) {
  FakeCamera cam("\"auth\": \"none\", " + CapsVars("http://10.0.0.5/onvif/Media"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "");
  EXPECT_EQ(0, onvif_GetDeviceInfo(&d.dev));
  auto reqs = cam.Requests("device_GetDeviceInformation");
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("false", FakeCamera::Field(reqs[0], "has_wsse"));
  EXPECT_EQ("", FakeCamera::Field(reqs[0], "auth_scheme"));
}

TEST(OnvifDevice, SuspendedConnectionsNeverReachTheCamera) {
  FakeCamera cam("\"auth\": \"wsse\", " + CapsVars("http://10.0.0.5/onvif/Media"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  // The clock read answers 28, as it does for an unreachable camera, while the other call answers
  // -1 both with the token and with HTTP Digest.
  g_iConnectSuspend = 20;
  EXPECT_EQ(28, onvif_GetDeviceTime(&d.dev));
  EXPECT_EQ(-1, onvif_GetDeviceInfo(&d.dev));
  d.dev.m_iDigest = 1;
  EXPECT_EQ(-1, onvif_GetDeviceInfo(&d.dev));
  g_iConnectSuspend = 0;
  EXPECT_TRUE(cam.Requests().empty());
}

TEST(OnvifDevice, CapabilitiesRewriteAnnouncedHostsExactly) {
  // Events is announced on 127.0.0.25, which contains the camera's own
  // address text; imaging cannot be rewritten (no path) and is skipped alone.
  FakeCamera cam("\"auth\": \"wsse\", " + CapsVars("http://10.0.0.5/onvif/Media", "http://10.0.0.5"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  ASSERT_EQ(0, onvif_GetCapabilities(&d.dev));
  const OnvifCapabilities *c = d.dev.m_tOnvifCfg.m_ptCapabilities;
  std::string base = cam.base();
  EXPECT_EQ(base + "/onvif/Media", c->MediaXAddr);
  EXPECT_EQ(base + "/onvif/device_service", c->DeviceXAddr);
  EXPECT_EQ(base + "/onvif/Events", c->EventsXAddr);
  EXPECT_STREQ("", c->ImagingXAddr);
  EXPECT_EQ(base + "/onvif/PTZ", c->PTZXAddr);
  EXPECT_EQ(base + "/onvif/Analytics", c->AnalyticsXAddr);
  for (int bit : {9, 14, 15, 16, 18}) EXPECT_TRUE(d.dev.m_iCapbility & (1 << bit)) << bit;
  EXPECT_EQ(1u, cam.Requests("events_GetEventProperties").size());
}

TEST(OnvifDevice, ServicesKeepTheFiveUsedOnesAndChooseTheMediaVersion) {
  FakeCamera cam("\"auth\": \"wsse\", \"use\": {\"device_GetServices\": \"device_GetServices_20.xml\"}, " +
                 CapsVars("http://10.0.0.5/onvif/Media"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  // The H.265 switch takes no device, so it is set before the first read and put back to 0 at the
  // end for later tests. The version is chosen while the services are read, so the second setting
  // needs a second read to turn 1 into 2.
  onvif_SetH265Enable(0);
  ASSERT_EQ(0, onvif_GetServices(&d.dev));
  const OnvifServices *s = d.dev.m_tOnvifCfg.m_ptServices;
  ASSERT_EQ(5, s->__sizeService);
  EXPECT_STREQ("http://www.onvif.org/ver10/media/wsdl", s->Service[0].Namespace);
  EXPECT_EQ(cam.base() + "/onvif/Media", s->Service[0].XAddr);
  EXPECT_EQ(1, d.dev.m_iMediaVer);
  onvif_SetH265Enable(1);
  ASSERT_EQ(0, onvif_GetServices(&d.dev));
  EXPECT_EQ(2, d.dev.m_iMediaVer);
  onvif_SetH265Enable(0);
}

TEST(OnvifDevice, ScopesAndInterfacesGiveModelAndMac) {
  FakeCamera cam("\"auth\": \"wsse\", " + CapsVars("http://10.0.0.5/onvif/Media"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  ASSERT_EQ(0, onvif_GetScopes(&d.dev));
  EXPECT_STREQ("FC-200", d.dev.m_tOnvifCfg.cHardware);
  // The MAC is stored with its bytes in reverse order: a1-b2-c3-d4-e5-f6 in a scope becomes
  // F6:E5:D4:C3:B2:A1. The interface read below then replaces it with its own address, so the
  // order of the two calls matters.
  EXPECT_STREQ("F6:E5:D4:C3:B2:A1", d.dev.m_tOnvifCfg.cMac);
  ASSERT_EQ(0, onvif_GetNetworkInterfaces(&d.dev));
  EXPECT_STREQ("CC:BB:AA:22:11:00", d.dev.m_tOnvifCfg.cMac);
}

TEST(OnvifDevice, RebootOnlyForALoggedOnChannel) {
  FakeCamera cam("\"auth\": \"wsse\", " + CapsVars("http://10.0.0.5/onvif/Media"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  d.main[0].m_iConnectStat = 0;
  EXPECT_EQ(-1, onvif_SystemReboot(&d.main[0]));
  d.main[0].m_iConnectStat = 2;
  EXPECT_EQ(0, onvif_SystemReboot(&d.main[0]));
  // One request for two calls proves that the refused one sent nothing.
  EXPECT_EQ(1u, cam.Requests("device_SystemReboot").size());
}

// A camera that sends its answer a byte at a time holds an exchange no
// longer than the exchange's deadline.
TEST(OnvifDevice, SlowAnswerEndsAtTheExchangeDeadline) {
  FakeCamera cam("\"auth\": \"wsse\", \"dribble\": {\"ops\": [\"device_GetDeviceInformation\"], "
                 "\"interval\": 0.2, \"limit\": 30}, " +
                 CapsVars("http://10.0.0.5/onvif/Media"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  // A byte every 0.2 s would keep a timeout that restarts at each read from expiring, so what ends
  // this exchange is its total limit of 2 s. The 5000 ms bound leaves room for a loaded machine.
  g_iSoapExchangeSeconds = 2;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, onvif_GetDeviceInfo(&d.dev));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
            5000);
  g_iSoapExchangeSeconds = 10;
}

TEST(OnvifDevice, UnreachableCameraGives28) {
  // Nothing is expected to listen on port 1, so the connect itself fails. That gives 28 and not
  // the -1 of a failed exchange.
  TestDevice d("127.0.0.2", 1, "admin", "secret");
  EXPECT_EQ(28, onvif_GetDeviceTime(&d.dev));
}

// A clock read without credentials that fails in any way but a connection
// failure is asked again with them: a camera may close or spoil only the
// anonymous one. Only an answer that cannot be read either time (random
// bytes, a cut answer, broken HTTP or chunks, a compressed bomb, XML nested
// beyond any camera's, an impossible length) ends it as unreadable; a fault
// or a failure status is an answer.
TEST(OnvifDevice, ClockReadIsAskedAgainWithCredentials) {
  // Takes the whole request list, so a third attempt or another operation fails the check as well
  // as a wrong order.
  auto second_has_credentials = [](const FakeCamera &cam) {
    std::vector<std::string> r = cam.Requests();
    return r.size() == 2 && FakeCamera::Field(r[0], "has_wsse") == "false" &&
           FakeCamera::Field(r[1], "has_wsse") == "true";
  };
  for (const char *kind : {"random", "garbled", "truncated", "garbage_http", "bad_chunked", "gzip_bomb",
                           "deep_xml", "huge_length", "negative_length"}) {
    SCOPED_TRACE(kind);
    FakeCamera cam(std::string("\"auth\": \"wsse\", \"junk\": \"") + kind + "\"");
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    EXPECT_EQ(ONVIF_UNREADABLE, onvif_GetDeviceTime(&d.dev));
    EXPECT_TRUE(second_has_credentials(cam));
  }
  // Spoiled only without credentials: the clock is read, 3600 s behind.
  for (const char *kind : {"drop", "garbled", "truncated"}) {
    SCOPED_TRACE(kind);
    // The spoiling applies to the request without a token alone. With drop the camera was reached,
    // so the read goes on to its second attempt and does not end with the 28 of a connection
    // failure.
    FakeCamera cam(std::string("\"auth\": \"wsse\", \"clock_skew\": 3600, \"anonymous_clock\": \"") + kind +
                   "\", " + CapsVars("http://10.0.0.5/onvif/Media"));
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    EXPECT_EQ(0, onvif_GetDeviceTime(&d.dev));
    EXPECT_NEAR(d.dev.m_lNvsTime, 3600, 5);
    EXPECT_TRUE(second_has_credentials(cam));
  }
  for (const char *status : {"400", "404", "500"}) {
    SCOPED_TRACE(status);
    FakeCamera cam(std::string("\"auth\": \"wsse\", \"fail\": {\"device_GetSystemDateAndTime\": ") + status + "}");
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    // A status is an answer, so the second failure gives -1 instead of ONVIF_UNREADABLE.
    EXPECT_EQ(-1, onvif_GetDeviceTime(&d.dev));
    EXPECT_TRUE(second_has_credentials(cam));
  }
}
