// Start-up, plug-in loader and shut-down of the manager.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstddef>
#include <cstring>

#include "feedbay_internal.h"
#include "qx_log.h"
#include "qx_string.h"
#include "qxmem.h"

// Brings the manager up and down and holds the globals that the rest of the program shares. Init
// opens the memory pool, wipes the manager, reads the plug-in list, loads the plug-ins and then
// publishes the run flag before starting the threads. That order matters, because each step uses
// what the one before it set up. UnInit goes backwards: threads, search, channels, plug-ins. The
// host's callbacks are swapped atomically, so they can be set while threads run. The frame
// interval at the end is worked out from the channel record.
IpChanMan gIpChanMan;
// Negative until Init opens the pool. UnInit leaves it open, and a later Init uses it again.
int g_iIpChanleMemHnd = -1;
int g_iIpChanLive = 0;
NvsModuleInit LibInit = nullptr;
uint64_t g_u64FeedbayLine[16];
char g_cFeedbayThreads[1024];
void *g_ptComDataRingBuf = nullptr;
void *g_pCbConfigured, *g_pCbWorkerAlive, *g_pCbEventMsg, *g_pCbNoVideo, *g_pCbKeepAlive,
    *g_pCbCrypt2, *g_pCbVca, *g_pCbPackage, *g_pCbTimerGate;

#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)
#define LOGE(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, __VA_ARGS__) : -1)

namespace {

// Room for the split: blank entries (a final line end, stray blanks) do not
// count toward the nine names, so the split may see a few more.
constexpr int kSplitFields = 64;
// One less than the table has places.
constexpr int kMaxNames = FEEDBAY_MAX_MODULES - 1;

bool blank(const char *text) {
  for (; *text; ++text)
    if (!std::isspace(static_cast<unsigned char>(*text))) return false;
  return true;
}

// Cuts blanks around a name in place.
void trim(char *text) {
  size_t n = std::strlen(text);
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  size_t lead = 0;
  while (std::isspace(static_cast<unsigned char>(text[lead]))) ++lead;
  // The count includes the terminator. For two blanks, "a.so" and a line end, n is 6 and lead is
  // 2, so five bytes move to the front. A name of blanks alone was already emptied by the first
  // loop.
  if (lead > 0) std::memmove(text, text + lead, n - lead + 1);
}

// Reads "./module.txt" into gIpChanMan.m_cLibName. -1 when the file is
// missing; a list that is too long, names too long or too many names leaves
// m_iModuleNum at -1 (no plug-in loads).
int read_module_list() {
  FILE *fp = std::fopen(FEEDBAY_MODULE_LIST, "rb");
  if (fp == nullptr) return -1;
  // Set before the checks, so that leaving early keeps the list refused; the loops over the
  // plug-ins then do not run.
  gIpChanMan.m_iModuleNum = -1;
  struct stat st;
  // Asks about the open file instead of the path, so the file that is checked is the one that is
  // read.
  if (fstat(fileno(fp), &st) == 0 && (st.st_mode & S_IWOTH)) {
    // Whoever may write the list runs code in the recorder.
    LOGE("%s(%d): %s is writable by others, no plug-in loaded\n", __func__, __LINE__,
         FEEDBAY_MODULE_LIST);
    std::fclose(fp);
    return 0;
  }
  auto *buf = static_cast<char *>(feedbay_alloc(FEEDBAY_LIST_BUFFER));
  auto *fields =
      static_cast<char(*)[SPLIT_FIELD_SIZE]>(feedbay_alloc(kSplitFields * SPLIT_FIELD_SIZE));
  if (buf == nullptr || fields == nullptr) {
    feedbay_free(buf);
    feedbay_free(fields);
    std::fclose(fp);
    return -1;
  }
  size_t n = std::fread(buf, 1, FEEDBAY_LIST_BUFFER, fp);
  std::fclose(fp);
  // A full buffer may mean a longer file and leaves no zero byte behind the text, while the split
  // below takes buf as a string. A NUL inside the text is refused next, since it would hide the
  // names after it.
  if (n >= FEEDBAY_LIST_BUFFER) {
    LOGE("%s(%d): %s is %d bytes or longer, no plug-in loaded\n", __func__, __LINE__,
         FEEDBAY_MODULE_LIST, FEEDBAY_LIST_BUFFER);
  } else if (std::memchr(buf, '\0', n) != nullptr) {
    LOGE("%s(%d): %s holds a NUL byte, no plug-in loaded\n", __func__, __LINE__,
         FEEDBAY_MODULE_LIST);
  } else {
    int count = SplitStringToArrayEx(buf, "*", fields, kSplitFields);
    int names = 0;
    // Runs one name past the limit on purpose. With a limit of nine, a tenth name raises names to
    // 10 without being stored, and the test below then refuses the list. A negative count skips
    // the loop.
    for (int i = 0; i < count && names <= kMaxNames; ++i) {
      trim(fields[i]);
      if (blank(fields[i])) continue;
      if (names < kMaxNames) std::memcpy(gIpChanMan.m_cLibName[names], fields[i], SPLIT_FIELD_SIZE);
      ++names;
    }
    // -2 must be asked for first, because the next test takes every negative count.
    if (count == -2)
      LOGE("%s(%d): a name of %s has %d characters or more, no plug-in loaded\n", __func__,
           __LINE__, FEEDBAY_MODULE_LIST, SPLIT_FIELD_SIZE);
    else if (count < 0 || names > kMaxNames)
      LOGE("%s(%d): %s names more than %d plug-ins, no plug-in loaded\n", __func__, __LINE__,
           FEEDBAY_MODULE_LIST, kMaxNames);
    else
      gIpChanMan.m_iModuleNum = names;
    // Names stored before the list was refused are wiped, so the table does not hold half a list.
    if (gIpChanMan.m_iModuleNum < 0) std::memset(gIpChanMan.m_cLibName, 0, sizeof gIpChanMan.m_cLibName);
  }
  feedbay_free(fields);
  feedbay_free(buf);
  return 0;
}

// Unpacks server i (0 or 1) of the pair into the single-server record that the plug-ins take. The
// precision in the formats cuts longer texts so that each keeps its terminator.
DdnsServerRecord make_ddns(const DdnsPair *pair, int i) {
  DdnsServerRecord r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.m_cAddr, sizeof r.m_cAddr, "%.63s", pair->m_cAddr[i]);
  r.m_iPort = pair->m_iPort[i];
  std::snprintf(r.m_cAccount, sizeof r.m_cAccount, "%.15s", pair->m_cAccount[i]);
  std::snprintf(r.m_cPassword, sizeof r.m_cPassword, "%.15s", pair->m_cPassword[i]);
  return r;
}

int call_set_module(NvsModule *m, int type, void *rec) {
  // The member is optional: a plug-in without it counts as success.
  if (m->module_SetMoudAttribute == nullptr) return 0;
  return m->module_SetMoudAttribute(m, type, rec);
}

}  // namespace

void *feedbay_alloc(unsigned int size) { return QxMem_Calloc(g_iIpChanleMemHnd, 1, size); }
void feedbay_free(void *block) {
  if (block != nullptr) QxMem_Free(block);
}

// Gathers the separately named settings of the two servers into arrays, so make_ddns can pick one
// by index. Addresses are cut to 63 characters, accounts and passwords to 15.
void inner_DdnsPairOf(const TIpChanInitPara *para, DdnsPair *pair) {
  std::memset(pair, 0, sizeof *pair);
  std::snprintf(pair->m_cAddr[0], 64, "%.63s", para->m_cDdnsAddr1);
  std::snprintf(pair->m_cAddr[1], 64, "%.63s", para->m_cDdnsAddr2);
  pair->m_iPort[0] = para->m_iDdnsPort1;
  pair->m_iPort[1] = para->m_iDdnsPort2;
  std::snprintf(pair->m_cAccount[0], 16, "%.15s", para->m_cDdnsAccount1);
  std::snprintf(pair->m_cAccount[1], 16, "%.15s", para->m_cDdnsAccount2);
  std::snprintf(pair->m_cPassword[0], 16, "%.15s", para->m_cDdnsPassword1);
  std::snprintf(pair->m_cPassword[1], 16, "%.15s", para->m_cDdnsPassword2);
}

int inner_SetModule(int type, const DdnsPair *pair) {
  NvsModule *m = gIpChanMan.m_pModule[0];
  if (m == nullptr) return -1;
  // Type 0 is split into two calls: the first server goes out as type 1 and the second as type 2,
  // and only the second result is returned. Type 3 sends the first server alone; other types hand
  // the pair over as it is.
  if (type == 0) {
    LOGI("%s  MSG_DDNS \n", __func__);
    DdnsServerRecord r1 = make_ddns(pair, 0);
    call_set_module(m, 1, &r1);
    DdnsServerRecord r2 = make_ddns(pair, 1);
    int ret = call_set_module(m, 2, &r2);
    std::memset(&r1, 0, sizeof r1);  // account passwords do not linger on the stack
    std::memset(&r2, 0, sizeof r2);
    return ret;
  }
  if (type == 3) {
    DdnsServerRecord r = make_ddns(pair, 0);
    int ret = call_set_module(m, 3, &r);
    std::memset(&r, 0, sizeof r);
    return ret;
  }
  return call_set_module(m, type, const_cast<DdnsPair *>(pair));
}

int Init(TIpChanInitPara *para) {
  // Comes first because reading the plug-in list allocates from this pool.
  if (g_iIpChanleMemHnd < 0) {
    g_iIpChanleMemHnd = QxMem_Open("feedbay", nullptr, 0);
    if (g_iIpChanleMemHnd < 0) {
      LOGE("%s %d QxMem_Open g_iIpChanleMemHnd error, err=%d \n", __func__, __LINE__,
           QxMem_Error());
      return -1;
    }
  }
  if (para == nullptr) {
    LOGE("%s(%d): no configuration\n", __func__, __LINE__);
    return -1;
  }
  DdnsPair pair;
  inner_DdnsPairOf(para, &pair);
  inner_ThreadListClear();

  // The manager is wiped below, including its plug-in table and its mutex, so a second start is
  // refused while the flag is 1 or a thread is left.
  if (__atomic_load_n(&gIpChanMan.m_iRunFlag, __ATOMIC_ACQUIRE) == 1 || inner_ThreadCount() > 0)
    return -1;

  // All but the run flag, which CreateChannel reads on other threads.
  std::memset(&gIpChanMan, 0, offsetof(IpChanMan, m_iRunFlag));
  std::memset(reinterpret_cast<char *>(&gIpChanMan) + offsetof(IpChanMan, m_iRunFlag) + sizeof gIpChanMan.m_iRunFlag,
              0, sizeof gIpChanMan - offsetof(IpChanMan, m_iRunFlag) - sizeof gIpChanMan.m_iRunFlag);
  // Must follow the wipe, which would otherwise erase the names and the count. A refused list
  // passes as 0 here, and the manager then starts without plug-ins.
  if (read_module_list() != 0) {
    LOGE("%s(%d): %s cannot be read\n", __func__, __LINE__, FEEDBAY_MODULE_LIST);
    return -1;
  }

  // Done before the plug-ins are loaded, because their report threads store into this cache.
  IpChnFuncAsInit();
  // Recursive: the host's search callback runs under it and may ask for
  // the search's state or stop the search from inside.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&gIpChanMan.m_tSearchMutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // Negative means that no search is running; the search-type attribute answers -1 as long as this
  // holds.
  gIpChanMan.m_iLiveTime = -1;
  gIpChanMan.m_iSearchLeft = -1;
  gIpChanMan.m_iSearchType = -1;
  gIpChanMan.m_iSearchModuleType = -1;
  gIpChanMan.m_pSearchCallback = nullptr;

  gIpChanMan.m_iMaxBitRate = para->m_iMaxBitRate;
  LOGI("########%s  gIpChanMan.m_iMaxBitRate:%d\n", __func__, gIpChanMan.m_iMaxBitRate);
  gIpChanMan.m_iMaxChanNum = FEEDBAY_MAX_CHANNELS;

  for (int i = 0; i < gIpChanMan.m_iModuleNum; ++i) {
    gIpChanMan.m_pModule[i] = nullptr;
    // RTLD_NOW makes a library with unresolved functions fail here instead of at its first call. A
    // library that fails leaves its slot null and the loop goes on, so users of m_pModule must
    // test for null.
    gIpChanMan.m_pLibHandle[i] = dlopen(gIpChanMan.m_cLibName[i], RTLD_NOW);
    LOGI("gIpChanMan.m_cLibName[i] is %s", gIpChanMan.m_cLibName[i]);
    if (gIpChanMan.m_pLibHandle[i] == nullptr) {
      const char *err = dlerror();
      LOGE("dlopen error!!! dlerror() is %s", err ? err : "");
      continue;
    }
    LibInit = reinterpret_cast<NvsModuleInit>(dlsym(gIpChanMan.m_pLibHandle[i], "Init"));
    if (LibInit == nullptr) {
      LOGE("dlsym error!!!");
      continue;
    }
    // Compares the whole name as it stands in the list: an entry with a path in front, such as
    // "./libqxravlon.so", gets the default handler. SetAttribute compares in the same way.
    cbEvent event = std::strcmp(gIpChanMan.m_cLibName[i], "libqxravlon.so") == 0
                        ? inchannel_enevt_qxravlon
                        : inchannel_enevt_default;
    gIpChanMan.m_pModule[i] =
        LibInit(NVS_INIT_DEVICE_COUNT, event, feedbay_dataevent, feedbay_serchevent);
    if (gIpChanMan.m_pModule[i] == nullptr) {
      LOGE("LibInit error");
      continue;
    }
    inner_SetModule(0, &pair);
  }
  std::memset(&pair, 0, sizeof pair);

  // Last: a CreateChannel that sees the flag sees the plug-ins and limits.
  __atomic_store_n(&gIpChanMan.m_iRunFlag, 1, __ATOMIC_RELEASE);
  if (inner_StartThreads() != 0) return -1;
  return 0;
}

int UnInit(void) {
  // Threads first: once they are joined none of them holds a record.
  inner_StopThreads();
  if (gIpChanMan.m_iModuleNum != 0) inner_SearchAbort();
  // Channels next, while their plug-ins can still disconnect them.
  for (int slot = 0; slot < FEEDBAY_MAX_CHANNELS; ++slot) {
    TIpChan *chan = inner_ChanGet(slot);
    if (chan == nullptr) continue;
    // The reference from the lookup is given back before the record is destroyed; the pointer
    // serves DestroyChannel as an argument.
    inner_ChanPut(chan);
    DestroyChannel(chan);
  }
  for (int i = 0; i < gIpChanMan.m_iModuleNum && i < FEEDBAY_MAX_MODULES; ++i) {
    NvsModule *m = gIpChanMan.m_pModule[i];
    // Slots of plug-ins that failed to load are null, and the member itself is optional.
    if (m != nullptr && m->module_Uninit != nullptr) m->module_Uninit();
  }
  return 0;
}

// The release stores let a thread that loads the pointer with acquire also see what the host
// prepared before registering it. A null callback switches the call off, and an unknown id is
// ignored with 0.
int SetCallBack(int id, void *callback) {
  switch (id) {
    case FEEDBAY_CB_ALARMER_REGISTER:
      LOGI("%s  CHN_CB_ALARMER_REGISTER\n", __func__);
      __atomic_store_n(&gIpChanMan.m_pCbAlarmer, callback, __ATOMIC_RELEASE);
      break;
    case FEEDBAY_CB_STREAM_CRYPT:
      LOGI("%s  CHN_CB_STREAM_CRYPT\n", __func__);
      __atomic_store_n(&gIpChanMan.m_pCbCrypt, callback, __ATOMIC_RELEASE);
      break;
    case FEEDBAY_CB_CONFIGURED: __atomic_store_n(&g_pCbConfigured, callback, __ATOMIC_RELEASE); break;
    case FEEDBAY_CB_WORKER_ALIVE: __atomic_store_n(&g_pCbWorkerAlive, callback, __ATOMIC_RELEASE); break;
    case FEEDBAY_CB_EVENT_MSG: __atomic_store_n(&g_pCbEventMsg, callback, __ATOMIC_RELEASE); break;
    case FEEDBAY_CB_NO_VIDEO: __atomic_store_n(&g_pCbNoVideo, callback, __ATOMIC_RELEASE); break;
    case FEEDBAY_CB_KEEPALIVE: __atomic_store_n(&g_pCbKeepAlive, callback, __ATOMIC_RELEASE); break;
    case FEEDBAY_CB_STREAM_CRYPT2: __atomic_store_n(&g_pCbCrypt2, callback, __ATOMIC_RELEASE); break;
    case FEEDBAY_CB_SERIAL: __atomic_store_n(&gIpChanMan.m_pCbSerial, callback, __ATOMIC_RELEASE); break;
    case FEEDBAY_CB_VCA: __atomic_store_n(&g_pCbVca, callback, __ATOMIC_RELEASE); break;
    case FEEDBAY_CB_PACKAGE: __atomic_store_n(&g_pCbPackage, callback, __ATOMIC_RELEASE); break;
    case FEEDBAY_CB_TIMER_GATE: __atomic_store_n(&g_pCbTimerGate, callback, __ATOMIC_RELEASE); break;
    default: break;
  }
  return 0;
}

int feedbay_CbkEventMsg(int a, int b, int c, int d) {
  // Loaded once into a local, so the null test and the call use the same pointer even if
  // SetCallBack replaces it in between.
  auto cb = inner_Cb<int (*)(int, int, int, int)>(g_pCbEventMsg);
  return cb == nullptr ? -1 : cb(a, b, c, d);
}

int SetAttribute(int id, void *value) {
  // Second-stream ids are treated like first-stream ones; the stream makes no difference here.
  if (id >= MSG_STREAM2_OFFSET) id -= MSG_STREAM2_OFFSET;
  LOGI("%s, %d, iMsgID = 0x%x, _pValue = %p", __func__, __LINE__, static_cast<unsigned>(id), value);
  int ret = -1;
  // Only the backup range is handled, and only by the plug-in of the name below. Other ids, or a
  // list without that plug-in, give -1.
  if (id >= CHN_ATTR_BACKUP_FIRST && id <= CHN_ATTR_BACKUP_LAST) {
    for (int i = 0; i < gIpChanMan.m_iModuleNum && i < FEEDBAY_MAX_MODULES; ++i) {
      NvsModule *m = gIpChanMan.m_pModule[i];
      if (m == nullptr || std::strcmp(gIpChanMan.m_cLibName[i], "libqxravlon.so") != 0) continue;
      // The null handle is passed because the setting belongs to no channel.
      if (m->module_SetAttribute != nullptr) ret = m->module_SetAttribute(nullptr, id, value);
      break;
    }
  }
  LOGI("%s(%d),iRet=%d", __func__, __LINE__, ret);
  return ret;
}

int GetFrameInterval(TIpChan *chan, int stream) {
  chan = inner_EntryChan(chan);
  // 0 stands for no channel and is not an interval, so callers should test it before dividing by
  // it.
  if (chan == nullptr) return 0;
  ChanLock lock(chan);  // a stream record is unlinked under it
  return inner_FrameInterval(chan, stream);
}

// The rate the stream really delivers (the mean of the last five seconds)
// once it has one, else the rate the camera reported.
int inner_FrameInterval(TIpChan *chan, int stream) {
  TIpChan *c = chan;
  // Stream 1 without a record of its own falls back to the main stream. The caller must hold the
  // record mutex, as GetFrameInterval does, since s is used until the end.
  if (TIpChan *s = chan->m_pSIpChan.load(); stream == 1 && s != nullptr) c = s;
  int fps = c->m_iFrameRate.load();
  if (c->m_iSata.load() == 2) {
    int real = 0;
    inner_GetStreamRate(c, &real, nullptr);
    // A measured rate below 1 is ignored, so a stream that has just started keeps the reported
    // one. Reported 25 and measured 12 give 1000 / 12 = 83 ms.
    if (real >= 1) fps = real;
  }
  // Keeps the division from failing on a rate of 0; the longest interval is thus 1000 ms.
  if (fps < 1) fps = 1;
  return 1000 / fps;
}
