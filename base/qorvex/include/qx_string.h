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

/* Field width of SplitStringToArrayEx. */
#define SPLIT_FIELD_SIZE 256

/* Splits `text` at every occurrence of the string `sep` into `fields`:
 * each part before the next `sep` goes into the next field and the split
 * goes on after it until the rest is empty; a rest that holds no `sep`
 * becomes one last empty field (its text is dropped). Returns the number of
 * fields; -1 for a NULL pointer or an empty `sep`, or when the count reaches
 * `maxFields` (so at most maxFields - 1 fields come back); -2 when a part
 * has SPLIT_FIELD_SIZE characters or more. `text` is not changed. */
QX_API int SplitStringToArrayEx(const char *text, const char *sep,
                                char (*fields)[SPLIT_FIELD_SIZE], int maxFields);

QX_END_DECLS

#endif
