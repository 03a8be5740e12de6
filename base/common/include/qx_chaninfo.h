/* The host's channel information record, read by the IP-channel manager
 * (libfeedbay) and by libother's channel checks; kept here so that neither
 * library includes the other's headers. */
#ifndef QX_CHANINFO_H
#define QX_CHANINFO_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

/* The host's channel information. Texts are zero-terminated within their
 * width. */
typedef struct TIpChanInfor {
  int32_t m_iEnable;      /* 1: the channel is to be connected */
  int32_t m_iServerType;  /* plug-in position in the list; 3 = position 1 */
  int32_t m_iChnType;     /* 1: the preview keeps its stream (command 0x400) */
  char m_cReserved0[36];
  char m_strIp[40];       /* device address */
  char m_strProxy[40];
  int32_t m_iStream;      /* 0 main, 1 second, 2 third */
  int32_t m_iChannel;     /* device channel */
  int32_t m_iNetMode;     /* 2 multicast */
  int32_t m_iConnectMode; /* 0 by address, 3 by IPv6 address, others by name */
  int32_t m_iPort;
  char m_strUserName[21];
  char m_strUserPsw[21];
  char m_strVdecPsw[21];  /* stream decryption password */
  char m_cReserved1;
  int32_t m_iManagerWord;
  char m_strMultIp[40];
  int32_t m_iMultPort;
  char m_strRtspUrl[256];
  char m_cReserved2[4];
} TIpChanInfor;
QX_ASSERT_SIZE32(TIpChanInfor, 520);

QX_END_DECLS

#endif
