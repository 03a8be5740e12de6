/* Text, date and record helpers of libother: directory scans with a filter,
 * string checks and clean-ups, IPv4 text and netmask checks, date arithmetic
 * and time texts, the face-recognition attribute texts, record keys and UUID
 * texts. */
#ifndef OTHER_TEXT_H
#define OTHER_TEXT_H

#include <stdint.h>
#include <time.h>

#include "qx_export.h"

QX_BEGIN_DECLS

#define FILE_FILTER_NAME_SIZE 256
#define FORMAT_FILTER_NAME_SIZE 64
#define IP_ERR_CLASS 12001 /* first number 224..255 */
#define IP_ERR_RANGE 12003 /* a number above 255, or the fourth above 254 */
#define UUID_TEXT_SIZE 37
#define RTC_TIME_RESULT 5001
#define LANGUAGE_CHINESE 1

/* Serial-port setting parsed from "baud,parity,data,stop". */
typedef struct TComPara {
  int32_t m_iBaudRate;
  int8_t m_cDataBits;
  int8_t m_cStopBits;
  char m_cParity;
} TComPara;
QX_ASSERT_SIZE32(TComPara, 8);

/* Key of a stored person record. */
typedef struct TPdrKey {
  char m_cKey[64];
  char m_cId[40];   /* the UUID's 32 hex digits */
  char m_cUuid[40]; /* the UUID with dashes; filled when empty */
} TPdrKey;
QX_ASSERT_SIZE32(TPdrKey, 144);

/* ---- directory scans ---- */
typedef int (*FileFilterFn)(const char *path);
typedef int (*FormatFilterFn)(const char *path, void *argument);
/* Offers each entry of the directory (or the path itself when it is no
 * directory) to filter; accepted paths go into names until *count (the
 * capacity) is reached. Returns the number stored, also in *count; -1 bad
 * argument, -2 path cannot be examined, -3 directory cannot be opened, -4
 * path length outside 1..254. */
QX_API int file_filter(FileFilterFn filter, const char *path, char (*names)[FILE_FILTER_NAME_SIZE],
                       int *count);
/* The same with 64-byte names and a filter argument (never NULL). */
QX_API int Fomatfile_filter(FormatFilterFn filter, const char *path,
                            char (*names)[FORMAT_FILTER_NAME_SIZE], int *count, void *argument);

/* ---- strings ---- */
/* 0 when equal; at the first difference the byte difference when one text
 * ends there, else -256 (also for NULL). Not an ordering. */
QX_API int strcmpx(const char *a, const char *b);
/* strcmpx after dropping a UTF-8 byte-order mark from the longer text. */
QX_API int strcmpxUTF8(const char *a, const char *b);
QX_API char *inner_stristr(const char *text, const char *part);
/* Removes from text[0..length) every byte found in set[0..setLength),
 * zero-filling the rest; 0, or -1. */
QX_API int StrFilter(char *text, int length, const char *set, int setLength);
QX_API int ConverStrUpperToLower(char *text, int length);
/* Keeps printable bytes, CR, LF and NUL of the first length (<= 256) bytes. */
QX_API int OTHER_CutIllegalChar(char *text, int length);
/* 1 when text holds a character of set (also for NULL), else 0. */
QX_API int if_has_bad_character(const char *text, const char *set);
/* -1 when a field reaches maxField characters or the separators reach
 * maxFields; else 0. The separator is separator[0]. */
QX_API int IsStringTooLong(const char *text, const char *separator, int maxField, int maxFields);
/* Replaces the extension of name (a buffer of size bytes), or appends one;
 * 0, -2 for NULL, -1 when the result does not fit (name unchanged). */
QX_API int chext(char *name, int size, const char *extension);
/* "baud,parity,data,stop"; 0, -1 bad argument, -2 split failure. */
QX_API int ComString2Struct(const char *text, TComPara *record);

/* ---- addresses ---- */
QX_API int Valid_IP(const char *text);
/* Rewrites four dot-separated numbers without leading zeros; IPv6 text is
 * left alone. 0, or -1. */
QX_API int Filter_IP(char *text, int size);
/* Host-order address and mask; 0, or -1. */
QX_API int Valid_IPMask(uint32_t address, uint32_t mask);
QX_API uint32_t BGR2RGB(uint32_t colour);
QX_API uint32_t RGB2BGR(uint32_t colour);

/* ---- dates and times ---- */
/* 0 = Monday .. 6 = Sunday; -1 for a bad date. */
QX_API int CaculateWeekDay(int year, int month, int day);
QX_API int CaculateAfterDay(int *year, int *month, int *day, int days);
QX_API int GetMonthDays(int month, int year);
QX_API int AgeToAgetype(int age);
/* RTC_TIME_RESULT always; *seconds gets now shifted by the local offset. */
QX_API int GetRtcTimeSeconds(time_t *seconds);
/* "yymmddwwhhmmsscc" (weekday 0 = Sunday, hundredths); 0, or -1. */
QX_API int Alm_GetCurTime(char *text, int size);

/* ---- attribute texts (language 1 Chinese, else English) ---- */
QX_API int GetIDTypeStr(int language, int code, char *text, int size);
QX_API int GetRaceStr(int language, int code, char *text, int size);
QX_API int GetNativeStr(int language, int code, char *text, int size);

/* ---- records ---- */
/* A new random UUID as 36 characters; 0, or -1 for NULL or size < 37. */
QX_API int GetUuidStr(char *text, int size);
/* "yyyymmddhhmm_<32 hex digits>" from time and the record's UUID. 0. */
QX_API int GetPdrKey(time_t time, TPdrKey *record);
/* The first n primes; n, or -1. */
QX_API int prime_list(int *out, int n);

QX_END_DECLS

#endif
