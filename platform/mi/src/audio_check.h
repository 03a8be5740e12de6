// Argument checks shared by the model's audio input and output.
#ifndef MI_AUDIO_CHECK_H
#define MI_AUDIO_CHECK_H

#include "audio_model.h"

namespace mim {

inline bool ValidRate(int rate) {
  for (int r : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
    if (r == rate) return true;
  return false;
}

// 0 or the error of a public attribute record of module `mod`.
inline int CheckAttr(int mod, const MiAudioPubAttr *attr) {
  if (attr == nullptr) return MIM_ERR(mod, MI_REASON_NULL_PTR);
  if (!ValidRate(attr->sampleRate) || attr->bitWidth != MI_AUDIO_BITWIDTH_16 ||
      (attr->soundMode != MI_AUDIO_SOUND_MONO && attr->soundMode != MI_AUDIO_SOUND_STEREO) ||
      attr->ptNumPerFrm == 0 || attr->ptNumPerFrm > 4096 || attr->chnCnt[0] == 0 ||
      attr->chnCnt[0] > kAudioChns)
    return MIM_ERR(mod, MI_REASON_ILLEGAL_PARAM);
  return 0;
}

inline std::string AttrText(int dev, const MiAudioPubAttr *a) {
  if (a == nullptr) return Fmt("%d null", dev);
  return Fmt("%d rate %d bits %d mode %d sound %d frames %u pt %u chn %u %u", dev, a->sampleRate,
             a->bitWidth, a->workMode, a->soundMode, a->frameNum, a->ptNumPerFrm, a->chnCnt[0],
             a->chnCnt[1]);
}

}  // namespace mim

#endif
