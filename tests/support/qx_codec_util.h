// The audio codec plug-in as its users load it, for tests: encode whole
// frames, decode one frame.
#ifndef QX_CODEC_UTIL_H
#define QX_CODEC_UTIL_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qx_acodec.h"

namespace qxtest {

// Loads an audio codec plug-in with dlopen, gets its encoder and decoder records through two init
// symbols, and opens one encoder and one decoder with the same parameters. Encode cuts PCM into
// frames of pt samples and Decode turns one encoded frame back into samples, on handles that stay
// open until the destructor. Calls are checked with EXPECT, so a failure is reported while the
// test goes on.
class Codec {
 public:
  explicit Codec(int type, int law = 0, int rate = 8000, int pt = 320,
                 const char *path = QX_ACODEC_PATH) {
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    auto encInit = reinterpret_cast<int (*)(AudioEncoderRec *)>(dlsym(lib, "qx_audio_encoder_init"));
    auto decInit = reinterpret_cast<int (*)(AudioDecoderRec *)>(dlsym(lib, "qx_audio_decoder_init"));
    enc_.type = dec_.type = type;
    EXPECT_EQ(encInit(&enc_), 0);
    EXPECT_EQ(decInit(&dec_), 0);
    AudioCoderOpenParam p{1, type, law, pt, rate, 96000, 1, 0};
    EXPECT_EQ(enc_.openEncoder(&p, &e_), 0);
    EXPECT_EQ(dec_.openDecoder(&p, &d_), 0);
    pt_ = pt;
  }
  ~Codec() {
    enc_.closeEncoder(e_);
    dec_.closeDecoder(d_);
  }
  // Whole frames of pt samples; each encoded frame appended to `frames`.
  std::vector<std::vector<uint8_t>> Encode(const std::vector<int16_t> &pcm) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> out(12288);
    // A rest shorter than a frame is not encoded: 800 samples with pt 320 give frames at 0 and
    // 320, and the last 160 are left out.
    for (size_t at = 0; at + static_cast<size_t>(pt_) <= pcm.size(); at += static_cast<size_t>(pt_)) {
      int in = pt_ * 2, n = 0;
      EXPECT_EQ(enc_.frameEncode(e_, reinterpret_cast<const uint8_t *>(&pcm[at]), &in, out.data(), &n), 0);
      if (n > 0) frames.emplace_back(out.begin(), out.begin() + n);
    }
    return frames;
  }
  std::vector<int16_t> Decode(const std::vector<uint8_t> &frame) {
    std::vector<int16_t> pcm(65536 * 2);
    const uint8_t *p = frame.data();
    int left = static_cast<int>(frame.size()), out = static_cast<int>(pcm.size() * 2), aux = 0;
    int r = dec_.frameDecode(d_, &p, &left, reinterpret_cast<uint8_t *>(pcm.data()), &out, &aux);
    EXPECT_TRUE(r == 0 || r == QX_ACODEC_NO_OUTPUT) << std::hex << r;
    EXPECT_EQ(left, 0);
    // out counts bytes, so 640 bytes become 320 samples; without output the result is empty.
    pcm.resize(r == 0 ? static_cast<size_t>(out / 2) : 0);
    return pcm;
  }

 private:
  AudioEncoderRec enc_{};
  AudioDecoderRec dec_{};
  void *e_ = nullptr, *d_ = nullptr;
  int pt_;
};

}  // namespace qxtest

#endif
