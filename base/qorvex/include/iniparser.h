/* INI reader and writer over a string dictionary that keeps the file's
 * comments, blank lines and trailing remarks with the section or key before
 * them, so a file loaded, changed and dumped keeps its commentary in place.
 * Keys are case-insensitive (stored lower-case) and addressed as
 * "section:key"; a section is a key without a value; a key before the first
 * section is ":key". */
#ifndef QX_INIPARSER_H
#define QX_INIPARSER_H

#include <stdint.h>
#include <stdio.h>

#include "qx_export.h"

QX_BEGIN_DECLS

#define DICT_MIN_SIZE 512
#define INI_LINE_MAX 1023  /* characters of one line */
#define INI_FIELD_MAX 512  /* characters of a name, value or remark */
#define INI_TEXT_MAX 1024  /* characters the string functions handle */
#define INI_NO_OWNER_HASH 65535u /* comments before the first section and key */

/* Comment types. */
#define INI_COMMENT_FREE 0
#define INI_COMMENT_LINE 1     /* whole line beginning with ';' or '#' */
#define INI_COMMENT_REMARK 2   /* text after a value or section on its line */
#define INI_COMMENT_INDENTED 3 /* comment line with leading blanks */
#define INI_COMMENT_BLANK 4    /* blank or unreadable line */

typedef struct dictionary {
  int n;            /* keys in use */
  int size;         /* key slots (at least DICT_MIN_SIZE) */
  char **val;       /* values, or NULL (a section has none) */
  char **key;       /* keys, or NULL for a free slot */
  uint32_t *hash;   /* dictionary_hash of each key */
  int commentCount; /* comment slots in use */
  int commentSize;  /* comment slots */
  char **commentText;
  uint32_t *commentHash; /* hash of the owner name, or INI_NO_OWNER_HASH */
  unsigned char *commentType;
} dictionary;

/* String functions; each returns a static buffer overwritten by its next
 * call. */
QX_API char *strlwc(const char *text);
QX_API char *strupc(const char *text);
QX_API char *strskp(char *text);
QX_API char *strcrop(const char *text);
QX_API char *strstrip(const char *text);

/* Jenkins' one-at-a-time hash; 0 for NULL. */
QX_API uint32_t dictionary_hash(const char *key);
QX_API dictionary *dictionary_new(int size);
QX_API void dictionary_del(dictionary *d);
QX_API char *dictionary_get(dictionary *d, const char *key, char *def);
QX_API char dictionary_getchar(dictionary *d, const char *key, char def);
QX_API int dictionary_getint(dictionary *d, const char *key, int def);
QX_API double dictionary_getdouble(dictionary *d, const char *key, double def);
/* Changes an existing key: 0 stored, 1000 already equal, -1 otherwise. */
QX_API int dictionary_set(dictionary *d, const char *key, const char *value);
/* Adds a new key: 0, or -1 for NULL arguments, an existing key or no memory. */
QX_API int dictionary_add(dictionary *d, const char *key, const char *value);
/* Replaces or adds: 0, or -1. */
QX_API int dictionary_modify(dictionary *d, const char *key, const char *value);
QX_API void dictionary_unset(dictionary *d, const char *key);
QX_API int dictionary_setint(dictionary *d, const char *key, int value);
QX_API int dictionary_setdouble(dictionary *d, const char *key, double value);
QX_API void dictionary_dump(dictionary *d, FILE *out);

QX_API dictionary *iniparser_load(const char *path);
QX_API void iniparser_freedict(dictionary *d);
QX_API char *iniparser_getstring(dictionary *d, const char *key, char *def);
QX_API char *iniparser_getstr(dictionary *d, const char *key);
QX_API int iniparser_getint(dictionary *d, const char *key, int notfound);
QX_API double iniparser_getdouble(dictionary *d, const char *key, double notfound);
/* y Y 1 t T give 1; 0 n N f F give 0; anything else the default. */
QX_API int iniparser_getboolean(dictionary *d, const char *key, int notfound);
QX_API int iniparser_find_entry(dictionary *d, const char *key);
/* Changes an existing key (adds nothing): 0 changed, 1000 unchanged, 1 for a
 * missing key or a bad argument. */
QX_API int iniparser_setstr(dictionary *d, const char *key, const char *value);
QX_API void iniparser_unset(dictionary *d, const char *key);
QX_API int iniparser_getnsec(dictionary *d);
QX_API char *iniparser_getsecname(dictionary *d, int n);
/* Adds "section:key" (or the section alone for a NULL key): 0, 1 when the
 * add fails, -1 for a NULL dictionary or section. */
QX_API int iniparser_add_entry(dictionary *d, const char *section, const char *key, const char *value);
/* Stores a comment of type 1..4 for the owner named by section and key;
 * 0, or -1 for a NULL dictionary or section, a bad type or no memory. */
QX_API int iniparser_add_comment(dictionary *d, const char *section, const char *key,
                                 const char *text, int type);
QX_API void iniparser_dump(dictionary *d, FILE *out);
/* Writes the file back with its comments; keys before the first section come
 * first. */
QX_API void iniparser_dump_ini(dictionary *d, FILE *out);
QX_API int iniparser_sec_getNLowLever(dictionary *d, const char *section);
QX_API int iniparser_sec_getLowLever(dictionary *d, const char *section, int n);

QX_END_DECLS

#endif
