// The capability parsers and reporters that other message families and
// the tests call by themselves.
#ifndef QXR_MSG_CAPABILITY_H
#define QXR_MSG_CAPABILITY_H

#include "qxr_engine.h"

namespace qxravlon {

namespace qxrmsg {

int _inner_FuncAb_System_Analyse(NvsItem *item, int wire, int function, const char *value);
int _inner_FuncAb_Vca_Analyse(NvsItem *item, int wire, int function, const char *value);
int _FuncAbCallBack_C2BWhiteInfraredLight(TIpChan *host, VideoChannel *vc);
int _FuncAbCallBack_System(TIpChan *host, VideoChannel *vc);
int _FuncAbCallBack_Vca(TIpChan *host, VideoChannel *vc);

}  // namespace qxrmsg

}  // namespace qxravlon

#endif
