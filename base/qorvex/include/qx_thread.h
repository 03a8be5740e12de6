/* Thread pool for short jobs, and the serialised thread creation of the base
 * libraries. */
#ifndef QX_THREAD_H
#define QX_THREAD_H

#include <pthread.h>
#include "qx_export.h"

QX_BEGIN_DECLS

#define QX_POOL_SLOTS 32

typedef void *(*QxJobEntry)(void *arg);

/* Runs `entry(arg)` detached on a pooled worker (threadOut receives
 * (pthread_t)-1) or, when all 32 slots hold busy workers, on a thread of its
 * own (threadOut receives its id). 0 when handed out, -1 for a NULL threadOut
 * or entry, or when no thread could be started. */
QX_API int CreateThreadInPool(pthread_t *threadOut, QxJobEntry entry, void *arg);
/* pthread_create under a process-wide creation mutex. */
QX_API int __pthread_create(pthread_t *thread, const pthread_attr_t *attributes, QxJobEntry entry,
                            void *arg);

QX_END_DECLS

#endif
