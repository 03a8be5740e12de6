// H.264 and H.265 sequence parameter set readers.
#include "media/media_sps.h"

#include <string.h>

#include "util/onvif_helpers.h"

namespace onvif {

// Reads picture parameters out of H.264 and H.265 sequence parameter sets. Both decoders pull
// fields in stream order from a BitReader set up by BitsInit, so skipping or adding one read
// shifts everything after it. They do not remove emulation prevention bytes themselves;
// NalUnescape does that on a copy. Running out of data yields zero bits, while Exp-Golomb reads
// report trouble through an ok flag that is only ever cleared, which lets several reads share one
// check.
#define ONVIF_SRC "media_sps.cpp"

// Keeps pointers into data without copying, so the buffer must outlive the reader. bitsInByte
// counts the unread bits of the current byte, highest first.
void BitsInit(BitReader *r, const uint8_t *data, size_t length) {
  r->start = data;
  r->cur = data;
  r->end = data + length;
  r->left = static_cast<long>(length) * 8;
  r->bitsInByte = 8;
}

uint32_t BitsRead1(BitReader *r) {
  // At the end nothing moves and the answer is 0, which looks the same as a real 0 bit.
  if (r->left <= 0 || r->cur >= r->end) return 0;
  uint32_t bit = (*r->cur >> (r->bitsInByte - 1)) & 1u;
  if (--r->bitsInByte == 0) {
    ++r->cur;
    r->bitsInByte = 8;
  }
  --r->left;
  return bit;
}

uint32_t BitsRead(BitReader *r, int n) {
  uint32_t v = 0;
  if (n > 32) n = 32;
  for (int i = 0; i < n; ++i) {
    // Missing low bits are filled with zeros: asking for 8 with only 101 left gives 10100000. The
    // test for 32 avoids a shift by the full width, which is undefined in C++.
    if (r->left <= 0) return n - i >= 32 ? 0 : v << (n - i);
    v = (v << 1) | BitsRead1(r);
  }
  return v;
}

void BitsSkip(BitReader *r, int n) {
  while (n > 0 && r->left > 0) {
    // Whole bytes are jumped only from a byte boundary; otherwise single bits are read until one
    // is reached.
    if (r->bitsInByte == 8 && n >= 8) {
      ++r->cur;
      r->left -= 8;
      n -= 8;
    } else {
      BitsRead1(r);
      --n;
    }
  }
}

// Unsigned Exp-Golomb: n zeros, a 1, then n more bits. For 00101, n is 2 and the answer is (4 - 1)
// + 1 = 4. The caller sets ok to 1 beforehand.
uint32_t BitsReadUe(BitReader *r, int *ok) {
  int zeros = 0;
  while (r->left > 0 && BitsRead1(r) == 0) {
    // With at most 31 zeros the largest result is 2^32 - 2, which still fits 32 bits.
    if (++zeros > 31) {
      *ok = 0;
      return 0;
    }
  }
  if (r->left < zeros) {
    *ok = 0;
    return 0;
  }
  if (zeros == 0) return 0;
  return ((1u << zeros) - 1u) + BitsRead(r, zeros);
}

// Maps 1, 2, 3, 4 to 1, -1, 2, -2. A failed read gives 0 with ok cleared.
int32_t BitsReadSe(BitReader *r, int *ok) {
  uint32_t k = BitsReadUe(r, ok);
  if (k & 1u) return static_cast<int32_t>((k + 1) / 2);
  return -static_cast<int32_t>(k / 2);
}

// Drops the 03 that follows two zero bytes: 00 00 03 01 becomes 00 00 01. The zero count restarts
// after a dropped byte. Output stops at size, so a longer unit is cut short, and the answer is the
// number of bytes written.
size_t NalUnescape(const uint8_t *in, size_t length, uint8_t *out, size_t size) {
  size_t o = 0;
  int zeros = 0;
  for (size_t i = 0; i < length && o < size; ++i) {
    if (zeros >= 2 && in[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = in[i] == 0 ? zeros + 1 : 0;
    out[o++] = in[i];
  }
  return o;
}

namespace {

const uint8_t kDefault4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
const uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
const uint8_t kDefault8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const uint8_t kDefault8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// One scaling list (lists are kept in scan order). Answers 1 when the
// stream asks for the default list.
int ReadScalingList(BitReader *r, uint8_t *list, int size, int *ok) {
  // Each entry is coded as a difference from the one before, with 8 as the starting point.
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int32_t delta = BitsReadSe(r, ok);
      if (!*ok || delta < -128 || delta > 127) {
        *ok = 0;
        return 0;
      }
      // Adding 256 keeps the sum positive before the modulo: 8 with a delta of -10 gives 254.
      next = (last + delta + 256) % 256;
      // A first value of 0 asks for the default list. Nothing has been written to list yet, so the
      // caller has to copy it.
      if (j == 0 && next == 0) return 1;
    }
    // A later 0 ends the coded part: no more deltas are read and the last value fills the rest.
    list[j] = static_cast<uint8_t>(next == 0 ? last : next);
    last = list[j];
  }
  return 0;
}

// Lists must be handled in ascending order, because an absent one is copied from an earlier one
// that has to be final.
int ReadScalingMatrix(BitReader *r, SpsInfo *sps) {
  int ok = 1;
  const int lists8 = sps->chroma_format_idc == 3 ? 6 : 2;
  for (int i = 0; i < 6; ++i) {
    // The first intra list (0) and the first inter list (3) fall back to the defaults, the others
    // to their predecessor.
    const uint8_t *fallback =
        (i == 0) ? kDefault4x4Intra : (i == 3) ? kDefault4x4Inter : sps->scaling4x4[i - 1];
    const uint8_t *deflt = i < 3 ? kDefault4x4Intra : kDefault4x4Inter;
    if (BitsRead1(r)) {
      if (ReadScalingList(r, sps->scaling4x4[i], 16, &ok)) memcpy(sps->scaling4x4[i], deflt, 16);
      if (!ok) return -1;
    } else {
      memcpy(sps->scaling4x4[i], fallback, 16);
    }
  }
  for (int i = 0; i < lists8; ++i) {
    // The 8x8 lists alternate between intra and inter, so the predecessor of the same kind is two
    // places back.
    const uint8_t *fallback =
        (i == 0) ? kDefault8x8Intra : (i == 1) ? kDefault8x8Inter : sps->scaling8x8[i - 2];
    const uint8_t *deflt = (i % 2 == 0) ? kDefault8x8Intra : kDefault8x8Inter;
    if (BitsRead1(r)) {
      if (ReadScalingList(r, sps->scaling8x8[i], 64, &ok)) memcpy(sps->scaling8x8[i], deflt, 64);
      if (!ok) return -1;
    } else {
      memcpy(sps->scaling8x8[i], fallback, 64);
    }
  }
  return 0;
}

}  // namespace

// Expects the reader just past the NAL header byte, at profile_idc. Fields are stored as they are
// read, so after -1 the struct is partly filled. Those whose branch is not taken keep what the
// caller left in them.
int sps_decode(BitReader *r, SpsInfo *sps) {
  if (!r || !sps) return -1;
  int ok = 1;
  sps->profile_idc = static_cast<int>(BitsRead(r, 8));
  sps->constraint_flags = static_cast<int>(BitsRead(r, 4));
  BitsSkip(r, 4);
  sps->level_idc = static_cast<int>(BitsRead(r, 8));
  uint32_t id = BitsReadUe(r, &ok);
  if (!ok || id >= 512) return -1;

  // Values that hold when the profile does not transmit them: 4:2:0, 8 bits and flat scaling lists
  // of 16.
  sps->chroma_format_idc = 1;
  sps->bit_depth_luma = 8;
  sps->bit_depth_chroma = 8;
  memset(sps->scaling4x4, 16, sizeof(sps->scaling4x4));
  memset(sps->scaling8x8, 16, sizeof(sps->scaling8x8));

  if (sps->profile_idc > 99) {
    uint32_t cf = BitsReadUe(r, &ok);
    if (!ok || cf > 3) return -1;
    sps->chroma_format_idc = static_cast<int>(cf);
    if (cf == 3) sps->separate_colour_plane_flag = static_cast<int>(BitsRead1(r));
    uint32_t bl = BitsReadUe(r, &ok);
    uint32_t bc = BitsReadUe(r, &ok);
    if (!ok || bl > 4 || bc > 4) return -1;
    sps->bit_depth_luma = static_cast<int>(bl) + 8;
    sps->bit_depth_chroma = static_cast<int>(bc) + 8;
    sps->qpprime_y_zero_transform_bypass_flag = static_cast<int>(BitsRead1(r));
    sps->scaling_matrix_present = static_cast<int>(BitsRead1(r));
    if (sps->scaling_matrix_present && ReadScalingMatrix(r, sps) != 0) return -1;
  }

  uint32_t fn = BitsReadUe(r, &ok);
  if (!ok || fn > 12) return -1;
  // Coded as the logarithm minus 4, so the limit of 12 gives 4 to 16 bits.
  sps->log2_max_frame_num = static_cast<int>(fn) + 4;

  uint32_t poc = BitsReadUe(r, &ok);
  if (!ok) return -1;
  sps->pic_order_cnt_type = static_cast<int>(poc);
  if (poc == 0) {
    uint32_t v = BitsReadUe(r, &ok);
    if (!ok || v > 12) return -1;
    sps->log2_max_pic_order_cnt_lsb = static_cast<int>(v) + 4;
  } else if (poc == 1) {
    sps->delta_pic_order_always_zero_flag = static_cast<int>(BitsRead1(r));
    sps->offset_for_non_ref_pic = BitsReadSe(r, &ok);
    sps->offset_for_top_to_bottom_field = BitsReadSe(r, &ok);
    uint32_t n = BitsReadUe(r, &ok);
    // n bounds the loop that fills offset_for_ref_frame, so it is checked before any entry is
    // stored.
    if (!ok || n > 255) return -1;
    sps->num_ref_frames_in_pic_order_cnt_cycle = static_cast<int>(n);
    for (uint32_t i = 0; i < n; ++i) sps->offset_for_ref_frame[i] = static_cast<int16_t>(BitsReadSe(r, &ok));
    if (!ok) return -1;
  } else if (poc != 2) {
    return -1;
  }

  uint32_t refs = BitsReadUe(r, &ok);
  if (!ok || refs > 16) return -1;
  sps->max_num_ref_frames = static_cast<int>(refs);
  sps->gaps_in_frame_num_allowed_flag = static_cast<int>(BitsRead1(r));
  uint32_t w = BitsReadUe(r, &ok);
  uint32_t h = BitsReadUe(r, &ok);
  // A picture wider or taller than 16384 samples is no camera's.
  if (!ok || w >= 1024 || h >= 1024) return -1;
  // Both sizes are coded minus one: 119 means 120 macroblocks, or 1920 samples. A map unit covers
  // one macroblock row when frame_mbs_only_flag is set, otherwise two.
  sps->pic_width_in_mbs = static_cast<int>(w) + 1;
  sps->pic_height_in_map_units = static_cast<int>(h) + 1;
  sps->frame_mbs_only_flag = static_cast<int>(BitsRead1(r));
  // The bit exists in the stream only when field coding is allowed; reading it regardless would
  // shift all later fields.
  sps->mb_adaptive_frame_field_flag = sps->frame_mbs_only_flag ? 0 : static_cast<int>(BitsRead1(r));
  sps->direct_8x8_inference_flag = static_cast<int>(BitsRead1(r));

  if (BitsRead1(r)) {
    uint32_t c[4];
    // The order in the stream is left, right, top, bottom.
    for (uint32_t &v : c) v = BitsReadUe(r, &ok);
    if (!ok) return -1;
    // Cropping counts in chroma units. In 4:2:0 a unit is two samples, so fewer than 8 units stay
    // within one macroblock: 68 rows give 1088 lines, and a bottom crop of 4 leaves 1080. Larger
    // right or bottom values clear all four crops instead of failing the parse.
    uint32_t rl = sps->chroma_format_idc == 3 ? 16 : 8;
    uint32_t bl = (sps->chroma_format_idc & 2) ? 16 : 8;
    if (c[1] < rl && c[3] < bl) {
      sps->crop_left = static_cast<int>(c[0]);
      sps->crop_right = static_cast<int>(c[1]);
      sps->crop_top = static_cast<int>(c[2]);
      sps->crop_bottom = static_cast<int>(c[3]);
    } else {
      sps->crop_left = sps->crop_right = sps->crop_top = sps->crop_bottom = 0;
    }
  }
  sps->vui_parameters_present_flag = static_cast<int>(BitsRead1(r));
  // Set last, so it marks a set that passed every check. Of the VUI only the presence flag is
  // read.
  sps->parsed = 1;
  sps->time_offset_length = 24;
  return 0;
}

namespace {

// General or sub-layer profile: space, tier, idc, 32 flags, 4 flags, 44
// reserved bits (88 bits).
int decode_profile_tier_level(BitReader *r) {
  // Checked once for all 88 bits, so the skips below cannot run short.
  if (r->left < 88) {
    ONVIF_LOG(ONVIF_LOG_TRACE, " start!\n");
    return -1;
  }
  BitsSkip(r, 2 + 1 + 5);
  BitsSkip(r, 32);
  BitsSkip(r, 4);
  BitsSkip(r, 16);
  BitsSkip(r, 16);
  BitsSkip(r, 12);
  return 0;
}

}  // namespace

// Answers 0 even when parsing stops early, and then leaves width and height untouched. The caller
// must preset them to tell whether a size was found. The reader has to stand behind the two-byte
// NAL header.
int ff_hevc_decode_nal_sps(BitReader *r, int *width, int *height) {
  if (!r || !width || !height) return -1;
  uint32_t vps = BitsRead(r, 4);
  // Coded minus one in 3 bits, so only the value 7, giving 8, is refused.
  uint32_t maxSub = BitsRead(r, 3) + 1;
  if (vps >= 16 || maxSub >= 8) {
    ONVIF_LOG(ONVIF_LOG_TRACE, " start!\n");
    return -1;
  }
  ONVIF_LOG(ONVIF_LOG_TRACE, " gb->i_left = %ld!\n", r->left);
  BitsSkip(r, 1);
  ONVIF_LOG(ONVIF_LOG_TRACE, " gb->i_left = %ld!\n", r->left);
  if (decode_profile_tier_level(r) != 0 || r->left < 24) {
    ONVIF_LOG(ONVIF_LOG_TRACE, " get_bits_left(gb)  = %ld!\n", r->left);
    return 0;
  }
  BitsSkip(r, 8);  // general_level_idc
  int profilePresent[8] = {0}, levelPresent[8] = {0};
  // The presence flags of all sub-layers come first and their data afterwards, hence two loops and
  // the arrays.
  for (uint32_t i = 0; i + 1 < maxSub; ++i) {
    profilePresent[i] = static_cast<int>(BitsRead1(r));
    levelPresent[i] = static_cast<int>(BitsRead1(r));
  }
  // Pads the flags to 8 pairs, 16 bits in all. With maxSub 3, two pairs were read and six are
  // skipped. With a single layer the stream has neither flags nor padding.
  if (maxSub > 1)
    for (uint32_t i = maxSub - 1; i < 8; ++i) BitsSkip(r, 2);
  for (uint32_t i = 0; i + 1 < maxSub; ++i) {
    if (profilePresent[i] && decode_profile_tier_level(r) != 0) return 0;
    if (levelPresent[i]) {
      if (r->left < 8) {
        ONVIF_LOG(ONVIF_LOG_TRACE, " start!\n");
        return 0;
      }
      BitsSkip(r, 8);
    }
  }
  int ok = 1;
  uint32_t id = BitsReadUe(r, &ok);
  if (!ok || id >= 32) return 0;
  uint32_t chroma = BitsReadUe(r, &ok);
  if (!ok || chroma > 3) return 0;
  // 4:4:4 alone carries one extra bit, separate_colour_plane_flag, ahead of the size.
  if (chroma == 3) BitsSkip(r, 1);
  uint32_t w = BitsReadUe(r, &ok);
  uint32_t h = BitsReadUe(r, &ok);
  // Unlike H.264, the size is coded directly in luma samples. The conformance window behind it is
  // not applied, so a 1080-line picture can come out as 1088.
  if (!ok || w > 16888 || h > 16888) return 0;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  ONVIF_LOG(ONVIF_LOG_TRACE, " sps->width = %d; sps->height = %d!\n", *width, *height);
  return 0;
}

}  // namespace onvif
