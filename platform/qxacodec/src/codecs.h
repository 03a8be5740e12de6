// The plug-in's codecs, one set of calls per type.
#ifndef QXACODEC_CODECS_H
#define QXACODEC_CODECS_H

#include <cstdint>

#include "qx_acodec.h"

namespace qxac {

// Sample <-> G.711 byte (ITU-T G.711 segment laws).
uint8_t AlawEncode(int16_t pcm);
uint8_t UlawEncode(int16_t pcm);
int16_t AlawDecode(uint8_t code);
int16_t UlawDecode(uint8_t code);

// Coder state of IMA ADPCM.
struct ImaState {
  int predictor = 0;
  int index = 0;
};
uint8_t ImaEncode(ImaState &s, int16_t sample);  // one 4-bit code
int16_t ImaDecode(ImaState &s, uint8_t code);

extern const AudioEncoderRec kG711Encoder, kAdpcmEncoder, kAacEncoder;
extern const AudioDecoderRec kG711Decoder, kAdpcmDecoder, kAacDecoder;

// Largest frame any encoder writes into the caller's 12,288 bytes.
constexpr int kEncodedMax = 12288;

inline void PutU16(uint8_t *p, unsigned v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline unsigned GetU16(const uint8_t *p) { return p[0] | (static_cast<unsigned>(p[1]) << 8); }

}  // namespace qxac

#endif
