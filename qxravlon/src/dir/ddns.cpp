/*
 * Finds devices' network addresses by name through directory servers, and fetches the servers'
 * device lists for a search. The directory thread walks the device pool, marks a map entry as
 * waiting, sends a query and polls that entry's flag. The reply parsers, registered by
 * qxr_DirectoryInit, fill the entry and set the flag, so replies must be served on another thread
 * than the one that waits. Addresses found are copied back into the device's record under its work
 * lock. A list search is carried on by the replies themselves: the count reply sends the list
 * request, and entries are counted until the total is reached.
 */
#include "dir/ddns.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/module_state.h"
#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "device/device.h"
#include "lan/lan.h"
#include "net/qx_connection.h"
#include "plugkit/byte_reader.h"
#include "qx_net.h"
#include "qx_string.h"
#include "qxhost_text.h"
#include "wire/qxr_frames.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace {

// Values of a device's m_iCoonectMod. The first two use the ddns set with a binary or a text
// query, the third the kw set; the directory thread passes over devices with another value.
constexpr int kModeBinary = 1, kModeText = 2, kModeSecond = 4;
constexpr int kResolveSeconds = 600;
constexpr int kCycles = 3, kTries = 10, kTryPauseMs = 40;
// 267 polls of 30 ms make a wait of about 8 s for one reply.
constexpr int kPollMs = 30, kPollCount = 267;
constexpr int kWakeSteps = 60, kWakeStepMs = 50;
constexpr int kCmdRing = 131072, kDirRing = 262144;
// Lengths must be below this, so at most 32 bytes, which is the room the name has in the query
// packet.
constexpr int kNameMaxGb = 33;

// One connection with the servers it may go to. The ddns set changes between records 0 and 1
// through useIndex; the kw set uses record 0 alone.
struct DdnsSet {
  DdnsServerRecord rec[3] = {};
  qx_connection *conn = nullptr;
  int resolved[3] = {};
  int64_t resolveTime[3] = {};
  int state = 0;
  std::atomic<int> useIndex{0};
  std::mutex lock;  // records, resolution and the connection's set-up
};

struct Directory {
  DdnsSet ddns, kw;
  // Entry k belongs to the device with pool index k. The state is 1 while waiting, 0 after a good
  // answer and -1 after a refusal. A cleared entry also reads 0, so the answered flag has to be
  // tested before the state.
  QxrDirEntry map[QXR_DIR_MAP] = {};
  // Written last by the worker (release), polled by the directory thread
  // (acquire): the entry's fields are complete once its flag reads 1.
  std::atomic<int> answeredBin[QXR_DIR_MAP] = {};
  std::atomic<int> answeredText[QXR_DIR_MAP] = {};
  // Set to 1 by qxr_DirectoryWake so that a request made during a pass cancels the doze after it.
  std::atomic<int> wake{0};
};

Directory &D() {
  static Directory *d = new Directory;  // read by threads until the process ends
  return *d;
}

template <size_t N>
void Put(char (&dst)[N], const char *src, size_t max = N - 1) {
  // The precision bounds the read as well as the write, so a packet field without a terminator can
  // be passed if max is within its size. A null source gives an empty text.
  std::snprintf(dst, N, "%.*s", static_cast<int>(max < N - 1 ? max : N - 1), src ? src : "");
}

// Splits "second/first": second at most 15 characters, first at most 35.
void SplitDirAddress(const char *text, size_t size, char *second, char *first) {
  second[0] = first[0] = '\0';
  // The field may fill its whole size without a terminator, so the search is bounded and the size
  // stands in for the length.
  const char *end = static_cast<const char *>(std::memchr(text, '\0', size));
  const size_t len = end ? static_cast<size_t>(end - text) : size;
  const char *slash = static_cast<const char *>(std::memchr(text, '/', len));
  // Without a slash, or with more than 15 characters before it, both results stay empty. For
  // "aa/bbb" the slash is at 2, so second becomes "aa" and the remaining 6 - 2 - 1 = 3 characters
  // go to first.
  if (!slash || slash - text > 15) return;
  std::snprintf(second, 16, "%.*s", static_cast<int>(slash - text), text);
  const size_t rest = len - static_cast<size_t>(slash - text) - 1;
  std::snprintf(first, 36, "%.*s", static_cast<int>(rest < 35 ? rest : 35), slash + 1);
}

// The buffer must hold QXR_DIR_PACKET bytes. Zeroing it first pads the short texts, so they are
// copied without their terminators. Numbers are stored in little-endian order, and the page words
// are filled for the page request alone.
void BuildPacket(unsigned char *p, int cmd, const DdnsServerRecord &r, const char *name, int page) {
  std::memset(p, 0, QXR_DIR_PACKET);
  plugkit::StoreU32le(p, QXR_DIR_MAGIC);
  plugkit::StoreU32le(p + 4, QXR_DIR_PACKET);
  plugkit::StoreU32le(p + 8, static_cast<uint32_t>(cmd));
  std::memcpy(p + 16, r.m_cAccount, strnlen(r.m_cAccount, sizeof r.m_cAccount));
  std::memcpy(p + 48, r.m_cPassword, strnlen(r.m_cPassword, sizeof r.m_cPassword));
  // At most 32 bytes, so the name ends before offset 112, where the page number starts.
  if (name) std::memcpy(p + 80, name, strnlen(name, 32));
  if (cmd == QXR_DIR_GETHOSTLIST_BY_PAGE) {
    plugkit::StoreU32le(p + 112, static_cast<uint32_t>(page));
    plugkit::StoreU32le(p + 116, QXR_DIR_PAGE_SIZE);
  }
}

// Account and password of a record as texts (each at most 16 bytes).
std::string Field(const char *f, size_t n) { return std::string(f, strnlen(f, n)); }

// Returns 0 only when a lookup has just succeeded. With a cached address the result is -1 although
// out is filled, so callers judge the text with Unresolved, not the return value. The out buffer
// needs 32 bytes.
int GetServerIP(DdnsSet &set, int i, char *out) {
  if (!out || i < 0 || i > 2) return -1;
  std::lock_guard<std::mutex> g(set.lock);
  DdnsServerRecord &r = set.rec[i];
  int ret = -1;
  const int64_t now = qxr_UptimeSec();
  // An address 600 s old is still used, one of 601 s is looked up again. After a failure resolved
  // stays 0, so the next call tries at once.
  if (!set.resolved[i] || now - set.resolveTime[i] > kResolveSeconds) {
    char addr[64];
    Put(addr, r.m_cAddr);
    char ip[64] = "";
    ret = GetIPbyDNSV2(addr, ip, nullptr);
    if (ret == 0) {
      set.resolved[i] = 1;
      set.resolveTime[i] = now;
      Put(r.m_cResolved, ip);
    } else {
      set.resolved[i] = 0;
      Put(r.m_cResolved, "0.0.0.0");
    }
  }
  std::snprintf(out, 32, "%.31s", r.m_cResolved);
  QXR_LOGI("%s %d: IN:%.63s -- %s == OUT _cIP : %s ", __func__, __LINE__, r.m_cAddr, r.m_cResolved, out);
  return ret;
}

// Closes the socket but keeps the connection object, which the next ConnectTo uses again.
void CloseSet(DdnsSet &set) {
  if (set.conn && set.conn->socket >= 0) qx_close_connection(set.conn);
}

// The object is made on first use and kept until qxr_DirectoryClose; later calls find it and
// return at once.
bool EnsureConnection(DdnsSet &set) {
  std::lock_guard<std::mutex> g(set.lock);
  if (set.conn) return true;
  QXR_LOGI("Ddns_IPQuery   gDdns.m_DdnsConnect = NULL \n");
  qx_connection *c = qx_get_connection(QXCONN_POOL_COMMAND, kCmdRing, kDirRing);
  if (!c) return false;
  qx_init_connection(c, 0, 0, QXCONN_DIRECTORY, 0, nullptr, nullptr, &set);
  set.conn = c;
  return true;
}

bool Unresolved(const char *ip) { return !ip[0] || std::strncmp(ip, "0.0.0.0", 7) == 0; }

// Returns 0 when connected, 1 when the server's address is unknown and -1 when the connect failed.
// EnsureConnection must have succeeded before, since set.conn is used without a test.
int ConnectTo(DdnsSet &set, int index) {
  char ip[32] = "";
  GetServerIP(set, index, ip);
  if (Unresolved(ip)) return 1;  // ends the cycle
  int port;
  {
    std::lock_guard<std::mutex> g(set.lock);
    port = set.rec[index].m_iPort;
  }
  // An open connection is kept only if it leads to the address and port wanted now. After a new
  // record or a new resolution it is closed and made again.
  if (set.conn->state.load() == QXCONN_CONNECTED && set.conn->closeReason.load() == QXCONN_OPEN &&
      std::strcmp(set.conn->peerAddress, ip) == 0 && set.conn->peerPort == port)
    return 0;
  CloseSet(set);
  const int r = set.conn->connection_connect(set.conn, ip, port);
  set.state = r == 0 ? 2 : 1;
  return r == 0 ? 0 : -1;
}

// Begins with the record in use and changes to the other after each failed cycle: starting at 0,
// the cycles try 0, 1 and 0. The record that answered stays in useIndex, so InUse then gives the
// matching account.
int CreatDdnsConnect() {
  DdnsSet &set = D().ddns;
  if (!EnsureConnection(set)) return -1;
  int last = -1;
  for (int cycle = 0; cycle < kCycles && nvs_IsRunning(); ++cycle) {
    for (int t = 0; t < kTries && nvs_IsRunning(); ++t) {
      const int r = ConnectTo(set, set.useIndex.load());
      if (r == 0) return 0;
      if (r > 0) break;  // unresolvable: the other record at once
      last = r;
      qxr_SleepPeriod(kTryPauseMs);
    }
    set.useIndex.store(set.useIndex.load() == 0 ? 1 : 0);
    CloseSet(set);
  }
  return last;
}

int SendText(qx_connection *c, const std::string &text) {
  return nvs_SendCmd(c, text.data(), static_cast<int>(text.size()));
}

// Blocks the calling thread until the answer, the time limit or the end of the run.
bool WaitFlag(std::atomic<int> &flag) {
  for (int i = 0; i < kPollCount && nvs_IsRunning(); ++i) {
    if (flag.load(std::memory_order_acquire) == 1) return true;
    qxr_SleepPeriod(kPollMs);
  }
  // One more look catches an answer that came during the last pause.
  return flag.load(std::memory_order_acquire) == 1;
}

// The flags are cleared before the state becomes 1, so an answer to an earlier query can't end the
// new wait. Parsers pass over entries in any other state. The index is not tested here; callers
// keep it below QXR_DIR_MAP.
void SetWaiting(int k, const char *name) {
  Directory &d = D();
  std::memset(&d.map[k], 0, sizeof d.map[k]);
  Put(d.map[k].name, name, 39);
  d.answeredBin[k].store(0);
  d.answeredText[k].store(0);
  d.map[k].state = 1;
}

void Answer(int k, std::atomic<int> *flags) {
  flags[k].store(1, std::memory_order_release);
}

// Returns a copy made under the lock, so Module_Set can't change the account between the packet's
// fields.
DdnsServerRecord InUse() {
  DdnsSet &set = D().ddns;
  std::lock_guard<std::mutex> g(set.lock);
  return set.rec[set.useIndex.load()];
}

// The addresses found go back into the device's record under its work
// lock (only they: the session may have changed other fields meanwhile),
// and the record is marked resolved.
void WriteBack(NvsItem *nvs, const TNVSITEM &info) {
  nvs_WorkLock(nvs);
  // Logged off (and maybe reused) while the lookup ran: not its addresses.
  if (nvs_PoolSlot(nvs->m_iIndex) != nvs || nvs->m_iUsed != 1) {
    nvs_WorkUnlock(nvs);
    return;
  }
  std::memcpy(nvs->m_NVSInfo.m_serIP, info.m_serIP, sizeof info.m_serIP);
  std::memcpy(nvs->m_NVSInfo.m_serProxy, info.m_serProxy, sizeof info.m_serProxy);
  // Only LookupText changes this port; after a binary or DNS lookup it is the value LookupDevice
  // copied at the start.
  nvs->m_NVSInfo.m_iPort = info.m_iPort;
  nvs->m_iAddrResolved = 1;
  nvs_WorkUnlock(nvs);
}

// Accepts an answer of family 0 alone and puts the same address into both fields. On failure info
// is left unchanged.
bool DnsFallback(TNVSITEM &info) {
  // One byte longer than the field, so a name that fills it completely still ends in a zero.
  char name[sizeof info.m_serName + 1] = "";
  std::memcpy(name, info.m_serName, sizeof info.m_serName);
  char ip[64] = "";
  int family = 0;
  if (GetIPbyDNSV2(name, ip, &family) != 0 || family != 0) return false;
  Put(info.m_serIP, ip);
  Put(info.m_serProxy, ip);
  return true;
}

// Asks the directory first. A failed connect, a name too long, a failed send, no reply in time or
// a refusal all lead on to the DNS lookup at the end.
void LookupBinary(NvsItem *nvs, TNVSITEM &info, int k) {
  Directory &d = D();
  const bool connected = CreatDdnsConnect() == 0;
  bool fromQuery = false;
  if (connected) {
    char name[sizeof info.m_serName + 1] = "";
    std::memcpy(name, info.m_serName, sizeof info.m_serName);
    char gb[40] = "";
    UTF8ToGB2312(name, gb, sizeof gb);
    if (k < QXR_DIR_MAP && std::strlen(gb) < kNameMaxGb) {
      unsigned char p[QXR_DIR_PACKET];
      BuildPacket(p, QXR_DIR_QUERY_NAME, InUse(), gb, 0);
      // Marked before the send, because the reply may be parsed before the send returns and would
      // then find no waiting entry. The converted name is stored, as the parser compares it with
      // the name in the reply.
      SetWaiting(k, gb);
      fromQuery = true;
      if (qx_connection_send(d.ddns.conn, p, QXR_DIR_PACKET) != 0) {
        QXR_LOGI("IPInfoQuery:request pack send fail\n");
        // Clearing puts the state back to 0, so a late reply no longer matches the entry.
        std::memset(&d.map[k], 0, sizeof d.map[k]);
      } else if (!WaitFlag(d.answeredBin[k])) {
        QXR_LOGI("WaitforServerReply:fail!\n");
      } else if (d.map[k].state == 0) {
        QXR_LOGI("WaitforServerReply:ok!\n");
        QXR_LOGI("IpMap[_index].m_serProxyIp :%s\n", d.map[k].proxyIp);
        QXR_LOGI("IpMap[_index].m_serIp :%s\n", d.map[k].ip);
        QXR_LOGI("IpMap[_index].m_serPort :%d\n", d.map[k].port);
        Put(info.m_serProxy, d.map[k].proxyIp, 39);
        Put(info.m_serIP, d.map[k].ip, 39);
        d.map[k].name[0] = '\0';
        CloseSet(d.ddns);
        WriteBack(nvs, info);
        return;
      }
    }
  }
  if (fromQuery) QXR_LOGI("==== dir parse error  11 !%.63s\n", info.m_serName);
  if (!DnsFallback(info)) return;
  if (connected) CloseSet(d.ddns);
  WriteBack(nvs, info);
}

// Text lookups (second service or the directory's text query): the reply
// comes through the text parser.
void LookupText(NvsItem *nvs, TNVSITEM &info, int k, DdnsSet &set, const std::string &text) {
  Directory &d = D();
  if (k >= QXR_DIR_MAP) return;
  char name[sizeof info.m_serName + 1] = "";
  std::memcpy(name, info.m_serName, sizeof info.m_serName);
  SetWaiting(k, name);
  const int r = SendText(set.conn, text);
  if (r < 0) {
    QXR_LOGI("iRet :%d IPInfoQuery:request pack send fail\n", r);
    std::memset(&d.map[k], 0, sizeof d.map[k]);
    return;
  }
  // The flag is also set for a refusal, which ends the wait early with state -1. Unlike the binary
  // lookup, this one does not turn to DNS.
  if (WaitFlag(d.answeredText[k]) && d.map[k].state == 0) {
    QXR_LOGI("QueryDirByID  _index:%d \n", k);
    QXR_LOGI("WaitforDirReply:proxyip %s\n", d.map[k].proxyIp);
    QXR_LOGI("WaitforDirReply:ipaddress %s\n", d.map[k].ip);
    // A text answer may leave the second address empty: the device is then
    // reached at its own address.
    Put(info.m_serProxy, d.map[k].proxyIp[0] ? d.map[k].proxyIp : d.map[k].ip, 39);
    Put(info.m_serIP, d.map[k].ip, 39);
    // A missing or zero port in the answer leaves the device's own port in place.
    if (d.map[k].port > 0) info.m_iPort = d.map[k].port;
    CloseSet(set);
    WriteBack(nvs, info);
    return;
  }
  QXR_LOGI("==== dir parse error! 22 ==== %.63s\n", name);
}

// Works on a copy of the device's data, so the work lock is not held during a lookup that can last
// many seconds. WriteBack checks afterwards that the slot still holds the device.
void LookupDevice(NvsItem *nvs) {
  nvs_WorkLock(nvs);
  TNVSITEM info = nvs->m_NVSInfo;
  const int k = nvs->m_iIndex;
  nvs_WorkUnlock(nvs);
  Directory &d = D();
  const DdnsServerRecord r = InUse();
  char name[sizeof info.m_serName + 1] = "";
  std::memcpy(name, info.m_serName, sizeof info.m_serName);
  switch (info.m_iCoonectMod) {
    case kModeBinary:
      LookupBinary(nvs, info, k);
      break;
    case kModeText: {
      if (CreatDdnsConnect() != 0) return;
      char server[32] = "";
      // The text query carries the directory server's own address, normally taken from the result
      // CreatDdnsConnect has just cached.
      GetServerIP(d.ddns, d.ddns.useIndex.load(), server);
      QXR_LOGI("pThis->m_bUseddns !%s    _index:%d\n", name, k);
      const std::string text = "CLIENT\tCONNECTNVS\t" + std::string(server) + "\t" +
                               Field(r.m_cAccount, sizeof r.m_cAccount) + "\t" +
                               Field(r.m_cPassword, sizeof r.m_cPassword) + "\t\t\t1\t" + name + "\n\n\n";
      LookupText(nvs, info, k, d.ddns, text);
      break;
    }
    case kModeSecond: {
      if (!EnsureConnection(d.kw)) return;
      char server[32] = "";
      GetServerIP(d.kw, 0, server);
      if (Unresolved(server)) {
        QXR_LOGI("%s,%d,cIP=0.0.0.0,return err!!!", __func__, __LINE__);
        return;
      }
      // A single attempt with record 0: no repeated tries and no change of server as in
      // CreatDdnsConnect.
      const int rc = ConnectTo(d.kw, 0);
      QXR_LOGI("%s(%d)  iRet %d", __func__, __LINE__, rc);
      if (rc != 0) return;
      QXR_LOGI("pThis->m_bUseKwddns !%s    _index:%d\n", name, k);
      LookupText(nvs, info, k, d.kw, "CLIENT\tGETNVSBYDDNS\t" + std::string(name) + "\n\n\n");
      break;
    }
    default:
      break;
  }
}

// Fills the found-device record of a directory list entry and hands it on.
void Report(const SearchRecord &rec, bool binary) {
  NsLook &s = qxr_Search();
  const int t = s.type.load();
  const bool wanted = binary ? t == QXR_SEARCH_DIR_BINARY || t == QXR_SEARCH_EVERYTHING
                             : t == QXR_SEARCH_DIR_TEXT || t == QXR_SEARCH_EVERYTHING;
  // A negative liveTime means that the search is over, so late entries are dropped. An entry also
  // has to come from the kind of list the running search asked for.
  if (s.liveTime.load() >= 0 && wanted && s.callback) s.callback(s.module, &rec);
}

// Counts one entry of a list; the last one ends the search.
bool CountEntry() {
  NsLook &s = qxr_Search();
  const int got = ++s.receivedCount;
  if (got != s.totalCount.load()) return false;
  // The exchange hands the old type to one caller only, so the null record that marks the end is
  // delivered once per search.
  const int t = s.type.exchange(-1);
  s.liveTime = -1;
  if (t != -1 && s.callback) s.callback(s.module, nullptr);
  return true;
}

void SendDirPageRequest(int page) {
  Directory &d = D();
  unsigned char p[QXR_DIR_PACKET];
  BuildPacket(p, QXR_DIR_GETHOSTLIST_BY_PAGE, InUse(), nullptr, page);
  if (d.ddns.conn) qx_connection_send(d.ddns.conn, p, QXR_DIR_PACKET);
}

bool SameName(const char *a, const char *b) { return a[0] && std::strcmp(a, b) == 0; }

int DirPacketParser(qx_connection *, const unsigned char *packet, int len) { return AnalyzeDirPacket(packet, len); }
int DirTextParser(qx_connection *, const char *text, int len) { return ParseDirInfo(text, len); }

}  // namespace

// Works on a zeroed copy, so fields behind the end of a short reply read as 0 or empty and texts
// at its end are terminated.
int AnalyzeDirPacket(const unsigned char *packet, int len) {
  if (!packet || len <= 0 || len > QXR_DIR_MAX_REPLY) return 0;
  std::vector<unsigned char> buf(QXR_DIR_MAX_REPLY + 1, 0);
  std::memcpy(buf.data(), packet, static_cast<size_t>(len));
  const unsigned char *p = buf.data();
  const uint32_t cmd = plugkit::LoadU32le(p + 8);
  const int value = static_cast<int>(plugkit::LoadU32le(p + 12));
  NsLook &s = qxr_Search();
  Directory &d = D();
  if (cmd == QXR_DIR_GETHOSTCOUNT) {
    QXR_LOGI("**********ProcessCommandPacket  GETHOSTCOUNT  NsLook.m_iTotalCount:%d\n", value);
    s.totalCount = value;
    s.receivedCount = 0;
    s.listRequested = 2;
    if (value <= 0) {
      // CountEntry raises this to 0, which equals a total of 0, and the search ends with the null
      // record.
      s.receivedCount = -1;  // nothing to fetch: the count of 0 ends it now
      CountEntry();
      return 0;
    }
    SendDirPageRequest(0);
  } else if (cmd == QXR_DIR_GETHOSTLIST_BY_PAGE) {
    QXR_LOGI("**********ProcessCommandPacket  GETHOSTLIST_BY_PAGE  NsLook.m_iLiveTime:%d  NsLook.m_iTYpe:%d\n",
             s.liveTime.load(), s.type.load());
    SearchRecord rec{};
    char second[16], first[36];
    SplitDirAddress(reinterpret_cast<const char *>(p + 112), 64, second, first);
    Put(rec.m_strServerType, reinterpret_cast<const char *>(p + 80), 31);
    Put(rec.m_cIp, first, 35);
    Put(rec.m_cUUID, reinterpret_cast<const char *>(p + 188), 31);
    rec.m_iPort = static_cast<int>(plugkit::LoadU32le(p + 176));
    rec.m_iChanNum = static_cast<int>(plugkit::LoadU32le(p + 184));
    Report(rec, true);
    // Called after Report, so the last device reaches the callback before the null record that
    // ends the search.
    if (CountEntry()) {
      CloseSet(d.ddns);
    } else if (s.receivedCount.load() % QXR_DIR_PAGE_SIZE == 0) {
      SendDirPageRequest(s.receivedCount.load() / QXR_DIR_PAGE_SIZE);
    }
  } else if (cmd == QXR_DIR_QUERY_NAME) {
    char name[32];
    Put(name, reinterpret_cast<const char *>(p + 80), 31);
    char second[16], first[36];
    SplitDirAddress(reinterpret_cast<const char *>(p + 112), 64, second, first);
    // Goes through the whole map, so one reply answers every waiting entry of that name, without
    // regard to case.
    for (int k = 0; k < QXR_DIR_MAP; ++k) {
      QxrDirEntry &e = d.map[k];
      if (e.state != 1 || strncasecmp(e.name, name, 36) != 0) continue;
      if (value == 1) {
        Put(e.ip, first);
        Put(e.proxyIp, second);
        e.port = static_cast<int>(plugkit::LoadU32le(p + 176));
        QXR_LOGI("ProcessCommandPacket  IpMap[i].m_serPort:%d\n", e.port);
        e.state = 0;
      } else {
        e.state = -1;
      }
      // Set for a refusal too, so the waiting thread goes on at once instead of using up its time.
      Answer(k, d.answeredBin);
    }
  }
  return 0;
}

int ParseDirInfo(const char *text, int len) {
  QXR_LOGI("%s   DDNS_CONNECT \n", __func__);
  if (!text || len <= 2 || len > QXR_DIR_MAX_REPLY) return 0;
  std::string buf(text, strnlen(text, static_cast<size_t>(len)));
  if (buf.size() < 2) return 0;
  // The last line feed is left in place and cut off the final field after the split.
  buf.resize(buf.size() - 2);  // the reply's terminator, less its first line feed
  char *f[256];
  const int n = qxr_Split(&buf[0], '\t', f, 256);
  if (char *lf = std::strchr(f[n - 1], '\n')) *lf = '\0';
  if (std::strcmp(f[0], "REGISTER") != 0 || n < 2) return 0;
  const std::string kind = f[1];
  Directory &d = D();
  NsLook &s = qxr_Search();
  // Fields the reply doesn't have read as empty texts, so the branches below can name fixed
  // positions without testing the count.
  auto F = [&](int i) -> const char * { return i < n ? f[i] : ""; };
  if (kind == "CONNECTINFO") {
    // A loopback address is of no use to a remote client. The reply is ignored and the entry keeps
    // waiting, so a later reply can still answer it.
    if (!std::strcmp(F(2), "127.0.0.1") || !std::strcmp(F(5), "127.0.0.1") || !std::strcmp(F(7), "::1/128") ||
        !std::strcmp(F(8), "::1/128"))
      return 0;
    for (int k = 0; k < QXR_DIR_MAP; ++k) {
      QxrDirEntry &e = d.map[k];
      if (e.state != 1 || !SameName(e.name, F(4))) continue;
      // Up to 19 characters pass; a longer address in either field turns the reply into a refusal.
      if (std::strlen(F(5)) > 19 || std::strlen(F(2)) > 19) {
        QXR_LOGI("ParseDirInfo  (strlen(cTmp[5]) >= 15) || (strlen(cTmp[2]) >= 15)\n");
        e.state = -1;
        Answer(k, d.answeredText);
        break;
      }
      Put(e.ip, F(2), 39);
      Put(e.proxyIp, F(5), 39);
      e.port = qx_atoi(F(6));
      e.state = 0;
      Answer(k, d.answeredText);
    }
  } else if (kind == "GETNVSBYDDNS") {
    // This reply packs the device into one tab field, split again at semicolons: part 1 is the
    // name, part 4 the address and part 8 the port.
    std::string rec = F(2);
    char *part[16];
    const int m = qxr_Split(&rec[0], ';', part, 16);
    if (m < 2) return 0;
    auto P = [&](int i) -> const char * { return i < m ? part[i] : ""; };
    for (int k = 0; k < QXR_DIR_MAP; ++k) {
      QxrDirEntry &e = d.map[k];
      if (e.state != 1 || !SameName(e.name, P(1))) continue;
      Put(e.ip, P(4), 39);
      // No second address comes with this reply; LookupText then uses the device's own address for
      // both.
      e.proxyIp[0] = '\0';
      e.port = qx_atoi(P(8));
      e.state = 0;
      Answer(k, d.answeredText);
    }
  } else if (kind == "FACTORYIDINVALID" || kind == "USERINVALID" || kind == "PROXYINVALID") {
    // Refusals carry the device name in field 5, not in field 4 as CONNECTINFO does.
    for (int k = 0; k < QXR_DIR_MAP; ++k) {
      QxrDirEntry &e = d.map[k];
      if (e.state != 1 || !SameName(e.name, F(5))) continue;
      e.state = -1;
      Answer(k, d.answeredText);
    }
  } else if (kind == "NVSNUM") {
    // The totals are set before the list request goes out, because CountEntry compares each entry
    // of the answer with them.
    s.totalCount = qx_atoi(F(2));
    s.receivedCount = 0;
    const DdnsServerRecord r = InUse();
    if (d.ddns.conn)
      SendText(d.ddns.conn, "CLIENT\tGETNVSHOSTLIST\t" + Field(r.m_cAccount, sizeof r.m_cAccount) + "\t" +
                                Field(r.m_cPassword, sizeof r.m_cPassword) + "\n\n\n");
    s.listRequested = 1;
  } else if (kind == "NVSLIST") {
    const int count = qx_atoi(F(2));
    // Bounded by the stated count and by the fields really received: with a count of 5 but only 6
    // fields, the entries in fields 3 to 5 are read and the loop stops.
    for (int i = 0; i < count && 3 + i < n; ++i) {
      std::string entry = f[3 + i];
      char *part[32];
      const int m = qxr_Split(&entry[0], ';', part, 32);
      auto P = [&](int j) -> const char * { return j < m ? part[j] : ""; };
      SearchRecord rec{};
      Put(rec.m_cIp, P(0), 39);
      Put(rec.m_strServerType, P(1), 31);
      Put(rec.m_cUUID, P(3), 39);
      const int ch = qx_atoi(P(5));
      // A missing or non-positive channel count is reported as 1.
      rec.m_iChanNum = ch > 0 ? ch : 1;
      QXR_LOGI("ParseDirInfo  NVSLIST   m_cIp:%s!\n", rec.m_cIp);
      QXR_LOGI("ParseDirInfo  NVSLIST   m_cName:%s!\n", rec.m_strServerType);
      QXR_LOGI("ParseDirInfo  NVSLIST   m_cFactoryID:%s!\n", rec.m_cUUID);
      Report(rec, false);
      CountEntry();
    }
  }
  return 0;
}

// Only sends the count requests; the parsers carry the search on from there. A search for
// everything sends the binary request first and returns without the text request if that fails.
int nvs_DirectorySearch(int type) {
  Directory &d = D();
  if (type == QXR_SEARCH_DIR_BINARY || type == QXR_SEARCH_EVERYTHING) {
    int r = CreatDdnsConnect();
    if (r != 0) return r;
    unsigned char p[QXR_DIR_PACKET];
    BuildPacket(p, QXR_DIR_GETHOSTCOUNT, InUse(), nullptr, 0);
    r = qx_connection_send(d.ddns.conn, p, QXR_DIR_PACKET);
    if (r < 0) {
      QXR_LOGI("%s %d   m_iSocKet = %d  DNS_TYPE = %d  NvsTcpClientSend  FAILED!!!\n", __func__, __LINE__,
               d.ddns.conn->socket.load(), type);
      return r;
    }
  }
  if (type == QXR_SEARCH_DIR_TEXT || type == QXR_SEARCH_EVERYTHING) {
    int r = CreatDdnsConnect();
    if (r != 0) return r;
    const DdnsServerRecord rec = InUse();
    r = SendText(d.ddns.conn, "CLIENT\tGETNVSHOSTNUM\t" + Field(rec.m_cAccount, sizeof rec.m_cAccount) + "\t" +
                                  Field(rec.m_cPassword, sizeof rec.m_cPassword) + "\n\n\n");
    if (r < 0) {
      QXR_LOGI("%s %d send failed (%d)", __func__, __LINE__, r);
      return r;
    }
  }
  return 0;
}

// Types 1 and 2 set records 0 and 1 of the ddns set, type 3 record 0 of the kw set. The pointer
// must lead to a complete DdnsServerRecord. With a null record or another type no server changes,
// but the devices are still marked unresolved.
int Module_Set(NvsModule *module, int type, void *record) {
  QXR_LOGI("%s  \n", "Module_Set");
  if (module != &gQxNvsModule) return -1;
  Directory &d = D();
  if (record && type >= 1 && type <= 3) {
    DdnsSet &set = type == 3 ? d.kw : d.ddns;
    const int i = type == 2 ? 1 : 0;
    bool changed;
    {
      std::lock_guard<std::mutex> g(set.lock);
      changed = std::memcmp(&set.rec[i], record, sizeof(DdnsServerRecord)) != 0;
      if (changed) {
        std::memcpy(&set.rec[i], record, sizeof(DdnsServerRecord));
        // A new server is resolved again at once, not after the cache's
        // 600 seconds.
        set.resolved[i] = 0;
      }
    }
    // The connection is dropped only if it belongs to the changed record; a change to the standby
    // record leaves it open.
    if (changed && (type == 3 || set.useIndex.load() == i)) CloseSet(set);
  }
  for (int i = 0; i < nvs_GetNvsNum(); ++i) {
    NvsItem *nvs = nvs_PoolSlot(i);
    if (!nvs) continue;
    nvs_WorkLock(nvs);
    nvs->m_iAddrResolved = 0;
    nvs_WorkUnlock(nvs);
  }
  return 0;
}

// Each pass looks up the devices in use that are not logged on, one after another, so a slow
// lookup delays those behind it. Then it dozes for up to 60 * 50 ms = 3 s.
void TskNvsDDNSProess(const std::atomic<bool> &stop) {
  thread_record_add("TskNvsDDNSProess");
  Directory &d = D();
  while (nvs_IsRunning() && !stop.load()) {
    for (int i = 0; i < nvs_GetNvsNum() && !stop.load(); ++i) {
      NvsItem *nvs = nvs_PoolSlot(i);
      if (!nvs) continue;
      // The device's words are its work lock's (a logoff resets them).
      nvs_WorkLock(nvs);
      // The slot is read again under the lock, since the device may have left it after the first
      // read.
      const bool wanted = nvs_PoolSlot(i) == nvs && nvs->m_iUsed == 1 && nvs->m_iLogonState != LOGON_SUCCESS;
      const int mode = nvs->m_NVSInfo.m_iCoonectMod;
      nvs_WorkUnlock(nvs);
      if (!wanted || (mode != kModeBinary && mode != kModeText && mode != kModeSecond)) continue;
      LookupDevice(nvs);
    }
    // Testing the flag first keeps a wake that came during the pass from being lost: the next pass
    // then starts without a doze.
    if (d.wake.load() != 1 && !stop.load()) qxr_Doze(kWakeSteps * kWakeStepMs, QXR_WAKE_DIRECTORY);
    d.wake.store(0);
  }
  QXR_LOGI("########################%s     EXIT#######################\n", __func__);
  thread_record_remove();
}

// The flag serves a thread that is in the middle of a pass, the signal one that is dozing, so both
// are needed.
void qxr_DirectoryWake(void) {
  D().wake.store(1);
  qxr_Wake(QXR_WAKE_DIRECTORY);
}

void nvs_ServeDirectory(void) {
  Directory &d = D();
  for (DdnsSet *set : {&d.ddns, &d.kw}) {
    // The directory thread makes the connection under the set's lock.
    qx_connection *c;
    {
      std::lock_guard<std::mutex> g(set->lock);
      c = set->conn;
    }
    // Called after the lock is released: the parsers take the ddns lock again through InUse, and a
    // std::mutex can't be locked twice by one thread.
    if (c && c->socket >= 0) AnalyzeRecvBuf(c);
  }
}

void qxr_DirectoryInit(void) {
  QxrFrameParsers &p = qxr_FrameParsers();
  p.directory = DirPacketParser;
  p.directoryText = DirTextParser;
}

// Call this once the threads that use the connections have stopped, because they keep the pointer
// after releasing the lock. With conn back at null, EnsureConnection would make a new connection.
void qxr_DirectoryClose(void) {
  Directory &d = D();
  for (DdnsSet *set : {&d.ddns, &d.kw}) {
    std::lock_guard<std::mutex> g(set->lock);
    if (!set->conn) continue;
    qx_close_connection(set->conn);
    qx_free_connection(set->conn, QXCONN_POOL_COMMAND);
    set->conn = nullptr;
  }
}

void qxr_DirMapWaitForTest(int k, const char *name) { SetWaiting(k, name); }
QxrDirEntry qxr_DirMapEntry(int k) { return D().map[k]; }
int qxr_DirAnswered(int k, bool text) { return (text ? D().answeredText : D().answeredBin)[k].load(); }

}  // namespace qxravlon
