// Device messages: image, on-screen display, camera-template, common-enable,
// watermark and encryption messages. Each row binds a keyword path (after
// "INNER\t") to its handler and the argument fields it carries when whole.

#include "msg/msg.h"
#include "msg/msg_common.h"
#include "msg/msg_device.h"

namespace qxravlon {

namespace qxrmsg {

// Declares a handler with the one signature that the table rows take. The macro supplies the
// semicolon itself, which is why the lines below have none, and it is undefined after the list so
// that the name does not leak further.
#define QXR_MSG_DECL(name) int name(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// These declarations must stay in qxrmsg and outside the unnamed namespace: the bodies are in
// other source files, for example _gColorPara_Handle and _sVideoroi_Handle in msg_light.cpp.
// Inside the unnamed namespace they would name different functions, local to this file, and the
// table would not link. The parameter list must match the definitions for the same reason.
QXR_MSG_DECL(_gColorPara_Handle)
QXR_MSG_DECL(_gColorParaEX_Handle)
QXR_MSG_DECL(_gColorParaBYTYPE_Handle)
QXR_MSG_DECL(_gColorParaList_Handle)
QXR_MSG_DECL(_gColorToGaryWhiteLight_Handle)
QXR_MSG_DECL(_gWhiteLight_Handle)
QXR_MSG_DECL(_gDateFormat_Handle)
QXR_MSG_DECL(_gOsdText_Handle)
QXR_MSG_DECL(_gOsdText64_Handle)
QXR_MSG_DECL(_gOsdText64_Ex_Handle)
QXR_MSG_DECL(_gOsd_Display_Handle)
QXR_MSG_DECL(_gOsd_Color_Handle)
QXR_MSG_DECL(_gOsd_FontSize_Handle)
QXR_MSG_DECL(_gOsd_FontSizeEx_Handle)
QXR_MSG_DECL(_gWordOverlay_Handle)
QXR_MSG_DECL(_gMultiWordOverlay_Handle)
QXR_MSG_DECL(_gCommonEnable_Handle)
QXR_MSG_DECL(_gSensorFlip_Handle)
QXR_MSG_DECL(_gSensorFlipEx_Handle)
QXR_MSG_DECL(_gSensorMirror_Handle)
QXR_MSG_DECL(_gSensorMirrorEx_Handle)
QXR_MSG_DECL(_gVideoEncrypt_Handle)
QXR_MSG_DECL(_gVideoroi_Handle)
QXR_MSG_DECL(_gCamerapara_Handle)
QXR_MSG_DECL(_gColorToGaryInfraredLampPara_Handle)
QXR_MSG_DECL(_gDigitalWaterMask_Handle)
QXR_MSG_DECL(_sColorPara_Handle)
QXR_MSG_DECL(_sColorToGaryWhiteLight_Handle)
QXR_MSG_DECL(_sWhiteLight_Handle)
QXR_MSG_DECL(_sDateFormat_Handle)
QXR_MSG_DECL(_sOsdText_Handle)
QXR_MSG_DECL(_sOsd_Display_Handle)
QXR_MSG_DECL(_sOsd_Color_Handle)
QXR_MSG_DECL(_sOsd_FontSize_Handle)
QXR_MSG_DECL(_sWordOverlay_Handle)
QXR_MSG_DECL(_sMultiWordOverlay_Handle)
QXR_MSG_DECL(_sCommonEnable_Handle)
QXR_MSG_DECL(_sSensorFlip_Handle)
QXR_MSG_DECL(_sSensorMirror_Handle)
QXR_MSG_DECL(_sVideoEncrypt_Handle)
QXR_MSG_DECL(_sVideoroi_Handle)
QXR_MSG_DECL(_sCamerapara_Handle)
QXR_MSG_DECL(_sColorToGaryInfraredLampPara_Handle)
QXR_MSG_DECL(_sDigitalWaterMask_Handle)
#undef QXR_MSG_DECL

namespace {

// The keywords are data compared with what a device sends, so a spelling such as WIGHTLIGHTCONTRL
// has to stay as it is. A field count covers the leading wire or range field: a VIDEOROI message
// has 9, made of the wire, the region number and seven values, and COLORPARA_EX has 6, the range
// and five blocks of one word for a single channel. PARAGET rows go to the _g handlers and PARASET
// rows to the _s handlers, which usually also report the new value.
const NvsMsgEntry kEntries[] = {
    {"PARAGET\tCOLORPARA", 9, _gColorPara_Handle},
    {"PARAGET\tCOLORPARA_EX", 6, _gColorParaEX_Handle},
    {"PARAGET\tCOLORPARA_BYTYPE", 9, _gColorParaBYTYPE_Handle},
    {"PARAGET\tCOLORPARALIST", 2, _gColorParaList_Handle},
    {"PARAGET\tWIGHTLIGHTCONTRL", 5, _gColorToGaryWhiteLight_Handle},
    {"PARAGET\tWHITELIGHT", 2, _gWhiteLight_Handle},
    {"PARAGET\tDATEFORMAT", 4, _gDateFormat_Handle},
    {"PARAGET\tOSDTEXT", 4, _gOsdText_Handle},
    {"PARAGET\tOSDTEXT64", 4, _gOsdText64_Handle},
    {"PARAGET\tOSDTEXT64_EX", 4, _gOsdText64_Ex_Handle},
    {"PARAGET\tOSD_DISPLAY", 5, _gOsd_Display_Handle},
    {"PARAGET\tOSD_COLOR", 3, _gOsd_Color_Handle},
    {"PARAGET\tOSD_FONTSIZE", 3, _gOsd_FontSize_Handle},
    {"PARAGET\tOSD_FONTSIZE_EX", 0, _gOsd_FontSizeEx_Handle},
    {"PARAGET\tWORDOVERLAY", 5, _gWordOverlay_Handle},
    {"PARAGET\tMULTIWORDOVERLAY", 9, _gMultiWordOverlay_Handle},
    {"PARAGET\tCOMMONENABLE", 4, _gCommonEnable_Handle},
    {"PARAGET\tSENSORFLIP", 2, _gSensorFlip_Handle},
    {"PARAGET\tSENSORFLIP_EX", 0, _gSensorFlipEx_Handle},
    {"PARAGET\tSENSORMIRROR", 2, _gSensorMirror_Handle},
    {"PARAGET\tSENSORMIRROR_EX", 0, _gSensorMirrorEx_Handle},
    {"PARAGET\tVIDEOENCRYPT", 3, _gVideoEncrypt_Handle},
    {"PARAGET\tVIDEOROI", 9, _gVideoroi_Handle},
    {"PARAGET\tCAMERAPARA", 8, _gCamerapara_Handle},
    {"PARAGET\tDOMEPARA", 6, _gColorToGaryInfraredLampPara_Handle},
    {"PARAGET\tDIGITALWATERMARK", 6, _gDigitalWaterMask_Handle},
    {"PARASET\tCOLORPARA", 9, _sColorPara_Handle},
    {"PARASET\tWIGHTLIGHTCONTRL", 5, _sColorToGaryWhiteLight_Handle},
    {"PARASET\tWHITELIGHT", 2, _sWhiteLight_Handle},
    {"PARASET\tDATEFORMAT", 4, _sDateFormat_Handle},
    {"PARASET\tOSDTEXT", 4, _sOsdText_Handle},
    {"PARASET\tOSD_DISPLAY", 5, _sOsd_Display_Handle},
    {"PARASET\tOSD_COLOR", 3, _sOsd_Color_Handle},
    {"PARASET\tOSD_FONTSIZE", 3, _sOsd_FontSize_Handle},
    {"PARASET\tWORDOVERLAY", 5, _sWordOverlay_Handle},
    {"PARASET\tMULTIWORDOVERLAY", 9, _sMultiWordOverlay_Handle},
    {"PARASET\tCOMMONENABLE", 4, _sCommonEnable_Handle},
    {"PARASET\tSENSORFLIP", 2, _sSensorFlip_Handle},
    {"PARASET\tSENSORMIRROR", 2, _sSensorMirror_Handle},
    {"PARASET\tVIDEOENCRYPT", 3, _sVideoEncrypt_Handle},
    {"PARASET\tVIDEOROI", 9, _sVideoroi_Handle},
    {"PARASET\tCAMERAPARA", 8, _sCamerapara_Handle},
    {"PARASET\tDOMEPARA", 6, _sColorToGaryInfraredLampPara_Handle},
    {"PARASET\tDIGITALWATERMARK", 6, _sDigitalWaterMask_Handle},
};

}  // namespace
}  // namespace qxrmsg

// kEntries here is local to this file, so it does not clash with the table of the same name in
// msg_identity.cpp. Its length is taken from the array itself.
const NvsMsgFamily kMsgImage = {"image", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
