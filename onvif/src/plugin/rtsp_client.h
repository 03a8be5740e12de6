// The RTSP client of a channel object: set-up and release with the
// channel's connections, and the steps of a session.
#ifndef RTSP_CLIENT_H
#define RTSP_CLIENT_H

#include "plugin/onvif_types.h"

namespace onvif {

#define RTSP_USER_AGENT "User-Agent: LIVE RTSP 1.0"

int RtspInit(TVChan *chan);
int RtspUnInit(TVChan *chan);
int RtspSendOptions(TVChan *chan);
int RtspSendDescribe(TVChan *chan);
int RtspSendSetup(TVChan *chan);
int RtspSendInvalidData(TVChan *chan);
int RtspSendPlay(TVChan *chan);
int RtspSendParameter(TVChan *chan);
int RtspSendTeardown(TVChan *chan);
int ConnectionSendInvalidData(OnvifConnect *conn);
int CombinUrl(char *out, int outSize, const char *base, const char *control);
/* The SETUP URL of a stream; one without control gets the aggregate URL
 * (Content-Base, else the request URL; RFC 2326 C.1.1). */
int RtspStreamUrl(TVChan *chan, const SdpStream *stream, char *out, int outSize);
/* Codec choice from the description, with its reports. */
int RtspSelectMedia(TVChan *chan);

/* The engine's callbacks bound to the channel's TCP connection. */
int RtspConnect(void *owner, const char *host, int port);
int RtspDisconnect(void *owner);
int RtspRead(void *owner, void *buffer, int length);
int RtspReadLine(void *owner, char *out);
int RtspWrite(void *owner, const char *data, int length);

}  // namespace onvif

#endif
