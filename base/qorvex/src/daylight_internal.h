// Internal hooks of the time-zone code for its own tests.
#ifndef DAYLIGHT_INTERNAL_H
#define DAYLIGHT_INTERNAL_H

// Uptime that get_uptime answers instead of the system's (seconds); a
// negative value switches the override off.
void qorvex_set_uptime_override(long long seconds);
// Forgets the zone changes counted so far.
void daylight_reset_zone_count(void);

#endif
