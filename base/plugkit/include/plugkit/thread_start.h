// Starting a plug-in thread on a C body: detached, or joinable with its id
// handed back, with the default stack or one of a given size.
#ifndef PLUGKIT_THREAD_START_H
#define PLUGKIT_THREAD_START_H

#include <pthread.h>

#include <cstddef>

namespace plugkit {

// Starts body(arg) on a new thread. The thread is detached unless
// `joinable` is given, which then receives its id; a stackSize of 0 keeps
// the default. 0, or the error the thread library gave (nothing started).
int StartThread(void *(*body)(void *), void *arg, size_t stackSize = 0, pthread_t *joinable = nullptr);

}  // namespace plugkit

#endif
