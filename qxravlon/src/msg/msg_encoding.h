// Handlers of the video size, encoder, frame-rate, picture, audio, volume
// and JPEG size messages; the table of msg_encoding.cpp binds their paths.
#ifndef QXR_MSG_ENCODING_H
#define QXR_MSG_ENCODING_H

#include "msg/msg_common.h"

namespace qxravlon {

namespace qxrmsg {

// The handlers share one signature because the table in msg_encoding.cpp stores them as function
// pointers of a single type. Changing the parameters of one of them breaks its row.
int _gAudioSampleCount_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gAudioInfo_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gVideoSizeList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gVideoSize_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gVideoSizeEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gVideoPara_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gVideoParaEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Stores main rates, then sub rates, and asks for admission again after each value.
int _gBitrate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Does the same for a channel range given in word 0; an empty message succeeds and changes
// nothing.
int _gBitrateEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Its range word counts wire numbers across both streams, unlike the channel ranges of the _EX
// replies. Each stored profile is also reported.
int _gVencProfile_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Takes the wire number from the word's position, and reports each type as well as storing it.
int _gVencType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Stores only; the new type is not reported from here.
int _gEncodeType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gEncodeTypeEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gAudioSample_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gAudioSampleList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gAudioCoder_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gAudioCoderEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gAudioCoderList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gVideoEncodeList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Channels past the end of a short message keep their earlier quality.
int _gVideoQuality_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gVideoQualityEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gFrameRateList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gVideoMode_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gVideoModeEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gJpegSize_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gVolumeOut_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Sets a rate for each channel covered, even when the message is short: a missing or zero value
// becomes 25 for main and 15 for sub streams.
int _gFrameRate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Unlike the plain reply, this one stores a 0 as sent and leaves channels without a value
// unchanged.
int _gFrameRate_Ex_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Applies no default, so a zero interval is stored as 0.
int _gIFrameRate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gIFrameRate_Ex_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Stores the value in m_iEncStreamType, which is separate from the m_iEncodeType field set by the
// encode-type handlers.
int _gStreamType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gStreamType_Ex_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _gVolumectrl_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Bound to both the PARAGET and PARASET paths of MAXVIDEOSIZE.
int _sgMaxVideoSize_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _sVideoSizeList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _sVideoSize_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _sVideoPara_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Stores the raw rate, reports the converted one, then asks for admission; with no matching stream
// it returns QXR_ERR_SEND although the first two steps are done.
int _sBitrate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Reports under code 0xd, the same code the profile reply uses, so both arrive alike.
int _sVencProfile_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// With no type word it returns QXR_OK without storing or reporting anything.
int _sVencType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _sEncodeType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _sAudioSample_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _sAudioCoder_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Reports the received quality even if the channel has no record to store it in.
int _sVideoQuality_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _sFrameRateList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _sVideoMode_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _sJpegSize_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _sVolumeOut_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Needs an existing record and returns QXR_ERR_OBJECT without one, before any report is made.
int _sFrameRate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Works like the frame-rate confirmation, but returns QXR_ERR when the record is missing.
int _sIFrameRate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Reports the value read back from the record, under code 8 for the main stream.
int _sStreamType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _sVolumectrl_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);

}  // namespace qxrmsg

}  // namespace qxravlon

#endif
