// Stream, connection and activation settings: the video size by the
// channel's protocol, the stream password encoded before it leaves the
// manager, the second stream's connection text, the channel information,
// the directory servers and the activation of a factory-new camera.
#include <cstring>

#include "feedbay_internal.h"
#include "qx_log.h"
#include "qx_md5.h"

#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)
#define LOGE(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, __VA_ARGS__) : -1)

namespace {

constexpr uint32_t kCorridorBits = 0xC0000000u;
constexpr int kMaxStreamPassword = 45;  // its base64 text and NUL fill 64 bytes
constexpr int kTooLong = -3;

// The plug-in and handle of a connected channel, held for the call.
bool connected(const SlotLink &l) { return l && l.rec->m_iSata.load() == 2; }

int video_size(TIpChan *c, void *value, bool second) {
  auto *rec = static_cast<unsigned char *>(value);
  uint32_t size;
  std::memcpy(&size, rec + 4, sizeof size);
  if ((size & kCorridorBits) == kCorridorBits) {
    LOGI("%s(%d) \n", "inner_SetCorVideoSize", __LINE__);
    CorridorSize cor{c->m_iLogicNo, c->m_iSubStreamFlag, size};
    SlotLink l(c);
    int r = connected(l) ? feedbay_module_SetAttribute(l.module, l.handle, CHN_ATTR_CORRIDOR_SIZE, &cor) : -1;
    LOGI("%s(%d) iRet = %d \n", "inner_SetCorVideoSize", __LINE__, r);
    LOGI("%s %d iMsgID = %d m_iLogicChn = %d m_iStreamType = %d m_uiCorVideosize = %u "
         "m_iSubStreamFlag = %d iRet = %d !!!!\n ",
         __func__, __LINE__, 0, cor.m_iLogicChn, cor.m_iStreamType, cor.m_uiCorVideosize,
         c->m_iSubStreamFlag, r);
    return r;
  }
  if (second) {
    // The caller's own record carries the second-stream mark from now on.
    size |= CHN_ATTR_STREAM2_BIT;
    std::memcpy(rec + 4, &size, sizeof size);
  }
  LOGI("%s(%d)", "inner_SetVideoSize", __LINE__);
  int r = -1;
  SlotLink l(c);
  if (connected(l)) {
    LOGI("%s(%d), videosize = %d", "inner_SetVideoSize", __LINE__,
         static_cast<int>(size & ~CHN_ATTR_STREAM2_BIT));
    // The private protocol reads the whole three-stream record.
    void *arg = inner_ServerType(c) == NVS_MODULE_PRIVATE
                    ? value
                    : reinterpret_cast<void *>(static_cast<intptr_t>(static_cast<int32_t>(size)));
    r = feedbay_module_SetVideoSize(l.module, l.handle, arg);
  }
  LOGI("%s %d iMsgID = %d iVideoSize = %d iRet = %d pIpChan = %p m_iStreamType = %d !!!!\n ",
       __func__, __LINE__, 0, static_cast<int>(size), r, static_cast<void *>(c), c->m_iSubStreamFlag);
  return r;
}

int stream_password(TIpChan *c, void *value) {
  LOGI("%s, %d, start", "Inner_Set_Encrypt", __LINE__);
  SlotLink l(c);
  if (!connected(l) || l.module->module_SetEncrypt == nullptr || value == nullptr) return -1;
  LOGI("pIpChan->m_iLogicNo ==%d\n", c->m_iLogicNo);
  LOGI("pIpChan->m_TChannel.m_iChn ==%d\n", c->m_iHostChanNo);
  const char *text = static_cast<const char *>(value);
  const size_t length = strnlen(text, kMaxStreamPassword + 1);
  if (length > static_cast<size_t>(kMaxStreamPassword)) {
    LOGE("%s, %d, password longer than %d bytes refused", "Inner_Set_Encrypt", __LINE__,
         kMaxStreamPassword);
    return kTooLong;
  }
  char encoded[64] = {};
  int encodedLength = 0;
  base64_encode(encoded, &encodedLength, text, static_cast<int>(length));
  int r = feedbay_module_SetEncrypt(l.module, l.handle, encoded);
  std::memset(encoded, 0, sizeof encoded);
  return r;
}

// Copies a carrier field into the fixed-width field of the sub-stream text.
void put_part(char *text, int from, int width, const char *src, size_t srcSize) {
  size_t n = strnlen(src, srcSize);
  if (n > static_cast<size_t>(width)) n = width;
  std::memcpy(text + from, src, n);
}

// The new text, and a running second stream reconnected with it; the
// connection lock held.
int sub_stream_held(TIpChan *c, const char (&text)[256]) {
  qx::StoreEach(c->m_cSubStream, text, sizeof text);
  TIpChan *s = c->m_pSIpChan.load();
  if (s == nullptr) return 0;
  NvsModule *m = c->m_pModule.load();
  qx::StoreEach(s->m_cSubStream, text, sizeof text);
  inner_Disconnect(s);
  s->m_iSata.store(0);
  feedbay_setcmd_fail(s, 0);
  TNVSITEM item;
  {
    FieldLock f(c);
    TNVSITEM &own = s->m_FeedbayMsg;
    inner_SubStreamPart(text, 0, own.m_serIP, sizeof own.m_serIP);
    inner_SubStreamPart(text, 1, own.m_serProxy, sizeof own.m_serProxy);
    inner_SubStreamPart(text, 2, own.m_strVdecPsw, sizeof own.m_strVdecPsw);
    item = own;
  }
  s->m_iTalkEncNum.store(0);
  s->m_pMchan.store(feedbay_module_Connect(m, &item, s));
  LOGI("%s,%d, pIpChan->m_pSIpChan = %p, IP = %s", "inner_SetpSubRtsprul", __LINE__, static_cast<void *>(s),
       item.m_serIP);
  std::memset(&item, 0, sizeof item);
  return 0;
}

int sub_stream(TIpChan *c, void *value) {
  if (value == nullptr) return -1;
  const auto *carrier = static_cast<const TIpChanInfor *>(value);
  struct Text {
    char t[256];
  } text{};
  put_part(text.t, 0, 39, carrier->m_strIp, sizeof carrier->m_strIp);
  put_part(text.t, 39, 39, carrier->m_strProxy, sizeof carrier->m_strProxy);
  put_part(text.t, 78, 20, carrier->m_strVdecPsw, sizeof carrier->m_strVdecPsw);
  TIpChan *main = inner_MainOf(c);
  return inner_ConnRun(main, [main, text] { return main->m_iDestroyed.load() ? 0 : sub_stream_held(main, text.t); }, 0);
}

int directory_servers(int id, void *value) {
  if (value == nullptr) return 0;
  DdnsPair pair;
  inner_DdnsPairOf(static_cast<const TIpChanInitPara *>(value), &pair);
  inner_SetModule(id == CHN_ATTR_DDNS ? 0 : 3, &pair);
  std::memset(&pair, 0, sizeof pair);
  return 0;
}

}  // namespace

int inner_Active_Ipc(TIpChan *chan, void *record) {
  LOGI("%s %d ", __func__, __LINE__);
  if (chan == nullptr || record == nullptr) return -1;
  int32_t type;
  std::memcpy(&type, static_cast<const char *>(record) + offsetof(TIpChanInfor, m_iServerType),
              sizeof type);
  if (static_cast<uint32_t>(type) > 9) return -1;
  // A name or password that fills its field has lost its end somewhere:
  // refused, never sent cut.
  const auto *info = static_cast<const TIpChanInfor *>(record);
  if (strnlen(info->m_strUserName, sizeof info->m_strUserName) >= sizeof info->m_strUserName ||
      strnlen(info->m_strUserPsw, sizeof info->m_strUserPsw) >= sizeof info->m_strUserPsw) {
    LOGE("%s %d activation refused: user name or password longer than %zu characters", __func__, __LINE__,
         sizeof info->m_strUserPsw - 1);
    return -1;
  }
  LOGI("%s %d iServerType = %d \n", __func__, __LINE__, type);
  // The plug-in the request names answers it; the channel keeps its own
  // plug-in, whose handle no other plug-in could use.
  NvsModule *m = type < gIpChanMan.m_iModuleNum ? gIpChanMan.m_pModule[type] : nullptr;
  if (m == nullptr) return -1;
  int r = feedbay_module_DoCmd(m, nullptr, NVS_CMD_ACTIVATE, record);
  LOGI("%s %d iRet = %d ", __func__, __LINE__, r);
  return r;
}

int inner_StreamSetting(TIpChan *c, int id, void *value, bool second, bool *own) {
  *own = true;
  switch (id) {
    case CHN_ATTR_VIDEO_SIZE:
      if (value == nullptr) {
        *own = false;
        return 0;
      }
      return video_size(c, value, second);
    case CHN_ATTR_CHANNEL_INFO:
      return value != nullptr ? inner_SetFeedbayInfor(c, static_cast<const TIpChanInfor *>(value)) : -1;
    case CHN_ATTR_DDNS:
    case CHN_ATTR_DDNS3:
      return directory_servers(id, value);
    case CHN_ATTR_SUB_STREAM:
      return sub_stream(c, value);
    default:
      break;
  }
  *own = false;
  switch (id) {
    case CHN_ATTR_STREAM_PASSWORD: {
      // A password that cannot be sent at all is a caller's error the host
      // must see; other failures end as every setting does.
      int r = stream_password(c, value);
      *own = r == kTooLong;
      return r == kTooLong ? -1 : r;
    }
    case CHN_ATTR_CHANNEL_INFO_SET:
      return value != nullptr ? inner_SetFeedbayInfor(c, static_cast<const TIpChanInfor *>(value)) : -1;
    case CHN_ATTR_ACTIVATE:
      // -2 here would read as "not a stream setting": every answer but the
      // plug-in's 0 (a refusal, no answer) is one failure.
      return inner_Active_Ipc(c, value) == 0 ? 0 : -1;
    default: return -2;
  }
}
