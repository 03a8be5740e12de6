// Command-tree parser: keyword paths in a tree of words, handlers at the
// leaves, one run at a time per frame.
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "parser/ppf_internal.h"
#include "qx_dvrmem.h"

namespace {

// Both sizes add one byte for the terminator.
constexpr int kWordBuf = PPF_MAX_WORD_LEN + 1;
constexpr int kTextBuf = PPF_MAX_TEXT_LEN + 1;

// The memory comes back zeroed, and callers rely on that: new nodes start with NULL links and no
// entries, and copied words are already terminated.
void *Alloc(size_t size) {
  void *p = dvrMalloc(static_cast<unsigned>(size), __FILE__, __LINE__);
  if (p) std::memset(p, 0, size);
  return p;
}

bool InList(const char (*list)[PPF_KEY_WORD_LEN], int count, const char *word) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(list[i], word) == 0) return true;
  return false;
}

// Recurses into children but loops over siblings, so stack depth follows the depth of the tree,
// not its width. The next link is read before the node is freed.
void FreeTree(ppf_node *node) {
  while (node) {
    ppf_node *next = node->next;
    FreeTree(node->child);
    for (int i = 0; i < node->entryCount; ++i) dvrFree(node->entries[i].checks);
    dvrFree(node->entries);
    dvrFree(node->word);
    dvrFree(node);
    node = next;
  }
}

bool HasHandler(const ppf_node *node) {
  for (int i = 0; i < node->entryCount; ++i)
    if (node->entries[i].handler) return true;
  return false;
}

// Allocates everything before touching the node, so a failure leaves its entries as they were. The
// array is replaced on each call, which makes earlier ppf_entry pointers into it stale.
bool AddEntry(ppf_node *node, int paramCount, ppf_handler handler, const ppf_param *check) {
  ppf_param *checks = nullptr;
  if (paramCount > 0 && check) {
    checks = static_cast<ppf_param *>(Alloc(sizeof(ppf_param) * static_cast<size_t>(paramCount)));
    if (!checks) return false;
    // The one rule passed in is copied for each parameter, so every position of this entry is
    // checked alike.
    for (int i = 0; i < paramCount; ++i) checks[i] = *check;
  } else if (paramCount < 0) {
    checks = static_cast<ppf_param *>(Alloc(sizeof(ppf_param)));
    if (!checks) return false;
  }
  auto *entries = static_cast<ppf_entry *>(Alloc(sizeof(ppf_entry) * static_cast<size_t>(node->entryCount + 1)));
  if (!entries) {
    dvrFree(checks);
    return false;
  }
  // The copied entries carry their checks pointers along; the new array owns them from here, so
  // only the old array itself is freed.
  if (node->entryCount) std::memcpy(entries, node->entries, sizeof(ppf_entry) * static_cast<size_t>(node->entryCount));
  entries[node->entryCount] = ppf_entry{node, paramCount, checks, handler};
  dvrFree(node->entries);
  node->entries = entries;
  ++node->entryCount;
  return true;
}

// A new node for `word` appended to the children of `parent` (the top level
// for NULL), with one entry.
ppf_node *AddNode(ppf_frame *frame, ppf_node *parent, const char *word, int paramCount,
                  ppf_handler handler, const ppf_param *check) {
  auto *node = static_cast<ppf_node *>(Alloc(sizeof(ppf_node)));
  if (!node) return nullptr;
  size_t len = std::strlen(word);
  node->word = static_cast<char *>(Alloc(len + 1));
  if (!node->word || !AddEntry(node, paramCount, handler, check)) {
    dvrFree(node->word);
    dvrFree(node);
    return nullptr;
  }
  // Copies without the terminator, which the zeroed allocation of len + 1 bytes already supplies.
  std::memcpy(node->word, word, len);
  node->parent = parent;
  // Walking the address of the link lets the first child and a later sibling be appended by the
  // same code. Children therefore keep their registration order.
  ppf_node **link = parent ? &parent->child : &frame->m_ptCmdNode;
  while (*link) link = &(*link)->next;
  *link = node;
  ++frame->m_ulTotalNodeNum;
  return node;
}

// Type 0 accepts anything, 1 a decimal integer in min..max, 2 a word whose length in bytes is in
// min..max, and 3 whatever the callback answers with exactly 1. An unknown type refuses the word.
bool CheckParam(const ppf_param &check, const char *word) {
  switch (check.type) {
    case 0:
      return true;
    case 1: {
      errno = 0;
      char *end = nullptr;
      long v = std::strtol(word, &end, 10);
      // The whole word must be a number: an empty word, "12a" and a value that overflows long all
      // fail.
      if (end == word || *end != '\0' || errno == ERANGE) return false;
      return v >= check.min && v <= check.max;
    }
    case 2: {
      long len = static_cast<long>(std::strlen(word));
      return len >= check.min && len <= check.max;
    }
    case 3:
      return check.check && check.check(word) == 1;
    default:
      return false;
  }
}

// Appends to out (capacity cap, used *len); false when it did not fit.
bool Put(char *out, int cap, int *len, const char *format, ...) __attribute__((format(printf, 4, 5)));
bool Put(char *out, int cap, int *len, const char *format, ...) {
  if (*len >= cap) return false;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(out + *len, static_cast<size_t>(cap - *len), format, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, so reaching the remaining space means truncation. With
  // cap 10 and 4 used, 5 more characters fit and 6 do not. Cutting back to the old length drops
  // the partial text.
  if (n < 0 || n >= cap - *len) {
    out[*len] = '\0';
    return false;
  }
  *len += n;
  return true;
}

bool PutTime(char *out, int cap, int *len, const char *label, const timeval &tv) {
  // A zero time prints as a plain 0 instead of the epoch's local time.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) return Put(out, cap, len, "%s0\n", label);
  struct tm tm {};
  time_t t = tv.tv_sec;
  localtime_r(&t, &tm);
  return Put(out, cap, len, "%s%02d:%02d:%02d.%ld\n", label, tm.tm_hour, tm.tm_min, tm.tm_sec,
             static_cast<long>(tv.tv_usec));
}

// Writes the frame's counters and last command as text, stopping at the first piece that does not
// fit. The caller holds m_tMutex, because a run rewrites these fields.
bool BuildStat(ppf_frame *f, char *out, int cap, int *len) {
  std::string text = f->m_pcCmdTxt;
  if (f->m_pfMask) {
    std::vector<char> shown(kTextBuf * 2);
    f->m_pfMask(f->m_pcCmdTxt, shown.data(), static_cast<int>(shown.size()));
    text = shown.data();
  }
  // The words are cut again from the shown text instead of taken from m_pcCmdWord, so a masked
  // value stays masked in the word lists too. The mask must keep the TABs for the indexes to line
  // up.
  std::vector<std::string> words;
  {
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (start < text.size()) {
      size_t tab = text.find('\t', start);
      words.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
  }
  // Gives NULL for an empty word or an index beyond the words found, and the lists then print
  // NULL.
  auto word = [&](int i) -> const char * {
    return i >= 0 && static_cast<size_t>(i) < words.size() && !words[static_cast<size_t>(i)].empty()
               ? words[static_cast<size_t>(i)].c_str()
               : nullptr;
  };
  if (!Put(out, cap, len, "m_iCmdLen=%d\n", f->m_iCmdLen)) return false;
  if (!Put(out, cap, len, "m_pcCmdTxt=\"%s\"\n", text.c_str())) return false;
  if (!Put(out, cap, len, "m_iFrameStat=%d\n", f->m_iFrameStat)) return false;
  if (!Put(out, cap, len, "m_ulTotalNodeNum=%lu\n\n", f->m_ulTotalNodeNum)) return false;
  if (!Put(out, cap, len, "m_ulParseAllCnt=%lu\n", f->m_ulParseAllCnt)) return false;
  if (!Put(out, cap, len, "m_ulParseOKCnt=%lu\n", f->m_ulParseOKCnt)) return false;
  if (!Put(out, cap, len, "m_ulParseFailCnt=%lu\n\n", f->m_ulParseFailCnt)) return false;
  if (!Put(out, cap, len, "m_iSwitchTimeRec=%d\n", f->m_iSwitchTimeRec)) return false;
  if (!PutTime(out, cap, len, "m_tvProcStart=", f->m_tvProcStart)) return false;
  if (!PutTime(out, cap, len, "m_tvProcEnd  =", f->m_tvProcEnd)) return false;
  if (!Put(out, cap, len, "m_llMaxProcTime=%lld(s)%lld(ms)\n", f->m_llMaxProcTime / 1000000,
           f->m_llMaxProcTime % 1000000))
    return false;
  if (!Put(out, cap, len, "m_pcSlowestCmd=\"%s\"\n\n", f->m_pcSlowestCmd ? f->m_pcSlowestCmd : ""))
    return false;
  if (!Put(out, cap, len, "m_iWordNum=%d\n", f->m_iWordNum)) return false;
  for (int i = 0; i < f->m_iWordNum; ++i) {
    const char *w = word(i);
    bool ok = w ? Put(out, cap, len, "  m_pcCmdWord[%d]=\"%s\"\n", i, w)
                : Put(out, cap, len, "  m_pcCmdWord[%d]=NULL\n", i);
    if (!ok) return false;
  }
  if (!Put(out, cap, len, "m_iParamNum=%d\n", f->m_iParamNum)) return false;
  for (int i = 0; i < f->m_iParamNum; ++i) {
    // Parameters follow the path words in one list: with m_iWordNum 2, parameter 0 is word 2.
    const char *w = word(f->m_iWordNum + i);
    bool ok = w ? Put(out, cap, len, "  m_pcParamWord[%d]=\"%s\"\n", i, w)
                : Put(out, cap, len, "  m_pcParamWord[%d]=NULL\n", i);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

namespace qxravlon {

// Leading white space, TABs included, is skipped, but later TABs count one by one: "A\t\tB" gives
// "A", "" and "B". A trailing TAB adds no word, and words beyond max are dropped without an error.
int ppf_SplitWords(const char *text, char **words, int max) {
  if (!text || !words || max <= 0) return 0;
  const char *p = text;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  int n = 0;
  while (*p && n < max) {
    const char *tab = std::strchr(p, '\t');
    size_t len = tab ? static_cast<size_t>(tab - p) : std::strlen(p);
    if (len > PPF_MAX_WORD_LEN) return -1;
    std::memcpy(words[n], p, len);
    words[n][len] = '\0';
    ++n;
    if (!tab) break;
    p = tab + 1;
  }
  return n;
}

// Descends one level per matched word and falls back to the last match. With only A and its child
// B in the tree, A B C returns B with depth 1, and A X returns A with depth 0. Callers compare
// depth with n - 1 to tell a full match from a prefix.
ppf_node *ppf_FindNode(ppf_node *first, char **words, int n, int *depth) {
  ppf_node *list = first;
  ppf_node *parent = nullptr;
  for (int k = 0; n > 0; ++k) {
    ppf_node *hit = list;
    while (hit && std::strcmp(hit->word, words[k]) != 0) hit = hit->next;
    if (!hit) {
      *depth = k - 1;
      return parent;
    }
    if (!hit->child || k == n - 1) {
      *depth = k;
      return hit;
    }
    parent = hit;
    list = hit->child;
  }
  *depth = -1;
  return nullptr;
}

}  // namespace qxravlon

using qxravlon::ppf_FindNode;
using qxravlon::ppf_SplitWords;

// Tells path words from parameters: a capital letter first, then only capitals, digits or
// underscores. NULL and the empty word give 0.
int isupperstr(const char *word) {
  if (!word || !(word[0] >= 'A' && word[0] <= 'Z')) return 0;
  for (const char *p = word + 1; *p; ++p)
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_')) return 0;
  // ID followed by a digit, such as ID7, counts as a value, so it ends the path in Run.
  if (word[0] == 'I' && word[1] == 'D' && word[2] >= '0' && word[2] <= '9') return 0;
  return 1;
}

ppf_frame *ppf_Init(void) {
  auto *f = static_cast<ppf_frame *>(Alloc(sizeof(ppf_frame)));
  if (!f) return nullptr;
  f->m_pcCmdTxt = static_cast<char *>(Alloc(kTextBuf));
  char *block = static_cast<char *>(Alloc(static_cast<size_t>(kWordBuf) * PPF_MAX_WORDS));
  if (!f->m_pcCmdTxt || !block) {
    dvrFree(f->m_pcCmdTxt);
    dvrFree(block);
    dvrFree(f);
    return nullptr;
  }
  // All word buffers are slices of one block, so m_pcCmdWord[0] is the pointer to free.
  for (int i = 0; i < PPF_MAX_WORDS; ++i) f->m_pcCmdWord[i] = block + static_cast<size_t>(i) * kWordBuf;
  pthread_mutex_init(&f->m_tMutex, nullptr);
  return f;
}

// Frees the tree, the buffers and the mutex, so no other thread may still be using the frame.
int ppf_End(ppf_frame *frame) {
  if (!frame) return -1;
  FreeTree(frame->m_ptCmdNode);
  dvrFree(frame->m_pcCmdTxt);
  dvrFree(frame->m_pcCmdWord[0]);
  dvrFree(frame->m_pcSlowestCmd);
  pthread_mutex_destroy(&frame->m_tMutex);
  dvrFree(frame);
  return 0;
}

// Adds a path, or another parameter count to an existing path, and returns its last node. It does
// not take m_tMutex, and AddEntry replaces arrays that Run reads, so register before other threads
// run commands.
ppf_node *ppf_RegisterCmd(ppf_frame *frame, const char *path, ppf_handler handler, int paramCount,
                          const ppf_param *check) {
  if (!path || paramCount > PPF_MAX_PARAMS || !frame) return nullptr;
  for (const char *p = path; *p; ++p)
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' || *p == '\t' || *p == '\n'))
      return nullptr;
  // One word more than a path may have, to tell a long path from a full one.
  constexpr int kRoom = PPF_MAX_PATH_WORDS + 1;
  std::vector<char> block(static_cast<size_t>(kWordBuf) * kRoom);
  char *words[kRoom];
  for (int i = 0; i < kRoom; ++i) words[i] = block.data() + static_cast<size_t>(i) * kWordBuf;
  int n = ppf_SplitWords(path, words, kRoom);
  if (n <= 0 || n > PPF_MAX_PATH_WORDS) return nullptr;

  int depth = -1;
  ppf_node *node = ppf_FindNode(frame->m_ptCmdNode, words, n, &depth);
  if (node && depth == n - 1) {
    if (node->entryCount > 0) {
      // An any-number entry must be the only one of its node, and no count may appear twice; Run
      // can then take the first match. A node made as a path's inner word already holds a
      // handlerless entry for 0, so later it accepts positive counts only.
      if (node->entries[0].paramCount < 0 || paramCount < 0) return nullptr;
      for (int i = 0; i < node->entryCount; ++i)
        if (node->entries[i].paramCount == paramCount) return nullptr;
    }
    return AddEntry(node, paramCount, handler, check) ? node : nullptr;
  }
  ppf_node *parent = node;
  // Creates only the missing words. For A B C with A present, depth is 0, so B gets a placeholder
  // entry and C the handler. If an allocation fails midway, nodes already linked stay in the tree
  // until ppf_End.
  for (int k = depth + 1; k < n; ++k) {
    bool last = k == n - 1;
    parent = AddNode(frame, parent, words[k], last ? paramCount : 0, last ? handler : nullptr,
                     last ? check : nullptr);
    if (!parent) return nullptr;
  }
  return parent;
}

namespace qxravlon {

void ppf_SetMask(ppf_frame *frame, void (*mask)(const char *text, char *out, int size)) {
  if (frame) frame->m_pfMask = mask;
}

}  // namespace qxravlon

// Replaces both lists; NULL empties one. Each list ends with a NULL pointer, and words past the
// limit are ignored.
int ppf_RegKeyCmd(ppf_frame *frame, const char **keyWords, const char **followWords) {
  if (!frame) return 0;
  std::memset(frame->m_cKeyWord, 0, sizeof frame->m_cKeyWord);
  std::memset(frame->m_cFollowWord, 0, sizeof frame->m_cFollowWord);
  frame->m_iKeyWordNum = 0;
  frame->m_iFollowWordNum = 0;
  for (int i = 0; keyWords && keyWords[i] && i < PPF_MAX_KEY_WORDS; ++i) {
    // A word too long for its slot is cut, and InList compares exactly, so the full word would no
    // longer match.
    std::snprintf(frame->m_cKeyWord[i], PPF_KEY_WORD_LEN, "%s", keyWords[i]);
    frame->m_iKeyWordNum = i + 1;
  }
  for (int i = 0; followWords && followWords[i] && i < PPF_MAX_FOLLOW_WORDS; ++i) {
    std::snprintf(frame->m_cFollowWord[i], PPF_KEY_WORD_LEN, "%s", followWords[i]);
    frame->m_iFollowWordNum = i + 1;
  }
  return 1;
}

namespace {

// Splits the text, finds where the path ends, looks up the node, picks the entry by parameter
// count, checks the parameters and calls the handler. Returns a PPF_ERR code or the handler's own
// result. The caller holds m_tMutex, as the buffers belong to the frame.
int Run(ppf_frame *f, const char *text, void *user) {
  // Only what the previous run wrote needs clearing.
  f->m_pcCmdTxt[0] = '\0';
  for (int i = 0; i < f->m_iWordNum + f->m_iParamNum && i < PPF_MAX_WORDS; ++i) f->m_pcCmdWord[i][0] = '\0';
  f->m_iCmdLen = 0;
  f->m_iWordNum = 0;
  f->m_iParamNum = 0;

  // Scans one byte past the limit at most, enough to tell a text that is too long from one that
  // just fits.
  size_t len = strnlen(text, PPF_MAX_TEXT_LEN + 1);
  if (len > PPF_MAX_TEXT_LEN) return PPF_ERR_INPUT;
  std::memcpy(f->m_pcCmdTxt, text, len);
  f->m_pcCmdTxt[len] = '\0';
  f->m_iCmdLen = static_cast<int>(len);

  int n = ppf_SplitWords(f->m_pcCmdTxt, f->m_pcCmdWord, PPF_MAX_WORDS);
  if (n <= 0) return PPF_ERR_INPUT;

  int kw = 0;
  for (; kw < n; ++kw) {
    const char *w = f->m_pcCmdWord[kw];
    // An end word closes the path even when capital words follow, which then become parameters. If
    // the next word is in the follow list, the end word is treated like any other.
    if (InList(f->m_cKeyWord, f->m_iKeyWordNum, w) &&
        !(kw + 1 < n && InList(f->m_cFollowWord, f->m_iFollowWordNum, f->m_pcCmdWord[kw + 1]))) {
      ++kw;  // an end word closes the path
      break;
    }
    if (!isupperstr(w)) break;
  }
  f->m_iWordNum = kw;
  f->m_iParamNum = n - kw;
  if (kw == 0 || kw > PPF_MAX_PATH_WORDS || n - kw > PPF_MAX_PARAMS) return PPF_ERR_INPUT;

  int depth = -1;
  ppf_node *node = ppf_FindNode(f->m_ptCmdNode, f->m_pcCmdWord, kw, &depth);
  if (!node) return PPF_ERR_UNKNOWN;
  // The tree matched fewer words than the capitals suggested. For A B C 5 with only A B
  // registered, kw drops from 3 to 2, and C and 5 become the parameters.
  if (depth != kw - 1) {
    // Capital words after a registered path are its parameters.
    if (!HasHandler(node)) return PPF_ERR_UNKNOWN;
    kw = depth + 1;
    f->m_iWordNum = kw;
    f->m_iParamNum = n - kw;
    // Moving words to the parameter side can push their number over the limit that was checked
    // before the look-up.
    if (n - kw > PPF_MAX_PARAMS) return PPF_ERR_INPUT;
  }
  const int params = n - kw;
  const ppf_entry *entry = nullptr;
  for (int i = 0; i < node->entryCount; ++i) {
    if (node->entries[i].paramCount == params || node->entries[i].paramCount == -1) {
      entry = &node->entries[i];
      break;
    }
  }
  if (!entry || !entry->handler) return PPF_ERR_INPUT;
  if (entry->paramCount > 0) {
    // An entry with a positive count runs only if a check was registered with it; type 0 is the
    // check that accepts any word.
    if (!entry->checks) return PPF_ERR_INPUT;
    for (int i = 0; i < params; ++i)
      if (!CheckParam(entry->checks[i], f->m_pcCmdWord[kw + i])) return PPF_ERR_INPUT;
  }
  for (int i = 0; i < n; ++i) f->m_pcArgv[i] = f->m_pcCmdWord[i];
  // The array has one slot more than there can be words, so the handler finds NULL after its last
  // parameter even when every word is used.
  for (int i = n; i <= PPF_MAX_WORDS; ++i) f->m_pcArgv[i] = nullptr;
  return entry->handler(f, f->m_pcCmdTxt, &f->m_pcArgv[kw], params, user);
}

}  // namespace

// The lock is held while the handler runs, so a handler must not call ppf_RunCommand or
// ppf_QueryStat on the same frame. Any result other than 0, the handler's included, counts as a
// failed parse; a NULL argument is not counted.
int ppf_RunCommand(ppf_frame *frame, const char *text, void *user) {
  if (!text || !frame) return PPF_ERR_INPUT;
  pthread_mutex_lock(&frame->m_tMutex);
  int r = Run(frame, text, user);
  ++frame->m_ulParseAllCnt;
  if (r == 0)
    ++frame->m_ulParseOKCnt;
  else
    ++frame->m_ulParseFailCnt;
  pthread_mutex_unlock(&frame->m_tMutex);
  return r;
}

// Prints the node, then its children, then its following siblings, and returns the length written.
// 0 means that something did not fit, and it passes up through every level.
int _ppf_PrintNode(ppf_node *node, char *buf, int size, float label, float parentLabel) {
  if (!node || !buf || size < 10) return 0;
  int len = 0;
  if (!Put(buf, size, &len, "(%1.1f-%1.1f)\n_ptNode=%p,,m_pcCmdWord='%s',,m_iLeafNum=%d\n", label,
           parentLabel, static_cast<void *>(node), node->word, node->entryCount))
    return 0;
  for (int i = 0; i < node->entryCount; ++i) {
    const ppf_entry &e = node->entries[i];
    if (!Put(buf, size, &len, "ptLeaf=%p,,m_iParamNum=%d,,m_pfCallBack=%p\n",
             static_cast<const void *>(&e), e.paramCount, reinterpret_cast<void *>(e.handler)))
      return 0;
  }
  if (node->child) {
    // Labels are level.position: the first child of 1.2 gets floor(1.2) + 1.1 = 2.1, while the
    // next sibling of 1.2 gets 1.3.
    int n = _ppf_PrintNode(node->child, buf + len, size - len, std::floor(label) + 1.1f, label);
    if (n == 0) return 0;
    len += n;
  }
  if (node->next) {
    int n = _ppf_PrintNode(node->next, buf + len, size - len, label + 0.1f, parentLabel);
    if (n == 0) return 0;
    len += n;
  }
  return len;
}

// On entry *size is the buffer's capacity, on return the text length without the terminator.
int ppf_PrintOut(ppf_frame *frame, char *buf, int *size) {
  if (!frame || !buf || !size) return -1;
  int cap = *size;
  int len = 0;
  *size = 0;
  if (cap <= 0) return -1;
  buf[0] = '\0';
  if (!Put(buf, cap, &len, "ppf_PrintOut: _ptFrame=%p,,_ptFrame->m_ptCmdNode=%p\n",
           static_cast<void *>(frame), static_cast<void *>(frame->m_ptCmdNode))) {
    *size = len;
    return -1;
  }
  int rc = 0;
  if (frame->m_ptCmdNode) {
    int n = _ppf_PrintNode(frame->m_ptCmdNode, buf + len, cap - len, 1.1f, 0.0f);
    if (n == 0) {
      // Drops a half-written tree, so on failure the buffer holds just the header line.
      buf[len] = '\0';
      rc = -1;
    }
    len += n;
  }
  *size = len;
  return rc;
}

// In mode 1 target is an open FILE, otherwise a buffer of *size bytes; in both, *size limits the
// text and returns its length. Text that does not fit is still delivered up to the cut, with -1 as
// the result.
int ppf_QueryStat(ppf_frame *frame, int mode, void *target, int *size) {
  if (!frame || !size) return -1;
  if (!target || *size <= 0) {
    *size = 0;
    return -1;
  }
  int cap = *size;
  char *out = mode == 1 ? static_cast<char *>(Alloc(static_cast<size_t>(cap))) : static_cast<char *>(target);
  if (!out) {
    *size = 0;
    return -1;
  }
  out[0] = '\0';
  int len = 0;
  pthread_mutex_lock(&frame->m_tMutex);
  bool ok = BuildStat(frame, out, cap, &len);
  pthread_mutex_unlock(&frame->m_tMutex);
  *size = len;
  if (mode == 1) {
    // Written after the unlock from a private buffer, so slow output does not hold up
    // ppf_RunCommand.
    size_t written = std::fwrite(out, 1, static_cast<size_t>(len), static_cast<FILE *>(target));
    dvrFree(out);
    if (written < static_cast<size_t>(len)) return -1;
  }
  return ok ? 0 : -1;
}
