/*
 * Builds the thread's attributes, stopping at the first error, and creates the thread from them.
 */
#include "plugkit/thread_start.h"

#include <cerrno>

namespace plugkit {

int StartThread(void *(*body)(void *), void *arg, size_t stackSize, pthread_t *joinable) {
  if (!body) return EINVAL;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_attr_setdetachstate(&attr, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  if (rc == 0 && stackSize != 0) rc = pthread_attr_setstacksize(&attr, stackSize);
  pthread_t id;
  if (rc == 0) rc = pthread_create(&id, &attr, body, arg);
  pthread_attr_destroy(&attr);
  // Written only on success, and possibly after body has begun, so body cannot count on finding
  // its id there.
  if (rc == 0 && joinable) *joinable = id;
  return rc;
}

}  // namespace plugkit
