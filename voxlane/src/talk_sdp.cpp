// Session description parsing (RFC 4566 subset), track selection and the
// back-channel's ability list.
#include "talk_sdp.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "relaycast.h"

namespace voxlane {
namespace {

constexpr size_t kUrlMax = 511;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits a value into blank-separated words of at most kSdpWordMax chars.
std::vector<std::string> Words(const std::string &v) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && IsBlank(v[i])) ++i;
    size_t start = i;
    while (i < v.size() && !IsBlank(v[i])) ++i;
    // A longer word is cut to kSdpWordMax characters and its tail is dropped, not turned into a
    // second word, so the word positions stay as they are in the line.
    if (i > start) out.push_back(v.substr(start, i - start > kSdpWordMax ? kSdpWordMax : i - start));
  }
  return out;
}

// A whole decimal number in `s` (no sign); false otherwise or when too big.
bool Number(const std::string &s, long *out) {
  // Nine digits at most keep the value under 1000000000, which fits even a 32-bit long, so strtol
  // cannot overflow.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  *out = strtol(s.c_str(), nullptr, 10);
  return true;
}

// "c=IN IP4 addr[/ttl[/count]]" or "c=IN IP6 addr[/count]".
void ParseConnection(const std::string &v, SdpConnection *c) {
  // A value of another form leaves *c untouched. "IN IP4 addr/127/2" splits at its slashes into
  // the address, ttl 127 and count 2; for IP6 the number after the first slash is already the
  // count.
  std::vector<std::string> w = Words(v);
  if (w.size() < 3 || w[0] != "IN" || (w[1] != "IP4" && w[1] != "IP6")) return;
  std::string parts[3];
  size_t n = 0, pos = 0;
  const std::string &a = w[2];
  while (n < 3) {
    size_t slash = a.find('/', pos);
    parts[n++] = a.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  c->netType = w[0];
  c->addrType = w[1];
  c->address = parts[0];
  c->ttl = 16;
  c->count = 1;
  long x;
  if (w[1] == "IP4") {
    if (n >= 2 && Number(parts[1], &x) && x <= 255) c->ttl = static_cast<int>(x);
    if (n >= 3) c->count = atoi(parts[2].c_str()) < 0 ? 1 : atoi(parts[2].c_str());
  } else if (n >= 2) {
    c->count = atoi(parts[1].c_str()) < 0 ? 1 : atoi(parts[1].c_str());
  }
}

// A value with a colon after its first character counts as a full URL and ignores the base.
// Otherwise the base loses its trailing slashes and one is put in: "live/" and "track1" give
// "live/track1".
std::string MediaControl(const std::string &base, const std::string &value) {
  size_t colon = value.find(':');
  if (colon != std::string::npos && colon > 0) return value.substr(0, kUrlMax);
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  std::string url = b + "/" + value;
  // A query on both sides: the base's is kept, the value's dropped.
  if (b.find('?') != std::string::npos && value.find('?') != std::string::npos) url.resize(url.find('?', b.size()));
  return url.substr(0, kUrlMax);
}

// Holds what one line leaves for the next. An m= line opens a media, and the lines after it apply
// to that media through Last() until the next m= line, so lines must be fed in text order.
struct Parser {
  SdpSession *s;
  std::string base;
  bool skip = false;
  std::vector<std::pair<std::string, std::string>> held;  // fmtp lines before any media

  SdpMedia *Last() { return s->mediaCount ? s->media[s->mediaCount - 1].get() : nullptr; }

  void Media(const std::string &v) {
    std::vector<std::string> w = Words(v);
    if (s->mediaCount >= kSdpMaxMedia || w.size() < 3 ||
        (w[0] != "audio" && w[0] != "video" && w[0] != "application") || w[2] != "RTP/AVP") {
      // The refused media's own lines must not land on the media before it, which Last() still
      // returns, so Line drops them until the next m= line.
      skip = true;
      return;
    }
    std::unique_ptr<SdpMedia> &slot = s->media[s->mediaCount];
    if (!slot) slot.reset(new (std::nothrow) SdpMedia);
    if (!slot) {
      skip = true;
      return;
    }
    *slot = SdpMedia();
    SdpMedia *m = slot.get();
    m->type = w[0];
    m->protocol = w[2];
    // "5000/2" gives port 5000 and port count 2; without a slash the count stays 0.
    size_t slash = w[1].find('/');
    m->port = static_cast<uint16_t>(atoi(w[1].c_str()));
    if (slash != std::string::npos) m->portCount = static_cast<uint16_t>(atoi(w[1].c_str() + slash + 1));
    for (size_t i = 3; i < w.size() && m->formatCount < kSdpMaxFormats; ++i) {
      long pt;
      // The format list ends at the first word that is not a number. Formats beyond kSdpMaxFormats
      // are not stored, so an rtpmap for one of them finds nothing to fill.
      if (!Number(w[i], &pt)) break;
      m->formats[m->formatCount++].payloadType = static_cast<int>(pt);
    }
    ++s->mediaCount;
    skip = false;
  }

  void Rtpmap(SdpMedia *m, const std::string &v) {
    // "97 L16/44100/2" names format 97 L16 with rate 44100 and 2 channels. A payload type missing
    // from the m= line is ignored; without a rate the format gets 90000, without a channel count
    // 1.
    std::vector<std::string> w = Words(v);
    long pt;
    if (w.size() < 2 || !Number(w[0], &pt)) return;
    SdpFormat *f = nullptr;
    for (int i = 0; i < m->formatCount && !f; ++i)
      if (m->formats[i].payloadType == pt) f = &m->formats[i];
    if (!f) return;
    const std::string &enc = w[1];
    size_t s1 = enc.find('/');
    f->name = enc.substr(0, s1);
    f->clockRate = 90000;
    f->channels = 1;
    if (s1 != std::string::npos) {
      f->clockRate = atoi(enc.c_str() + s1 + 1);
      size_t s2 = enc.find('/', s1 + 1);
      long ch;
      if (s2 != std::string::npos && Number(enc.substr(s2 + 1), &ch)) f->channels = static_cast<int>(ch);
    }
    // The fmtp lines held from before the first media go to the first rtpmap of their payload type
    // and are then removed. Of two for the same type the later one wins, and an entry whose type
    // is not a number is dropped.
    for (auto it = held.begin(); it != held.end();) {
      long hpt;
      if (!Number(it->first, &hpt)) {
        it = held.erase(it);
        continue;
      }
      if (hpt == pt) {
        f->fmtp = it->second;
        it = held.erase(it);
        continue;
      }
      ++it;
    }
  }

  void Fmtp(SdpMedia *m, const std::string &v) {
    // The payload type ends at the first blank; blanks inside the parameters are kept, since they
    // may separate parameters, and those at the end are cut.
    size_t sp = 0;
    while (sp < v.size() && !IsBlank(v[sp])) ++sp;
    std::string ptText = v.substr(0, sp);
    size_t rest = sp;
    while (rest < v.size() && IsBlank(v[rest])) ++rest;
    std::string params = v.substr(rest);
    while (!params.empty() && IsBlank(params.back())) params.pop_back();
    if (!m) {
      if (held.size() < kSdpHeldFmtp) held.emplace_back(ptText, params);
      return;
    }
    long pt;
    if (!Number(ptText, &pt)) return;
    for (int i = 0; i < m->formatCount; ++i)
      if (m->formats[i].payloadType == pt) m->formats[i].fmtp = params;
  }

  void Attribute(const std::string &v) {
    SdpMedia *m = Last();
    std::string value = v;
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
    if (value == "recvonly" || value == "sendrecv" || value == "sendonly" || value == "inactive") {
      (m ? m->direction : s->direction) = value;
    } else if (value.compare(0, 8, "control:") == 0) {
      std::string c = value.substr(8);
      if (m) {
        m->control = MediaControl(base, c);
      } else if (strncasecmp(c.c_str(), "rtsp://", 7) == 0) {
        // Only a full rtsp URL replaces the base; "*" or a relative value leaves the one given to
        // SdpParse. Media controls are joined as they are read, so this counts for the media that
        // follow.
        base = c.substr(0, kUrlMax);
      }
    } else if (value.compare(0, 7, "rtpmap:") == 0) {
      if (m) Rtpmap(m, value.substr(7));
    } else if (value.compare(0, 5, "fmtp:") == 0) {
      Fmtp(m, value.substr(5));
    } else if (value.compare(0, 14, "x-onvif-track:") == 0) {
      if (m) m->onvifTrack = value.substr(14, kSdpWordMax);
    }
  }

  void Line(char kind, const std::string &v) {
    if (skip && kind != 'm') return;
    switch (kind) {
      case 'm':
        Media(v);
        break;
      case 'c': {
        SdpMedia *m = Last();
        ParseConnection(v, m ? &m->connection : &s->connection);
        break;
      }
      case 'a':
        Attribute(v);
        break;
      default:
        break;
    }
  }
};

}  // namespace

std::unique_ptr<SdpSession> SdpParse(const char *base, const char *text, size_t length) {
  std::unique_ptr<SdpSession> s(new (std::nothrow) SdpSession);
  if (!s) return nullptr;
  Parser p{s.get(), base ? std::string(base).substr(0, kUrlMax) : std::string(), false, {}};
  // Walks the lines up to `length` or the first NUL byte, whichever comes first. Lines without a
  // letter and '=' are passed over, so null or malformed text still yields a session, perhaps with
  // no media.
  size_t i = 0;
  while (text && i < length) {
    size_t end = i;
    while (end < length && text[end] != '\n' && text[end] != '\0') ++end;
    size_t start = i;
    while (start < end && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r')) ++start;
    if (end - start >= 2 && text[start + 1] == '=') {
      std::string value(text + start + 2, end - start - 2);
      if (!value.empty() && value.back() == '\r') value.pop_back();
      p.Line(text[start], value);
    }
    if (end < length && text[end] == '\0') break;
    i = end + 1;
  }
  return s;
}

// The pointers borrow from `sdp` and are valid only as long as it keeps its media. One audio media
// can fill two slots: sendrecv makes it both the audio-in and the back-channel track.
void SdpSelectTracks(const SdpSession &sdp, const SdpMedia *out[kTrackCount]) {
  for (int t = 0; t < kTrackCount; ++t) out[t] = nullptr;
  for (int i = 0; i < sdp.mediaCount; ++i) {
    const SdpMedia *m = sdp.media[i].get();
    bool recv = m->direction == "recvonly" || m->direction == "sendrecv";
    if (m->type == "video") {
      if (recv) out[kTrackVideo] = m;
    } else if (m->type == "audio") {
      if (recv) out[kTrackAudioIn] = m;
      if (m->direction == "sendonly" || m->direction == "sendrecv") out[kTrackBackChannel] = m;
    } else if (m->type == "application") {
      if (recv) out[kTrackApplication] = m;
    }
  }
}

std::vector<TalkAbility> SdpAbilities(const SdpMedia &back) {
  std::vector<TalkAbility> list;
  rtp_audio_cap *caps = nullptr;
  int n = rtp_get_audio_encode_pkg_cap(&caps);
  if (n <= 0 || !caps) {
    rtp_cap_free(caps);
    return list;
  }
  // Runs parallel to back.formats, with -1 for no match yet. The outer loop follows the library's
  // capabilities, and this array brings the result back into format order.
  int encoder[kSdpMaxFormats];
  for (int &e : encoder) e = -1;
  for (int c = 0; c < n; ++c) {
    for (int i = 0; i < back.formatCount; ++i) {
      const SdpFormat &f = back.formats[i];
      // The first capability that fits a format keeps it, so no format is listed twice. A format
      // that no rtpmap named cannot be compared and is left out.
      if (encoder[i] >= 0 || f.name.empty() || !caps[c].name) continue;
      if (strcasecmp(f.name.c_str(), caps[c].name) != 0) continue;
      // A rate or channel count of -1 in a capability matches any value of the format.
      if (caps[c].clock_rate != -1 && caps[c].clock_rate != f.clockRate) continue;
      if (caps[c].channels != -1 && caps[c].channels != f.channels) continue;
      encoder[i] = caps[c].encoder;
    }
  }
  // The encoder numbers are already copied out, so the capability list can go before the result is
  // built.
  rtp_cap_free(caps);
  for (int i = 0; i < back.formatCount; ++i)
    if (encoder[i] >= 0)
      list.push_back({encoder[i], back.formats[i].clockRate, back.formats[i].channels, back.formats[i].payloadType});
  return list;
}

}  // namespace voxlane
