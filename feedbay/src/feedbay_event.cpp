// Event intake: the reports every plug-in sends through its event callback.
// Kind 0 drives the connection state of each bound record; kinds 1 to 10
// keep the camera's parameters and alarm states and forward them to the host.
//
// The intake runs on the plug-ins' threads. It never waits for a
// connection lock (a disconnect waits for the report in flight) and takes a
// record mutex only for the talk binding: every other word it touches is one
// of the record's shared words. A connection change the host asks for from
// inside a report is made after the report, and the stream records a report
// names are referenced for its length (InReport), so no record the report
// names is freed under it.
#include <cstdio>
#include <cstring>

#include "feedbay_internal.h"
#include "qx_log.h"
#include "qxhost.h"
#include "qxhost_datacenter.h"
#include "qxhost_vca.h"

// Being weak, the symbol may be left undefined at link time and its address is then NULL. Test it
// before each call, as the connect error case does.
extern "C" int RtMsg_WriteLog(int level, const char *format, ...) __attribute__((weak));

#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)

namespace {

int g_iOverloadNotice = 0;  // one host notice per run of refused admissions

// The position in this list is the parameter's slot in m_iParam, so inserting or reordering
// entries moves values to other slots. CHN_ATTR_PARAM_55, for one, lives in slot 5.
const int kParamIds[] = {CHN_ATTR_STREAM_TYPE,   CHN_ATTR_VIDEO_PROFILE,   CHN_ATTR_AUDIO_SAMPLE,
                         CHN_ATTR_PARAM_42,      CHN_ATTR_SENSOR_SPIN,     CHN_ATTR_PARAM_55,
                         CHN_ATTR_LASER,         CHN_ATTR_WHITE_LIGHT,     CHN_ATTR_IR_LAMP_PARA,
                         CHN_ATTR_IR_LAMP_CONTROL, CHN_ATTR_PARAM_9002,    CHN_ATTR_AUDIO_ENC_TYPE,
                         CHN_ATTR_ALERT_TEMPLATE_ENABLE, CHN_ATTR_ENCODE_TYPE};

void debug_connect(TIpChan *c, const char *text) { inchannel_debug_connect(c, text); }

void notify_host(TIpChan *c, int kind, int id, void *value) { inner_CallHost(c, kind, id, value); }

// Any flag other than 1 or 2 is reported to the host as stream 0.
int stream_id(const TIpChan *c) {
  return c->m_iSubStreamFlag == 1 || c->m_iSubStreamFlag == 2 ? c->m_iSubStreamFlag : 0;
}

void *as_ptr(intptr_t v) { return reinterpret_cast<void *>(v); }
// Small values travel inside the message pointer itself. Such a message is a number and must not
// be followed; the upper half of a 64-bit pointer is dropped.
int as_int(void *msg) { return static_cast<int>(reinterpret_cast<intptr_t>(msg)); }

// Chooses what is cleared beyond the common part: kFull takes everything, kError spares the second
// stream's size, and kData spares the two alarm words and parameter 55.
enum ClearList { kFull, kError, kData };

// Connection-scoped state, cleared when a connection goes away.
void clear_connection(TIpChan *c, ClearList list) {
  // The alarm objects read these from the host's thread.
  inner_ClearAlarmState(c, list == kFull);
  c->m_iAttr61.store(0);
  c->m_iWidth.store(0);
  c->m_iHeight.store(0);
  c->m_iPreviewStream.store(0);
  qx::FillEach(c->m_iAlertAlarm, 0, 6);
  c->m_iIsFishDevice.store(0);
  // Unlike its neighbours this one is set to 1: without a connection the video counts as lost.
  c->m_iVideoLoss.store(1);
  c->m_iTalkState.store(0);
  // Talk is ended only through the main record, so losing a second stream alone does not cut it.
  if (c->m_iSubStreamFlag == 0) inner_TalkEnd(c);
  if (list == kFull || list == kError) {
    c->m_iAlarm258.store(0);
    c->m_iAlarm259.store(0);
    c->m_iParam[inner_ParamIndex(CHN_ATTR_PARAM_55)].store(0);
  }
  if (list == kFull || list == kData) {
    c->m_iSubWidth.store(0);
    c->m_iSubHeight.store(0);
  }
}

void main_lost(TIpChan *c) {
  vca_SetAnyFlag(c->m_iLogicNo, 0, 0);
  vca_SetAnyFlag(c->m_iLogicNo, 1, 0);
  InitChnFunc(c->m_iLogicNo);
}

// Three-stream video record with a size code in each stream record.
struct SizeRecord {
  int32_t w[102];
};
static_assert(sizeof(SizeRecord) == 408, "three 136-byte stream records");

SizeRecord size_record(int code) {
  SizeRecord r;
  std::memset(&r, 0, sizeof r);
  // A stream record is 34 words long, and the code is the second word of each: 1, 34 + 1 and 68 +
  // 1.
  r.w[1] = r.w[35] = r.w[69] = code;
  return r;
}

// The main record whose second stream is `sub`, held; NULL when none.
TIpChan *find_main_of(TIpChan *sub) {
  for (int slot = 0; slot < FEEDBAY_MAX_CHANNELS; ++slot) {
    TIpChan *m = inner_ChanGet(slot);
    // inner_ChanGet takes a reference. Records that do not match are given back at once, while the
    // match is returned still held, and the caller must put it.
    if (m == nullptr) continue;
    if (m->m_pSIpChan.load() == sub) return m;  // compared, never followed
    inner_ChanPut(m);
  }
  return nullptr;
}

// A header with both sides 0 is dropped before it can overwrite a known size; one with just a
// single side at 0 still passes.
void video_header(TIpChan **chans, int count, void *msg) {
  if (msg == nullptr) return;
  int32_t dim[4];
  std::memcpy(dim, msg, sizeof dim);  // width, height, encoder, frame rate
  if (dim[0] == 0 && dim[1] == 0) return;
  LOGI("%s(%d):MSG_VIDEO_HEADER!!!, iNum = %d", __func__, __LINE__, count);
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr) continue;
    c->m_iWidth.store(dim[0]);
    c->m_iHeight.store(dim[1]);
    LOGI("%s(%d):pIpCh->m_iSubStreamFlag %d", __func__, __LINE__, c->m_iSubStreamFlag);
    int id = MSG_VIDEO_HEADER_TO_HOST;
    if (c->m_iSubStreamFlag == 1) {
      // The second stream's figures are kept in its main record as well, which is found by
      // searching the table. Without a match those copies and their notices are skipped, but the
      // header itself is still forwarded.
      TIpChan *m = find_main_of(c);
      if (m != nullptr) {
        m->m_iSubWidth.store(dim[0]);
        m->m_iSubHeight.store(dim[1]);
        if (dim[3] != c->m_iFrameRate.load()) {
          c->m_iFrameRate.store(dim[3]);
          // The offset added to the id lets the host tell second stream values from those of the
          // main stream.
          notify_host(c, IPCHAN_MESSAGE, MSG_STREAM2_OFFSET + CHN_ATTR_FRAME_RATE, as_ptr(dim[3]));
        }
        int venc = fb_GetVencType(dim[2]);
        m->m_isVencType.store(venc);
        c->m_iVencType.store(venc);
        LOGI("%s(%d):pIpCh->m_iVencType %d pIpChanTmp->m_isVencType %d GetVencType(pDim->m_iType)  %d ",
             __func__, __LINE__, venc, venc, venc);
        // Sent with each header, whereas the main stream's encoder is announced only when it
        // changes. The host gets the camera's own encoder value, and the records keep the
        // converted one.
        notify_host(c, IPCHAN_MESSAGE, MSG_STREAM2_OFFSET + CHN_ATTR_VENC_TYPE, as_ptr(dim[2]));
        SizeRecord r = size_record(fb_Play_WithHeightToVideoSize(dim[0], dim[1]));
        notify_host(c, IPCHAN_MESSAGE, MSG_STREAM2_OFFSET + CHN_ATTR_VIDEO_SIZE, &r);
        m->m_iStreamChange.add(1, std::memory_order_release);  // after the figures it announces
        inner_ChanPut(m);
      }
      id = MSG_STREAM2_OFFSET + MSG_VIDEO_HEADER_TO_HOST;
    } else if (c->m_iSubStreamFlag == 0) {
      if (dim[3] != c->m_iFrameRate.load()) {
        c->m_iFrameRate.store(dim[3]);
        notify_host(c, IPCHAN_MESSAGE, CHN_ATTR_FRAME_RATE, as_ptr(dim[3]));
      }
      int venc = fb_GetVencType(dim[2]);
      if (venc != c->m_iVencType.load()) {
        c->m_iVencType.store(venc);
        notify_host(c, IPCHAN_MESSAGE, CHN_ATTR_VENC_TYPE, as_ptr(dim[2]));
      }
      // Without a host callback the size record would have no receiver, so it is not built.
      if (inner_ChanCallback(c) != nullptr) {
        SizeRecord r = size_record(fb_Play_WithHeightToVideoSize(dim[0], dim[1]));
        notify_host(c, IPCHAN_MESSAGE, CHN_ATTR_VIDEO_SIZE, &r);
      }
      if (c->m_iChanNo <= 9999) vca_SetVideoAtt(c->m_iLogicNo, c->m_iVideoSize.load(), c->m_iVideoStd.load());
      LOGI("%s, %d, CHN_ATTR_VIDEO_HEADER, iNum = %d, pIpCh = %p", __func__, __LINE__, count,
           static_cast<void *>(c));
    }
    c->m_iStreamChange.add(1, std::memory_order_release);  // after the figures it announces
    // Second stream headers go out under the offset id; records with flag 2 keep the figures but
    // send no header notice.
    if (c->m_iSubStreamFlag != 2) notify_host(c, IPCHAN_MESSAGE, id, msg);
    LOGI("enevt  MSG_VIDEO_HEADER   m_iWidth  :%d   m_iHeight:%d", dim[0], dim[1]);
  }
}

// Bit-rate admission of a stream: 1 refuses. The budget comparison is made
// in 64 bits, so no sum of costs can wrap into an admission.
int admit_bitrate(TIpChan **chans, int count, void *msg) {
  // The message carries the cost of the stream asking for admission, added to what is already in
  // use. With a limit of 81920, a total of 10 needs exactly 81920 and passes, while 11 needs 90112
  // and is refused.
  long long cost = static_cast<long long>(inner_SumNetCostWide()) + as_int(msg);
  long long need = cost * 8192;
  int refuse = static_cast<long long>(gIpChanMan.m_iMaxBitRate) < need ? 1 : 0;
  LOGI("%s, %d, iRet = %d", __func__, __LINE__, refuse);
  if (!refuse) {
    LOGI("201211081731 net cost enough contect OK!");
    // An admission ends the run of refusals, so the next overload is announced again.
    __atomic_store_n(&g_iOverloadNotice, 0, __ATOMIC_RELAXED);
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr || c->m_iSubStreamFlag != 0 || inner_ChanCallback(c) == nullptr) continue;
    // A refused raise of a stream that plays keeps it playing at its old
    // rate: only a stream that has not opened fails for want of bandwidth.
    if (c->m_iSata.load() == 2) continue;
    feedbay_setdata_fail(c, 6);
    notify_host(c, IPCHAN_DISCONNECTED, 0, nullptr);
  }
  // fetch_add gives the value before the addition, so only the first refusal since the last
  // admission sees 0 and notifies.
  if (__atomic_fetch_add(&g_iOverloadNotice, 1, __ATOMIC_RELAXED) == 0) {
    LOGI("201211081731 sysnotfy !");
    SysNotify(6, 0x2200, 1);
  }
  return 1;
}

// Every case answers 0 except the bit-rate admission, whose 1 refuses the stream. Single entries
// of chans may be NULL, so each loop has to test them. A flag of 0 means the message holds a
// failure reason in the connecting cases.
int connect_event(TIpChan **chans, int count, int msgId, void *msg, int flag) {
  switch (msgId) {
    case MSG_CONNECT_80:
    case MSG_CONNECT_81:
    case MSG_CONNECT_30D:
      for (int i = 0; i < count; ++i)
        if (chans[i] != nullptr) notify_host(chans[i], IPCHAN_MESSAGE, msgId, msg);
      return 0;
    case MSG_CONNECT_SUCCESS:
      for (int i = 0; i < count; ++i) {
        TIpChan *c = chans[i];
        if (c == nullptr) {
          LOGI("%s %d pIpCh = null!!!", __func__, __LINE__);
          continue;
        }
        // A repeated success for a connected record is skipped, so the host is not told twice and
        // the stored failure reasons stay as they are.
        if (c->m_iSata.load() == 2) {
          LOGI("SKIP PACK %s %d!!!", __func__, __LINE__);
          continue;
        }
        int shown = 1;
        // The exchange from 1 to 0 succeeds for just one thread, so the end of a no-video state is
        // announced once.
        if (c->m_iNoVideo.cas(shown, 0)) {
          auto cb = inner_Cb<int (*)(int, int)>(g_pCbNoVideo);
          if (cb != nullptr) cb(c->m_iLogicNo, 0);  // video is back
        }
        // The state is stored before the host is told, so a callback that looks at the record
        // already finds it connected.
        c->m_iSata.store(2);
        notify_host(c, IPCHAN_CONNECTED, stream_id(c), nullptr);
        feedbay_setcmd_fail(c, 0);
        feedbay_setdata_fail(c, 0);
        debug_connect(c, "MSG_CONNECT_SUCCESS");
      }
      return 0;
    case MSG_CONNECT_ING:
      for (int i = 0; i < count; ++i) {
        TIpChan *c = chans[i];
        if (c == nullptr) continue;
        c->m_iConnectFail.store(3);
        c->m_iSata.store(3);
        // The host is told before clear_connection runs, so during the notice the record still
        // shows the old size and alarm words.
        if (inner_ChanCallback(c) != nullptr) {
          notify_host(c, IPCHAN_DISCONNECTED, stream_id(c), nullptr);
          if (c->m_iSubStreamFlag == 0) main_lost(c);
        }
        clear_connection(c, kFull);
        // With a flag other than 0 the message is not read as a reason and the command reason is
        // reset to 0.
        feedbay_setcmd_fail(c, flag == 0 ? as_int(msg) : 0);
        feedbay_setdata_fail(c, 5);
        debug_connect(c, "MSG_CONNECT_ING");
      }
      return 0;
    case MSG_CONNECT_ERROR:
      for (int i = 0; i < count; ++i) {
        TIpChan *c = chans[i];
        if (c == nullptr) continue;
        // The handle the plug-in gave up. A reconnect stored meanwhile (the
        // host may start one from inside the notice) keeps its own.
        void *lost = c->m_pMchan.load();
        c->m_iConnectFail.store(5);
        c->m_iSata.store(3);
        if (RtMsg_WriteLog != nullptr)
          RtMsg_WriteLog(3, "%s,%d,iNum=%d,pIpCh=%p,m_iLogicNo=%d,ERROR", __func__, __LINE__, count,
                         static_cast<void *>(c), c->m_iLogicNo);
        // Here only the main record tells the host of the loss, while the two connecting cases
        // also report the other streams by their id.
        if (c->m_iSubStreamFlag == 0) {
          notify_host(c, IPCHAN_DISCONNECTED, 0, nullptr);
          main_lost(c);
        }
        clear_connection(c, kError);
        debug_connect(c, "MSG_CONNECT_ERROR");
        c->m_pMchan.cas(lost, nullptr);
      }
      return 0;
    case MSG_DATA_CONNECTING:
      for (int i = 0; i < count; ++i) {
        TIpChan *c = chans[i];
        if (c == nullptr) continue;
        c->m_iConnectFail.store(4);
        c->m_iSata.store(3);
        notify_host(c, IPCHAN_DISCONNECTED, stream_id(c), nullptr);
        clear_connection(c, kData);
        if (flag == 0) feedbay_setdata_fail(c, as_int(msg));
        debug_connect(c, "MSG_DATACONNECT_ING");
      }
      return 0;
    case MSG_VIDEO_HEADER:
      video_header(chans, count, msg);
      return 0;
    case MSG_BITRATE_ADMIT:
      return admit_bitrate(chans, count, msg);
    case MSG_HEART_EXEMPT:
      for (int i = 0; i < count; ++i)
        if (chans[i] != nullptr) chans[i]->m_iHeartExempt.store(1);
      return 0;
    case MSG_LOGON_FAILED:
      for (int i = 0; i < count; ++i) {
        TIpChan *c = chans[i];
        if (c == nullptr) continue;
        c->m_iVideoLoss.store(0);
        feedbay_setcmd_fail(c, as_int(msg));
        feedbay_setdata_fail(c, 5);
        debug_connect(c, "MSG_CONNECT_CMDCONNECT");
        notify_host(c, IPCHAN_MESSAGE, MSG_CMD_FAIL_REASON, as_ptr(c->m_iCmdFailReason.load()));
        // A failed logon of a further stream is copied to its parent, so the main record shows the
        // reason too.
        TIpChan *m = c->m_iSubStreamFlag != 0 ? c->m_pParentChan : nullptr;
        if (m != nullptr) {
          feedbay_setcmd_fail(m, c->m_iCmdFailReason.load());
          feedbay_setdata_fail(m, c->m_iDataFailReason.load());
        }
      }
      return 0;
    case MSG_DATA_CLOSED:
      for (int i = 0; i < count; ++i) {
        if (chans[i] == nullptr) continue;
        feedbay_setdata_fail(chans[i], as_int(msg));
        debug_connect(chans[i], "MSG_CONNECT_DATACONNECT");
      }
      return 0;
    case MSG_PACK_FAILED:
      for (int i = 0; i < count; ++i)
        if (chans[i] != nullptr) feedbay_CbkEventMsg(chans[i]->m_iLogicNo, 0x203, MSG_PACK_FAILED_NOTICE, as_int(msg));
      return 0;
    case CHN_ATTR_IPC_DEVMOEL:
      for (int i = 0; i < count; ++i) {
        if (chans[i] == nullptr) continue;
        // The precision stops the print after 64 bytes, even when the text has no terminator by
        // then.
        LOGI("%s %d i = %d  CHN_ATTR_IPC_DEVMOEL = %.64s ", __func__, __LINE__, i,
             msg ? static_cast<const char *>(msg) : "");
        notify_host(chans[i], IPCHAN_MESSAGE, CHN_ATTR_IPC_DEVMOEL, msg);
      }
      return 0;
    case CHN_ATTR_ACTIVATION_STATE:
      for (int i = 0; i < count; ++i) {
        if (chans[i] == nullptr) continue;
        LOGI("%s %d activatio ", __func__, __LINE__);
        notify_host(chans[i], IPCHAN_MESSAGE, CHN_ATTR_ACTIVATION_STATE, msg);
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// Answers -1 for an id not in the list, which must not be used as an index. The lookups that index
// m_iParam directly pass ids that are listed.
int inner_ParamIndex(int id) {
  for (int i = 0; i < static_cast<int>(sizeof kParamIds / sizeof kParamIds[0]); ++i)
    if (kParamIds[i] == id) return i;
  return -1;
}

void feedbay_setcmd_fail(TIpChan *chan, int reason) {
  if (chan != nullptr) chan->m_iCmdFailReason.store(reason);
}

void feedbay_setdata_fail(TIpChan *chan, int reason) {
  if (chan != nullptr) chan->m_iDataFailReason.store(reason);
}

int inchannel_debug_connect(TIpChan *chan, const char *text) {
  if (chan == nullptr || text == nullptr) return -1;
  LOGI("%s(%d): channel %.3d stream %d, state=%d,%d,%d %s", __func__, __LINE__, chan->m_iChanNo,
       chan->m_iSubStreamFlag, chan->m_iSata.load(), chan->m_iCmdFailReason.load(),
       chan->m_iDataFailReason.load(), text);
  return 0;
}

// Goes straight to the connection handling, without the references and the callback check that
// inchannel_enevt makes. The caller has to keep the records alive for the length of the call.
int inner_ConnectEvent(TIpChan **chans, int count, int msgId, void *msg, int flag) {
  return connect_event(chans, count, msgId, msg, flag);
}

int inchannel_enevt(TIpChan **chans, int count, int kind, int msgId, void *msg, int flag) {
  if (count <= 0 || chans == nullptr || chans[0] == nullptr) return 0;
  // Has to come before any record is followed and lasts until the function returns, so the
  // references cover each handler called below.
  InReport inside(chans, count);
  // The first record stands for the whole report: if it has no host callback, the other records
  // are not served either.
  if (inner_ChanCallback(chans[0]) == nullptr) return 0;
  if (qx_GetLogmanEnable())
    qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO,
                   "%s(%d)20130318$$$$$$$$:_iFlag=%d, _EventID = %d, _MsgID=0x%x, _pMsg=%u,%p",
                   __func__, __LINE__, flag, kind, static_cast<unsigned>(msgId),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(msg)), msg);
  // These id ranges are routed before kind is looked at, so 0x350 goes to the analysis handler
  // whatever its kind. MSG_ALERT_ALARM is left out of the last range and takes the normal path by
  // kind.
  if ((msgId >= 0x350 && msgId <= 0x3ff) || (msgId >= 0x450 && msgId <= 0x4ff) ||
      (msgId >= 0x700 && msgId <= 0x7ff && msgId != MSG_ALERT_ALARM)) {
    feedbay_VCA_Enevt(chans, count, kind, msgId, msg);
    return 0;
  }
  if (msgId >= MSG_ITS_FIRST && msgId <= MSG_ITS_LAST) {
    feedbay_ITS_Enevt(chans, count, kind, msgId, msg);
    return 0;
  }
  if (kind < 0 || kind > 10) return 0;
  // Only this kind passes its handler's answer back, which is how a refused bit rate reaches the
  // plug-in. The others answer 0.
  if (kind == NVS_EVENT_CONNECT) return connect_event(chans, count, msgId, msg, flag);
  inner_ReportEvent(chans, count, kind, msgId, msg, flag);
  return 0;
}

// Passes flag 1, so the connecting messages are not read as failure reasons.
int inchannel_enevt_default(TIpChan **chans, int count, int kind, int msgId, void *msg) {
  return inchannel_enevt(chans, count, kind, msgId, msg, 1);
}

// Passes flag 0: the connecting messages carry a reason number, which ends up in the record's
// failure words.
int inchannel_enevt_qxravlon(TIpChan **chans, int count, int kind, int msgId, void *msg) {
  return inchannel_enevt(chans, count, kind, msgId, msg, 0);
}
