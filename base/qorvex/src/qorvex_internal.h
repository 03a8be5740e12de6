// Internal hooks of libqorvex for its own tests.
#ifndef QORVEX_INTERNAL_H
#define QORVEX_INTERNAL_H

// Built-in name pattern of a module-table row (0..42), or NULL.
const char *dvrmem_builtin_pattern(int row);

// Thread pool timing: idle seconds before a worker retires (30) and the
// scheduler's pass interval in milliseconds (2000).
void threadpool_set_timing(int idleSeconds, int passMillis);

#include <stdint.h>
#include "qx_system.h"

// The record of run-time print channel 1..8, or NULL.
struct RtMsgExChannel;
RtMsgExChannel *rt_channel(int number);

// One command slot of the runner's shared segment. Both processes run the
// same code, so they share this layout; words that cross the processes are
// read and written with acquire/release atomics.
struct QxSystemSlot {
  int busy;        // 1 while a caller owns the slot
  int mode;        // 0 run and wait, 1 output through a FIFO
  int request;     // 1: ready for the helper; the helper clears it
  int done;        // mode 0: 1 when status is stored; mode 1: FIFO number or -1
  int status;      // wait status of the command
  char command[QXSYSTEM_CMD_MAX];
  intptr_t reader; // caller's stream: -1 not open yet, 0 closed, else open
  int pipeState;   // mode 1: 0 setting up, 1 running, -1 failed, -2 caller gave up
  int fifoNo;
};

// How long a caller waits for the helper to take a request, and the helper
// for a caller to open its FIFO (seconds); set before QxSystemInit.
void qxsystem_set_limits(double takeSeconds, double fifoOpenSeconds);
// The attached slots (QXSYSTEM_SLOTS of them), or NULL.
QxSystemSlot *qxsystem_slots(void);

// File helpers: a GUI status block of the caller's in place of the GUI
// transport's (NULL: back to it), the wait between write tries (90 ms) and
// the delete-file size setting.
void qx_file_set_status_block(void *block);
void qx_file_set_retry_wait(int millis);
int qx_file_delete_size(void);

#endif
