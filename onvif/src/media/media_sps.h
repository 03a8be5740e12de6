// Sequence parameter set readers of the media path: picture sizes of H.264
// and H.265 streams.
#ifndef ONVIF_MEDIA_SPS_H
#define ONVIF_MEDIA_SPS_H

#include <stddef.h>
#include <stdint.h>

namespace onvif {

/* MSB-first bit reader; reading at or past the end yields 0 bits and does
 * not move. */
typedef struct BitReader {
  const uint8_t *start;
  const uint8_t *cur;
  const uint8_t *end;
  long left;      /* bits left in all */
  int bitsInByte; /* bits left in the current byte */
} BitReader;

void BitsInit(BitReader *r, const uint8_t *data, size_t length);
uint32_t BitsRead(BitReader *r, int n);
uint32_t BitsRead1(BitReader *r);
void BitsSkip(BitReader *r, int n);
/* ue(v) and se(v); *ok becomes 0 on more than 31 leading zeros or when the
 * code runs past the end. */
uint32_t BitsReadUe(BitReader *r, int *ok);
int32_t BitsReadSe(BitReader *r, int *ok);

typedef struct SpsInfo {
  int profile_idc;
  int constraint_flags;
  int level_idc;
  int chroma_format_idc;
  int separate_colour_plane_flag;
  int bit_depth_luma;
  int bit_depth_chroma;
  int qpprime_y_zero_transform_bypass_flag;
  int scaling_matrix_present;
  uint8_t scaling4x4[6][16];
  uint8_t scaling8x8[6][64];
  int log2_max_frame_num;
  int pic_order_cnt_type;
  int log2_max_pic_order_cnt_lsb;
  int delta_pic_order_always_zero_flag;
  int offset_for_non_ref_pic;
  int offset_for_top_to_bottom_field;
  int num_ref_frames_in_pic_order_cnt_cycle;
  int16_t offset_for_ref_frame[255];
  int max_num_ref_frames;
  int gaps_in_frame_num_allowed_flag;
  int pic_width_in_mbs;
  int pic_height_in_map_units;
  int frame_mbs_only_flag;
  int mb_adaptive_frame_field_flag;
  int direct_8x8_inference_flag;
  int crop_left, crop_right, crop_top, crop_bottom;
  int vui_parameters_present_flag;
  int parsed;
  int time_offset_length;
} SpsInfo;

/* H.264 SPS after its NAL header (emulation-prevention bytes removed by the
 * caller). 0, or -1 at the first field out of range. */
int sps_decode(BitReader *r, SpsInfo *sps);
/* H.265 SPS RBSP after the 2-byte NAL header: writes width and height when
 * the parse reaches them. -1 for bad arguments or ids, else 0. */
int ff_hevc_decode_nal_sps(BitReader *r, int *width, int *height);
/* Copies a unit without its emulation-prevention bytes (00 00 03 -> 00 00);
 * answers the bytes written (at most size). */
size_t NalUnescape(const uint8_t *in, size_t length, uint8_t *out, size_t size);

}  // namespace onvif

#endif
