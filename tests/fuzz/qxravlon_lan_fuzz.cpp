// The private protocol's LAN and directory input: search answers (into
// the found-device records), address-change answers (against a change in
// progress or none), and the directory server's binary packets and text
// replies (while a list search and name lookups wait). The first byte
// picks the reader; the rest are datagrams or packets, one length-prefixed
// piece each.
#include <stdint.h>

#include <mutex>
#include <vector>

#include "dir/ddns.h"
#include "fuzz_input.h"
#include "lan/lan.h"
#include "qxmem.h"

using namespace qxravlon;

namespace {

int Found(const NvsModule *, const SearchRecord *) { return 0; }

void SetUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    QxMem_Init();
    NsLook &s = qxr_Search();
    s.callback = Found;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SetUp();
  FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  NsLook &s = qxr_Search();
  s.type = (mode & 4) ? QXR_SEARCH_DIR_BINARY : QXR_SEARCH_LAN;
  s.liveTime = 1;
  s.totalCount = 0;
  s.receivedCount = 0;
  if (mode & 8) {
    qxr_DirMapWaitForTest(0, "camera1");
    qxr_DirMapWaitForTest(1, "CAMERA1");
  }
  while (!in.Empty()) {
    std::vector<uint8_t> d = in.Piece();
    d.push_back(0);  // the receive paths hand over terminated buffers
    const char *text = reinterpret_cast<const char *>(d.data());
    const int len = static_cast<int>(d.size() - 1);
    switch (mode & 3) {
      case 0: cbkUdpSerchRecv(text, len, (mode & 16) ? "fe80::1" : "192.168.1.70", 6001, 6001, -1, "eth0"); break;
      case 1: cbkUdpChangeIpRecv(text, len, "192.168.1.70", 6002, 6002, -1, "eth0"); break;
      case 2: AnalyzeDirPacket(d.data(), len); break;
      default: ParseDirInfo(text, len); break;
    }
  }
  s.type = -1;
  s.liveTime = -1;
  return 0;
}
