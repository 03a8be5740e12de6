// Records of the private-protocol plug-in that the host reads by offset, as
// the 32-bit target has them (see tests/linkcheck/CMakeLists.txt).
#include <cstddef>

#include "device/device.h"
#include "device/param.h"

using namespace qxravlon;

// Attribute 0x1080 hands the host the IPC-attribute block whole; the 64-bit
// language set sits at 8, aligned as ARM EABI aligns 64-bit members.
static_assert(sizeof(NvsIpcAttr) == 120, "IPC-attribute block");
static_assert(offsetof(NvsIpcAttr, m_iProductModel) == 0, "product model");
static_assert(offsetof(NvsIpcAttr, m_lLangList) == 8, "language set");
static_assert(offsetof(NvsIpcAttr, m_cOemStat) == 16, "OEM state");
static_assert(offsetof(NvsIpcAttr, m_usChannelNum) == 18, "channel count");
static_assert(offsetof(NvsIpcAttr, m_cDZVer) == 100, "version text");
static_assert(sizeof(ITSCamParam) == 608, "traffic-camera block");
static_assert(sizeof(VcaAlarmLink) == 312, "alarm-link record");
// The OSD text record of message 0x121, as the host hands it in.
static_assert(sizeof(OsdText) == 540, "OSD text record");
static_assert(offsetof(OsdText, m_strText) == 12, "text from byte 12");
static_assert(offsetof(OsdText, m_iLayNo) == 524, "mode word at 524");
