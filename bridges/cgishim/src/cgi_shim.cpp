// The bridge's two roles: set-up, the polling threads, sending requests and
// responses through the host's data centres, settings and the debug text.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "cgi_hook.h"
#include "cgishim.h"
#include "cgishim_internal.h"
#include "qx_path.h"
#include "qxhost_datacenter.h"
#include "thread_info.h"

namespace cgishim {

namespace {

// Runs both ends of the bridge, in the role given to cgi_shim_init. On the web side
// cgi_shim_request parses a line, joins pieces if needed and pushes a package to the request
// centre. On the application side the polling thread takes that package and calls the matching URL
// handler, which can answer through cgi_shim_response. The web side's polling thread takes the
// response package and writes it out as lines. Settings may change at run time and are shared
// through a mutex and atomics.
constexpr const char *kDebugFile = "/tmp/tty.cgishim";
constexpr int kDebugMax = 4096;
constexpr int kFifoPriority = 3;
constexpr int kFifoCapacity = 16;
constexpr const char *kTag = "cgi_shim";

struct Settings {
  std::mutex lock;
  std::string password = CGI_SHIM_PASSWORD_DEFAULT;
};
Settings &settings() {
  static Settings *s = new Settings;  // used by any thread until exit
  return *s;
}
std::atomic<int> g_maxUpload{CGI_SHIM_MAX_UPLOAD_DEFAULT};
std::atomic<int> g_tickMillis{1000};

// The fields are set before the bridge is published and its thread started. After that, bound
// belongs to the polling thread, while the cache is shared with callers of cgi_shim_request and
// locks itself.
struct Bridge {
  int role = -1;
  CgiShimWriteFn write = nullptr;
  void *fifo = nullptr;
  bool bound = false;
  ChunkCache cache;
};
std::atomic<Bridge *> g_bridge{nullptr};

// Returns a copy made under the lock, so a request being parsed is unaffected by a password
// change.
std::string Password() {
  Settings &s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  return s.password;
}

long long NowMillis() {
  struct timespec ts;
  // A monotonic clock keeps ageing independent of changes to the system time.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Builds a package of the payloads in a hub package and pushes it.
int PushPackage(int centreNumber, const Payload *payloads, int count) {
  void *centre = datacenter_Get(centreNumber);
  if (centre == nullptr) return -1;
  size_t size = PackageSize(payloads, count);
  void *package = datacenter_CreatePackage(static_cast<int>(size));
  if (package == nullptr) return -1;
  // This reference is held across the push and dropped by the release below, whether or not the
  // push succeeds.
  datacenter_PackageRefer(package);
  // The framed data starts after the data centre's own header, and PollThread skips the same
  // number of bytes.
  WritePackage(static_cast<unsigned char *>(package) + DATACENTER_PACK_HEAD, payloads, count);
  int rc = datacenter_PushPackage(package, centre);
  datacenter_PackageRelease(package);
  return rc;
}

int SendRequest(CgiRequestRecord &record, const char *body) {
  Payload parts[2] = {{CGI_SHIM_IOV_REQUEST, &record, kRecordSize},
                      {CGI_SHIM_IOV_REQUEST_BODY, body, static_cast<uint32_t>(record.m_iBodyLen)}};
  // For method 0 the record travels alone; RecordOf then sets the body length to 0 on the
  // receiving side.
  int count = record.m_iMethod != 0 ? 2 : 1;
  return PushPackage(CGI_SHIM_REQUEST_CENTRE, parts, count);
}

// The record payload of a package and its body payload, when the package
// holds one of the given types with the record's own body length.
bool RecordOf(const std::vector<Payload> &parts, uint32_t recordType, uint32_t bodyType, CgiRequestRecord &record,
              const Payload *&body) {
  const Payload *rec = nullptr;
  body = nullptr;
  for (const Payload &p : parts) {
    // The first payload of a type counts; repeated ones and unknown types are ignored.
    if (p.type == recordType && rec == nullptr) rec = &p;
    if (p.type == bodyType && body == nullptr) body = &p;
  }
  if (rec == nullptr || rec->length != kRecordSize) return false;
  // Copied out because a payload may lie at an address not aligned for the record, and because the
  // fields are changed below.
  std::memcpy(&record, rec->data, kRecordSize);
  // Texts from the other process are cut inside their fields.
  record.m_cUser[sizeof record.m_cUser - 1] = '\0';
  record.m_cHost[sizeof record.m_cHost - 1] = '\0';
  record.m_cUrl[sizeof record.m_cUrl - 1] = '\0';
  record.m_cInnerUrl[sizeof record.m_cInnerUrl - 1] = '\0';
  record.m_cPath[sizeof record.m_cPath - 1] = '\0';
  // The negative test comes first: cast to unsigned, a negative length would become a large
  // positive one.
  if (body != nullptr && (record.m_iBodyLen < 0 || body->length != static_cast<uint32_t>(record.m_iBodyLen)))
    return false;
  if (body == nullptr) record.m_iBodyLen = 0;  // nothing was carried
  return true;
}

// Web side: a response package becomes response lines.
void HandleResponse(Bridge &b, const std::vector<Payload> &parts) {
  CgiRequestRecord record;
  const Payload *body;
  if (!RecordOf(parts, CGI_SHIM_IOV_RESPONSE, CGI_SHIM_IOV_RESPONSE_BODY, record, body)) return;
  // The token in the record came from the sending process, so it is replaced by one for the body's
  // address here.
  record.m_u32Body = body != nullptr ? Token(body->data) : 0;
  record.m_iErrCode = WriteResponse(record, body ? static_cast<const unsigned char *>(body->data) : nullptr,
                                    record.m_iBodyLen, b.write);
  PrintRecord("__cgi_shim_response", record);
}

// Application side: a request package goes to its URL handler.
void HandleRequest(const std::vector<Payload> &parts) {
  CgiRequestRecord record;
  const Payload *body;
  if (!RecordOf(parts, CGI_SHIM_IOV_REQUEST, CGI_SHIM_IOV_REQUEST_BODY, record, body)) return;
  // The record copy and its body share one block: the body follows the
  // record, so a handler finds it in any process (cgi_shim_record_body).
  size_t bodyLen = static_cast<size_t>(record.m_iBodyLen);
  // The extra byte holds a NUL, so a handler can read a text body as a C string.
  auto *block = static_cast<unsigned char *>(cgi_hook_alloc_do(kTag, static_cast<int>(kRecordSize + bodyLen + 1)));
  if (block == nullptr) return;
  auto *copy = reinterpret_cast<CgiRequestRecord *>(block);
  std::memcpy(copy, &record, kRecordSize);
  if (bodyLen > 0) std::memcpy(block + kRecordSize, body->data, bodyLen);
  block[kRecordSize + bodyLen] = '\0';
  copy->m_u32Body = Token(block + kRecordSize);

  CgiHookNode *node = cgi_hook_find_cb(copy->m_cPath);
  if (node == nullptr) {
    // cgi_shim_response refuses a length of 0, so the answer for an unknown path is one byte, the
    // NUL of the empty string.
    cgi_shim_response(copy, "", 1);
    copy->m_iErrCode = -1;
  } else {
    auto *ctx = static_cast<CgiHookCtx *>(cgi_hook_alloc_do(kTag, sizeof(CgiHookCtx)));
    if (ctx != nullptr) {
      ctx->m_u32Magic = CGI_HOOK_CTX_MAGIC;
      ctx->m_iExtra = node->m_iExtra;
      // The context points at the block that is freed after the handler returns, so a handler must
      // copy what it wants to keep.
      ctx->m_ptRecord = copy;
      cgi_shim_printf("handler %s of %s\n", node->m_cUrl, node->m_cOwner);
      copy->m_iErrCode = node->m_pHandler(0, ctx);
    }
  }
  PrintRecord("__cgi_shim_request", *copy);
  cgi_hook_free_do(kTag, block);
}

// Each role listens on the centre the other one pushes to. A failed attempt is repeated on each
// poll, so the application side may start before the web side has created the centres.
bool BindFifo(Bridge &b) {
  if (b.bound) return true;
  int number = b.role == CGI_SHIM_ROLE_WEB ? CGI_SHIM_RESPONSE_CENTRE : CGI_SHIM_REQUEST_CENTRE;
  void *centre = datacenter_Get(number);
  b.bound = centre != nullptr && datacenter_BindFifo(b.fifo, centre) == 0;
  return b.bound;
}

// One thread per role. It sleeps only when its fifo is empty, so a burst of
// packages is taken at once rather than one a millisecond (the fifo keeps
// sixteen and drops the oldest).
void *PollThread(void *arg) {
  auto *b = static_cast<Bridge *>(arg);
  ThrInfo_DoRecord(b->role == CGI_SHIM_ROLE_WEB ? "TskCgiShimWeb" : "TskCgiShimApp", __LINE__, arg);
  long long lastTick = NowMillis();
  std::vector<Payload> parts;
  for (;;) {
    // Ageing is checked before each package as well as when idle, so steady traffic does not hold
    // it up. It runs on the web side, where pieces are collected.
    if (b->role == CGI_SHIM_ROLE_WEB && NowMillis() - lastTick >= g_tickMillis.load()) {
      lastTick = NowMillis();
      b->cache.Age();
    }
    void *package = BindFifo(*b) ? datacenter_GetPackFromFifo(b->fifo) : nullptr;
    if (package == nullptr) {
      usleep(1000);
      continue;
    }
    const auto *bytes = static_cast<const unsigned char *>(package);
    uint32_t size;
    // The package's first word is the number of bytes after the header and limits what ReadPackage
    // may look at.
    std::memcpy(&size, bytes, sizeof size);
    if (ReadPackage(bytes + DATACENTER_PACK_HEAD, size, parts)) {
      if (b->role == CGI_SHIM_ROLE_WEB)
        HandleResponse(*b, parts);
      else
        HandleRequest(parts);
    }
    // Released only after handling, because the entries in parts point into the package.
    datacenter_PackageRelease(package);
  }
  ThrInfo_Clear();
  return nullptr;
}

}  // namespace

// Zero and negative values become 1, so ageing does not run on every pass of the polling loop.
void SetTickMillis(int millis) { g_tickMillis = millis > 0 ? millis : 1; }

void PrintRecord(const char *tag, const CgiRequestRecord &r) {
  cgi_shim_printf(
      "%s\nurl = %.*s\nerrcode = %d\nmethod = %d\nsocket = %d\ncache = %d\ntimeout = %d\nsession = %d/%d\n"
      "xmlcnt = %d/%d\nxmllen = %d/%d\n",
      tag, static_cast<int>(strnlen(r.m_cPath, sizeof r.m_cPath)), r.m_cPath, r.m_iErrCode, r.m_iMethod,
      r.m_iSocket, r.m_iCache, r.m_iTimeout, r.m_iSession, r.m_iSessionArg, r.m_iIndex, r.m_iCount,
      r.m_iBodyLen, r.m_iTotal);
}

}  // namespace cgishim

using namespace cgishim;

int cgi_shim_init(int role, CgiShimWriteFn write) {
  static std::atomic<bool> once{false};
  // The exchange lets one caller through even if several threads arrive together; the others
  // return 0 at once, perhaps before set-up is finished.
  if (once.exchange(true)) return 0;
  if (role != CGI_SHIM_ROLE_WEB && role != CGI_SHIM_ROLE_APP) return 0;
  auto *b = new Bridge;  // lives as long as the process
  b->role = role;
  b->write = write;
  // Creating both centres is left to the web side; the application side just looks them up.
  if (role == CGI_SHIM_ROLE_WEB) {
    datacenter_Create(CGI_SHIM_REQUEST_CENTRE);
    datacenter_Create(CGI_SHIM_RESPONSE_CENTRE);
  }
  b->fifo = datacenter_MakeFifo(kFifoPriority, kFifoCapacity);
  if (b->fifo != nullptr) BindFifo(*b);
  // Published after the fields are filled in, so a thread that sees the pointer also sees a
  // complete bridge.
  g_bridge = b;
  pthread_t thread;
  if (b->fifo != nullptr && pthread_create(&thread, nullptr, PollThread, b) == 0) pthread_detach(thread);
  return 0;
}

int cgi_shim_request(int socket, int session, const char *line, const char *user) {
  ParsedLine parsed;
  if (ParseLine(socket, session, line, user, Password(), parsed) != 0) {
    cgi_shim_printf("cgi_shim_request: malformed line\n");
    return -1;
  }
  CgiRequestRecord &record = parsed.record;
  // A complete request needs no bridge object and is sent directly; a piece does need one, for its
  // cache.
  if (record.m_iCache == 0) {
    record.m_iErrCode = SendRequest(record, parsed.body);
    PrintRecord("cgi_shim_request", record);
    return record.m_iErrCode;
  }
  Bridge *b = g_bridge.load();
  if (b == nullptr) return -1;
  int rc = b->cache.Add(record, parsed.body, g_maxUpload.load(),
                        [](CgiRequestRecord &joined, const char *body) { return SendRequest(joined, body); });
  if (rc != 0) {
    record.m_iErrCode = rc;
    PrintRecord("cgi_shim_request piece refused", record);
  }
  // A result of 0 means the piece was accepted. If the joined request could not be sent, that
  // shows in the debug text and not here.
  return rc;
}

int cgi_shim_response(CgiRequestRecord *record, const char *body, int length) {
  if (record == nullptr || body == nullptr || length <= 0) return -1;
  // The caller's record stays unchanged; the body length and token are set in a copy.
  CgiRequestRecord copy;
  std::memcpy(&copy, record, sizeof copy);
  copy.m_iBodyLen = length;
  copy.m_u32Body = Token(body);
  Payload parts[2] = {{CGI_SHIM_IOV_RESPONSE, &copy, kRecordSize},
                      {CGI_SHIM_IOV_RESPONSE_BODY, body, static_cast<uint32_t>(length)}};
  return PushPackage(CGI_SHIM_RESPONSE_CENTRE, parts, 2) == 0 ? 0 : -1;
}

// The debug file is used only when it is a regular file of this process's
// user reached without a symbolic link; it is appended to, never created.
void cgi_shim_printf(const char *format, ...) {
  char path[512];
  if (format == nullptr || qx_rootpath(kDebugFile, path, sizeof path) == nullptr) return;
  // O_NONBLOCK keeps the open from waiting if the path turns out to be a named pipe.
  int fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  // The checks use the open descriptor and not the path, so they apply to the very file that is
  // written.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
    char text[kDebugMax + 1];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had: for 5000 characters n is 5000 but
    // text holds 4096, so n is cut before the write.
    if (n > kDebugMax) n = kDebugMax;
    if (n > 0 && write(fd, text, static_cast<size_t>(n)) < 0) {
    }
  }
  close(fd);
}

int cgi_shim_set_password(const char *password) {
  // Exactly four digits are accepted, so the password cannot bring a separator such as ':' or '@'
  // into the internal url.
  if (password == nullptr || std::strlen(password) != 4) return -1;
  for (int i = 0; i < 4; ++i)
    if (!std::isdigit(static_cast<unsigned char>(password[i]))) return -1;
  Settings &s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  s.password = password;
  return 0;
}

int cgi_shim_set_max_upload(int bytes) {
  if (bytes <= 0) return -1;
  // Takes effect with the next piece, including pieces of uploads already under way, since the
  // cache compares the total each time.
  g_maxUpload = bytes;
  return 0;
}
