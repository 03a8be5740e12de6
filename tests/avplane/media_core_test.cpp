// Media library core and bind registry.
#include <gtest/gtest.h>

#include <cstring>

#include "media_test_util.h"
#include "qxhost.h"
#include "qxhost_media.h"

namespace {

// There is no SetUp here, so each test picks how far to start the library. TearDown still runs
// after a failed ASSERT, so blocks and channels do not leak into the next test.
class MediaCore : public ::testing::Test {
 protected:
  void TearDown() override { mt::StopAll(); }
};

TEST_F(MediaCore, StartUpRunsTheSocSystemAndTheLibrary) {
  ASSERT_EQ(qxmedia_VbInit(), 0);
  auto log = mt::Log();
  // Find gives the position of a matching log entry, negative if none. Requiring a >= 0 and then
  // strictly rising positions proves both that the three calls were made and that they came in
  // this order.
  int a = mt::Find(log, "MI_SYS_Init("), b = mt::Find(log, "MI_SYS_InitPtsBase(0xf1237890f1237890)");
  int c = mt::Find(log, "MI_SYS_SyncPts(0xe1237890e1237890)");
  EXPECT_TRUE(a >= 0 && b > a && c > b);
  ASSERT_EQ(qxmedia_Init(), 0);
  // The colour coach: one 128 x 16 ARGB1555 buffer, mapped.
  EXPECT_EQ(mimodel_mma_blocks(), 1);
  EXPECT_EQ(mimodel_mma_maps(), 1);
  EXPECT_EQ(qxmedia_UnInit(), 0);
  EXPECT_EQ(mimodel_mma_blocks(), 0);
}

TEST_F(MediaCore, SocSystemFailureIsReported) {
  // The fault makes the named model call return 0x10; the test asks only that the start does not
  // report 0.
  mimodel_fault("MI_SYS_GetVersion", -1, 0x10, 1);
  EXPECT_NE(qxmedia_VbInit(), 0);
}

TEST_F(MediaCore, PicturePools) {
  MediaMmaBuf b;
  int calls = mimodel_log_count(nullptr);
  // A zero width and a null result pointer are refused up front, which the unchanged call count
  // proves.
  EXPECT_EQ(qxmedia_CreatePool(0, 16, &b), -1);
  EXPECT_EQ(qxmedia_CreatePool(16, 16, nullptr), -1);
  EXPECT_EQ(mimodel_log_count(nullptr), calls);  // the SoC was not asked
  ASSERT_EQ(qxmedia_CreatePool(64, 8, &b), 0);
  // ARGB1555 takes two bytes a pixel, so 64 x 8 needs 1024 bytes.
  EXPECT_EQ(b.uBlkSize, 64u * 8 * 2);
  EXPECT_EQ(b.uVirAddr, mimodel_mma_host(b.uPhyaddr));
  EXPECT_EQ(qxmedia_DestoryPool(&b), 0);
  // Destroying a pool also clears the caller's descriptor, so no address of the freed block stays
  // behind in it.
  EXPECT_EQ(b.uVirAddr, nullptr);
  EXPECT_EQ(b.uPhyaddr, 0u);
  EXPECT_EQ(mimodel_mma_blocks(), 0);
  // A map that fails gives the block back.
  mimodel_fault("MI_SYS_Mmap", -1, 0x77, 1);
  // The SoC's own code comes back unchanged, unlike the -1 used for bad arguments.
  EXPECT_EQ(qxmedia_CreatePool(64, 8, &b), 0x77);
  EXPECT_EQ(mimodel_mma_blocks(), 0);
}

TEST_F(MediaCore, CoachRoundsWidthAndFreesEverything) {
  ASSERT_EQ(qxmedia_Init(), 0);
  void *virt = nullptr, *info = nullptr;
  EXPECT_EQ(media_initCoach(10, 10, nullptr, &info), nullptr);
  // The width 20 is raised to 32 while the height stays 10, so the buffer takes 32 x 10 x 2 = 640
  // bytes.
  coach *c = media_initCoach(20, 10, &virt, &info);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->buf.uBlkSize, 32u * 10 * 2);
  EXPECT_EQ(virt, c->buf.uVirAddr);
  // The coach is passed by the address of its pointer so that the call can null it.
  EXPECT_EQ(media_DestoryCoach(&c), 0);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(mimodel_mma_blocks(), 1);  // only the colour coach is left
}

void Cb(MediaDispInfo) {}
void *AllocA(unsigned) { return nullptr; }
void FreeA(void *) {}
void FreeB(void *) {}

TEST_F(MediaCore, Registrations) {
  EXPECT_EQ(qxmedia_RegCallBack(1, Cb), -1);
  EXPECT_EQ(qxmedia_RegCallBack(0, nullptr), -1);
  EXPECT_EQ(qxmedia_RegCallBack(0, Cb), 0);
  EXPECT_EQ(qxmedia_RegMemOps(nullptr), -1);
  // Registration order matters: the first call takes the free slot with FreeA, so the later FreeB
  // is not used. Both calls return 0, so the result does not tell which slots were filled.
  MediaMemOps onlyFree{nullptr, FreeA}, both{AllocA, FreeB};
  EXPECT_EQ(qxmedia_RegMemOps(&onlyFree), 0);
  EXPECT_EQ(qxmedia_RegMemOps(&both), 0);  // fills only the alloc slot
}

TEST_F(MediaCore, ChipInfo) {
  // For this id the returned number is really the address of a byte table, hence the cast; the ids
  // read below give plain values.
  auto *ai = reinterpret_cast<const int8_t *>(MediaGetChipInfo(MEDIA_INFO_AICONF));
  ASSERT_NE(ai, nullptr);
  EXPECT_EQ(ai[0], 1);
  EXPECT_EQ(ai[1], 1);
  EXPECT_EQ(ai[2], 16);
  EXPECT_EQ(ai[3], 1);
  EXPECT_EQ(MediaGetChipInfo(9), 3);
  EXPECT_EQ(MediaGetChipInfo(14), 20);
  // Id 1 refuses a write, while id 30 takes one and reads it back. Reading id 64 gives 0 and not
  // an error code.
  EXPECT_EQ(MediaSetChipInfo(1, 0), -1);
  EXPECT_EQ(MediaSetChipInfo(30, 7), 0);
  EXPECT_EQ(MediaGetChipInfo(30), 7);
  EXPECT_EQ(MediaGetChipInfo(64), 0);
  EXPECT_EQ(MediaGetVoHdNum(1), 16);
  EXPECT_EQ(MediaGetVoHdNum(0), 0);
}

TEST_F(MediaCore, StatusTextIsCutAtTheBuffer) {
  char buf[10];
  // The result can exceed the buffer: 52 is returned, yet only nine characters and the terminator
  // are stored. It equals the string length only when the text fits, as with the 4096 bytes below.
  EXPECT_EQ(qxmedia_GetDebugInfo(buf, 10), 52);
  EXPECT_STREQ(buf, "---------");
  EXPECT_EQ(qxmedia_GetDebugInfo(nullptr, 10), -1);
  ASSERT_EQ(qxmedia_Init(), 0);
  int ch = mt::Create(4, 640, 480);  // a JPEG decoder has a codec name too
  ASSERT_EQ(ch, 16);
  std::vector<char> text(4096);
  int n = qxmedia_GetDebugInfo(text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(n, static_cast<int>(std::strlen(text.data())));
  EXPECT_NE(std::strstr(text.data(), "16\tCreate\t640 * 480\tJPEG\t"), nullptr);
  EXPECT_NE(std::strstr(text.data(), "DecVSize:\t74\n"), nullptr);
  EXPECT_NE(std::strstr(text.data(), "Platform: ssr621U\n"), nullptr);
}

TEST_F(MediaCore, NoOpEntryPoints) {
  EXPECT_EQ(vca_StartProess(), 0);
  EXPECT_EQ(qxmedia_QueryVoChnStat(), 1);
  EXPECT_EQ(vca_set_draw_line_method(42), 42);
  EXPECT_EQ(svp_com_printf(0, 0, 0, "x"), -1);
}

// ---- bind registry ----

class BindRegistry : public ::testing::Test {
 protected:
  // If Init fails, the ASSERT keeps the test body from running, but TearDown is still called.
  void SetUp() override { ASSERT_EQ(qxmedia_Init(), 0); }
  void TearDown() override { mt::StopAll(); }
  // The fields are module, device, channel and port, in that order.
  MediaChnPort dec0{MEDIA_MOD_VDEC, 0, 0, 0};
  MediaChnPort dec1{MEDIA_MOD_VDEC, 0, 1, 0};
  MediaChnPort disp3{MEDIA_MOD_DISP, 0, 3, 0};
};

TEST_F(BindRegistry, BindIsMirroredBothWays) {
  ASSERT_EQ(media_Sys_Bind(&dec0, &disp3, 0), 0);
  MediaChnPort found;
  ASSERT_EQ(media_Sys_GetBindbyDest(&disp3, &found), 0);
  EXPECT_EQ(found.enModId, MEDIA_MOD_VDEC);
  EXPECT_EQ(found.s32ChnId, 0);
  ASSERT_EQ(media_Sys_GetBindbySrc(&dec0, &found), 0);
  EXPECT_EQ(found.s32ChnId, 3);
  // The SoC model is asked separately, with its own module ids, because the registry and the SoC
  // each keep a record of the bind.
  MiChnPort soc{MI_MOD_DISP, 0, 3, 0}, src;
  ASSERT_EQ(mimodel_bind_source(&soc, &src), 0);
  EXPECT_EQ(src.modId, MI_MOD_VDEC);
  // Unbind clears both sides.
  ASSERT_EQ(media_Sys_UnBind(&dec0, &disp3, 0), 0);
  EXPECT_EQ(media_Sys_GetBindbyDest(&disp3, &found), -1);
  // A failed lookup overwrites the result with -1, so the caller's earlier contents are lost.
  EXPECT_EQ(found.enModId, -1);
  EXPECT_EQ(mimodel_bind_count(), 0);
}

TEST_F(BindRegistry, SecondSourceOverwritesTheEntry) {
  MediaBaseChn *rec = media_GetModBaseChn(&disp3);
  ASSERT_NE(rec, nullptr);
  // SaveBindInfo writes the registry alone and makes no SoC bind. A destination holds one source,
  // so dec1 replaces dec0.
  ASSERT_EQ(media_Sys_SaveBindInfo(&dec0, &disp3), 0);
  ASSERT_EQ(media_Sys_SaveBindInfo(&dec1, &disp3), 0);
  MediaChnPort found;
  ASSERT_EQ(media_Sys_GetBindbyDest(&disp3, &found), 0);
  EXPECT_EQ(found.s32ChnId, 1);
  // A table of 64 entries with the count kept by hand.
  MediaChnPort table[64];
  int count = 0;
  for (auto &e : table) e = MediaChnPort{-1, -1, -1, -1};
  EXPECT_EQ(media_Sys_AttachChn(table, 5, &count, &dec0), 0);
  // Slot 5 is already taken, so its entry is replaced and the count stays 1. Index 64 below is one
  // past the table's end.
  EXPECT_EQ(media_Sys_AttachChn(table, 5, &count, &dec1), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(media_Sys_AttachChn(table, 64, &count, &dec1), -1);
  EXPECT_EQ(media_Sys_DetachChn(table, 5, &count, &dec0), -1);  // no match
  EXPECT_EQ(media_Sys_DetachChn(table, 5, &count, &dec1), 0);
  EXPECT_EQ(count, 0);
}

// The two sides use different addresses: the SoC sees device 0, channel 16, whatever the window
// number, while lookups must use the caller's device 1, channel 5.
TEST_F(BindRegistry, PictureInPicturePortIsChannel16OfDevice0) {
  MediaChnPort pip{MEDIA_MOD_DISP, 1, 5, 0};
  ASSERT_EQ(media_Sys_Bind(&dec0, &pip, 0), 0);
  MiChnPort soc{MI_MOD_DISP, 0, 16, 0}, src;
  EXPECT_EQ(mimodel_bind_source(&soc, &src), 0);
  MediaChnPort found;
  EXPECT_EQ(media_Sys_GetBindbyDest(&pip, &found), 0);  // kept under device 1, channel 5
}

TEST_F(BindRegistry, UnbindMismatchStillSucceedsAfterSocUnbind) {
  ASSERT_EQ(media_Sys_Bind(&dec0, &disp3, 0), 0);
  // The registry entry is changed behind the SoC's back.
  ASSERT_EQ(media_Sys_SaveBindInfo(&dec1, &disp3), 0);
  // The registry now names dec1 but the SoC still holds dec0, and the SoC's answer decides the
  // result. The second unbind fails because that bind is already gone.
  EXPECT_EQ(media_Sys_UnBind(&dec0, &disp3, 0), 0);
  EXPECT_EQ(mimodel_bind_count(), 0);
  // An unbind the SoC refuses is returned and touches nothing.
  EXPECT_NE(media_Sys_UnBind(&dec0, &disp3, 0), 0);
}

TEST_F(BindRegistry, OutsideModulesAndTypes) {
  MediaChnPort host{1, 0, 0, 0};
  EXPECT_EQ(media_Sys_Bind(&host, &disp3, 0), -1);
  EXPECT_EQ(media_Sys_Bind(&dec0, &disp3, 1), 0);  // type 1 binds nothing
  EXPECT_EQ(mimodel_bind_count(), 0);
  EXPECT_EQ(media_Sys_Bind(&dec0, &disp3, 2), -1);
  MediaChnPort unknown{0x8001, 0, 0, 0};
  EXPECT_EQ(media_GetModBaseChn(&unknown), nullptr);
}

TEST_F(BindRegistry, ChainWalk) {
  // The chain is dec0 to divp to disp3, built in the registry only, since the walk reads nothing
  // else.
  MediaChnPort divp{MEDIA_MOD_DIVP, 0, 2, 0};
  ASSERT_EQ(media_Sys_SaveBindInfo(&dec0, &divp), 0);
  ASSERT_EQ(media_Sys_SaveBindInfo(&divp, &disp3), 0);
  MediaChnPort found;
  // 0xFF matches no module in this chain, so the walk goes on to the last entry, disp3.
  MediaSeekPara toEnd{1, 1, 0xFF};
  ASSERT_EQ(media_Sys_GetSeekChn(&dec0, &found, &toEnd), 0);
  EXPECT_EQ(found.enModId, MEDIA_MOD_DISP);
  EXPECT_EQ(found.s32ChnId, 3);
  ASSERT_EQ(media_Sys_GetSeekChn(&dec0, &found, nullptr), 0);  // one hop
  EXPECT_EQ(found.enModId, MEDIA_MOD_DIVP);
  // This walk runs against the data flow, from disp3 through divp, and stops at the first decoder
  // it meets.
  MediaSeekPara toDec{0, 0, MEDIA_MOD_VDEC};
  ASSERT_EQ(media_Sys_GetSeekChn(&disp3, &found, &toDec), 0);
  EXPECT_EQ(found.s32ChnId, 0);
  MediaSeekPara bad{2, 1, 1};
  EXPECT_EQ(media_Sys_GetSeekChn(&dec0, &found, &bad), -1);
}

TEST_F(BindRegistry, LoopLongerThanEightHopsEnds) {
  // Each channel is the other's source and destination, so the chain has no end. The walk must
  // give up with -1 instead of spinning forever.
  MediaChnPort a{MEDIA_MOD_DIVP, 0, 1, 0}, b{MEDIA_MOD_DIVP, 0, 2, 0};
  ASSERT_EQ(media_Sys_SaveBindInfo(&a, &b), 0);
  ASSERT_EQ(media_Sys_SaveBindInfo(&b, &a), 0);
  MediaChnPort found;
  MediaSeekPara toEnd{1, 1, 0xFF};
  EXPECT_EQ(media_Sys_GetSeekChn(&a, &found, &toEnd), -1);
}

}  // namespace
