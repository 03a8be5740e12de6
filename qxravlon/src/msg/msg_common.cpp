#include "msg_common.h"

#include "qx_string.h"
#include "qxr_log.h"

namespace qxrmsg {

int CheckCall(const char *handler, ppf_frame *frame, const char *text, char **argv, int argc,
              const void *item) {
  if (!frame || !text || !item || !argv) {
    if (qx_GetLogmanEnable())
      qx_printftomem(nullptr, QXR_LOG_TAG, QX_LOG_ERROR, "Error. -[%s:%d]-param error\n", handler, __LINE__);
    return QXR_ERR_ARG;
  }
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

Wire SplitWire(const NvsItem *item, int wire) {
  int n = item ? item->m_iChannelNum : 0;
  Wire w{nvs_WireToChannel(wire, n), inner_GetVideoStreamType(wire, n), wire >= 0};
  return w;
}

int Unbuilt(const char *handler, ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(handler, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  QXR_LOGI("%s: message not handled yet (%d arguments)", handler, argc);
  return QXR_ERR;
}

}  // namespace qxrmsg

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

int nvs_RecQueryCallback(NvsItem *item, intptr_t a, intptr_t b, intptr_t c) {
  if (item && item->m_pfRecQuery3) item->m_pfRecQuery3(a, b, c);
  return 0;
}

int nvs_RecQueryCallback2(NvsItem *item, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  if (item && item->m_pfRecQuery4) item->m_pfRecQuery4(a, b, c, d);
  return 0;
}
