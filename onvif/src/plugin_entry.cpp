// Plug-in entry. The module table and the plug-in core come later; until
// then Init builds nothing.
#include "qx_export.h"

QX_BEGIN_DECLS
QX_API void *Init(int devices, void *eventCb, void *dataCb, void *searchCb);
QX_END_DECLS

void *Init(int, void *, void *, void *) { return nullptr; }
