// The attribute dispatch (slot 35), the command slot (slot 42) and the
// module slots of the setters. Each table row names one id and its
// builder; an id without a row answers -1.
#include <cstdint>
#include <initializer_list>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_devcmd.h"
#include "cmd/qxr_motion.h"
#include "cmd/qxr_picture.h"
#include "cmd/qxr_settings.h"
#include "cmd/qxr_vca.h"
#include "device/device.h"
#include "device/param.h"
#include "lan/lan.h"
#include "media/media.h"
#include "net/qx_connection.h"

namespace qxravlon {

namespace {

using AttrBuilder = int (*)(VideoChannel *vc, void *value);

int AsInt(void *value) { return static_cast<int>(reinterpret_cast<intptr_t>(value)); }

template <int (*F)(VideoChannel *, int)>
int ByValue(VideoChannel *vc, void *value) {
  return F(vc, AsInt(value));
}

int SliceType(VideoChannel *vc, void *value) {
  return nvs_SetVencSliceType(vc, static_cast<const NvsSliceType *>(value));
}
int CorridorSize(VideoChannel *vc, void *value) {
  return nvs_SetCorVideoSize(vc, static_cast<const NvsCorVideoSize *>(value));
}
int Nothing(VideoChannel *, void *) { return QXR_OK; }
template <typename R, int (*F)(VideoChannel *, const R *)>
int ByRecord(VideoChannel *vc, void *value) {
  return F(vc, static_cast<const R *>(value));
}
// The backup attributes take the control record alone.
template <int (*F)(NvsBackupCtrl *)>
int Backup(VideoChannel *, void *value) {
  return F(static_cast<NvsBackupCtrl *>(value));
}

struct AttrRow {
  int id;
  AttrBuilder builder;
};

// Ids of the attribute slot and their builders.
const AttrRow kAttributes[] = {
    {NVS_ATTR_SLICE_TYPE, SliceType},
    {NVS_ATTR_ENCRYPT_TYPE, ByValue<nvs_SetVieoEncryptType>},
    {NVS_ATTR_TAMPER_ALARM, ByValue<nvs_SetAlarmODEnable>},
    {NVS_ATTR_NOTHING, Nothing},
    {NVS_ATTR_CAMERA_FIRST, Nothing},  // only the template refresh goes out
    {NVS_ATTR_CORRIDOR_SIZE, CorridorSize},
    {NVS_ATTR_VOLUME_CTRL, ByRecord<int32_t, nvs_SetVolCtrl>},
    {NVS_ATTR_ZORTA, ByValue<nvs_SetIpcZortaType>},
    {NVS_ATTR_PASSWORD_RECOVER, ByRecord<NvsRecoverRecord, nvs_SetIpcPasswordRecover>},
    {NVS_ATTR_TALK_ENC, ByValue<nvs_SetTalkEnctype>},
    {NVS_ATTR_TALK_SAMPLE, ByValue<nvs_SetTalkSample>},
    {NVS_ATTR_BACKUP_LOGON, Backup<nvs_BackupChannelLogon>},
    {NVS_ATTR_BACKUP_LOGOFF, Backup<nvs_BackupChannelLogoff>},
    {NVS_ATTR_BACKUP_STATE, Backup<nvs_BackupChannelState>},
    {NVS_ATTR_BACKUP_QUERY, Backup<nvs_BackupChannelQuery>},
    {NVS_ATTR_BACKUP_CONTROL, Backup<nvs_BackupChannelControl>},
    {NVS_ATTR_VOLUME_OUT, ByRecord<int32_t, nvs_SetVoVolume>},
    {NVS_ATTR_PLAY_AUDIO, ByRecord<NvsPlayAudio, nvs_CmdPlayAudio>},
    {NVS_ATTR_PASSWORD, ByRecord<NvsPasswordRecord, nvs_SetPassWd>},
};

struct HookRecord {
  int32_t id;
  void *user;
  NvsHostHook fn;
};
// The second of the two hook records: kept, never called.
HookRecord g_secondHook{};

int RegisterHook(void *arg) {
  const NvsHookRecord *rec = static_cast<const NvsHookRecord *>(arg);
  if (!rec || rec->m_iId < 0 || rec->m_iId > 1) return QXR_ERR;
  if (rec->m_iId == 0)
    nvs_SetHostHook(rec->m_iId, rec->m_pUser, rec->m_pfHook);
  else
    g_secondHook = HookRecord{rec->m_iId, rec->m_pUser, rec->m_pfHook};
  return QXR_OK;
}

int NetDevice(void *arg) {
  qx_connection_setdev(static_cast<const char *>(arg));
  return QXR_OK;
}

// Commands of a handle.
using CmdBuilder = int (*)(VideoChannel *vc, void *arg);
struct CmdRow {
  int id;
  CmdBuilder builder;
};
int PicHeader(VideoChannel *vc, void *arg) { return nvs_ReportPicHeader(vc, arg); }
int NetDeviceOf(VideoChannel *, void *arg) { return NetDevice(arg); }
template <int (*F)(VideoChannel *)>
int Plain(VideoChannel *vc, void *) {
  return F(vc);
}
int RecQuery(VideoChannel *vc, void *arg) { return nvs_IpcRecRemoteQuery(nullptr, vc, static_cast<const NvsRecQuery *>(arg)); }
int VodCtrl(VideoChannel *vc, void *arg) { return nvs_VodRemoteCtrl(nullptr, vc, static_cast<const NvsVodRequest *>(arg)); }
const CmdRow kHandleCommands[] = {
    {NVS_CMD_PIC_HEADER, PicHeader},
    {NVS_CMD_NET_DEVICE, NetDeviceOf},
    {NVS_CMD_AUTOFOCUS, Plain<nvs_AutoFoucs>},
    {NVS_CMD_REC_QUERY, RecQuery},
    {NVS_CMD_VOD_CTRL, VodCtrl},
    {NVS_CMD_REBOOT, Plain<nvs_IpcReboot>},
    {NVS_CMD_REBOOT2, Plain<nvs_IpcReboot>},
    {NVS_CMD_UPGRADE, ByRecord<char, nvs_IpcUpdate>},
    {NVS_CMD_FTP_UPDATE, ByRecord<char, nvs_FtpUpdate>},
    {NVS_CMD_VIDEO_DATA, ByRecord<char, nvs_IpcVideoData>},
    {NVS_CMD_DEVICE_DEFAULT, ByValue<nvs_SetIpcParaDefault>},
    {NVS_CMD_NET_TIMEZONE, ByRecord<NvsDstRecord, nvs_SetNetTimeZone>},
    {NVS_CMD_VCA_REBOOT, Plain<nvs_VcaReboot>},
    {NVS_CMD_VCA_ALARM_CLEAR, ByRecord<void, nvs_VcaAlarmClear>},
    {NVS_CMD_VCA_SUSPEND, ByValue<nvs_VcaSuspend>},
    {NVS_CMD_PARA_DEFAULT, Plain<nvs_PictureToDefault>},
};

}  // namespace

int nvs_SetAttribute(VideoChannel *vc, int id, void *value) {
  QXR_LOGI("nvs_SetAttribute _iAid=%d", id);
  int r = QXR_ERR;
  bool found = false;
  for (const AttrRow &row : kAttributes) {
    if (row.id != id) continue;
    r = row.builder(vc, value);
    found = true;
    break;
  }
  // The attribute rows of the builder families, each a table of its own.
  for (auto rows : {nvs_MotionAttributes, nvs_VcaAttributes, nvs_PictureAttributes, nvs_OsdAttributes, nvs_MiscAttributes}) {
    int count = 0;
    const NvsAttrRow *row = rows(&count);
    for (int i = 0; !found && i < count; ++i) {
      if (row[i].id != id) continue;
      r = row[i].builder(vc, value);
      found = true;
    }
  }
  if (!found) QXR_LOGI("%s %d attribute 0x%x not handled", __func__, __LINE__, id);
  if (id >= NVS_ATTR_CAMERA_FIRST && id <= NVS_ATTR_CAMERA_LAST) nvs_SetCameraPara99(vc);
  return r;
}

int nvs_DoCmd(VideoChannel *vc, int id, void *arg) {
  // The LAN changes need no device: with or without a handle.
  switch (id) {
    case NVS_CMD_CHANGE_IP_NOREPLY:
      return nvs_ChangeIpNoRep(arg);
    case NVS_CMD_CHANGE_IP6:
      return NvsChangeIpv6(arg);
    case NVS_CMD_CHANGE_MAC:
      return nvs_IpcChangeMac(vc, arg);
    case NVS_CMD_BATCH_START:
      return nvs_BatchActionStart(vc, AsInt(arg));
    case NVS_CMD_BATCH_STOP:
      return nvs_BatchActionStop(vc, AsInt(arg));
    default:
      break;
  }
  if (!vc) {
    switch (id) {
      case NVS_CMD_HOST_HOOK:
        return RegisterHook(arg);
      case NVS_CMD_NET_DEVICE:
        return NetDevice(arg);
      default:
        return QXR_ERR;
    }
  }
  for (const CmdRow &row : kHandleCommands)
    if (row.id == id) return row.builder(vc, arg);
  int misc = 0;
  const NvsAttrRow *rows = nvs_MiscCommands(&misc);
  for (int i = 0; i < misc; ++i)
    if (rows[i].id == id) return rows[i].builder(vc, arg);
  QXR_LOGI("%s %d command 0x%x not handled", __func__, __LINE__, id);
  return QXR_ERR;
}

namespace {

template <int (*F)(VideoChannel *, int)>
int SlotValue(void *h, int v) {
  return qxrcmd::Locked(h, [v](VideoChannel *vc) { return F(vc, v); });
}
template <int (*F)(VideoChannel *, int)>
int SlotPointerValue(void *h, void *v) {
  return SlotValue<F>(h, AsInt(v));
}

int SlotVideoSize(void *h, void *rec) {
  return qxrcmd::Locked(h, [rec](VideoChannel *vc) { return nvs_SetVideoSize(vc, static_cast<const VideoSizeInfo *>(rec)); });
}

int SlotAttribute(void *h, int id, void *value) {
  if (!h) return nvs_SetAttribute(nullptr, id, value);
  return qxrcmd::Locked(h, [id, value](VideoChannel *vc) { return nvs_SetAttribute(vc, id, value); });
}

// Commands without handle touch no device; the others run under the lock.
int SlotDoCmd(void *h, int id, void *arg) {
  if (!h) return nvs_DoCmd(nullptr, id, arg);
  return qxrcmd::Locked(h, [id, arg](VideoChannel *vc) { return nvs_DoCmd(vc, id, arg); });
}

bool IsSessionRequest(int id) {
  const int base = id >= NVS_ATTR_SUB ? id - NVS_ATTR_SUB : id;
  return id >= 0 && id < NVS_ATTR_LIMIT && base == NVS_ATTR_SESSION_ENABLE;
}

// The worker writes the cache and replaces the device's records under the
// work lock; its reports go out once it has let go of it, so a report's
// callback reads back on any thread. A session request waits for the
// device's answer, which the worker handles under that lock: it is checked
// under the lock and waits outside it; its result is not passed on, but
// where it cannot wait at all (on the worker's thread) it answers -1. A
// stream without device (released) answers -1.
int SlotGetAttribute(void *h, int id, void *out) {
  VideoChannel *vc = static_cast<VideoChannel *>(h);
  if (!vc || !out) return nvs_GetAttribute(vc, id, out);
  if (IsSessionRequest(id)) {
    if (qxrcmd::Locked(h, [](VideoChannel *v) { return videoparam_find(v) ? 0 : -1; }, -1) != 0) return -1;
    const int r = nvs_GetCommonEnableWithSession(vc, static_cast<int *>(out), NVS_ENABLE_SESSION_TYPE);
    return r == NVS_SESSION_NO_WAIT ? -1 : 0;
  }
  return qxrcmd::Locked(h, [id, out](VideoChannel *v) { return nvs_GetAttribute(v, id, out); }, -1);
}

}  // namespace

void nvs_FillSettingSlots(NvsModule *t) {
  t->module_SetFrameRate = SlotValue<nvs_SetFrameRate>;
  t->module_SetIFrameRate = SlotValue<nvs_SetIFrameRate>;
  t->module_SetBitRate = SlotValue<nvs_SetBitRate>;
  t->module_SetVideoSize = SlotVideoSize;
  t->module_SetVideoProfile = SlotValue<nvs_SetVideoProfile>;
  t->module_SetAideoEnType = SlotValue<nvs_SetAideoEnType>;
  t->module_SetStreamType = SlotValue<nvs_SetStreamType>;
  t->module_SetVideoQuality = SlotValue<nvs_SetVideoQuality>;
  t->module_SetEncodeType = SlotValue<nvs_SetEncodeType>;
  t->module_SetAudioSample = SlotValue<nvs_SetAudioSample>;
  t->module_SetVencType = SlotValue<nvs_SetVencType>;
  t->module_SetInputNorm = SlotValue<nvs_SetInputNorm>;
  t->module_SetColorToGray = SlotValue<nvs_SetColorToGray>;
  t->module_SetInportEnable = SlotPointerValue<nvs_SetInportEnable>;
  t->module_SetInputAlarmMode = SlotPointerValue<nvs_SetInputAlarmMode>;
  t->module_SetAlarmVideoLostEnanle = SlotPointerValue<nvs_SetAlarmVideoLostEnanle>;
  t->module_SetAttribute = SlotAttribute;
  t->module_DoCmd = SlotDoCmd;
  t->module_GetAttribute = SlotGetAttribute;
  t->module_SetNetCardConfig = nvs_SetNetCardConfig;
  nvs_FillMotionSlots(t);
  nvs_FillPictureSlots(t);
  nvs_FillOsdSlots(t);
}

}  // namespace qxravlon
