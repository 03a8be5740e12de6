// Every thread that touches a channel record at once (a case for
// ThreadSanitizer): the plug-ins' own event and data threads report states,
// headers, parameters, alarms and frames for main and stream records, while
// host threads set and read attributes, poll the alarm objects, bind and
// unbind displays, switch the preview stream, start and stop streams, talk
// and ask for I-frames, the timer and no-video passes run, and the preview
// workers serve the channels.
#include <thread>

#include "preview_fixture.h"

namespace fbtest {
namespace {

constexpr int kChannels = 4;
constexpr int kHostRounds = 40;
constexpr int kStormRounds = 12;

class Stress : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    inner_SetClockSource(nullptr);
    inner_SetUptimeSource(nullptr);
    for (FakeState *f : {priv_, cam_}) {
      std::lock_guard<std::mutex> g(f->lock);
      f->stormRounds = kStormRounds;
    }
  }
  int Storms(FakeState *f) {
    std::lock_guard<std::mutex> g(f->lock);
    return f->storms;
  }
};

// Channel information as the host sets it: enabled, at one of two addresses.
TIpChanInfor ChannelInfo(int type, int round) {
  TIpChanInfor i;
  std::memset(&i, 0, sizeof i);
  i.m_iEnable = 1;
  i.m_iServerType = type;
  std::snprintf(i.m_strIp, sizeof i.m_strIp, "192.168.1.%d", 20 + round % 2);
  i.m_iPort = 80;
  std::snprintf(i.m_strVdecPsw, sizeof i.m_strVdecPsw, "key");
  return i;
}

TEST_F(Stress, PluginThreadsHostTimerAndWorkersTogether) {
  std::vector<TIpChan *> chans;
  std::vector<TVo *> vos;
  for (int i = 0; i < kChannels; ++i) {
    chans.push_back(Channel(i + 1, i % 2));  // private protocol and camera in turn
    ASSERT_NE(chans.back(), nullptr);
    vos.push_back(Display(i + 1));
  }
  inner_PreviewHold(0);
  void *talk = datacenter_Create(0x7001);

  // Settings, and the channel information that reconnects a channel.
  std::thread settings([&] {
    for (int r = 0; r < kHostRounds; ++r) {
      for (int i = 0; i < kChannels; ++i) {
        TIpChan *c = chans[static_cast<size_t>(i)];
        int32_t w = r;
        Set(c, CHN_ATTR_MOTION_ENABLE, V(r & 1));
        Set(c, CHN_ATTR_ALARM_WORD_258, &w);
        Set(c, CHN_ATTR_ALARM_WORD_259, &w);
        Set(c, CHN_ATTR_PREVIEW_PREFER, V(r & 1));
        Set(c, CHN_ATTR_VIDEO_ABSTRACT, V(r & 1));
        Set(c, CHN_ATTR_PARAM_1071, V(r));
        Set(c, CHN_ATTR_VDEC_PASSWORD, const_cast<char *>("key"));
        Set(c, CHN_ATTR_FRAME_RATE, V(25));
        int32_t size[102] = {};
        size[1] = 9;
        Set(c, CHN_ATTR_VIDEO_SIZE, size);
        TIpChanInfor sub = ChannelInfo(i % 2, r);
        if (r % 4 == 1) Set(c, CHN_ATTR_SUB_STREAM, &sub);
        TIpChanInfor info = ChannelInfo(i % 2, r / 5);
        if (r % 5 == 0) Set(c, CHN_ATTR_CHANNEL_INFO_SET, &info);
      }
    }
  });

  // Reads of cached and computed attributes, alarm polls, loads and dumps.
  std::thread reads([&] {
    std::vector<char> dump(FEEDBAY_DUMP_SIZE);
    std::vector<int32_t> value(2048);
    for (int r = 0; r < kHostRounds; ++r) {
      for (TIpChan *c : chans) {
        for (int id : {CHN_ATTR_VERSION, CHN_ATTR_FAIL_REASON, IPCHAN_ATTR_RATE, MSG_STREAM2_OFFSET + IPCHAN_ATTR_RATE,
                       CHN_ATTR_VIDEO_DIM, MSG_STREAM2_OFFSET + CHN_ATTR_VIDEO_DIM, CHN_ATTR_SERVER_TYPE,
                       CHN_ATTR_SUB_STREAM, CHN_ATTR_ENABLE, MSG_STREAM2_OFFSET + CHN_ATTR_ENABLE,
                       CHN_ATTR_CHANNEL_INFO, CHN_ATTR_WATERMARK, CHN_ATTR_TALK_AENC_LIST, CHN_ATTR_VENC_TYPE,
                       CHN_ATTR_AUDIO_TYPE, CHN_ATTR_UPGRADE, CHN_ATTR_ALARM_WORD_258, CHN_ATTR_MOTION_ENABLE,
                       CHN_ATTR_CONFIGURED, CHN_ATTR_INSTANT_BRIGHTNESS, CHN_ATTR_VDEC_FAILED, CHN_ATTR_ABILITY,
                       CHN_ATTR_MODULE_TYPE, CHN_ATTR_TALK_STATE, CHN_ATTR_AUDIO_BLOCK, CHN_ATTR_DZ_COPY,
                       MSG_ITS_PARAM3, MSG_ITS_TEXT}) {
          std::fill(value.begin(), value.end(), 0);
          Get(c, id, value.data());
        }
        for (int32_t stream : {0, 1, 2}) {
          value[0] = stream;
          Get(c, CHN_ATTR_PACK_COUNT, value.data());
        }
        value[0] = 0x14;
        Get(c, CHN_ATTR_FACE_ALARM_STATE, value.data());
        for (TAlarm *o : TIPCHAN_HEAD(c)->m_pAlarm)
          if (o != nullptr) o->m_pGetState(o);
        TIPCHAN_HEAD(c)->m_pGetLoad(3, c);
        GetFrameInterval(c, 1);
      }
      Cmd(chans[0], IPCHAN_CMD_DUMP, dump.data());
    }
  });

  // Displays, the preview stream, streams, talk and I-frames.
  std::thread commands([&] {
    for (int r = 0; r < kHostRounds; ++r) {
      for (int i = 0; i < kChannels; ++i) {
        TIpChan *c = chans[static_cast<size_t>(i)];
        Bind(c, vos[static_cast<size_t>(i)]);
        Cmd(c, IPCHAN_CMD_START, nullptr);  // a main stream lost for good connects again
        Cmd(c, MSG_STREAM2_OFFSET + IPCHAN_CMD_START, nullptr);
        Cmd(c, IPCHAN_CMD_PREVIEW_STREAM, V(r & 1));
        Cmd(c, IPCHAN_CMD_KEY_FRAME, nullptr);
        Cmd(c, IPCHAN_CMD_AUDIO_ON, V(1));
        int32_t state = 0;
        Cmd(c, MSG_STREAM2_OFFSET + IPCHAN_CMD_STREAM_STATE, &state);
        if (i % 2 == 0) {  // the private protocol has a picture stream
          Cmd(c, MSG_STREAM3_OFFSET + IPCHAN_CMD_START, nullptr);
          Cmd(c, MSG_STREAM3_OFFSET + IPCHAN_CMD_PIC_HEADER, nullptr);
          if (r % 3 == 2) Cmd(c, MSG_STREAM3_OFFSET + IPCHAN_CMD_STOP, nullptr);
        }
        Cmd(c, IPCHAN_CMD_TALK_START, &talk);
        Cmd(c, IPCHAN_CMD_DISPLAY_ENABLE, V(r % 7 != 3));
        Cmd(c, IPCHAN_CMD_VDEC_GONE, nullptr);
        if (r % 4 == i) {
          Cmd(c, IPCHAN_CMD_UNBIND, vos[static_cast<size_t>(i)]);
          Cmd(c, IPCHAN_CMD_AUDIO_OFF, nullptr);
          Cmd(c, IPCHAN_CMD_TALK_STOP, nullptr);
        }
      }
    }
  });

  // The one-second clock's and the no-video watcher's passes, more often.
  std::thread timer([&] {
    for (int r = 0; r < kHostRounds; ++r) {
      inner_TimerPass();
      inner_NoVideoPass();
      std::this_thread::yield();
    }
  });

  for (std::thread *t : {&settings, &reads, &commands, &timer}) t->join();
  for (const char *file : {"libqxravlon.so", "libfakecam.so"}) JoinFake(file);

  EXPECT_GT(Storms(priv_), kChannels / 2) << "every private-protocol channel and its streams reported";
  EXPECT_GT(Storms(cam_), kChannels / 2);
  EXPECT_GT(Host().Count(IPCHAN_CONNECTED, 0), 0);
  EXPECT_GT(Host().Count(IPCHAN_CONNECTED, 1), 0) << "a second stream connected";
  for (TIpChan *c : chans) EXPECT_EQ(DestroyChannel(c), 0);
  datacenter_Destroy(talk);
}

}  // namespace
}  // namespace fbtest
