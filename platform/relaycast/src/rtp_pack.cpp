// RTP packets (RFC 3550) of the audio encoders the library knows; AAC as
// "mpeg4-generic" in AAC-hbr mode (RFC 3640).
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include <new>

#include "relaycast_internal.h"

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(rtp_audio_cap) == 16, "capability entries are 16 bytes");
#endif

namespace {

struct Encoder {
  int id;
  const char *name;
  int pt;          // static or the default dynamic type
  int bits;        // bits per sample (per clock tick); 0: access units
  int block;       // bytes that hold whole samples
  int clock;       // -1: the stream's sample rate
  int channels;    // -1: any
};

// AAC: one AU header of 16 bits (13-bit size, 3-bit index) behind a 16-bit
// AU-headers-length; the clock is the sample rate, 1024 samples per AU.
constexpr int kAuHeaderBytes = 4;
constexpr int kAuMaxSize = (1 << 13) - 1;
constexpr uint32_t kAacSamplesPerAu = 1024;

// Clock 8000 Hz, one channel each (G.722 ticks at 8000 as RFC 3551 says).
const Encoder kEncoders[] = {
    {RTP_AUDIO_ENC_PCMU, "PCMU", 0, 8, 1, 8000, 1},
    {RTP_AUDIO_ENC_G726_16, "G726-16", 96, 2, 1, 8000, 1},
    {RTP_AUDIO_ENC_G726_24, "G726-24", 97, 3, 3, 8000, 1},
    {RTP_AUDIO_ENC_G726_32, "G726-32", 98, 4, 1, 8000, 1},
    {RTP_AUDIO_ENC_PCMA, "PCMA", 8, 8, 1, 8000, 1},
    {RTP_AUDIO_ENC_G726_40, "G726-40", 99, 5, 5, 8000, 1},
    {RTP_AUDIO_ENC_G722, "G722", 9, 8, 1, 8000, 1},
    {RTP_AUDIO_ENC_AAC, "MPEG4-GENERIC", 100, 0, 1, -1, -1},
};

const Encoder *FindEncoder(int id) {
  for (const Encoder &e : kEncoders)
    if (e.id == id) return &e;
  return nullptr;
}

bool IsAdts(const unsigned char *p, int length) { return length >= 2 && p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }

// The next AU of a run of ADTS frames (ISO/IEC 13818-7) at *off, without
// its header; false for a broken frame or one of several raw data blocks.
bool NextAdtsUnit(const unsigned char *p, int length, int *off, const unsigned char **au, int *size) {
  const unsigned char *h = p + *off;
  int left = length - *off;
  // Sync word, layer 0; the header is 9 bytes when it carries a CRC.
  if (left < 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return false;
  int head = (h[1] & 0x01) ? 7 : 9;
  int frame = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
  if ((h[6] & 0x03) != 0 || frame <= head || frame > left) return false;
  *au = h + head;
  *size = frame - head;
  *off += frame;
  return true;
}

uint32_t Random32() {
  uint32_t v = 0;
  if (getrandom(&v, sizeof(v), 0) != static_cast<ssize_t>(sizeof(v))) v = static_cast<uint32_t>(rand());
  return v;
}

}  // namespace

struct rtp_ctx {
  rtp_ctx_config cfg;
  void *buffer;
  const Encoder *enc;
  int pt;
  uint16_t seq;
  uint32_t ts;
  uint32_t ssrc;
  uint32_t bitCarry;
  bool talkspurt;
  unsigned char head[12 + kAuHeaderBytes];
};

namespace {

void WriteRtpHead(rtp_ctx *ctx, bool marker) {
  unsigned char *h = ctx->head;
  h[0] = 0x80;  // version 2, no padding, extension or CSRC
  h[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | ctx->pt);
  h[2] = static_cast<unsigned char>(ctx->seq >> 8);
  h[3] = static_cast<unsigned char>(ctx->seq);
  for (int i = 0; i < 4; ++i) {
    h[4 + i] = static_cast<unsigned char>(ctx->ts >> (24 - 8 * i));
    h[8 + i] = static_cast<unsigned char>(ctx->ssrc >> (24 - 8 * i));
  }
  ++ctx->seq;
}

// One packet per AU; a larger AU goes in fragments that each carry the
// whole AU's size, the marker only on the last (RFC 3640 3.2.3). All
// fragments share the AU's time stamp.
int PackAccessUnit(rtp_ctx *ctx, const unsigned char *data, int size) {
  const int room = ctx->cfg.max_payload - kAuHeaderBytes;
  unsigned char *au = ctx->head + 12;
  au[0] = 0;
  au[1] = 16;  // AU-headers-length in bits
  au[2] = static_cast<unsigned char>(size >> 5);
  au[3] = static_cast<unsigned char>((size & 0x1F) << 3);  // index 0
  for (int off = 0; off < size; off += room) {
    int n = size - off < room ? size - off : room;
    WriteRtpHead(ctx, off + n == size);
    if (ctx->cfg.writer(ctx->head, sizeof(ctx->head), RTP_PIECE_COPY, ctx->buffer) < 0) return -1;
    if (ctx->cfg.writer(data + off, n, RTP_PIECE_LAST, ctx->buffer) < 0) return -1;
  }
  ctx->ts += kAacSamplesPerAu;
  return 0;
}

// A buffer that does not start with the ADTS sync word is one raw AU. A
// run of ADTS frames is checked whole before anything goes out.
int PackAac(rtp_ctx *ctx, const unsigned char *data, int length) {
  if (!IsAdts(data, length)) return length > kAuMaxSize ? -1 : PackAccessUnit(ctx, data, length);
  const unsigned char *au;
  int size;
  for (int off = 0; off < length;)
    if (!NextAdtsUnit(data, length, &off, &au, &size)) return -1;
  for (int off = 0; off < length;) {
    NextAdtsUnit(data, length, &off, &au, &size);
    if (PackAccessUnit(ctx, au, size) != 0) return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

rtp_ctx *rtp_ctx_new(const rtp_ctx_config *config, void *buffer) {
  if (!config || !config->writer || config->max_payload < 0) return nullptr;
  const Encoder *enc = FindEncoder(config->encoder);
  if (!enc) return nullptr;
  rtp_ctx *c = new (std::nothrow) rtp_ctx{};
  if (!c) return nullptr;
  c->cfg = *config;
  if (c->cfg.max_payload == 0) c->cfg.max_payload = 1400;
  if (c->cfg.max_payload > 65535 - 12) c->cfg.max_payload = 65535 - 12;
  c->buffer = buffer;
  c->enc = enc;
  c->pt = enc->pt;
  uint16_t first = config->get_u16 ? config->get_u16(buffer) : 0;
  c->seq = first ? first : static_cast<uint16_t>(Random32());
  c->ts = Random32();
  c->ssrc = Random32();
  c->talkspurt = true;
  if (enc->bits == 0 && c->cfg.max_payload <= kAuHeaderBytes) {
    delete c;
    return nullptr;
  }
  return c;
}

int rtp_set_pt(rtp_ctx *ctx, int pt) {
  if (!ctx || pt < 0 || pt > 127) return -1;
  ctx->pt = pt;
  return 0;
}

int rtp_pack_data(rtp_ctx *ctx, const void *data, int length) {
  if (!ctx || !data || length <= 0) return -1;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (ctx->enc->bits == 0) return PackAac(ctx, p, length);
  // Whole samples per packet where the payload size allows it.
  int chunk = ctx->cfg.max_payload;
  if (chunk >= ctx->enc->block) chunk -= chunk % ctx->enc->block;
  int off = 0;
  while (off < length) {
    int n = length - off < chunk ? length - off : chunk;
    WriteRtpHead(ctx, ctx->talkspurt);
    ctx->talkspurt = false;
    uint32_t bits = ctx->bitCarry + static_cast<uint32_t>(n) * 8;
    ctx->ts += bits / static_cast<uint32_t>(ctx->enc->bits);
    ctx->bitCarry = bits % static_cast<uint32_t>(ctx->enc->bits);
    if (ctx->cfg.writer(ctx->head, 12, RTP_PIECE_COPY, ctx->buffer) < 0) return -1;
    if (ctx->cfg.writer(p + off, n, RTP_PIECE_LAST, ctx->buffer) < 0) return -1;
    off += n;
  }
  return 0;
}

int rtp_get_pt_info(int encoder, int *pt, const char **name) {
  const Encoder *e = FindEncoder(encoder);
  if (!e) return 0;
  if (pt) *pt = e->pt;
  if (name) *name = e->name;
  return 1;
}

int rtp_get_audio_encode_pkg_cap(rtp_audio_cap **list) {
  if (!list) return -1;
  const size_t n = sizeof(kEncoders) / sizeof(kEncoders[0]);
  rtp_audio_cap *caps = static_cast<rtp_audio_cap *>(calloc(n, sizeof(rtp_audio_cap)));
  if (!caps) return -1;
  for (size_t i = 0; i < n; ++i)
    caps[i] = {kEncoders[i].id, kEncoders[i].name, kEncoders[i].clock, kEncoders[i].channels};
  *list = caps;
  return static_cast<int>(n);
}

void rtp_cap_free(rtp_audio_cap *list) { free(list); }

void rtp_ctx_free(rtp_ctx *ctx) { delete ctx; }

}  // extern "C"
