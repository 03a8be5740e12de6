// Records of the ONVIF plug-in that leave it as they are, on the 32-bit
// target (see tests/linkcheck/CMakeLists.txt).
#include <cstddef>

#include "plugin/onvif_vchan.h"

using namespace onvif;

// The OSD text layer: the host's text record (message 0x121) is copied into
// it whole, so it keeps the host's layout.
static_assert(sizeof(TOsdText) == 540, "OSD text layer");
static_assert(offsetof(TOsdText, m_strText) == 12, "text from byte 12");
static_assert(offsetof(TOsdText, m_iLayNo) == 524, "layer word at 524");

// The SEI user-data payload written into the video stream.
static_assert(sizeof(SeiUserData) == 16, "SEI user data");
static_assert(offsetof(SeiUserData, version) == 4 && offsetof(SeiUserData, localTime) == 12,
              "SEI user-data fields");
