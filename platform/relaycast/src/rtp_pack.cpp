// RTP packets (RFC 3550) of the audio encoders the library knows.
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
  int bits;        // bits per sample (per clock tick)
  int block;       // bytes that hold whole samples
};

// Clock 8000 Hz, one channel each (G.722 ticks at 8000 as RFC 3551 says).
const Encoder kEncoders[] = {
    {RTP_AUDIO_ENC_PCMU, "PCMU", 0, 8, 1},      {RTP_AUDIO_ENC_G726_16, "G726-16", 96, 2, 1},
    {RTP_AUDIO_ENC_G726_24, "G726-24", 97, 3, 3}, {RTP_AUDIO_ENC_G726_32, "G726-32", 98, 4, 1},
    {RTP_AUDIO_ENC_PCMA, "PCMA", 8, 8, 1},      {RTP_AUDIO_ENC_G726_40, "G726-40", 99, 5, 5},
    {RTP_AUDIO_ENC_G722, "G722", 9, 8, 1},
};

const Encoder *FindEncoder(int id) {
  for (const Encoder &e : kEncoders)
    if (e.id == id) return &e;
  return nullptr;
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
  unsigned char head[12];
};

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
  // Whole samples per packet where the payload size allows it.
  int chunk = ctx->cfg.max_payload;
  if (chunk >= ctx->enc->block) chunk -= chunk % ctx->enc->block;
  int off = 0;
  while (off < length) {
    int n = length - off < chunk ? length - off : chunk;
    unsigned char *h = ctx->head;
    h[0] = 0x80;  // version 2, no padding, extension or CSRC
    h[1] = static_cast<unsigned char>((ctx->talkspurt ? 0x80 : 0) | ctx->pt);
    h[2] = static_cast<unsigned char>(ctx->seq >> 8);
    h[3] = static_cast<unsigned char>(ctx->seq);
    for (int i = 0; i < 4; ++i) {
      h[4 + i] = static_cast<unsigned char>(ctx->ts >> (24 - 8 * i));
      h[8 + i] = static_cast<unsigned char>(ctx->ssrc >> (24 - 8 * i));
    }
    ctx->talkspurt = false;
    ++ctx->seq;
    uint32_t bits = ctx->bitCarry + static_cast<uint32_t>(n) * 8;
    ctx->ts += bits / static_cast<uint32_t>(ctx->enc->bits);
    ctx->bitCarry = bits % static_cast<uint32_t>(ctx->enc->bits);
    if (ctx->cfg.writer(h, 12, RTP_PIECE_COPY, ctx->buffer) < 0) return -1;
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
  for (size_t i = 0; i < n; ++i) caps[i] = {kEncoders[i].id, kEncoders[i].name, 8000, 1};
  *list = caps;
  return static_cast<int>(n);
}

void rtp_cap_free(rtp_audio_cap *list) { free(list); }

void rtp_ctx_free(rtp_ctx *ctx) { delete ctx; }

}  // extern "C"
