// Framed packages between the two sides, and the web side's response lines.
#include <cstdio>
#include <cstring>
#include <string>

#include "cgishim_internal.h"

namespace cgishim {

namespace {

// Packs typed payloads into one framed block, unpacks such a block after checking it, and turns a
// response body into tab-separated lines for the web side. A package is a 20-byte head, a table of
// 12-byte entries, the payload bytes in table order and a 9-byte tail. PackageSize gives the room
// WritePackage needs, and ReadPackage accepts just the layout that WritePackage produces.
// WriteResponse is independent of the framing and passes its lines to a callback.
constexpr size_t kMarker = 8;
constexpr size_t kIovSize = sizeof(CgiShimIov);
constexpr uint32_t kMaxEntries = 16;
static_assert(kIovSize == 12, "CgiShimIov is 12 bytes");

// Words go through memcpy in the machine's own byte order, since payload lengths can leave a
// package's parts at unaligned addresses.
void PutWord(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t GetWord(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Two payloads of 100 and 5 bytes take 20 + 24 + 105 + 9 = 158 bytes: the payloads start at offset
// 44 and the tail at 149.
size_t PackageSize(const Payload *payloads, int count) {
  size_t size = kPackageHead + kIovSize * static_cast<size_t>(count) + kPackageTail;
  for (int i = 0; i < count; ++i) size += payloads[i].length;
  return size;
}

// The caller must provide PackageSize bytes at out for the same payloads.
void WritePackage(unsigned char *out, const Payload *payloads, int count) {
  size_t total = PackageSize(payloads, count);
  std::memcpy(out, CGI_SHIM_IOV_HEAD, kMarker);
  PutWord(out + 8, 0);
  PutWord(out + 12, static_cast<uint32_t>(count));
  PutWord(out + 16, static_cast<uint32_t>(total));
  unsigned char *iov = out + kPackageHead;
  unsigned char *data = iov + kIovSize * static_cast<size_t>(count);
  for (int i = 0; i < count; ++i, iov += kIovSize) {
    PutWord(iov, payloads[i].type);
    PutWord(iov + 4, payloads[i].length);
    // The token is never 0, which lets ReadPackage refuse an entry whose third word is 0.
    PutWord(iov + 8, Token(payloads[i].data));
    if (payloads[i].length > 0) std::memcpy(data, payloads[i].data, payloads[i].length);
    data += payloads[i].length;
  }
  *data = '\0';
  std::memcpy(data + 1, CGI_SHIM_IOV_TAIL, kMarker);
}

// Every length is checked against the bytes at hand before it is used: the
// entry table must fit before it is walked, each payload before it is
// counted, and the stated total must be exactly what the entries make.
bool ReadPackage(const unsigned char *data, size_t size, std::vector<Payload> &out) {
  out.clear();
  if (data == nullptr || size < kPackageHead + kPackageTail) return false;
  if (std::memcmp(data, CGI_SHIM_IOV_HEAD, kMarker) != 0) return false;
  uint32_t count = GetWord(data + 12);
  uint32_t total = GetWord(data + 16);
  // The count is bounded before it is multiplied into a table size. A total below size is
  // accepted, so spare bytes may follow the package.
  if (count == 0 || count > kMaxEntries || total > size) return false;
  size_t table = kPackageHead + kIovSize * count;
  if (table + kPackageTail > total) return false;
  size_t payloadBytes = 0;
  const unsigned char *iov = data + kPackageHead;
  for (uint32_t i = 0; i < count; ++i, iov += kIovSize) {
    uint32_t length = GetWord(iov + 4);
    // The subtraction cannot wrap: the table and tail were found to fit in total, and payloadBytes
    // never passes what is left after them.
    if (GetWord(iov + 8) == 0 || length > total - table - kPackageTail - payloadBytes) return false;
    payloadBytes += length;
  }
  if (table + payloadBytes + kPackageTail != total) return false;
  const unsigned char *tail = data + table + payloadBytes;
  if (tail[0] != '\0' || std::memcmp(tail + 1, CGI_SHIM_IOV_TAIL, kMarker) != 0) return false;
  // The list is filled in a second walk, after the tail has matched, so a refused package leaves
  // out empty. The entries point into data and are valid as long as it is.
  const unsigned char *payload = data + table;
  iov = data + kPackageHead;
  for (uint32_t i = 0; i < count; ++i, iov += kIovSize) {
    uint32_t length = GetWord(iov + 4);
    out.push_back(Payload{GetWord(iov), payload, length});
    payload += length;
  }
  return true;
}

int WriteResponse(const CgiRequestRecord &record, const unsigned char *body, int length, CgiShimWriteFn write) {
  if (write == nullptr || length < 0 || (length > 0 && body == nullptr)) return -1;
  char head[1200];
  int headLen = std::snprintf(head, sizeof head, "HTTP\tINNER\tRESPONSE\t%d\t%.*s\t%d\t", record.m_iSession,
                              static_cast<int>(strnlen(record.m_cUrl, sizeof record.m_cUrl - 1)), record.m_cUrl,
                              record.m_iMethod);
  if (headLen <= 0 || headLen >= kPieceRoom) return -1;
  const char *bytes = reinterpret_cast<const char *>(body);
  std::string line;
  char number[64];
  // The spare covers the number fields added around the body. With a 51-byte head, a body of up to
  // 1300 bytes fits in one line, as does an empty body.
  if (headLen + length + kResponseSpare <= CGI_SHIM_RESPONSE_LINE) {
    line.assign(head, static_cast<size_t>(headLen));
    std::snprintf(number, sizeof number, "%d\t", length);
    line += number;
    line.append(bytes, static_cast<size_t>(length));  // by length: a NUL in the body stays
    return write(record.m_iSocket, record.m_iSessionArg, line.c_str(), static_cast<int>(line.size()));
  }
  int piece = kPieceRoom - headLen;
  // Rounds up: a 51-byte head leaves 1300 bytes a piece, so 3000 bytes give (3000 + 1299) / 1300 =
  // 3 pieces of 1300, 1300 and 400.
  int count = (length + piece - 1) / piece;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    int offset = i * piece;
    int n = length - offset < piece ? length - offset : piece;
    line.assign(head, static_cast<size_t>(headLen));
    std::snprintf(number, sizeof number, "%d\t", n);
    line += number;
    line.append(bytes + offset, static_cast<size_t>(n));
    // A piece ends with the whole length, the piece count and its index from 0, the same order
    // ParseLine reads after a chunked body.
    std::snprintf(number, sizeof number, "\t%d\t%d\t%d", length, count, i);
    line += number;
    result = write(record.m_iSocket, record.m_iSessionArg, line.c_str(), static_cast<int>(line.size()));
    if (result < 0) break;
  }
  return result;
}

}  // namespace cgishim
