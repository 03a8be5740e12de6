// Stream channels: one per stream of a device that a manager channel uses or
// a playback opened, from one pool created at start.
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "base/qxr_log.h"
#include "device/device.h"
#include "plugkit/report_gate.h"
#include "qx_dvrmem.h"
#include "qxhost_datacenter.h"

namespace qxravlon {

namespace {

// Hands out stream records from a fixed pool and keeps them in each device's list while in use. A
// record is taken with videochannel_get, linked with videochannel_addtolist, and unlinked and
// returned by videochannel_removefromlist. Extra state beside each record (use count, link
// numbers, admission ticket) lets code that held a record across a wait detect that it has since
// been released, rebound or asked again. The pool's lock guards ownership and the free list; the
// device's work lock guards the links and tickets. Where both are needed, the work lock is taken
// first. The wire number conversions live here too.
constexpr int kMaxChannels = 69;

// What the pool keeps beside each record, at the record's index: the
// records' own layout stays as it is.
struct Beside {
  plugkit::ReportGate gate;
  std::atomic<uint32_t> generation{0};  // moved on under the pool's lock
  std::atomic<uint32_t> unbinds{0};     // moved on under the work lock
  // Which binding each link slot holds (work lock): a channel let go and
  // bound again, or another channel made at the same address, is another.
  uint32_t links[NVS_MAX_LINKS] = {};
  // Last number given out. It is not reset when the record is reused, so a binding copied during
  // an earlier use does not match a later one until the 32-bit count wraps.
  uint32_t lastLink = 0;
  // The admission question awaited (work lock).
  uint32_t ticket = 0;
  // Runs on across uses of the record, as lastLink does, so an answer to an earlier use's question
  // finds a different ticket.
  uint32_t lastTicket = 0;
  // Set when a question was asked for a starting stream, and kept through later questions until
  // one is answered or the question is forgotten.
  int starting = 0;
};

// Free records are chained from freeHead through m_ptPoolNext, and freeCount is that chain's
// length. Both change together under the mutex. The beside array has one element per record, at
// the same index.
struct ChannelPool {
  VideoChannel *records = nullptr;
  std::unique_ptr<Beside[]> beside;
  int total = 0;
  int freeCount = 0;
  VideoChannel *freeHead = nullptr;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

// Built on first use and never destroyed, so the pool stays usable while static objects are being
// torn down.
ChannelPool &C() {
  static ChannelPool *pool = new ChannelPool;
  return *pool;
}

std::atomic<void (*)(VideoChannel *)> g_ownerHook{nullptr};

// What the pool keeps beside a record; NULL for anything not of the pool.
Beside *BesideOf(const VideoChannel *vc) {
  // The address range decides membership, which lets the functions below accept NULL or a record
  // made elsewhere and fall back to a harmless result.
  ChannelPool &p = C();
  if (!vc || !p.records || vc < p.records || vc >= p.records + p.total) return nullptr;
  return &p.beside[vc - p.records];
}

}  // namespace

// The parameter cache is created with the channel pool.
void videoparam_cacheinit();

// Numbers the streams in blocks of channelNum. With 8 channels, channel 2 is wire 2 on the main
// stream and 8 + 2 = 10 on the sub stream. Playback shares one fixed number up to 64 channels;
// with 100 channels, channel 2 plays back on 302. A negative channel or unknown type gives -1.
int nvs_WireChannel(int channelNum, int streamType, int chn) {
  if (chn < 0) return -1;
  switch (streamType) {
    case NVS_STREAM_MAIN: return chn;
    case NVS_STREAM_SUB: return channelNum + chn;
    case NVS_STREAM_THIRD: return NVS_THIRD_STREAM_INDEX * channelNum + chn;
    case NVS_STREAM_PLAYBACK: return channelNum <= 64 ? NVS_PLAYBACK_WIRE : 3 * channelNum + chn;
    default: return -1;
  }
}

// Differs from nvs_WireChannel for the third stream only, whose block is placed by another
// multiplier.
int nvs_WireChannelSize(int channelNum, int streamType, int chn) {
  if (streamType == NVS_STREAM_THIRD) return chn < 0 ? -1 : NVS_THIRD_STREAM_INDEX_SIZE * channelNum + chn;
  return nvs_WireChannel(channelNum, streamType, chn);
}

// Reverses the block numbering by division: wire 10 of 8 channels gives 1. Only the third stream's
// block index needs translating; other quotients are returned as they are, so callers must
// range-check them. A channel count of 0 divides by 255 instead.
int inner_GetVideoStreamType(int wire, int channelNum) {
  int n = channelNum == 0 ? 255 : channelNum;
  int q = wire / n;
  return q == NVS_THIRD_STREAM_INDEX ? NVS_STREAM_THIRD : q;
}

// A negative wire number keeps its sign (-3 of 8 channels gives -3), so callers test for it. With
// no channels the result is 0, which avoids a division by zero.
int nvs_WireToChannel(int wire, int channelNum) { return channelNum == 0 ? 0 : wire % channelNum; }

int videochannel_poolinit(int count) {
  ChannelPool &p = C();
  // A count outside 1 to 69 selects the full 69, so 0 works as a default.
  int n = count >= 1 && count <= kMaxChannels ? count : kMaxChannels;
  void *mem = dvrMalloc(static_cast<unsigned>(sizeof(VideoChannel) * static_cast<size_t>(n)), __FILE__, __LINE__);
  if (!mem) {
    QXR_LOGE("ipcerr\n");
    return -1;
  }
  // Zeroed records count as free, since m_iInUse is 0 and there is no owner.
  std::memset(mem, 0, sizeof(VideoChannel) * static_cast<size_t>(n));
  pthread_mutex_lock(&p.mutex);
  dvrFree(p.records);  // a second set-up replaces the first (tests)
  p.records = static_cast<VideoChannel *>(mem);
  p.beside.reset(new Beside[static_cast<size_t>(n)]);
  for (int i = 0; i < n; ++i) p.records[i].m_ptPoolNext = i + 1 < n ? &p.records[i + 1] : nullptr;
  p.freeHead = &p.records[0];
  p.freeCount = n;
  p.total = n;
  pthread_mutex_unlock(&p.mutex);
  videoparam_cacheinit();
  return 0;
}

int videochannel_freenum(void) {
  ChannelPool &p = C();
  pthread_mutex_lock(&p.mutex);
  const int n = p.freeCount;
  pthread_mutex_unlock(&p.mutex);
  return n;
}
int videochannel_total(void) { return C().total; }

VideoChannel *videochannel_get(NvsItem *nvs) {
  ChannelPool &p = C();
  pthread_mutex_lock(&p.mutex);
  VideoChannel *vc = p.freeHead;
  // A NULL owner is refused here as well, before the free list is touched.
  if (!vc || !nvs) {
    const int freeCount = p.freeCount;
    pthread_mutex_unlock(&p.mutex);
    QXR_LOGE("ipcerr,no free, freenum = %d\n", freeCount);
    return nullptr;
  }
  vc->m_pNvs = nvs;
  vc->m_iWaitHeader = 1;
  vc->m_iFrameLen = vc->m_iDropFrame = vc->m_iFrameCheck = 0;
  vc->m_iPicPieces = vc->m_iPicLen = 0;
  vc->m_iNoReport = vc->m_iBackoff = vc->m_iRetryTick = vc->m_iTickCount = vc->m_iFrameCount = 0;
  vc->m_iConnectChn = 0;
  vc->m_iStreamType = NVS_STREAM_MAIN;
  std::memset(&vc->m_stPlayback, 0, sizeof vc->m_stPlayback);
  std::memset(vc->m_iStats, 0, sizeof vc->m_iStats);
  vc->m_iInUse = 1;
  Beside &b = p.beside[vc - p.records];
  // The count moves on both when a record is taken and when it is released. If it stood at 5,
  // taking makes it 6 and releasing 7, so a copied 6 matches during that one use only.
  b.generation.fetch_add(1);
  b.ticket = 0;
  b.starting = 0;
  // Old link numbers must not survive into the new use; 0 means no number was given.
  for (uint32_t &l : b.links) l = 0;
  p.freeHead = vc->m_ptPoolNext;
  vc->m_ptPoolNext = nullptr;
  --p.freeCount;
  QXR_LOGI("ipcinfo, %s,%d, pstFree = %p, freenum = %d, pstTmp = %p\n", __func__, __LINE__,
           static_cast<void *>(p.freeHead), p.freeCount, static_cast<void *>(vc));
  pthread_mutex_unlock(&p.mutex);
  return vc;
}

namespace {

struct Owner {
  NvsItem *nvs;
  uint32_t generation;
};

// The owner word and the use count are the pool's: videochannel_get and the
// release write them under the pool's lock, so they are read under that
// lock, and a free record has no owner.
Owner OwnerLocked(ChannelPool &p, VideoChannel *vc) {
  Beside *b = BesideOf(vc);
  if (!b) return Owner{nullptr, 0};
  pthread_mutex_lock(&p.mutex);
  Owner o{vc->m_iInUse ? vc->m_pNvs : nullptr, b->generation.load()};
  pthread_mutex_unlock(&p.mutex);
  return o;
}

}  // namespace

// Returns the device with its work lock held, and the caller must unlock it. NULL means the record
// is no longer in that use, and no lock is held. The pool's lock is not kept while waiting for the
// work lock, so the owner is read again afterwards.
NvsItem *videochannel_lockowner_at(VideoChannel *vc, uint32_t generation) {
  ChannelPool &p = C();
  const Owner o = OwnerLocked(p, vc);
  if (!o.nvs || o.generation != generation) return nullptr;
  if (void (*hook)(VideoChannel *) = g_ownerHook.load()) hook(vc);
  // Work lock first, then the pool's, as everywhere. A record released
  // while this waited belongs to another use now, even when its device took
  // it again: the owner alone does not tell.
  nvs_WorkLock(o.nvs);
  const Owner now = OwnerLocked(p, vc);
  if (now.nvs == o.nvs && now.generation == o.generation) return o.nvs;
  nvs_WorkUnlock(o.nvs);
  return nullptr;
}

// Locks whatever use the record is in now. A caller that remembers a particular use needs
// videochannel_lockowner_at with its count instead.
NvsItem *videochannel_lockowner(VideoChannel *vc) {
  if (!vc) return nullptr;
  const Owner o = OwnerLocked(C(), vc);
  if (!o.nvs) return nullptr;
  return videochannel_lockowner_at(vc, o.generation);
}

uint32_t videochannel_generation(const VideoChannel *vc) {
  Beside *b = BesideOf(vc);
  return b ? b->generation.load() : 0;
}

plugkit::ReportGate *videochannel_gate(const VideoChannel *vc) {
  Beside *b = BesideOf(vc);
  return b ? &b->gate : nullptr;
}

uint32_t videochannel_unbinds(const VideoChannel *vc) {
  Beside *b = BesideOf(vc);
  return b ? b->unbinds.load() : 0;
}

void videochannel_unbound(VideoChannel *vc) {
  if (Beside *b = BesideOf(vc)) b->unbinds.fetch_add(1);
}

void videochannel_linked(VideoChannel *vc, int k) {
  Beside *b = BesideOf(vc);
  if (!b || k < 0 || k >= NVS_MAX_LINKS) return;
  // A wrap from 0xffffffff lands on 0 and is stepped on to 1.
  if (++b->lastLink == 0) ++b->lastLink;  // 0 is a channel bound by hand
  b->links[k] = b->lastLink;
}

void videochannel_unlinked(VideoChannel *vc, int k) {
  Beside *b = BesideOf(vc);
  if (!b || k < 0 || k >= NVS_MAX_LINKS) return;
  // Closes the gap so that links[k] keeps describing m_IpChan[k]. Removing slot 1 of {7, 8, 9}
  // leaves {7, 9, 0}. The channel array has to be closed up in the same way under the same work
  // lock, or videochannel_linkof pairs a channel with another's number.
  for (int i = k; i + 1 < NVS_MAX_LINKS; ++i) b->links[i] = b->links[i + 1];
  b->links[NVS_MAX_LINKS - 1] = 0;
}

// Passing NULL for binding just tests whether the channel is linked. A number of 0 comes back when
// none was assigned.
bool videochannel_linkof(const VideoChannel *vc, const TIpChan *chan, uint32_t *binding) {
  if (!vc || !chan) return false;
  Beside *b = BesideOf(vc);
  for (int k = 0; k < vc->m_iIpChanNum && k < NVS_MAX_LINKS; ++k) {
    if (vc->m_IpChan[k] != chan) continue;
    if (binding) *binding = b ? b->links[k] : 0;
    return true;
  }
  return false;
}

// A new question replaces the one awaited: after tickets 4 and 5, only an answer carrying 5 is
// accepted. Returns 0 for a record outside the pool, which videochannel_answered always refuses.
uint32_t videochannel_ask(VideoChannel *vc, int starting) {
  Beside *b = BesideOf(vc);
  if (!b) return 0;
  b->ticket = ++b->lastTicket;
  if (b->ticket == 0) b->ticket = ++b->lastTicket;  // 0 is "none"
  if (starting) b->starting = 1;
  return b->ticket;
}

bool videochannel_answered(VideoChannel *vc, uint32_t ticket, int *starting) {
  Beside *b = BesideOf(vc);
  // The ticket is cleared on the first match, so a question is answered at most once. On a
  // mismatch the starting output is left unwritten.
  if (!b || ticket == 0 || b->ticket != ticket) return false;
  b->ticket = 0;
  *starting = b->starting;
  b->starting = 0;
  return true;
}

int videochannel_starting(const VideoChannel *vc) {
  Beside *b = BesideOf(vc);
  return b && b->starting ? 1 : 0;
}

void videochannel_forget(VideoChannel *vc) {
  if (Beside *b = BesideOf(vc)) {
    b->ticket = 0;
    b->starting = 0;
  }
}

void videochannel_SetOwnerHookForTest(void (*hook)(VideoChannel *vc)) { g_ownerHook.store(hook); }

int videochannel_addtolist(NvsItem *nvs, VideoChannel *vc) {
  if (!nvs || !vc) {
    QXR_LOGE("ipcerr\n");
    return -1;
  }
  vc->m_ptNext = nvs->m_ptVideoChan;
  if (vc->m_ptNext) vc->m_ptNext->m_pptPrev = &vc->m_ptNext;
  // m_pptPrev holds the address of the pointer that leads to this record, either the device's head
  // or the previous record's m_ptNext, so removal needs no special case for the first element.
  vc->m_pptPrev = &nvs->m_ptVideoChan;
  nvs->m_ptVideoChan = vc;
  ++nvs->m_iVideoChanNum;
  return 0;
}

int videochannel_removefromlist(NvsItem *nvs, VideoChannel *vc) {
  if (!nvs || !vc) {
    QXR_LOGE("ipcerr\n");
    return -1;
  }
  // A record that was never listed has no back pointer; the list and its count are left alone, but
  // the record still goes back to the pool.
  if (vc->m_pptPrev) {
    *vc->m_pptPrev = vc->m_ptNext;
    if (vc->m_ptNext) vc->m_ptNext->m_pptPrev = vc->m_pptPrev;
    --nvs->m_iVideoChanNum;
  }
  vc->m_ptNext = nullptr;
  vc->m_pptPrev = nullptr;
  ChannelPool &p = C();
  pthread_mutex_lock(&p.mutex);
  // Guards against a second release, which would otherwise put the record on the free chain twice
  // and raise the count again.
  if (vc->m_iInUse) {
    vc->m_iInUse = 0;
    if (Beside *b = BesideOf(vc)) b->generation.fetch_add(1);
    vc->m_ptPoolNext = p.freeHead;
    p.freeHead = vc;
    ++p.freeCount;
  }
  QXR_LOGI("ipcinfo, %s,%d, pstFree = %p, freenum = %d\n", "videochannel_free", __LINE__,
           static_cast<void *>(p.freeHead), p.freeCount);
  pthread_mutex_unlock(&p.mutex);
  return 0;
}

VideoChannel *videochannel_search(NvsItem *nvs, int chn, int streamType) {
  if (!nvs) {
    QXR_LOGE("_pstNvs is NULL");
    return nullptr;
  }
  if (streamType == NVS_STREAM_NONE) return nullptr;
  if (streamType < NVS_STREAM_MAIN || streamType > NVS_STREAM_PLAYBACK || chn < 0) {
    QXR_LOGE("ipcerr, _iChn = %d, _iStreamType = %d", chn, streamType);
    return nullptr;
  }
  // Matches on m_iConnectChn, the plain channel number, not on the wire number in m_iChan.
  for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext)
    if (vc->m_iConnectChn == chn && vc->m_iStreamType == streamType) return vc;
  return nullptr;
}

VideoChannel *videochannel_search_vod(NvsItem *nvs, int vodId, int streamType) {
  if (!nvs || streamType != NVS_STREAM_PLAYBACK) {
    QXR_LOGE("ipcerr, _iVodId = %d, _iStreamType = %d\n", vodId, streamType);
    return nullptr;
  }
  for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext)
    if (vc->m_stPlayback.m_iVodId == vodId && vc->m_iStreamType == NVS_STREAM_PLAYBACK) return vc;
  return nullptr;
}

void videochannel_setstate(VideoChannel *vc, int state) {
  if (vc) vc->m_iState = state;
}

void videochannel_setflag(VideoChannel *vc, int flag) {
  if (vc) vc->m_iFlag = flag;
}

int videochannel_foreach(VideoChannelVisit fn, void *arg) {
  if (!fn) return 0;
  ChannelPool &p = C();
  // One pass over the pool per id makes the visits run in rising order of the number stored at the
  // start of each manager channel, whatever the order of the records. The work lock is taken and
  // dropped for each record in each pass, so streams may come and go between visits.
  for (int id = 0; id < p.total; ++id) {
    for (int i = 0; i < p.total; ++i) {
      VideoChannel *vc = &p.records[i];
      NvsItem *nvs = videochannel_lockowner(vc);
      if (!nvs) continue;
      for (int k = 0; k < vc->m_iIpChanNum && k < NVS_MAX_LINKS; ++k) {
        TIpChan *chan = vc->m_IpChan[k];
        if (!chan || *reinterpret_cast<const int32_t *>(chan) != id) continue;
        // A nonzero result ends only the current record's links in this pass; the walk goes on
        // with the next record. The visitor runs with the device's work lock held and must not
        // release it.
        if (fn(vc, chan, arg) != 0) break;
      }
      nvs_WorkUnlock(nvs);
    }
  }
  return 0;
}

int nvs_SetChnNo(VideoChannel *vc, int streamType, int chn) {
  if (!vc || streamType < 0 || chn < 0) {
    QXR_LOGE("ipcerr, _iSteamType = %d, iChnNo = %d\n", streamType, chn);
    return 0;
  }
  if (!vc->m_pNvs) {
    QXR_LOGE("ipcerr\n");
    return 0;
  }
  // A type above playback leaves the number as it was. The result is 0 in every case, so it does
  // not tell whether a number was set.
  if (streamType <= NVS_STREAM_PLAYBACK) vc->m_iChan = nvs_WireChannel(vc->m_pNvs->m_iChannelNum, streamType, chn);
  return 0;
}

// Abandons a partly built frame and picture and waits for a stream header again. The pointers are
// cleared after their references are dropped, so a repeated reset does not release a package
// twice.
void videochannel_resetframe(VideoChannel *vc) {
  if (!vc) return;
  vc->m_iWaitHeader = 1;
  vc->m_iDropFrame = 1;
  vc->m_iFrameLen = 0;
  if (vc->m_pVideoPack) {
    datacenter_PackageRelease(vc->m_pVideoPack);
    vc->m_pVideoPack = nullptr;
  }
  if (vc->m_pPicPack) {
    datacenter_PackageRelease(vc->m_pPicPack);
    vc->m_pPicPack = nullptr;
  }
  vc->m_iPicPieces = 0;
  vc->m_iPicLen = 0;
}

}  // namespace qxravlon
