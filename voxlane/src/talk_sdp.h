// The session description of a talk session's DESCRIBE answer: the subset
// the talk client reads, bounded to 10 media of 40 formats each.
#ifndef VOXLANE_TALK_SDP_H
#define VOXLANE_TALK_SDP_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "voxlane.h"

namespace voxlane {

constexpr int kSdpMaxMedia = 10;
constexpr int kSdpMaxFormats = 40;
constexpr size_t kSdpWordMax = 63;  // characters kept of each word
constexpr size_t kSdpHeldFmtp = 10;

// Tracks of a session, in SETUP order.
enum Track { kTrackVideo = 0, kTrackAudioIn = 1, kTrackBackChannel = 2, kTrackApplication = 3, kTrackCount = 4 };

struct SdpConnection {
  std::string netType = "IN";
  std::string addrType;
  std::string address;
  int ttl = 16;
  int count = 1;
};

struct SdpFormat {
  std::string name;  // empty until an rtpmap names it
  int payloadType = -1;
  int clockRate = 0;
  int channels = 0;
  std::string fmtp;
};

struct SdpMedia {
  std::string type;
  uint16_t port = 0;
  uint16_t portCount = 0;
  std::string protocol;
  std::string direction = "recvonly";
  int formatCount = 0;
  SdpFormat formats[kSdpMaxFormats];
  SdpConnection connection;
  std::string control;
  std::string onvifTrack;
};

struct SdpSession {
  SdpConnection connection;
  std::string direction = "recvonly";
  int mediaCount = 0;
  std::unique_ptr<SdpMedia> media[kSdpMaxMedia];
};

// Parses `text` (`length` bytes) against the base URL; nullptr only when
// memory runs out.
std::unique_ptr<SdpSession> SdpParse(const char *base, const char *text, size_t length);

// The media of each track (nullptr when absent); a later media replaces an
// earlier one of the same track.
void SdpSelectTracks(const SdpSession &sdp, const SdpMedia *out[kTrackCount]);

// The back-channel formats the RTSP library can encode, in format order.
std::vector<TalkAbility> SdpAbilities(const SdpMedia &backChannel);

}  // namespace voxlane

#endif
