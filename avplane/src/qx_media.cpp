// Media library core: start-up, the pool allocator, picture buffers, the
// colour coach, the chip capability table, the host's registrations and the
// status text.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <atomic>

#include "media_internal.h"
#include "qxmem.h"

// Brings the media library up in a fixed order and keeps the process-wide state behind it.
// qxmedia_Init readies the allocator, then the other sources' records, audio and the decoder, and
// last the black picture used for fills; qxmedia_UnInit gives that picture's memory back. Picture
// memory comes from qxmedia_CreatePool, which pairs a physical block with its mapping, while the
// coach objects that describe such memory come from MppMem_Calloc. Callbacks and chip values set
// by the host stay in globals here until they are set again.
MediaDispCallback g_pMediaCbk = nullptr;

namespace {

// An empty name marks a free slot. Slots fill from the front and are not given back one by one, so
// the first free slot also ends a search.
struct PoolEntry {
  char file[32];
  int handle;
};
constexpr int kPools = 128;
PoolEntry g_pools[kPools];
char g_procName[32];
bool g_memInit = false;

MediaMemOps g_memOps = {nullptr, nullptr};

int g_chipInfo[64];
MediaAiConf g_aiConf;

coach g_colorCoach;

// Counted on entry to MppMem_Malloc and MppMem_Calloc, so refused and failed requests count too,
// while the retries inside one request do not.
std::atomic<uint64_t> g_allocCount{0};

// Finds the pool of a source file, opening it on first use. If the open fails the slot stays free,
// so the next request from that file tries again. Callers treat only a negative result as failure,
// since 0 counts as a handle.
int PoolFor(const char *file) {
  for (int i = 0; i < kPools; ++i) {
    if (g_pools[i].file[0] == '\0') {
      int h = QxMem_Open(file, nullptr, 0x8000000);
      if (h < 0) {
        MEDIA_ERR("[%s@%d] QxMem_Open err. file = %s", __func__, __LINE__, file);
        return -1;
      }
      std::snprintf(g_pools[i].file, sizeof g_pools[i].file, "%.31s", file);
      g_pools[i].handle = h;
      return h;
    }
    // Only 31 characters are compared because that is all the table stores; comparing more would
    // never match a longer path, and each call would open another pool.
    if (std::strncmp(g_pools[i].file, file, 31) == 0) return g_pools[i].handle;
  }
  return 0;  // table full: the first pool
}

}  // namespace

const coach *media_ColorCoach() { return &g_colorCoach; }

// Only the first successful call takes effect: later ones return 0 and keep the first name, which
// serves the allocator's failure messages. A null name is refused even after start-up.
int MppMem_Init(const char *name) {
  if (name == nullptr) return -1;
  if (g_memInit) return 0;
  if (QxMem_Init() != 0) {
    MEDIA_ERR("[%s@%d] QxMem_Init err. name = %s", __func__, __LINE__, name);
    return -1;
  }
  std::snprintf(g_procName, sizeof g_procName, "%.31s", name);
  g_memInit = true;
  return 0;
}

// Marks all slots free and lets MppMem_Init run again; the request counter keeps its value.
void MppMem_ResetForTest() {
  std::memset(g_pools, 0, sizeof g_pools);
  g_memInit = false;
}

uint64_t MppMem_AllocCount() { return g_allocCount.load(); }

void *MppMem_Malloc(size_t size, const char *file, int line) {
  ++g_allocCount;
  if (file == nullptr) {
    MEDIA_ERR("[%s@%d] Input err", __func__, __LINE__);
    return nullptr;
  }
  int h = PoolFor(file);
  if (h < 0) return nullptr;
  // A failed allocation is retried in case memory is released meanwhile. With five tries and 40 ms
  // after each, a caller can block for about 200 ms before it gets null.
  for (int tries = 0; tries < 5; ++tries) {
    void *p = QxMem_Alloc(h, static_cast<unsigned>(size));
    if (p != nullptr) return p;
    usleep(40000);
  }
  MEDIA_ERR("[%s@%d] QxMem_Alloc err. size:%zu, proc:%s, file:%s, line:%d, id:%d", __func__,
            __LINE__, size, g_procName, file, line, h);
  return nullptr;
}

void *MppMem_Calloc(size_t count, size_t size, const char *file, int line) {
  ++g_allocCount;
  if (file == nullptr) {
    MEDIA_ERR("[%s@%d] Input err", __func__, __LINE__);
    return nullptr;
  }
  // Dividing avoids the overflow that multiplying could cause. For size 16 the limit is 0xFFFFFFFF
  // / 16 = 0x0FFFFFFF, so a count of 0x10000000 is refused. A size of 0 skips the division.
  if (size != 0 && count > 0xFFFFFFFFu / size) return nullptr;  // byte count must fit
  int h = PoolFor(file);
  if (h < 0) return nullptr;
  for (int tries = 0; tries < 5; ++tries) {
    void *p = QxMem_Calloc(h, static_cast<unsigned>(count), static_cast<unsigned>(size));
    if (p != nullptr) return p;
    usleep(40000);
  }
  MEDIA_ERR("[%s@%d] QxMem_Calloc err. size:%zu, proc:%s, file:%s, line:%d, id:%d", __func__,
            __LINE__, count * size, g_procName, file, line, h);
  return nullptr;
}

void MppMem_Free(void *ptr, const char *file, int line) {
  if (ptr == nullptr) return;
  if (QxMem_Free(ptr) != 0)
    MEDIA_ERR("[%s@%d] QxMem_Free err. file:%s, line:%d", __func__, __LINE__, file ? file : "",
              line);
}

extern "C" {

// All five calls run even when an early one fails. The result is the OR of their codes, so with
// several failures it need not equal any single code.
int qxmedia_VbInit(void) {
  MiSysVersion version;
  uint64_t pts = 0;
  int r = MI_SYS_Init();
  r |= MI_SYS_GetVersion(&version);
  r |= MI_SYS_GetCurPts(&pts);
  r |= MI_SYS_InitPtsBase(0xF1237890F1237890ull);
  r |= MI_SYS_SyncPts(0xE1237890E1237890ull);
  if (r != 0) MEDIA_ERR("qxmedia_SysInit failed for 0x%x", static_cast<unsigned>(r));
  return r;
}

static int media_InitColorCoach() {
  int r = qxmedia_CreatePool(128, 16, &g_colorCoach.buf);
  if (r != 0) {
    MEDIA_ERR("%s(%d): qxmedia_CreatePool s32Ret: 0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  // Opaque black in ARGB1555.
  auto *words = static_cast<uint32_t *>(g_colorCoach.buf.uVirAddr);
  // Each 32-bit word covers two pixels of 0x8000, where only the alpha bit is set. The picture
  // takes 128 * 16 * 2 = 4096 bytes, so 1024 words are written.
  for (uint32_t i = 0; i < g_colorCoach.buf.uBlkSize / 4; ++i) words[i] = 0x80008000u;
  g_colorCoach.frame = MediaFrameDesc{};
  g_colorCoach.frame.pixelFormat = MI_PIXFMT_ARGB1555;
  g_colorCoach.frame.phyAddr[0] = g_colorCoach.buf.uPhyaddr;
  g_colorCoach.frame.virAddr[0] = g_colorCoach.buf.uVirAddr;
  g_colorCoach.frame.width = 128;
  g_colorCoach.frame.height = 16;
  g_colorCoach.frame.stride = 256;
  return 0;
}

// The allocator comes first so that later steps can draw on it. A failure in audio or the decoder
// stops start-up with -1. RtMsg_WriteLog is a weak symbol and is null when the host has not loaded
// its library, hence the test before each call.
int qxmedia_Init(void) {
  if (RtMsg_WriteLog) RtMsg_WriteLog(3, " %s\n", "媒体层初始化 开始");
  MppMem_Init("media_mem");
  media_InitCascade();
  media_InitBindRecords();
  media_InitVdecErrors();
  int r = media_audio_init();
  if (r != 0) {
    MEDIA_ERR("%s(%d)media_audio_init Error. s32Ret[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(r));
    return -1;
  }
  r = media_InitDec();
  if (r != 0) {
    MEDIA_ERR("%s(%d)media_InitDec Error. s32Ret[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(r));
    return -1;
  }
  r = media_InitColorCoach();
  // Unlike the two steps before it, a failure here is only logged and start-up still returns 0.
  if (r != 0)
    MEDIA_ERR("%s(%d)media_InitColorCoach Error. s32Ret[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(r));
  if (RtMsg_WriteLog) RtMsg_WriteLog(3, " %s\n", "媒体层初始化 结束");
  return 0;
}

// Can be called again: the first call clears both addresses, so a second finds nothing to release.
int qxmedia_UnInit(void) {
  int r = qxmedia_DestoryPool(&g_colorCoach.buf);
  if (r != 0)
    MEDIA_ERR("%s(%d)media_UnInitColorCoach Error. s32Ret[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(r));
  return r;
}

// Allocates width * height pixels of two bytes each and maps them for the CPU. The caller owns the
// result and releases it with qxmedia_DestoryPool.
int qxmedia_CreatePool(int width, int height, MediaMmaBuf *buf) {
  if (buf == nullptr) {
    MEDIA_ERR("%s(%d) Input err", __func__, __LINE__);
    return -1;
  }
  // The size must be a positive int: a product that overflows is refused.
  int64_t size = static_cast<int64_t>(width) * height * 2;
  // The product is formed in 64 bits so that this test sees its true value: 40000 x 30000 needs
  // 2400000000 bytes, above the limit of 2147483647, and is refused.
  if (width <= 0 || height <= 0 || size > 0x7FFFFFFF) {
    MEDIA_ERR("%s(%d): MI_SYS_MMA_Alloc size Error:%d s32Ret: 0x%x", __func__, __LINE__,
              static_cast<int>(size), 0u);
    return -1;
  }
  uint64_t phy = 0;
  int r = MI_SYS_MMA_Alloc(nullptr, static_cast<uint32_t>(size), &phy);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_SYS_MMA_Alloc Error. s32Ret: 0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  void *vir = nullptr;
  r = MI_SYS_Mmap(phy, static_cast<uint32_t>(size), &vir, 0);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_SYS_Mmap Error. s32Ret: 0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    // The physical block is already held at this point and buf does not know of it yet, so it
    // would leak without this call.
    MI_SYS_MMA_Free(phy);
    return r;
  }
  // Filled in only after both steps succeeded, so a failed call leaves the caller's buf as it was.
  buf->reserved[0] = buf->reserved[1] = 0;
  buf->uBlkSize = static_cast<uint32_t>(size);
  buf->uPhyaddr = phy;
  buf->uVirAddr = vir;
  MEDIA_INFO("%s(%d): uPhyaddr=0x%llx, uVirAddr=%p, uBlkSize=%d", __func__, __LINE__,
             static_cast<unsigned long long>(phy), vir, static_cast<int>(size));
  return 0;
}

// Unmaps before freeing the physical block, so no mapping outlives its memory. Unmapping needs the
// uBlkSize stored at creation, so callers must leave that field alone. Each address is cleared
// once released, which makes a repeated call harmless.
int qxmedia_DestoryPool(MediaMmaBuf *buf) {
  if (buf == nullptr) {
    MEDIA_ERR("%s(%d) Input err", __func__, __LINE__);
    return -1;
  }
  if (buf->uVirAddr != nullptr) {
    MI_SYS_Munmap(buf->uVirAddr, buf->uBlkSize);
    buf->uVirAddr = nullptr;
  }
  if (buf->uPhyaddr != 0) {
    MI_SYS_MMA_Free(buf->uPhyaddr);
    buf->uPhyaddr = 0;
  }
  return 0;
}

// Creates a picture with its descriptor. virt and info point into memory owned by the returned
// coach, so they end with media_DestoryCoach; on failure neither is written.
coach *media_initCoach(int width, int height, void **virt, void **info) {
  if (virt == nullptr || info == nullptr) {
    MEDIA_ERR("[%s@%d] Input error", __func__, __LINE__);
    return nullptr;
  }
  auto *c = static_cast<coach *>(MppMem_Calloc(1, sizeof(coach), __FILE__, __LINE__));
  if (c == nullptr) return nullptr;
  // Rounds the width up to a multiple of 16: 100 becomes 115 & ~15 = 112, and 112 stays 112. The
  // descriptor carries the rounded width, so callers should read width and stride from there.
  int w16 = (width + 15) & ~15;
  if (qxmedia_CreatePool(w16, height, &c->buf) != 0) {
    MEDIA_ERR("[%s@%d] qxmedia_CreatePool wh[%d, %d] error", __func__, __LINE__, w16, height);
    MppMem_Free(c, __FILE__, __LINE__);
    return nullptr;
  }
  c->frame.pixelFormat = MI_PIXFMT_ARGB1555;
  c->frame.phyAddr[0] = c->buf.uPhyaddr;
  c->frame.virAddr[0] = c->buf.uVirAddr;
  c->frame.width = static_cast<uint16_t>(w16);
  c->frame.height = static_cast<uint16_t>(height);
  c->frame.stride = static_cast<uint32_t>(w16 * 2);
  *virt = c->buf.uVirAddr;
  *info = &c->frame;
  return c;
}

// Takes the address of the caller's pointer so that it can be set to null, after which another
// call finds nothing to free. The pixel memory must go before the coach, which holds its
// addresses.
int media_DestoryCoach(coach **pp) {
  if (pp == nullptr) return 0;
  coach *c = *pp;
  MEDIA_INFO("[%s@%d] pcoach[%p]", __func__, __LINE__, static_cast<void *>(c));
  if (c != nullptr) {
    if (c->buf.uVirAddr != nullptr) qxmedia_DestoryPool(&c->buf);
    MppMem_Free(c, __FILE__, __LINE__);
  }
  *pp = nullptr;
  return 0;
}

// Only type 0 is accepted. A later registration replaces the earlier one, and since null is
// refused, a callback cannot be removed this way.
int qxmedia_RegCallBack(int type, MediaDispCallback callback) {
  if (type != 0 || callback == nullptr) {
    MEDIA_ERR("[%s@%d] err _enCbkType:%d, _pMediaCbk:%p", __func__, __LINE__, type,
              reinterpret_cast<void *>(callback));
    return -1;
  }
  g_pMediaCbk = callback;
  MEDIA_INFO("[%s@%d] reg success", __func__, __LINE__);
  return 0;
}

int qxmedia_RegMemOps(const MediaMemOps *ops) {
  if (ops == nullptr) {
    MEDIA_ERR("%s(%d) invalid param Error.", __func__, __LINE__);
    return -1;
  }
  // The first non-null pointer wins, separately for alloc and free; later registrations only fill
  // what is still empty. The log line shows the pairs in force, not those just passed.
  if (g_memOps.alloc == nullptr) g_memOps.alloc = ops->alloc;
  if (g_memOps.free == nullptr) g_memOps.free = ops->free;
  MEDIA_INFO("%s(%d) reg mem ops success alloc[%p] free[%p] ", __func__, __LINE__,
             reinterpret_cast<void *>(g_memOps.alloc), reinterpret_cast<void *>(g_memOps.free));
  return 0;
}

// For MEDIA_INFO_AICONF the value is the address of a MediaAiConf, which is copied, so the caller
// may release its own afterwards. For other slots it is a plain number cut to int. Zero is refused
// in both cases, so a slot cannot be cleared here.
int MediaSetChipInfo(int slot, intptr_t value) {
  if (slot < 0 || slot >= 64 || value == 0) return -1;
  if (slot == MEDIA_INFO_AICONF) {
    std::memcpy(&g_aiConf, reinterpret_cast<const void *>(value), sizeof g_aiConf);
    MEDIA_INFO("MediaSetChipInfo MEDIA_INFO_AICONF s8NormAiCnt=%d, s8NormAiChnCnt=%d; "
               "s8MicAiCnt=%d, s8MicAiChnCnt=%d",
               g_aiConf.s8NormAiCnt, g_aiConf.s8NormAiChnCnt, g_aiConf.s8MicAiCnt,
               g_aiConf.s8MicAiChnCnt);
    return 0;
  }
  g_chipInfo[slot] = static_cast<int>(value);
  return 0;
}

// The MEDIA_INFO_AICONF slot gives the address of the live configuration, not a copy, so later
// changes show through it. A result of 0 can mean a bad slot or a stored zero.
intptr_t MediaGetChipInfo(int slot) {
  if (slot < 0 || slot >= 64) return 0;
  if (slot == MEDIA_INFO_AICONF) return reinterpret_cast<intptr_t>(&g_aiConf);
  return g_chipInfo[slot];
}

// Slots from 22 up stay zero. The MEDIA_INFO_AICONF entry is skipped because that slot is answered
// from g_aiConf.
static void FillChipInfo() {
  static const int values[22] = {2,  0,  0,  4,  5,   2, 1, 2,  32, 3,          2,
                                 4,  13, 13, 20, 259, 1, 2, 18, 6,  0x12401240, 0x12401240};
  std::memset(g_chipInfo, 0, sizeof g_chipInfo);
  for (int i = 0; i < 22; ++i)
    if (i != MEDIA_INFO_AICONF) g_chipInfo[i] = values[i];
  // Sets each byte to 0xFF, so list entries not assigned below read as -1 rather than as a valid
  // 0.
  std::memset(&g_aiConf, -1, sizeof g_aiConf);
  g_aiConf.s8NormAiCnt = 1;
  g_aiConf.s8MicAiCnt = 1;
  g_aiConf.s8NormAiChnCnt = 16;
  g_aiConf.s8MicAiChnCnt = 1;
  g_aiConf.normList[0] = 1;
  g_aiConf.micList[0] = 4;
}

// The table holds its start-up values from load on; the host may set it again.
static const bool g_chipInfoFilled = (FillChipInfo(), true);

// Discards what the host set through MediaSetChipInfo, the audio configuration included. Addresses
// handed out by MediaGetChipInfo stay valid, because the table is rewritten in place.
int MediaInitChipInfo(void) {
  (void)g_chipInfoFilled;
  FillChipInfo();
  return 0;
}

int MediaGetVoHdNum(int device) { return device == 1 || device == 2 ? 16 : 0; }

// Appends section after section, with len as the running total. snprintf returns the length the
// full text needs, so len >= size means the text was cut; returning then keeps size - len positive
// for the next section. A 16-byte buffer gets 15 characters of the heading, and the result is the
// heading's full length.
int qxmedia_GetDebugInfo(char *buf, int size) {
  if (buf == nullptr || size < 1) {
    MEDIA_ERR("%s(%d) param error", __func__, __LINE__);
    return -1;
  }
  buf[0] = '\0';
  int len = std::snprintf(buf, static_cast<size_t>(size), "%s",
                          "--------------------Media_Info---------------------\n");
  if (len >= size) return len;
  len += media_VdecDebugText(buf + len, size - len);
  if (len >= size) return len;
  len += media_VoDebugText(buf + len, size - len);
  if (len >= size) return len;
  len += media_audioGetDebugInfo(buf + len, size - len);
  if (len >= size) return len;
  len += std::snprintf(buf + len, static_cast<size_t>(size - len),
                       "\n-------------------buildInfo--------------------\n"
                       "Revision: %s\nDate: %s\nPlatform: %s\n",
                       "svn116003", "20240615", "ssr621U");
  return len;
}

int svp_com_printf(int, int, int, const char *, ...) { return -1; }

// Accepted entry points that do nothing.
#define MEDIA_NOOP(name, result) \
  int name(void) { return result; }
// These answer 0 without doing any work, except qxmedia_QueryVoChnStat, which answers 1. A 0 from
// here therefore does not show that a channel exists or a setting was applied.
MEDIA_NOOP(vca_InitChnInfo, 0)
MEDIA_NOOP(vca_SetAnalyseSize, 0)
MEDIA_NOOP(vca_GetAnalyseWidth, 0)
MEDIA_NOOP(vca_GetAnalyseHeight, 0)
MEDIA_NOOP(vca_ipchn_run, 0)
MEDIA_NOOP(vca_start_local_channel, 0)
MEDIA_NOOP(vca_ChnStreamCrypt, 0)
MEDIA_NOOP(vca_VdecSendStream, 0)
MEDIA_NOOP(vca_SendAudioDataPackage, 0)
MEDIA_NOOP(vca_ForceIFrame, 0)
MEDIA_NOOP(vca_GetDataPackage, 0)
MEDIA_NOOP(vca_GetWorkState, 0)
MEDIA_NOOP(vca_StartProess, 0)
MEDIA_NOOP(vca_StopProess, 0)
MEDIA_NOOP(vca_StartIpVcaChn, 0)
MEDIA_NOOP(vca_StopIpVcaChn, 0)
MEDIA_NOOP(vca_StartLocalVcaChn, 0)
MEDIA_NOOP(vca_StopLocalVcaChn, 0)
MEDIA_NOOP(vca_CreateVdecChannel, 0)
MEDIA_NOOP(vca_DestroyVdecChannel, 0)
MEDIA_NOOP(vca_CreateVencChannel, 0)
MEDIA_NOOP(vca_DestroyVencChannel, 0)
MEDIA_NOOP(vca_SetQuality, 0)
MEDIA_NOOP(vca_SetBitrate, 0)
MEDIA_NOOP(vca_SetCVBRType, 0)
MEDIA_NOOP(vca_SetIFrameRate, 0)
MEDIA_NOOP(vca_SetFrameRate, 0)
MEDIA_NOOP(vca_GetFifoPackNum, 0)
MEDIA_NOOP(vca_ClearFifo, 0)
MEDIA_NOOP(vca_ResetFifo, 0)
MEDIA_NOOP(vca_StopIpVcaChn_StopThread, 0)
MEDIA_NOOP(vca_StopIpVcaChn_ReleaseResrc, 0)
MEDIA_NOOP(media_VdecGetImage, 0)
MEDIA_NOOP(qxmedia_VdecBindVpss, 0)
MEDIA_NOOP(qxmedia_VdecUnBindVpss, 0)
MEDIA_NOOP(qxmedia_VpssBindVo, 0)
MEDIA_NOOP(qxmedia_VpssUnBindVo, 0)
MEDIA_NOOP(qxmedia_VdecSendImageToVochn, 0)
MEDIA_NOOP(qxmedia_InitUserDataFb, 0)
MEDIA_NOOP(media_VdecClearStreamData, 0)
MEDIA_NOOP(media_VdecReset, 0)
MEDIA_NOOP(qxmedia_SetVoFrameRate, 0)
MEDIA_NOOP(qxmedia_VodevIsSupDynSet, 0)
MEDIA_NOOP(qxmedia_VoSetAttrStart, 0)
MEDIA_NOOP(qxmedia_VoSetAttrEnd, 0)
MEDIA_NOOP(qxmedia_SetVoBorder, 0)
MEDIA_NOOP(qxmedia_QueryVoChnStat, 1)
MEDIA_NOOP(qxmedia_Snap, 0)

intptr_t vca_set_draw_line_method(intptr_t method) { return method; }

}  // extern "C"
