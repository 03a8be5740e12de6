// Device messages: image, on-screen display, camera-template and common-enable messages.
// Each row binds a keyword path (after "INNER\t") to its handler; a
// handler that is not built yet logs and answers -1.

#include "msg_common.h"

namespace qxrmsg {

QXR_MSG_UNBUILT(_gColorPara_Handle)
QXR_MSG_UNBUILT(_gColorParaEX_Handle)
QXR_MSG_UNBUILT(_gColorParaBYTYPE_Handle)
QXR_MSG_UNBUILT(_gColorParaList_Handle)
QXR_MSG_UNBUILT(_gColorToGaryWhiteLight_Handle)
QXR_MSG_UNBUILT(_gWhiteLight_Handle)
QXR_MSG_UNBUILT(_gDateFormat_Handle)
QXR_MSG_UNBUILT(_gOsdText_Handle)
QXR_MSG_UNBUILT(_gOsdText64_Handle)
QXR_MSG_UNBUILT(_gOsdText64_Ex_Handle)
QXR_MSG_UNBUILT(_gOsd_Display_Handle)
QXR_MSG_UNBUILT(_gOsd_Color_Handle)
QXR_MSG_UNBUILT(_gOsd_FontSize_Handle)
QXR_MSG_UNBUILT(_gOsd_FontSizeEx_Handle)
QXR_MSG_UNBUILT(_gWordOverlay_Handle)
QXR_MSG_UNBUILT(_gMultiWordOverlay_Handle)
QXR_MSG_UNBUILT(_gCommonEnable_Handle)
QXR_MSG_UNBUILT(_gSensorFlip_Handle)
QXR_MSG_UNBUILT(_gSensorFlipEx_Handle)
QXR_MSG_UNBUILT(_gSensorMirror_Handle)
QXR_MSG_UNBUILT(_gSensorMirrorEx_Handle)
QXR_MSG_UNBUILT(_gVideoEncrypt_Handle)
QXR_MSG_UNBUILT(_gVideoroi_Handle)
QXR_MSG_UNBUILT(_gCamerapara_Handle)
QXR_MSG_UNBUILT(_gColorToGaryInfraredLampPara_Handle)
QXR_MSG_UNBUILT(_gDigitalWaterMask_Handle)
QXR_MSG_UNBUILT(_sColorPara_Handle)
QXR_MSG_UNBUILT(_sColorToGaryWhiteLight_Handle)
QXR_MSG_UNBUILT(_sWhiteLight_Handle)
QXR_MSG_UNBUILT(_sDateFormat_Handle)
QXR_MSG_UNBUILT(_sOsdText_Handle)
QXR_MSG_UNBUILT(_sOsd_Display_Handle)
QXR_MSG_UNBUILT(_sOsd_Color_Handle)
QXR_MSG_UNBUILT(_sOsd_FontSize_Handle)
QXR_MSG_UNBUILT(_sWordOverlay_Handle)
QXR_MSG_UNBUILT(_sMultiWordOverlay_Handle)
QXR_MSG_UNBUILT(_sCommonEnable_Handle)
QXR_MSG_UNBUILT(_sSensorFlip_Handle)
QXR_MSG_UNBUILT(_sSensorMirror_Handle)
QXR_MSG_UNBUILT(_sVideoEncrypt_Handle)
QXR_MSG_UNBUILT(_sVideoroi_Handle)
QXR_MSG_UNBUILT(_sCamerapara_Handle)
QXR_MSG_UNBUILT(_sColorToGaryInfraredLampPara_Handle)
QXR_MSG_UNBUILT(_sDigitalWaterMask_Handle)

namespace {

const NvsMsgEntry kEntries[] = {
    {"PARAGET\tCOLORPARA", 0, _gColorPara_Handle},
    {"PARAGET\tCOLORPARA_EX", 0, _gColorParaEX_Handle},
    {"PARAGET\tCOLORPARA_BYTYPE", 0, _gColorParaBYTYPE_Handle},
    {"PARAGET\tCOLORPARALIST", 0, _gColorParaList_Handle},
    {"PARAGET\tWIGHTLIGHTCONTRL", 0, _gColorToGaryWhiteLight_Handle},
    {"PARAGET\tWHITELIGHT", 0, _gWhiteLight_Handle},
    {"PARAGET\tDATEFORMAT", 0, _gDateFormat_Handle},
    {"PARAGET\tOSDTEXT", 0, _gOsdText_Handle},
    {"PARAGET\tOSDTEXT64", 0, _gOsdText64_Handle},
    {"PARAGET\tOSDTEXT64_EX", 0, _gOsdText64_Ex_Handle},
    {"PARAGET\tOSD_DISPLAY", 0, _gOsd_Display_Handle},
    {"PARAGET\tOSD_COLOR", 0, _gOsd_Color_Handle},
    {"PARAGET\tOSD_FONTSIZE", 0, _gOsd_FontSize_Handle},
    {"PARAGET\tOSD_FONTSIZE_EX", 0, _gOsd_FontSizeEx_Handle},
    {"PARAGET\tWORDOVERLAY", 0, _gWordOverlay_Handle},
    {"PARAGET\tMULTIWORDOVERLAY", 0, _gMultiWordOverlay_Handle},
    {"PARAGET\tCOMMONENABLE", 0, _gCommonEnable_Handle},
    {"PARAGET\tSENSORFLIP", 0, _gSensorFlip_Handle},
    {"PARAGET\tSENSORFLIP_EX", 0, _gSensorFlipEx_Handle},
    {"PARAGET\tSENSORMIRROR", 0, _gSensorMirror_Handle},
    {"PARAGET\tSENSORMIRROR_EX", 0, _gSensorMirrorEx_Handle},
    {"PARAGET\tVIDEOENCRYPT", 0, _gVideoEncrypt_Handle},
    {"PARAGET\tVIDEOROI", 0, _gVideoroi_Handle},
    {"PARAGET\tCAMERAPARA", 0, _gCamerapara_Handle},
    {"PARAGET\tDOMEPARA", 0, _gColorToGaryInfraredLampPara_Handle},
    {"PARAGET\tDIGITALWATERMARK", 0, _gDigitalWaterMask_Handle},
    {"PARASET\tCOLORPARA", 0, _sColorPara_Handle},
    {"PARASET\tWIGHTLIGHTCONTRL", 0, _sColorToGaryWhiteLight_Handle},
    {"PARASET\tWHITELIGHT", 0, _sWhiteLight_Handle},
    {"PARASET\tDATEFORMAT", 0, _sDateFormat_Handle},
    {"PARASET\tOSDTEXT", 0, _sOsdText_Handle},
    {"PARASET\tOSD_DISPLAY", 0, _sOsd_Display_Handle},
    {"PARASET\tOSD_COLOR", 0, _sOsd_Color_Handle},
    {"PARASET\tOSD_FONTSIZE", 0, _sOsd_FontSize_Handle},
    {"PARASET\tWORDOVERLAY", 0, _sWordOverlay_Handle},
    {"PARASET\tMULTIWORDOVERLAY", 0, _sMultiWordOverlay_Handle},
    {"PARASET\tCOMMONENABLE", 0, _sCommonEnable_Handle},
    {"PARASET\tSENSORFLIP", 0, _sSensorFlip_Handle},
    {"PARASET\tSENSORMIRROR", 0, _sSensorMirror_Handle},
    {"PARASET\tVIDEOENCRYPT", 0, _sVideoEncrypt_Handle},
    {"PARASET\tVIDEOROI", 0, _sVideoroi_Handle},
    {"PARASET\tCAMERAPARA", 0, _sCamerapara_Handle},
    {"PARASET\tDOMEPARA", 0, _sColorToGaryInfraredLampPara_Handle},
    {"PARASET\tDIGITALWATERMARK", 0, _sDigitalWaterMask_Handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgImage = {"image", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};
