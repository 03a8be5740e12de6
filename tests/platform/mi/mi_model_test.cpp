// The media interface model itself: bind graph, memory, blits, faults.
#include <gtest/gtest.h>

#include <cstring>

#include "mi_model.h"

namespace {

// The model is one per process: each case starts from an empty one.
class MiModel : public ::testing::Test {
 protected:
  void SetUp() override { mimodel_reset(); }
};

TEST_F(MiModel, OneSourcePerDestination) {
  MiChnPort dec{MI_MOD_VDEC, 0, 0, 0}, dec1{MI_MOD_VDEC, 0, 1, 0}, disp{MI_MOD_DISP, 0, 2, 0};
  ASSERT_EQ(MI_SYS_BindChnPort2(&dec, &disp, 0, 0, MI_LINK_FRAME, 0), 0);
  EXPECT_NE(MI_SYS_BindChnPort2(&dec1, &disp, 0, 0, MI_LINK_FRAME, 0), 0);
  EXPECT_NE(MI_SYS_UnBindChnPort(&dec1, &disp), 0);  // not that pair
  MiChnPort bad{MI_MOD_DISP, 0, 17, 0};
  EXPECT_NE(MI_SYS_BindChnPort2(&dec1, &bad, 0, 0, MI_LINK_FRAME, 0), 0);
  EXPECT_EQ(MI_SYS_UnBindChnPort(&dec, &disp), 0);
  EXPECT_EQ(mimodel_bind_count(), 0);
}

TEST_F(MiModel, MemoryMustBeUnmappedBeforeItIsFreed) {
  uint64_t phy = 0;
  ASSERT_EQ(MI_SYS_MMA_Alloc(nullptr, 4096, &phy), 0);
  void *v = nullptr;
  ASSERT_EQ(MI_SYS_Mmap(phy, 4096, &v, 0), 0);
  EXPECT_NE(MI_SYS_Mmap(phy + 4000, 200, &v, 0), 0);  // past the block
  EXPECT_NE(MI_SYS_MMA_Free(phy), 0);
  EXPECT_NE(MI_SYS_Munmap(v, 100), 0);  // wrong size
  EXPECT_EQ(MI_SYS_Munmap(v, 4096), 0);
  EXPECT_EQ(MI_SYS_MMA_Free(phy), 0);
  EXPECT_NE(MI_SYS_MMA_Free(phy), 0);
}

TEST_F(MiModel, BlitHonoursStridesClipsAndScales) {
  // Two ARGB1555 surfaces with padded lines.
  uint64_t sp, dp;
  ASSERT_EQ(MI_SYS_MMA_Alloc(nullptr, 40 * 4, &sp), 0);  // 16 x 4, stride 40
  ASSERT_EQ(MI_SYS_MMA_Alloc(nullptr, 24 * 8, &dp), 0);  // 8 x 8, stride 24
  auto *s = static_cast<uint16_t *>(mimodel_mma_host(sp));
  auto *d = static_cast<uint8_t *>(mimodel_mma_host(dp));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) s[y * 20 + x] = static_cast<uint16_t>(y * 100 + x);
  std::memset(d, 0xEE, 24 * 8);
  MiGfxSurface src{sp, MI_PIXFMT_ARGB1555, 16, 4, 40}, dst{dp, MI_PIXFMT_ARGB1555, 8, 8, 24};
  // A 4 x 2 piece at (6, 5) of an 8 x 8 surface: clipped to 2 x 2 in x.
  MiRect sr{2, 1, 4, 2}, dr{6, 5, 4, 2};
  uint16_t fence = 0;
  ASSERT_EQ(MI_GFX_BitBlit(&src, &sr, &dst, &dr, &fence), 0);
  EXPECT_EQ(MI_GFX_WaitAllDone(0, fence), 0);
  auto px = [d](int x, int y) {
    uint16_t v;
    std::memcpy(&v, d + y * 24 + x * 2, 2);
    return v;
  };
  EXPECT_EQ(px(6, 5), 102);
  EXPECT_EQ(px(7, 6), 203);
  EXPECT_EQ(px(5, 5), 0xEEEE);
  EXPECT_EQ(d[16 + 5 * 24], 0xEE);  // stride padding untouched
  // Scaled: 16 x 4 into 8 x 2, nearest sample.
  MiRect whole{0, 0, 16, 4}, half{0, 0, 8, 2};
  ASSERT_EQ(MI_GFX_BitBlit(&src, &whole, &dst, &half, &fence), 0);
  EXPECT_EQ(px(1, 1), 202);
  // Entirely outside, or a surface larger than its memory: refused.
  MiRect out{20, 20, 4, 4};
  EXPECT_NE(MI_GFX_BitBlit(&src, &sr, &dst, &out, &fence), 0);
  MiGfxSurface big{dp, MI_PIXFMT_ARGB1555, 8, 9, 24};
  EXPECT_NE(MI_GFX_BitBlit(&src, &sr, &big, &dr, &fence), 0);
}

TEST_F(MiModel, TwoPlaneBufferBlit) {
  MiChnPort port{MI_MOD_DISP, 0, 0, 0};
  MiBufConf conf{MI_PIXFMT_YUV420SP, 16, 8, 0};
  MiBufInfo a, b;
  MiBufHandle ha, hb;
  ASSERT_EQ(MI_SYS_ChnInputPortGetBuf(&port, &conf, &a, &ha, 100), 0);
  ASSERT_EQ(MI_SYS_ChnInputPortGetBuf(&port, &conf, &b, &hb, 100), 0);
  std::memset(a.virAddr[0], 0x10, 16 * 8);
  std::memset(a.virAddr[1], 0x80, 16 * 4);
  std::memset(b.virAddr[0], 0, 16 * 8);
  std::memset(b.virAddr[1], 0, 16 * 4);
  MiRect r{4, 2, 8, 4};
  ASSERT_EQ(MI_SYS_BufBlitPa(&b, &r, &a, &r), 0);
  auto *y = static_cast<uint8_t *>(b.virAddr[0]);
  auto *uv = static_cast<uint8_t *>(b.virAddr[1]);
  EXPECT_EQ(y[2 * 16 + 4], 0x10);
  EXPECT_EQ(y[2 * 16 + 3], 0);
  EXPECT_EQ(uv[1 * 16 + 4], 0x80);
  EXPECT_EQ(uv[0], 0);
  // The shown frame: the port takes the buffer when enabled.
  ASSERT_EQ(MI_DISP_EnableInputPort(0, 0), 0);
  ASSERT_EQ(MI_SYS_ChnInputPortPutBuf(hb, &b, 0), 0);
  MimodelPort p;
  mimodel_port_state(0, 0, &p);
  EXPECT_TRUE(p.hasFrame);
  EXPECT_EQ(p.frameWidth, 16);
  EXPECT_EQ(MI_SYS_ChnInputPortPutBuf(ha, &a, 1), 0);
  EXPECT_EQ(mimodel_mma_blocks(), 0);
  // No free buffer: a bounded wait ends with a time-out.
  mimodel_inbuf_block(1);
  EXPECT_NE(MI_SYS_ChnInputPortGetBuf(&port, &conf, &a, &ha, 20), 0);
}

TEST_F(MiModel, FaultInjection) {
  MiDivpChnAttr attr{};
  attr.maxWidth = attr.maxHeight = 1920;
  mimodel_fault("MI_DIVP_CreateChn", 3, 0x1234, 2);
  EXPECT_EQ(MI_DIVP_CreateChn(2, &attr), 0);  // another channel
  EXPECT_EQ(MI_DIVP_CreateChn(3, &attr), 0x1234);
  EXPECT_EQ(MI_DIVP_CreateChn(3, &attr), 0x1234);
  EXPECT_EQ(MI_DIVP_CreateChn(3, &attr), 0);
  EXPECT_EQ(mimodel_log_count("MI_DIVP_CreateChn"), 4);
  char text[128];
  ASSERT_EQ(mimodel_log_text(1, text, sizeof text), 0);
  EXPECT_STREQ(text, "MI_DIVP_CreateChn(3 max 1920x1920 crop [0,0,0,0]) = 0x1234");
}

}  // namespace
