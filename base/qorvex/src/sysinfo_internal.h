// Internal hooks of the system-information code for its own tests.
#ifndef SYSINFO_INTERNAL_H
#define SYSINFO_INTERNAL_H

// Called instead of sleeping for the CPU reading interval and the wait after
// stopping the cloud agent (NULL: really sleep).
void sysinfo_set_sleep_hook(void (*hook)(int milliseconds));
void sysinfo_sleep(int milliseconds);
// Forgets the swap disk and the CPU idle history.
void sysinfo_reset(void);
void sysinfo_reset_idle(void);

#endif
