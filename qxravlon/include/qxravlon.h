/* libqxravlon, the private-protocol plug-in. Besides the module entry point
 * it exports its command-tree parser: device messages are TAB-separated
 * texts whose leading upper-case words form a keyword path (for instance
 * "INNER\tPARAGET\tVIDEOCOV") and whose remaining words are parameters; the
 * parser finds the handler registered for the path and calls it. */
#ifndef QXRAVLON_H
#define QXRAVLON_H

#include "qx_export.h"

QX_BEGIN_DECLS

#define PPF_MAX_WORDS 271      /* words of one text */
#define PPF_MAX_WORD_LEN 1440  /* characters of one word */
#define PPF_MAX_TEXT_LEN 4096  /* characters of one text */
#define PPF_MAX_PATH_WORDS 16  /* words of a keyword path */
#define PPF_MAX_PARAMS 255     /* parameters after the path */
#define PPF_MAX_KEY_WORDS 32   /* end words */
#define PPF_MAX_FOLLOW_WORDS 8 /* words that let a path go on after an end word */
#define PPF_KEY_WORD_LEN 32

/* Results of ppf_RunCommand besides the handler's own. */
#define PPF_ERR_INPUT (-1)   /* unusable text, limits, refused parameters */
#define PPF_ERR_UNKNOWN (-2) /* keyword path not registered */

typedef struct ppf_frame ppf_frame;
typedef struct ppf_node ppf_node;

/* Parameter check: type 0 any word; 1 a decimal integer within [min, max];
 * 2 a word whose length is within [min, max]; 3 accepted when check()
 * returns 1. */
typedef struct ppf_param {
  int type;
  long min;
  long max;
  int (*check)(const char *word);
} ppf_param;

/* A handler gets the whole text, the parameter words (NULL after the last),
 * their count and the argument given to ppf_RunCommand. 0 = handled. */
typedef int (*ppf_handler)(ppf_frame *frame, const char *text, char **params, int paramCount,
                           void *user);

/* A new parser frame, or NULL when memory runs out. */
QX_API ppf_frame *ppf_Init(void);
/* Frees the frame and its tree; -1 for NULL, else 0. */
QX_API int ppf_End(ppf_frame *frame);
/* Binds the TAB-separated keyword path to a handler that takes `paramCount`
 * parameters (-1: any number) each checked with a copy of `check` (may be
 * NULL). Returns the path's node, or NULL when refused: a path with other
 * characters than A-Z, 0-9, '_', TAB and line feed, more than 16 words, a
 * count above 255, or a second binding that clashes with the first (a path
 * bound with -1 takes no other binding; one count binds once). */
QX_API ppf_node *ppf_RegisterCmd(ppf_frame *frame, const char *path, ppf_handler handler,
                                 int paramCount, const ppf_param *check);
/* Replaces the end words (a word that ends a keyword path, at most 32) and
 * the follow words (a follow word right after an end word lets the path go
 * on, at most 8); each list NULL-terminated, NULL for none. 1, or 0 for a
 * NULL frame. */
QX_API int ppf_RegKeyCmd(ppf_frame *frame, const char **keyWords, const char **followWords);
/* Runs one text: the handler's result, PPF_ERR_INPUT or PPF_ERR_UNKNOWN.
 * Runs are serialised; a handler must not run a text through its frame.
 * When the keyword words of a text go on past a registered path that has a
 * handler, the words after that path are its parameters: an argument made
 * only of capitals and digits ("GB2312", a model name) stays an argument. */
QX_API int ppf_RunCommand(ppf_frame *frame, const char *text, void *user);
/* Prints the tree into buf (capacity *size); *size receives the characters
 * written. 0, or -1 when it did not fit or an argument is NULL. */
QX_API int ppf_PrintOut(ppf_frame *frame, char *buf, int *size);
/* Tree printer used by ppf_PrintOut: characters written, 0 when the output
 * would not fit or size is below 10. */
QX_API int _ppf_PrintNode(ppf_node *node, char *buf, int size, float label, float parentLabel);
/* Statistics text: mode 1 writes it to the stream `target` (FILE *), any
 * other mode into the buffer `target` of *size bytes; *size receives the
 * characters built. 0 or -1. */
QX_API int ppf_QueryStat(ppf_frame *frame, int mode, void *target, int *size);
/* 1 when the word is a keyword word: an upper-case letter, then upper-case
 * letters, digits and '_', and not "ID" followed by a digit. */
QX_API int isupperstr(const char *word);

QX_END_DECLS

#endif
