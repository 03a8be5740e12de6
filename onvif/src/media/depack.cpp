// The depacketisers of the media path, one entry per payload format. A
// stream picks its entry from the session description (the dynamic types
// the session gave H.264 and H.265, the audio codec it announced); static
// payload types pick theirs directly. The same entries tell the session
// set-up which codec a described stream carries: a codec is one row.
#include <stddef.h>
#include <strings.h>

#include "media/media_stream.h"

namespace onvif {

namespace {

// In the order a payload type is matched: the refused types first (112 is
// refused even where a session gave it to H.264 or H.265).
const MediaDepacketiser kVideo[] = {
    // Formats the recorder cannot show: refused by name.
    {"h261", 31, 0, nullptr, nullptr, nullptr, 0},
    {"h263", 34, 0, nullptr, nullptr, nullptr, 0},
    {"NANBEI_112", 112, 0, nullptr, nullptr, nullptr, 0},
    {"JPEG", 26, ONVIF_VENC_MJPEG, nullptr, MediaJpegPacket, nullptr, 1},
    {"H264", -1, ONVIF_VENC_H264, MediaH26xFmtp, MediaH264Packet, nullptr, 0},
    {"H265", -1, ONVIF_VENC_H265, MediaH26xFmtp, MediaH265Packet, "HEVC", 0},
    // Known, so the stream is not taken for H.264, but not shown.
    {"MP4V-ES", -1, ONVIF_VENC_MPEG4, nullptr, nullptr, nullptr, 0},
};

// G.711 is told to the manager from the description; DVI4 from its first
// packet.
const MediaDepacketiser kAudio[] = {
    {"PCMU", 0, ONVIF_AENC_ULAW, nullptr, MediaRawAudioPacket, nullptr, 1},
    {"DVI4", 5, ONVIF_AENC_DVI4, nullptr, MediaRawAudioPacket, nullptr, 0},
    {"PCMA", 8, ONVIF_AENC_ALAW, nullptr, MediaRawAudioPacket, nullptr, 1},
    {"MPEG4-GENERIC", -1, ONVIF_AENC_AAC, MediaAacFmtp, MediaAacGenericPacket, nullptr, 0},
    {"MP4A-LATM", -1, ONVIF_AENC_AAC, MediaAacFmtp, MediaAacLatmPacket, nullptr, 0},
};

// Audio of a codec the table does not name is kept as it comes.
const MediaDepacketiser kPassThrough = {"", -1, -1, nullptr, MediaRawAudioPacket, nullptr, 0};

int DynamicPt(const OnvifMedia *m, int codec) {
  return codec == ONVIF_VENC_H264 ? m->m_iH264Pt : codec == ONVIF_VENC_H265 ? m->m_iH265Pt : -1;
}

bool Named(const MediaDepacketiser &d, const char *encoding) {
  return strcasecmp(d.encoding, encoding) == 0 || (d.alias && strcasecmp(d.alias, encoding) == 0);
}

template <size_t N>
const MediaDepacketiser *ByName(const MediaDepacketiser (&table)[N], const char *encoding) {
  for (const MediaDepacketiser &d : table)
    if (Named(d, encoding)) return &d;
  return nullptr;
}

}  // namespace

const MediaDepacketiser *MediaVideoDepacketiser(const OnvifMedia *m, int pt) {
  for (const MediaDepacketiser &d : kVideo) {
    if (d.staticPt >= 0 ? d.staticPt == pt : pt == DynamicPt(m, d.codec)) return &d;
  }
  return nullptr;
}

const MediaDepacketiser *MediaStaticAudioDepacketiser(int pt) {
  for (const MediaDepacketiser &d : kAudio)
    if (d.staticPt >= 0 && d.staticPt == pt) return &d;
  return nullptr;
}

const MediaDepacketiser *MediaAudioDepacketiser(const OnvifMedia *m, int codec) {
  if (codec == ONVIF_AENC_AAC) return MediaFindDepacketiser(m->m_tAac.latm ? "MP4A-LATM" : "MPEG4-GENERIC");
  for (const MediaDepacketiser &d : kAudio)
    if (d.codec == codec) return &d;
  return &kPassThrough;
}

const MediaDepacketiser *MediaDescribedVideo(int pt, const char *encoding) {
  for (const MediaDepacketiser &d : kVideo)
    if (d.staticPt >= 0 && d.staticPt == pt && d.codec > 0) return &d;
  if (!encoding) return nullptr;
  // A name stands for a dynamic type only: the static ones are fixed.
  for (const MediaDepacketiser &d : kVideo)
    if (d.staticPt < 0 && Named(d, encoding)) return &d;
  return nullptr;
}

const MediaDepacketiser *MediaDescribedAudio(int pt, const char *encoding) {
  if (pt < 96) return MediaStaticAudioDepacketiser(pt);
  return encoding ? ByName(kAudio, encoding) : nullptr;
}

const MediaDepacketiser *MediaFindDepacketiser(const char *encoding) {
  if (!encoding) return nullptr;
  const MediaDepacketiser *d = ByName(kVideo, encoding);
  return d ? d : ByName(kAudio, encoding);
}

}  // namespace onvif
