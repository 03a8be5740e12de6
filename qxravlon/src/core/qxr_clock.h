// The plug-in's clocks. Everything that waits or expires reads these, so a
// test can move time forward or run the worker threads' ticks faster
// instead of waiting them out.
#ifndef QXR_CLOCK_H
#define QXR_CLOCK_H

#include <cstdint>

namespace qxravlon {

// Seconds of the monotonic clock (uptime) plus the test offset.
int64_t qxr_UptimeSec();
// Milliseconds of the same clock (the retry gate of the state thread).
int64_t qxr_UptimeMs();
// Moves the plug-in's uptime by `seconds` (tests only).
void qxr_ClockAdvanceForTest(int64_t seconds);

// Sleeps one period of a worker thread: `ms` milliseconds divided by the
// time scale. The threads count their periods (ticks), so a scale of 100
// makes a 10-minute back-off pass in 6 seconds.
void qxr_SleepPeriod(int ms);
// Sets the time scale (1 = real time; tests only).
void qxr_SetTimeScaleForTest(int scale);
int qxr_TimeScale();

}  // namespace qxravlon

#endif
