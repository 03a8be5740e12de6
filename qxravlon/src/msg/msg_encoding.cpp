// Device messages: video size, encoder, frame-rate, audio and volume messages.
// Each row binds a keyword path (after "INNER\t") to its handler; a
// handler that is not built yet logs and answers -1.

#include "msg_common.h"

namespace qxrmsg {

QXR_MSG_UNBUILT(_gAudioSampleCount_Handle)
QXR_MSG_UNBUILT(_gAudioInfo_Handle)
QXR_MSG_UNBUILT(_gVideoSizeList_Handle)
QXR_MSG_UNBUILT(_gVideoSize_Handle)
QXR_MSG_UNBUILT(_gVideoSizeEX_Handle)
QXR_MSG_UNBUILT(_gVideoPara_Handle)
QXR_MSG_UNBUILT(_gVideoParaEX_Handle)
QXR_MSG_UNBUILT(_gBitrate_Handle)
QXR_MSG_UNBUILT(_gBitrateEX_Handle)
QXR_MSG_UNBUILT(_gVencProfile_Handle)
QXR_MSG_UNBUILT(_gVencType_Handle)
QXR_MSG_UNBUILT(_gEncodeType_Handle)
QXR_MSG_UNBUILT(_gEncodeTypeEX_Handle)
QXR_MSG_UNBUILT(_gAudioSample_Handle)
QXR_MSG_UNBUILT(_gAudioSampleList_Handle)
QXR_MSG_UNBUILT(_gAudioCoder_Handle)
QXR_MSG_UNBUILT(_gAudioCoderEX_Handle)
QXR_MSG_UNBUILT(_gAudioCoderList_Handle)
QXR_MSG_UNBUILT(_gVideoEncodeList_Handle)
QXR_MSG_UNBUILT(_gVideoQuality_Handle)
QXR_MSG_UNBUILT(_gVideoQualityEX_Handle)
QXR_MSG_UNBUILT(_gFrameRateList_Handle)
QXR_MSG_UNBUILT(_gVideoMode_Handle)
QXR_MSG_UNBUILT(_gVideoModeEX_Handle)
QXR_MSG_UNBUILT(_gJpegSize_Handle)
QXR_MSG_UNBUILT(_gVolumeOut_Handle)
QXR_MSG_UNBUILT(_gFrameRate_Handle)
QXR_MSG_UNBUILT(_gFrameRate_Ex_Handle)
QXR_MSG_UNBUILT(_gIFrameRate_Handle)
QXR_MSG_UNBUILT(_gIFrameRate_Ex_Handle)
QXR_MSG_UNBUILT(_gStreamType_Handle)
QXR_MSG_UNBUILT(_gStreamType_Ex_Handle)
QXR_MSG_UNBUILT(_gVolumectrl_Handle)
QXR_MSG_UNBUILT(_sgMaxVideoSize_Handle)
QXR_MSG_UNBUILT(_sVideoSizeList_Handle)
QXR_MSG_UNBUILT(_sVideoSize_Handle)
QXR_MSG_UNBUILT(_sVideoPara_Handle)
QXR_MSG_UNBUILT(_sBitrate_Handle)
QXR_MSG_UNBUILT(_sVencProfile_Handle)
QXR_MSG_UNBUILT(_sVencType_Handle)
QXR_MSG_UNBUILT(_sEncodeType_Handle)
QXR_MSG_UNBUILT(_sAudioSample_Handle)
QXR_MSG_UNBUILT(_sAudioCoder_Handle)
QXR_MSG_UNBUILT(_sVideoQuality_Handle)
QXR_MSG_UNBUILT(_sFrameRateList_Handle)
QXR_MSG_UNBUILT(_sVideoMode_Handle)
QXR_MSG_UNBUILT(_sJpegSize_Handle)
QXR_MSG_UNBUILT(_sVolumeOut_Handle)
QXR_MSG_UNBUILT(_sFrameRate_Handle)
QXR_MSG_UNBUILT(_sIFrameRate_Handle)
QXR_MSG_UNBUILT(_sStreamType_Handle)
QXR_MSG_UNBUILT(_sVolumectrl_Handle)

namespace {

const NvsMsgEntry kEntries[] = {
    {"PARAGET\tAUDIOSAMPLECOUNT", 0, _gAudioSampleCount_Handle},
    {"PARAGET\tAUDIOINFO", 0, _gAudioInfo_Handle},
    {"PARAGET\tVIDEOSIZE_LIST", 0, _gVideoSizeList_Handle},
    {"PARAGET\tVIDEOSIZE", 0, _gVideoSize_Handle},
    {"PARAGET\tVIDEOSIZE_EX", 0, _gVideoSizeEX_Handle},
    {"PARAGET\tVIDEOPARA", 0, _gVideoPara_Handle},
    {"PARAGET\tVIDEOPARAEX", 0, _gVideoParaEX_Handle},
    {"PARAGET\tBITRATE", 0, _gBitrate_Handle},
    {"PARAGET\tBITRATE_EX", 0, _gBitrateEX_Handle},
    {"PARAGET\tVENCPROFILE", 0, _gVencProfile_Handle},
    {"PARAGET\tVENCTYPE", 0, _gVencType_Handle},
    {"PARAGET\tENCODETYPE", 0, _gEncodeType_Handle},
    {"PARAGET\tENCODETYPE_EX", 0, _gEncodeTypeEX_Handle},
    {"PARAGET\tAUDIOSAMPLE", 0, _gAudioSample_Handle},
    {"PARAGET\tAUDIOSAMPLELIST", 0, _gAudioSampleList_Handle},
    {"PARAGET\tAUDIOCODER", 0, _gAudioCoder_Handle},
    {"PARAGET\tAUDIOCODER_EX", 0, _gAudioCoderEX_Handle},
    {"PARAGET\tAUDIOCODER_LIST", 0, _gAudioCoderList_Handle},
    {"PARAGET\tVIDEOENCODELIST", 0, _gVideoEncodeList_Handle},
    {"PARAGET\tVIDEOQUALITY", 0, _gVideoQuality_Handle},
    {"PARAGET\tVIDEOQUALITY_EX", 0, _gVideoQualityEX_Handle},
    {"PARAGET\tFRAMERATELIST", 0, _gFrameRateList_Handle},
    {"PARAGET\tVIDEOMODE", 0, _gVideoMode_Handle},
    {"PARAGET\tVIDEOMODE_EX", 0, _gVideoModeEX_Handle},
    {"PARAGET\tJPEGSIZE", 0, _gJpegSize_Handle},
    {"PARAGET\tVOLUMEOUT", 0, _gVolumeOut_Handle},
    {"PARAGET\tFRAMERATE", 0, _gFrameRate_Handle},
    {"PARAGET\tFRAMERATE_EX", 0, _gFrameRate_Ex_Handle},
    {"PARAGET\tIFRAMERATE", 0, _gIFrameRate_Handle},
    {"PARAGET\tIFRAMERATE_EX", 0, _gIFrameRate_Ex_Handle},
    {"PARAGET\tSTREAMTYPE", 0, _gStreamType_Handle},
    {"PARAGET\tSTREAMTYPE_EX", 0, _gStreamType_Ex_Handle},
    {"PARAGET\tVOLUMECTRL", 0, _gVolumectrl_Handle},
    {"PARAGET\tMAXVIDEOSIZE", 0, _sgMaxVideoSize_Handle},
    {"PARASET\tMAXVIDEOSIZE", 0, _sgMaxVideoSize_Handle},
    {"PARASET\tVIDEOSIZE_LIST", 0, _sVideoSizeList_Handle},
    {"PARASET\tVIDEOSIZE", 0, _sVideoSize_Handle},
    {"PARASET\tVIDEOPARA", 0, _sVideoPara_Handle},
    {"PARASET\tBITRATE", 0, _sBitrate_Handle},
    {"PARASET\tVENCPROFILE", 0, _sVencProfile_Handle},
    {"PARASET\tVENCTYPE", 0, _sVencType_Handle},
    {"PARASET\tENCODETYPE", 0, _sEncodeType_Handle},
    {"PARASET\tAUDIOSAMPLE", 0, _sAudioSample_Handle},
    {"PARASET\tAUDIOCODER", 0, _sAudioCoder_Handle},
    {"PARASET\tVIDEOQUALITY", 0, _sVideoQuality_Handle},
    {"PARASET\tFRAMERATELIST", 0, _sFrameRateList_Handle},
    {"PARASET\tVIDEOMODE", 0, _sVideoMode_Handle},
    {"PARASET\tJPEGSIZE", 0, _sJpegSize_Handle},
    {"PARASET\tVOLUMEOUT", 0, _sVolumeOut_Handle},
    {"PARASET\tFRAMERATE", 0, _sFrameRate_Handle},
    {"PARASET\tIFRAMERATE", 0, _sIFrameRate_Handle},
    {"PARASET\tSTREAMTYPE", 0, _sStreamType_Handle},
    {"PARASET\tVOLUMECTRL", 0, _sVolumectrl_Handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgEncoding = {"encoding", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};
