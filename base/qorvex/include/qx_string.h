/* String and number helpers of libqorvex. */
#ifndef QX_STRING_H
#define QX_STRING_H

#include <pthread.h>
#include <time.h>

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

/* ---- copying and trimming ---- */

/* strncpy of n characters, then a NUL at dst[n]: dst must hold n + 1 bytes
 * (pass sizeof(dst) - 1, never sizeof(dst)). Does nothing for a NULL pointer
 * or a negative n. Returns dst. */
QX_API char *strncopy(char *dst, const char *src, int n);
/* Copies min(dstSize - 1, n) characters at most and always terminates
 * (nothing for dstSize 0). Returns dst. */
QX_API char *qx_strncpy(char *dst, unsigned int dstSize, const char *src, unsigned int n);
/* Cuts trailing blanks and line breaks in place; the index of the last kept
 * character, -1 when nothing is left. */
QX_API int qx_rtrim(char *text);
/* Writes text into out with every `oldText` replaced by `newText` and returns
 * the characters written. No NUL is written: the caller clears out and sizes
 * it for the grown text. 0 when oldText or newText is empty, -1 for NULL. */
QX_API int qx_strst(const char *text, const char *oldText, const char *newText, char *out);
/* Every character `from` becomes `to`, in place. */
QX_API void StringReplace(char *text, int from, int to);
/* Every `oldText` becomes `newText` in place, the result kept within size
 * bytes (cut there); 0, or -1 for bad arguments or no memory. */
QX_API int StringReplaceSub(char *text, int size, const char *oldText, const char *newText);
QX_API char *ReverseString(char *text);
/* a-z to A-Z in place; -1 for NULL, else 0. */
QX_API int ConverStrLowerToUper(char *text);
QX_API char *qx_strchr(const char *text, int c);
/* The part before / after the first `sep` into out (empty when sep does not
 * occur); out needs strlen(text) + 1 bytes and may be text itself. 0, or -1
 * for NULL. */
QX_API int OnCharLeft(const char *text, int sep, char *out);
QX_API int OnCharRight(const char *text, int sep, char *out);

/* ---- splitting ---- */

/* Splits at the first character of sep into `fields`, a block of maxFields
 * rows of fieldSize bytes (e.g. char f[8][16]), character by character; the
 * fields are not terminated, so the caller clears them first. Returns the
 * field count; -1 for NULL, -2 when a field reaches fieldSize characters
 * (that character is written), -3 when there would be more than maxFields. */
QX_API int SplitString(const char *text, const char *sep, void *fields, int fieldSize, int maxFields);
/* SplitString into up to 256 fields of fieldSize bytes, then
 * callback(fields, count, arg); -1 for bad arguments or a split error. */
typedef int (*SplitStrCmpCallback)(void *fields, int count, void *arg);
QX_API int SplitStrCmp(const char *text, const char *sep, int fieldSize, SplitStrCmpCallback callback,
                       void *arg);
/* In place: tokens[0] = text; token i starts one character after the next
 * `delim` found in token i - 1, which ends there. tokens holds max + 1
 * entries. Returns the token count (max when every split was made), -1 for
 * max < 1 or NULL. */
QX_API int strtoken_r(char *text, const char *delim, char **tokens, int max);
/* Runs of characters other than sep in length bytes: start and length of the
 * first max + 1 runs (the arrays hold max + 1 entries). Returns the number of
 * runs; -1 for NULL or length 0. */
QX_API int qx_strnchr(const char *buffer, int length, int sep, const char **starts, int *lengths,
                      int max);
/* 0 when text equals one of the n strings (NULL entries skipped), else -1. */
QX_API int spilt_strcmp(const char *const *strings, int n, const char *text);
/* 0 when value equals qx_atoi of one of the n strings, else -1. */
QX_API int split_intcmp(const char *const *strings, int n, int value);

/* ---- numbers ---- */

/* atoi when it is 0..255, else 0. */
QX_API int qx_atou8(const char *text);
/* Unsigned decimal text of value into out (at most 11 bytes); a third
 * argument (a base) is accepted and not read. Returns out. */
QX_API char *itoa(int value, char *out, ...);
/* base64 of length bytes into out (4 * ceil(length / 3) + 1 bytes),
 * terminated; the text length goes to outLength when given. Returns it, or
 * -1 for NULL. */
QX_API int to_base64(char *out, const void *data, int length, int *outLength);
/* base to the power exp in 32 bits; 0 when either is negative. */
QX_API int pow1(int base, int exp);
/* Bits of value, least significant first, one per int, until the rest is 0;
 * bits holds 64 ints. Returns the count; -2 for NULL. */
QX_API int decimal2binary(long long value, int *bits);
/* The value of n bits (least significant first; at most 32); -1 for NULL. */
QX_API int binary2decimal(int n, const int *bits);
/* Adds nBits bits into ceil(nBits / 32) words (at most 5); -1 beyond. */
QX_API int binary2decimalEx(int nBits, const int *bits, unsigned int *words);
/* Adds rows of 32 bits each into words; -1 for NULL. */
QX_API int Netbinary2decimalEx(int nBits, const int *rows, unsigned int *words);
/* Unpacks ceil(nBits / 32) words (at most 16) into 32 ints each, stopping at
 * each word's last set bit. Returns the word count; -2 NULL, -3 over 16. */
QX_API int decimal2binaryEx(const unsigned int *words, int *bits, int nBits);
/* Trigger sets: 256 bits in four 64-bit words. */
QX_API int db_Str2Trigger(unsigned long long set[4], const char *hex);
/* "%X" digits from the highest nibble down, without leading zeros, into a
 * 64-byte text (at most 63 digits). */
QX_API int db_Trigger2Str(const unsigned long long set[4], char text[64]);
QX_API int db_SetTriggerBit(unsigned long long set[4], unsigned long long bit);
QX_API int db_ClrTriggerBit(unsigned long long set[4], unsigned long long bit);
QX_API int db_GetTriggerBit(const unsigned long long set[4], unsigned long long bit);

/* ---- checks and searches ---- */

/* 1 when none of # % : \ ' " occurs; 0 for NULL, empty or when one does. */
QX_API int check_string(const char *text);
/* 1 when every byte is printable ASCII; 0 otherwise, NULL or empty. */
QX_API int check_string_ascii(const char *text);
/* 1 when every byte is a digit, a letter or 128 and above; else 0. */
QX_API int check_visual_string(const char *text);
QX_API int FindPosByFlag(const void *buffer, int length, const void *pattern, int patternLength);
/* The first occurrence followed, inside the buffer, by byte a or b. */
QX_API int FindPosByFlag_Fast(const void *buffer, int length, const void *pattern, int patternLength,
                              int a, int b);
/* Process ids (at most 16, into pidsOut) of the running processes whose
 * listing line holds name (shorter than 32 characters). 0; -2 NULL count,
 * -10 long name, -11 empty name, -12 no temporary file, -13 no listing. */
QX_API int qx_FindRunningTask(const char *_strTaskName, int *countOut, int *pidsOut);
/* A read-write lock that prefers writers; the init result. */
QX_API int qx_RWLockInit(pthread_rwlock_t *lock, void *ignored, const char *callerName, int callerLine);

/* ---- text conversion through the host ---- */

/* With enable 1: the text (at most 2047 characters) converted in place into
 * at most size bytes, the host converter's result; otherwise the length. */
QX_API int qx_TextGB2312ToUtf8(int enable, char *text, int size);
QX_API int qx_TextUtf8ToGB2312(int enable, char *text, int size);

/* ---- time texts and values ---- */

/* Local time of "YYYYMMDDhhmmss" (daylight saving decided by the system);
 * -1 when it does not parse. */
QX_API time_t StrToTime(const char *text);
/* The same over the digits of text only. */
QX_API time_t StrToTimeEx(const char *text);
/* Local time t (now when t <= 0) by pattern: Y year, y two-digit year, M/m
 * month, D/d day, H/h hour, I/i minute, S/s second, other characters copied.
 * out needs at most 4 * strlen(pattern) + 1 bytes. Returns out. */
QX_API char *TimeToString(const char *pattern, char *out, time_t t);
/* The same with the date on the Persian calendar. */
QX_API char *CalTimeToString(const char *pattern, char *out, time_t t);
QX_API extern const char *const g_pcWday[7];
/* "Sun" .. "Sat" for 0..6, NULL otherwise. */
QX_API const char *qx_ascWeek(int n);
/* out = a - b: 0; -1 a NULL or earlier than b, -2 b NULL, -3 out NULL. */
QX_API int qx_timespec_AsubB(const struct timespec *_pA, const struct timespec *_pB,
                             struct timespec *_pRes);
QX_API int qx_timespec_AaddB(const struct timespec *_pA, const struct timespec *_pB,
                             struct timespec *_pRes);
/* 1, 0 or -1; -1 also for a NULL a, -2 for a NULL b. */
QX_API int qx_timespec_cmp(const struct timespec *_pA, const struct timespec *_pB);
/* Monotonic uptime in milliseconds. */
QX_API long long get_uptime_ms(void);

QX_END_DECLS

#endif
