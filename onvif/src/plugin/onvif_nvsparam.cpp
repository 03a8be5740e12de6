// Device table and channel objects: row selection, binding of manager
// channels, release.
#define ONVIF_SRC "onvif_nvsparam"
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include <mutex>
#include <string>

#include "plugin/onvif_core.h"
#include "plugin/onvif_events.h"
#include "plugin/onvif_report.h"
#include "plugin/rtsp_client.h"
#include "plugkit/report_gate.h"
#include "vendor/seetong.h"

namespace onvif {

extern std::mutex g_onvifBindListLock;

namespace {

TNvsItemCtrl g_rows[ONVIF_MAX_ROWS];
// Numbers the bindings of manager channels to objects, under the bind-list
// lock (0 is never one).
unsigned g_uBindings = 0;
// One bind at a time finds or sets up its device's row: two binds of new
// cameras at once would both take the same free row. Taken before a row
// lock and the table lock, by the binds alone.
std::mutex g_rowClaim;

struct TableLock {
  TableLock() { pthread_mutex_lock(&g_tNvsItemCtrl.mutex); }
  ~TableLock() { pthread_mutex_unlock(&g_tNvsItemCtrl.mutex); }
};

bool Has(const char *text, const char *needle) { return strstr(text, needle) != nullptr; }

std::string FullUrl(const TNVSITEM *it) {
  std::string u(it->m_serIP, strnlen(it->m_serIP, sizeof(it->m_serIP)));
  u.append(it->m_serProxy, strnlen(it->m_serProxy, sizeof(it->m_serProxy)));
  u.append(it->m_strVdecPsw, strnlen(it->m_strVdecPsw, sizeof(it->m_strVdecPsw)));
  return u;
}

// The text at byte 320 of a record ("####" sources keep their URL there).
std::string Url320(const TNVSITEM *it) {
  const char *p = reinterpret_cast<const char *>(it) + 320;
  size_t room = sizeof(TNVSITEM) - 320;
  return std::string(p, strnlen(p, room < 256 ? room : 256));
}

bool SameAddr(const char *a, const char *b) {
  unsigned char x[16] = {0}, y[16] = {0};
  int fa = IsIpv4(a) ? AF_INET : (IsIpv6(a) ? AF_INET6 : 0);
  int fb = IsIpv4(b) ? AF_INET : (IsIpv6(b) ? AF_INET6 : 0);
  if (!fa || !fb || fa != fb) return false;
  if (inet_pton(fa, a, x) != 1 || inet_pton(fb, b, y) != 1) return false;
  return memcmp(x, y, 16) == 0;
}

void *TaggedAlloc(size_t n) { return PoolMalloc(n); }

}  // namespace

int g_TNvsItemCtrl_num = 0;
std::atomic<int> g_iConnecting{0};
std::atomic<int> g_iConnectWait{0};

void NvsTableInit(int rows) {
  TableLock lock;
  if (!g_tNvsItemCtrl.rows) {
    for (TNvsItemCtrl &r : g_rows) {
      memset(&r, 0, sizeof(r));
      GuardInit(&r.m_tLock);
    }
    g_tNvsItemCtrl.rows = g_rows;
  }
  __atomic_store_n(&g_tNvsItemCtrl.count, rows < 0 ? 0 : (rows > ONVIF_MAX_ROWS ? ONVIF_MAX_ROWS : rows),
                   __ATOMIC_RELAXED);
}

// Also read without the table lock (the loops, the status dump).
int NvsTableRows(void) { return __atomic_load_n(&g_tNvsItemCtrl.count, __ATOMIC_RELAXED); }

void MaskedUri(const char *uri, char *out, int size) { RtspMaskUrl(uri, out, size); }

void InitVChannel(TVChan *chan) {
  if (!chan) return;
  memset(chan, 0, sizeof(*chan));
  TVideoParam *v = &chan->m_tVideoParam;
  v->m_OsdChanTitle.m_iColor = 0xFFFFFF;
  v->m_OsdTime.m_iColor = 0xFFFFFF;
  StrlCpy(v->m_OsdTitleToken, "No_OSDToken", sizeof(v->m_OsdTitleToken));
  for (int i = 0; i < ONVIF_TEXT_LAYERS; ++i) {
    v->m_OsdText[i].m_iColor = 0xFFFFFF;
    StrlCpy(v->m_OsdTextToken[i], "No_OSDToken", sizeof(v->m_OsdTextToken[i]));
  }
  OnvifMediaInit(chan);
  chan->m_iH264Pt = chan->m_iH265Pt = -1;
  SetLastFrameTime(chan, -1);
  for (int &e : v->m_iAEncList) e = -1;
  for (int &e : v->m_iAudioSampleList) e = -1;
  GuardInit(&chan->m_tLock);
}

void ResetVChannel(TVChan *chan) {
  if (!chan) return;
  RtspDisConnectVideo(chan);
  OnvifMediaReset(chan);
  TVideoParam *v = &chan->m_tVideoParam;
  ++chan->m_uResets;
  SetConnectState(chan, 0);
  SetLastFrameTime(chan, -1);
  chan->m_iParamPending = 0;
  v->m_iAudioSample = 0;
  v->m_iAEnc = 0;
  v->m_iFrameRateList = 0;
  v->m_iVideoSize = v->m_iWidth = v->m_iHeight = -1;
  v->m_iVideoList[0] = -1;
  for (int &e : v->m_iAEncList) e = -1;
  for (int &e : v->m_iAudioSampleList) e = -1;
  v->m_iAlarmInputEnable = v->m_iAlarmVideoLostEnable = v->m_iAlarmVideoCoverEnable = 0;
  v->m_iMotionDetectEnable = 0;
  ONVIF_LOG(ONVIF_LOG_INFO, " %p ptVChan->m_tVideoParam.m_iMotionDetectEnable = QX_FALSE!\n", static_cast<void *>(chan));
  chan->m_tEventManager.m_iEventThread = 0;
  chan->m_tEventManager.m_iPullMessagesSpt = 0;
  chan->m_tEventManager.m_iBaseNotifySpt = 0;
  chan->m_iMediaFlag &= ~ONVIF_MEDIA_RECONNECT;
  v->m_iOsdTitleEnable = 0;
  v->m_OsdChanTitle.m_iLeft = v->m_OsdChanTitle.m_iTop = 0;
  v->m_OsdChanTitle.m_iColor = 0xFFFFFF;
  v->m_OsdChanTitle.m_strText[0] = 0;
  StrlCpy(v->m_OsdTitleToken, "No_OSDToken", sizeof(v->m_OsdTitleToken));
  v->m_iOsdTimeEnable = 0;
  v->m_OsdTime.m_iLeft = v->m_OsdTime.m_iTop = 0;
  v->m_OsdTime.m_iColor = 0xFFFFFF;
  v->m_OsdTime.m_iFormate = 0;
  v->m_cOsdType = 0;
  for (int i = 0; i < ONVIF_TEXT_LAYERS; ++i) {
    v->m_OsdText[i].m_iLeft = v->m_OsdText[i].m_iTop = v->m_OsdText[i].m_iLayNo = 0;
    v->m_OsdText[i].m_iColor = 0xFFFFFF;
    v->m_OsdText[i].m_strText[0] = 0;
    StrlCpy(v->m_OsdTextToken[i], "No_OSDToken", sizeof(v->m_OsdTextToken[i]));
  }
  chan->m_iCapbility = chan->m_iCapbility2 = 0;
  chan->m_iH264Pt = chan->m_iH265Pt = -1;
}

int NvsIsUsed(const TNVSITEM *item, const TNVSITEM *row) {
  if (!item || !row) return -1;
  if (item->m_iCoonectMod != row->m_iCoonectMod) return -1;
  if (item->m_iCoonectMod >= 2 && item->m_iCoonectMod != 3) {
    if (strncmp(item->m_serName, row->m_serName, sizeof(item->m_serName)) != 0) return -1;
  } else {
    bool itemMark = Has(item->m_serIP, "####"), rowMark = Has(row->m_serIP, "####");
    if (itemMark && rowMark) {
      if (Url320(item) != Url320(row)) return -1;
    } else if (Has(item->m_serIP, "rtsp://")) {
      if (!Has(row->m_serIP, "rtsp://") || FullUrl(item) != FullUrl(row)) return -1;
    } else if (itemMark || Has(row->m_serIP, "rtsp://")) {
      return -1;
    } else if (item->m_iCoonectMod == 1) {
      if (strncmp(item->m_strRtspUrl, row->m_strRtspUrl, sizeof(item->m_strRtspUrl)) != 0) return -1;
    } else {
      if (!SameAddr(item->m_serIP, row->m_serIP)) {
        if (!IsIpv4(item->m_serIP) && !IsIpv6(item->m_serIP))
          ONVIF_LOG(ONVIF_LOG_ERROR, "address %s is not an address\n", item->m_serIP);
        return -1;
      }
      if (item->m_serProxy[0] && !SameAddr(item->m_serProxy, row->m_serProxy)) return -1;
    }
    if (row->m_iType != 3 && item->m_iPort != row->m_iPort) return -1;
  }
  if (strncmp(item->m_strUserName, row->m_strUserName, sizeof(item->m_strUserName)) != 0 ||
      strncmp(item->m_strUserPsw, row->m_strUserPsw, sizeof(item->m_strUserPsw)) != 0 ||
      item->m_serNetmode != row->m_serNetmode)
    return -1;
  return 0;
}

int GetNvsItem(const TNVSITEM *item, TNvsItemCtrl **out) {
  if (!item || !out) return -1;
  std::lock_guard<std::mutex> claim(g_rowClaim);
  int rows = NvsTableRows();
  int match = -1, released = -1, freeRow = -1;
  {
    TableLock lock;
    for (int i = 0; i < rows; ++i) {
      TNvsItemCtrl *r = &g_rows[i];
      if (r->m_ptNvsInfo && r->m_iIsUse > 0) {
        if (NvsIsUsed(item, r->m_ptNvsInfo) == 0) {
          match = i;
          break;
        }
      } else if (r->m_ptNvsItem && r->m_iIsUse <= 0 && r->m_iChanMap <= 0) {
        // a released row: its records stay for reuse
        if (released < 0) released = i;
      } else if (!r->m_ptNvsInfo && !r->m_ptNvsItem && freeRow < 0) {
        freeRow = i;
      }
    }
  }
  int idx = match >= 0 ? match : (released >= 0 ? released : freeRow);
  if (idx < 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "g_tNvsItemCtrl is full\n");
    return -1;
  }
  TNvsItemCtrl *row = &g_rows[idx];
  if (match >= 0 && item->m_serChan >= 16) return -1;
  if (match < 0) {
    GuardHold hold(&row->m_tLock);
    TNvsCtrl *nvs = row->m_ptNvsItem;
    if (!nvs) {
      nvs = static_cast<TNvsCtrl *>(calloc(1, sizeof(TNvsCtrl)));
      if (!nvs) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "malloc error\n");
        return -1;
      }
      g_TNvsItemCtrl_num++;
      pthread_mutex_init(&nvs->m_tTalkGuard.m_tMutex, nullptr);
      pthread_mutex_init(&nvs->m_tSeetongLock, nullptr);
      if (ProfilesInit(&nvs->m_tOnvifCfg) != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "InitNvs error\n");
      nvs->m_iItemIndex = idx;
      // Read without the row's lock by NvsCredentialsCopy, to find the row.
      __atomic_store_n(&row->m_ptNvsItem, nvs, __ATOMIC_RELEASE);
    } else {
      // A reused record keeps its channel objects (other threads may still
      // hold them) and its cache; only the connection part starts afresh.
      nvs->m_iCapbility = nvs->m_iCapbility2 = 0;
      __atomic_store_n(&nvs->m_iMaxVideoSize, 0, __ATOMIC_RELAXED);  // streams write it under their own locks
    }
    nvs->m_iChanNum = 32;
    size_t n = sizeof(TNVSITEM);
    if (Has(item->m_serIP, "####") && item->m_iCoonectMod != 1) n = 576;
    memcpy(&nvs->m_tNvsInfo, item, n);
    StrlCpy(nvs->m_pcConnectIp, item->m_serIP, sizeof(nvs->m_pcConnectIp));
    nvs->m_iConnectPort = item->m_iPort;
    NvsPublishAddress(nvs);
    if (item->m_iCoonectMod == 1) {
      if (item->m_iType == 3) nvs->m_iNvsType = 1;
      else {
        if (item->m_iType != 1) ONVIF_LOG(ONVIF_LOG_ERROR, "ptNvsItem->m_iType error = %d\n", item->m_iType);
        nvs->m_iNvsType = 0;
      }
    } else {
      nvs->m_iNvsType = (Has(item->m_serIP, "rtsp://") || Has(item->m_serIP, "####")) ? 1 : 0;
    }
  }
  {
    TableLock lock;
    if (row->m_iChanMap < 1) {
      row->m_iChanMap = 0;
      row->m_iIsUse = 1;
      SetRowLogonState(row, ONVIF_LOGON_WANTED);
      row->m_iNeedLogon = 1;
    }
    row->m_iChanMap++;
    if (!row->m_ptNvsInfo) {
      row->m_ptNvsInfo = static_cast<TNVSITEM *>(TaggedAlloc(sizeof(TNVSITEM)));
      if (!row->m_ptNvsInfo) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "ONVIF_ALLOC ERROR\n");
        row->m_iChanMap--;
        return -1;
      }
    }
    memcpy(row->m_ptNvsInfo, item, sizeof(TNVSITEM));
  }
  TNvsCtrl *nvs = row->m_ptNvsItem;
  int ch = item->m_serChan;
  // Two binds of one camera channel may come at once (the host's connect and
  // the manager's restart of a sub stream): a slot is made and published
  // once, under the table lock, so both bind the object every thread sees.
  TableLock lock;
  TVChan **slots[2] = {&nvs->m_ptMainChan[ch], &nvs->m_ptSubChan[ch]};
  for (TVChan **slot : slots) {
    if (*slot) continue;
    TVChan *c = static_cast<TVChan *>(calloc(1, sizeof(TVChan)));
    if (!c) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "calloc error\n");
      continue;
    }
    InitVChannel(c);
    c->m_ptItem = row;
    c->m_iChan = ch;
    c->m_iStream = slot == slots[0] ? 0 : 1;
    __atomic_store_n(slot, c, __ATOMIC_RELEASE);  // the threads read it with ChanSlot
  }
  *out = row;
  return 0;
}

// Takes back one count of a row (a failed bind after GetNvsItem).
static void RowPut(TNvsItemCtrl *row) {
  TableLock lock;
  if (--row->m_iChanMap <= 0) {
    row->m_iChanMap = 0;
    row->m_iIsUse = 0;
    SetRowLogonState(row, ONVIF_LOGON_IDLE);
    row->m_iNeedLogon = 0;
    PoolFree(row->m_ptNvsInfo);
    row->m_ptNvsInfo = nullptr;
  }
}

int BindVChannel(TVChan *chan, const TNVSITEM *item, TIpChan *ipChan) {
  if (!chan) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "ptVChan = NULL error!\n");
    return -1;
  }
  TVChan *sub = chan->m_iStream == 0 ? GetSubVChannel(chan) : nullptr;
  GuardHold hold(&chan->m_tLock);
  if (chan->m_iIpChanNum >= ONVIF_MAX_BOUND) return -1;
  for (int i = 0; i < chan->m_iIpChanNum; ++i)
    if (chan->m_ptIpChan[i] == ipChan) return -1;  // bound already
  int aRtp = 0, aRtcp = 0, vRtp = 0, vRtcp = 0;
  char group[64] = {0};
  if (item->m_serNetmode == 2) {
    StrlCpy(group, item->m_serMultIP, sizeof(group));
    if (!group[0]) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "there is no multicast IP!\n");
      return -1;
    }
    if (is_valid_multi(group) < 1) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "the multiIP is illegal!\n");
      return -1;
    }
    int s = item->m_serStream;
    int b = item->m_iMultPort + 4 * s;
    vRtp = b;
    vRtcp = b + 1 + 4 * s;
    aRtp = b + 2 + 4 * s;
    aRtcp = b + 3 + 4 * s;
    // The first binding claims the ports; later ones share the stream.
    if (chan->m_iIpChanNum == 0) {
      for (int p : {vRtp, vRtcp, aRtp, aRtcp}) {
        if (CheckUdpPort(p) != 0) {
          ONVIF_LOG(ONVIF_LOG_ERROR, "the port is already bind !\n");
          return -1;
        }
      }
    }
  }
  if (chan->m_iIpChanNum == 0 && chan->m_iStream == 0) {
    if (!sub) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "ptSubVChan = NULL error!\n");
      return -1;
    }
    GuardHold subHold(&sub->m_tLock);
    sub->m_tVideoParam.m_iVideoList[0] = -1;
  }
  // The object's channel and stream are its place in the device (set when it
  // is made, before it is published): the logon and the refresh read them
  // holding other locks, so they are never written again.
  SetConnectType(chan, item->m_serNetmode);
  chan->m_iARtpPort = aRtp;
  chan->m_iARtcpPort = aRtcp;
  chan->m_iVRtpPort = vRtp;
  chan->m_iVRtcpPort = vRtcp;
  if (item->m_serNetmode == 2) StrlCpy(chan->m_cMulticastIp, group, sizeof(chan->m_cMulticastIp));
  {
    std::lock_guard<std::mutex> l(g_onvifBindListLock);
    if (++g_uBindings == 0) ++g_uBindings;
    chan->m_uBinding[chan->m_iIpChanNum] = g_uBindings;
    chan->m_ptIpChan[chan->m_iIpChanNum++] = ipChan;
  }
  if (chan->m_iIpChanNum == 1) {
    SetConnectState(chan, 1);
    chan->m_iUnBind = 0;
    // A new first binding (new settings, perhaps new credentials) is tried
    // at once.
    chan->m_iRefusals = 0;
    chan->m_lRetryAt = 0;
    chan->m_tVideoParam.m_iVideoList[0] = -1;
    TNvsCtrl *nvs = chan->m_ptItem ? chan->m_ptItem->m_ptNvsItem : nullptr;
    if (nvs && nvs->m_iNvsType == 1) {
      std::string uri = Has(item->m_serIP, "####") ? Url320(item) : FullUrl(item);
      if (item->m_iCoonectMod == 1) uri = item->m_strRtspUrl;
      if (uri.size() > 383) uri.resize(383);
      StrlCpy(chan->m_pcRtspUri, uri.c_str(), sizeof(chan->m_pcRtspUri));
      char masked[512];
      MaskedUri(chan->m_pcRtspUri, masked, sizeof(masked));
      ONVIF_LOG(ONVIF_LOG_INFO, "m_pcRtspUri %s\n", masked);
    }
  }
  chan->m_iParamPending = 1;
  SetLastFrameTime(chan, -1);
  return 0;
}

int UnBindVChannel(TVChan *chan, TIpChan *ipChan) {
  if (!chan) return -1;
  GuardHold hold(&chan->m_tLock);
  int at = -1;
  for (int i = 0; i < chan->m_iIpChanNum; ++i)
    if (chan->m_ptIpChan[i] == ipChan) at = i;
  if (at < 0) return -1;
  {
    std::lock_guard<std::mutex> l(g_onvifBindListLock);
    for (int i = at; i + 1 < chan->m_iIpChanNum; ++i) {
      chan->m_ptIpChan[i] = chan->m_ptIpChan[i + 1];
      chan->m_uBinding[i] = chan->m_uBinding[i + 1];
    }
    --chan->m_iIpChanNum;
    chan->m_ptIpChan[chan->m_iIpChanNum] = nullptr;
    chan->m_uBinding[chan->m_iIpChanNum] = 0;
  }
  if (chan->m_iIpChanNum > 0) return 0;
  chan->m_iUnBind = 1;
  inner_DisConnectVChannel(chan);
  return 0;
}

void *nvs_Connect(TNVSITEM *item, TIpChan *ipChan) {
  if (!item) return nullptr;
  TNVSITEM it;
  memcpy(&it, item, sizeof(it));
  it.m_serIP[sizeof(it.m_serIP) - 1] = 0;
  it.m_serName[sizeof(it.m_serName) - 1] = 0;
  it.m_serProxy[sizeof(it.m_serProxy) - 1] = 0;
  it.m_strUserName[sizeof(it.m_strUserName) - 1] = 0;
  it.m_strUserPsw[sizeof(it.m_strUserPsw) - 1] = 0;
  it.m_strVdecPsw[sizeof(it.m_strVdecPsw) - 1] = 0;
  it.m_serMultIP[sizeof(it.m_serMultIP) - 1] = 0;
  it.m_strRtspUrl[sizeof(it.m_strRtspUrl) - 1] = 0;
  char masked[512];
  MaskedUri(Has(it.m_serIP, "rtsp://") ? FullUrl(&it).c_str() : it.m_serIP, masked, sizeof(masked));
  ONVIF_LOG(ONVIF_LOG_INFO, "ip %s name %s proxy %s port %d user %s stream %d chan %d mode %d netmode %d\n", masked,
            it.m_serName, it.m_serProxy, it.m_iPort, it.m_strUserName, it.m_serStream, it.m_serChan,
            it.m_iCoonectMod, it.m_serNetmode);
  if (it.m_iType == 3) it.m_serChan = 0;
  if (it.m_iCoonectMod != 0 && it.m_iCoonectMod != 1 && it.m_iCoonectMod != 3) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "CoonectMod[%d] is not support!\n", it.m_iCoonectMod);
    return nullptr;
  }
  g_iConnecting = 1;
  void *result = nullptr;
  do {
    if (it.m_serStream > 1 || it.m_serStream < 0 || it.m_serChan >= 16 || it.m_serChan < 0 ||
        it.m_serNetmode < 0 || it.m_serNetmode > 2) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "nvs item is illegle!\n");
      break;
    }
    bool url = strncmp(it.m_serIP, "####", 4) == 0 || strncmp(it.m_serIP, "rtsp://", 7) == 0;
    if (it.m_iCoonectMod == 1) {
      if (url || !it.m_strRtspUrl[0]) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "Illegal IP or m_strRtspUrl\n");
        break;
      }
    } else if (!url && !IsIpv6(it.m_serIP)) {
      if (!IsIpv4(it.m_serIP) || strcmp(it.m_serIP, "0.0.0.0") == 0 || strcmp(it.m_serIP, "127.0.0.1") == 0) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "Illegal IP ! iRet = %d\n", -1);
        break;
      }
    }
    TNvsItemCtrl *row = nullptr;
    if (GetNvsItem(&it, &row) != 0 || !row) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "error  NULL == ptTNvsItemCtrl\n");
      break;
    }
    TNvsCtrl *nvs = row->m_ptNvsItem;
    TVChan *chan = ChanSlot(nvs, it.m_serStream, it.m_serChan);
    if (BindVChannel(chan, &it, ipChan) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "BindVChannel error\n");
      RowPut(row);  // nothing stays half-bound
      break;
    }
    if (SeeTong_GetConnectEnable() && inner_IsSeetong(nvs)) inner_CreateSeetongConn(nvs);
    result = chan;
  } while (false);
  g_iConnecting = 0;
  if (result) OnvifStateWake();
  return result;
}

void ResetNvsItemAnalytics(TNvsCtrl *nvs) {
  if (!nvs) return;
  TNvsItemCtrl *row = GetNvsItemCtrl(nvs->m_iItemIndex);
  if (row) {
    TableLock lock;
    row->m_iNeedLogon = 0;
    row->m_iIsUse = 0;
    SetRowLogonState(row, ONVIF_LOGON_IDLE);
  }
  // The state-job mark stays: a job that still runs clears it as it ends,
  // and no second job of the row may start (and log a reusing camera on)
  // before then.
  nvs->m_iStateRest = 0;
  nvs->m_iCapbility = 0;
}

int FreeNvsItem(TNvsCtrl *nvs) {
  if (!nvs) return -1;
  TNvsItemCtrl *row = GetNvsItemCtrl(nvs->m_iItemIndex);
  if (!row) return -1;
  {
    TableLock lock;
    if (row->m_iChanMap > 0) return 0;
    row->m_iIsUse = 0;
    SetRowLogonState(row, ONVIF_LOGON_IDLE);
  }
  OnvifCfgReset(&nvs->m_tOnvifCfg);
  inner_DestroySeetongConn(nvs);
  ONVIF_LOG(ONVIF_LOG_INFO, "g_ptNvsItem[%d].nvs = %p  ptNvs = %p\n", nvs->m_iItemIndex, static_cast<void *>(row),
            static_cast<void *>(nvs));
  return 0;
}

// Exchanges of the device under way give up while this runs (nvs_DisConnect
// counts it), so the stream locks they hold are free within moments. No
// stream's lock is awaited with the device's row held: the Notify listener
// looks at every row, and every camera's events would wait as long.
static int DisConnect(TVChan *chan, TIpChan *ipChan) {
  TNvsItemCtrl *row = chan->m_ptItem;
  TNvsCtrl *nvs = row->m_ptNvsItem;
  {
    // The binding is checked as it is undone, before any count changes: a
    // failed call (and the manager's retry) never logs off a device that
    // still has channels.
    GuardHold hold(&chan->m_tLock);
    if (UnBindVChannel(chan, ipChan) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "channel %p is not bound\n", static_cast<void *>(ipChan));
      return -1;
    }
    // Channels still bound share the stream and its alarms.
    if (chan->m_iIpChanNum == 0) inner_EventUnsubscribe(chan);
  }
  int left;
  {
    TableLock lock;
    if (--row->m_iChanMap <= 0) {
      row->m_iChanMap = 0;
      if (!row->m_ptNvsInfo) ONVIF_LOG(ONVIF_LOG_ERROR, "error it is not supposed to be here\n");
      PoolFree(row->m_ptNvsInfo);
      row->m_ptNvsInfo = nullptr;
    }
    left = row->m_iChanMap;
  }
  if (left <= 0 && nvs) {
    // Until it is released the row matches no bind: no stream of it is
    // bound again while its streams are logged off one by one.
    NvsLogoff(nvs);
    g_iConnectSuspend = 20;
    {
      GuardHold hold(&row->m_tLock);
      ResetNvsItemAnalytics(nvs);
      FreeNvsItem(nvs);
    }
    g_iConnectSuspend = 0;
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "end!\n");
  return 0;
}

int nvs_DisConnect(void *handle, TIpChan *ipChan) {
  TVChan *chan = static_cast<TVChan *>(handle);
  if (!chan || !chan->m_ptItem) return -1;
  // A channel the object does not carry (the object may carry another
  // camera's by now) leaves the device as it is: its exchanges go on.
  if (!IsBound(chan, ipChan)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "channel %p is not bound\n", static_cast<void *>(ipChan));
    return -1;
  }
  TNvsCtrl *nvs = chan->m_ptItem->m_ptNvsItem;
  if (nvs) __atomic_add_fetch(&nvs->m_iDisconnecting, 1, __ATOMIC_ACQ_REL);
  int rc = DisConnect(chan, ipChan);
  if (nvs) __atomic_sub_fetch(&nvs->m_iDisconnecting, 1, __ATOMIC_ACQ_REL);
  // Unbound, and every lock of the plug-in let go of: what other threads
  // still send naming the channel has copied the list before the unbind.
  // Once that is out, nothing names it any more. A call of this thread (the
  // manager called from inside it) ends after the return.
  if (rc == 0) ChanGate(chan).Drain();
  return rc;
}

}  // namespace onvif
