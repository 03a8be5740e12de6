// Helpers of the ONVIF plug-in that need no camera: addresses, URLs, the
// cell codec, sizes, the logger, the discovery list and the cache.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "plugin/onvif_device.h"
#include "plugin/onvif_discovery.h"
#include "util/onvif_helpers.h"
#include "qx_test.h"
#include "thread_info.h"

using namespace onvif;

TEST(OnvifHelpers, UrlSplit) {
  // Parts that are absent come back as empty strings and a missing port as -1. Credentials run up
  // to the last @ before the host, so the password "pa@ss" stays whole. IPv6 brackets are removed,
  // and a query without a path is returned as the path.
  struct Case {
    const char *url, *proto, *cred, *host;
    int port;
    const char *path;
  } cases[] = {
      {"http://user:pa@ss@[fe80::1]:8080/onvif/device_service", "http", "user:pa@ss", "fe80::1", 8080,
       "/onvif/device_service"},
      {"rtsp://192.168.1.64/Streaming/101", "rtsp", "", "192.168.1.64", -1, "/Streaming/101"},
      {"rtsp://cam.example:554?x=1", "rtsp", "", "cam.example", 554, "?x=1"},
      {"http://10.0.0.5", "http", "", "10.0.0.5", -1, ""},
      {"no-colon/path", "", "", "", -1, "no-colon/path"},
  };
  for (const Case &c : cases) {
    char proto[16], cred[16], host[256], path[64];
    // Starts at 0 so that an expected -1 has to be written by the call itself.
    int port = 0;
    UrlSplit(proto, sizeof(proto), cred, sizeof(cred), host, sizeof(host), &port, path, sizeof(path), c.url);
    EXPECT_STREQ(c.proto, proto) << c.url;
    EXPECT_STREQ(c.cred, cred) << c.url;
    EXPECT_STREQ(c.host, host) << c.url;
    EXPECT_EQ(c.port, port) << c.url;
    EXPECT_STREQ(c.path, path) << c.url;
  }
  char small[4];
  int port;
  // One 4-byte buffer stands in for all the text results. Protocol, host and path are each longer
  // than 3 characters, so whichever is written last must be cut to 3 plus the terminator.
  UrlSplit(small, sizeof(small), small, sizeof(small), small, sizeof(small), &port, small, sizeof(small),
           "http://averylonghostname/and/a/long/path");
  EXPECT_EQ(3u, strlen(small));
}

TEST(OnvifHelpers, AddressKinds) {
  // The result is 1 for IPv4, also when mapped into IPv6, 2 for other IPv6 addresses such as
  // 2001:db8::1, 3 for link-local IPv6 and -1 for null or text that is no address.
  EXPECT_EQ(1, GetIpType("10.1.2.3"));
  EXPECT_EQ(1, GetIpType("::ffff:10.1.2.3"));
  EXPECT_EQ(3, GetIpType("fe80::1"));
  EXPECT_EQ(2, GetIpType("2001:db8::1"));
  EXPECT_EQ(-1, GetIpType("10.1.2"));
  EXPECT_EQ(-1, GetIpType(nullptr));
  // The size of the result gives the family, 1 for IPv4 and 2 for IPv6, and its sign tells
  // multicast from other addresses. 0 means the text is no address.
  EXPECT_EQ(1, is_valid_multi("239.255.255.250"));
  EXPECT_EQ(-1, is_valid_multi("192.168.1.1"));
  EXPECT_EQ(2, is_valid_multi("ff02::c"));
  EXPECT_EQ(-2, is_valid_multi("fe80::1"));
  EXPECT_EQ(0, is_valid_multi("nonsense"));
  EXPECT_EQ(1, if_ip_equal("10.1.2.3", "::ffff:10.1.2.3"));
  EXPECT_EQ(0, if_ip_equal("10.1.2.3", "10.1.2.30"));
  EXPECT_EQ(0, if_ip_equal("10.1.2.3", "bad"));
}

TEST(OnvifHelpers, MacAndDecoding) {
  // The six groups are reversed and joined by colons, with the case of the letters kept. Without
  // separators there are no groups to swap, so the text stays as it was.
  struct Case {
    const char *in, *out;
  } cases[] = {{"a1-b2-c3-d4-e5-f6", "f6:e5:d4:c3:b2:a1"},
               {"A1:B2:C3:D4:E5:F6", "F6:E5:D4:C3:B2:A1"},
               {"a1b2c3d4e5f6", "a1b2c3d4e5f6"}};
  for (const Case &c : cases) {
    char buf[32];
    StrlCpy(buf, c.in, sizeof(buf));
    ReverseMAC(buf, sizeof(buf));
    EXPECT_STREQ(c.out, buf);
  }
  // Decoding works in place and needs a writable array. The text ends at the question mark, and
  // the query is handed back without it.
  char text[] = "FC%2d200%20x?q=1";
  char *query = nullptr;
  EXPECT_EQ(1, UrlDecode(text, &query));
  EXPECT_STREQ("FC-200 x", text);
  ASSERT_NE(nullptr, query);
  EXPECT_STREQ("q=1", query);
  char cut[] = "ab%4";
  // An escape with only one hex digit is a failure, reported as 0. A null query pointer is
  // accepted.
  EXPECT_EQ(0, UrlDecode(cut, nullptr));
  char hex[8] = "";
  const unsigned char bytes[] = {0xde, 0xad, 0xbe, 0xef};
  // The result is the full length of 8 digits, not what was stored. The 8-byte buffer has room for
  // 7 characters and the terminator, and only whole pairs are written, so the last byte is left
  // out.
  EXPECT_EQ(8, HexEncode(bytes, 4, hex, sizeof(hex)));
  EXPECT_STREQ("deadbe", hex);
}

TEST(OnvifHelpers, CellBitsRoundTripAndLimits) {
  unsigned char cells[16];
  memset(cells, 1, sizeof(cells));
  char text[64];
  ASSERT_GT(CellBitsEncode(cells, 16, text, sizeof(text)), 0);
  // The 16 set cells pack into the bytes FF FF. The run-length header 01 announces two literal
  // bytes, and base64 turns 01 FF FF into "Af//".
  EXPECT_STREQ("Af//", text);
  unsigned char back[16] = {};
  EXPECT_EQ(16, CellBitsDecode(text, 4, back, 16));
  for (unsigned char c : back) EXPECT_EQ(1, c);

  // 22 x 18 grid with a pattern: runs and literals both appear.
  std::vector<unsigned char> grid(396);
  // Rows 0 to 8 have every seventh cell set, which gives changing bytes, and rows 9 to 17 are
  // solid, which gives a long run.
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = (i / 22 > 8) || (i % 7 == 0);
  char big[1024];
  ASSERT_GT(CellBitsEncode(grid.data(), 396, big, sizeof(big)), 0);
  // Filled with 9, which is no cell value, so a cell the decoder skipped would fail the
  // comparison.
  std::vector<unsigned char> out(400, 9);
  EXPECT_EQ(396, CellBitsDecode(big, static_cast<int>(strlen(big)), out.data(), 396));
  EXPECT_TRUE(std::equal(grid.begin(), grid.end(), out.begin()));

  // Does not fit, or more cells than the codec carries: a failure, no text.
  EXPECT_EQ(-1, CellBitsEncode(grid.data(), 396, big, 8));
  EXPECT_STREQ("", big);
  std::vector<unsigned char> huge(4097, 1);
  EXPECT_EQ(-1, CellBitsEncode(huge.data(), 4097, big, sizeof(big)));
  // Garbage and over-long input never write past the cells.
  std::string junk(5000, 'A');
  // 5000 letters A are valid base64 for 3750 zero bytes. Read as pairs of a header 0 and one
  // literal byte, they would give 1875 bytes or 15000 cells, so the limit of 396 has to stop the
  // decoder.
  EXPECT_EQ(396, CellBitsDecode(junk.c_str(), static_cast<int>(junk.size()), out.data(), 396));
  // @ is not in the base64 alphabet, so no cell is decoded.
  EXPECT_EQ(0, CellBitsDecode("@@@@", 4, out.data(), 396));
}

TEST(OnvifHelpers, VideoSizeTable) {
  int size[2] = {0, 0};
  // The call converts both ways: a code that is set is turned into a size, and with code -1, as in
  // the loop below, the code is looked up from the size.
  int code = 12, norm = -1;
  ASSERT_EQ(0, inner_VideoSizeConvert(&code, size, &norm));
  EXPECT_EQ(1920, size[0]);
  EXPECT_EQ(1080, size[1]);
  // Code 4 needs the norm as well: with norm 1 its height is 480.
  code = 4, norm = 1;
  ASSERT_EQ(0, inner_VideoSizeConvert(&code, size, &norm));
  EXPECT_EQ(480, size[1]);
  code = 0x7777;
  EXPECT_EQ(-1, inner_VideoSizeConvert(&code, size, &norm));

  // A size without a table code is packed as 0x40000000 + width + (height << 15). Heights padded
  // to a multiple of 16 are first brought back: 1088 finds code 12, which is 1080 high, and 368 is
  // packed as 360.
  struct Case {
    int w, h, code, norm;
  } cases[] = {{1920, 1088, 12, -1},
               {1000, 500, 0x40000000 + 1000 + (500 << 15), -1},
               {640, 368, 0x40000000 + 640 + (360 << 15), -1},
               {720, 576, 0x40000000 + 720 + (576 << 15), 0},
               {704, 480, 4, 1}};
  for (const Case &c : cases) {
    int s[2] = {c.w, c.h};
    int cd = -1, n = -1;
    ASSERT_EQ(0, inner_VideoSizeConvert(&cd, s, &n));
    EXPECT_EQ(c.code, cd) << c.w << "x" << c.h;
    EXPECT_EQ(c.norm, n) << c.w << "x" << c.h;
  }
  code = 0x40000000 + 640 + (368 << 15);
  ASSERT_EQ(0, inner_VideoSizeConvert(&code, size, &norm));
  // The same correction applies when a packed code is unpacked, so 368 comes out as 360.
  EXPECT_EQ(360, size[1]);
}

TEST(OnvifHelpers, CodecMapsAndVersion) {
  EXPECT_EQ(23, Str2VencType("H265"));
  EXPECT_EQ(-1, Str2VencType("VP8"));
  EXPECT_STREQ("MPV4-ES", EncodingIndex2Str(2));
  EXPECT_EQ(nullptr, EncodingIndex2Str(4));
  EXPECT_EQ(36, Str2AudioType("G726"));
  EXPECT_STREQ("MP4A-LATM", AudioType2Str(22));
  EXPECT_EQ(2, str2profile("High"));
  EXPECT_EQ(nullptr, profile2str(3));
  EXPECT_FLOAT_EQ(50.0f, ExchangeValue(0.5f, 0.0f, 1.0f, 0.0f, 100.0f));
  // The source range 1..1 has no width, and scaling by it would divide by zero; the result is 0
  // instead.
  EXPECT_FLOAT_EQ(0.0f, ExchangeValue(3.0f, 1.0f, 1.0f, 0.0f, 100.0f));
  char v[32];
  ASSERT_EQ(0, onvif_GetVersion(v));
  EXPECT_EQ(0, strncmp(v, "ONVIFC_V1.0.0.", 14));
  // The 14 characters of the prefix are followed by 8 more. The call is given no buffer size, so
  // the caller must provide at least 23 bytes.
  EXPECT_EQ(22u, strlen(v));
  EXPECT_EQ(-1, onvif_GetVersion(nullptr));
}

TEST(OnvifHelpers, LoggerFollowsMarkerFiles) {
  qxtest::MakeDirs(qxtest::RootPath("/mnt/rtmsg"));
  std::string log = qxtest::RootPath("/mnt/rtmsg/onvif_client.log");
  // Marker files take effect through the poll, so each change of files below is followed by a poll
  // before anything is logged.
  DebugSwitchPoll();
  EXPECT_EQ(0, OnvifLog(ONVIF_LOG_ERROR, "off\n"));

  qxtest::WriteFile("ravlononvif_dbg1", "");
  DebugSwitchPoll();
  // The first marker lets trace lines through but not info lines; those need the second marker. A
  // line that is held back returns 0.
  EXPECT_EQ(0, OnvifLog(ONVIF_LOG_INFO, "info line"));
  EXPECT_GT(OnvifLog(ONVIF_LOG_TRACE, "trace %d", 1), 0);
  qxtest::WriteFile("ravlononvif_dbg", "");
  DebugSwitchPoll();
  EXPECT_GT(OnvifLog(ONVIF_LOG_INFO, "ends lf\n"), 0);
  EXPECT_GT(OnvifLog(ONVIF_LOG_INFO, "ends crlf\r\n"), 0);
  std::string text = qxtest::ReadFile(log);
  // Line ends are completed, not replaced: text without one gets CR LF, text ending in LF gets a
  // CR after it, and text ending in CR LF is left alone.
  EXPECT_NE(std::string::npos, text.find("trace 1\r\n"));
  EXPECT_NE(std::string::npos, text.find("ends lf\n\r"));
  EXPECT_NE(std::string::npos, text.find("ends crlf\r\n"));
  EXPECT_EQ(std::string::npos, text.find("info line"));

  qxtest::RemoveFile("ravlononvif_dbg");
  qxtest::RemoveFile("ravlononvif_dbg1");
  DebugSwitchPoll();
  EXPECT_EQ(0, OnvifLog(ONVIF_LOG_TRACE, "gone"));

  qxtest::WriteFile("rtspc_info", "");
  RtspcLogLevelPoll();
  EXPECT_EQ(4, RtspcGetLogLevel());
  int colour = 0;
  // With the level at 4, a message of level 3 is accepted and one of level 5 is refused with -1.
  EXPECT_EQ(0, RtspcLogLevel(3, &colour));
  EXPECT_EQ(259, colour);
  EXPECT_EQ(-1, RtspcLogLevel(5, &colour));
}

TEST(OnvifHelpers, ListGuardAndTaggedBlocks) {
  adt_dlist *list = adt_dlist_create(sizeof(int));
  ASSERT_NE(nullptr, list);
  // A null position appends at the end. The list keeps its own copy of each element: v is gone
  // after the loop, yet the values are read back later.
  for (int v : {1, 2, 3}) ASSERT_NE(nullptr, adt_dlist_add(list, nullptr, &v));
  int four = 4;
  adt_dlist_add(list, adt_dlist_head(list), &four);  // after the head
  std::vector<int> seen;
  adt_dlist_node *n = adt_dlist_head(list);
  // The walk is limited by the list's size as well as by null, so it ends even if the links form a
  // ring.
  for (int i = 0; n && i < adt_dlist_size(list); ++i, n = adt_dlist_next(n))
    seen.push_back(*static_cast<int *>(adt_dlist_getdata(n)));
  EXPECT_EQ((std::vector<int>{1, 4, 2, 3}), seen);
  while (adt_dlist_head(list)) adt_dlist_remove(list, adt_dlist_head(list));
  EXPECT_EQ(0, adt_dlist_size(list));
  EXPECT_EQ(nullptr, adt_dlist_add(nullptr, nullptr, &four));
  // The nodes have been removed by now, so what remains is the mutex inside the list block, which
  // must be destroyed before the block is freed.
  pthread_mutex_destroy(&list->mutex);
  PoolFree(list);

  // A zeroed guard is not ready for use: locking fails with -1 until GuardInit has run.
  Guard g{};
  EXPECT_EQ(-1, GuardTryLock(&g));
  GuardInit(&g);
  EXPECT_EQ(0, GuardTryLock(&g));
  std::thread([&] { EXPECT_NE(0, GuardTryLock(&g)); }).join();  // held by this thread
  EXPECT_EQ(0, GuardTryLock(&g));  // the holder may take it again
  // The holder locked twice, so it must unlock twice; after a single unlock the thread below would
  // still find the guard taken.
  GuardUnlock(&g);
  GuardUnlock(&g);
  std::thread([&] {
    EXPECT_EQ(0, GuardTryLock(&g));
    GuardUnlock(&g);
  }).join();

  unsigned char *b = static_cast<unsigned char *>(PoolMalloc(10));
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % alignof(max_align_t));
  uint32_t tag;
  // The 4 bytes just before the returned pointer hold the tag. They are copied out with memcpy,
  // which needs no aligned or typed access.
  memcpy(&tag, b - 4, 4);
  EXPECT_EQ(1u, tag);  // the host supplies its allocator
  PoolFree(b);
  PoolFree(nullptr);
}

TEST(OnvifHelpers, AnnouncedAddressesAreRewrittenByExactHost) {
  TNvsCtrl d{};
  StrlCpy(d.m_tNvsInfo.m_serIP, "192.168.1.64", 40);
  d.m_tNvsInfo.m_iPort = 8080;
  struct Case {
    const char *in;
    int rc;
    const char *out;
  } cases[] = {
      {"http://10.0.0.5/onvif/Media", 0, "http://192.168.1.64:8080/onvif/Media"},
      {"http://192.168.1.64/onvif/Media", 0, "http://192.168.1.64/onvif/Media"},
      {"http://192.168.1.640/onvif/Media", 0, "http://192.168.1.64:8080/onvif/Media"},
      {"http://evil.example/192.168.1.64/x", 0, "http://192.168.1.64:8080/192.168.1.64/x"},
      {"http://10.0.0.5", -1, ""},
      {"ftp://10.0.0.5/x", -1, ""},
  };
  for (const Case &c : cases) {
    // The buffer starts with other text, so the empty result expected for refused URLs shows that
    // a failure clears it.
    char out[ONVIF_ADDR_LEN] = "junk";
    EXPECT_EQ(c.rc, inner_ChangeEndpointIp(&d, 8080, c.in, out)) << c.in;
    EXPECT_STREQ(c.out, out) << c.in;
  }
  char out[ONVIF_ADDR_LEN];
  EXPECT_EQ(-1, inner_ChangeEndpointIp(&d, 0, "http://10.0.0.5/x", out));

  StrlCpy(d.m_tNvsInfo.m_serIP, "fe80::1", 40);
  SetLinkLocalNetCardName("eth0");
  // A link-local address is only usable together with an interface, so the endpoint gets the name
  // set above as a suffix inside the brackets.
  EXPECT_EQ(0, SetEndPoint(&d, 80, out, sizeof(out)));
  EXPECT_STREQ("http://[fe80::1%eth0]:80/onvif/device_service", out);
  // Here the announced host is the device's own, but the URL is still rewritten because it lacks
  // the interface name.
  EXPECT_EQ(0, inner_ChangeEndpointIp(&d, 80, "http://[fe80::1]/onvif/Media", out));
  EXPECT_STREQ("http://[fe80::1%eth0]:80/onvif/Media", out);
  char rtsp[512];
  // For RTSP only the host is exchanged: port 554 stays and no interface name is added.
  EXPECT_EQ(0, inner_ChangeRtspUri(&d, "rtsp://10.0.0.5:554/a", rtsp));
  EXPECT_STREQ("rtsp://[fe80::1]:554/a", rtsp);

  // In this mode the host comes from m_strRtspUrl and no longer from m_serIP. Names match
  // regardless of case, and a name that merely begins with the expected one is a different host.
  d.m_tNvsInfo.m_iCoonectMod = 1;
  StrlCpy(d.m_tNvsInfo.m_strRtspUrl, "cam.example.org", 256);
  EXPECT_EQ(0, inner_ChangeEndpointIp(&d, 80, "http://CAM.example.org/onvif/Media", out));
  EXPECT_STREQ("http://CAM.example.org/onvif/Media", out);
  EXPECT_EQ(0, inner_ChangeEndpointIp(&d, 80, "http://cam.example.org.evil/onvif/Media", out));
  EXPECT_STREQ("http://cam.example.org:80/onvif/Media", out);
}

TEST(OnvifHelpers, LinkLocalInterfaceSuffix) {
  // The name is not tied to a device and would carry over from other tests, so it is set again
  // here.
  SetLinkLocalNetCardName("veth7");
  char out[400];
  const char *a = "http://[fe80::1%eth0]:80/onvif/Media";
  LinkLocalUrlChangeNetCard(a, static_cast<int>(strlen(a)), out, sizeof(out));
  EXPECT_STREQ("http://[fe80::1%veth7]:80/onvif/Media", out);
  const char *b = "http://[fe80::2]:8000/onvif/device_service";
  LinkLocalUrlAddNetCard(b, static_cast<int>(strlen(b)), out, sizeof(out));
  EXPECT_STREQ("http://[fe80::2%veth7]:8000/onvif/device_service", out);
  const char *c = "http://10.0.0.1/onvif/Media";
  // An address that is not link-local has no use for an interface name and is copied unchanged.
  LinkLocalUrlChangeNetCard(c, static_cast<int>(strlen(c)), out, sizeof(out));
  EXPECT_STREQ(c, out);
}

TEST(OnvifHelpers, TimeZoneTextAndCapabilityBits) {
  char tz[32];
  // The text follows the POSIX sign, which counts west of UTC as positive, so eight hours east
  // become CST-8. The half hour in the last row can only come from the seconds, 5 * 3600 + 1800,
  // because the zone is a whole number.
  struct Case {
    int zone;
    long west;
    const char *text;
  } cases[] = {{8, -8 * 3600, "CST-8"}, {-5, 5 * 3600, "CST+5"}, {5, -(5 * 3600 + 1800), "CST-5:30"}};
  for (const Case &c : cases) {
    inner_TimeZoneText(c.zone, c.west, tz, sizeof(tz));
    EXPECT_STREQ(c.text, tz);
  }
  TNvsCtrl d{};
  EXPECT_EQ(0, onvif_NvsFunc(&d, 21, 1));
  EXPECT_EQ(0, onvif_NvsFunc(&d, 3, 0));
  EXPECT_EQ(-1, onvif_NvsFunc(&d, 22, 1));
  EXPECT_EQ(-1, onvif_NvsFunc(nullptr, 1, 1));
  // Only bit 21 is set: function 3 was switched off and number 22 was refused, so neither left a
  // trace.
  EXPECT_EQ(1 << 21, d.m_iCapbility);
  TVChan ch{};
  onvif_SetDefaultFunctions(&ch);
  EXPECT_EQ((1 << 5) | (1 << 10) | (1 << 11) | (1 << 20), ch.m_iCapbility);
}

TEST(OnvifHelpers, CacheInitAndReset) {
  OnvifCfg cfg{};
  ASSERT_EQ(0, ProfilesInit(&cfg));
  // Unknown limits are marked by -1, as 0 seconds is a minimum that a camera can report.
  EXPECT_EQ(-1, cfg.m_ptPtzOptions->PTZTimeout.Min);
  StrlCpy(cfg.m_ptCapabilities->MediaXAddr, "http://x/onvif/Media", ONVIF_ADDR_LEN);
  StrlCpy(cfg.m_ptProfiles->Profiles[3].token, "p", ONVIF_TOKEN_LEN);
  cfg.m_ptPtzOptions->PTZTimeout.Max = 10000;
  StrlCpy(cfg.cMac, "AA:BB", sizeof(cfg.cMac));
  // A reset empties the cached addresses and profiles and puts the timeouts back to -1, but the
  // MAC address survives.
  ASSERT_EQ(0, OnvifCfgReset(&cfg));
  EXPECT_STREQ("", cfg.m_ptCapabilities->MediaXAddr);
  EXPECT_STREQ("", cfg.m_ptProfiles->Profiles[3].token);
  EXPECT_EQ(-1, cfg.m_ptPtzOptions->PTZTimeout.Max);
  EXPECT_STREQ("AA:BB", cfg.cMac);
  EXPECT_EQ(-1, OnvifCfgReset(nullptr));
  OnvifCfgRelease(&cfg);
}

namespace {
std::vector<SearchRecord> g_reports;
int Collect(void *, SearchRecord *r) {
  // Stores a copy of each record, so the checks do not depend on how long the caller keeps its
  // own. The vector is not cleared during the test, and the expected counts add up from step to
  // step.
  g_reports.push_back(*r);
  return 0;
}
}  // namespace

TEST(OnvifHelpers, ProbeMatchesBuildTheListAndTheReports) {
  g_tSearchCtx.InnerSerchProcess = Collect;
  const char *scopes =
      "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/hardware/IPC%2D1 "
      "onvif://www.onvif.org/mac/a1-b2-c3-d4-e5-f6 onvif://www.onvif.org/name/FakeCam";
  ProbeMatchInfo m{"urn:uuid:1234", scopes,
                   "http://192.168.1.64/onvif/device_service http://[fe80::1]/onvif/device_service"};
  // -1 does not mean failure here: the match is listed and reported all the same. 0 is what a
  // camera claimed by a vendor search returns.
  EXPECT_EQ(-1, ProcessProbeMatch(m, "eth0"));
  ProbeMatchInfo other{"urn:uuid:12", scopes, "http://192.168.1.65:8000/onvif/device_service"};
  EXPECT_EQ(-1, ProcessProbeMatch(other, "eth1"));
  ASSERT_EQ(2u, g_reports.size());
  const SearchRecord &r = g_reports[0];
  EXPECT_STREQ("192.168.1.64", r.m_cIp);
  EXPECT_EQ(80, r.m_iPort);
  EXPECT_STREQ("fe80::1", r.m_cText528);
  EXPECT_STREQ("", r.m_cIpv6);
  EXPECT_STREQ("255.255.255.0", r.m_cMask);
  EXPECT_STREQ("192.168.1.1", r.m_cGateWay);
  EXPECT_STREQ("192.168.1.1", r.m_cAddr2);
  // The stored id is the text after "urn:uuid:" with a 0 appended. Lookups must use that form, so
  // "120" is found below while "1234" is not.
  EXPECT_STREQ("12340", r.m_cUUID);
  EXPECT_STREQ("NVT", r.m_strServerType);
  EXPECT_STREQ("IPC-1", r.m_strDevModel);
  // The groups of the announced MAC are reversed and put in upper case.
  EXPECT_STREQ("F6:E5:D4:C3:B2:A1", r.m_cMac);
  EXPECT_STREQ("eth0", r.m_strEthName);
  EXPECT_EQ(2, adt_dlist_size(g_tNvsLookList));

  // The UUID "12" is a prefix of "1234": exact matching keeps them apart.
  NvsLookInfo found{};
  ASSERT_EQ(0, inner_FindLookInfoByUuid(g_tNvsLookList, "120", &found));
  EXPECT_STREQ("192.168.1.65", found.m_cIp);
  EXPECT_EQ(-1, inner_FindLookInfoByUuid(g_tNvsLookList, "1234", &found));

  // Same camera with a new address: updated in place and reported again.
  ProbeMatchInfo moved{"urn:uuid:1234", scopes, "http://192.168.1.70/onvif/device_service"};
  ProcessProbeMatch(moved, "eth0");
  EXPECT_EQ(2, adt_dlist_size(g_tNvsLookList));
  ASSERT_EQ(0, onvif_FindLookInfoByIp(g_tNvsLookList, "192.168.1.70", &found));
  EXPECT_STREQ("12340", found.m_cUUID);
  EXPECT_STREQ("192.168.1.70", g_reports.back().m_cIp);

  // Recorders are ignored; a vendor search claims its own cameras.
  ProbeMatchInfo nvr{"urn:uuid:9", "onvif://www.onvif.org/type/Recorder", "http://192.168.1.9/x"};
  EXPECT_EQ(-1, ProcessProbeMatch(nvr, "eth0"));
  hk_SetConnectEnable(2);
  ProbeMatchInfo hik{"urn:uuid:77", "onvif://www.onvif.org/name/HIKVISION-DS2CD", "http://192.168.1.77/x"};
  EXPECT_EQ(0, ProcessProbeMatch(hik, "eth0"));
  hk_SetConnectEnable(0);
  // The two cameras plus the changed address make three; neither the recorder nor the claimed
  // camera was reported.
  EXPECT_EQ(3u, g_reports.size());

  // The list stops growing at 129 elements; reports go on.
  for (int i = 0; i < 130; ++i) {
    std::string ep = "urn:uuid:bulk" + std::to_string(i);
    std::string xa = "http://10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + "/x";
    // The match only points into ep and xa, so both strings must stay alive until it has been
    // processed.
    ProbeMatchInfo b{ep.c_str(), "", xa.c_str()};
    ProcessProbeMatch(b, "eth0");
  }
  EXPECT_EQ(129, adt_dlist_size(g_tNvsLookList));
  // The list held 2 entries and took 127 of the 130 new ones to reach 129, while every one of them
  // was reported: 3 + 130 = 133.
  EXPECT_EQ(133u, g_reports.size());
  g_tSearchCtx.InnerSerchProcess = nullptr;
}

namespace {
void *Body(void *arg) {
  *static_cast<int *>(arg) = 7;
  return nullptr;
}
}  // namespace

TEST(OnvifHelpers, ThreadsAndRegisterBanner) {
  ThreadHandle h;
  EXPECT_EQ(-1, ThreadInit(nullptr));
  ASSERT_EQ(0, ThreadInit(&h));
  // The handle is initialised but holds no thread yet, so there is nothing to detach.
  EXPECT_EQ(-1, ThreadDetach(&h));
  int value = 0;
  ASSERT_EQ(0, ThreadCreateWithStack(&h, Body, &value, 256 * 1024));
  EXPECT_EQ(-1, ThreadCreate(&h, Body, &value));  // already holds a thread
  // Joining makes the thread's write to value visible here and keeps value alive for as long as
  // the thread uses it.
  pthread_join(h.id, nullptr);
  EXPECT_EQ(7, value);

  std::string path = qxtest::WorkDir() + "/threads";
  FILE *f = fopen(path.c_str(), "w+");
  ASSERT_NE(nullptr, f);
  FILE *saved = fpThreadFile;
  // The counter belongs to the whole process and may already have been raised, so only the
  // increase by one is checked.
  int count = g_iProcThreadNum;
  fpThreadFile = f;
  ThreadBanner("unsubscribe", 42, "src/onvif_event");
  // The global gets its old file back before this one is closed, so it never points to a closed
  // file.
  fpThreadFile = saved;
  fclose(f);
  EXPECT_EQ(count + 1, g_iProcThreadNum);
  std::string text = qxtest::ReadFile(path);
  EXPECT_NE(std::string::npos, text.find("Thread Name: unsubscribe\r\n"));
  EXPECT_NE(std::string::npos, text.find("Created at line 42, file src/onvif_event\r\n"));
  EXPECT_NE(std::string::npos, text.find(std::string(81, '=') + "\r\n"));
}
