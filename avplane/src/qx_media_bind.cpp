// Bind registry: every bind the library makes is mirrored here so it can find
// what feeds a display port, what a decoder feeds, and walk a whole chain.
#include <pthread.h>

#include "media_internal.h"

// Mirrors the SoC's binds in one record per module and device, so that a chain can be followed
// from either end. A bind goes to the SoC first and then into the source's out table and the
// destination's in table, each indexed by that end's own channel id; an unbind takes the same
// path. Look-ups copy a single entry under the record's mutex, and the seek strings such look-ups
// together. media_InitBindRecords has to run first, because until then no record is handed out.
struct MediaBaseChn {
  MediaChnPort in[MEDIA_CHN_TAB];
  int inCount;
  MediaChnPort out[MEDIA_CHN_TAB];
  int outCount;
  pthread_mutex_t lock;
};

namespace {

struct Keyed {
  int mod, dev;
  MediaBaseChn rec;
};
// The set of records is fixed; 0x800F has two, for devices 0 and 1. Modules 1 and 2 lack the
// 0x8000 bit, so media_Sys_Bind and the look-ups turn them away, while media_Sys_SaveBindInfo
// called directly accepts them.
Keyed g_records[7] = {{1, 0, {}},      {2, 0, {}},      {0x8008, 0, {}}, {0x800C, 0, {}},
                      {0x800E, 0, {}}, {0x800F, 0, {}}, {0x800F, 1, {}}};
// Tells whether the mutexes exist yet: it holds back records before the first set-up and lets a
// later one destroy the old mutexes.
bool g_recordsInit = false;

// The mutex has default attributes and is not recursive, so code inside such a scope must not lock
// the same record again.
struct RecLock {
  explicit RecLock(MediaBaseChn *r) : rec(r) { pthread_mutex_lock(&rec->lock); }
  ~RecLock() { pthread_mutex_unlock(&rec->lock); }
  MediaBaseChn *rec;
};

// Marks an empty slot. media_Sys_AttachChn knows it by the negative device, channel and port,
// Lookup by the negative module id, so all four fields have to stay negative.
constexpr MediaChnPort kFree = {-1, -1, -1, -1};

bool Same(const MediaChnPort &a, const MediaChnPort &b) {
  return a.enModId == b.enModId && a.s32DevId == b.s32DevId && a.s32ChnId == b.s32ChnId &&
         a.s32PortId == b.s32PortId;
}

// The SoC's view of a registry port: module id without 0x8000, and a display
// port of layer 1 is the picture-in-picture input of device 0.
MiChnPort SocPort(const MediaChnPort &p) {
  MiChnPort s = ToMi(p);
  // The channel id is replaced whatever it was: display device 1, channel 0 becomes device 0,
  // channel 16. Only the SoC sees this; the registry keeps filing the port under device 1.
  if (p.enModId == MEDIA_MOD_DISP && p.s32DevId == 1) {
    s.devId = 0;
    s.chnId = 16;
  }
  return s;
}

}  // namespace

// Running this again empties the tables without undoing any bind in the SoC. No other thread may
// be using a record meanwhile, since its mutex is destroyed and made anew.
void media_InitBindRecords() {
  for (auto &k : g_records) {
    // Initialising a live mutex a second time is undefined, so the old one goes first.
    if (g_recordsInit) pthread_mutex_destroy(&k.rec.lock);
    media_Sys_InitBaseChn(&k.rec);
  }
  g_recordsInit = true;
}

extern "C" {

// Returns a pointer into the static table: it is never freed, and the caller must take the
// record's lock before touching the tables.
MediaBaseChn *media_GetModBaseChn(const MediaChnPort *port) {
  if (port == nullptr) {
    MEDIA_ERR("[%s@%d] invalid param", __func__, __LINE__);
    return nullptr;
  }
  bool known = false;
  for (auto &k : g_records) {
    if (k.mod != port->enModId) continue;
    known = true;
    // A known module with an unlisted device, such as 0x800F with device 2, ends in null without
    // the log line that an unknown module gets.
    if (k.dev == port->s32DevId) return g_recordsInit ? &k.rec : nullptr;
  }
  if (!known) MEDIA_ERR("[%s@%d] invalid enModId :%d", __func__, __LINE__, port->enModId);
  return nullptr;
}

// Creates the mutex as well as clearing the tables, so it must not be run on a record whose mutex
// is alive.
int media_Sys_InitBaseChn(MediaBaseChn *rec) {
  if (rec == nullptr) {
    MEDIA_ERR("%s:%d,invailid param NULL == _pStBaseChn", __func__, __LINE__);
    return -1;
  }
  for (int i = 0; i < MEDIA_CHN_TAB; ++i) rec->in[i] = rec->out[i] = kFree;
  rec->inCount = rec->outCount = 0;
  pthread_mutex_init(&rec->lock, nullptr);
  return 0;
}

// The slot is picked by chnId, not searched for, so a channel has one peer per direction. Takes no
// lock itself: the caller holds the one of the record that owns the table.
int media_Sys_AttachChn(MediaChnPort *table, int chnId, int *count, const MediaChnPort *peer) {
  if (table == nullptr || count == nullptr || peer == nullptr) {
    MEDIA_ERR("[%s@%d] param err! pStChnTab[%p] pS32ChnNum[%p] pStAttachChn[%p]", __func__,
              __LINE__, static_cast<void *>(table), static_cast<void *>(count),
              static_cast<const void *>(peer));
    return -1;
  }
  if (chnId < 0 || chnId >= MEDIA_CHN_TAB) {
    MEDIA_ERR("[%s@%d] param err! s32ChnId[%d] s32ChnTabNum[%d]", __func__, __LINE__, chnId,
              MEDIA_CHN_TAB);
    return -1;
  }
  MediaChnPort &e = table[chnId];
  if (e.s32DevId < 0 && e.s32ChnId < 0 && e.s32PortId < 0) {
    if (*count >= MEDIA_CHN_TAB) {
      MEDIA_ERR("%s(%d): bind channel overflow! ChnNum[%d] >= TabNum[%d] ChnId[%d] "
                "AttachChn[%d, %d, %d, %d]\n",
                __func__, __LINE__, *count, MEDIA_CHN_TAB, chnId, peer->enModId, peer->s32DevId,
                peer->s32ChnId, peer->s32PortId);
      return -1;
    }
    e = *peer;
    // The count follows occupied slots. Filling free slot 3 takes it from 2 to 3; attaching to
    // slot 3 again replaces the peer below and leaves it at 3.
    ++*count;
    return 0;
  }
  MEDIA_INFO("%s(%d): old bind channel ChnNum[%d] TabNum[%d] ChnId[%d] ChnTab[%d, %d, %d, %d]\n",
             __func__, __LINE__, *count, MEDIA_CHN_TAB, chnId, e.enModId, e.s32DevId, e.s32ChnId,
             e.s32PortId);
  e = *peer;
  return 0;
}

int media_Sys_DetachChn(MediaChnPort *table, int chnId, int *count, const MediaChnPort *peer) {
  if (table == nullptr || count == nullptr || peer == nullptr) {
    MEDIA_ERR("[%s@%d] param err! pStChnTab[%p] pS32ChnNum[%p] pStAttachChn[%p]", __func__,
              __LINE__, static_cast<void *>(table), static_cast<void *>(count),
              static_cast<const void *>(peer));
    return -1;
  }
  if (chnId < 0 || chnId >= MEDIA_CHN_TAB) {
    MEDIA_ERR("[%s@%d] param err! s32ChnId[%d] s32ChnTabNum[%d]", __func__, __LINE__, chnId,
              MEDIA_CHN_TAB);
    return -1;
  }
  MediaChnPort &e = table[chnId];
  // All four fields must match, so a late unbind of an old peer cannot clear a slot that has since
  // been given to another one.
  if (!Same(e, *peer)) {
    MEDIA_ERR("[%s@%d] not match! s32ChnId[%d] s32ChnNum[%d] pStChnTab[%d, %d, %d, %d] "
              "pStDetachChn[%d, %d, %d, %d]",
              __func__, __LINE__, chnId, *count, e.enModId, e.s32DevId, e.s32ChnId, e.s32PortId,
              peer->enModId, peer->s32DevId, peer->s32ChnId, peer->s32PortId);
    return -1;
  }
  e = kFree;
  if (*count > 0) --*count;
  return 0;
}

// The registered records of both ends of a bind, logged; false when either
// module has none.
static bool BindEnds(const char *func, const MediaChnPort *src, const MediaChnPort *dst,
                     MediaBaseChn **s, MediaBaseChn **d) {
  MEDIA_INFO("%s(%d): %d,%d,%d,%d,   %d,%d,%d,%d", func, __LINE__, src->enModId,
             src->s32DevId, src->s32ChnId, src->s32PortId, dst->enModId, dst->s32DevId,
             dst->s32ChnId, dst->s32PortId);
  *s = media_GetModBaseChn(src);
  if (*s == nullptr) {
    MEDIA_ERR("%s(%d): media_GetModBaseChn hasn't been registered Error! srcMod[%d]\n", func,
              __LINE__, src->enModId);
    return false;
  }
  *d = media_GetModBaseChn(dst);
  if (*d == nullptr) {
    MEDIA_ERR("%s(%d): media_GetModBaseChn hasn't been registered Error! dstMod[%d]\n", func,
              __LINE__, dst->enModId);
    return false;
  }
  return true;
}

// Files the pair from both sides: dst under the source's channel in out, src under the
// destination's channel in in. Both ends need a record before anything is written.
int media_Sys_SaveBindInfo(const MediaChnPort *src, const MediaChnPort *dst) {
  if (src == nullptr || dst == nullptr) return -1;
  MediaBaseChn *s, *d;
  if (!BindEnds(__func__, src, dst, &s, &d)) return -1;
  int r;
  {
    // Each lock is released before the other end's is taken. Holding both could deadlock two binds
    // running in opposite directions, or one whose two ends share a record.
    RecLock g(s);
    r = media_Sys_AttachChn(s->out, src->s32ChnId, &s->outCount, dst);
  }
  // When the source side is refused, the destination's table is left untouched.
  if (r != 0) {
    MEDIA_ERR("%s(%d): out chn media_Sys_AttachChn Error!\n", __func__, __LINE__);
    return r;
  }
  {
    RecLock g(d);
    r = media_Sys_AttachChn(d->in, dst->s32ChnId, &d->inCount, src);
  }
  if (r != 0) MEDIA_ERR("%s(%d): in chn media_Sys_AttachChn Error!\n", __func__, __LINE__);
  return r;
}

// Unlike the save, this goes on after a mismatch, so one missing entry does not keep the other
// side's alive. Mismatches are only logged; -1 is left for null arguments and ends without a
// record.
int media_Sys_ClearBindInfo(const MediaChnPort *src, const MediaChnPort *dst) {
  if (src == nullptr || dst == nullptr) return -1;
  MediaBaseChn *s, *d;
  if (!BindEnds(__func__, src, dst, &s, &d)) return -1;
  int r;
  {
    RecLock g(s);
    r = media_Sys_DetachChn(s->out, src->s32ChnId, &s->outCount, dst);
  }
  if (r != 0) MEDIA_ERR("%s(%d): out chn media_Sys_DetachChn Error!\n", __func__, __LINE__);
  {
    RecLock g(d);
    r = media_Sys_DetachChn(d->in, dst->s32ChnId, &d->inCount, src);
  }
  if (r != 0) MEDIA_ERR("%s(%d): in chn media_Sys_DetachChn Error!\n", __func__, __LINE__);
  return 0;
}

// Answers for pairs that do not go through MI_SYS. An end with module id 0 to 2 gives -1; any
// other pair gives 0 with nothing bound or recorded, for example 0x8008 to 0x800F with bindType 1.
static int OutsideSoc(const MediaChnPort *src, const MediaChnPort *dst) {
  if (src->enModId >= 0 && src->enModId <= 2) {
    MEDIA_ERR("%s(%d): g_pGetModBaseChnCbk is null! src enModId[%d]\n", __func__, __LINE__,
              src->enModId);
    return -1;
  }
  if (dst->enModId >= 0 && dst->enModId <= 2) {
    MEDIA_ERR("%s(%d): g_pGetModBaseChnCbk is null! dest enModId[%d]\n", __func__, __LINE__,
              dst->enModId);
    return -1;
  }
  return 0;
}

int media_Sys_Bind(const MediaChnPort *src, const MediaChnPort *dst, int bindType) {
  if (src == nullptr || dst == nullptr || bindType < 0 || bindType > 1) return -1;
  MEDIA_INFO("%s(%d): pstSrcChn[%d, %d, %d, %d] pstDestChn[%d, %d, %d, %d] enBindType[%d]",
             __func__, __LINE__, src->enModId, src->s32DevId, src->s32ChnId, src->s32PortId,
             dst->enModId, dst->s32DevId, dst->s32ChnId, dst->s32PortId, bindType);
  // Only bindType 0 with the 0x8000 bit on both ends goes to the SoC.
  if (bindType != 0 || !(src->enModId & 0x8000) || !(dst->enModId & 0x8000))
    return OutsideSoc(src, dst);
  MiChnPort s = SocPort(*src), d = SocPort(*dst);
  // The SoC comes first: if it refuses, the registry has not been changed and still agrees with
  // it.
  int r = MI_SYS_BindChnPort2(&s, &d, 0, 0, MI_LINK_FRAME, 0);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_SYS_BindChnPort Error Ret =%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  MEDIA_INFO("%s(%d): sys bind tSrcChnPort[%d, %d, %d, %d] stDstChnPort[%d, %d, %d, %d]",
             __func__, __LINE__, s.modId, s.devId, s.chnId, s.portId, d.modId, d.devId, d.chnId,
             d.portId);
  // The registry gets the caller's ports, not the translated ones, because its records are keyed
  // by ids with 0x8000 and by the original display device.
  r = media_Sys_SaveBindInfo(src, dst);
  if (r != 0)
    MEDIA_ERR("%s(%d):media_Sys_SaveBindInfo error! s32Ret[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(r));
  return r;
}

int media_Sys_UnBind(const MediaChnPort *src, const MediaChnPort *dst, int bindType) {
  if (src == nullptr || dst == nullptr || bindType < 0 || bindType > 1) return -1;
  MEDIA_INFO("%s(%d): pstSrcChn[%d, %d, %d, %d] pstDestChn[%d, %d, %d, %d] enBindType[%d]",
             __func__, __LINE__, src->enModId, src->s32DevId, src->s32ChnId, src->s32PortId,
             dst->enModId, dst->s32DevId, dst->s32ChnId, dst->s32PortId, bindType);
  if (bindType != 0 || !(src->enModId & 0x8000) || !(dst->enModId & 0x8000))
    return OutsideSoc(src, dst);
  // The translation has to be the same as in media_Sys_Bind, or the SoC would be asked about a
  // pair it never bound.
  MiChnPort s = SocPort(*src), d = SocPort(*dst);
  int r = MI_SYS_UnBindChnPort(&s, &d);
  // After a refusal the entries stay, as the bind is then still taken to be in force.
  if (r != 0) {
    MEDIA_ERR("%s(%d): HI_MPI_SYS_UnBind Error Ret =%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  MEDIA_INFO("%s(%d): sys unbind tSrcChnPort[%d, %d, %d, %d] stDstChnPort[%d, %d, %d, %d]",
             __func__, __LINE__, s.modId, s.devId, s.chnId, s.portId, d.modId, d.devId, d.chnId,
             d.portId);
  // The result is dropped on purpose of the order: the SoC has already let go of the pair, so a
  // missing entry does not make the unbind fail.
  media_Sys_ClearBindInfo(src, dst);
  return 0;
}

// One look-up: the `in` (by destination) or `out` (by source) entry.
static int Lookup(const MediaChnPort *key, MediaChnPort *found, bool byDest) {
  // The key's module and device choose the record and its channel the slot; its port id is not
  // compared.
  if (!(key->enModId & 0x8000)) return -1;
  MediaBaseChn *rec = media_GetModBaseChn(key);
  if (rec == nullptr) {
    MEDIA_ERR("%s(%d): media_GetModBaseChn hasn't been registered Error [enModId =%d]\n",
              __func__, __LINE__, key->enModId);
    return -1;
  }
  // The channel id comes straight from the caller and indexes the table, so it is checked first.
  if (key->s32ChnId < 0 || key->s32ChnId >= MEDIA_CHN_TAB) {
    MEDIA_ERR("[%s@%d] s32ChnId err! s32ChnId[%d]", __func__, __LINE__, key->s32ChnId);
    return -1;
  }
  int inNum, outNum;
  {
    // The entry and the counts are copied under the lock, so the logging below works on one
    // consistent state without holding it.
    RecLock g(rec);
    *found = byDest ? rec->in[key->s32ChnId] : rec->out[key->s32ChnId];
    inNum = rec->inCount;
    outNum = rec->outCount;
  }
  if (byDest)
    MEDIA_INFO("%s(%d): SrcChn-enModId[%d] s32DevId[%d] s32ChnId[%d] s32PortId[%d]", __func__,
               __LINE__, found->enModId, found->s32DevId, found->s32ChnId, found->s32PortId);
  else
    MEDIA_INFO("%s(%d): dst enModId[%d] s32DevId[%d] s32ChnId[%d] s32PortId[%d] "
               "s32ChnInNum[%d] s32ChnOutNum[%d]",
               __func__, __LINE__, found->enModId, found->s32DevId, found->s32ChnId,
               found->s32PortId, inNum, outNum);
  // An empty slot has already been copied out, so after this failure the caller's output holds -1
  // in all four fields.
  if (found->enModId < 0) {
    MEDIA_INFO("%s(%d):  [enModId =%d] hasn't been binded with any mode", __func__, __LINE__,
               key->enModId);
    return -1;
  }
  return 0;
}

// Steps upstream: reads the in table of dst and gives the port that feeds it.
int media_Sys_GetBindbyDest(const MediaChnPort *dst, MediaChnPort *src) {
  if (dst == nullptr || src == nullptr) {
    MEDIA_ERR("%s(%d):  pstSrcChn[%p] pstDestChn[%p]", __func__, __LINE__,
              static_cast<void *>(src), static_cast<const void *>(dst));
    return -1;
  }
  MEDIA_INFO("%s(%d): DestChn-enModId[%d] s32DevId[%d] s32ChnId[%d] s32PortId[%d]", __func__,
             __LINE__, dst->enModId, dst->s32DevId, dst->s32ChnId, dst->s32PortId);
  return Lookup(dst, src, true);
}

// Steps downstream: reads the out table of src and gives the port it feeds.
int media_Sys_GetBindbySrc(const MediaChnPort *src, MediaChnPort *dst) {
  if (dst == nullptr || src == nullptr) {
    MEDIA_ERR("%s(%d):  pstSrcChn[%p] pstDestChn[%p]", __func__, __LINE__,
              static_cast<const void *>(src), static_cast<void *>(dst));
    return -1;
  }
  MEDIA_INFO("%s(%d): src enModId[%d] s32DevId[%d] s32ChnId[%d] s32PortId[%d]", __func__,
             __LINE__, src->enModId, src->s32DevId, src->s32ChnId, src->s32PortId);
  return Lookup(src, dst, false);
}

// Walks the chain from start, upstream for orientation 0 and downstream for 1. Mode 0 stops at the
// first port whose module is value; mode 1 stops after value hops, or with 0xFF at the chain's
// last port. The start itself is not tested against value.
int media_Sys_GetSeekChn(const MediaChnPort *start, MediaChnPort *found,
                         const MediaSeekPara *seek) {
  if (start == nullptr || found == nullptr) {
    MEDIA_ERR("[%s@%d] invalid param", __func__, __LINE__);
    return -1;
  }
  // With no seek given, the answer is the port one hop downstream.
  const MediaSeekPara def = {1, 1, 1};
  const MediaSeekPara &s = seek ? *seek : def;
  MediaChnPort cur = *start;
  int hops = 0;
  // Eight look-ups are the limit, which also ends a walk round a loop. Finding the terminal takes
  // one failing look-up, so it can lie seven hops away at most.
  for (int i = 0; i < 8; ++i) {
    MediaChnPort next;
    int r;
    if (s.orientation == 0) {
      r = media_Sys_GetBindbyDest(&cur, &next);
    } else if (s.orientation == 1) {
      r = media_Sys_GetBindbySrc(&cur, &next);
    } else {
      MEDIA_ERR("[%s@%d] unsupport seek orientation[%d] seekcnt[%d]", __func__, __LINE__,
                s.orientation, hops);
      return -1;
    }
    if (r != 0) {
      // Here a failed look-up is the expected end, whatever its cause. If start has no peer, start
      // itself is returned with 0 hops.
      if (s.mode == 1 && s.value == 0xFF) {
        *found = cur;
        MEDIA_INFO("[%s@%d] find terminal chn[%d, %d, %d, %d] success seekcnt[%d]", __func__,
                   __LINE__, cur.enModId, cur.s32DevId, cur.s32ChnId, cur.s32PortId, hops);
        return 0;
      }
      MEDIA_ERR("[%s@%d] do not find proper chn seekcnt[%d]", __func__, __LINE__, hops);
      return r;
    }
    ++hops;
    // Module ids are compared with their 0x8000 bit. In a chain 0x8008, 0x800C, 0x800F, a
    // downstream mode 0 search for 0x800F passes 0x800C on hop 1 and matches on hop 2.
    if ((s.mode == 0 && next.enModId == s.value) || (s.mode == 1 && hops == s.value)) {
      *found = next;
      MEDIA_INFO("[%s@%d] find proper chn[%d, %d, %d, %d] success seekmode[%d] seekcnt[%d]",
                 __func__, __LINE__, next.enModId, next.s32DevId, next.s32ChnId, next.s32PortId,
                 s.mode, hops);
      return 0;
    }
    // The next look-up uses this peer's own channel, so a module is crossed only where its input
    // and output share a channel id: arriving at channel 3 leads on to out[3].
    cur = next;
  }
  MEDIA_ERR("[%s@%d] s32SeekChnt over max", __func__, __LINE__);
  return -1;
}

}  // extern "C"
