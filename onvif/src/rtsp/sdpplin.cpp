// SDP parser: the streams of a session description.
#define ONVIF_SRC "sdpplin"
#include "rtsp/sdpplin.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace onvif {

namespace {

const size_t kMaxValue = 31999;

// Value of `line` after `prefix`: line end, one leading and one trailing
// double quote removed, cut at kMaxValue. False when it does not match or
// the value is empty.
bool Value(const std::string &line, const char *prefix, std::string *out) {
  size_t pl = strlen(prefix);
  if (line.compare(0, pl, prefix) != 0) return false;
  std::string v = line.substr(pl);
  // The carriage return goes first, otherwise the closing quote would not be the last character:
  // "track1" in quotes followed by CR becomes track1.
  if (!v.empty() && v.back() == '\r') v.pop_back();
  if (!v.empty() && v.front() == '"') v.erase(0, 1);
  if (!v.empty() && v.back() == '"') v.pop_back();
  if (v.size() > kMaxValue) v.resize(kMaxValue);
  if (v.empty()) return false;
  *out = v;
  return true;
}

char *Dup(const std::string &s) { return strdup(s.c_str()); }

void Set(char **field, const std::string &v) {
  free(*field);
  *field = Dup(v);
}

}  // namespace

// Returns null only when the description itself cannot be allocated; null text gives an empty one.
// The caller releases the result with sdpplin_release.
SdpDescription *sdpplin_parse(const char *text) {
  SdpDescription *d = static_cast<SdpDescription *>(calloc(1, sizeof(SdpDescription)));
  if (!d) return nullptr;
  if (!text) return d;
  std::vector<std::string> lines;
  for (const char *p = text; *p;) {
    const char *nl = strchr(p, '\n');
    size_t n = nl ? static_cast<size_t>(nl - p) : strlen(p);
    lines.emplace_back(p, n);
    p += n + (nl ? 1 : 0);
  }
  std::vector<SdpStream *> streams;
  std::string v;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    if (Value(line, "a=control:", &v)) {
      // Media sections are consumed by the inner loop, so this sees controls outside them. A
      // relative value is dropped here, while a stream keeps its own.
      if (v.compare(0, 7, "rtsp://") == 0 || v[0] == '*') Set(&d->control, v);
      continue;
    }
    if (line.compare(0, 2, "m=") != 0) continue;
    SdpStream *s = static_cast<SdpStream *>(calloc(1, sizeof(SdpStream)));
    if (s && Value(line, "m=", &v)) s->media = Dup(v);
    size_t j = i + 1;
    // A section runs up to the next line that starts with 'm'. When a field repeats within it, the
    // last value wins.
    for (; j < lines.size() && (lines[j].empty() || lines[j][0] != 'm'); ++j) {
      if (!s) continue;
      if (Value(lines[j], "a=control:", &v)) {
        if (v.compare(0, 7, "rtsp://") != 0) {
          // Cuts the query from a relative control: "trackID=1?x=2" becomes "trackID=1". A value
          // that starts with '?' stays whole.
          size_t q = v.find('?');
          if (q != std::string::npos && q > 0) v.resize(q);
        }
        Set(&s->control, v);
      } else if (Value(lines[j], "a=fmtp:", &v)) {
        Set(&s->fmtp, v);
      } else if (Value(lines[j], "a=rtpmap:", &v)) {
        Set(&s->rtpmap, v);
      }
    }
    // A failed allocation still takes a slot as null, so positions match the m= lines and readers
    // must check each entry.
    streams.push_back(s);
    // The outer loop's ++i then lands on the next m= line.
    i = j - 1;
    // Parsing ends with the first MP4V-ES stream; later sections are not listed.
    if (s && s->rtpmap && strstr(s->rtpmap, "MP4V-ES")) break;
  }
  if (!streams.empty()) {
    d->streams = static_cast<SdpStream **>(calloc(streams.size(), sizeof(SdpStream *)));
    // The streams have no owner yet, so they are freed here, and the description goes back with a
    // count of 0.
    if (!d->streams) {
      for (SdpStream *s : streams) {
        if (!s) continue;
        free(s->media);
        free(s->control);
        free(s->fmtp);
        free(s->rtpmap);
        free(s);
      }
      return d;
    }
    for (size_t k = 0; k < streams.size(); ++k) d->streams[k] = streams[k];
    d->stream_count = static_cast<int>(streams.size());
  }
  return d;
}

void sdpplin_release(SdpDescription *d) {
  if (!d) return;
  for (int i = 0; i < d->stream_count; ++i) {
    SdpStream *s = d->streams[i];
    if (!s) continue;
    free(s->media);
    free(s->control);
    free(s->fmtp);
    free(s->rtpmap);
    free(s);
  }
  free(d->streams);
  free(d->control);
  free(d);
}

}  // namespace onvif
