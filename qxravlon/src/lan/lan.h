// LAN search, IP/MAC change and the search state the directory client
// shares: the search and change channels, their senders and the parsers of
// the devices' answers.
#ifndef QXR_LAN_H
#define QXR_LAN_H

#include <atomic>
#include <cstdint>

#include "feedbay_module.h"
#include "net/qx_udp.h"

namespace qxravlon {

#define QXR_SEARCH_PORT 6001
#define QXR_CHANGE_PORT 6002
#define QXR_CHANGE6_PORT 6003
#define QXR_CHANGE_NOREPLY_PORT 6004
#define QXR_CHANGE_MAC_PORT 6005
#define QXR_DEVICE_UDP_PORT 3000
#define QXR_SEARCH_ALL 2147483647

// Search types of the search slot.
#define QXR_SEARCH_LAN 0
#define QXR_SEARCH_DIR_BINARY 1
#define QXR_SEARCH_DIR_TEXT 2
#define QXR_SEARCH_LAN6 3
#define QXR_SEARCH_ETH1 4
#define QXR_SEARCH_LAN_ALL 5
#define QXR_SEARCH_EVERYTHING 255

// The search state of the plug-in. Written by the manager's thread, read
// by the receive threads: plain words as atomics.
struct NsLook {
  NvsModule *module = nullptr;
  std::atomic<int> totalCount{0};
  std::atomic<int> receivedCount{0};
  std::atomic<int> type{-1};
  std::atomic<int> liveTime{-1};
  std::atomic<int> listRequested{0};
  std::atomic<int> ctrl{0};       // 1 while a LAN search runs
  std::atomic<int> selection{QXR_SEARCH_ALL};
  CmdUdp *channel = nullptr;
  cbSearch callback = nullptr;
};
NsLook &qxr_Search();

// IPv4 change request of the manager: seven texts t0..t6.
struct QxrChangeIpReq {
  char t[7][40];
};
// IPv6 change request.
struct QxrChangeIp6Req {
  char t0[40];
  char t1[64];
  int32_t prefix;
  char t2[64];
  char t3[64];
  char t4[40];
  char t5[40];
};
// MAC change request.
struct QxrChangeMacReq {
  char t0[40];
  char t1[40];
  int32_t a;
  int32_t b;
};

// Search slot (45) and stop slot (46).
int nvs_SearchNvs(int type);
int nvs_SearchStop(int type);
int nvs_IsSearching(void);
// The directory searches (types 1 and 2) that the search slot hands to the
// directory client (dir/).
int nvs_DirectorySearch(int type);
// The search channel's receive callback.
void cbkUdpSerchRecv(const char *payload, int len, const char *from, int fromPort, int localPort, int socket,
                     const char *ifName);
// Sets up the search state and channel (Init) and closes it (Uninit).
void qxr_SearchInit(NvsModule *module, cbSearch callback);
void qxr_SearchClose(void);

// IP and MAC change: slot 47 and commands 0xf00f1, 0xf00f3, 0xf0019.
int NvsChangeIp(void *req);
int NvsChangeIpv6(void *req);
int nvs_ChangeIpNoRep(void *req);
int nvs_IpcChangeMac(void *handle, void *req);
int nvs_IsChangingIp(void);
void cbkUdpChangeIpRecv(const char *payload, int len, const char *from, int fromPort, int localPort, int socket,
                        const char *ifName);
void qxr_ChangeClose(void);

// True when the interface has an IPv4 address.
bool qxr_HasIpv4(const char *ifName);

// Cuts `text` in place at each `sep`: at most `max` parts (the last keeps
// the rest); -1 for a NULL argument or max below 1.
int qxr_Split(char *text, char sep, char **parts, int max);

// Refuses a host text that would break the TAB-separated message.
bool qxr_PlainField(const char *text, size_t size);

// Fills the found-device record from one search answer's fields (tests).
bool qxr_SearchRecordFrom(char **fields, int count, const char *from, const char *ifName, SearchRecord *out);

// Interfaces the search and the changes go out on: bond0/bond1 when they
// have an IPv4 address, else the Ethernet interfaces they would hold.
struct QxrEthScan {
  int bond[2] = {0, 0};
  int start = -1;
  int stop = -1;
};
QxrEthScan qxr_GetEthID(bool ipv6);

}  // namespace qxravlon

#endif
