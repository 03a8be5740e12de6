// 2-D graphics module of the model: blits between surfaces in MMA memory,
// with strides, clipping and nearest-sample scaling; every blit is done when
// it returns, so a fence is only a number.
#include "model.h"

using mim::Fmt;
using mim::Model;

namespace {
constexpr int kGfx = MI_MOD_GFX;
using Lock = std::lock_guard<std::recursive_mutex>;
uint16_t g_fence = 0;
}  // namespace

extern "C" {

int MI_GFX_BitBlit(const MiGfxSurface *src, const MiRect *srcRect, const MiGfxSurface *dst,
                   const MiRect *dstRect, uint16_t *fence) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_GFX_BitBlit", -1);
  if (r == 0 && (!src || !dst || !srcRect || !dstRect)) r = MIM_ERR(kGfx, MI_REASON_NULL_PTR);
  int bpp = r == 0 ? mim::BytesPerPixel(src->pixelFormat) : 0;
  if (r == 0 && (src->pixelFormat != dst->pixelFormat || bpp == 0))
    r = MIM_ERR(kGfx, MI_REASON_NOT_SUPPORT);
  if (r == 0 && (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0 ||
                 src->stride < src->width * bpp || dst->stride < dst->width * bpp))
    r = MIM_ERR(kGfx, MI_REASON_ILLEGAL_PARAM);
  // A two-plane surface keeps its interleaved chroma plane right after the
  // luma lines, at the same stride and half the height.
  bool twoPlanes = r == 0 && src->pixelFormat == MI_PIXFMT_YUV420SP;
  auto bytes = [twoPlanes](const MiGfxSurface *sf) {
    uint64_t luma = static_cast<uint64_t>(sf->stride) * sf->height;
    return twoPlanes ? luma + static_cast<uint64_t>(sf->stride) * (sf->height / 2) : luma;
  };
  uint8_t *s = nullptr, *d = nullptr;
  if (r == 0) {
    s = m.Host(src->phyAddr, bytes(src));
    d = m.Host(dst->phyAddr, bytes(dst));
    if (s == nullptr || d == nullptr) r = MIM_ERR(kGfx, MI_REASON_ILLEGAL_PARAM);
  }
  if (r == 0 && !mim::BlitPlane(d, dst->stride, dst->width, dst->height, *dstRect, s, src->stride,
                                src->width, src->height, *srcRect, bpp))
    r = MIM_ERR(kGfx, MI_REASON_ILLEGAL_PARAM);  // nothing left after clipping
  if (r == 0 && twoPlanes) {
    auto half = [](const MiRect &rc) {
      return MiRect{rc.x / 2, rc.y / 2, rc.width / 2, rc.height / 2};
    };
    mim::BlitPlane(d + static_cast<size_t>(dst->stride) * dst->height, dst->stride, dst->width / 2,
                   dst->height / 2, half(*dstRect), s + static_cast<size_t>(src->stride) * src->height,
                   src->stride, src->width / 2, src->height / 2, half(*srcRect), 2);
  }
  if (r == 0 && fence) *fence = ++g_fence;
  return m.Result("MI_GFX_BitBlit",
                  srcRect && dstRect
                      ? Fmt("fmt %d [%d,%d,%d,%d]->[%d,%d,%d,%d]", src ? src->pixelFormat : -1,
                            srcRect->x, srcRect->y, srcRect->width, srcRect->height, dstRect->x,
                            dstRect->y, dstRect->width, dstRect->height)
                      : std::string("null"),
                  -1, r);
}

int MI_GFX_WaitAllDone(int waitAll, uint16_t fence) {
  Model &m = Model::Get();
  int r = m.TakeFault("MI_GFX_WaitAllDone", -1);
  return m.Result("MI_GFX_WaitAllDone", Fmt("%d %u", waitAll, fence), -1, r);
}

}  // extern "C"
