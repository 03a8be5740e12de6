// Event kinds 1 to 10: parameter reports, alarms and alarm settings, talk
// state, serial data, upgrade progress and the kinds that go straight to
// the host. Every record read through a report's value is copied with the
// size its report defines.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "feedbay_internal.h"
#include "qx_log.h"
#include "qxhost.h"
#include "qxhost_datacenter.h"
#include "qxhost_vca.h"

// Takes one device report, picks a handler by its kind, records the value in the channels it was
// given and, depending on the id, passes the report on to the host. inner_ReportEvent is the way
// in, and the helpers above it do the work for one kind each. Serial data takes another path,
// through a ring buffer that a woken task empties. The msg argument is either a number packed into
// the pointer or the address of a record; the id decides which, and for video sizes the flag does
// too.
#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)

namespace {

// Unpacks a number carried in the pointer itself and keeps its low 32 bits. Nothing is
// dereferenced, so callers may compute it before they know whether msg is a number or an address.
int as_int(void *msg) { return static_cast<int>(reinterpret_cast<intptr_t>(msg)); }

// Stream s starts at word 34 * s: the flag is there, the size code at 34 * s + 1 and the text from
// 34 * s + 2. The third stream's flag is therefore w[68] and its code w[69].
struct SizeRecord {
  int32_t w[102];  // three 136-byte stream records: flag, size code, 128-byte text
};
static_assert(sizeof(SizeRecord) == 408, "three-stream video record");

// Sends the report only to channels with a callback, and shifts the id for a sub-stream channel so
// the host can tell the streams apart. An id already at or above MSG_STREAM2_OFFSET is left alone,
// or it would be shifted twice.
void forward(TIpChan **chans, int count, int id, void *msg) {
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr || inner_ChanCallback(c) == nullptr) continue;
    int out = id < MSG_STREAM2_OFFSET && c->m_iSubStreamFlag == 1 ? id + MSG_STREAM2_OFFSET : id;
    LOGI("%s,%d,iSubFlag=0x%x,m_iLogicNo=%d", __func__, __LINE__, c->m_iSubStreamFlag,
         c->m_iLogicNo);
    inner_CallHost(c, IPCHAN_MESSAGE, out, msg);
  }
}

// Unlike forward, this neither looks for a callback nor shifts the id for sub streams; kind and id
// reach the host as given.
void send_all(TIpChan **chans, int count, int kind, int id, void *msg) {
  for (int i = 0; i < count; ++i)
    if (chans[i] != nullptr) inner_CallHost(chans[i], kind, id, msg);
}

// Marks a changed value while the camera's VCA has the say (enable word 1).
void vca_check(TIpChan *c, int mark) {
  if (c->m_iChanNo > 9999) return;
  // The last known word is the starting value, and the cache is refreshed only when the query
  // returns 0.
  int enable = c->m_iVcaEnable.load();
  if (vca_GetChannelEnable(c->m_iLogicNo, &enable) == 0) c->m_iVcaEnable.store(enable);
  if (enable == 1) c->m_iChanged[mark].store(1);
}

// Video size reports of the three streams. false: dropped.
bool video_size(TIpChan **chans, int count, int id, void *msg, int flag, SizeRecord *rec,
                void **out) {
  int code;
  if (flag == 1) {
    code = as_int(msg);
    std::memset(rec, 0, sizeof *rec);
    // A bare code carries no stream, so all three slots get it; flags and texts stay zero from the
    // memset.
    rec->w[1] = rec->w[35] = rec->w[69] = code;
    *out = rec;
  } else {
    if (msg == nullptr) return false;
    // The copy is only for reading the fields here; the host still receives the caller's own
    // record through out.
    std::memcpy(rec, msg, sizeof *rec);
    *out = msg;
    if (rec->w[68] == 1) return true;  // a third-stream report goes on as it is
    code = rec->w[1];
  }
  // Only the main id updates the stored size. The second- and third-stream ids are forwarded
  // without the list check.
  if (id != CHN_ATTR_VIDEO_SIZE) return true;
  // A nonzero result drops the report for all channels: param_report returns at once, so nothing
  // is stored or forwarded.
  if (fb_IsInVideoList(code) != 0) return false;
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr) continue;
    c->m_iVideoSize.store(code);
    LOGI(" %s %d pIpCh->m_iLogicNo = %d m_iVideoSize :%d ", __func__, __LINE__, c->m_iLogicNo, code);
    // The VCA side learns the size from main-stream channels numbered up to 9999 only, paired with
    // the video standard stored last.
    if (c->m_iSubStreamFlag == 0 && c->m_iChanNo <= 9999)
      vca_SetVideoAtt(c->m_iLogicNo, code, c->m_iVideoStd.load());
  }
  return true;
}

// Works in three steps: a switch that runs once per report and may drop it or replace the record,
// a loop that stores the value in each channel, then forward. A case that returns in the first
// switch skips the other two steps.
void param_report(TIpChan **chans, int count, int id, void *msg, int flag) {
  const int v = as_int(msg);
  // Lives here rather than in video_size because fwd may point to it until forward has finished.
  // The host gets a stack address, valid only during its callback.
  SizeRecord rec;
  void *fwd = msg;
  switch (id) {
    case CHN_ATTR_VIDEO_SIZE:
    case MSG_STREAM2_OFFSET + CHN_ATTR_VIDEO_SIZE:
    case MSG_STREAM3_OFFSET + CHN_ATTR_VIDEO_SIZE:
      if (!video_size(chans, count, id, msg, flag, &rec, &fwd)) return;
      break;
    case CHN_ATTR_VIDEO_SIZE_LIST:
    case MSG_STREAM2_OFFSET + CHN_ATTR_VIDEO_SIZE_LIST:
    case MSG_STREAM3_OFFSET + CHN_ATTR_VIDEO_SIZE_LIST:
      if (msg == nullptr) return;
      // With flag 1 the message is a single 128-byte text, which is repeated for the three streams
      // at words 2, 36 and 70. Otherwise it is already a full record and goes on unchanged.
      if (flag == 1) {
        std::memset(&rec, 0, sizeof rec);
        for (int s = 0; s < 3; ++s) {
          char *text = reinterpret_cast<char *>(&rec.w[34 * s + 2]);
          std::memcpy(text, msg, 128);
          // The source may fill all 128 bytes, so the last one is given up for the terminator.
          text[127] = '\0';
        }
        fwd = &rec;
      }
      break;
    case CHN_ATTR_VDEC_STANDARD: {
      int32_t w[3];
      if (msg == nullptr) return;
      std::memcpy(w, msg, sizeof w);
      // A report with both words zero is dropped here, which keeps the earlier decoder values and
      // tells the host nothing.
      if (w[0] == 0 && w[1] == 0) return;
      int venc = fb_GetVencType(w[2]);
      for (int i = 0; i < count; ++i) {
        TIpChan *c = chans[i];
        if (c == nullptr) continue;
        c->m_iDecVenc.store(venc);
        c->m_iDecStd[0].store(w[0]);
        c->m_iDecStd[1].store(w[1]);
      }
      LOGI("%s %d iVencType = %d", __func__, __LINE__, venc);
      break;
    }
    case CHN_ATTR_DZ_REPORT:
      // The break lets the report go on through the channel loop and forward after this extra
      // send.
      send_all(chans, count, IPCHAN_MESSAGE, CHN_ATTR_DZ_TO_HOST, msg);
      break;
    case CHN_ATTR_DZ_PARAM:
      send_all(chans, count, IPCHAN_MESSAGE, CHN_ATTR_DZ_PARAM, msg);
      break;
    case CHN_ATTR_DZ_PARAM_QUERY:
      // The client gets word 1 by value and the address of word 2 in the caller's buffer, not in
      // the local copy.
      if (msg != nullptr) {
        int32_t w[3];
        std::memcpy(w, msg, sizeof w);
        for (int i = 0; i < count; ++i)
          if (chans[i] != nullptr)
            qx_cmd_queryDZParamSndToClient(chans[i]->m_iLogicNo, w[1],
                                           static_cast<int32_t *>(msg) + 2);
      }
      break;
    case CHN_ATTR_PARAM_5201:
    case CHN_ATTR_PARAM_5202:
      LOGI("%s %d _pMsg=%d, iNum=%d", __func__, __LINE__, v, count);
      break;
    default:
      break;
  }
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr) continue;
    // A negative index means the id has no slot in m_iParam. The default case tests for that, but
    // the named cases that use pi do not, so inner_ParamIndex must keep a slot for their ids.
    const int pi = inner_ParamIndex(id);
    switch (id) {
      case CHN_ATTR_INPUT_NORM: c->m_iVideoStd.store(v); break;
      case CHN_ATTR_FRAME_RATE:
        c->m_iFrameRate.store(v);
        c->m_iFrameRateReports.add(1, std::memory_order_release);  // after the rate it announces
        vca_check(c, 0);
        break;
      case CHN_ATTR_IFRAME_RATE: c->m_iIFrameRate.store(v); vca_check(c, 1); break;
      case CHN_ATTR_VIDEO_QUALITY: c->m_iVideoQuality.store(v); vca_check(c, 2); break;
      case CHN_ATTR_ENCODE_TYPE:
        c->m_iParam[pi].store(v);
        vca_check(c, 3);
        break;
      case CHN_ATTR_BIT_RATE: c->m_iBitRate.store(v); vca_check(c, 4); break;
      case CHN_ATTR_AUDIO_ENC_TYPE:
        c->m_iParam[pi].store(v);
        c->m_iAudioEnc.store(v);
        break;
      case MSG_AUDIO_ENCODER: c->m_iAudioEnc.store(v); break;
      case CHN_ATTR_ALERT_TEMPLATE_ENABLE:
        c->m_iParam[pi].store(v);
        vca_SetAlertTemplateEnable(c->m_iLogicNo, 31, 10, v);
        break;
      case CHN_ATTR_VERSION:
        if (msg != nullptr) {
          char text[sizeof c->m_cReport1006] = {};
          // Copies at most one byte less than the field, so the zeroed buffer always ends in a
          // terminator. Storing the whole buffer also clears the tail of a longer earlier text.
          std::memcpy(text, msg, strnlen(static_cast<const char *>(msg), sizeof text - 1));
          qx::StoreEach(c->m_cReport1006, text, sizeof text);
        }
        break;
      case CHN_ATTR_PARAM_54:
        if (msg != nullptr) qx::StoreEach(c->m_cReport54, msg, 64);
        break;
      case CHN_ATTR_INSTANT_BRIGHTNESS:
        if (msg != nullptr) qx::StoreEach(c->m_iReport5001, msg, 6);
        break;
      case CHN_ATTR_PARAM_6003:
        if (msg != nullptr) {
          qx::StoreEach(c->m_iReport6003, msg, 6);
          const int32_t *w = static_cast<const int32_t *>(msg);
          LOGI("%s %d 0x6003 %d %d %d %d %d %d", __func__, __LINE__, w[0], w[1], w[2], w[3], w[4], w[5]);
        }
        break;
      case CHN_ATTR_GUARD_VOLUME:
        if (msg != nullptr) qx::StoreEach(c->m_iReport5100, msg, 2);
        break;
      case CHN_ATTR_VENDOR_LIGHT:
        if (msg != nullptr) qx::StoreEach(c->m_iReport9030, msg, 3);
        break;
      case CHN_ATTR_C2B_WLC:
        if (msg != nullptr) qx::StoreEach(c->m_iReport6004, msg, 4);
        break;
      case CHN_ATTR_VENDOR_HUMAN:
        if (msg != nullptr) qx::StoreEach(c->m_iReport9031, msg, 4);
        break;
      case CHN_ATTR_WATERMARK:
        if (msg != nullptr) {
          qx::StoreEach(c->m_iWatermark, msg, 66);
          // Word 0 of the message is replaced by this channel's own number, in the stored block
          // only; the forwarded record keeps what the device sent.
          c->m_iWatermark[0].store(c->m_iChanNo);
          const auto *w = static_cast<const int32_t *>(msg);
          LOGI("%s %d m_iChn : %d waterenable: %d  makerstr : %.64s", __func__, __LINE__, c->m_iChanNo,
               w[1], reinterpret_cast<const char *>(&w[2]));
        }
        break;
      case MSG_TALK_AENC_LIST:
        if (msg != nullptr) {
          const auto *pairs = static_cast<const int32_t *>(msg);
          // Counts pairs up to a first word of -1, or 40 at most. For {3,1},{5,2},{-1,..} n is 2
          // and four words are stored. The end mark is not stored and older pairs beyond n stay,
          // so readers must go by m_iTalkEncNum.
          int n = 0;
          while (n < 40 && pairs[2 * n] != -1) ++n;
          qx::StoreEach(&c->m_iTalkEncList[0][0], pairs, static_cast<size_t>(n) * 2);
          c->m_iTalkEncNum.store(n, std::memory_order_release);  // after the list it counts
          LOGI("MSG_TALK_AENC_LIST %p %d\n", msg, n);
        }
        break;
      case CHN_ATTR_FUNC_ABILITY:
        if (c->m_iSubStreamFlag == 0) SetIpChnFuncAsData(c->m_iLogicNo, 0, msg);
        break;
      case MSG_CMD_FAIL_REASON:
        if (c->m_iSubStreamFlag == 0) vca_SetNvsParamAllow(c->m_iLogicNo, v);
        break;
      case MSG_DEVICE_TYPE:
        c->m_iIsFishDevice.store(v);
        LOGI("%s %d m_iIsFishDevice = %d", __func__, __LINE__, v);
        break;
      default:
        // Any other id with a slot is kept as a plain number.
        if (pi >= 0) c->m_iParam[pi].store(v);
        break;
    }
  }
  // Comes after the stores, so a host that reads the channel from its callback finds the new
  // value.
  forward(chans, count, id, fwd);
}

// Smart alarm (kind 2).
void smart_alarm(TIpChan **chans, int count, void *msg) {
  if (msg == nullptr) return;
  auto *w = static_cast<int32_t *>(msg);
  const int type = w[2];
  int sub = w[3];
  const int rule = w[4];
  const bool kinds = sub == 9 || sub == 64 || sub == 92;
  if (type == 20 || (type == 4 && kinds)) {
    if (type == 4 && kinds) {
      // Moves the kind to the upper half and puts type 4 in the lower: 9 becomes 0x90004. The low
      // half can then never be 20, so these records take the full 86-word copy below.
      sub = (sub << 16) | 4;
      w[3] = sub;  // the host's forward carries the rewritten record too
    }
    for (int i = 0; i < count; ++i) {
      TIpChan *c = chans[i];
      if (c == nullptr) continue;
      // The host's alarm query reads the block while other reports come.
      qx::Shared<int32_t> *f = c->m_iFaceAlarm;
      if ((sub & 0xffff) == 20) {
        // The exchange yields the former state, so word 20 is 1 only on the step from 0 to 1.
        // States 0, 1, 1, 0 give 1 on the second report and 0 on the third and fourth.
        const int prev = f[0].exchange(w[0]);
        for (int k : {1, 2, 3, 4, 10, 11}) f[k].store(w[k]);
        const int pre = prev == 0 && w[0] == 1 ? 1 : 0;
        f[20].store(pre);
        // When the alarm ends for rule 0, words 12 to 19 are cleared as well.
        if (w[0] == 0 && rule == 0) qx::FillEach(&f[12], 0, 8);
        LOGI("%s: %d   m_iPreState : %d  stat : %d ", __func__, __LINE__, pre, w[0]);
      } else {
        qx::StoreEach(f, w, 86);
      }
      // The host is handed the channel's own block, not a copy, so later reports change what it
      // points to.
      inner_CallHost(c, IPCHAN_MESSAGE, CHN_ATTR_FACE_ALARM_STATE, f);
      LOGI("%s : %d (FACEALM) get ipc alm type : %d  state : %d  ", __func__, __LINE__, sub, w[0]);
    }
  } else if (type == 4) {
    for (int i = 0; i < count; ++i) {
      TIpChan *c = chans[i];
      // The limits protect the indexes into the state and count tables. A record outside them is
      // not stored but still reaches the host below.
      if (c == nullptr || rule < 0 || rule > 13 || sub < 0 || sub > 98) continue;
      // The VCA rule alarm objects read the cells from the host's thread.
      int cell = w[0];
      // Packs three values into one cell: w[0] = 1, w[85] = 2 and w[5] = 3 give 0x30201.
      if (sub == 62) cell |= (w[85] << 8) | (w[5] << 16);
      c->m_iSmartState[rule][sub].store(cell);
      // Tests w[0], not the packed cell, and counts each report with a positive state, repeats
      // included.
      if (w[0] > 0) c->m_iSmartCount[rule][sub].add(1);
      LOGI("%s %d rule %d sub %d state 0x%x", __func__, __LINE__, rule, sub, cell);
    }
  }
  // Runs for every type, also after the face alarm message above.
  send_all(chans, count, IPCHAN_MESSAGE, MSG_SMART_ALARM_TO_HOST, msg);
}

// Ids in the first switch go straight to the host and leave no trace in the channel. The second
// switch stores the value, and only some of its cases call the host.
void alarm_report(TIpChan **chans, int count, int id, void *msg) {
  const int v = as_int(msg);
  switch (id) {
    case CHN_ATTR_SMART_ALARM:
      smart_alarm(chans, count, msg);
      return;
    case CHN_ATTR_ALARM_NOTICE:
      send_all(chans, count, IPCHAN_MESSAGE, MSG_ALARM_NOTICE_TO_HOST, msg);
      return;
    case CHN_ATTR_MOTION_THRESHOLD:
    case CHN_ATTR_MOTION_AREA:
    case CHN_ATTR_PARAM_203:
    case CHN_ATTR_VLOST_ENABLE:
    case CHN_ATTR_PARAM_230:
    case CHN_ATTR_SMT_ENC:
    case CHN_ATTR_SMT_IMAGE:
    case CHN_ATTR_SMT_SCENE:
      send_all(chans, count, IPCHAN_MESSAGE, id, msg);
      return;
    default:
      break;
  }
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr) continue;
    switch (id) {
      case CHN_ATTR_MOTION_ENABLE:
        c->m_iMDAlarmEnable.store(v);
        LOGI("%s, %d, MSG_MDALARM_ENABLE pIpCh->m_iMDAlarmEnable = %d ", __func__, __LINE__, v);
        inner_CallHost(c, IPCHAN_MESSAGE, CHN_ATTR_MOTION_ENABLE, msg);
        break;
      case CHN_ATTR_MD_CAR_ENABLE:
        c->m_iSet205.store(v);
        inner_CallHost(c, IPCHAN_MESSAGE, CHN_ATTR_MD_CAR_ENABLE, msg);
        break;
      case CHN_ATTR_ALARM_IN_ENABLE: c->m_iSet220.store(v); break;
      case CHN_ATTR_ALARM_IN_LEVEL: {
        c->m_iSet221.store(v);
        // The pair lives only for the call.
        intptr_t pair[2] = {v, reinterpret_cast<intptr_t>(inner_AlarmInObject(c))};
        inner_CallHost(c, IPCHAN_MESSAGE, MSG_ALARM_IN_OBJECT, pair);
        break;
      }
      case CHN_ATTR_ALARM_IN_STATE: c->m_iAlarmIn.store(v); break;
      case CHN_ATTR_MOTION_STATE: c->m_iMotion.store(v); break;
      case CHN_ATTR_VLOST_STATE: c->m_iVideoLoss.store(v); break;
      case CHN_ATTR_VEHICLE_MOTION_STATE: c->m_iVehicleMotion.store(v); break;
      case CHN_ATTR_COVER_STATE: c->m_iVideoCover.store(v); break;
      case CHN_ATTR_ALARM_WORD_258: c->m_iAlarm258.store(v); break;
      case CHN_ATTR_ALARM_WORD_259: c->m_iAlarm259.store(v); break;
      case MSG_ALERT_ALARM:
        if (msg != nullptr) qx::StoreEach(c->m_iAlertAlarm, msg, 6);
        LOGI(" %s : %d (ALERTALM)  m_iLogicNo : %d  %p  istat = %d ", __func__, __LINE__,
             c->m_iLogicNo, msg, c->m_iAlertAlarm[0].load());
        break;
      default:
        // The id is the same for all channels, so an unknown one ends the whole loop.
        return;
    }
  }
}

void talk_report(TIpChan **chans, int count, int id, void *msg) {
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr) continue;
    if (id == MSG_TALK_CONNECTED) {
      // Only a channel in state 2 moves to 1, so a connect report that arrives in another state
      // changes nothing.
      int asked = 2;
      c->m_iTalkState.cas(asked, 1, std::memory_order_acq_rel);
    } else if (id == MSG_TALK_ERROR) {
      // Ends the talk before telling the host, so the callback does not run ahead of the cleanup.
      inner_TalkEnd(c);
      LOGI("%s, %d, MSG_TALK_ERROR", __func__, __LINE__);
      inner_CallHost(c, IPCHAN_MESSAGE, MSG_TALK_ERROR, msg);
    }
  }
}

// One serial-data report becomes one whole 100-byte record in the ring.
void serial_report(TIpChan **chans, int id, void *msg) {
  if (id != MSG_SERIAL_DATA || msg == nullptr || chans[0] == nullptr ||
      inner_Cb<void *>(gIpChanMan.m_pCbSerial) == nullptr)
    return;
  NvsComData rep;
  std::memcpy(&rep, msg, sizeof rep);
  // The length must fit the record's data field. Zero is allowed even without a data pointer and
  // gives a record with no payload.
  if (rep.m_iLength < 0 || rep.m_iLength > FEEDBAY_COM_DATA_MAX ||
      (rep.m_iLength > 0 && rep.m_pData == nullptr))
    return;
  ComDataRecord r;
  // The record is written at full size whatever its length, so the unused tail must be zero rather
  // than stack contents.
  std::memset(&r, 0, sizeof r);
  r.m_iChn = chans[0]->m_iChanNo;
  r.m_iComId = rep.m_iComId;
  r.m_iLength = rep.m_iLength;
  std::memcpy(r.m_cData, rep.m_pData, static_cast<size_t>(rep.m_iLength));
  // Read once, so the null test and the write use the same pointer.
  void *ring = g_ptComDataRingBuf;
  if (ring == nullptr) return;
  ringbuf_Write(sizeof r, &r, ring);
  // Wakes the sender after the write, so that it finds the record waiting.
  inner_ComWake();
  LOGI("%s,%d, TaskSendComDataToApp ptComDataRingBuf:%p, chn:%d, comId:%d, length:%d", __func__,
       __LINE__, ring, r.m_iChn, r.m_iComId, r.m_iLength);
}

}  // namespace

// Only parameter reports use flag. Serial data and kind 7 look at the first channel alone; the
// other kinds go through the whole array.
void inner_ReportEvent(TIpChan **chans, int count, int kind, int id, void *msg, int flag) {
  switch (kind) {
    case NVS_EVENT_PARAM: param_report(chans, count, id, msg, flag); break;
    case NVS_EVENT_ALARM: alarm_report(chans, count, id, msg); break;
    case NVS_EVENT_TALK: talk_report(chans, count, id, msg); break;
    case NVS_EVENT_SERIAL: serial_report(chans, id, msg); break;
    case NVS_EVENT_UPGRADE:
      if (id != MSG_UPGRADE_PROGRESS) break;
      for (int i = 0; i < count; ++i) {
        if (chans[i] == nullptr) continue;
        // The time goes in before the progress it belongs to.
        chans[i]->m_iUpgradeTime.store(fb_get_uptime());
        chans[i]->m_iUpgrade.store(as_int(msg));
      }
      break;
    case NVS_EVENT_TO_HOST: send_all(chans, count, 3, id, msg); break;
    case 7:
      if (id == MSG_TO_HOST_F000C) inner_CallHost(chans[0], 2, id, msg);
      break;
    case 8:
    case 9:
      for (int i = 0; i < count; ++i) {
        // Channels without a callback are skipped before the log line, so the log shows only
        // reports passed to inner_CallHost.
        if (chans[i] == nullptr || inner_ChanCallback(chans[i]) == nullptr) continue;
        LOGI("iMsgID = %d", id);
        inner_CallHost(chans[i], kind == 8 ? 0x201 : 0x202, id, msg);
      }
      break;
    // The incoming id is ignored; the host sees MSG_TO_HOST_100B in its place.
    case 10: send_all(chans, count, IPCHAN_MESSAGE, MSG_TO_HOST_100B, msg); break;
    default: break;
  }
}
