// Pipes of the GUI transport: open and connect, send and receive over the
// linear rings, close and the reset handshake.
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "panelbus.h"
#include "panelbus_internal.h"

using namespace panelbus;

namespace {

constexpr int kSpinRounds = 0xFFFFF;
constexpr int kResetWaits = 300000;
constexpr int kPollMicros = 100;

// One end of a pipe, resolved from a handle against this process's view.
struct End {
  Segment *seg = nullptr;
  GuiTxShm *shm = nullptr;
  int handle = -1;
  int index = -1;  // descriptor 0..15 within the segment
  GuiTxSlot *slot = nullptr;
  GuiTxRing *write = nullptr;
  GuiTxRing *read = nullptr;
};

int WriteRingOf(int index) { return index < GUITX_PIPES ? index + GUITX_PIPES : index - GUITX_PIPES; }
int ReadRingOf(int index) { return index; }

// The rings follow from the handle, never from indices read back from the
// segment, which the other process could have changed.
bool Resolve(int handle, End &end) {
  if (handle < 0 || handle >= 2 * GUITX_ENDS) return false;
  Segment &seg = handle < GUITX_ENDS ? MainSegment() : ExtraSegment();
  GuiTxShm *shm = seg.shm.load();
  if (shm == nullptr) return false;
  end.seg = &seg;
  end.shm = shm;
  end.handle = handle;
  end.index = handle % GUITX_ENDS;
  end.slot = &shm->m_tSlot[end.index];
  end.write = &shm->m_tRing[WriteRingOf(end.index)];
  end.read = &shm->m_tRing[ReadRingOf(end.index)];
  return true;
}

bool ResolveOpen(int handle, End &end) { return Resolve(handle, end) && Load(end.slot->m_iOpen) == 1; }

bool BothOpen(const GuiTxRing *ring) {
  return Load(ring->m_iRcvState) == GUITX_STATE_OPEN && Load(ring->m_iSndState) == GUITX_STATE_OPEN;
}

void ClearOffsets(GuiTxRing *ring) {
  Store(ring->m_iReadOff, 0);
  Store(ring->m_iWriteOff, 0);
}

void WaitWriters(GuiTxSlot *slot, int sleepMicros) {
  for (int i = 0; i < kResetWaits && Load(slot->m_iWriters) > 0; ++i) usleep(sleepMicros);
}

// Both rings of an end back to open and empty.
void ResetRings(End &end) {
  WaitWriters(end.slot, 9);
  for (GuiTxRing *ring : {end.write, end.read}) {
    ClearOffsets(ring);
    Store(ring->m_iRcvState, GUITX_STATE_OPEN);
    Store(ring->m_iSndState, GUITX_STATE_OPEN);
  }
  Store(end.slot->m_iWriters, 0);
}

// Semaphore mode: both ends of a main pipe were opened while the set
// existed, or the pipe is in the extra segment.
bool SemaphoreMode(const End &end) {
  if (end.handle >= GUITX_ENDS) return true;
  int peer = end.index < GUITX_PIPES ? end.index + GUITX_PIPES : end.index - GUITX_PIPES;
  return BitmapHas(end.shm, end.index) && BitmapHas(end.shm, peer);
}

// Data written by end h is announced on semaphore h mod 16; the reader of
// end h waits on (h + 8) mod 16.
int PostSemaphore(const End &end) { return end.index; }
int WaitSemaphore(const End &end) { return (end.index + GUITX_PIPES) % GUITX_ENDS; }

// Server side of GuiTxOpen / GuiTxExOpen: highest free descriptor first.
int OpenServer(Segment &seg, int base, int key, int id) {
  GuiTxShm *shm = seg.shm.load();
  if (shm == nullptr) return -1;
  for (int i = 0; i < GUITX_PIPES; ++i) {
    const GuiTxSlot &s = shm->m_tSlot[i];
    if (Load(s.m_iOpen) == 1 && Load(s.m_iKey) == key && Load(s.m_iId) == id) return -1;
  }
  for (int i = GUITX_PIPES - 1; i >= 0; --i) {
    GuiTxSlot &s = shm->m_tSlot[i];
    int32_t closed = 0;
    // 2 marks the descriptor taken while it is filled in; 1 publishes it.
    if (!__atomic_compare_exchange_n(&s.m_iOpen, &closed, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      continue;
    GuiTxRing &write = shm->m_tRing[i + GUITX_PIPES];
    GuiTxRing &read = shm->m_tRing[i];
    ClearOffsets(&write);
    ClearOffsets(&read);
    Store(write.m_iRcvState, GUITX_STATE_CLOSED);
    Store(write.m_iSndState, GUITX_STATE_OPEN);
    Store(read.m_iRcvState, GUITX_STATE_OPEN);
    Store(read.m_iSndState, GUITX_STATE_CLOSED);
    Store(s.m_iKey, key);
    Store(s.m_iId, id);
    Store(s.m_iWriters, 0);
    s.m_u32WriteRing = static_cast<uint32_t>(i + GUITX_PIPES);
    s.m_u32ReadRing = static_cast<uint32_t>(i);
    Store(s.m_iOpen, 1);
    if (seg.main && seg.semId.load() >= 0) BitmapSet(shm, i);
    return base + i;
  }
  return -1;
}

// The server end (0..7) with this key and pipe id; the last match counts.
int FindServer(GuiTxShm *shm, int key, int pipe) {
  int found = -1;
  for (int i = 0; i < GUITX_PIPES; ++i) {
    const GuiTxSlot &s = shm->m_tSlot[i];
    if (Load(s.m_iOpen) == 1 && Load(s.m_iKey) == key && Load(s.m_iId) == pipe) found = i;
  }
  return found;
}

bool PipeOf(int id, Segment *&seg, int &pipe, int &base) {
  if (id >= 0 && id < GUITX_PIPES) {
    seg = &MainSegment();
    pipe = id;
    base = 0;
    return true;
  }
  if (id >= GUITX_PIPES && id < GUITX_ENDS) {
    seg = &ExtraSegment();
    pipe = id - GUITX_PIPES;
    base = GUITX_ENDS;
    return true;
  }
  return false;
}

int Connect(int key, int id, bool takeOver) {
  Segment *seg;
  int pipe, base;
  if (!PipeOf(id, seg, pipe, base)) return -1;
  GuiTxShm *shm = seg->shm.load();
  if (shm == nullptr) return -1;
  int server = FindServer(shm, key, pipe);
  if (server < 0) return -1;
  int c = server + GUITX_PIPES;
  GuiTxSlot &s = shm->m_tSlot[c];
  int32_t closed = 0;
  if (!__atomic_compare_exchange_n(&s.m_iOpen, &closed, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) &&
      !takeOver)
    return -1;
  Store(s.m_iOpen, 1);
  s.m_u32WriteRing = static_cast<uint32_t>(server);
  s.m_u32ReadRing = static_cast<uint32_t>(c);
  Store(s.m_iWriters, 0);
  GuiTxRing &toServer = shm->m_tRing[server];
  GuiTxRing &toClient = shm->m_tRing[c];
  ClearOffsets(&toServer);
  ClearOffsets(&toClient);
  Store(toClient.m_iRcvState, GUITX_STATE_OPEN);
  Store(toServer.m_iSndState, GUITX_STATE_OPEN);
  if (seg->main && seg->semId.load() >= 0) BitmapSet(shm, c);
  return base + c;
}

// Waits for room in a full ring: false when the pipe closed or the time-out
// passed.
bool WaitForRoom(GuiTxRing *ring, long long start, int timeout, int &spins) {
  while (Load(ring->m_iWriteOff) >= GUITX_RING_DATA) {
    if (!BothOpen(ring)) return false;
    if (spins < kSpinRounds) {
      ++spins;
      continue;
    }
    if (TimedOut(start, timeout)) return false;
    usleep(0);
  }
  return true;
}

// Waits for data in an empty ring: false when the pipe closed or the
// time-out passed.
bool WaitForData(End &end, bool semaphores, long long start, int timeout, int &spins) {
  GuiTxRing *ring = end.read;
  for (;;) {
    int32_t r = Load(ring->m_iReadOff);
    int32_t w = Load(ring->m_iWriteOff);
    if (r != w) return true;
    if (r == GUITX_RING_DATA) {  // drained while the writer was blocked at the end
      ClearOffsets(ring);
      continue;
    }
    if (!BothOpen(ring)) {
      // The writer may have added its last bytes between our two loads and
      // then closed: what it wrote before the close is still delivered.
      return Load(ring->m_iSndState) == GUITX_STATE_CLOSED && Load(ring->m_iWriteOff) != r;
    }
    if (semaphores && SemWait(*end.seg, WaitSemaphore(end))) {
      if (TimedOut(start, timeout)) return false;
      continue;
    }
    if (spins < kSpinRounds) {
      ++spins;
      continue;
    }
    if (TimedOut(start, timeout)) return false;
    usleep(0);
  }
}

bool ValidOffsets(int32_t r, int32_t w) { return r >= 0 && r <= w && w <= GUITX_RING_DATA; }

}  // namespace

int GuiTxOpen(int key, int id) { return OpenServer(MainSegment(), 0, key, id); }
int GuiTxExOpen(int key, int id) { return OpenServer(ExtraSegment(), GUITX_ENDS, key, id); }
int GuiTxConnect(int key, int id) { return Connect(key, id, false); }
int GuiTxReConnect(int key, int id) { return Connect(key, id, true); }

int GuiTxClose(int handle) {
  End end;
  if (!ResolveOpen(handle, end)) return -1;
  Store(end.write->m_iSndState, GUITX_STATE_CLOSED);
  Store(end.read->m_iRcvState, GUITX_STATE_CLOSED);
  Store(end.slot->m_iOpen, 0);
  SemPost(*end.seg, PostSemaphore(end));  // a peer waiting for data sees the close now
  return 0;
}

int GuiTxReset(int handle) {
  End end;
  if (!ResolveOpen(handle, end)) return -1;
  WaitWriters(end.slot, 8);
  Store(end.read->m_iRcvState, GUITX_STATE_RESET);
  Store(end.read->m_iSndState, GUITX_STATE_RESET);
  Store(end.write->m_iRcvState, GUITX_STATE_RESET_PEER);
  Store(end.write->m_iSndState, GUITX_STATE_RESET_PEER);
  Store(end.slot->m_iWriters, 0);
  SemPost(*end.seg, PostSemaphore(end));
  return 0;
}

void GuiTxWaitConnector(int handle, int timeout) {
  End end;
  if (!ResolveOpen(handle, end) || end.index >= GUITX_PIPES) return;
  long long start = Uptime();
  while (!(Load(end.write->m_iRcvState) == GUITX_STATE_OPEN && Load(end.read->m_iSndState) == GUITX_STATE_OPEN)) {
    if (TimedOut(start, timeout)) return;
    usleep(kPollMicros);
  }
}

void GuiTxWaitServerStart(int key, int id, int timeout) {
  Segment *seg;
  int pipe, base;
  if (!PipeOf(id, seg, pipe, base)) return;
  long long start = Uptime();
  for (;;) {
    usleep(kPollMicros);
    GuiTxShm *shm = seg->shm.load();
    if (shm == nullptr) return;
    if (FindServer(shm, key, pipe) >= 0 || TimedOut(start, timeout)) return;
  }
}

int GuiTxSend(int handle, const void *buffer, int length, int timeout) {
  End end;
  if (!ResolveOpen(handle, end) || buffer == nullptr || length < 0) return -1;
  bool semaphores = SemaphoreMode(end);
  GuiTxRing *ring = end.write;
  int32_t rcv = Load(ring->m_iRcvState);
  if (rcv == GUITX_STATE_OPEN) {
    if (Load(ring->m_iSndState) != GUITX_STATE_OPEN) return -1;
  } else if (rcv == GUITX_STATE_RESET_PEER) {
    // Our reset is not answered yet: wait for the peer.
    long long start = Uptime();
    while (Load(ring->m_iRcvState) != GUITX_STATE_OPEN) {
      if (TimedOut(start, timeout)) return 0;
      usleep(0);
    }
  } else if (rcv == GUITX_STATE_RESET) {
    ResetRings(end);  // the peer reset the pipe
  } else {
    return -1;
  }

  const auto *src = static_cast<const unsigned char *>(buffer);
  int remaining = length;
  int spins = 0;
  long long start = Uptime();
  while (remaining > 0 && !TimedOut(start, timeout)) {
    if (!BothOpen(ring) || !WaitForRoom(ring, start, timeout, spins)) break;
    int32_t w = Load(ring->m_iWriteOff);
    if (!ValidOffsets(0, w) || w == GUITX_RING_DATA) break;
    int n = remaining < GUITX_RING_DATA - w ? remaining : GUITX_RING_DATA - w;
    std::memcpy(ring->m_data + w, src, static_cast<size_t>(n));
    // Publishes the bytes: a sequentially consistent read-modify-write is a
    // release (the reader's acquire load of the offset sees the data) and a
    // full barrier before the semaphore post and the next checks.
    __atomic_fetch_add(&ring->m_iWriteOff, n, __ATOMIC_SEQ_CST);
    if (semaphores) SemPost(*end.seg, PostSemaphore(end));
    src += n;
    remaining -= n;
  }
  return length - remaining;
}

int GuiTxRcv(int handle, void *buffer, int length, int timeout) {
  End end;
  if (!ResolveOpen(handle, end) || buffer == nullptr || length < 0) return -1;
  bool semaphores = SemaphoreMode(end);
  GuiTxRing *ring = end.read;
  int32_t rcv = Load(ring->m_iRcvState);
  if (rcv == GUITX_STATE_OPEN) {
    if (Load(ring->m_iSndState) != GUITX_STATE_OPEN) return -1;
  } else if (rcv == GUITX_STATE_RESET) {
    return 0;  // our own reset is not answered yet
  } else if (rcv == GUITX_STATE_RESET_PEER) {
    ResetRings(end);
    if (timeout != GUITX_WAIT_FOREVER) return -1;
  } else {
    return -1;
  }

  auto *dst = static_cast<unsigned char *>(buffer);
  int remaining = length;
  int spins = 0;
  long long start = Uptime();
  while (remaining > 0 && !TimedOut(start, timeout)) {
    if (!WaitForData(end, semaphores, start, timeout, spins)) break;
    int32_t r = Load(ring->m_iReadOff);
    int32_t w = Load(ring->m_iWriteOff);  // acquire: the data before it is visible
    if (!ValidOffsets(r, w)) break;
    int n = remaining < w - r ? remaining : w - r;
    std::memcpy(dst, ring->m_data + r, static_cast<size_t>(n));
    Store(ring->m_iReadOff, r + n);
    if (r + n == GUITX_RING_DATA) ClearOffsets(ring);
    dst += n;
    remaining -= n;
  }
  return length - remaining;
}
