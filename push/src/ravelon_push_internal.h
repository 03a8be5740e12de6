// Slots and shared helpers of the push plug-in.
#ifndef RAVELON_PUSH_INTERNAL_H
#define RAVELON_PUSH_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "feedbay_module.h"
#include "qx_log.h"
#include "ravelon_push.h"

#define PUSH_LOG "ravlon_push"
#define PUSH_LOGI(...) \
  do { \
    if (qx_GetLogmanEnable()) qx_printftomem(nullptr, PUSH_LOG, QX_LOG_INFO, __VA_ARGS__); \
  } while (0)

// One connected channel. The slot's address is the handle Connect returns.
struct PushSlot {
  std::atomic<int> inUse{0};
  // Read without the lock by the setters; cleared under it by DisConnect.
  std::atomic<TIpChan *> chan{nullptr};
  unsigned char *buffer = nullptr;  // PUSH_MAX_FRAME bytes, kept for the process
  int newFrame = 1;
  int fill = 0;
  int error = 0;
  int frameType = 0;
  uint32_t lastSeq = 0;
  std::atomic<int> vencType{-1};
  std::mutex lock;
};

struct PushState {
  NvsModule table;
  PushSlot slots[PUSH_SLOTS];
  int used = 0;  // slots that Connect hands out: min(device count, 32)
};

PushState &push_State();
// The slot of a handle, or NULL for anything that is not one of ours.
PushSlot *push_Slot(void *handle);
// Reports (event, msg, value) for the slot's channel. -1 when the slot has no
// channel or there is no event callback, else 0.
int push_Report(PushSlot *slot, int event, int msg, void *value);

int push_SetPushData(PushSlot *slot, const unsigned char *data, int length);

// Fills the parameter and no-op slots of the table.
void push_FillSetters(NvsModule *table);

#endif
