// The capability parsers and reporters that other message families and
// the tests call by themselves.
#ifndef QXR_MSG_CAPABILITY_H
#define QXR_MSG_CAPABILITY_H

#include <cstdint>

#include "device/device.h"

namespace qxravlon {

// The capability record of message 0x1010 (140 bytes).
typedef struct NvsAbility {
  int32_t m_iReserved;  // 0
  int32_t m_iGroup;
  int32_t m_iAbility;
  char m_cValue[128];
} NvsAbility;
static_assert(sizeof(NvsAbility) == 140, "the capability record is 140 bytes");
// The capability block of the full report: the light-function list (0x55)
// and every capability record (0x1010) of the stream's channel, to `host`
// alone when it is not NULL. 0, or -2/-3/-4 without stream, device or
// parameter record.
int FuncAbCallBack(TIpChan *host, VideoChannel *vc);
// Fills a channel's light-function list from the product model unless the
// device sent its own (product model 0x94 always takes the table's).
int Inner_Ablity_SetC2BByPM(NvsItem *item, int wire);

namespace qxrmsg {

int _inner_FuncAb_System_Analyse(NvsItem *item, int wire, int function, const char *value);
int _inner_FuncAb_Vca_Analyse(NvsItem *item, int wire, int function, const char *value);
int _FuncAbCallBack_C2BWhiteInfraredLight(TIpChan *host, VideoChannel *vc);
int _FuncAbCallBack_System(TIpChan *host, VideoChannel *vc);
int _FuncAbCallBack_Vca(TIpChan *host, VideoChannel *vc);

}  // namespace qxrmsg

}  // namespace qxravlon

#endif
