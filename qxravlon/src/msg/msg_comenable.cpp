// Common-enable replies. Built so far: the answer to a session request of
// the host (id 0x12075), which the requester waits for.
#include "msg_common.h"
#include "qxr_log.h"
#include "qxr_settings.h"

namespace qxrmsg {

int _gCommonEnable_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = static_cast<NvsItem *>(item);
  const int id = ArgInt(argv, argc, 0);
  int wire = ArgInt(argv, argc, 1);
  if (wire == NVS_ALL_CHANNELS) wire = 0;
  if (wire < 0 || !videoparam_find_ex(nvs_WireToChannel(wire, nvs->m_iChannelNum), nvs)) {
    QXR_LOGE("not find videoparam\n");
    return QXR_ERR;
  }
  QXR_LOGI("%s,%d, PARAGET, iChnNo = %d, iEnableID = %d\n", __func__, __LINE__, wire, id);
  if (id != NVS_ENABLE_SESSION_TYPE) {
    QXR_LOGI("%s: enable id 0x%x not handled yet", __func__, id);
    return QXR_ERR;
  }
  nvs->m_iComEnableLastId = id;
  if (argc < 4) return QXR_ERR;
  const int value = ArgInt(argv, argc, 2);
  const int idx = nvs_ComEnable_Answer(nvs, ArgInt(argv, argc, 3), id, value);
  if (idx < 0) {
    QXR_LOGI("%s %d cann't find this session", __func__, __LINE__);
    return QXR_ERR;
  }
  QXR_LOGI("%s %d iIdx : %d, m_iEnableID : %d  ,m_iEnableValue : %d", __func__, __LINE__, idx, id, value);
  return QXR_OK;
}

}  // namespace qxrmsg
