// Shared pieces of the GUI transport: this process's view of a segment, the
// clock, and lock-free access to the words the two processes share.
#ifndef PANELBUS_INTERNAL_H
#define PANELBUS_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "panelbus.h"

namespace panelbus {

// What this process holds of one segment; nothing of it lives in the
// segment itself, which sits at another address in the other process.
struct Segment {
  std::atomic<GuiTxShm *> shm{nullptr};
  int shmId = -1;
  std::atomic<int> semId{-1};
  bool main = false;  // has the status blocks and the pipe bitmap
};

Segment &MainSegment();
Segment &ExtraSegment();

// Prints "<source>.<function>.<line> : <message>".
void Log(const char *function, int line, const char *message);
#define GUITX_LOG(msg) ::panelbus::Log(__func__, __LINE__, (msg))

// Uptime in seconds from the registered clock or sysinfo().
long long Uptime();
// True once more than `timeout` seconds have passed since `start`.
bool TimedOut(long long start, int timeout);

// Words shared with the other process.
inline int32_t Load(const int32_t &word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
inline void Store(int32_t &word, int32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELEASE); }

// The pipe bitmap is a 16-bit word at an odd offset of the status block:
// each of its two bytes is updated atomically on its own, so the server
// (low byte) and client (high byte) processes never lose each other's bits.
void BitmapSet(GuiTxShm *shm, int handle);
bool BitmapHas(GuiTxShm *shm, int handle);

// Semaphore of the segment's set: +1, or a wait of at most one second.
void SemPost(Segment &seg, int num);
// False when the set is missing (the caller spins instead).
bool SemWait(Segment &seg, int num);

}  // namespace panelbus

#endif
