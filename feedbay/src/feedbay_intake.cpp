// The per-channel entry points: attribute reading in its basic form and the
// channel commands, with the stream addressing of ids above 0x100000.
#include <cstring>

#include "feedbay_internal.h"
#include "qx_log.h"

// Turns a command or attribute id into work on one stream of a channel, the offset in the id
// picking the stream. Commands enter at feedbay_DoCmd, which strips the offset, runs start, stop,
// search and talk through the manager's own functions and passes other ids to the channel's
// plug-in. Attribute reading answers the stream rate alone.
#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)

namespace {

// Start of a channel's stream: 0 main, 1 second, 2 third.
int start_stream(TIpChan *chan, int stream) {
  // A server-type-3 channel takes its second stream's connection from the
  // sub-stream text; an empty text fails only there.
  if (chan->m_FeedbayInfor.m_iServerType == NVS_SERVER_TYPE_VIA_ONVIF && chan->m_pSIpChan != nullptr) {
    int r = inner_ResetSubRtsprul(chan);
    if (r != 0) return r;
  }
  if (stream == 2 && chan->m_FeedbayInfor.m_iServerType != 0) return -1;
  TIpChan *target = chan;
  if (stream != 0) {
    ChanLock lock(chan);
    target = inner_GetStreamClone(chan, stream);
    int state = target ? __atomic_load_n(&target->m_iSata, __ATOMIC_RELAXED) : 0;
    // States 1 and 2 mean a connection is under way or up, so nothing is started again. The second
    // stream then answers 1 and the third 0, as they do when no record could be had.
    if (target == nullptr || state == 1 || state == 2) return stream == 1 ? 1 : 0;
  }
  // The main record's lock serves even when target is a stream record, whose own locks are never
  // taken.
  ChanLock lock(chan);
  return inner_StartVenc(target, 0);
}

int stop_stream(TIpChan *chan, int stream) {
  ChanLock lock(chan);
  if (stream != 2) return inner_StopVenc(chan);
  if (chan->m_pModule == nullptr) {
    LOGI("%s   ERROR 0\n", __func__);
    return -1;
  }
  // DoCmd_do looked at this pointer without the lock, so it is checked again here before
  // inner_DropClone dereferences it.
  if (chan->m_pPicIpChan == nullptr) return 0;
  inner_DropClone(chan, &chan->m_pPicIpChan, 2);
  return 0;
}


int forward(TIpChan *chan, int id, void *arg) {
  // Loaded once, so the handle tested is the one passed on.
  void *h = __atomic_load_n(&chan->m_pMchan, __ATOMIC_RELAXED);
  if (chan->m_pModule == nullptr || h == nullptr) return -1;
  return feedbay_module_DoCmd(chan->m_pModule, h, id, arg);
}

int DoCmd_do(int id, void *arg, TIpChan *chan) {
  int reduced = id;
  int stream = 0;
  // The upper bound is inclusive: 0x200000 becomes 0x100000 on the second stream, while 0x200001
  // becomes 1 on the third.
  if (id >= 0x100001 && id <= 0x200000) {
    reduced = id - 0x100000;
    stream = 1;
    // A start may go on without a record because start_stream asks for one itself.
    if (chan->m_pSIpChan == nullptr && reduced != IPCHAN_CMD_START && reduced != 0xF00F2) return -1;
  } else if (id > 0x200000) {
    reduced = id - 0x200000;
    stream = 2;
    if (chan->m_pPicIpChan == nullptr &&
        (reduced != IPCHAN_CMD_START || chan->m_FeedbayInfor.m_iServerType != 0))
      return -1;
  }
  switch (reduced) {
    case IPCHAN_CMD_START: return start_stream(chan, stream);
    case IPCHAN_CMD_STOP: return stop_stream(chan, stream);
    case IPCHAN_CMD_SEARCH: return feedbay_SearchDev(arg);
    case IPCHAN_CMD_TALK_START: return inner_TalkStart(chan, arg);
    case IPCHAN_CMD_TALK_STOP: return inner_TalkStop(chan);
    default: return forward(chan, reduced, arg);
  }
}

}  // namespace

// Answers 2 for a null channel or an id not handled here, -1 for a missing value or stream record,
// 0 once value is filled.
int feedbay_GetSetAttribute(int id, void *value, TIpChan *chan) {
  if (chan == nullptr || id >= MSG_STREAM3_OFFSET) return 2;
  const bool second = id >= MSG_STREAM2_OFFSET;
  if (second) id -= MSG_STREAM2_OFFSET;
  switch (id) {
    case IPCHAN_ATTR_RATE: {
      if (value == nullptr) {
        LOGI("Error. -[%s:%d]-Err para \n", __func__, __LINE__);
        return -1;
      }
      ChanLock lock(chan);
      TIpChan *c = second ? chan->m_pSIpChan : chan;
      if (c == nullptr) {
        LOGI("Error. -[%s:%d]-Err para \n", __func__, __LINE__);
        return -1;
      }
      // These words go out with result 0 when the stream is not connected, so value needs room for
      // 12 bytes either way.
      int32_t out[3] = {0, 0, -20150917};
      if (__atomic_load_n(&c->m_iSata, __ATOMIC_RELAXED) == 2) {
        int fps = 0, kbps = 0;
        inner_GetStreamRate(c, &fps, &kbps);
        out[0] = fps;
        out[1] = kbps;
        out[2] = c->m_iVideoSize;
      } else {
        LOGI("%s(%d)pIpChan->m_iSata %d\n", __func__, __LINE__, c->m_iSata);
      }
      std::memcpy(value, out, sizeof out);
      return 0;
    }
    default: return 2;
  }
}

int feedbay_DoCmd(int cmd, void *arg, TIpChan *chan) {
  if (chan == nullptr) return -1;
  return DoCmd_do(cmd, arg, chan);
}

// The slot must hold a record. The plug-in is given p on disconnect, so that call has to come
// before the mutex is destroyed and the memory freed.
void inner_DropClone(TIpChan *owner, TIpChan **slot, int stream) {
  TIpChan *p = *slot;
  inner_CallHost(owner, IPCHAN_DISCONNECTED, stream, nullptr);
  void *h = __atomic_load_n(&p->m_pMchan, __ATOMIC_RELAXED);
  if (h != nullptr) feedbay_module_DisConnect(p->m_pModule, h, p);
  p->m_pMchan = nullptr;
  *slot = nullptr;
  pthread_mutex_destroy(&p->m_tMutex);
  feedbay_free(p);
}
