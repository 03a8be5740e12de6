/* Starts a thread that nobody joins. */
#ifndef QX_DETACHED_H
#define QX_DETACHED_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the thread runs body(arg), -1 otherwise. */
int qx_start_detached(void *(*body)(void *), void *arg);

#ifdef __cplusplus
}
#endif

#endif
