/* librelaycast: RTSP/RTP client library with its own event loop. This header
 * holds the set-up, logging and utility calls; the users hand it their log
 * hooks and start its client loop once per process. */
#ifndef RELAYCAST_H
#define RELAYCAST_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(RELAYCAST_BUILDING)
#define RELAYCAST_API __attribute__((visibility("default")))
#else
#define RELAYCAST_API
#endif

/* Log levels of rtsp_log. */
#define RTSP_LOG_ERROR 1
#define RTSP_LOG_WARN 2
#define RTSP_LOG_TRACE 3
#define RTSP_LOG_INFO 4
#define RTSP_LOG_DEBUG 5
#define RTSP_LOG_VERBOSE 6

/* The user's writer: `code` is what the level query gave for the level;
 * prefix and suffix frame the message (either may be NULL). */
typedef int (*rtsp_log_fn)(int code, const char *prefix, const char *suffix, const char *format,
                           va_list args);
/* The user's level query: 0 with *code set when the level is to be written,
 * non-zero when it is switched off. */
typedef int (*rtsp_log_level_fn)(int level, int *code);

/* Registers the hooks (NULL, NULL unregisters). 0, or -1 when only one of
 * the two is given. */
RELAYCAST_API int rtsp_log_reg(rtsp_log_fn logger, rtsp_log_level_fn levelQuery);
RELAYCAST_API void rtsp_log(int level, const char *function, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

/* Starts the client loop with `threads` loop threads (1 to 8; the first one
 * runs every connection, the others are kept for timers of their own). A
 * second start with the loop running answers 0 and changes nothing. 0, or
 * -1 when the loop cannot be created or the count is out of range. */
RELAYCAST_API int rtsp_client_start(int threads);
/* 1 while the client loop runs. */
RELAYCAST_API int rtsp_client_running(void);

/* One-shot timer on the loop: fn(arg) runs on the loop thread after `ms`
 * milliseconds. 0, or -1 when the loop is not running or on no memory. */
RELAYCAST_API int rtsp_loop_add_timer(int ms, void (*fn)(void *arg), void *arg);

/* Utilities. */
RELAYCAST_API int rtsp_atoi(const char *text);
RELAYCAST_API size_t rtsp_strlcpy(char *dst, const char *src, size_t size);
/* A recursive mutex attribute, initialised once. */
RELAYCAST_API extern pthread_mutexattr_t *rtsp_attr_recursive;

#ifdef __cplusplus
}
#endif

#endif
