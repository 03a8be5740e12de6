// The manager's reading of a frame package: the frame header checked
// against the package's byte count, and a picture stream's composite
// snapshot with its addition header and attribute segments.
#include <string.h>

#include <vector>

#include "feedbay_internal.h"
#include "fuzz_input.h"
#include "qxhost_datacenter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A package as the hub hands it out: its head, then exactly the data.
  std::vector<uint8_t> package(DATACENTER_PACK_HEAD + size);
  if (size) memcpy(package.data() + DATACENTER_PACK_HEAD, data, size);
  uint32_t bytes = static_cast<uint32_t>(size);
  memcpy(package.data(), &bytes, 4);
  FrameHeader h;
  inner_FrameHeaderOf(package.data(), &h);
  SnapInfo info;
  memset(&info, 0, sizeof info);
  if (feedbay_AnalyComSnap(package.data(), &info) == 0) {
    for (int i = 0; i < info.m_iPicNum; ++i) {
      // Every picture must lie inside the package.
      const uint8_t *p = info.m_pPic[i].m_pData;
      if (p < package.data() || p + info.m_pPic[i].m_iDataLen > package.data() + package.size())
        __builtin_trap();
    }
    int32_t attr[3];
    feedbay_AnalyAddAttr(info.m_pAddHeader, info.m_iAddLen, attr, sizeof attr, 6);
  }
  return 0;
}
