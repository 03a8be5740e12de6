// Internal hooks of libqorvex for its own tests.
#ifndef QORVEX_INTERNAL_H
#define QORVEX_INTERNAL_H

// Built-in name pattern of a module-table row (0..42), or NULL.
const char *dvrmem_builtin_pattern(int row);

// Thread pool timing: idle seconds before a worker retires (30) and the
// scheduler's pass interval in milliseconds (2000).
void threadpool_set_timing(int idleSeconds, int passMillis);

#endif
