/*
 * Starts a thread whose resources are released when its body returns, so it must not be joined.
 */
#include "qx_detached.h"

#include <pthread.h>

int qx_start_detached(void *(*body)(void *), void *arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -1;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}
