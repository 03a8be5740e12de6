// Records of the command-tree parser. They complete the types the public
// header names, so they stay global; the helpers live in the namespace.
#ifndef QXR_PPF_INTERNAL_H
#define QXR_PPF_INTERNAL_H

#include <pthread.h>
#include <sys/time.h>

#include "qxravlon.h"

struct ppf_entry {
  ppf_node *node;
  int paramCount;     // -1 any number, 0 none
  ppf_param *checks;  // one per parameter, or NULL
  ppf_handler handler;
};

struct ppf_node {
  ppf_node *next;    // next sibling
  ppf_node *child;   // first child
  ppf_node *parent;
  char *word;
  int entryCount;
  ppf_entry *entries;
};

struct ppf_frame {
  ppf_node *m_ptCmdNode;
  unsigned long m_ulTotalNodeNum;
  int m_iCmdLen;
  char *m_pcCmdTxt;                     // PPF_MAX_TEXT_LEN + 1 bytes
  char *m_pcCmdWord[PPF_MAX_WORDS];     // each PPF_MAX_WORD_LEN + 1 bytes, one block
  int m_iWordNum;                       // keyword words of the text being run
  int m_iParamNum;
  int m_iFrameStat;
  unsigned long m_ulParseAllCnt, m_ulParseOKCnt, m_ulParseFailCnt;
  int m_iSwitchTimeRec;
  struct timeval m_tvProcStart, m_tvProcEnd;
  long long m_llMaxProcTime;
  char *m_pcSlowestCmd;
  char m_cKeyWord[PPF_MAX_KEY_WORDS][PPF_KEY_WORD_LEN];
  int m_iKeyWordNum;
  char m_cFollowWord[PPF_MAX_FOLLOW_WORDS][PPF_KEY_WORD_LEN];
  int m_iFollowWordNum;
  pthread_mutex_t m_tMutex;
  char *m_pcArgv[PPF_MAX_WORDS + 1];
  // Writes the text as diagnostics may show it (secrets masked); NULL shows
  // the text as it is.
  void (*m_pfMask)(const char *text, char *out, int size);
};

namespace qxravlon {

// Sets the frame's diagnostic mask (see m_pfMask).
void ppf_SetMask(ppf_frame *frame, void (*mask)(const char *text, char *out, int size));

// Splits text at TABs into the word buffers: the number of words (at most
// max), or -1 when a word is longer than PPF_MAX_WORD_LEN.
int ppf_SplitWords(const char *text, char **words, int max);
// The deepest node matching words[0..n-1]; *depth receives the index of the
// last word matched (-1 and NULL when nothing matched at the top).
ppf_node *ppf_FindNode(ppf_node *first, char **words, int n, int *depth);

}  // namespace qxravlon

#endif
