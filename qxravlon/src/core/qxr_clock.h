// The plug-in's clocks. Everything that waits or expires reads these, so a
// test can move time forward instead of waiting it out.
#ifndef QXR_CLOCK_H
#define QXR_CLOCK_H

#include <cstdint>

// Seconds of the monotonic clock (uptime) plus the test offset.
int64_t qxr_UptimeSec();
// Moves the plug-in's uptime by `seconds` (tests only).
void qxr_ClockAdvanceForTest(int64_t seconds);

#endif
