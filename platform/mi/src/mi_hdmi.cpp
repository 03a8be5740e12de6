// HDMI module of the model: transmitter state, the sink's EDID and kind, and
// hot-plug events delivered on the model's own HDMI thread.
#include <algorithm>
#include <cstring>

#include "model.h"

using mim::Fmt;
using mim::Model;

namespace {

// Keeps the transmitter's state in the shared Model as three flags, for initialised, opened and
// started, and refuses calls that come out of order. Each entry takes the model lock and asks
// TakeFault for a code; its checks and its work run only while that code is 0, and the outcome
// leaves through m.Result. Init comes first and Open second: attributes, start, stop and drive
// current need both, while the EDID and sink queries need Init alone.
constexpr int kHdmi = MI_MOD_HDMI;
using Lock = std::lock_guard<std::recursive_mutex>;

// Returns the first failing condition in the order device, init, open, so device 1 gives
// INVALID_DEV even before Init. It reads shared flags, so callers hold m.lock.
int Check(Model &m, int hdmi, bool needOpen) {
  if (hdmi != 0) return MIM_ERR(kHdmi, MI_REASON_INVALID_DEV);
  if (!m.hdmiInit) return MIM_ERR(kHdmi, MI_REASON_NOT_READY);
  if (needOpen && !m.hdmiOpen) return MIM_ERR(kHdmi, MI_REASON_NOT_PERM);
  return 0;
}

}  // namespace

extern "C" {

int MI_HDMI_Init(const MiHdmiInitParam *param) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_HDMI_Init", -1);
  if (r == 0 && param == nullptr) r = MIM_ERR(kHdmi, MI_REASON_NULL_PTR);
  // A second Init without a DeInit between leaves the first caller's callbacks in place.
  if (r == 0 && m.hdmiInit) r = MIM_ERR(kHdmi, MI_REASON_EXIST);
  if (r == 0) {
    m.hdmiInit = true;
    // The callbacks are stored before the thread is started, so it finds them in place from its
    // first step.
    m.hdmiCb = *param;
    m.StartHdmiThread();
  }
  return m.Result("MI_HDMI_Init", param && param->onEvent ? "cb" : "nocb", -1, r);
}

int MI_HDMI_DeInit(void) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_HDMI_DeInit", -1);
  if (r == 0 && !m.hdmiInit) r = MIM_ERR(kHdmi, MI_REASON_NOT_READY);
  if (r == 0) {
    // All three flags fall together, so after a new Init the caller must Open and Start again. The
    // attributes and drive current are left as they were.
    m.hdmiInit = m.hdmiOpen = m.hdmiStarted = false;
    m.hdmiCb = MiHdmiInitParam{};
  }
  return m.Result("MI_HDMI_DeInit", "", -1, r);
}

int MI_HDMI_Open(int hdmi) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_HDMI_Open", hdmi);
  if (r == 0) r = Check(m, hdmi, false);
  if (r == 0) m.hdmiOpen = true;
  return m.Result("MI_HDMI_Open", Fmt("%d", hdmi), hdmi, r);
}

int MI_HDMI_GetAttr(int hdmi, MiHdmiAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_HDMI_GetAttr", hdmi);
  if (r == 0) r = Check(m, hdmi, true);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kHdmi, MI_REASON_NULL_PTR);
  if (r == 0) *attr = m.hdmiAttr;
  return m.Result("MI_HDMI_GetAttr", Fmt("%d", hdmi), hdmi, r);
}

int MI_HDMI_SetAttr(int hdmi, const MiHdmiAttr *a) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_HDMI_SetAttr", hdmi);
  if (r == 0) r = Check(m, hdmi, true);
  if (r == 0 && a == nullptr) r = MIM_ERR(kHdmi, MI_REASON_NULL_PTR);
  // Only the timing is compared: audio or colour settings can change on a running output as long
  // as the same timing is passed again.
  if (r == 0 && m.hdmiStarted && a->timing != m.hdmiAttr.timing)
    r = MIM_ERR(kHdmi, MI_REASON_BUSY);  // the format changes only while stopped
  if (r == 0) m.hdmiAttr = *a;
  return m.Result("MI_HDMI_SetAttr",
                  a ? Fmt("%d timing %d mode %d color %d audio %d avi %d", hdmi, a->timing,
                          a->outputMode, a->colorType, a->audioEnable, a->aviInfoFrame)
                    : Fmt("%d null", hdmi),
                  hdmi, r);
}

int MI_HDMI_Start(int hdmi) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_HDMI_Start", hdmi);
  if (r == 0) r = Check(m, hdmi, true);
  if (r == 0) m.hdmiStarted = true;
  return m.Result("MI_HDMI_Start", Fmt("%d", hdmi), hdmi, r);
}

int MI_HDMI_Stop(int hdmi) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_HDMI_Stop", hdmi);
  if (r == 0) r = Check(m, hdmi, true);
  if (r == 0) m.hdmiStarted = false;
  return m.Result("MI_HDMI_Stop", Fmt("%d", hdmi), hdmi, r);
}

int MI_HDMI_ForceGetEdid(int hdmi, MiHdmiEdid *edid) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_HDMI_ForceGetEdid", hdmi);
  if (r == 0) r = Check(m, hdmi, false);
  if (r == 0 && edid == nullptr) r = MIM_ERR(kHdmi, MI_REASON_NULL_PTR);
  if (r == 0 && !m.sink.connected) r = MIM_ERR(kHdmi, MI_REASON_NOT_READY);
  if (r == 0) {
    std::memset(edid, 0, sizeof *edid);
    // A longer EDID is cut to the size of the caller's array and length tells how many bytes were
    // copied; the memset leaves the rest zero. An empty EDID is reported as not valid, whatever
    // edidValid says.
    edid->length = static_cast<uint32_t>(std::min<size_t>(m.edid.size(), MI_HDMI_EDID_MAX));
    std::memcpy(edid->bytes, m.edid.data(), edid->length);
    edid->valid = m.edidValid && edid->length > 0;
  }
  return m.Result("MI_HDMI_ForceGetEdid", Fmt("%d", hdmi), hdmi, r);
}

int MI_HDMI_GetSinkInfo(int hdmi, MiHdmiSinkInfo *info) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_HDMI_GetSinkInfo", hdmi);
  if (r == 0) r = Check(m, hdmi, false);
  if (r == 0 && info == nullptr) r = MIM_ERR(kHdmi, MI_REASON_NULL_PTR);
  // Unlike the EDID call, this one succeeds with no sink connected.
  if (r == 0) *info = m.sink;
  return m.Result("MI_HDMI_GetSinkInfo", Fmt("%d", hdmi), hdmi, r);
}

int MI_HDMI_SetAnalogDrvCurrent(int hdmi, const MiHdmiDrvCurrent *c) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_HDMI_SetAnalogDrvCurrent", hdmi);
  if (r == 0) r = Check(m, hdmi, true);
  if (r == 0 && c == nullptr) r = MIM_ERR(kHdmi, MI_REASON_NULL_PTR);
  if (r == 0) m.hdmiCurrent = *c;
  std::string args = Fmt("%d", hdmi);
  if (c)
    for (uint8_t v : c->value) args += Fmt(" %#x", v);
  return m.Result("MI_HDMI_SetAnalogDrvCurrent", args, hdmi, r);
}

}  // extern "C"
