// Transfer wrapper over libcurl's easy interface. A run holds only the
// handle's run lock; lengths and state are atomics, so other threads can poll
// them while the transfer goes on.
#include "qxcurl.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "qxmem.h"

namespace {

enum Kind { kDownload = 0, kUpload = 1 };
constexpr size_t kWriteBuffer = 256 * 1024;

}  // namespace

// Lives in pool memory and owns both the curl handle and the open file. The kind is set while the
// handle is created and decides which of the public calls accept it.
struct QxCurlHandle {
  CURL *curl = nullptr;
  FILE *file = nullptr;
  int kind = kDownload;
  // Stays -1 while the length is unknown, which also switches off the "already complete" test in
  // QxCurl_DownLoadProc.
  std::atomic<long long> total{-1};
  std::atomic<long long> done{0};
  std::atomic<int> state{QXCURL_STATE_NEW};
  std::mutex run;  // one run (or the destroy) at a time
};

// Pool handle of the transfer handles; -1 until the first handle is made.
int g_qxCurlMemHnd = -1;

namespace {

// Keeps two threads that create the first handles at the same time from opening two pools.
std::mutex g_poolLock;

QxCurlHandle *new_handle() {
  {
    std::lock_guard<std::mutex> g(g_poolLock);
    // A failed open leaves the value negative, so the next create tries again. Limit 0 selects the
    // pool's default limit.
    if (g_qxCurlMemHnd < 0) g_qxCurlMemHnd = QxMem_Open("qxcurl", nullptr, 0);
    if (g_qxCurlMemHnd < 0) return nullptr;
  }
  void *p = QxMem_Alloc(g_qxCurlMemHnd, sizeof(QxCurlHandle));
  // The pool returns raw bytes, so the constructor has to run here to set up the atomics and the
  // mutex; free_handle runs the matching destructor.
  return p ? new (p) QxCurlHandle : nullptr;
}

// Also takes half-built handles from a failed create, hence the two null tests. QxMem_Free only
// gives back bytes, so the destructor is called by hand before it.
void free_handle(QxCurlHandle *h) {
  if (h->curl) curl_easy_cleanup(h->curl);
  if (h->file) std::fclose(h->file);
  h->~QxCurlHandle();
  QxMem_Free(h);
}

bool is_https(const char *url) { return strncasecmp(url, "https://", 8) == 0; }

// Credentials never leave in the clear because libcurl picked Basic by
// itself: over anything but https Basic is dropped from a mask that offers
// other methods.
long auth_mask(const char *url, long mask) {
  // Basic is bit 1 and Digest bit 2: over http a mask of 3 becomes 2, while a mask of 1 stays 1
  // because no other method would be left.
  if (!is_https(url) && (mask & CURLAUTH_BASIC) && (mask & ~static_cast<long>(CURLAUTH_BASIC)) != 0)
    mask &= ~static_cast<long>(CURLAUTH_BASIC);
  return mask;
}

void common_setup(CURL *c, const char *url, const char *userPassword, long mask) {
  // libcurl keeps its own copy of the URL and of the credentials, so the caller's strings need not
  // outlive the create call.
  curl_easy_setopt(c, CURLOPT_URL, url);
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, auth_mask(url, mask));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
  // the process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // An error page is not the file.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  if (userPassword) curl_easy_setopt(c, CURLOPT_USERPWD, userPassword);
}

// A count smaller than the one handed in makes libcurl stop with a write error, so a full disk
// ends the run. The progress added here includes bytes still in the stdio buffer;
// QxCurl_DownLoadProc replaces it with the real file size afterwards.
size_t write_data(char *data, size_t size, size_t count, void *context) {
  auto *h = static_cast<QxCurlHandle *>(context);
  size_t n = std::fwrite(data, size, count, h->file);
  h->done += static_cast<long long>(n * size);
  return n;
}

// Returning 0 at the end of the file tells libcurl that the body is complete.
size_t read_data(char *buffer, size_t size, size_t count, void *context) {
  auto *h = static_cast<QxCurlHandle *>(context);
  size_t n = std::fread(buffer, size, count, h->file);
  h->done += static_cast<long long>(n * size);
  return n;
}

// libcurl rewinds the body when authentication makes it send it again.
int seek_data(void *context, curl_off_t offset, int origin) {
  auto *h = static_cast<QxCurlHandle *>(context);
  if (std::fseek(h->file, static_cast<long>(offset), origin) != 0) return CURL_SEEKFUNC_CANTSEEK;
  // Progress follows the new position, so a body sent twice is not counted twice.
  h->done = static_cast<long long>(std::ftell(h->file));
  return CURL_SEEKFUNC_OK;
}

// fstat does not see bytes waiting in the stdio buffer; a caller that has written through the
// stream must flush it first.
long long file_size(FILE *f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Asks for the headers only, on a curl handle of its own, so that the no-body option and the short
// time limits never reach the transfer handle. Gives -1 when the request fails or the server
// announces no length.
long long probe_length(const char *url, const char *userPassword, long mask) {
  CURL *c = curl_easy_init();
  if (c == nullptr) return -1;
  common_setup(c, url, userPassword, mask);
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(QXCURL_PROBE_CONNECT_SECONDS));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(QXCURL_PROBE_TOTAL_SECONDS));
  long long length = -1;
  curl_off_t announced = -1;
  if (curl_easy_perform(c) == CURLE_OK &&
      curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK)
    length = static_cast<long long>(announced);
  curl_easy_cleanup(c);
  return length;
}

// Turns libcurl's code into a run result and stores the matching state. A timeout is not a
// failure: the state stays at running, and the next download run continues from the bytes already
// saved.
int finish(QxCurlHandle *h, CURLcode code) {
  int result;
  switch (code) {
    case CURLE_OK:
      result = QXCURL_FINISHED;
      h->state = QXCURL_STATE_DONE;
      return result;
    case CURLE_OPERATION_TIMEDOUT:
      h->state = QXCURL_STATE_RUNNING;
      return QXCURL_TIMEDOUT;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_NO_CONNECTION_AVAILABLE:
      result = QXCURL_NO_CONNECTION;
      break;
    default:
      result = QXCURL_FAILED;
      break;
  }
  h->state = QXCURL_STATE_FAILED;
  return result;
}

bool valid(QxCurlHandle *h, int kind) { return h != nullptr && h->curl != nullptr && h->kind == kind; }

}  // namespace

int QxCurl_Init(void) {
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    curl_global_cleanup();
    return -1;
  }
  return 0;
}

void QxCurl_Deinit(void) { curl_global_cleanup(); }

// Blocks on the network while the length is probed. A failed probe does not fail the create; it
// only leaves the total at -1.
QxCurlHandle *QxCurl_CreateDownLoadFile(const char *url, const char *localPath, const char *userPassword,
                                        long authMask) {
  if (url == nullptr || localPath == nullptr) return nullptr;
  QxCurlHandle *h = new_handle();
  if (h == nullptr) return nullptr;
  h->kind = kDownload;
  h->file = std::fopen(localPath, "ab");
  // libcurl hands over 16 KiB at a time: collect them into larger writes.
  if (h->file) std::setvbuf(h->file, nullptr, _IOFBF, kWriteBuffer);
  // The curl handle is made only when the file opened, so the one null test below covers both
  // failures.
  h->curl = h->file ? curl_easy_init() : nullptr;
  if (h->curl == nullptr) {
    free_handle(h);
    return nullptr;
  }
  h->total = probe_length(url, userPassword, authMask);
  common_setup(h->curl, url, userPassword, authMask);
  curl_easy_setopt(h->curl, CURLOPT_WRITEFUNCTION, write_data);
  curl_easy_setopt(h->curl, CURLOPT_WRITEDATA, h);
  // A partial file from an earlier attempt counts as progress from the start.
  h->done = file_size(h->file);
  return h;
}

int QxCurl_DownLoadProc(QxCurlHandle *h, int timeoutSeconds) {
  if (!valid(h, kDownload)) return QXCURL_FAILED;
  // A second run on the same handle waits here until the first has ended.
  std::lock_guard<std::mutex> g(h->run);
  h->state = QXCURL_STATE_RUNNING;
  // Bytes left in the buffer would be missing from the size read next; a resume from that smaller
  // size would fetch and append them again.
  std::fflush(h->file);
  // Resume from what the file really holds (64-bit).
  long long have = file_size(h->file);
  if (have < 0) return finish(h, CURLE_WRITE_ERROR);
  h->done = have;
  // With 1000 bytes announced and 1000 on disk no request is made, since a range starting at the
  // end has nothing to return. An unknown total always goes to the server.
  if (h->total >= 0 && have == h->total) return finish(h, CURLE_OK);  // nothing left to fetch
  curl_easy_setopt(h->curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds > 0 ? timeoutSeconds : 0));
  // With 600 bytes on disk the server is asked to continue at offset 600, and append mode puts the
  // new bytes right behind the old ones.
  curl_easy_setopt(h->curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(have));
  CURLcode code = curl_easy_perform(h->curl);
  // Data that cannot be flushed turns a good transfer into a failure; an earlier error such as a
  // timeout keeps its own code.
  if (std::fflush(h->file) != 0 && code == CURLE_OK) code = CURLE_WRITE_ERROR;
  long long now = file_size(h->file);
  if (now >= 0) h->done = now;
  return finish(h, code);
}

unsigned int QxCurl_GetDownLoadFileLen(QxCurlHandle *h) {
  // Only the low 32 bits survive: an unknown length of -1 reads as 4294967295, and 5368709120
  // bytes read as 1073741824.
  return valid(h, kDownload) ? static_cast<unsigned int>(h->total.load()) : 0;
}

unsigned int QxCurl_GetDownLoadSaveFileLen(QxCurlHandle *h) {
  return valid(h, kDownload) ? static_cast<unsigned int>(h->done.load()) : 0;
}

QxCurlHandle *QxCurl_CreateUpLoadFile(const char *url, const char *localPath, const char *userPassword) {
  if (url == nullptr || localPath == nullptr) return nullptr;
  QxCurlHandle *h = new_handle();
  if (h == nullptr) return nullptr;
  h->kind = kUpload;
  h->file = std::fopen(localPath, "rb");
  h->curl = h->file ? curl_easy_init() : nullptr;
  if (h->curl == nullptr) {
    free_handle(h);
    return nullptr;
  }
  // The size is taken once, here, and announced to the server on every run, so the file should not
  // change while the handle exists.
  h->total = file_size(h->file);
  // With several methods on offer libcurl may have to send the request again once the server has
  // named one, which is what seek_data is for.
  common_setup(h->curl, url, userPassword, CURLAUTH_ANY);
  curl_easy_setopt(h->curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h->curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(h->total.load()));
  curl_easy_setopt(h->curl, CURLOPT_READFUNCTION, read_data);
  curl_easy_setopt(h->curl, CURLOPT_READDATA, h);
  curl_easy_setopt(h->curl, CURLOPT_SEEKFUNCTION, seek_data);
  curl_easy_setopt(h->curl, CURLOPT_SEEKDATA, h);
  h->done = 0;
  return h;
}

int QxCurl_UpLoadProc(QxCurlHandle *h, int timeoutSeconds) {
  if (!valid(h, kUpload)) return QXCURL_FAILED;
  std::lock_guard<std::mutex> g(h->run);
  h->state = QXCURL_STATE_RUNNING;
  // Every run sends the whole file: the server takes a PUT as a new file.
  std::rewind(h->file);
  // read_data only adds to the counter, so each run has to start it from zero.
  h->done = 0;
  curl_easy_setopt(h->curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds > 0 ? timeoutSeconds : 0));
  return finish(h, curl_easy_perform(h->curl));
}

unsigned int QxCurl_GetUpLoadFileLen(QxCurlHandle *h) {
  return valid(h, kUpload) ? static_cast<unsigned int>(h->total.load()) : 0;
}

unsigned int QxCurl_GetUpLoadSaveFileLen(QxCurlHandle *h) {
  return valid(h, kUpload) ? static_cast<unsigned int>(h->done.load()) : 0;
}

// A null handle reads as 0, the same value as a new one.
int QxCurl_GetState(QxCurlHandle *h) { return h ? h->state.load() : 0; }

// Taking the run lock and letting it go waits for a run in progress. It must be released before
// free_handle, which destroys the mutex itself. No thread may poll the handle after this.
void QxCurl_Destroy(QxCurlHandle *h) {
  if (h == nullptr) return;
  { std::lock_guard<std::mutex> g(h->run); }
  free_handle(h);
}
