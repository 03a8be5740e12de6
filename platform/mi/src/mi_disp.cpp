// Display module of the model: devices, video layers and their input ports;
// a port keeps the last frame it showed.
#include "model.h"

using mim::Fmt;
using mim::Model;

namespace {

// Keeps the state of display devices, video layers and input ports, and checks the order in which
// they are set up. A device needs an interface before it is enabled, and a layer needs a bound
// device before it is. Port calls share PortCall, which does the locking, fault check, look-up and
// logging around a small operation; the colour settings share Csc in the same way. Nearly all the
// work happens under the model's recursive lock, held from the fault check through to the logged
// result.
constexpr int kDisp = MI_MOD_DISP;
using Lock = std::lock_guard<std::recursive_mutex>;

int CheckDev(int dev) {
  return dev < 0 || dev >= mim::kDispDevs ? MIM_ERR(kDisp, MI_REASON_INVALID_DEV) : 0;
}
int CheckLayer(int layer) {
  return layer < 0 || layer >= mim::kLayers ? MIM_ERR(kDisp, MI_REASON_INVALID_DEV) : 0;
}
// Each layer has input ports 0..15.
mim::Port *PortOf(Model &m, int layer, int port, int *r) {
  // An earlier error passes through unchanged, so the caller gets a null port exactly when *r is
  // not 0.
  if (*r != 0) return nullptr;
  if (CheckLayer(layer) != 0 || port < 0 || port >= 16) {
    *r = MIM_ERR(kDisp, MI_REASON_INVALID_CHN);
    return nullptr;
  }
  return &m.layer[layer].ports[port];
}

std::string RectText(const MiRect &r) {
  return Fmt("[%d,%d,%d,%d]", r.x, r.y, r.width, r.height);
}

// One port operation: fault check, port look-up, then `op` on the port.
template <typename Op>
int PortCall(const char *name, int layer, int port, const std::string &extra, Op op) {
  // The operation runs under the lock and only with a valid port, so it needs no checks of its own
  // for these. It returns 0 or an error code, and must leave the port unchanged when it refuses,
  // as the operations below do by checking first.
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault(name, port);
  mim::Port *p = PortOf(m, layer, port, &r);
  if (r == 0) r = op(*p);
  return m.Result(name, Fmt("%d %d", layer, port) + extra, port, r);
}

}  // namespace

extern "C" {

int MI_DISP_SetPubAttr(int dev, const MiDispPubAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DISP_SetPubAttr", dev);
  if (r == 0) r = CheckDev(dev);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kDisp, MI_REASON_NULL_PTR);
  // Only these two values get as far as the shift below, which uses the interface number as a bit
  // position.
  if (r == 0 && attr->intf != MI_DISP_INTF_HDMI && attr->intf != MI_DISP_INTF_VGA)
    r = MIM_ERR(kDisp, MI_REASON_NOT_SUPPORT);
  // Interfaces and timing can't change on a running device; it has to be disabled first.
  if (r == 0 && m.disp[dev].enabled) r = MIM_ERR(kDisp, MI_REASON_NOT_PERM);
  if (r == 0) {
    // Bits add up over calls, so one device can drive HDMI and VGA together after two calls. The
    // timing is shared, and the last call sets it.
    m.disp[dev].intfMask |= 1 << attr->intf;
    m.disp[dev].timing = attr->timing;
  }
  return m.Result("MI_DISP_SetPubAttr",
                  attr ? Fmt("%d bg %#x intf %d timing %d", dev, attr->bgColor, attr->intf,
                             attr->timing)
                       : Fmt("%d null", dev),
                  dev, r);
}

int MI_DISP_Enable(int dev) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DISP_Enable", dev);
  if (r == 0) r = CheckDev(dev);
  // An empty mask means that no interface was set since the start or since the last disable.
  if (r == 0 && m.disp[dev].intfMask == 0) r = MIM_ERR(kDisp, MI_REASON_NOT_CONFIG);
  if (r == 0) m.disp[dev].enabled = true;
  return m.Result("MI_DISP_Enable", Fmt("%d", dev), dev, r);
}

int MI_DISP_Disable(int dev) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DISP_Disable", dev);
  if (r == 0) r = CheckDev(dev);
  if (r == 0) {
    m.disp[dev].enabled = false;
    m.disp[dev].intfMask = 0;  // a new start sets its interfaces again
  }
  return m.Result("MI_DISP_Disable", Fmt("%d", dev), dev, r);
}

int MI_DISP_BindVideoLayer(int layer, int dev) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DISP_BindVideoLayer", layer);
  // Both checks return either 0 or the same INVALID_DEV code, so the OR yields that code when one
  // or both fail. With different codes it would mix their bits.
  if (r == 0) r = CheckLayer(layer) | CheckDev(dev);
  if (r == 0) m.layer[layer].boundDev = dev;  // binding again is harmless
  return m.Result("MI_DISP_BindVideoLayer", Fmt("%d %d", layer, dev), layer, r);
}

int MI_DISP_UnBindVideoLayer(int layer, int dev) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DISP_UnBindVideoLayer", layer);
  if (r == 0) r = CheckLayer(layer) | CheckDev(dev);
  // An unbound layer holds -1, which no valid dev equals, so unbinding twice also ends in UNEXIST.
  if (r == 0 && m.layer[layer].boundDev != dev) r = MIM_ERR(kDisp, MI_REASON_UNEXIST);
  if (r == 0) m.layer[layer].boundDev = -1;
  return m.Result("MI_DISP_UnBindVideoLayer", Fmt("%d %d", layer, dev), layer, r);
}

int MI_DISP_SetVideoLayerAttr(int layer, const MiDispLayerAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DISP_SetVideoLayerAttr", layer);
  if (r == 0) r = CheckLayer(layer);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kDisp, MI_REASON_NULL_PTR);
  // Sizes from 1 to 4096 are accepted in each direction. A refused call keeps the former
  // attributes.
  if (r == 0 && (attr->width <= 0 || attr->height <= 0 || attr->width > 4096 ||
                 attr->height > 4096))
    r = MIM_ERR(kDisp, MI_REASON_ILLEGAL_PARAM);
  if (r == 0) m.layer[layer].attr = *attr;
  return m.Result("MI_DISP_SetVideoLayerAttr",
                  attr ? Fmt("%d ", layer) + RectText(attr->dispWin) +
                             Fmt(" %dx%d fmt %d", attr->width, attr->height, attr->pixelFormat)
                       : Fmt("%d null", layer),
                  layer, r);
}

int MI_DISP_GetVideoLayerAttr(int layer, MiDispLayerAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DISP_GetVideoLayerAttr", layer);
  if (r == 0) r = CheckLayer(layer);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kDisp, MI_REASON_NULL_PTR);
  if (r == 0) *attr = m.layer[layer].attr;
  return m.Result("MI_DISP_GetVideoLayerAttr", Fmt("%d", layer), layer, r);
}

int MI_DISP_EnableVideoLayer(int layer) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DISP_EnableVideoLayer", layer);
  if (r == 0) r = CheckLayer(layer);
  // A negative boundDev marks a layer without a device, so MI_DISP_BindVideoLayer has to come
  // first.
  if (r == 0 && m.layer[layer].boundDev < 0) r = MIM_ERR(kDisp, MI_REASON_NOT_CONFIG);
  if (r == 0) m.layer[layer].enabled = true;
  return m.Result("MI_DISP_EnableVideoLayer", Fmt("%d", layer), layer, r);
}

int MI_DISP_DisableVideoLayer(int layer) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_DISP_DisableVideoLayer", layer);
  if (r == 0) r = CheckLayer(layer);
  if (r == 0) m.layer[layer].enabled = false;
  return m.Result("MI_DISP_DisableVideoLayer", Fmt("%d", layer), layer, r);
}

int MI_DISP_GetInputPortAttr(int layer, int port, MiDispPortAttr *attr) {
  return PortCall("MI_DISP_GetInputPortAttr", layer, port, "", [attr](mim::Port &p) {
    if (attr == nullptr) return MIM_ERR(kDisp, MI_REASON_NULL_PTR);
    *attr = p.attr;
    return 0;
  });
}

int MI_DISP_SetInputPortAttr(int layer, int port, const MiDispPortAttr *attr) {
  std::string extra = attr ? " " + RectText(attr->dispWin) +
                                 Fmt(" src %dx%d", attr->srcWidth, attr->srcHeight)
                           : " null";
  // The layer number is not yet checked here, so a bad one falls on entry 0 to keep the index in
  // range; PortOf then refuses it before the operation runs. Only the reference is taken at this
  // point, and the size is read later under the lock.
  const MiDispLayerAttr &la = Model::Get().layer[layer == 1 ? 1 : 0].attr;
  return PortCall("MI_DISP_SetInputPortAttr", layer, port, extra, [attr, &la](mim::Port &p) {
    if (attr == nullptr) return MIM_ERR(kDisp, MI_REASON_NULL_PTR);
    const MiRect &w = attr->dispWin;
    // Zero sizes are allowed; only negative values are refused. On a layer 1920 wide, a window at
    // x = 1000 may be up to 920 wide.
    if (w.x < 0 || w.y < 0 || w.width < 0 || w.height < 0 || attr->srcWidth < 0 ||
        attr->srcHeight < 0)
      return MIM_ERR(kDisp, MI_REASON_ILLEGAL_PARAM);
    // A window must lie inside its layer once the layer has a size.
    if (la.width > 0 && (w.x + w.width > la.width || w.y + w.height > la.height))
      return MIM_ERR(kDisp, MI_REASON_ILLEGAL_PARAM);
    p.attr = *attr;
    return 0;
  });
}

int MI_DISP_EnableInputPort(int layer, int port) {
  return PortCall("MI_DISP_EnableInputPort", layer, port, "", [](mim::Port &p) {
    p.enabled = true;
    return 0;
  });
}

int MI_DISP_DisableInputPort(int layer, int port) {
  return PortCall("MI_DISP_DisableInputPort", layer, port, "", [](mim::Port &p) {
    p.enabled = false;
    return 0;
  });
}

int MI_DISP_SetInputPortSyncMode(int layer, int port, int mode) {
  return PortCall("MI_DISP_SetInputPortSyncMode", layer, port, Fmt(" %d", mode),
                  [mode](mim::Port &p) {
                    p.syncMode = mode;
                    return 0;
                  });
}

int MI_DISP_PauseInputPort(int layer, int port) {
  return PortCall("MI_DISP_PauseInputPort", layer, port, "", [](mim::Port &p) {
    p.paused = true;
    // Steps granted in an earlier pause don't carry over; a new pause starts with none.
    p.stepCredit = 0;
    return 0;
  });
}

int MI_DISP_ResumeInputPort(int layer, int port) {
  return PortCall("MI_DISP_ResumeInputPort", layer, port, "", [](mim::Port &p) {
    p.paused = false;
    return 0;
  });
}

int MI_DISP_StepInputPort(int layer, int port) {
  return PortCall("MI_DISP_StepInputPort", layer, port, "", [](mim::Port &p) {
    // Stepping makes sense only on a paused port, so a running one answers NOT_PERM and both
    // counters stay.
    if (!p.paused) return MIM_ERR(kDisp, MI_REASON_NOT_PERM);
    ++p.steps;
    // steps is a running total, while stepCredit starts again from 0 at each pause. Three steps, a
    // pause call and one more step leave steps at 4 and stepCredit at 1.
    ++p.stepCredit;
    return 0;
  });
}

int MI_DISP_ShowInputPort(int layer, int port) {
  return PortCall("MI_DISP_ShowInputPort", layer, port, "", [](mim::Port &p) {
    p.hidden = false;
    return 0;
  });
}

int MI_DISP_HideInputPort(int layer, int port) {
  return PortCall("MI_DISP_HideInputPort", layer, port, "", [](mim::Port &p) {
    p.hidden = true;
    return 0;
  });
}

int MI_DISP_ClearInputPortBuffer(int layer, int port, int clearAll) {
  return PortCall("MI_DISP_ClearInputPortBuffer", layer, port, Fmt(" %d", clearAll),
                  [](mim::Port &p) {
                    // The call is counted even if the port holds no frame.
                    ++p.clears;
                    p.frame.reset();
                    return 0;
                  });
}

int MI_DISP_SetZoomInWindow(int layer, int port, const MiRect *win) {
  return PortCall("MI_DISP_SetZoomInWindow", layer, port,
                  win ? " " + RectText(*win) : std::string(" null"), [win](mim::Port &p) {
                    if (win == nullptr) return MIM_ERR(kDisp, MI_REASON_NULL_PTR);
                    // Position and size may be 0 but not negative; a refused window leaves the
                    // former zoom in place.
                    if (win->x < 0 || win->y < 0 || win->width < 0 || win->height < 0)
                      return MIM_ERR(kDisp, MI_REASON_ILLEGAL_PARAM);
                    p.zoom = *win;
                    return 0;
                  });
}

// Reads or writes one set of colour values, depending on which pointer is given: the callers pass
// either get or set and leave the other null. The hdmi flag picks between the two sets that each
// device keeps, so HDMI and VGA values don't affect each other. If both pointers are null, the
// result is NULL_PTR, which is how a getter called with null ends.
static int Csc(const char *name, int dev, MiDispCsc *get, const MiDispCsc *set, bool hdmi) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault(name, dev);
  if (r == 0) r = CheckDev(dev);
  if (r == 0 && get == nullptr && set == nullptr) r = MIM_ERR(kDisp, MI_REASON_NULL_PTR);
  if (r == 0) {
    MiDispCsc &c = hdmi ? m.disp[dev].hdmiCsc : m.disp[dev].vgaCsc;
    if (get) *get = c;
    if (set) c = *set;
  }
  return m.Result(name,
                  set ? Fmt("%d m %d l %d c %d h %d s %d %d %d", dev, set->matrix, set->luma,
                            set->contrast, set->hue, set->saturation, set->sharpness, set->gain)
                      : Fmt("%d", dev),
                  dev, r);
}

int MI_DISP_GetHdmiParam(int dev, MiDispCsc *p) {
  return Csc("MI_DISP_GetHdmiParam", dev, p, nullptr, true);
}
int MI_DISP_SetHdmiParam(int dev, const MiDispCsc *p) {
  // Null is answered before Csc because there it would be logged like a getter call. This path
  // takes no fault and doesn't check dev.
  return p ? Csc("MI_DISP_SetHdmiParam", dev, nullptr, p, true)
           : Model::Get().Result("MI_DISP_SetHdmiParam", "null", dev,
                                 MIM_ERR(kDisp, MI_REASON_NULL_PTR));
}
int MI_DISP_GetVgaParam(int dev, MiDispCsc *p) {
  return Csc("MI_DISP_GetVgaParam", dev, p, nullptr, false);
}
int MI_DISP_SetVgaParam(int dev, const MiDispCsc *p) {
  // The same early answer for null as in the HDMI setter, with the VGA values as the target.
  return p ? Csc("MI_DISP_SetVgaParam", dev, nullptr, p, false)
           : Model::Get().Result("MI_DISP_SetVgaParam", "null", dev,
                                 MIM_ERR(kDisp, MI_REASON_NULL_PTR));
}

}  // extern "C"
