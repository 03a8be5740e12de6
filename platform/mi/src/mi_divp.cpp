// Scaler module of the model: crops then scales the frames bound into it.
#include "model.h"

using mim::Fmt;
using mim::Model;

namespace {

// Keeps the settings of the scaler channels: a size limit and crop on the input side, and size and
// format on the output side. A channel is created, given its attributes, started, stopped and then
// destroyed, and Check refuses the calls that need a created one. Each call holds the model's
// recursive lock from the fault check to the logged result. No pixels are touched here; the calls
// only change the state.
constexpr int kDivp = MI_MOD_DIVP;
using Lock = std::lock_guard<std::recursive_mutex>;

// The range test comes first because it guards the index in the second one. The two cases stay
// apart for the caller: INVALID_CHN for a number that can't exist, UNEXIST for a channel not
// created.
int Check(Model &m, int chn) {
  if (chn < 0 || chn >= mim::kDivpChns) return MIM_ERR(kDivp, MI_REASON_INVALID_CHN);
  if (!m.divp[chn].created) return MIM_ERR(kDivp, MI_REASON_UNEXIST);
  return 0;
}

std::string AttrText(int chn, const MiDivpChnAttr *a) {
  if (a == nullptr) return Fmt("%d null", chn);
  return Fmt("%d max %dx%d crop [%d,%d,%d,%d]", chn, a->maxWidth, a->maxHeight, a->crop.x,
             a->crop.y, a->crop.width, a->crop.height);
}

}  // namespace

extern "C" {

int MI_DIVP_CreateChn(int chn, const MiDivpChnAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DIVP_CreateChn", chn);
  if (r == 0 && (chn < 0 || chn >= mim::kDivpChns)) r = MIM_ERR(kDivp, MI_REASON_INVALID_CHN);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kDivp, MI_REASON_NULL_PTR);
  // An existing channel isn't overwritten; it has to be destroyed before its size limit can
  // change.
  if (r == 0 && m.divp[chn].created) r = MIM_ERR(kDivp, MI_REASON_EXIST);
  if (r == 0 && (attr->maxWidth <= 0 || attr->maxHeight <= 0 || attr->maxWidth > 4096 ||
                 attr->maxHeight > 4096))
    r = MIM_ERR(kDivp, MI_REASON_ILLEGAL_PARAM);
  if (r == 0) {
    mim::Divp &d = m.divp[chn];
    // Starts from defaults, so nothing of an earlier channel with this number remains.
    d = mim::Divp();
    d.created = true;
    d.attr = *attr;
    // The output has no size until MI_DIVP_SetOutputPortAttr gives it one; only the format has a
    // usable default.
    d.out = MiDivpOutputAttr{0, 0, MI_PIXFMT_YUV420SP, 0};
  }
  return m.Result("MI_DIVP_CreateChn", AttrText(chn, attr), chn, r);
}

int MI_DIVP_StartChn(int chn) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DIVP_StartChn", chn);
  if (r == 0) r = Check(m, chn);
  if (r == 0) m.divp[chn].started = true;
  return m.Result("MI_DIVP_StartChn", Fmt("%d", chn), chn, r);
}

int MI_DIVP_StopChn(int chn) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DIVP_StopChn", chn);
  if (r == 0) r = Check(m, chn);
  // Only the flag changes, so a later start continues with the same crop and output.
  if (r == 0) m.divp[chn].started = false;
  return m.Result("MI_DIVP_StopChn", Fmt("%d", chn), chn, r);
}

int MI_DIVP_DestroyChn(int chn) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DIVP_DestroyChn", chn);
  if (r == 0) r = Check(m, chn);
  // A started channel must be stopped first; until then it keeps all its settings.
  if (r == 0 && m.divp[chn].started) r = MIM_ERR(kDivp, MI_REASON_BUSY);
  if (r == 0) m.divp[chn] = mim::Divp();
  return m.Result("MI_DIVP_DestroyChn", Fmt("%d", chn), chn, r);
}

int MI_DIVP_GetChnAttr(int chn, MiDivpChnAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DIVP_GetChnAttr", chn);
  if (r == 0) r = Check(m, chn);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kDivp, MI_REASON_NULL_PTR);
  if (r == 0) *attr = m.divp[chn].attr;
  return m.Result("MI_DIVP_GetChnAttr", Fmt("%d", chn), chn, r);
}

int MI_DIVP_SetChnAttr(int chn, const MiDivpChnAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DIVP_SetChnAttr", chn);
  if (r == 0) r = Check(m, chn);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kDivp, MI_REASON_NULL_PTR);
  // The crop's right and lower edges may reach 8192: x = 4096 with width 4096 passes, width 4097
  // doesn't. Zero sizes are accepted.
  if (r == 0 && (attr->crop.x < 0 || attr->crop.y < 0 || attr->crop.width < 0 ||
                 attr->crop.height < 0 || attr->crop.x + attr->crop.width > 8192 ||
                 attr->crop.y + attr->crop.height > 8192))
    r = MIM_ERR(kDivp, MI_REASON_ILLEGAL_PARAM);
  if (r == 0) {
    mim::Divp &d = m.divp[chn];
    MiDivpChnAttr a = *attr;
    // The caller's limits are replaced by the stored ones without an error: on a channel created
    // with 1920x1080, passing 4096x2160 changes just the other attributes. The log still shows the
    // values passed in.
    a.maxWidth = d.attr.maxWidth;  // fixed at creation
    a.maxHeight = d.attr.maxHeight;
    d.attr = a;
  }
  return m.Result("MI_DIVP_SetChnAttr", AttrText(chn, attr), chn, r);
}

int MI_DIVP_GetOutputPortAttr(int chn, MiDivpOutputAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DIVP_GetOutputPortAttr", chn);
  if (r == 0) r = Check(m, chn);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kDivp, MI_REASON_NULL_PTR);
  if (r == 0) *attr = m.divp[chn].out;
  return m.Result("MI_DIVP_GetOutputPortAttr", Fmt("%d", chn), chn, r);
}

int MI_DIVP_SetOutputPortAttr(int chn, const MiDivpOutputAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DIVP_SetOutputPortAttr", chn);
  if (r == 0) r = Check(m, chn);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kDivp, MI_REASON_NULL_PTR);
  // The output must fit the limit from creation and be even in both directions, since 4:2:0
  // formats store chroma at half size. With a limit of 1920x1080, 1280x720 passes while 1279x720
  // and 2048x1080 are refused. A format for which BytesPerPixel gives 0 is refused too.
  if (r == 0 && (attr->width <= 0 || attr->height <= 0 ||
                 attr->width > m.divp[chn].attr.maxWidth ||
                 attr->height > m.divp[chn].attr.maxHeight || (attr->width & 1) ||
                 (attr->height & 1) || mim::BytesPerPixel(attr->pixelFormat) == 0))
    r = MIM_ERR(kDivp, MI_REASON_ILLEGAL_PARAM);
  if (r == 0) m.divp[chn].out = *attr;
  return m.Result("MI_DIVP_SetOutputPortAttr",
                  attr ? Fmt("%d %dx%d fmt %d", chn, attr->width, attr->height, attr->pixelFormat)
                       : Fmt("%d null", chn),
                  chn, r);
}

}  // extern "C"
