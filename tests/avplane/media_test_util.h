// Helpers for the media library tests: start-up, display windows, EDID
// fixtures and the model's call log.
#ifndef MEDIA_TEST_UTIL_H
#define MEDIA_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "mi_model.h"
#include "qx_media.h"
#include "qx_media_audio.h"

namespace mt {

// The media library's start-up loads the codec plug-in built beside it.
inline const bool kCodecPathSet = (media_SetAudioCodecPath(QX_ACODEC_PATH), true);

// A 128-byte EDID base block whose first descriptor is a detailed timing.
inline std::vector<uint8_t> Edid(int clock10k, int hAct, int hBlank, int vAct, int vBlank,
                                 bool preferred = true, bool goodHeader = true) {
  std::vector<uint8_t> e(128, 0);
  const uint8_t head[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  for (int i = 0; i < 8; ++i) e[i] = head[i];
  if (!goodHeader) e[3] = 0x00;
  e[18] = 1;
  e[19] = 3;
  e[24] = preferred ? 0x02 : 0x00;
  uint8_t *d = &e[54];
  d[0] = clock10k & 0xFF;
  d[1] = (clock10k >> 8) & 0xFF;
  d[2] = hAct & 0xFF;
  d[3] = hBlank & 0xFF;
  d[4] = static_cast<uint8_t>(((hAct >> 8) << 4) | ((hBlank >> 8) & 0x0F));
  d[5] = vAct & 0xFF;
  d[6] = vBlank & 0xFF;
  d[7] = static_cast<uint8_t>(((vAct >> 8) << 4) | ((vBlank >> 8) & 0x0F));
  // Second descriptor: monitor name.
  uint8_t *n = &e[72];
  n[3] = 0xFC;
  const char name[] = "QX TEST\n";
  for (int i = 0; name[i]; ++i) n[5 + i] = static_cast<uint8_t>(name[i]);
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) sum += e[i];
  e[127] = static_cast<uint8_t>(256 - (sum & 0xFF));
  return e;
}

// Model call log entries in order.
inline std::vector<std::string> Log() {
  std::vector<std::string> out;
  char buf[512];
  for (int i = 0; mimodel_log_text(i, buf, sizeof buf) == 0; ++i) out.push_back(buf);
  return out;
}

// Index of the first entry at or after `from` that starts with `prefix`.
inline int Find(const std::vector<std::string> &log, const std::string &prefix, int from = 0) {
  for (size_t i = static_cast<size_t>(from); i < log.size(); ++i)
    if (log[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

// Sets a display window (and source size) of layer 0 directly on the model.
inline int Window(int layer, int chn, int x, int y, int w, int h) {
  MiDispPortAttr a{{x, y, w, h}, w, h};
  return MI_DISP_SetInputPortAttr(layer, chn, &a);
}

// SoC start, library start, display device 0 at 1080p60 on HDMI.
inline bool StartAll(int sizeCode = 273, int outputType = 1) {
  if (qxmedia_VbInit() != 0) return false;
  if (qxmedia_Init() != 0) return false;
  return qxmedia_VoInit(0, sizeCode, outputType) == 0;
}

// Gives back what a case set up, as a host that stops the media layer does
// (decoders with their binds and scalers, the picture-in-picture layer, the
// display's layers, the colour coach), then empties the model, so the next
// case of the process starts the library again on a bare SoC. HDMI, once
// started, stays up with the library, as do the display clock and the
// output type: cases about those run alone.
inline void StopAll() {
  for (int ch = 0; ch < MEDIA_VDEC_CHNS; ++ch) {
    MimodelVdec v;
    if (mimodel_vdec_state(ch, &v) != 0 || !v.created) continue;
    mimodel_vdec_hold(ch, 0);
    media_DestoryVdec(ch, 0);
  }
  if (qxmedia_GetPipBindDev() >= 0) qxmedia_DisablePipLevel(21);
  media_DisableVo(0);
  qxmedia_UnInit();
  mimodel_reset();
}

inline int Create(int type, int w, int h, int logChn = 0) {
  int attr[4] = {type, 0, h, w};
  return media_CreateVdec(attr, 0, logChn);
}

}  // namespace mt

#endif
