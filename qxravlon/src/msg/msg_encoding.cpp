// Device messages: video size, encoder, frame-rate, audio and volume messages.
// Each row binds a keyword path (after "INNER\t") to its handler and gives
// the arguments of a whole message (for the truncation sweep).

#include "msg/msg_encoding.h"
#include "msg/msg.h"
#include "msg/msg_common.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// For the handlers in msg_encoder.cpp the numbers follow from the message layout on a four-channel
// device: BITRATE has 8 words, four main then four sub; BITRATE_EX has 9, as a range word comes
// first; and the PARASET form has 2, the wire number and the value. Those handlers go by argc, not
// by this number, so a shorter or longer message still reaches code that must cope with it.
// MAXVIDEOSIZE binds one handler to both its PARAGET and PARASET paths, so that handler serves
// replies and confirmations alike. When a layout changes, change its number here too.
const NvsMsgEntry kEntries[] = {
    {"PARAGET\tAUDIOSAMPLECOUNT", 5, _gAudioSampleCount_Handle},
    {"PARAGET\tAUDIOINFO", 16, _gAudioInfo_Handle},
    {"PARAGET\tVIDEOSIZE_LIST", 33, _gVideoSizeList_Handle},
    {"PARAGET\tVIDEOSIZE", 36, _gVideoSize_Handle},
    {"PARAGET\tVIDEOSIZE_EX", 9, _gVideoSizeEX_Handle},
    {"PARAGET\tVIDEOPARA", 16, _gVideoPara_Handle},
    {"PARAGET\tVIDEOPARAEX", 17, _gVideoParaEX_Handle},
    {"PARAGET\tBITRATE", 8, _gBitrate_Handle},
    {"PARAGET\tBITRATE_EX", 9, _gBitrateEX_Handle},
    {"PARAGET\tVENCPROFILE", 9, _gVencProfile_Handle},
    {"PARAGET\tVENCTYPE", 8, _gVencType_Handle},
    {"PARAGET\tENCODETYPE", 8, _gEncodeType_Handle},
    {"PARAGET\tENCODETYPE_EX", 9, _gEncodeTypeEX_Handle},
    {"PARAGET\tAUDIOSAMPLE", 5, _gAudioSample_Handle},
    {"PARAGET\tAUDIOSAMPLELIST", 17, _gAudioSampleList_Handle},
    {"PARAGET\tAUDIOCODER", 4, _gAudioCoder_Handle},
    {"PARAGET\tAUDIOCODER_EX", 5, _gAudioCoderEX_Handle},
    {"PARAGET\tAUDIOCODER_LIST", 17, _gAudioCoderList_Handle},
    {"PARAGET\tVIDEOENCODELIST", 2, _gVideoEncodeList_Handle},
    {"PARAGET\tVIDEOQUALITY", 8, _gVideoQuality_Handle},
    {"PARAGET\tVIDEOQUALITY_EX", 9, _gVideoQualityEX_Handle},
    {"PARAGET\tFRAMERATELIST", 13, _gFrameRateList_Handle},
    {"PARAGET\tVIDEOMODE", 4, _gVideoMode_Handle},
    {"PARAGET\tVIDEOMODE_EX", 5, _gVideoModeEX_Handle},
    {"PARAGET\tJPEGSIZE", 3, _gJpegSize_Handle},
    {"PARAGET\tVOLUMEOUT", 3, _gVolumeOut_Handle},
    {"PARAGET\tFRAMERATE", 8, _gFrameRate_Handle},
    {"PARAGET\tFRAMERATE_EX", 9, _gFrameRate_Ex_Handle},
    {"PARAGET\tIFRAMERATE", 8, _gIFrameRate_Handle},
    {"PARAGET\tIFRAMERATE_EX", 9, _gIFrameRate_Ex_Handle},
    {"PARAGET\tSTREAMTYPE", 8, _gStreamType_Handle},
    {"PARAGET\tSTREAMTYPE_EX", 9, _gStreamType_Ex_Handle},
    {"PARAGET\tVOLUMECTRL", 3, _gVolumectrl_Handle},
    {"PARAGET\tMAXVIDEOSIZE", 1, _sgMaxVideoSize_Handle},
    {"PARASET\tMAXVIDEOSIZE", 1, _sgMaxVideoSize_Handle},
    {"PARASET\tVIDEOSIZE_LIST", 33, _sVideoSizeList_Handle},
    {"PARASET\tVIDEOSIZE", 2, _sVideoSize_Handle},
    {"PARASET\tVIDEOPARA", 5, _sVideoPara_Handle},
    {"PARASET\tBITRATE", 2, _sBitrate_Handle},
    {"PARASET\tVENCPROFILE", 2, _sVencProfile_Handle},
    {"PARASET\tVENCTYPE", 2, _sVencType_Handle},
    {"PARASET\tENCODETYPE", 2, _sEncodeType_Handle},
    {"PARASET\tAUDIOSAMPLE", 2, _sAudioSample_Handle},
    {"PARASET\tAUDIOCODER", 2, _sAudioCoder_Handle},
    {"PARASET\tVIDEOQUALITY", 2, _sVideoQuality_Handle},
    {"PARASET\tFRAMERATELIST", 13, _sFrameRateList_Handle},
    {"PARASET\tVIDEOMODE", 2, _sVideoMode_Handle},
    {"PARASET\tJPEGSIZE", 3, _sJpegSize_Handle},
    {"PARASET\tVOLUMEOUT", 3, _sVolumeOut_Handle},
    {"PARASET\tFRAMERATE", 2, _sFrameRate_Handle},
    {"PARASET\tIFRAMERATE", 2, _sIFrameRate_Handle},
    {"PARASET\tSTREAMTYPE", 2, _sStreamType_Handle},
    {"PARASET\tVOLUMECTRL", 3, _sVolumectrl_Handle},
};

}  // namespace
}  // namespace qxrmsg

// The array has internal linkage, so other message files can use the name kEntries for their own
// tables without a clash. Only this family object is visible outside, through its extern
// declaration in msg_common.h. It points at the table instead of copying it, and the length is
// worked out at compile time, so it follows any row added or removed.
const NvsMsgFamily kMsgEncoding = {"encoding", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
