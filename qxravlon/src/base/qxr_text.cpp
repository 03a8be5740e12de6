/*
 * Shortens text in place, stepping back over UTF-8 continuation bytes so no character is split.
 */
#include "base/qxr_text.h"

#include <cstring>

namespace qxravlon {

void CutUtf8(char *text, int max) {
  int len = static_cast<int>(std::strlen(text));
  if (len < max) return;
  int at = max - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text[at] = '\0';
}

}  // namespace qxravlon
