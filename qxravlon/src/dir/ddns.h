// Directory (DDNS) client: server records from the manager, lookups of
// devices named by registered name (binary query, text query, second
// service, DNS fallback) and the directory searches of an account.
#ifndef QXR_DDNS_H
#define QXR_DDNS_H

#include <cstdint>

#include "feedbay_module.h"
#include "net/qx_connection.h"

namespace qxravlon {

#define QXR_DIR_PACKET 176
#define QXR_DIR_MAX_REPLY 65712
#define QXR_DIR_GETHOSTCOUNT 0x132
#define QXR_DIR_GETHOSTLIST_BY_PAGE 0x133
#define QXR_DIR_QUERY_NAME 0x134
#define QXR_DIR_PAGE_SIZE 20
#define QXR_DIR_MAP 14

int Module_Set(NvsModule *module, int type, void *record);
// Parsers of the directory connection: binary packets and text replies.
int AnalyzeDirPacket(const unsigned char *packet, int len);
int ParseDirInfo(const char *text, int len);
// The directory thread's body, and one pass of the receive worker over the
// directory connections.
void TskNvsDDNSProess(const std::atomic<bool> &stop);
void nvs_ServeDirectory(void);
void qxr_DirectoryInit(void);
void qxr_DirectoryWake(void);
void qxr_DirectoryClose(void);

// The address map, for tests: entry k's lookup state and addresses.
struct QxrDirEntry {
  char name[40];
  char ip[40];
  char proxyIp[40];
  int port;
  int state;  // 1 waiting, 0 answered, -1 failed
};
void qxr_DirMapWaitForTest(int k, const char *name);
QxrDirEntry qxr_DirMapEntry(int k);
int qxr_DirAnswered(int k, bool text);

}  // namespace qxravlon

#endif
