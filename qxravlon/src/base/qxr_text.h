// Text helpers below every layer.
#ifndef QXR_TEXT_H
#define QXR_TEXT_H

namespace qxravlon {

// Cuts a UTF-8 text in place to at most max - 1 bytes without splitting a
// character (the text then fits a buffer of max bytes).
void CutUtf8(char *text, int max);

}  // namespace qxravlon

#endif
