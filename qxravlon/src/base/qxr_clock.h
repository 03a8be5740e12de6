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
// Who a wake-up is for: the receive worker (a connection has bytes, a
// close or an owed report for it), the state thread (a device was added),
// the directory client; nobody wakes the others early but a stop.
enum QxrSleeper { QXR_WAKE_WORKER, QXR_WAKE_STATE, QXR_WAKE_DIRECTORY, QXR_WAKE_NONE, QXR_WAKE_COUNT };
// The same period, waited for instead of slept: it ends early on a wake-up
// for `who` posted since that sleeper's last doze, and at once while the
// plug-in stops (qxr_DozeStop), so a stop is never held by a pause.
void qxr_Doze(int ms, QxrSleeper who = QXR_WAKE_NONE);
void qxr_Wake(QxrSleeper who);
// Ends every doze and keeps later ones from waiting, until qxr_DozeStart.
void qxr_DozeStop();
void qxr_DozeStart();
// Sets the time scale (1 = real time; tests only).
void qxr_SetTimeScaleForTest(int scale);
int qxr_TimeScale();

}  // namespace qxravlon

#endif
