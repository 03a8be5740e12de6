// The push plug-in loaded by the real manager from "./module.txt", fed
// through the channel command as the host feeds it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "feedbay.h"
#include "feedbay_internal.h"
#include "push_frames.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"
#include "qxmem.h"
#include "ravelon_push.h"

namespace {

using pushtest::Bytes;
using pushtest::Frame;

TIpChanPara PushChannel(int number) {
  TIpChanPara p;
  std::memset(&p, 0, sizeof p);
  p.m_iChanNo = number;
  p.m_tInfor.m_iEnable = 1;
  p.m_tInfor.m_iServerType = NVS_MODULE_PUSH;
  return p;
}

class PushManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QxMem_Init(); }
  void SetUp() override {
    // Positions 0 and 1 name plug-ins that are not there; push stays third.
    ASSERT_TRUE(qxtest::WriteFile("module.txt", std::string("libqxravlon.so*libonvifravlon.so*") +
                                                    PUSH_PLUGIN + "*"));
    TIpChanInitPara cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.m_iMaxBitRate = 0x7fffffff;
    ASSERT_EQ(Init(&cfg), 0);
  }
  void TearDown() override { UnInit(); }

  static int Push(TIpChan *chan, const Bytes &b) {
    Bytes exact(b.begin(), b.end());
    PushData d{exact.data(), static_cast<int32_t>(exact.size())};
    return TIPCHAN_HEAD(chan)->m_pDoCmd(NVS_CMD_PUSH_DATA, &d, chan);
  }
};

TEST_F(PushManager, LoadedAtPositionTwoAndConnectsPushChannels) {
  ASSERT_EQ(gIpChanMan.m_iModuleNum, 3);
  NvsModule *m = gIpChanMan.m_pModule[2];
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_iModuleType, NVS_MODULE_PUSH);
  EXPECT_STREQ(m->m_cModuleName, "Decoder-push");
  EXPECT_EQ(m->m_iNum, NVS_INIT_DEVICE_COUNT);

  TIpChanPara para = PushChannel(5);
  TIpChan *chan = CreateChannel(&para);
  ASSERT_NE(chan, nullptr);
  EXPECT_EQ(chan->m_pModule, m);
  EXPECT_NE(chan->m_pMchan, nullptr);
  EXPECT_EQ(DestroyChannel(chan), 0);
}

TEST_F(PushManager, ChannelCommandChecksFrames) {
  TIpChanPara para = PushChannel(2);
  TIpChan *chan = CreateChannel(&para);
  ASSERT_NE(chan, nullptr);
  EXPECT_EQ(Push(chan, Frame(0, 50, 400)), PUSH_OK);
  EXPECT_EQ(Push(chan, Frame(1, 51, 400)), PUSH_OK);
  EXPECT_EQ(Push(chan, Frame(1, 53, 400)), PUSH_ERR_FRAME);
  EXPECT_EQ(Push(chan, Frame(1, 54, 400)), PUSH_ERR_RESYNC);
  EXPECT_EQ(Push(chan, Frame(0, 60, 400)), PUSH_OK);
  // Other commands reach the plug-in too and do nothing there.
  EXPECT_EQ(TIPCHAN_HEAD(chan)->m_pDoCmd(0xF00AA, nullptr, chan), 0);
  EXPECT_EQ(DestroyChannel(chan), 0);
  EXPECT_EQ(qxhost_package_count(), 0);
}

}  // namespace
