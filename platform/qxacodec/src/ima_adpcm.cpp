// IMA ADPCM, framed with an 8-byte head that carries the coder state.
#include <new>

#include "codecs.h"

namespace qxac {

namespace {

const int kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the code without its sign bit: small magnitudes shrink the step by one entry, large
// ones raise it by two to eight.
const int kIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The one place where the state changes, shared by encoder and decoder so that both stay in step.
// Each shift truncates on its own, so the sum must not be folded into one multiplication: step 7
// with code 7 gives 0 + 7 + 3 + 1 = 11, while 15 * 7 / 8 would give 13. The clamps keep the
// predictor within 16 bits and the index within kSteps.
void Advance(ImaState &s, uint8_t code, int step) {
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  s.predictor = Clamp(code & 8 ? s.predictor - diff : s.predictor + diff, -32768, 32767);
  s.index = Clamp(s.index + kIndexStep[code & 7], 0, 88);
}

int Open(const AudioCoderOpenParam *param, void **handle) {
  if (param == nullptr || handle == nullptr || param->channels != 1) return -1;
  auto *s = new (std::nothrow) ImaState;
  if (s == nullptr) return -1;
  *handle = s;
  return 0;
}

int Close(void *handle) {
  delete static_cast<ImaState *>(handle);
  return 0;
}

int Encode(void *handle, const uint8_t *pcm, int *pcmBytes, uint8_t *out, int *encodedBytes) {
  auto *s = static_cast<ImaState *>(handle);
  if (s == nullptr || pcm == nullptr || pcmBytes == nullptr || out == nullptr ||
      encodedBytes == nullptr)
    return -1;
  int samples = *pcmBytes / 2;
  // Rounds up for an odd count: 5 samples take 3 bytes, the last low nibble staying zero.
  int bytes = (samples + 1) / 2;
  if (samples <= 0 || samples > 0xFFFF || QX_ACODEC_ADPCM_HEAD + bytes > kEncodedMax) return -1;
  out[0] = 0x01;
  out[1] = 0x02;
  PutU16(out + 2, static_cast<unsigned>(samples));
  // The state must be stored before the loop, since ImaEncode changes it with each sample. A
  // negative predictor goes out as two's complement: -2 becomes 0xFFFE, and Decode's int16_t cast
  // restores it.
  PutU16(out + 4, static_cast<unsigned>(s->predictor) & 0xFFFF);
  out[6] = static_cast<uint8_t>(s->index);
  out[7] = 0;
  uint8_t *data = out + QX_ACODEC_ADPCM_HEAD;
  for (int i = 0; i < samples; ++i) {
    auto v = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    uint8_t code = ImaEncode(*s, v);
    // The even sample assigns the whole byte and so clears what the output buffer held; the odd
    // one can then be ORed in.
    if (i % 2 == 0)
      data[i / 2] = static_cast<uint8_t>(code << 4);
    else
      data[i / 2] = static_cast<uint8_t>(data[i / 2] | code);
  }
  *encodedBytes = QX_ACODEC_ADPCM_HEAD + bytes;
  return 0;
}

int Decode(void *handle, const uint8_t **in, int *inBytes, uint8_t *pcm, int *outBytes, int *) {
  if (handle == nullptr || in == nullptr || *in == nullptr || inBytes == nullptr ||
      pcm == nullptr || outBytes == nullptr)
    return -1;
  const uint8_t *p = *in;
  // The step index is read from the input and later indexes kSteps, so a value above 88 is refused
  // here.
  if (*inBytes < QX_ACODEC_ADPCM_HEAD || p[0] != 0x01 || p[1] != 0x02 || p[6] > 88) return -1;
  int samples = static_cast<int>(GetU16(p + 2));
  int bytes = (samples + 1) / 2;
  // Tested before anything is written, so a refused frame leaves *in, *inBytes and the PCM buffer
  // untouched.
  if (samples == 0 || QX_ACODEC_ADPCM_HEAD + bytes > *inBytes || 2 * samples > *outBytes)
    return -1;
  // Every frame starts from the state in its head, so a lost frame costs
  // only its own samples.
  ImaState s;
  s.predictor = static_cast<int16_t>(GetU16(p + 4));
  s.index = p[6];
  const uint8_t *data = p + QX_ACODEC_ADPCM_HEAD;
  for (int i = 0; i < samples; ++i) {
    uint8_t code = (i % 2 == 0) ? (data[i / 2] >> 4) : (data[i / 2] & 0x0F);
    auto v = static_cast<uint16_t>(ImaDecode(s, code));
    pcm[2 * i] = static_cast<uint8_t>(v);
    pcm[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  *in += QX_ACODEC_ADPCM_HEAD + bytes;
  *inBytes -= QX_ACODEC_ADPCM_HEAD + bytes;
  *outBytes = 2 * samples;
  return 0;
}

}  // namespace

// Compares the difference with the step, its half and its quarter in turn, one code bit each. From
// a fresh state, sample 20 meets step 7: 20 leaves 13, then 10, giving code 7, and Advance moves
// the predictor to 11 and the index to 8. A second 20 then meets step 16, gives code 2 and brings
// the predictor to 21.
uint8_t ImaEncode(ImaState &s, int16_t sample) {
  int step = kSteps[s.index];
  // Kept as int because the difference can reach 65535 either way, beyond 16 bits.
  int diff = sample - s.predictor;
  uint8_t code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  if (diff >= step) {
    code |= 4;
    diff -= step;
  }
  if (diff >= step >> 1) {
    code |= 2;
    diff -= step >> 1;
  }
  if (diff >= step >> 2) code |= 1;
  Advance(s, code, step);  // the encoder tracks what the decoder will see
  return code;
}

// Masks the code to four bits; s.index must be within 0 to 88 on entry, which Decode checks and
// Advance preserves.
int16_t ImaDecode(ImaState &s, uint8_t code) {
  Advance(s, code & 0x0F, kSteps[s.index]);
  return static_cast<int16_t>(s.predictor);
}

const AudioEncoderRec kAdpcmEncoder = {QX_ACODEC_ADPCM, {0}, Open, Encode, Close};
const AudioDecoderRec kAdpcmDecoder = {QX_ACODEC_ADPCM, {0}, Open, Decode, Close};

}  // namespace qxac
