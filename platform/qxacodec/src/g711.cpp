// G.711 A-law and mu-law, framed with a 4-byte head.
#include <cstdlib>
#include <new>

#include "codecs.h"

namespace qxac {

namespace {

struct G711 {
  int law;  // 0 A-law, 1 mu-law
};

int Open(const AudioCoderOpenParam *param, void **handle) {
  if (param == nullptr || handle == nullptr || param->channels != 1 ||
      (param->law != 0 && param->law != 1))
    return -1;
  auto *c = new (std::nothrow) G711{param->law};
  if (c == nullptr) return -1;
  *handle = c;
  return 0;
}

int Close(void *handle) {
  delete static_cast<G711 *>(handle);
  return 0;
}

int Encode(void *handle, const uint8_t *pcm, int *pcmBytes, uint8_t *out, int *encodedBytes) {
  auto *c = static_cast<G711 *>(handle);
  if (c == nullptr || pcm == nullptr || pcmBytes == nullptr || out == nullptr ||
      encodedBytes == nullptr)
    return -1;
  int samples = *pcmBytes / 2;
  if (samples <= 0 || samples > 0xFFFF || QX_ACODEC_G711_HEAD + samples > kEncodedMax) return -1;
  out[0] = 0x01;
  out[1] = static_cast<uint8_t>(c->law);
  PutU16(out + 2, static_cast<unsigned>(samples));
  for (int i = 0; i < samples; ++i) {
    auto s = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    out[QX_ACODEC_G711_HEAD + i] = c->law == 0 ? AlawEncode(s) : UlawEncode(s);
  }
  *encodedBytes = QX_ACODEC_G711_HEAD + samples;
  return 0;
}

// One frame: the head, then as many bytes as it counts.
int Decode(void *handle, const uint8_t **in, int *inBytes, uint8_t *pcm, int *outBytes, int *) {
  auto *c = static_cast<G711 *>(handle);
  if (c == nullptr || in == nullptr || *in == nullptr || inBytes == nullptr || pcm == nullptr ||
      outBytes == nullptr)
    return -1;
  const uint8_t *p = *in;
  if (*inBytes < QX_ACODEC_G711_HEAD || p[0] != 0x01 || p[1] > 1) return -1;
  int samples = static_cast<int>(GetU16(p + 2));
  if (samples == 0 || QX_ACODEC_G711_HEAD + samples > *inBytes || 2 * samples > *outBytes)
    return -1;
  // The frame says which law it carries; a decoder opened for the other law
  // still gives the right samples.
  bool alaw = p[1] == 0;
  for (int i = 0; i < samples; ++i) {
    uint8_t code = p[QX_ACODEC_G711_HEAD + i];
    auto s = static_cast<uint16_t>(alaw ? AlawDecode(code) : UlawDecode(code));
    pcm[2 * i] = static_cast<uint8_t>(s);
    pcm[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  }
  *in += QX_ACODEC_G711_HEAD + samples;
  *inBytes -= QX_ACODEC_G711_HEAD + samples;
  *outBytes = 2 * samples;
  return 0;
}

}  // namespace

// Encoding picks the level nearest the sample, decided on the 14-bit value
// with thresholds half-way between adjacent levels; the sign bit is chosen
// by the sign of that value, so both laws round as the common encoders do.
namespace {

struct Law {
  int threshold[127];  // |14-bit value| below threshold[i]: magnitude code i
  int positiveMask;    // XOR that turns magnitude code i into the byte
};

Law MakeLaw(int16_t (*decode)(uint8_t), int positiveMask) {
  Law law{};
  law.positiveMask = positiveMask;
  for (int i = 0; i < 127; ++i) {
    int a = decode(static_cast<uint8_t>(i ^ positiveMask));
    int b = decode(static_cast<uint8_t>((i + 1) ^ positiveMask));
    law.threshold[i] = (a + b + 4) >> 3;
  }
  return law;
}

uint8_t Encode14(const Law &law, int16_t pcm) {
  int v = pcm >> 2;
  int j = v < 0 ? -v : v;
  int i = 0;
  while (i < 127 && j >= law.threshold[i]) ++i;
  return static_cast<uint8_t>(v < 0 ? i ^ law.positiveMask ^ 0x80 : i ^ law.positiveMask);
}

}  // namespace

uint8_t AlawEncode(int16_t pcm) {
  static const Law law = MakeLaw(AlawDecode, 0xD5);
  return Encode14(law, pcm);
}

uint8_t UlawEncode(int16_t pcm) {
  static const Law law = MakeLaw(UlawDecode, 0xFF);
  return Encode14(law, pcm);
}

int16_t AlawDecode(uint8_t code) {
  int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    t += 0x108;
    t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int16_t UlawDecode(uint8_t code) {
  int u = ~code & 0xFF;
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

const AudioEncoderRec kG711Encoder = {QX_ACODEC_G711, {0}, Open, Encode, Close};
const AudioDecoderRec kG711Decoder = {QX_ACODEC_G711, {0}, Open, Decode, Close};

}  // namespace qxac
