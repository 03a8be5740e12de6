// Device records, stream channels, wire numbers and parameter records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "base/qxr_clock.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_devcmd.h"
#include "cmd/qxr_settings.h"
#include "qx_test.h"
#include "qxr_test_util.h"

using namespace qxrtest;

namespace {

// Until each caller of a race test has made a whole call after this point
// (its count grown by two). The counts are relaxed: they order nothing
// between the threads, which would hide a race from TSan. Polled without
// pause: a call and the step that races with it stay within what TSan
// remembers of a thread's accesses.
bool EachCalledAgain(const std::vector<std::atomic<long>> &made) {
  std::vector<long> mark;
  for (const auto &m : made) mark.push_back(m.load(std::memory_order_relaxed));
  auto all = [&] {
    for (size_t i = 0; i < made.size(); ++i)
      if (made[i].load(std::memory_order_relaxed) < mark[i] + 2) return false;
    return true;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!all() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  return all();
}

TEST(QxrWire, NumberingBothWays) {
  struct Row {
    int n, type, chn, wire, sizeWire;
  } rows[] = {
      {16, NVS_STREAM_MAIN, 3, 3, 3},        {16, NVS_STREAM_SUB, 3, 19, 19},
      {16, NVS_STREAM_THIRD, 3, 67, 131},    {16, NVS_STREAM_PLAYBACK, 3, 250, 250},
      {64, NVS_STREAM_PLAYBACK, 3, 250, 250}, {80, NVS_STREAM_PLAYBACK, 3, 243, 243},
      {4, NVS_STREAM_THIRD, 0, 16, 32},      {16, 4, 0, -1, -1},
      {16, NVS_STREAM_MAIN, -1, -1, -1},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.wire, nvs_WireChannel(r.n, r.type, r.chn)) << r.n << " " << r.type;
    EXPECT_EQ(r.sizeWire, nvs_WireChannelSize(r.n, r.type, r.chn)) << r.n << " " << r.type;
  }
  struct Back {
    int wire, n, stream, chn;
  } back[] = {
      {3, 16, NVS_STREAM_MAIN, 3}, {19, 16, NVS_STREAM_SUB, 3}, {67, 16, NVS_STREAM_THIRD, 3},
      {66, 16, NVS_STREAM_THIRD, 2}, {131, 16, 8, 3},  // the size form keeps its index 8
      {16, 16, NVS_STREAM_SUB, 0}, {5, 0, NVS_STREAM_MAIN, 0},  // N = 0 never divides
      {300, 0, 1, 0},
  };
  for (const Back &b : back) {
    EXPECT_EQ(b.stream, inner_GetVideoStreamType(b.wire, b.n)) << b.wire << "/" << b.n;
    EXPECT_EQ(b.chn, nvs_WireToChannel(b.wire, b.n)) << b.wire << "/" << b.n;
  }
}

TEST(QxrDevices, PoolOfFourteenAndItsFreeList) {
  SetUpPlugin();
  std::vector<NvsItem *> held;
  for (int i = 0; i < gQxNvsModule.m_iNum; ++i) {
    NvsItem *d = get_nvsItem();
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(d, nvs_PoolSlot(d->m_iIndex));
    // New or reused, a record starts as a new one.
    EXPECT_EQ(NVS_CHARSET_GB2312, d->m_iCharset);
    EXPECT_EQ(NVS_DEFAULT_CHANNELS, d->m_iChannelNum);
    EXPECT_EQ(NVS_DEFAULT_CHANNELS, d->m_iRealVidChnNum);
    EXPECT_EQ(-1, d->m_iHeartTime);
    EXPECT_EQ(-1, d->m_stTalkCoder[39].m_iSample);
    EXPECT_EQ(-1, d->m_stDevInfo.m_stAutoReboot.m_iWeekday);
    held.push_back(d);
  }
  EXPECT_EQ(nullptr, get_nvsItem()) << "the fifteenth device gets none";

  NvsItem *third = held[3];
  const int index = third->m_iIndex;
  NvsLogOff(third);
  EXPECT_EQ(0, nvs_IsValidItem(third)) << "a record only on the free list is not valid";
  EXPECT_EQ(nullptr, nvs_PoolSlot(index));
  NvsLogOff(third);  // logged off twice in a row
  NvsItem *again = get_nvsItem();
  EXPECT_EQ(third, again);
  EXPECT_EQ(index, again->m_iIndex);
  EXPECT_EQ(1, nvs_IsValidItem(again));
  EXPECT_EQ(nullptr, get_nvsItem()) << "the record was on the free list once";

  // Twice with another logoff between: still once.
  NvsLogOff(held[0]);
  NvsLogOff(held[1]);
  NvsLogOff(held[0]);
  std::set<NvsItem *> got{get_nvsItem(), get_nvsItem()};
  EXPECT_EQ((std::set<NvsItem *>{held[0], held[1]}), got);
  EXPECT_EQ(nullptr, get_nvsItem());
  EXPECT_EQ(0, nvs_IsValidItem(nullptr));
  for (NvsItem *d : held) NvsLogOff(d);
}

// The plug-in's threads find devices through the slots without the pool's
// lock, then take the record's work lock: a record appearing and going
// meanwhile is seen whole or not at all (a race here fails under TSan).
TEST(QxrDevices, SlotsReadWithoutThePoolLockWhileDevicesComeAndGo) {
  SetUpPlugin();
  std::atomic<bool> done{false};
  std::atomic<long> seen{0};
  std::thread reader([&] {
    while (!done.load()) {
      for (int i = 0; i < gQxNvsModule.m_iNum; ++i) {
        NvsItem *nvs = nvs_PoolSlot(i);
        if (!nvs || pthread_mutex_trylock(&nvs->m_tWorkLock) != 0) continue;
        if (nvs_PoolSlot(i) == nvs && nvs->m_iChannelNum == NVS_DEFAULT_CHANNELS && nvs->m_iHeartTime == -1)
          seen.fetch_add(1);
        pthread_mutex_unlock(&nvs->m_tWorkLock);
      }
    }
  });
  for (int round = 0; round < 300; ++round) {
    NvsItem *d = get_nvsItem();
    ASSERT_NE(nullptr, d);
    pthread_mutex_lock(&d->m_tWorkLock);
    NvsLogOff(d);
    pthread_mutex_unlock(&d->m_tWorkLock);
  }
  // A last device stays until the reader has seen one whole.
  NvsItem *last = get_nvsItem();
  ASSERT_NE(nullptr, last);
  EXPECT_TRUE(qxtest::WaitFor([&] { return seen.load() > 0; }));
  done.store(true);
  reader.join();
  pthread_mutex_lock(&last->m_tWorkLock);
  NvsLogOff(last);
  pthread_mutex_unlock(&last->m_tWorkLock);
}

TEST(QxrDevices, DvrModeServesOneDevice) {
  SetUpPlugin();
  nvs_SetDvrMode(1);
  NvsItem *a = get_nvsItem();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0, a->m_iIndex);
  EXPECT_EQ(nullptr, get_nvsItem()) << "a second session never takes the held slot 0";
  EXPECT_EQ(a, nvs_PoolSlot(0));
  NvsLogOff(a);
  NvsItem *b = get_nvsItem();
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0, b->m_iIndex);
  NvsLogOff(b);
  nvs_SetDvrMode(0);
}

// A backup session's control record checked while its device is logged
// off and the record taken by another session, round after round: the
// session words are read under the work lock the logoff rewrites them under
// (a race here fails under TSan), and the old control record is refused.
TEST(QxrDevices, BackupRecordCheckedWhileItsDeviceRecordIsReused) {
  SetUpPlugin();
  auto backup = [](NvsItem *d) {
    pthread_mutex_lock(&d->m_tWorkLock);
    d->m_iBackupSession = 1;
    pthread_mutex_unlock(&d->m_tWorkLock);
  };
  auto logoff = [](NvsItem *d) {
    pthread_mutex_lock(&d->m_tWorkLock);
    NvsLogOff(d);
    pthread_mutex_unlock(&d->m_tWorkLock);
  };
  NvsItem *d = get_nvsItem();
  ASSERT_NE(nullptr, d);
  backup(d);
  int32_t state = -1;
  NvsBackupCtrl ctrl{d, &state, d->m_uiSessionGen};
  std::atomic<bool> done{false};
  std::vector<std::atomic<long>> made(1);
  std::thread caller([&] {
    while (!done.load()) {
      nvs_BackupChannelState(&ctrl);
      made[0].fetch_add(1, std::memory_order_relaxed);
    }
  });
  bool same = true, called = EachCalledAgain(made);
  for (int round = 0; round < 100 && same && called; ++round) {
    logoff(d);
    called = EachCalledAgain(made);
    same = get_nvsItem() == d;
    backup(d);
    called = called && EachCalledAgain(made);
  }
  done.store(true);
  caller.join();
  EXPECT_TRUE(same) << "the free list hands the record out again";
  EXPECT_TRUE(called);
  EXPECT_EQ(QXR_ERR_OBJECT, nvs_BackupChannelState(&ctrl));
  logoff(d);
}

TEST(QxrDevices, LogoffReturnsStreamsAndClearsWhatTheDeviceSaid) {
  Device dev(4);
  ASSERT_NE(nullptr, dev.item);
  int freeBefore = videochannel_freenum();
  dev.Stream(0, NVS_STREAM_MAIN);
  dev.Stream(1, NVS_STREAM_SUB);
  EXPECT_EQ(freeBefore - 2, videochannel_freenum());
  EXPECT_EQ(2, dev.item->m_iVideoChanNum);
  std::snprintf(dev.item->m_cConnectMac, sizeof dev.item->m_cConnectMac, "00:11:22:33:44:55");
  dev.item->m_stAlarmLinkCache[7].m_iChannel = 3;
  dev.item->m_iLogonState = LOGON_SUCCESS;
  NvsLogOff(dev.item);
  EXPECT_EQ(freeBefore, videochannel_freenum());
  EXPECT_EQ(nullptr, dev.item->m_ptVideoChan);
  EXPECT_EQ(nullptr, dev.item->m_pstVidParam);
  EXPECT_EQ(NVS_DEFAULT_CHANNELS, dev.item->m_iRealVidChnNum);
  EXPECT_EQ(-1, dev.item->m_NVSInfo.m_iType);
  EXPECT_EQ(NOT_LOGON, dev.item->m_iLogonState);
  EXPECT_STREQ("", dev.item->m_cConnectMac);
  EXPECT_EQ(-1, dev.item->m_stAlarmLinkCache[7].m_iChannel);
  dev.item = nullptr;
}

TEST(QxrStreams, PoolSizesSearchAndList) {
  SetUpPlugin();
  struct Row {
    int asked, made;
  } rows[] = {{0, 69}, {100, 69}, {42, 42}};
  for (const Row &r : rows) {
    ASSERT_EQ(0, videochannel_poolinit(r.asked));
    EXPECT_EQ(r.made, videochannel_total());
    EXPECT_EQ(r.made, videochannel_freenum());
  }
  Device dev(4);
  HostChan h1(1), h2(2);
  VideoChannel *main1 = dev.Stream(1, NVS_STREAM_MAIN, {&h1});
  VideoChannel *sub1 = dev.Stream(1, NVS_STREAM_SUB, {&h2});
  EXPECT_EQ(1, main1->m_iChan);
  EXPECT_EQ(5, sub1->m_iChan);
  EXPECT_EQ(main1, videochannel_search(dev.item, 1, NVS_STREAM_MAIN));
  EXPECT_EQ(sub1, videochannel_search(dev.item, 1, NVS_STREAM_SUB));
  EXPECT_EQ(nullptr, videochannel_search(dev.item, 2, NVS_STREAM_MAIN));
  EXPECT_EQ(nullptr, videochannel_search(dev.item, 1, NVS_STREAM_NONE));
  EXPECT_EQ(nullptr, videochannel_search(dev.item, -1, NVS_STREAM_MAIN));
  EXPECT_EQ(nullptr, videochannel_search(dev.item, 1, 4));
  EXPECT_EQ(nullptr, videochannel_search(nullptr, 1, NVS_STREAM_MAIN));
  VideoChannel *vod = dev.Stream(0, NVS_STREAM_PLAYBACK);
  vod->m_stPlayback.m_iVodId = 77;
  EXPECT_EQ(vod, videochannel_search_vod(dev.item, 77, NVS_STREAM_PLAYBACK));
  EXPECT_EQ(nullptr, videochannel_search_vod(dev.item, 77, NVS_STREAM_MAIN));
  EXPECT_EQ(250, vod->m_iChan);

  // Visits follow the manager channel ids upwards.
  std::vector<int> seen;
  videochannel_foreach(
      [](VideoChannel *, TIpChan *c, void *arg) {
        static_cast<std::vector<int> *>(arg)->push_back(*reinterpret_cast<int32_t *>(c));
        return 0;
      },
      &seen);
  EXPECT_EQ((std::vector<int>{1, 2}), seen);

  EXPECT_EQ(0, videochannel_removefromlist(dev.item, main1));
  EXPECT_EQ(2, dev.item->m_iVideoChanNum);
  EXPECT_EQ(nullptr, videochannel_search(dev.item, 1, NVS_STREAM_MAIN));
  EXPECT_EQ(sub1, videochannel_search(dev.item, 1, NVS_STREAM_SUB));
  EXPECT_EQ(-1, videochannel_addtolist(nullptr, sub1));
  EXPECT_EQ(nullptr, videochannel_get(nullptr));
}

// A stream record bound and released as the plug-in does it: under its
// device's work lock.
VideoChannel *Bind(Device &d, std::vector<HostChan *> links = {}) {
  pthread_mutex_lock(&d.item->m_tWorkLock);
  VideoChannel *vc = d.Stream(0, NVS_STREAM_MAIN, links);
  pthread_mutex_unlock(&d.item->m_tWorkLock);
  return vc;
}
void Unbind(Device &d, VideoChannel *vc) {
  pthread_mutex_lock(&d.item->m_tWorkLock);
  VideoChannel_DisConnect(vc);
  pthread_mutex_unlock(&d.item->m_tWorkLock);
}

// Two devices that answer session requests, with the picture sizes of
// their channel 0 told apart.
struct TwoDevices {
  Device a{4}, b{4};
  NvsModule table{};
  TwoDevices() {
    nvs_FillSettingSlots(&table);
    for (Device *d : {&a, &b}) d->item->m_iComEnableTypes[0] = NVS_ENABLE_SESSION_TYPE;
    a.item->m_pstVidParam[0].m_stMainParam.m_iWidth = 1280;
    b.item->m_pstVidParam[0].m_stMainParam.m_iWidth = 1920;
  }
};

// A handle the manager still holds after its stream was released (its
// device logged off, say) belongs to no device: it is refused, not answered,
// filed or unlinked on the device it had. Bound again, it is the new
// device's.
TEST(QxrStreams, AReleasedStreamIsNoDevicesStream) {
  TwoDevices t;
  HostChan h1(1);
  VideoChannel *vc = Bind(t.a, {&h1});
  ASSERT_NE(nullptr, vc);
  t.a.item->m_ChanMap = 2;  // h1 and a channel of another stream
  int32_t dim[2] = {0, 0};
  ASSERT_EQ(0, t.table.module_GetAttribute(vc, CHN_ATTR_VIDEO_DIM, dim));
  EXPECT_EQ(1280, dim[0]);
  Unbind(t.a, vc);

  int out = -1;
  dim[0] = 0;
  EXPECT_EQ(-1, t.table.module_GetAttribute(vc, CHN_ATTR_VIDEO_DIM, dim));
  EXPECT_EQ(0, dim[0]);
  EXPECT_EQ(-1, t.table.module_GetAttribute(vc, NVS_ATTR_SESSION_ENABLE, &out));
  EXPECT_EQ(-1, nvs_GetCommonEnableWithSession(vc, &out, NVS_ENABLE_SESSION_TYPE));
  EXPECT_EQ(-1, t.a.item->m_iComEnableSession) << "no session number taken on the old device";
  EXPECT_EQ(QXR_ERR_ARG, t.table.module_SetFrameRate(vc, 25));
  EXPECT_EQ(0, nvs_DisConnect(vc, h1.chan()));
  EXPECT_EQ(2u, t.a.item->m_ChanMap) << "the other stream's channel still holds the device";

  ASSERT_EQ(vc, Bind(t.b)) << "the free list hands the record out again";
  EXPECT_EQ(0, t.table.module_GetAttribute(vc, CHN_ATTR_VIDEO_DIM, dim));
  EXPECT_EQ(1920, dim[0]);
  Unbind(t.b, vc);
}

// The manager's threads call a stream's entry points while the record is
// released and bound to another device, round after round, each of them
// between every two steps: each call reads the stream's device under the
// lock that binds it and works under that device's lock, or is refused (a
// race here fails under TSan). Session requests that cannot go out leave no
// slot behind on either device.
TEST(QxrStreams, EntryPointsWhileTheRecordIsBoundToAnotherDevice) {
  TwoDevices t;
  VideoChannel *vc = Bind(t.a);
  ASSERT_NE(nullptr, vc);
  HostChan stranger(99);
  const std::vector<std::function<void()>> calls = {
      [&] { t.table.module_SetFrameRate(vc, 25); },
      [&] {
        int32_t dim[2];
        t.table.module_GetAttribute(vc, CHN_ATTR_VIDEO_DIM, dim);
      },
      [&] {
        int out;
        t.table.module_GetAttribute(vc, NVS_ATTR_SESSION_ENABLE, &out);
      },
      [&] {
        int out;
        nvs_GetCommonEnableWithSession(vc, &out, NVS_ENABLE_SESSION_TYPE);
      },
      [&] { nvs_DisConnect(vc, stranger.chan()); },
  };
  std::atomic<bool> done{false};
  std::vector<std::atomic<long>> made(calls.size());
  std::vector<std::thread> callers;
  for (size_t i = 0; i < calls.size(); ++i)
    callers.emplace_back([&, i] {
      while (!done.load()) {
        calls[i]();
        made[i].fetch_add(1, std::memory_order_relaxed);
      }
    });
  Device *owner = &t.a;
  bool same = true, called = EachCalledAgain(made);
  for (int round = 0; round < 100 && same && called; ++round) {
    Unbind(*owner, vc);
    called = EachCalledAgain(made);
    owner = owner == &t.a ? &t.b : &t.a;
    same = Bind(*owner) == vc;
    called = called && EachCalledAgain(made);
  }
  done.store(true);
  for (std::thread &c : callers) c.join();
  ASSERT_TRUE(same) << "the free list hands the record out again";
  EXPECT_TRUE(called);
  Unbind(*owner, vc);
  for (Device *d : {&t.a, &t.b})
    for (const ComEnableSlot &s : d->item->m_stComEnable) EXPECT_EQ(-1, s.m_iSessionId);
}

std::atomic<int> g_ownerRead{0};

// A slot that waits for its device's work lock while its stream record is
// released and taken again, by the same device for another stream, refuses:
// the owner alone does not tell the record's two uses apart.
TEST(QxrStreams, ASlotWaitingWhileItsRecordIsTakenAgainRefuses) {
  Device dev(4);
  VideoChannel *vc = Bind(dev);
  ASSERT_NE(nullptr, vc);
  g_ownerRead.store(0);
  videochannel_SetOwnerHookForTest([](VideoChannel *) { g_ownerRead.store(1); });
  pthread_mutex_lock(&dev.item->m_tWorkLock);
  std::atomic<bool> ran{false};
  std::atomic<int> answer{99};
  std::thread slot([&] {
    answer.store(qxrcmd::Locked(vc, [&](VideoChannel *) {
      ran.store(true);
      return 0;
    }));
  });
  // The slot has read the record's device; it waits for the lock now.
  const bool read = qxtest::WaitFor([] { return g_ownerRead.load() == 1; });
  videochannel_SetOwnerHookForTest(nullptr);
  VideoChannel_DisConnect(vc);
  VideoChannel *again = dev.Stream(1, NVS_STREAM_SUB);
  pthread_mutex_unlock(&dev.item->m_tWorkLock);
  slot.join();
  ASSERT_TRUE(read);
  ASSERT_EQ(vc, again) << "the free list hands the record out again";
  EXPECT_FALSE(ran.load()) << "the slot acted on the device's other stream";
  EXPECT_EQ(QXR_ERR_ARG, answer.load());
  EXPECT_EQ(0, qxrcmd::Locked(vc, [](VideoChannel *) { return 0; })) << "a slot of the new use is served";
  Unbind(dev, vc);
}

TEST(QxrParams, DefaultsOfANewRecord) {
  SetUpPlugin();
  int err = 99;
  VideoParam *a = videoparam_creat(2, &err);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(VIDEOPARAM_OK, err);
  for (int k = 0; k < 2; ++k) {
    const VideoParam &v = a[k];
    for (const VideoGroupParam *g : {&v.m_stMainParam, &v.m_stSubParam}) {
      EXPECT_EQ(21, g->m_iVencType);
      EXPECT_EQ(0x3f, g->m_iFrameRateMask);
      EXPECT_EQ(0, g->m_iVideoEncodeList[0]);
      EXPECT_EQ(100, g->m_iVideoEncodeList[15]);
    }
    EXPECT_EQ(4, v.m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoSize);
    EXPECT_EQ(4, v.m_stMainParam.m_stVideoSize.m_stSlot[2].m_iVideoSize);
    EXPECT_EQ(4, v.m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoSize);
    EXPECT_EQ(0, v.m_stSubParam.m_stVideoSize.m_stSlot[0].m_iVideoSize);
    EXPECT_EQ(3, v.m_iAudioCoderListCnt);
    EXPECT_EQ((std::vector<int>{1, 2, 3, -1}), std::vector<int>(v.m_iAudioCoderList, v.m_iAudioCoderList + 4));
    EXPECT_EQ(-1, v.m_OsdChanTitle.m_iTop);
    EXPECT_EQ(-1, v.m_OsdTime.m_iTop);
    EXPECT_EQ(-1, v.m_OsdText[0].m_iTop);
    EXPECT_EQ(4, v.m_OsdText[4].m_iLayNo);
    EXPECT_EQ(-1, v.m_iWord5100[0]);
    EXPECT_EQ(1, v.m_iVcaEnable);
    const IpcVcaParam &vca = v.m_stIpcVcaParm;
    EXPECT_EQ(0, vca.m_stScene[0].m_iSceneNo);
    EXPECT_EQ(31, vca.m_stScene[1].m_iSceneNo);
    EXPECT_EQ(10, vca.m_stScene[1].m_stRule[10].m_iRuleID);
    EXPECT_EQ(VCA_EVENT_NONE, vca.m_stScene[0].m_stRule[4].m_eEventType);
    EXPECT_EQ(1, vca.m_iAnyCruiseType);
    EXPECT_EQ(0, v.m_stSAlert.m_iEnable);
  }
  EXPECT_EQ(2, a[0].m_iCacheCount);
  videoparam_free(a, 2);
  ITSCamParam its;
  std::memset(&its, 0x7f, sizeof its);
  ASSERT_EQ(0, ITSCamParam_Init(&its));
  EXPECT_EQ(9, its.m_iWords4003[0]);
  EXPECT_EQ(16, its.m_iWords4003[1]);
  EXPECT_EQ(1, its.m_iWord4004);
  EXPECT_EQ(1, its.m_iWord4005);
  EXPECT_STREQ("00001", its.m_cText4004);
  EXPECT_STREQ("00001", its.m_cText4005b);
  EXPECT_EQ(0, its.m_iJpegSize[1]);
  EXPECT_EQ(-1, ITSCamParam_Init(nullptr));
}

TEST(QxrParams, BudgetAndCache) {
  SetUpPlugin();
  const int base = videoparam_count();
  int err = 0;
  EXPECT_EQ(nullptr, videoparam_creat(0, &err));
  EXPECT_EQ(VIDEOPARAM_BAD_COUNT, err);
  EXPECT_EQ(nullptr, videoparam_creat(513, &err));
  EXPECT_EQ(VIDEOPARAM_BAD_COUNT, err);

  // 4 x 14 = 56 records for all devices together.
  const int room = 4 * gQxNvsModule.m_iNum - base;
  VideoParam *big = videoparam_creat(room - 8, &err);
  ASSERT_NE(nullptr, big);
  VideoParam *last = videoparam_creat(8, &err);
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(nullptr, videoparam_creat(1, &err)) << "over budget is no array";
  EXPECT_EQ(VIDEOPARAM_OVER_BUDGET, err);
  EXPECT_EQ(4 * gQxNvsModule.m_iNum, videoparam_count());

  // A freed array comes back for the same count within 60 s, defaulted again.
  last[3].m_stMainParam.m_iBitRate = 4096;
  std::snprintf(last[3].m_cEncryptPsw, sizeof last[3].m_cEncryptPsw, "old secret");
  last[3].m_stMainParam.m_iVencType = 23;
  videoparam_free(last, 8);
  EXPECT_EQ(4 * gQxNvsModule.m_iNum - 8, videoparam_count());
  VideoParam *again = videoparam_creat(8, &err);
  EXPECT_EQ(last, again);
  EXPECT_EQ(0, again[3].m_stMainParam.m_iBitRate);
  EXPECT_STREQ("", again[3].m_cEncryptPsw);
  EXPECT_EQ(21, again[3].m_stMainParam.m_iVencType);

  // After 60 s a cached array is freed at the next creation or free.
  videoparam_free(again, 8);
  EXPECT_LE(1, videoparam_cachecount());
  qxr_ClockAdvanceForTest(VIDEOPARAM_CACHE_SECONDS + 1);
  videoparam_free(big, room - 8);  // collects the expired ones first
  EXPECT_EQ(1, videoparam_cachecount()) << "the old ones went, the new one came";
  qxr_ClockAdvanceForTest(VIDEOPARAM_CACHE_SECONDS + 1);
  VideoParam *fresh = videoparam_creat(1, &err);
  EXPECT_EQ(0, videoparam_cachecount());
  videoparam_free(fresh, 1);
  EXPECT_EQ(base, videoparam_count());
  EXPECT_EQ(-1, videoparam_free(nullptr, 1));
}

TEST(QxrParams, CountStaysRightUnderConcurrentUse) {
  SetUpPlugin();
  const int base = videoparam_count();
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        VideoParam *a = videoparam_creat(2, nullptr);
        if (!a) {
          ++refused;
          continue;
        }
        videoparam_num_modify(2, 3);
        videoparam_num_modify(3, 2);
        videoparam_free(a, 2);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(base, videoparam_count());
  EXPECT_EQ(0, refused.load());
}

TEST(QxrParams, LookUps) {
  Device dev(3);
  VideoChannel *vc = dev.Stream(2, NVS_STREAM_SUB);
  EXPECT_EQ(&dev.item->m_pstVidParam[2], videoparam_find(vc));
  EXPECT_EQ(&dev.item->m_pstVidParam[0], videoparam_find_ex(0, dev.item));
  EXPECT_EQ(nullptr, videoparam_find_ex(3, dev.item));
  EXPECT_EQ(nullptr, videoparam_find_ex(-1, dev.item));
  EXPECT_EQ(nullptr, videoparam_find(nullptr));
  vc->m_iConnectChn = 3;
  EXPECT_EQ(nullptr, videoparam_find(vc));
  EXPECT_EQ(&dev.item->m_pstVidParam[1].m_stSubParam, videoparam_group(&dev.item->m_pstVidParam[1], NVS_STREAM_SUB));
  EXPECT_EQ(nullptr, videoparam_group(&dev.item->m_pstVidParam[1], NVS_STREAM_THIRD));
}

TEST(QxrParams, AlarmLinkLocatorCheckedAtBothEnds) {
  Device dev(2);
  VcaScene *s31 = &dev.item->m_pstVidParam[1].m_stIpcVcaParm.m_stScene[1];
  struct Row {
    int channel, scene, rule, linkType;
    void *expected;
  } rows[] = {
      {1, 31, 0, VCA_LINK_TYPE_RULE, &s31->m_stAlarmLink[0][0]},
      {1, 31, 32, VCA_LINK_TYPE_FACE, &s31->m_stAlarmLink[1][32]},
      {0, 0, 5, VCA_LINK_TYPE_RULE, &dev.item->m_pstVidParam[0].m_stIpcVcaParm.m_stScene[0].m_stAlarmLink[0][5]},
      {1, 31, 33, VCA_LINK_TYPE_RULE, nullptr},  // rule 33 and above
      {1, 31, 1000, VCA_LINK_TYPE_RULE, nullptr},
      {1, 31, -1, VCA_LINK_TYPE_RULE, nullptr},
      {1, 1, 0, VCA_LINK_TYPE_RULE, nullptr},
      {1, 31, 0, 5, nullptr},
      {2, 0, 0, VCA_LINK_TYPE_RULE, nullptr},
      {-1, 0, 0, VCA_LINK_TYPE_RULE, nullptr},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.expected, inner_GetVcaAlarmLinkAddr(r.channel, r.scene, r.rule, dev.item, r.linkType))
        << r.channel << "/" << r.scene << "/" << r.rule << "/" << r.linkType;
  EXPECT_EQ(nullptr, inner_GetVcaAlarmLinkAddr(0, 0, 0, nullptr, VCA_LINK_TYPE_RULE));
  EXPECT_EQ(312u, sizeof(VcaAlarmLink));
}

}  // namespace
