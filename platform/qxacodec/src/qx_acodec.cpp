// Entry points of the codec plug-in: fill the caller's record with the calls
// of the type it asks for.
#include "codecs.h"

using namespace qxac;

extern "C" {

QX_API int qx_audio_encoder_init(AudioEncoderRec *rec) {
  if (rec == nullptr) return -1;
  const AudioEncoderRec *src = nullptr;
  switch (rec->type) {
    case QX_ACODEC_ADPCM: src = &kAdpcmEncoder; break;
    case QX_ACODEC_G711: src = &kG711Encoder; break;
    case QX_ACODEC_AAC: src = &kAacEncoder; break;
    default: return -1;
  }
  rec->openEncoder = src->openEncoder;
  rec->frameEncode = src->frameEncode;
  rec->closeEncoder = src->closeEncoder;
  return 0;
}

QX_API int qx_audio_decoder_init(AudioDecoderRec *rec) {
  if (rec == nullptr) return -1;
  const AudioDecoderRec *src = nullptr;
  switch (rec->type) {
    case QX_ACODEC_ADPCM: src = &kAdpcmDecoder; break;
    case QX_ACODEC_G711: src = &kG711Decoder; break;
    case QX_ACODEC_AAC: src = &kAacDecoder; break;
    default: return -1;
  }
  rec->openDecoder = src->openDecoder;
  rec->frameDecode = src->frameDecode;
  rec->closeDecoder = src->closeDecoder;
  return 0;
}

}  // extern "C"
