// Seetong search: an XML request broadcast to UDP 3001; every camera
// answers with its own description. The device list remembers each
// camera's TCP port for the session.
#define ONVIF_SRC "vendor/seetong_search"
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/onvif_discovery.h"
#include "plugin/onvif_types.h"
#include "util/onvif_helpers.h"
#include "vendor/multicast.h"
#include "vendor/seetong.h"
#include "vendor/vendor_lists.h"
#include "vendor/vendor_report.h"
#include "vendor/vendor_xml.h"

namespace onvif {

namespace {

// Broadcasts a search, checks the answers and keeps the accepted cameras in two places: a device
// list that maps an address to its port for later lookups, and a list of search records that
// SeeTong_SendSearch hands on for reporting. SeeTong_Search blocks for the whole exchange, and
// inner_SearchRes runs inside it for each datagram received. The MAC list is restarted before each
// exchange, since the answers are checked against it. The device list, the target text and the
// creation of the search list have a mutex each, while the records are covered by the list's own
// lock.
struct DeviceEntry {
  char m_iIPAdress[32];
  int m_iPort;
};

std::atomic<int> g_iSeeTongConnectEn{0};
std::mutex g_deviceLock;
std::vector<DeviceEntry> g_devices;  // never shrinks
std::mutex g_listLock;               // creation of the search list
adt_dlist *g_ptSeeTongInfoList = nullptr;
std::mutex g_targetLock;
std::string g_target = "255.255.255.255";
vendor::MacList g_macList;  // the address each MAC answered from this round

// Creates the list on first use, so an answer can be stored even if SeeTong_Init was not called.
// If creation fails the result is null, and the next call tries again.
adt_dlist *SearchList() {
  std::lock_guard<std::mutex> lock(g_listLock);
  if (!g_ptSeeTongInfoList) g_ptSeeTongInfoList = adt_dlist_create(sizeof(SearchRecord));
  return g_ptSeeTongInfoList;
}

// The value of `attr` on the first body element `name` that carries it.
bool BodyValue(const vxml::Node &body, const char *name, const char *attr, std::string *out) {
  const vxml::Node *n = vxml::FindWithAttr(body, name, attr);
  return n && vxml::Attr(*n, attr, out);
}

void Copy(char *dst, size_t size, const std::string &src) { StrlCpy(dst, src.c_str(), size); }

}  // namespace


int SeeTong_SetConnectEnable(int mask) {
  // Takes bit 2 of the mask: 4 or 7 gives 1, while 3 gives 0.
  g_iSeeTongConnectEn = (mask >> 2) & 1;
  ONVIF_LOG(ONVIF_LOG_INFO, "g_iSeeTongConnectEn=%d\n", g_iSeeTongConnectEn.load());
  return 0;
}

int SeeTong_GetConnectEnable(void) { return g_iSeeTongConnectEn.load(); }

// Takes effect with the next search, because a running one works on its own copy. Null keeps the
// current target.
void SeeTong_SetSearchTarget(const char *ip) {
  if (!ip) return;
  std::lock_guard<std::mutex> lock(g_targetLock);
  g_target = ip;
}

int SeeTong_Init(void) { return SearchList() ? 0 : -1; }

void SeeTong_ResetForTest(void) {
  g_macList.Clear();
  {
    // Held for this block alone, so the device lock and the list lock are not nested.
    std::lock_guard<std::mutex> lock(g_deviceLock);
    g_devices.clear();
  }
  adt_dlist *list = SearchList();
  adt_dlist_lock(list);
  while (adt_dlist_node *n = adt_dlist_head(list)) adt_dlist_remove(list, n);
  adt_dlist_unlock(list);
}

int inner_Search(char *buf, int size) {
  if (!buf || size <= 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in arg is NULL\n");
    return -1;
  }
  static const char kRequest[] =
      "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"
      "<XML_TOPSEE>\n"
      "<MESSAGE_HEADER Msg_type=\"SYSTEM_SEARCHIPC_MESSAGE\" Msg_code=\"1\" Msg_flag=\"0\"/>\n"
      "<MESSAGE_BODY/>\n"
      "</XML_TOPSEE>\n";
  int len = static_cast<int>(sizeof(kRequest) - 1);
  // The request is 163 bytes long and its terminator is copied too, so `size` must be at least
  // 164. The returned length leaves the terminator out.
  if (len >= size) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in arg is NULL\n");
    return -1;
  }
  memcpy(buf, kRequest, static_cast<size_t>(len) + 1);
  return len;
}

// Returns the request length even when the exchange failed, which is only logged. A negative
// result means that the request could not be built.
int SeeTong_Search(void) {
  char buf[2000];
  int len = inner_Search(buf, sizeof(buf));
  if (len < 0) return -1;
  std::string target;
  {
    std::lock_guard<std::mutex> lock(g_targetLock);
    // Copied so that the lock is not held during the exchange, which takes seconds. `req` points
    // into this copy, so it has to live until MulticastInteraction returns.
    target = g_target;
  }
  MulticastRequest req{buf, len, target.c_str(), SEETONG_SEARCH_PORT, SEETONG_EXCHANGE_SECONDS, nullptr,
                       inner_SearchRes};
  // Must come before the exchange, as the answers add their MAC addresses while it runs.
  g_macList.NewRound();
  if (MulticastInteraction(&req) != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "Error in MulticastInteraction failed\n");
  return len;
}

// The search for a known address comes before the size check, so a full list still accepts a new
// port for a camera it holds. With 130 entries, only an address not yet listed gets -1.
int inner_AddDevice(const char *ip, int port) {
  if (!ip) return -1;
  std::lock_guard<std::mutex> lock(g_deviceLock);
  for (DeviceEntry &e : g_devices)
    if (strncmp(e.m_iIPAdress, ip, sizeof(e.m_iIPAdress)) == 0) {
      ONVIF_LOG(ONVIF_LOG_TRACE, "mac %s has at list!\n", ip);
      e.m_iPort = port;  // a camera that moved its service keeps being reached
      return 0;
    }
  if (g_devices.size() >= SEETONG_MAX_DEVICES) return -1;
  DeviceEntry e{};
  StrlCpy(e.m_iIPAdress, ip, sizeof(e.m_iIPAdress));
  e.m_iPort = port;
  g_devices.push_back(e);
  return 0;
}

// The port is -1 for an unknown address. It can be 0 for a known camera whose answer named no
// port, and SeeTong_IsSeeTongDevice still counts that one as a Seetong device.
int inner_GetDevicePort(const char *ip) {
  if (!ip) return -1;
  std::lock_guard<std::mutex> lock(g_deviceLock);
  for (const DeviceEntry &e : g_devices)
    if (strncmp(e.m_iIPAdress, ip, sizeof(e.m_iIPAdress)) == 0) return e.m_iPort;
  return -1;
}

int SeeTong_IsSeeTongDevice(const char *ip) { return inner_GetDevicePort(ip) == -1 ? 0 : 1; }

// Turns one datagram into a device entry and a search record. The checks run from the message
// frame to the field texts to the sender, and nothing is stored until they have passed.
void inner_SearchRes(const char *buf, int len, const char *host, const char *ifname, void *) {
  vxml::Node root;
  const vxml::Node *top = nullptr, *header = nullptr;
  std::string type, code;
  if (!buf || len <= 0 || !vxml::Parse(buf, static_cast<size_t>(len), &root) ||
      !(top = vxml::Find(root, "XML_TOPSEE")) || !(header = vxml::Find(*top, "MESSAGE_HEADER")) ||
      !vxml::Attr(*header, "Msg_type", &type) || !vxml::Attr(*header, "Msg_code", &code)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in arg is NULL\n");
    return;
  }
  // The request goes out with code 1 and answers carry code 3, so a search request heard on the
  // port is ignored here.
  if (code != "3" || type != "SYSTEM_SEARCHIPC_MESSAGE") {
    ONVIF_LOG(ONVIF_LOG_TRACE, "Error in pcMsgType[%.40s] || pcMsgCode[%.40s] is error\n", type.c_str(),
              code.c_str());
    return;
  }
  const vxml::Node *body = vxml::Find(*top, "MESSAGE_BODY");
  if (!body) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in arg is NULL\n");
    return;
  }
  SearchRecord rec;
  // Texts absent from the answer stay empty, and the port stays 0 when no PTZPort is given.
  memset(&rec, 0, sizeof(rec));
  std::string v, mac, ip, mask, gateway, port;
  if (BodyValue(*body, "IPC_SERIALNUMBER", "SerialNumber", &v)) Copy(rec.m_cUUID, sizeof(rec.m_cUUID), v);
  else ONVIF_LOG(ONVIF_LOG_TRACE, "pID is null\n");
  bool hasMac = BodyValue(*body, "LANConfig", "MacAddress", &mac);
  if (!BodyValue(*body, "LANConfig", "IPAddress", &ip)) ONVIF_LOG(ONVIF_LOG_TRACE, "pIP is null\n");
  BodyValue(*body, "LANConfig", "Netmask", &mask);
  BodyValue(*body, "LANConfig", "Gateway", &gateway);
  const vxml::Node *media = vxml::Find(*body, "MediaStreamConfig");
  bool hasPort = media && BodyValue(*media, "StreamAccess", "PTZPort", &port);
  // Impossible texts drop the answer.
  if ((hasMac && !vendor::IsMacText(mac.c_str())) || !vendor::IsIpv4Text(ip.c_str()) ||
      (!mask.empty() && !vendor::IsIpv4Text(mask.c_str())) ||
      (!gateway.empty() && !vendor::IsIpv4Text(gateway.c_str())) ||
      (hasPort && !vendor::IsPortText(port.c_str(), &rec.m_iPort))) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in answer from %.63s: a port, MAC or address is not well formed\n",
              host ? host : "");
    return;
  }
  Copy(rec.m_cIp, sizeof(rec.m_cIp), ip);
  Copy(rec.m_cMask, sizeof(rec.m_cMask), mask);
  Copy(rec.m_cGateWay, sizeof(rec.m_cGateWay), gateway);
  if (hasMac) {
    Copy(rec.m_cMac, sizeof(rec.m_cMac), mac);
    ReverseMAC(rec.m_cMac, sizeof(rec.m_cMac));
  }

  // The address a session will log on to must be the one that answered:
  // any other host could otherwise mark an address as a Seetong camera.
  if (!host || !rec.m_cIp[0] || if_ip_equal(host, rec.m_cIp) < 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in answer for %.39s came from %.63s\n", rec.m_cIp, host ? host : "");
    return;
  }
  // Comes after the sender check, so an answer from the wrong host cannot enter its MAC in the
  // list. An answer without a MAC skips this step.
  if (hasMac && !g_macList.Add(mac.c_str(), rec.m_cMac, host)) return;
  rec.m_iActivation = 1;
  StrlCpy(rec.m_strServerType, "NVT", sizeof(rec.m_strServerType));
  StrlCpy(rec.m_cName, "***", sizeof(rec.m_cName));
  rec.m_iChanNum = 1;
  StrlCpy(rec.m_strEthName, ifname ? ifname : "", sizeof(rec.m_strEthName));
  // A full device list does not stop the camera from being recorded for the report below.
  if (inner_AddDevice(rec.m_cIp, rec.m_iPort) != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "Error in device list is full\n");

  adt_dlist *list = SearchList();
  if (!list) return;
  adt_dlist_lock(list);
  // The size test and the add share one lock hold, so parallel answers cannot push the list past
  // its limit. At 129 records further ones are dropped, though the device entry above is already
  // stored.
  if (adt_dlist_size(list) < SEETONG_MAX_SEARCH_RECORDS) adt_dlist_add(list, nullptr, &rec);
  adt_dlist_unlock(list);
}

// Does not create the list: it returns -1 until SeeTong_Init or a first accepted answer has made
// one.
int SeeTong_SendSearch(void) {
  adt_dlist *list = g_ptSeeTongInfoList;
  if (!list) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in ptList == NULL!\n");
    return -1;
  }
  return VendorReportSearchList(list);
}

}  // namespace onvif
