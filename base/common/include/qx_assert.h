/* Argument checks that never abort: the failed check is printed to the host's
 * debug stream as "<time><source>: <line>: <function>: Assertion '<expr>'
 * failed.\r\n" and the caller returns its failure value. */
#ifndef QX_ASSERT_H
#define QX_ASSERT_H

#ifdef __cplusplus
extern "C" {
#endif

void qx_assert_fail(const char *src, int line, const char *func, const char *expr);

/* Current local time as "[YYYY/MM/DD hh:mm:ss]" (the system's line stamp). */
void qx_time_text(char *buf, unsigned size);

#ifdef __cplusplus
}
#endif

/* A source file may define QX_SRC (e.g. "src/safe_circle_queue") before
 * including this header; the path then printed is that name. */
#ifndef QX_SRC
#define QX_SRC __FILE__
#endif

#define QX_CHECK(expr, ret)                                   \
  do {                                                        \
    if (!(expr)) {                                            \
      qx_assert_fail(QX_SRC, __LINE__, __func__, #expr);      \
      return ret;                                             \
    }                                                         \
  } while (0)

#define QX_CHECK_VOID(expr)                                   \
  do {                                                        \
    if (!(expr)) {                                            \
      qx_assert_fail(QX_SRC, __LINE__, __func__, #expr);      \
      return;                                                 \
    }                                                         \
  } while (0)

#endif
