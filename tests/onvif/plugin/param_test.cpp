// The parameter read before a stream connects and the parameter refresh
// job, against the fake camera.
#include <gtest/gtest.h>
#include <string.h>

#include "fake_camera.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_discovery.h"
#include "plugin/onvif_report.h"

using namespace onvif;

namespace {

// Checks how stream parameters get from the camera into the channels and from there into refresh
// reports. The read tests clear both streams' parameters, call SetVChannelParam on the main stream
// alone and look at what it left in both. The refresh tests compare reports byte by byte with what
// Record builds, first by filling a record directly, then by running the job's thread function on
// the test's own thread, so its reports can be checked as soon as it returns.
int SizeCode(int w, int h) {
  // Starts at -1, so -1 comes back if the converter leaves the code alone.
  int code = -1, size[2] = {w, h}, norm = -1;
  inner_VideoSizeConvert(&code, size, &norm);
  return code;
}

// Low byte first, one int per byte so the result compares directly with a logged report: 4096
// gives {0, 16, 0, 0}.
std::vector<int> Le32(uint32_t v) {
  return {static_cast<int>(v & 0xff), static_cast<int>(v >> 8 & 0xff), static_cast<int>(v >> 16 & 0xff),
          static_cast<int>(v >> 24)};
}

// The 20 record bytes of a refresh report.
std::vector<int> Record(uint32_t size, int fps, int iframe, int quality, uint32_t mode, uint32_t bitRate,
                        int media) {
  std::vector<int> b = Le32(size);
  // These three fields have one byte each, so larger values keep only their low eight bits: 300
  // becomes 44 and 257 becomes 1. The zero fills the word up to four bytes.
  b.insert(b.end(), {fps & 0xff, iframe & 0xff, quality & 0xff, 0});
  for (uint32_t w : {mode, bitRate}) {
    std::vector<int> x = Le32(w);
    b.insert(b.end(), x.begin(), x.end());
  }
  b.insert(b.end(), {media & 0xff, 0, 0, 0});
  return b;
}

}  // namespace

TEST(OnvifParamRead, CameraValuesReachBothStreams) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  LogonProfiles(d, cam, 2);
  OnvifVideoSources *src = d.dev.m_tOnvifCfg.m_ptrt__GetVideoSourcesResponse;
  ASSERT_STREQ("VS1", src->token[0]);
  // Cleared first, so the values checked below must come from this read and not from the logon.
  memset(&d.main[0].m_tVideoParam, 0, sizeof(TVideoParam));
  memset(&d.sub[0].m_tVideoParam, 0, sizeof(TVideoParam));
  ASSERT_EQ(0, SetVChannelParam(&d.main[0]));
  const TVideoParam &m = d.main[0].m_tVideoParam;
  EXPECT_EQ(2560, m.m_iWidth);
  EXPECT_EQ(23, m.m_iVencType);
  EXPECT_EQ(25, m.m_iFrameRate);
  EXPECT_EQ(30, m.m_iMaxFrameRate);
  EXPECT_EQ(2, m.m_iAEnc);
  EXPECT_EQ(8000, m.m_iAudioSample);
  EXPECT_EQ(128, m.m_iLum);
  EXPECT_EQ(3, m.m_iMediaType);
  EXPECT_EQ(3, d.main[0].m_iTalkCodecNum);
  // The sub stream is read with it.
  const TVideoParam &s = d.sub[0].m_tVideoParam;
  EXPECT_EQ(704, s.m_iWidth);
  EXPECT_EQ(21, s.m_iVencType);
  EXPECT_EQ(25, s.m_iMaxFrameRate);
  EXPECT_EQ(8000, s.m_iAudioSample);  // no audio encoder in its profile
}

TEST(OnvifParamRead, FallbacksWhenTheCameraAnswersNothing) {
  FakeCamera cam(CameraConfig(
      "\"fail\": {\"media_GetVideoEncoderConfiguration\": 500, \"media_GetAudioEncoderConfiguration\": 500, "
      "\"media_GetVideoEncoderConfigurationOptions\": 500, \"media_GetAudioDecoderConfigurationOptions\": 500}"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  LogonProfiles(d, cam, 1);
  // An empty string here means the device has no imaging address.
  d.dev.m_tOnvifCfg.m_ptCapabilities->ImagingXAddr[0] = 0;
  memset(&d.main[0].m_tVideoParam, 0, sizeof(TVideoParam));
  memset(&d.sub[0].m_tVideoParam, 0, sizeof(TVideoParam));
  // The one picture value set beforehand: it must survive the read, while hue and contrast, still
  // 0, take the default.
  d.main[0].m_tVideoParam.m_iLum = 60;
  ASSERT_EQ(0, SetVChannelParam(&d.main[0]));
  const TVideoParam &m = d.main[0].m_tVideoParam;
  EXPECT_EQ(1920, m.m_iWidth);
  EXPECT_EQ(1088, m.m_iHeight);
  EXPECT_EQ(1920, m.m_VideoDim.m_iWidth);
  EXPECT_EQ(1088, m.m_VideoDim.m_iHeight);
  EXPECT_EQ(12, m.m_iVideoSize);
  EXPECT_EQ(8000, m.m_iAudioSample);
  // No imaging address: the picture values that are not set yet get 130.
  EXPECT_EQ(130, m.m_iHue);
  EXPECT_EQ(60, m.m_iLum);
  EXPECT_EQ(130, m.m_iContrast);
  EXPECT_EQ(3, m.m_iMediaType);
  ASSERT_EQ(1, d.main[0].m_iTalkCodecNum);
  EXPECT_EQ(1, d.main[0].m_iTalkCodec[0][0]);
  EXPECT_EQ(8000, d.main[0].m_iTalkCodec[0][1]);
  EXPECT_EQ(8000, d.sub[0].m_tVideoParam.m_iAudioSample);
  // A known sample rate is not read again.
  size_t audio = cam.Requests("media_GetAudioEncoderConfiguration").size();
  // The rate is 8000 by now, although only as a fallback for the failed request, and that is
  // enough to keep the second read from asking again.
  ASSERT_EQ(0, SetVChannelParam(&d.main[0]));
  EXPECT_EQ(1u, audio);
  EXPECT_EQ(audio, cam.Requests("media_GetAudioEncoderConfiguration").size());
}

TEST(OnvifRefresh, RecordBytes) {
  // In the second case the size is 0x40fa03e8, which goes out whole as e8 03 fa 40, while the
  // frame rate 300 is cut to 44, the I-frame value 257 to 1 and the media type 259 to 3. The bit
  // rate 70000 needs three bytes and must not be cut. In the third, a size of -1 goes out as four
  // ff bytes.
  struct Case {
    int size, fps, iframe, quality, mode, bitRate, media;
  } cases[] = {
      {12, 25, 50, 10, 1, 4096, 3},
      {0x40000000 | 1000 | 500 << 15, 300, 257, 6, 0, 70000, 259},  // cut to the field widths
      {-1, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    TVideoParam v{};
    v.m_iVideoSize = c.size;
    v.m_iFrameRate = c.fps;
    v.m_iIFrameRate = c.iframe;
    v.m_iVideoQuality = c.quality;
    v.m_iEncodeType = c.mode;
    v.m_iBitRate = c.bitRate;
    v.m_iMediaType = c.media;
    ChnRefreshRecord r;
    // Filled with a non-zero pattern so that a padding byte FillRefreshRecord fails to write, at
    // offset 7 or 17 to 19, shows up as 0xee instead of passing as 0.
    memset(&r, 0xee, sizeof(r));
    FillRefreshRecord(&v, &r);
    unsigned char bytes[20];
    memcpy(bytes, &r, sizeof(bytes));
    EXPECT_EQ(Record(static_cast<uint32_t>(c.size), c.fps, c.iframe, c.quality, static_cast<uint32_t>(c.mode),
                     static_cast<uint32_t>(c.bitRate), c.media),
              std::vector<int>(bytes, bytes + 20))
        << c.size;
  }
}

TEST(OnvifRefresh, ReportsTheStreamAndItsSubStream) {
  FakeCamera cam(CameraConfig());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  LogonProfiles(d, cam, 1);
  d.main[0].m_tVideoParam.m_iMediaType = 3;
  // Any non-zero value does: the thread function has to set it back to 0 when it ends.
  d.main[0].m_iRefreshPid = 1234;
  reportlog::Start();
  EXPECT_EQ(nullptr, onvif_chn_refresh_thread(&d.main[0]));
  EXPECT_EQ(0, d.main[0].m_iRefreshPid);
  auto main = reportlog::Of(1, 0x17);
  // The sub stream's report comes under the same channel's id with bit 0x100000 added.
  auto sub = reportlog::Of(1, 0x100017);
  ASSERT_EQ(1u, main.size());
  ASSERT_EQ(1u, sub.size());
  // The expected size code comes from the plug-in's own converter, so this checks which size is
  // reported, not the conversion. Media type 3 is what the test set above; the sub stream's was
  // not set and is expected as 0.
  EXPECT_EQ(Record(SizeCode(1920, 1080), 25, 50, 10, 0, 4096, 3), main[0].ints);
  EXPECT_EQ(Record(SizeCode(640, 360), 15, 10, 8, 0, 512, 0), sub[0].ints);
}

TEST(OnvifRefresh, FailedReadStopsWithoutReport) {
  FakeCamera cam(CameraConfig("\"fail\": {\"media_GetVideoEncoderConfiguration\": 500}"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  LogonProfiles(d, cam, 1);
  d.main[0].m_iRefreshPid = 1234;
  reportlog::Start();
  onvif_chn_refresh_thread(&d.main[0]);
  // The failure path has to clear this too, since 0 is how others see that the job has ended.
  EXPECT_EQ(0, d.main[0].m_iRefreshPid);
  EXPECT_TRUE(reportlog::Of(1, 0x17).empty());
  // One failed encoder read keeps back both reports, not just the main stream's.
  EXPECT_TRUE(reportlog::Of(1, 0x100017).empty());
  EXPECT_EQ(nullptr, onvif_chn_refresh_thread(nullptr));
}
