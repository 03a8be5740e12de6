/* String and number helpers of libqorvex. */
#ifndef QX_STRING_H
#define QX_STRING_H

#include "qx_export.h"

QX_BEGIN_DECLS

/* Decimal value of `text` (leading blanks and a sign allowed, as strtoll with
 * base 10) cut to its low 32 bits; 0 for NULL. Logs an overflow. */
QX_API int qx_atoi(const char *text);
/* The same as a 64-bit value. */
QX_API long long qx_atoll(const char *text);

QX_END_DECLS

#endif
