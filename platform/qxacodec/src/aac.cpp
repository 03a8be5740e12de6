// AAC-LC through FFmpeg's libavcodec, carried as ADTS frames.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <new>

#include "codecs.h"

namespace qxac {

namespace {

// Length of the ADTS header without a CRC; the encoder writes exactly this many bytes ahead of
// each packet.
constexpr int kAdtsHead = 7;
const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                        22050, 16000, 12000, 11025, 8000,  7350};

// The position in kRates is the sampling frequency index of the ADTS header, so the table's order
// must not change: 44100 gives 4, 16000 gives 8. A rate outside the table gives -1, and OpenCoder
// then refuses it.
int RateIndex(int rate) {
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

// frameLength counts the header too and is a 13-bit field split 2, 8 and 3 bits over h[3], h[4]
// and h[5]. A length of 300 gives 0, 0x25 and 0x9F, which Decode joins again as 37 * 8 + 4.
void AdtsHead(uint8_t *h, int rateIndex, int channels, int frameLength) {
  const int profile = 1;  // AAC-LC (object type 2) minus one
  h[0] = 0xFF;
  h[1] = 0xF1;  // MPEG-4, no CRC
  h[2] = static_cast<uint8_t>((profile << 6) | (rateIndex << 2) | ((channels >> 2) & 1));
  h[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((frameLength >> 11) & 3));
  h[4] = static_cast<uint8_t>((frameLength >> 3) & 0xFF);
  // The low five bits here and the high six of the last byte are the buffer fullness field, all
  // ones for variable rate. The last two bits are zero, meaning one raw data block in the frame.
  h[5] = static_cast<uint8_t>(((frameLength & 7) << 5) | 0x1F);
  h[6] = 0xFC;
}

// Owns its three FFmpeg objects. The free calls accept null members, so OpenCoder can delete a
// half-built Coder on any failure. Only Encode uses rateIndex and pts.
struct Coder {
  AVCodecContext *ctx = nullptr;
  AVFrame *frame = nullptr;
  AVPacket *packet = nullptr;
  int rateIndex = 0;
  int64_t pts = 0;
  ~Coder() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
};

// Shared by both directions. *handle is written only once everything has succeeded, so after -1
// the caller has nothing to close.
int OpenCoder(const AudioCoderOpenParam *param, void **handle, bool encoder) {
  if (param == nullptr || handle == nullptr || param->channels < 1 || param->channels > 2)
    return -1;
  int index = RateIndex(param->sampleRate);
  if (index < 0) return -1;
  // The encoder's closing statistics are no news for the recorder's log.
  if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
  const AVCodec *codec =
      encoder ? avcodec_find_encoder(AV_CODEC_ID_AAC) : avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return -1;
  auto *c = new (std::nothrow) Coder;
  if (c == nullptr) return -1;
  c->rateIndex = index;
  c->ctx = avcodec_alloc_context3(codec);
  c->frame = av_frame_alloc();
  c->packet = av_packet_alloc();
  if (c->ctx == nullptr || c->frame == nullptr || c->packet == nullptr) {
    delete c;
    return -1;
  }
  c->ctx->sample_rate = param->sampleRate;
  av_channel_layout_default(&c->ctx->ch_layout, param->channels);
  if (encoder) {
    // Planar float means one plane per channel, which is why Encode de-interleaves its input.
    c->ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->ctx->bit_rate = param->bitRate > 0 ? param->bitRate : 96000;
    c->ctx->profile = FF_PROFILE_AAC_LOW;
  }
  if (avcodec_open2(c->ctx, codec, nullptr) < 0) {
    delete c;
    return -1;
  }
  // frame_size is known only after avcodec_open2, so the encoder's frame buffer is allocated here
  // and reused for each call. A decoder's frame gets its buffers from avcodec_receive_frame
  // instead.
  if (encoder) {
    c->frame->nb_samples = c->ctx->frame_size;
    c->frame->format = c->ctx->sample_fmt;
    av_channel_layout_copy(&c->frame->ch_layout, &c->ctx->ch_layout);
    if (av_frame_get_buffer(c->frame, 0) < 0) {
      delete c;
      return -1;
    }
  }
  *handle = c;
  return 0;
}

int OpenEncoder(const AudioCoderOpenParam *param, void **handle) {
  return OpenCoder(param, handle, true);
}
int OpenDecoder(const AudioCoderOpenParam *param, void **handle) {
  return OpenCoder(param, handle, false);
}

int Close(void *handle) {
  delete static_cast<Coder *>(handle);
  return 0;
}

// One frame of frame_size samples per channel (interleaved 16-bit) in; the
// ADTS frames the encoder has ready out (none while it fills its look-ahead).
int Encode(void *handle, const uint8_t *pcm, int *pcmBytes, uint8_t *out, int *encodedBytes) {
  auto *c = static_cast<Coder *>(handle);
  if (c == nullptr || pcm == nullptr || pcmBytes == nullptr || out == nullptr ||
      encodedBytes == nullptr)
    return -1;
  int channels = c->ctx->ch_layout.nb_channels;
  int samples = *pcmBytes / (2 * channels);
  // The caller must deliver exactly one codec frame per call: with 1024 samples in stereo that is
  // 4096 bytes. Shorter input is refused, not padded.
  if (samples != c->ctx->frame_size) return -1;
  // The encoder may still hold a reference to the buffer sent last time; this gives the frame a
  // buffer of its own before the samples are overwritten.
  if (av_frame_make_writable(c->frame) < 0) return -1;
  for (int ch = 0; ch < channels; ++ch) {
    auto *dst = reinterpret_cast<float *>(c->frame->data[ch]);
    for (int i = 0; i < samples; ++i) {
      const uint8_t *p = pcm + 2 * (i * channels + ch);
      dst[i] = static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0f;
    }
  }
  // Timestamps count samples per channel: 0, 1024, 2048 and so on for frames of 1024.
  c->frame->pts = c->pts;
  c->pts += samples;
  if (avcodec_send_frame(c->ctx, c->frame) < 0) return -1;
  int written = 0;
  // Drains the encoder until it asks for more input. If no packet is ready, the call still
  // succeeds with *encodedBytes at 0.
  for (;;) {
    int r = avcodec_receive_packet(c->ctx, c->packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return -1;
    int length = kAdtsHead + c->packet->size;
    // 0x1FFF is the largest length the 13-bit header field can hold; the second test keeps the
    // packets of this call within the output buffer. Both come before any byte of the packet is
    // written.
    if (length > 0x1FFF || written + length > kEncodedMax) {
      av_packet_unref(c->packet);
      return -1;
    }
    AdtsHead(out + written, c->rateIndex, channels, length);
    std::memcpy(out + written + kAdtsHead, c->packet->data, static_cast<size_t>(c->packet->size));
    written += length;
    av_packet_unref(c->packet);
  }
  *encodedBytes = written;
  return 0;
}

// One ADTS frame in; its PCM (16-bit, interleaved) out.
int Decode(void *handle, const uint8_t **in, int *inBytes, uint8_t *pcm, int *outBytes, int *) {
  auto *c = static_cast<Coder *>(handle);
  if (c == nullptr || in == nullptr || *in == nullptr || inBytes == nullptr || pcm == nullptr ||
      outBytes == nullptr)
    return -1;
  const uint8_t *p = *in;
  if (*inBytes < kAdtsHead || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return -1;
  int length = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
  if (length < kAdtsHead || length > *inBytes) return -1;
  // The packet only borrows the caller's bytes, header included, for the send. Its fields are
  // cleared right after so that no pointer to them stays behind in the Coder.
  c->packet->data = const_cast<uint8_t *>(p);
  c->packet->size = length;
  int r = avcodec_send_packet(c->ctx, c->packet);
  c->packet->data = nullptr;
  c->packet->size = 0;
  *in += length;
  *inBytes -= length;
  // The input has already been advanced, so a frame the decoder rejects is skipped and not offered
  // again. The header checks above return without advancing.
  if (r < 0) return -1;
  int capacity = *outBytes, written = 0;
  for (;;) {
    r = avcodec_receive_frame(c->ctx, c->frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return -1;
    // The channel count comes from the decoded frame, not from the open record, so the size check
    // below follows what the stream really holds.
    int channels = c->frame->ch_layout.nb_channels;
    int samples = c->frame->nb_samples;
    if (c->frame->format != AV_SAMPLE_FMT_FLTP || written + samples * channels * 2 > capacity) {
      av_frame_unref(c->frame);
      return -1;
    }
    for (int i = 0; i < samples; ++i)
      for (int ch = 0; ch < channels; ++ch) {
        float f = reinterpret_cast<const float *>(c->frame->data[ch])[i] * 32768.0f;
        // Decoded floats may reach or pass full scale, so they are limited before the conversion:
        // 1.0 scales to 32768, which 16 bits cannot hold, and becomes 32767.
        int v = f >= 32767.0f ? 32767 : f <= -32768.0f ? -32768 : static_cast<int>(f);
        pcm[written++] = static_cast<uint8_t>(v);
        pcm[written++] = static_cast<uint8_t>(v >> 8);
      }
    av_frame_unref(c->frame);
  }
  *outBytes = written;
  return written > 0 ? 0 : QX_ACODEC_NO_OUTPUT;
}

}  // namespace

// codecs.h declares these records extern; without that, a const object at namespace scope would be
// local to this file.
const AudioEncoderRec kAacEncoder = {QX_ACODEC_AAC, {0}, OpenEncoder, Encode, Close};
const AudioDecoderRec kAacDecoder = {QX_ACODEC_AAC, {0}, OpenDecoder, Decode, Close};

}  // namespace qxac
