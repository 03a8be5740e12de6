// Media profiles, video sources and stream URIs against the fake camera,
// for Media and Media 2 cameras.
#include <gtest/gtest.h>

#include "fake_camera.h"
#include "plugin/onvif_device.h"
#include "qx_test.h"
#include "soap/onvif_soap.h"

using namespace onvif;

namespace {

// Builds the JSON members for the fake camera's set-up: WS-Security logon, fixed variables and the
// stream URI it is to announce. The extra text is joined on with ", ", so it must be complete
// members such as "fail": {...} without a leading comma; when empty, nothing is added and no stray
// comma is left behind.
std::string Config(const std::string &rtsp, const std::string &extra = "") {
  std::string c = "\"auth\": \"wsse\", \"vars\": " +
                  JsonVars({{"TZ", "CST-8"}, {"BASE", "http://10.0.0.5"}, {"RTSP_URI", rtsp}});
  return extra.empty() ? c : c + ", " + extra;
}

// The caches as a logon fills them before the media reads.
void Prepare(TestDevice &d, const FakeCamera &cam, int mediaVer) {
  std::string media = cam.base() + "/onvif/Media";
  // Both services get an address whatever mediaVer is, so that a test can watch the device change
  // from one service to the other in either direction.
  StrlCpy(d.dev.m_tOnvifCfg.m_ptCapabilities->MediaXAddr, media.c_str(), ONVIF_ADDR_LEN);
  OnvifServices *s = d.dev.m_tOnvifCfg.m_ptServices;
  StrlCpy(s->Service[0].Namespace, "http://www.onvif.org/ver20/media/wsdl", 128);
  StrlCpy(s->Service[0].XAddr, (cam.base() + "/onvif/Media2").c_str(), ONVIF_ADDR_LEN);
  // The count is what makes entry 0 visible. Tests set it back to 0 to play a camera without Media
  // 2, although the address text is still there.
  s->__sizeService = 1;
  d.dev.m_iMediaVer = mediaVer;
}

}  // namespace

TEST(OnvifMedia, MediaOneProfilesFillMainThenSubAndDropTheRest) {
  FakeCamera cam(Config("rtsp://10.0.0.5:8554/Streaming/101?transport=tcp"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam, 1);
  ASSERT_EQ(0, onvif_GetVideoSources(&d.dev));
  EXPECT_EQ(1, d.dev.m_iChanNum);
  ASSERT_EQ(0, onvif_GetProfiles(&d.dev));
  // The table is flat: a slot is 16 * stream + channel. Slot 0 is the main stream of channel 0,
  // slot 16 its sub stream, and slots 1 and 17 belong to channel 1.
  const OnvifProfile *p = d.dev.m_tOnvifCfg.m_ptProfiles->Profiles;
  EXPECT_STREQ("Profile_1", p[0].token);
  EXPECT_EQ(1920, p[0].Resolution.Width);
  EXPECT_STREQ("H264", p[0].Encoding);
  EXPECT_EQ(5000, p[0].DefaultPTZTimeout);
  EXPECT_STREQ("Profile_2", p[16].token);
  // The camera has one source, so a profile beyond main and sub must not spill over into the slots
  // of channel 1.
  EXPECT_STREQ("", p[1].token);
  EXPECT_STREQ("", p[17].token);

  d.dev.m_tNvsInfo.m_serNetmode = 0;
  ASSERT_EQ(0, onvif_GetStreamUri(&d.sub[0]));
  EXPECT_STREQ("rtsp://127.0.0.2:8554/Streaming/101?transport=tcp", d.sub[0].m_pcRtspUri);
  auto reqs = cam.Requests("media_GetStreamUri");
  ASSERT_EQ(1u, reqs.size());
  // The sub stream asks with the token in slot 16, so the profile read has to come before the
  // stream request.
  EXPECT_NE(std::string::npos, reqs[0].find("Profile_2"));
  EXPECT_NE(std::string::npos, reqs[0].find("RTSP</tt:Protocol>"));
}

// With the source read failing, the profiles themselves are the only place left to learn the
// sources from: both land on channel 0, and the source token they carry becomes the single entry
// of the source list.
TEST(OnvifMedia, WithoutSourcesProfilesGoToChannelZeroAndFillTheSourceList) {
  FakeCamera cam(Config("rtsp://127.0.0.2/live", "\"fail\": {\"media_GetVideoSources\": 500}"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam, 1);
  // The HTTP 500 gives -1, and the profile read that follows must work all the same.
  EXPECT_EQ(-1, onvif_GetVideoSources(&d.dev));
  ASSERT_EQ(0, onvif_GetProfiles(&d.dev));
  const OnvifProfile *p = d.dev.m_tOnvifCfg.m_ptProfiles->Profiles;
  EXPECT_STREQ("Profile_1", p[0].token);
  EXPECT_STREQ("Profile_2", p[16].token);
  const OnvifVideoSources *src = d.dev.m_tOnvifCfg.m_ptrt__GetVideoSourcesResponse;
  ASSERT_EQ(1, src->__sizeVideoSources);
  EXPECT_STREQ("VS1", src->token[0]);
}

TEST(OnvifMedia, TooManySourcesChangeNothing) {
  FakeCamera cam(Config("rtsp://127.0.0.2/live",
                        "\"use\": {\"media_GetVideoSources\": \"media_GetVideoSources_17.xml\"}"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam, 1);
  // A count that differs from the answer's 17. It shows that an oversized list is turned down
  // before the channel number is stored, not cut to the 16 channels a stream has slots for.
  d.dev.m_iChanNum = 4;
  EXPECT_EQ(-1, onvif_GetVideoSources(&d.dev));
  EXPECT_EQ(4, d.dev.m_iChanNum);
}

TEST(OnvifMedia, MediaTwoProfilesAndStreamUri) {
  FakeCamera cam(Config("rtsp://10.0.0.5/media2/main"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam, 2);
  ASSERT_EQ(0, onvif_GetVideoSources(&d.dev));
  ASSERT_EQ(0, onvif_GetProfiles(&d.dev));
  // The version would read 1 here had the device fallen back to Media, so this and the empty
  // request list below prove that Media 2 alone filled the table.
  EXPECT_EQ(2, d.dev.m_iMediaVer);
  const OnvifProfile2 *p = d.dev.m_tOnvifCfg.m_ptProfiles2->Profiles;
  EXPECT_STREQ("M2_main", p[0].token);
  EXPECT_EQ(2560, p[0].Resolution.Width);
  EXPECT_STREQ("M2_sub", p[16].token);
  EXPECT_EQ(0, p[1].Resolution.Width);
  EXPECT_TRUE(cam.Requests("media_GetProfiles").empty());
  auto reqs = cam.Requests("media2_GetProfiles");
  ASSERT_EQ(1u, reqs.size());
  // Media 2 leaves a profile's configurations out of its answer unless their type is asked for.
  // Without "All" there would be no resolution to check above.
  EXPECT_NE(std::string::npos, reqs[0].find("All</tr2:Type>"));

  // Net mode 1 has to come out as RtspUnicast in the Media 2 request, which names the protocol by
  // one word where Media uses separate stream and protocol elements.
  d.dev.m_tNvsInfo.m_serNetmode = 1;
  ASSERT_EQ(0, onvif_GetStreamUri(&d.main[0]));
  // The announced URI has no port, and none is added when its host is exchanged.
  EXPECT_STREQ("rtsp://127.0.0.2/media2/main", d.main[0].m_pcRtspUri);
  auto uri = cam.Requests("media2_GetStreamUri");
  ASSERT_EQ(1u, uri.size());
  EXPECT_NE(std::string::npos, uri[0].find("RtspUnicast"));
  EXPECT_NE(std::string::npos, uri[0].find("M2_main"));
}

// H.265 cameras name their main stream's encoding outside Media's values,
// or leave its encoder out of the Media profile. The answer is read all the
// same, the main stream comes through Media 2 when the camera has it, and it
// is never replaced by the sub stream.
TEST(OnvifMedia, H265MainStreamComesThroughMedia2AndKeepsItsPlace) {
  // Each case pairs a Media profile answer with the presence of Media 2 and gives the version,
  // tokens and encoding that must result. In the last row neither service names the encoder, so
  // the type stays 0, yet Profile_1 must keep the main slot.
  struct Case {
    const char *profiles;
    bool media2;
    int mediaVer;
    const char *mainToken, *subToken;
    int mainVenc;
  } cases[] = {
      {"media_GetProfiles_h265.xml", true, 2, "M2_main", "M2_sub", 23},
      {"media_GetProfiles_noenc.xml", true, 2, "M2_main", "M2_sub", 23},
      {"media_GetProfiles_h265.xml", false, 1, "Profile_1", "Profile_2", 23},
      {"media_GetProfiles_noenc.xml", false, 1, "Profile_1", "Profile_2", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.profiles) + (c.media2 ? " with Media 2" : ""));
    FakeCamera cam(Config("rtsp://127.0.0.2/live", std::string("\"use\": {\"media_GetProfiles\": \"") + c.profiles +
                                                        "\"}"));
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    // Every case starts on version 1. A 2 at the end therefore comes from onvif_GetProfiles, which
    // moved over after seeing the Media answer.
    Prepare(d, cam, 1);
    if (!c.media2) d.dev.m_tOnvifCfg.m_ptServices->__sizeService = 0;
    ASSERT_EQ(0, onvif_GetVideoSources(&d.dev));
    ASSERT_EQ(0, onvif_GetProfiles(&d.dev));
    EXPECT_EQ(c.mediaVer, d.dev.m_iMediaVer);
    // The two versions fill separate tables, so the one to inspect follows from the version the
    // device settled on.
    if (c.mediaVer == 2) {
      const OnvifProfile2 *p = d.dev.m_tOnvifCfg.m_ptProfiles2->Profiles;
      EXPECT_STREQ(c.mainToken, p[0].token);
      EXPECT_STREQ(c.subToken, p[16].token);
    } else {
      const OnvifProfile *p = d.dev.m_tOnvifCfg.m_ptProfiles->Profiles;
      EXPECT_STREQ(c.mainToken, p[0].token);
      EXPECT_STREQ(c.subToken, p[16].token);
    }
    EXPECT_EQ(c.mainVenc, d.main[0].m_tVideoParam.m_iVencType);
  }
}

TEST(OnvifMedia, MediaTwoFailureFallsBackToMediaOne) {
  FakeCamera cam(Config("rtsp://127.0.0.2/live", "\"fail\": {\"media2_GetProfiles\": 500}"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam, 2);
  ASSERT_EQ(0, onvif_GetVideoSources(&d.dev));
  ASSERT_EQ(0, onvif_GetProfiles(&d.dev));
  // The version has to drop along with the fallback, because stream requests pick their service
  // and profile table by it.
  EXPECT_EQ(1, d.dev.m_iMediaVer);
  EXPECT_STREQ("Profile_1", d.dev.m_tOnvifCfg.m_ptProfiles->Profiles[0].token);
}

TEST(OnvifMedia, MediaTwoWithoutItsServiceAddressSendsNothing) {
  FakeCamera cam(Config("rtsp://127.0.0.2/live"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Prepare(d, cam, 2);
  // The address text stays in entry 0, so the lookup must respect the count. A valid Media address
  // is cached too, but a version 2 stream request may not quietly go there.
  d.dev.m_tOnvifCfg.m_ptServices->__sizeService = 0;
  EXPECT_EQ(-1, onvif_GetStreamUri(&d.main[0]));
  EXPECT_EQ(nullptr, GetpcEndPoint_mediaxddr(&d.dev));
  EXPECT_TRUE(cam.Requests().empty());
}

TEST(OnvifMedia, StreamUriHostIsRewrittenExactlyOrCleared) {
  struct Case {
    const char *announced;
    int result;
    const char *stored;
  } cases[] = {
      {"rtsp://127.0.0.2:554/ch0", 0, "rtsp://127.0.0.2:554/ch0"},
      {"rtsp://127.0.0.25/ch0", 0, "rtsp://127.0.0.2/ch0"},            // contains the camera's text
      {"rtsp://user:pw@10.0.0.9:8554/x", 0, "rtsp://127.0.0.2:8554/x"},  // credentials dropped
      {"http://10.0.0.9/ch0", -1, ""},                                 // not an RTSP address
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.announced);
    FakeCamera cam(Config(c.announced));
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    Prepare(d, cam, 1);
    // No profile read runs in this test, so the token the request needs is put in by hand.
    StrlCpy(d.dev.m_tOnvifCfg.m_ptProfiles->Profiles[0].token, "Profile_1", ONVIF_TOKEN_LEN);
    // An old URI in the buffer shows that a failure clears it. Otherwise the channel could go on
    // to open an address the camera no longer gives.
    StrlCpy(d.main[0].m_pcRtspUri, "rtsp://stale/old", sizeof(d.main[0].m_pcRtspUri));
    EXPECT_EQ(c.result, onvif_GetStreamUri(&d.main[0]));
    EXPECT_STREQ(c.stored, d.main[0].m_pcRtspUri);
  }
}

TEST(OnvifMedia, RefusedCredentialsOnLogonReadsGive401) {
  FakeCamera cam(Config("rtsp://127.0.0.2/live"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "wrong");
  Prepare(d, cam, 1);
  // Refused credentials come back as 401 and not as the general -1, so the caller can tell a wrong
  // password from a failed read.
  EXPECT_EQ(401, onvif_GetVideoSources(&d.dev));
  EXPECT_EQ(401, onvif_GetProfiles(&d.dev));
  d.main[20 % 16].m_iChan = 20;  // slot above 31 with the sub stream
  // Stream 1 of channel 20 gives 16 + 20 = 36, outside the table's slots 0 to 31, and has to be
  // refused before the table is indexed.
  d.main[4].m_iStream = 1;
  EXPECT_EQ(-1, onvif_GetStreamUri(&d.main[4]));
}

// A link-local camera's cached service addresses are the logon's: a stream's
// media request (the other streams read the same cache under their own
// locks meanwhile) works from a copy that follows the interface configured
// now, and leaves the cache as it is. For Media and Media 2.
TEST(OnvifMedia, MediaSlotFollowsTheLinkLocalInterfaceWithoutRewritingTheCache) {
  TestDevice d("fe80::1", 80, "admin", "secret");
  const char kCached[] = "http://[fe80::1%eth0]:80/onvif/media";
  StrlCpy(d.dev.m_tOnvifCfg.m_ptCapabilities->MediaXAddr, kCached, ONVIF_ADDR_LEN);
  OnvifServices *s = d.dev.m_tOnvifCfg.m_ptServices;
  StrlCpy(s->Service[0].Namespace, "http://www.onvif.org/ver20/media/wsdl", 128);
  StrlCpy(s->Service[0].XAddr, kCached, ONVIF_ADDR_LEN);
  s->__sizeService = 1;
  ASSERT_EQ(0, SetLinkLocalNetCardName("eth1"));
  for (int ver : {1, 2}) {
    SCOPED_TRACE(ver);
    d.dev.m_iMediaVer = ver;
    MediaSlot m;
    // Resolving the slot works on the cached text alone, so this test needs no fake camera.
    ASSERT_TRUE(ResolveMediaSlot(&d.main[0], &m));
    EXPECT_STREQ("http://[fe80::1%eth1]:80/onvif/media", m.addr);
    EXPECT_STREQ(kCached, d.dev.m_tOnvifCfg.m_ptCapabilities->MediaXAddr);
    EXPECT_STREQ(kCached, s->Service[0].XAddr);
  }
  // The interface name outlives the device object, so it is put back for the tests that run after
  // this one.
  SetLinkLocalNetCardName("eth0");
}

// The logon's own reads take the cached addresses the same way: a change of
// the link-local interface during the logon reaches them, and the cache is
// left as the logon wrote it.
TEST(OnvifMedia, LogonReadsFollowTheLinkLocalInterfaceWithoutRewritingTheCache) {
  // The test adds a network interface, so it runs only in a network namespace of its own and is
  // skipped elsewhere.
  if (!qxtest::OwnLoopback() || !AddLinkLocalInterface("eth1")) GTEST_SKIP() << "no network namespace here";
  using Cache = char *(*)(TNvsCtrl *);
  // Each case makes its own device, so the table holds functions that find the cached address in a
  // given device instead of pointers to it.
  const Cache media = [](TNvsCtrl *d) { return d->m_tOnvifCfg.m_ptCapabilities->MediaXAddr; };
  const Cache media2 = [](TNvsCtrl *d) { return d->m_tOnvifCfg.m_ptServices->Service[0].XAddr; };
  const Cache events = [](TNvsCtrl *d) { return d->m_tOnvifCfg.m_ptCapabilities->EventsXAddr; };
  struct Case {
    const char *op, *path;
    int mediaVer;
    Cache cache;
    int (*read)(TNvsCtrl *);
  } cases[] = {
      {"media_GetVideoSources", "/onvif/Media", 1, media, onvif_GetVideoSources},
      {"media_GetProfiles", "/onvif/Media", 1, media, onvif_GetProfiles},
      {"media2_GetProfiles", "/onvif/Media2", 2, media2, onvif_GetProfiles},
      {"events_GetEventProperties", "/onvif/Events", 1, events, onvif_GetEventProperties},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.op);
    FakeCamera cam(Config("rtsp://127.0.0.2/live"));
    ASSERT_TRUE(cam.ok());
    LinkLocalRelay relay("eth1", cam.port());
    ASSERT_TRUE(relay.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    Prepare(d, cam, k.mediaVer);
    // The sources are read over the loopback address first, so that the profile cases have a
    // source list to assign channels from.
    ASSERT_EQ(0, onvif_GetVideoSources(&d.dev));
    // The cached text names eth0 while the relay listens on eth1. The read can reach the camera
    // only if it puts the current interface into its own copy of the address.
    const std::string cached = relay.base("eth0") + k.path;
    StrlCpy(k.cache(&d.dev), cached.c_str(), ONVIF_ADDR_LEN);
    LinkLocalName now("eth1");
    // The set-up has already sent one media_GetVideoSources. In that case the count goes from 1 to
    // 2, in the others from 0 to 1.
    const size_t before = cam.Requests(k.op).size();
    EXPECT_EQ(0, k.read(&d.dev));
    EXPECT_EQ(before + 1, cam.Requests(k.op).size());
    EXPECT_EQ(cached, k.cache(&d.dev));
  }
}
