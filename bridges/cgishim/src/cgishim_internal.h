// Pieces of the CGI request bridge shared by its files and reached by the
// tests: request-line parsing, the chunk cache, packages and response lines.
#ifndef CGISHIM_INTERNAL_H
#define CGISHIM_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cgishim.h"

namespace cgishim {

constexpr size_t kRecordSize = sizeof(CgiRequestRecord);
constexpr size_t kPackageHead = 20;  // marker, zero, count, total
constexpr size_t kPackageTail = 9;   // NUL and marker
constexpr int kResponseSpare = 89;
constexpr int kPieceRoom = CGI_SHIM_RESPONSE_LINE - kResponseSpare;  // 1351

// The writer's token for an address: its low 32 bits, never 0.
uint32_t Token(const void *p);

// A request line parsed into a record; `body` points into `copy`.
struct ParsedLine {
  CgiRequestRecord record;
  std::string copy;
  const char *body = nullptr;
};
// 0, or -1 for a malformed line, a url, host or user that does not fit.
int ParseLine(int socket, int sessionArg, const char *line, const char *user, const std::string &password,
              ParsedLine &out);

// Pieces of chunked uploads until they are whole, keyed by (socket,
// session); entries age by ticks and go after CGI_SHIM_CACHE_AGE_LIMIT.
class ChunkCache {
 public:
  using Sender = std::function<int(CgiRequestRecord &record, const char *body)>;
  // 0 for an accepted piece (the joined request is handed to `send` when
  // the last arrives, its result kept as errcode), or a CGI_SHIM_ERR_ code.
  int Add(const CgiRequestRecord &piece, const char *body, int maxUpload, const Sender &send);
  // One ageing tick; returns the entries dropped.
  int Age();
  size_t Size();

 private:
  struct Entry {
    CgiRequestRecord record;
    std::unique_ptr<char[]> body;
    int gathered = 0;
    int lastIndex = 0;
    int age = 0;
  };
  std::mutex lock_;
  std::list<Entry> entries_;
};

// One payload of a package.
struct Payload {
  uint32_t type;
  const void *data;
  uint32_t length;
};
size_t PackageSize(const Payload *payloads, int count);
void WritePackage(unsigned char *out, const Payload *payloads, int count);
// Checks a package's layout within `size` bytes and lists its payloads
// (pointing into `data`); false for a bad package.
bool ReadPackage(const unsigned char *data, size_t size, std::vector<Payload> &out);

// Writes the response lines for `record` (one line, or numbered pieces) to
// `write`; the first failing write's result, else the last one's.
int WriteResponse(const CgiRequestRecord &record, const unsigned char *body, int length, CgiShimWriteFn write);

// Prints a record (never its body or internal url) to the debug text.
void PrintRecord(const char *tag, const CgiRequestRecord &record);

// Length of the ageing tick in milliseconds (tests shorten it); before init.
void SetTickMillis(int millis);

}  // namespace cgishim

#endif
