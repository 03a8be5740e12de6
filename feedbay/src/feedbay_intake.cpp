// Callbacks handed to the plug-ins, and the per-channel entry points in
// their basic form: unknown attributes and commands go to the channel's
// plug-in.
#include "feedbay_internal.h"
#include "qx_log.h"

int inchannel_enevt(TIpChan **chans, int count, int kind, int msgId, void *msg, int flag) {
  if (count <= 0 || chans == nullptr || chans[0] == nullptr || chans[0]->m_pCallback == nullptr)
    return 0;
  if (qx_GetLogmanEnable())
    qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO,
                   "%s(%d)20130318$$$$$$$$:_iFlag=%d, _EventID = %d, _MsgID=0x%x, _pMsg=%u,%p",
                   __func__, __LINE__, flag, kind, static_cast<unsigned>(msgId),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(msg)), msg);
  return 0;
}

int inchannel_enevt_default(TIpChan **chans, int count, int kind, int msgId, void *msg) {
  return inchannel_enevt(chans, count, kind, msgId, msg, 1);
}

int inchannel_enevt_qxravlon(TIpChan **chans, int count, int kind, int msgId, void *msg) {
  return inchannel_enevt(chans, count, kind, msgId, msg, 0);
}

int feedbay_dataevent(TIpChan **chans, int count, void *package, int, int) {
  if (count <= 0 || chans == nullptr || package == nullptr) return 0;
  return 0;
}

int feedbay_serchevent(const NvsModule *, const SearchRecord *) { return 0; }

int feedbay_SetSetAttribute(int id, void *value, TIpChan *chan) {
  if (chan == nullptr) return -1;
  int n = id > 0xFFFFF ? id - 0x100000 : id;
  feedbay_module_SetAttribute(chan->m_pModule, chan->m_pMchan, n, value);
  return 1;
}

int feedbay_GetSetAttribute(int id, void *, TIpChan *chan) {
  if (chan == nullptr || id >= MSG_STREAM3_OFFSET) return 2;
  return 2;
}

int feedbay_DoCmd(int cmd, void *arg, TIpChan *chan) {
  if (chan == nullptr || chan->m_pModule == nullptr || chan->m_pMchan == nullptr) return -1;
  return feedbay_module_DoCmd(chan->m_pModule, chan->m_pMchan, cmd, arg);
}
