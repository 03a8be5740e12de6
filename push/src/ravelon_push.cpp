// Push-mode plug-in: the module table, the connection slots and the frame
// check of pushed stream data. Everything runs in the caller's thread, and
// nothing is reported or delivered with a slot's lock held.
#include <cstdio>
#include <cstring>

#include "plugkit/byte_reader.h"
#include "plugkit/frame_package.h"
#include "qx_dvrmem.h"
#include "qxhost_datacenter.h"
#include "ravelon_push_internal.h"

// The public header states the frame layout; the kit is where it is defined.
static_assert(PUSH_FRAME_HEADER == plugkit::kFrameHeadLen, "frame header size");
static_assert(PUSH_TRAILER == plugkit::kFrameTrailerLen, "frame trailer size");
static_assert(DATACENTER_PACK_HEAD == plugkit::kPackageHead, "package head size");

namespace {

PushState g_push;

using plugkit::LoadU32le;

// The host's own channel number: the head's first word holds the mapped one
// (host channels 10000 to 10999 read 0 to 999 there).
int HostChannelNumber(const TIpChan *chan) {
  int32_t n;
  std::memcpy(&n, reinterpret_cast<const unsigned char *>(chan) + TIPCHAN_OFF_HOSTCHANNO, sizeof n);
  return n;
}

// The first header bytes of the frame being completed: what the slot holds
// first, then the push. The caller has made sure they add up to a header.
void FrameHead(const PushSlot *s, const unsigned char *data, unsigned char *head) {
  int fromSlot = s->fill < PUSH_FRAME_HEADER ? s->fill : PUSH_FRAME_HEADER;
  std::memcpy(head, s->buffer, static_cast<size_t>(fromSlot));
  std::memcpy(head + fromSlot, data, static_cast<size_t>(PUSH_FRAME_HEADER - fromSlot));
}

// Checks and assembles a push (the slot's lock held); a completed frame
// comes back as a package.
int Assemble(PushSlot *s, const unsigned char *data, int length, plugkit::FramePackage *package) {
  TIpChan *chan = s->chan.load();
  if (s->inUse.load() == 0 || chan == nullptr) return PUSH_ERR_NO_CHANNEL;
  // The prefix is looked at only where the push holds it.
  if (length >= 4 && std::memcmp(data, "NVS", 4) == 0) {
    data += PUSH_PREFIX;
    length -= PUSH_PREFIX;
  }
  if (length < 0) {
    PUSH_LOGI("push_SetPushData error 5!");
    return PUSH_ERR_SHORT;
  }

  if (s->newFrame) {
    s->newFrame = 0;
    s->fill = 0;
    int type = 1;
    int at = plugkit::FindFrameHead(data, length);
    if (at >= 0) type = data[at + 8];
    s->frameType = type;
    if (type == 0) s->error = 0;
  }
  if (s->error) {
    s->newFrame = 1;
    PUSH_LOGI("push_SetPushData error 6!");
    return PUSH_ERR_RESYNC;
  }

  int64_t total = static_cast<int64_t>(s->fill) + length;
  if (length >= PUSH_TRAILER && plugkit::IsFrameTrailer(data + length - PUSH_TRAILER)) {
    s->newFrame = 1;
    if (total != plugkit::FrameTrailerTotal(data + length - PUSH_TRAILER)) {
      s->error = 1;
      PUSH_LOGI("push_SetPushData error 7!");
      return PUSH_ERR_TOTAL;
    }
    int64_t frameLength = total - PUSH_TRAILER;
    unsigned char head[PUSH_FRAME_HEADER];
    if (frameLength >= PUSH_FRAME_HEADER) FrameHead(s, data, head);
    if (frameLength < PUSH_FRAME_HEADER || LoadU32le(head) != PUSH_FRAME_MAGIC || LoadU32le(head + 4) != frameLength) {
      s->error = 1;
      PUSH_LOGI("push_SetPushData error 8");
      return PUSH_ERR_FRAME;
    }
    uint32_t seq = LoadU32le(head + 12);
    if (head[8] == 0) {
      s->lastSeq = seq;
    } else {
      if (HostChannelNumber(chan) != PUSH_UNCHECKED_CHANNEL && seq != s->lastSeq + 1) {
        s->error = 1;
        PUSH_LOGI("push_SetPushData error 8");
        return PUSH_ERR_FRAME;
      }
      s->lastSeq += 1;
    }
    if (length > PUSH_TRAILER) {
      if (frameLength > PUSH_MAX_FRAME) {
        s->error = 1;
        PUSH_LOGI("push_SetPushData error 9");
        return PUSH_ERR_TOO_LONG;
      }
      std::memcpy(s->buffer + s->fill, data, static_cast<size_t>(length - PUSH_TRAILER));
      s->fill += length - PUSH_TRAILER;
    }
    if (g_push.table.m_cbData == nullptr) return PUSH_OK;
    if (!package->Create(s->fill, __LINE__, "push_SetPushData") || !package->Append(s->buffer, s->fill)) {
      // The hub is out of memory: the frame is lost, the stream goes on.
      PUSH_LOGI("push_SetPushData no package for %d bytes", s->fill);
      package->Release();
      return PUSH_OK;
    }
    package->Finish(static_cast<int16_t>(s->frameType));
    return PUSH_OK;
  }

  if (length == 0) return PUSH_OK;
  if (total > PUSH_MAX_FRAME) {
    s->newFrame = 1;
    s->error = 1;
    PUSH_LOGI("push_SetPushData error 9");
    return PUSH_ERR_TOO_LONG;
  }
  std::memcpy(s->buffer + s->fill, data, static_cast<size_t>(length));
  s->fill += length;
  return PUSH_OK;
}

// Whether the slot is still bound as the caller found it. The gate is
// passed before this is asked: a DisConnect that clears the channel after
// the check waits for the call.
bool StillBound(const PushBinding &b) {
  return b.chan && b.slot->chan.load() == b.chan && b.slot->binding.load() == b.binding;
}

// Hands an assembled frame (a package of the host's hub) to the binding's
// channel, with no lock held.
void Deliver(const PushBinding &b, plugkit::FramePackage &package, int fill, int type) {
  cbData data = g_push.table.m_cbData;
  if (data == nullptr) return;
  plugkit::ReportGate::Pass pass(b.slot->gate);
  if (!StillBound(b)) return;
  TIpChan *list = b.chan;
  data(&list, 1, package.package(), fill, type);
}

void *push_Connect(TNVSITEM *item, TIpChan *chan) {
  cbEvent event = g_push.table.m_cbEvent;
  PUSH_LOGI("ravelonpush push_Connect %p %p %p", static_cast<void *>(item), static_cast<void *>(chan),
            reinterpret_cast<void *>(event));
  PushSlot *slot = nullptr;
  PushBinding bound{nullptr, nullptr, 0};
  for (int i = 0; i < g_push.used && slot == nullptr; ++i) {
    PushSlot *s = &g_push.slots[i];
    std::lock_guard<std::mutex> g(s->lock);
    if (s->inUse.load() != 0) continue;
    if (s->buffer == nullptr) {
      s->buffer = static_cast<unsigned char *>(dvrMalloc(PUSH_MAX_FRAME, __FILE__, __LINE__));
      if (s->buffer == nullptr) return nullptr;
    }
    std::memset(s->buffer, 0, PUSH_MAX_FRAME);
    s->newFrame = 1;
    s->fill = 0;
    s->error = 0;
    s->frameType = 0;
    s->lastSeq = 0;
    s->binding.fetch_add(1);
    s->chan.store(chan);
    s->inUse.store(1);
    slot = s;
    bound = PushBinding{s, chan, s->binding.load()};
  }
  if (slot == nullptr) return nullptr;
  push_Report(bound, NVS_EVENT_PARAM, 5, reinterpret_cast<void *>(0));
  push_Report(bound, NVS_EVENT_PARAM, 9, reinterpret_cast<void *>(1));
  push_Report(bound, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, reinterpret_cast<void *>(0));
  PUSH_LOGI("%s(%d) m_pMchan=%p", __func__, __LINE__, static_cast<void *>(slot));
  return slot;
}

int push_DisConnect(void *handle, TIpChan *) {
  PUSH_LOGI("ravelonpush push_DisConnect");
  PushSlot *s = push_Slot(handle);
  if (s == nullptr) return 0;
  {
    std::lock_guard<std::mutex> g(s->lock);
    s->inUse.store(0);
    s->chan.store(nullptr);
    s->binding.fetch_add(1);
    s->vencType.store(-1);
  }
  // Reports and frames of other threads that found the channel end before
  // this returns; one this thread is inside (the manager called back from
  // it) ends after, and what it would report next finds no channel.
  s->gate.Drain();
  return 0;
}

int push_DoCmd(void *handle, int cmd, void *arg) {
  if (cmd != NVS_CMD_PUSH_DATA) return 0;
  const auto *push = static_cast<const PushData *>(arg);
  PushSlot *s = push_Slot(handle);
  if (push == nullptr || s == nullptr || push->m_pData == nullptr || g_push.table.m_cbEvent == nullptr)
    return PUSH_ERR_NO_CHANNEL;
  return push_SetPushData(s, static_cast<const unsigned char *>(push->m_pData), push->m_iLength);
}

void push_Uninit(void) {}

}  // namespace

PushState &push_State() { return g_push; }

PushSlot *push_Slot(void *handle) {
  for (PushSlot &s : g_push.slots)
    if (handle == &s) return &s;
  return nullptr;
}

PushBinding push_Bound(PushSlot *slot) {
  std::lock_guard<std::mutex> g(slot->lock);
  return PushBinding{slot, slot->chan.load(), slot->binding.load()};
}

int push_Report(const PushBinding &b, int event, int msg, void *value) {
  cbEvent cb = g_push.table.m_cbEvent;
  if (cb == nullptr || b.chan == nullptr) return -1;
  plugkit::ReportGate::Pass pass(b.slot->gate);
  if (!StillBound(b)) return -1;
  TIpChan *chan = b.chan;
  cb(&chan, 1, event, msg, value);
  return 0;
}

int push_SetPushData(PushSlot *s, const unsigned char *data, int length) {
  plugkit::FramePackage package;
  PushBinding bound{s, nullptr, 0};
  int fill = 0, type = 0;
  {
    std::lock_guard<std::mutex> g(s->lock);
    int r = Assemble(s, data, length, &package);
    if (r != PUSH_OK || package.package() == nullptr) return r;
    bound = PushBinding{s, s->chan.load(), s->binding.load()};
    fill = s->fill;
    type = static_cast<int16_t>(s->frameType);
  }
  // Out of the lock: the manager may push again or stop the channel from
  // inside the delivery.
  Deliver(bound, package, fill, type);
  return PUSH_OK;
}

extern "C" QX_API NvsModule *Init(int deviceCount, cbEvent event, cbData data, cbSearch search) {
  PUSH_LOGI("ravelonpush Init");
  for (PushSlot &s : g_push.slots) {
    std::lock_guard<std::mutex> g(s.lock);
    s.inUse.store(0);
    s.chan.store(nullptr);
    s.binding.fetch_add(1);
    s.vencType.store(-1);
  }
  NvsModule &t = g_push.table;
  std::memset(&t, 0, sizeof t);
  t.m_iModuleType = NVS_MODULE_PUSH;
  std::snprintf(t.m_cModuleName, sizeof t.m_cModuleName, "Decoder-push");
  t.m_iNum = deviceCount;
  push_FillSetters(&t);
  t.module_Connect = push_Connect;
  t.module_DisConnect = push_DisConnect;
  t.module_DoCmd = push_DoCmd;
  t.module_Uninit = push_Uninit;
  t.m_cbEvent = event;
  t.m_cbData = data;
  t.m_cbSearch = search;
  g_push.used = deviceCount < 0 ? 0 : deviceCount > PUSH_SLOTS ? PUSH_SLOTS : deviceCount;
  return &t;
}
