// Request lines of the web side and the cache that joins chunked uploads.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cgishim_internal.h"

namespace cgishim {

namespace {

// Turns a tab-separated request line into a fixed-size record plus a body, and joins uploads that
// arrive in several pieces. ParseLine decides from the fields after the body whether a line is
// complete or one piece of a larger upload, and notes this in m_iCache. Pieces go to
// ChunkCache::Add, which collects them in index order and hands the joined request to the sender
// it was given. ChunkCache::Age must be called regularly, or uploads that never finish stay in
// memory. One mutex guards the cache's entries.
constexpr int kLeadingFields = 6;  // two uninterpreted, session, url, method, length

// A whole decimal field (optional sign) within [begin, end); false for an
// empty field, other characters or an int overflow.
bool Decimal(const char *begin, const char *end, int32_t &out) {
  if (begin == end) return false;
  std::string text(begin, end);
  char *stop = nullptr;
  errno = 0;
  // The explicit range check matters where long is wider than int, as errno is then not set for an
  // int overflow. The first-character test refuses the leading blanks and plus sign that strtol
  // would accept.
  long v = std::strtol(text.c_str(), &stop, 10);
  if (errno != 0 || stop == text.c_str() || *stop != '\0' || v < INT_MIN || v > INT_MAX ||
      !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9')))
    return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool CopyText(char *dst, size_t size, const std::string &text) {
  // Text as long as the field is refused too, as the terminating NUL needs a byte; nothing is cut
  // short.
  if (text.size() >= size) return false;
  std::memcpy(dst, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

uint32_t Token(const void *p) {
  auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  // The low 32 bits of a valid 64-bit address can be 0, which elsewhere means no body, so 1 stands
  // in for it.
  return v != 0 ? v : 1u;
}

int ParseLine(int socket, int sessionArg, const char *line, const char *user, const std::string &password,
              ParsedLine &out) {
  if (line == nullptr || user == nullptr) return -1;
  out.copy.assign(line, strnlen(line, CGI_SHIM_LINE_MAX));
  const char *text = out.copy.c_str();
  const char *end = text + out.copy.size();

  const char *field[kLeadingFields + 1];
  field[0] = text;
  // field[i] is the start of field i, and field[i + 1] - 1 is the tab that ends it. In "a, b, 7,
  // url, 1, 5, hello" with tabs for the commas, field[6] is the body hello. The body is located by
  // its length, so it may itself contain tabs.
  for (int i = 1; i <= kLeadingFields; ++i) {
    const char *tab = static_cast<const char *>(std::memchr(field[i - 1], '\t', static_cast<size_t>(end - field[i - 1])));
    if (tab == nullptr) return -1;
    field[i] = tab + 1;
  }
  CgiRequestRecord &rec = out.record;
  std::memset(&rec, 0, sizeof rec);
  std::string url(field[3], field[4] - 1);
  if (!Decimal(field[2], field[3] - 1, rec.m_iSession) || url.size() > CGI_SHIM_URL_MAX ||
      !Decimal(field[4], field[5] - 1, rec.m_iMethod) || !Decimal(field[5], field[6] - 1, rec.m_iBodyLen))
    return -1;
  // The body must end inside the line, and be followed by "\n" or "\t".
  if (rec.m_iBodyLen < 0 || rec.m_iBodyLen >= end - field[6]) return -1;
  // This points into out.copy, so the ParsedLine must stay in place and unchanged while the body
  // is in use.
  out.body = field[6];
  const char *after = out.body + rec.m_iBodyLen;
  if (*after == '\t') {
    const char *total = after + 1;
    const char *tab1 = static_cast<const char *>(std::memchr(total, '\t', static_cast<size_t>(end - total)));
    if (tab1 == nullptr) return -1;
    const char *tab2 = static_cast<const char *>(std::memchr(tab1 + 1, '\t', static_cast<size_t>(end - tab1 - 1)));
    if (tab2 == nullptr) return -1;
    const char *indexEnd = end;
    while (indexEnd > tab2 + 1 && (indexEnd[-1] == '\n' || indexEnd[-1] == '\r')) --indexEnd;
    if (!Decimal(total, tab1, rec.m_iTotal) || !Decimal(tab1 + 1, tab2, rec.m_iCount) ||
        !Decimal(tab2 + 1, indexEnd, rec.m_iIndex))
      return -1;
    // A zero total or count, or a single piece that carries the entire total, needs no joining and
    // skips the cache.
    bool whole = rec.m_iTotal == 0 || rec.m_iCount == 0 ||
                 (rec.m_iIndex == 0 && rec.m_iCount == 1 && rec.m_iTotal == rec.m_iBodyLen);
    rec.m_iCache = whole ? 0 : 1;
    rec.m_iChunkLen = rec.m_iBodyLen;
  } else if (*after != '\n') {
    return -1;
  }

  // scheme//host/path; without "//" the whole field is the scheme.
  std::string scheme = url, host, path;
  size_t slashes = url.find("//");
  if (slashes != std::string::npos) {
    scheme = url.substr(0, slashes);
    std::string rest = url.substr(slashes + 2);
    size_t slash = rest.find('/');
    host = rest.substr(0, slash);
    if (slash != std::string::npos) path = rest.substr(slash + 1);
  }
  std::string inner = scheme + "//" + user + ":" + password + "@" + host + "/" + path;
  if (!CopyText(rec.m_cUser, sizeof rec.m_cUser, user) || !CopyText(rec.m_cHost, sizeof rec.m_cHost, host) ||
      !CopyText(rec.m_cUrl, sizeof rec.m_cUrl, url) || !CopyText(rec.m_cInnerUrl, sizeof rec.m_cInnerUrl, inner) ||
      !CopyText(rec.m_cPath, sizeof rec.m_cPath, "/" + path))
    return -1;
  rec.m_iSocket = socket;
  rec.m_iSessionArg = sessionArg;
  rec.m_u32Body = rec.m_iBodyLen > 0 ? Token(out.body) : 0;
  return 0;
}

int ChunkCache::Add(const CgiRequestRecord &piece, const char *body, int maxUpload, const Sender &send) {
  std::lock_guard<std::mutex> g(lock_);
  int total = piece.m_iTotal, length = piece.m_iBodyLen, count = piece.m_iCount, index = piece.m_iIndex;
  // The limit is applied to the announced total of each piece, before memory is reserved for the
  // upload.
  if (total < 0 || length < 0 || count < 0 || index < 0 || total > maxUpload) return CGI_SHIM_ERR_PIECE_NUMBERS;
  if (index >= count) return CGI_SHIM_ERR_PIECE_INDEX;
  if (length > total) return CGI_SHIM_ERR_PIECE_LENGTH;

  auto it = entries_.begin();
  while (it != entries_.end() &&
         !(it->record.m_iSocket == piece.m_iSocket && it->record.m_iSession == piece.m_iSession))
    ++it;
  if (it == entries_.end()) {
    // An upload can only start with piece 0; a later piece whose entry has aged out is refused
    // here.
    if (index != 0) return CGI_SHIM_ERR_NO_FIRST_PIECE;
    Entry *e;
    try {
      entries_.emplace_back();
      it = std::prev(entries_.end());
      e = &*it;
    } catch (const std::bad_alloc &) {
      return CGI_SHIM_ERR_RECORD_MEMORY;
    }
    // The whole total is reserved at once, with one byte more for the NUL kept after the gathered
    // bytes.
    e->body.reset(new (std::nothrow) char[static_cast<size_t>(total) + 1]);
    if (!e->body) {
      entries_.erase(it);
      return CGI_SHIM_ERR_BODY_MEMORY;
    }
    e->record = piece;
    e->gathered = 0;
    // Starting at -1 makes piece 0 the expected next one.
    e->lastIndex = -1;
  } else {
    Entry &e = *it;
    if (e.record.m_iTotal != total) return CGI_SHIM_ERR_TOTAL_CHANGED;
    if (e.record.m_iCount != count) return CGI_SHIM_ERR_COUNT_CHANGED;
    // Repeated and skipped pieces are both refused. The entry is left as it was, with its age not
    // reset, so the expected piece can still follow.
    if (index != e.lastIndex + 1) return CGI_SHIM_ERR_PIECE_ORDER;
    if (e.gathered + length > total) return CGI_SHIM_ERR_PIECE_OVERFLOW;
  }
  Entry &e = *it;
  std::memcpy(e.body.get() + e.gathered, body, static_cast<size_t>(length));
  e.gathered += length;
  e.body[e.gathered] = '\0';
  e.lastIndex = index;
  e.age = 0;
  e.record.m_iIndex = index;
  e.record.m_iChunkLen = length;
  // The stored record keeps the first piece's url and method, while its body length grows to that
  // of the joined body.
  e.record.m_iBodyLen = e.gathered;
  e.record.m_iTimeout = 0;
  // Both the index and the byte count must be complete. For a total of 3000 in 3 pieces of 1300,
  // 1300 and 400, gathered goes 1300, 2600, 3000 and the third piece triggers the send.
  if (e.lastIndex + 1 == count && e.gathered == total) {
    e.record.m_u32Body = total > 0 ? Token(e.body.get()) : 0;
    // The sender runs with lock_ held, so it must not call back into this cache. The entry is
    // erased whatever the sender returns; a failure appears in the printed errcode, while Add
    // still returns 0.
    e.record.m_iErrCode = send(e.record, e.body.get());
    PrintRecord("__cgi_shim_cache_done", e.record);
    entries_.erase(it);
  }
  return 0;
}

int ChunkCache::Age() {
  std::lock_guard<std::mutex> g(lock_);
  int dropped = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Add sets the age back to 0 for each accepted piece, so this counts the ticks since the last
    // one and not since the upload began.
    it->record.m_iTimeout = ++it->age;
    if (it->age >= CGI_SHIM_CACHE_AGE_LIMIT) {
      PrintRecord("__cgi_shim_cache_timeout", it->record);
      it = entries_.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  return dropped;
}

size_t ChunkCache::Size() {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

}  // namespace cgishim
