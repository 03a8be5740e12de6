// Slots and shared helpers of the push plug-in.
#ifndef RAVELON_PUSH_INTERNAL_H
#define RAVELON_PUSH_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "feedbay_module.h"
#include "plugkit/report_gate.h"
#include "qx_log.h"
#include "ravelon_push.h"

#define PUSH_LOG "ravlon_push"
#define PUSH_LOGI(...) \
  do { \
    if (qx_GetLogmanEnable()) qx_printftomem(nullptr, PUSH_LOG, QX_LOG_INFO, __VA_ARGS__); \
  } while (0)

// One connected channel. The slot's address is the handle Connect returns.
// The lock guards the slot's words and the frame being assembled; nothing
// is reported or delivered while it is held, so the manager may call any
// slot back from inside a report or a frame.
struct PushSlot {
  std::atomic<int> inUse{0};
  // Set and cleared under the lock by Connect and DisConnect, which move the
  // binding's count on as well.
  std::atomic<TIpChan *> chan{nullptr};
  std::atomic<uint32_t> binding{0};
  unsigned char *buffer = nullptr;  // PUSH_MAX_FRAME bytes, kept for the process
  int newFrame = 1;
  int fill = 0;
  int error = 0;
  int frameType = 0;
  uint32_t lastSeq = 0;
  std::atomic<int> vencType{-1};
  std::mutex lock;
  // Every report and frame passes it; DisConnect drains it.
  plugkit::ReportGate gate;
};

// A slot's channel as a caller found it: what it reports goes to that
// channel only while the slot is still bound to it.
struct PushBinding {
  PushSlot *slot;
  TIpChan *chan;
  uint32_t binding;
};

struct PushState {
  NvsModule table;
  PushSlot slots[PUSH_SLOTS];
  int used = 0;  // slots that Connect hands out: min(device count, 32)
};

PushState &push_State();
// The slot of a handle, or NULL for anything that is not one of ours.
PushSlot *push_Slot(void *handle);
// The slot's channel now (NULL chan when it has none).
PushBinding push_Bound(PushSlot *slot);
// Reports (event, msg, value) to the binding's channel, if the slot is
// still bound to it. -1 when it is not or there is no event callback, else 0.
int push_Report(const PushBinding &b, int event, int msg, void *value);

int push_SetPushData(PushSlot *slot, const unsigned char *data, int length);

// Fills the parameter and no-op slots of the table.
void push_FillSetters(NvsModule *table);

#endif
