/*
 * Supplies the argument checks, number parsing and bounds tests that message handlers build on,
 * and finds the VCA alarm-link records of a device. A handler first runs CheckCall or
 * CheckCallRecords, then reads words by position, turns wire or range words into channels, and
 * reaches the parameter record through ChannelRecord. Bad positions and channels come back as a
 * null pointer, 0, an empty range or argc, so callers test results instead of repeating bounds
 * checks. Nothing here keeps state of its own; returned pointers lead into the device's records.
 */
#include "msg/msg_common.h"

#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg.h"
#include "qx_string.h"

namespace qxravlon {

namespace qxrmsg {

int CheckCall(const char *handler, ppf_frame *frame, const char *text, char **argv, int argc,
              const void *item) {
  if (!frame || !text || !item || !argv) {
    if (qx_GetLogmanEnable())
      qx_printftomem(nullptr, QXR_LOG_TAG, QX_LOG_ERROR, "Error. -[%s:%d]-param error\n", handler, __LINE__);
    return QXR_ERR_ARG;
  }
  // An argc of 0 passes, so a handler that needs a word must test argc itself or accept the value
  // 0.
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) {
      if (qx_GetLogmanEnable())
        qx_printftomem(nullptr, QXR_LOG_TAG, QX_LOG_ERROR, "Error. -[%s:%d]-i = %d", handler, __LINE__, i);
      return QXR_ERR_OBJECT;
    }
  }
  return QXR_OK;
}

int ArgInt(char **argv, int argc, int i) { return qx_atoi(Arg(argv, argc, i)); }

// With four channels, wire 6 gives channel 2 and stream 1. A null device counts as zero channels.
Wire SplitWire(const NvsItem *item, int wire) {
  int n = item ? item->m_iChannelNum : 0;
  Wire w{nvs_WireToChannel(wire, n), inner_GetVideoStreamType(wire, n), wire >= 0};
  return w;
}

VideoParam *ChannelRecord(NvsItem *item, int chn) {
  if (!item || !item->m_pstVidParam || chn < 0 || chn >= item->m_iRealVidChnNum) return nullptr;
  return &item->m_pstVidParam[chn];
}

int CheckCallRecords(const char *handler, ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(handler, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  // The cast is sound only after CheckCall has ruled out a null item.
  if (!static_cast<NvsItem *>(item)->m_pstVidParam) {
    if (qx_GetLogmanEnable())
      qx_printftomem(nullptr, QXR_LOG_TAG, QX_LOG_ERROR, "Error. -[%s:%d]-param error\n", handler, __LINE__);
    return QXR_ERR_ARG;
  }
  return QXR_OK;
}

// With n = 4, "0:7" becomes 0..3, while "2" without a colon becomes first 2, last 0, which is
// empty.
Range ParseRange(const char *arg, int n) {
  if (n <= 0) return Range{0, -1};
  const char *colon = arg ? std::strchr(arg, ':') : nullptr;
  // Read wide: past an int an end keeps its sign.
  Range r{HoldInt32(qx_atoll(arg)), colon ? HoldInt32(qx_atoll(colon + 1)) : 0};
  if (r.first >= n) r.first = n - 1;
  if (r.last >= n) r.last = n - 1;
  return r;
}

// With n = 4, "-3:2" becomes 0..2 and "-5:-2" becomes 0..-1, an empty range.
Range ParseClampedRange(const char *arg, int n) {
  Range r = ParseRange(arg, n);
  if (r.first < 0) r.first = 0;
  if (r.last < 0) r.last = -1;
  return r;
}

int RangeArgAt(const Range &r, int c, int base, int step, int argc) {
  const long long at = base + static_cast<long long>(step) * (static_cast<long long>(c) - r.first);
  // Returning argc makes Arg yield null for the position. With base 1, step 2 and first 0, channel
  // 3 sits at position 7, which is missing when argc is 7.
  return at >= 0 && at < argc ? static_cast<int>(at) : argc;
}

bool WireInRange(const NvsItem *item, int wire) {
  return item && item->m_iChannelNum > 0 && wire >= 0 && wire / 2 < item->m_iChannelNum &&
         wire < 2 * item->m_iChannelNum;
}

void ParsePoint(const char *word, int32_t *x, int32_t *y) {
  *x = qx_atoi(word);
  const char *colon = word ? std::strchr(word, ':') : nullptr;
  *y = colon ? qx_atoi(colon + 1) : 0;
}

}  // namespace qxrmsg

// The result points into the device's own record, so it must not be freed. The rule, scene and
// link type are checked before the record is looked up, and null means no such link.
void *inner_GetVcaAlarmLinkAddr(int channel, int sceneId, int rule, NvsItem *item, int linkType) {
  if (!item || channel < 0 || channel >= item->m_iRealVidChnNum) return nullptr;
  if (sceneId != VCA_SCENE_ID_MAIN && sceneId != VCA_SCENE_ID_SECOND) return nullptr;
  // The tables hold 33 records: a rule number is checked at both ends.
  if (rule < 0 || rule >= VCA_LINK_RULES) return nullptr;
  int table = inner_VcaAlarmLinkTypeIndex(linkType);
  if (table < 0) return nullptr;
  VideoParam *vp = videoparam_find_ex(channel, item);
  if (!vp) return nullptr;
  VcaScene &scene = vp->m_stIpcVcaParm.m_stScene[sceneId == VCA_SCENE_ID_MAIN ? 0 : 1];
  return &scene.m_stAlarmLink[table][rule];
}

int inner_VcaAlarmLinkTypeIndex(int linkType) {
  if (linkType == VCA_LINK_TYPE_RULE) return 0;
  if (linkType == VCA_LINK_TYPE_FACE) return 1;
  return -1;
}

}  // namespace qxravlon
