#include "qx_udp.h"

#include <unistd.h>

#include <cstring>

#include "qxr_log.h"

void QXCUDP_Init(CmdUdp *obj, int port, CmdUdpRecv callback, void *user, int, int perInterface) {
  if (!obj) return;
  obj->port = port;
  obj->mainSocket = -1;
  obj->perInterface = perInterface;
  obj->callback = callback;
  obj->user = user;
  for (CmdUdpSlot &s : obj->slots) {
    std::memset(&s, 0, sizeof s);
    s.socket = -1;
  }
  QXR_LOGI("%s %d port %d, %s", __func__, __LINE__, port, perInterface ? "per interface" : "one socket");
}

void QXCUDP_Close(CmdUdp *obj) {
  if (!obj) return;
  if (obj->mainSocket >= 0) close(obj->mainSocket);
  obj->mainSocket = -1;
  for (CmdUdpSlot &s : obj->slots) {
    if (s.socket >= 0) close(s.socket);
    s.socket = -1;
    s.inUse = 0;
  }
}
