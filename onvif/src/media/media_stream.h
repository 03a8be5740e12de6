// Media path of one stream of a channel object: RTP checks, depacketisation
// of H.264, H.265, MJPEG and audio, and the assembly of frame packages for
// the manager. Everything here runs in the data thread that owns the
// stream, under the channel lock; nothing here locks.
#ifndef ONVIF_MEDIA_STREAM_H
#define ONVIF_MEDIA_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "feedbay_module.h"

#include "plugkit/frame_package.h"

struct evbuffer;

namespace onvif {

#define MAX_ONVIF_BIG_FRAME_SIZE 0x1ff000
#define ONVIF_FRAME_HEAD plugkit::kFrameHeadLen
#define ONVIF_FRAME_TRAILER plugkit::kFrameTrailerLen
#define ONVIF_PARAMSET_MAX 512
#define ONVIF_RTP_MAX_DATAGRAM 0x20000

/* Encoder codes. */
enum {
  ONVIF_VENC_H264 = 21,
  ONVIF_VENC_H265 = 23,
  ONVIF_VENC_MPEG4 = 31,
  ONVIF_VENC_MJPEG = 41,
  ONVIF_VENC_RAW = 99,
  ONVIF_AENC_ALAW = 1,
  ONVIF_AENC_ULAW = 2,
  ONVIF_AENC_DVI4 = 3,
  ONVIF_AENC_AAC = 22,
  ONVIF_AENC_G726 = 36,      /* 36 to 39: the G.726 rates */
  ONVIF_AENC_G726_LAST = 39,
  ONVIF_AENC_UNKNOWN = 255   /* a dynamic payload of a codec no table names */
};

/* Frame assembly flags (the channel object's media flags keep only the
 * heartbeat's drop request). */
#define MEDIA_FLAG_BROKEN 0x01u    /* a write into this frame failed */
#define MEDIA_FLAG_PARAMSETS 0x04u /* parameter sets written into this frame */
#define MEDIA_FLAG_NALUEND 0x08u   /* a unit ended: the packet's stamp is the frame's */
#define MEDIA_FLAG_ASSEMBLY 0x1fu

/* FrameHeader, the 32-byte head of every frame, is the manager's
 * (feedbay_module.h). */

/* Time block carried in an SEI unit. */
typedef struct SeiUserData {
  char tag[4]; /* "QXST" */
  uint16_t version;
  uint16_t length;
  uint16_t type;
  uint16_t count;
  uint32_t localTime;
} SeiUserData;

/* Video header record of message 0x303. */
typedef struct MediaVideoDim {
  int m_iWidth;
  int m_iHeight;
  int m_iType;
  int m_iFrameRate;
} MediaVideoDim;

/* The stream's format: what the logon learned and the media path follows
 * and updates. One record, owned by the stream's owner (the plug-in's video
 * parameters start with it); each change the media path makes is reported
 * through the report hook. */
typedef struct MediaParam {
  int m_iVencType;
  int m_iVideoSize;
  int m_iWidth;
  int m_iHeight;
  int m_iFrameRate;
  int m_iInputNorm;
  MediaVideoDim m_VideoDim;
  int m_iAEnc;
  int m_iAEncList[16];
  int m_iAudioSample;
} MediaParam;

/* What the owner of a stream provides. */
typedef struct MediaHooks {
  /* A parameter report (value: an int passed as a pointer, or a record). */
  void (*report)(void *owner, int event, int message, void *value);
  /* Hand a finished package to the manager; answers the number of bound
   * manager channels it went to (0: none bound, the package is not kept). */
  int (*deliver)(void *owner, void *package, int length, int frameType);
  /* Drop everything the stream's connections have queued (may be null). */
  void (*clean)(void *owner);
} MediaHooks;

/* Package hub calls (the host's by default). */
typedef struct MediaPackOps {
  void *(*create)(int length, int line, const char *function);
  int (*refer)(void *package);
  void (*release)(void *package);
} MediaPackOps;

/* H.264 and H.265: the session's format parameters (parameter sets) and
 * the unit type of the fragmented unit being continued. */
typedef struct MediaH26xContext {
  char fmtp[2048];
  int hevcFuType;
} MediaH26xContext;

/* MJPEG: tables kept for pictures that refer to them (Q >= 128, length 0). */
typedef struct MediaJpegContext {
  uint8_t tables[256];
  int tablesLen;
  int tablesQ;
  int picture; /* a picture is being assembled */
} MediaJpegContext;

/* AAC: the AU-header layout and the configuration from the session. */
typedef struct MediaAacContext {
  int latm;     /* 1 MP4A-LATM, 0 mpeg4-generic */
  int sizeLength, indexLength, indexDeltaLength;
  int object;   /* audio object type, 2 = LC */
  int channels; /* channel configuration */
} MediaAacContext;

typedef struct OnvifMedia {
  const MediaHooks *m_ptHooks;
  void *m_pOwner;
  const MediaPackOps *m_ptPack;

  /* Stream description, set by the connect step from the session; the
   * format record is the owner's. */
  MediaParam *m_ptVideoParam;
  int m_iDevType;     /* 1: device reached through a direct RTSP URL */
  int m_iStream;      /* 0 main, 1 sub */
  int m_iH264Pt;      /* -1 none */
  int m_iH265Pt;      /* -1 none */
  int m_iVRtspStep;   /* video RTP clock rate */
  int m_iAudioPt;
  int m_iReportedAEnc;
  uint32_t m_uiVSsrc, m_uiASsrc; /* 0 until learned */
  const char *m_pcUri; /* for log lines (credentials masked by the owner) */

  /* Frame assembly. */
  struct evbuffer *m_pVideoBuf;
  int m_iVideoLen;
  struct evbuffer *m_pAudioBuf;
  int m_iAudioLen;
  void *m_pFramePack;
  int m_iFramePackPos;
  int m_iFrameType;
  int m_iSeiLen;
  uint32_t m_uiFrameNo;
  uint32_t m_uiLastTimeStamp;
  uint32_t m_uiFrameRtpTime;
  int m_iSendFrameCount;
  int m_iAudioPktCount;
  uint32_t m_uiMediaFlags;
  int m_iFreamLostCount;
  int m_iWaitIFrame;
  uint8_t m_acExtraAudio[480]; /* tail of the last whole audio block */
  int m_iExtraAudioLen;
  int m_iFpsCount, m_iFpsSum;
  long m_lLastFrameTime;
  uint32_t m_uiTimeBase;      /* ms stamp at the last resync */
  uint64_t m_ullRtpSinceBase; /* RTP ticks since then */
  uint32_t m_uiLastFrameRtp;
  int m_bHaveFrameRtp;

  /* RTP bookkeeping. */
  uint16_t m_usVSeqNo;
  uint16_t m_usASeqNo;
  int m_bHaveVSeq;
  int m_bSkipFrame; /* rest of a damaged frame: dropped up to the next stamp */
  uint32_t m_uiSkipRtpTime;
  int m_bFuActive;  /* a fragmented unit was started and may be continued */
  int m_bLastMarker; /* the last accepted video packet ended a frame */
  uint32_t m_uiRtpTime, m_uiLastRtpTime;
  int m_bHaveRtpTime;
  int m_iLastAudioSample;

  /* State of each payload format's depacketiser. */
  MediaH26xContext m_tH26x;
  MediaJpegContext m_tJpeg;
  MediaAacContext m_tAac;
  /* The audio depacketiser, chosen again only when the codec changes. */
  const struct MediaDepacketiser *m_ptAudioDepack;

  /* Figures. */
  uint64_t m_ullFrames, m_ullBytes, m_ullDropped;
} OnvifMedia;

/* Sets up a stream (frame number 1, stamps 0, no payload types). */
void MediaInit(OnvifMedia *m, const MediaHooks *hooks, void *owner, MediaParam *param);
/* A format record with nothing known yet (no audio encodings listed). */
void MediaParamInit(MediaParam *param);
/* Channel reset: frees buffers and package, frame number 1, stamps 0. */
void MediaReset(OnvifMedia *m);
/* The package hub calls in use (the host's unless a test set others). */
const MediaPackOps *MediaHostPackOps(void);

/* ---- frame assembly ---- */
int WriteDataToEvbuffer(struct evbuffer *buffer, const void *data, int length, int *count);
int WriteDataToDcPackage(void **package, const void *data, int length, int *position);
int WriteEvbufferToDcPackage(void **package, int length, int *position, struct evbuffer *buffer,
                             int offset);
int WriteEvbufferToData(void *target, int length, struct evbuffer *buffer, int offset);
int SendPreviousFrame(OnvifMedia *m);
int CombineAVToFream(OnvifMedia *m);
int FillFrameHeader(OnvifMedia *m, FrameHeader *header);
int inner_MakeSeiFrame(OnvifMedia *m, uint8_t *buffer, int capacity, int *length);
int SendFreamToIpChan(OnvifMedia *m);
void ChannelDataError(OnvifMedia *m);
/* Discards the pending frame only (queued packets stay). */
void MediaDropPending(OnvifMedia *m);
/* Opens the video buffer when none is open; 0 or -1. */
int MediaOpenVideo(OnvifMedia *m);
/* Appends to the video buffer; a refused append fails the frame. */
int MediaWriteVideo(OnvifMedia *m, const void *data, int length);
/* The frame stamp in ms from the frame's RTP time (unwrapped, by clock rate). */
uint32_t MediaFrameTime(OnvifMedia *m);

/* ---- RTP ---- */
typedef struct RtpHeader {
  uint8_t version, padding, extension, csrcCount, marker, payloadType;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
} RtpHeader;
/* Header length (fixed part, CSRC list and extension), or -1 when the
 * packet cannot hold it or holds nothing behind it. */
int GetRtpHeader(const uint8_t *packet, int length, RtpHeader *header);
/* Payload length after header and padding (its start in *offset); -1 for
 * a malformed packet. */
int RtpPayload(const uint8_t *packet, int length, RtpHeader *header, int *offset);
/* One packet of a session's video or audio (`kind` for the log): the payload
 * length as RtpPayload; -1 for RTCP or a bad header; RTP_FOREIGN for a
 * packet of another source, which is dropped. The first packet fixes the
 * session's source in *sessionSsrc. */
#define RTP_FOREIGN (-2)
int RtpSessionPayload(const uint8_t *packet, int length, uint32_t *sessionSsrc, RtpHeader *header,
                      int *offset, const char *kind);
/* Counts a failed video packet; past 99 failures resets the stream's
 * assembly and answers 1. */
int MediaCountFailure(OnvifMedia *m);
int AnalyseVRtpData(OnvifMedia *m, const uint8_t *packet, int length);
int AnalyseARtpData(OnvifMedia *m, const uint8_t *packet, int length);

/* Interleaved channels of a stream on the RTSP connection. */
typedef struct MediaChannels {
  int video, videoRtcp, audio, audioRtcp; /* -1: not set up */
} MediaChannels;
/* Takes interleaved frames from the bytes; answers the bytes consumed (a
 * partial frame at the end is left). *failed is set when the stream's
 * failures reached the reset count. */
int AnalyseInterleaved(OnvifMedia *m, const MediaChannels *chans, const uint8_t *data, int length,
                       int *failed);

/* ---- depacketisers ---- */
/* One payload format: its encoding name as in the session's rtpmap, its
 * static payload type (-1: dynamic), the codec code it yields (0: none),
 * the parser of its format parameters (null: none to learn) and its packet
 * parser (null: a format that is refused); another name the rtpmap may
 * give it (or null); and whether the session description alone settles
 * the codec of its static type (else the first packet does). */
typedef struct MediaDepacketiser {
  const char *encoding;
  int staticPt;
  int codec;
  int (*parseFmtp)(OnvifMedia *m, const char *fmtp);
  int (*parsePacket)(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *header);
  const char *alias;
  int described;
} MediaDepacketiser;
/* What a session description's video stream carries: its static payload
 * type's entry, else the dynamic entry its rtpmap encoding name (null: no
 * rtpmap) names; null when neither names a codec. */
const MediaDepacketiser *MediaDescribedVideo(int payloadType, const char *encoding);
/* The same for an audio stream: a static payload type names its entry, a
 * dynamic one (96 and up) the entry of its rtpmap encoding name. */
const MediaDepacketiser *MediaDescribedAudio(int payloadType, const char *encoding);
/* The video depacketiser of a payload type: a static one, or the dynamic
 * type the session gave H.264 or H.265; null for another type. */
const MediaDepacketiser *MediaVideoDepacketiser(const OnvifMedia *m, int payloadType);
/* The audio depacketiser of a static payload type (G.711, DVI4), or null. */
const MediaDepacketiser *MediaStaticAudioDepacketiser(int payloadType);
/* The audio depacketiser of a codec code (AAC: by the session's LATM flag). */
const MediaDepacketiser *MediaAudioDepacketiser(const OnvifMedia *m, int codec);
/* A depacketiser by its rtpmap encoding name (any case), or null. */
const MediaDepacketiser *MediaFindDepacketiser(const char *encoding);
/* The parsers of the formats (media_h26x, media_jpeg, media_audio). */
int MediaH26xFmtp(OnvifMedia *m, const char *fmtp);
int MediaH264Packet(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *header);
int MediaH265Packet(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *header);
int MediaJpegPacket(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *header);
int MediaRawAudioPacket(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *header);
int MediaAacGenericPacket(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *header);
int MediaAacLatmPacket(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *header);
int MediaAacFmtp(OnvifMedia *m, const char *fmtp);
int AnalyseH264Data(OnvifMedia *m, const uint8_t *payload, int length);
int AnalyseHEVCData(OnvifMedia *m, const uint8_t *payload, int length);
int AnalyseResolution(OnvifMedia *m, const uint8_t *unit, uint8_t *scratch, int length);
int GetSpsFromSdp(OnvifMedia *m, uint8_t *sps, int *spsLength, uint8_t *pps, int *ppsLength,
                  uint8_t *pps2, int *pps2Length);
/* The picture size of the session description's H.264 or H.265 sequence
 * parameter set, stored and reported (0x303) as an in-band one would be; 0
 * when the stream's size is known afterwards, else -1. */
int MediaSizeFromSdp(OnvifMedia *m);
int AnalyseJpegData(OnvifMedia *m, const uint8_t *payload, int length);
int MakeAdtsHeader(OnvifMedia *m, uint8_t *header, int frameLength);

/* ---- RTCP ---- */
#define RTCP_RR_SIZE 52
/* ssrc and sender are taken as held in memory (network order); sequence
 * is written big-endian. */
void RtcpMakeReceiverReport(uint8_t *packet, uint32_t ssrc, uint32_t sequence, uint32_t sender);

}  // namespace onvif

#endif
