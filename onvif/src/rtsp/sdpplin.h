// Session description of a DESCRIBE answer: the streams with their media
// line, control, fmtp and rtpmap values.
#ifndef SDPPLIN_H
#define SDPPLIN_H

namespace onvif {

typedef struct SdpStream {
  char *media;   /* value of the m= line */
  char *control;
  char *fmtp;
  char *rtpmap;
} SdpStream;

typedef struct SdpDescription {
  char *control; /* session-level control ("rtsp://..." or "*"), or NULL */
  int stream_count;
  SdpStream **streams;
} SdpDescription;

SdpDescription *sdpplin_parse(const char *text);
void sdpplin_release(SdpDescription *description);

}  // namespace onvif

#endif
