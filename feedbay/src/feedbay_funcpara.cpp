// Function-parameter cache: the latest text value of each known (function
// type, sub-type) key for the logic channels 0 to 14. The plug-ins' report
// threads store while the host reads: every access takes the cache's lock.
#include <cstring>
#include <mutex>

#include "feedbay_internal.h"
#include "qx_log.h"

namespace {

// Copies text values between callers' records and a fixed byte table. slot_of turns a key into a
// byte offset, and the same offset serves both the store and the read, so the order of the key
// table is the memory layout. Channel and key are checked before the lock is taken.
// IpChnFuncAsInit clears the whole table and InitChnFunc one channel's part, after which a read of
// a known key gives zero bytes until the next store.
constexpr int kChannels = 15;
constexpr int kValue = 32;
constexpr int kLongValue = 128;  // key (12, 10)
constexpr int kValueAt = 12;     // record: int, function type, sub-type, value

struct KeyRow {
  int type;
  int sub[32];
  int count;
};

const KeyRow kKeys[] = {
    {1, {102, 103, 104, 108}, 4},
    {8, {0, 1, 3, 4}, 4},
    {9, {0, 1, 5, 6, 7, 9, 10, 15, 18, 19, 20, 21, 22, 25, 36, 37, 38, 53, 100, 137, 152}, 21},
    {12, {1, 3, 6, 9, 10, 11, 115, 120, 143, 147, 154, 159}, 12},
    {15, {0, 8, 10, 11, 125}, 5},
    {16, {8, 11, 12, 13, 14, 17, 125, 129, 134, 169, 176}, 11},
    {20, {109}, 1},
    {21, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 115},
     25},
    {23, {1, 3, 4}, 3},
    {24, {0, 1, 2}, 3},
};
// Must equal the sum of the count fields above, because it sizes the memory that slot_of's offsets
// point into: 88 * 32 + 128 = 2944 bytes per channel.
constexpr int kKeyCount = 89;
constexpr int kChannelBytes = (kKeyCount - 1) * kValue + kLongValue;

std::mutex g_lock;
unsigned char g_cache[kChannels][kChannelBytes];

// Offset of a key's slot in a channel entry and its width; -1 when unknown.
int slot_of(int type, int sub, int *width) {
  // Adds up the widths of the slots passed on the way. Key (8, 3) lies behind four slots of type 1
  // and two of type 8, so its offset is 6 * 32 = 192.
  int offset = 0;
  for (const KeyRow &row : kKeys) {
    for (int i = 0; i < row.count; ++i) {
      int w = (row.type == 12 && row.sub[i] == 10) ? kLongValue : kValue;
      if (row.type == type && row.sub[i] == sub) {
        *width = w;
        return offset;
      }
      offset += w;
    }
  }
  return -1;
}

}  // namespace

int SetIpChnFuncAsData(int chn, int, void *record) {
  // The cast turns a negative channel into a huge number, so one comparison refuses both ends.
  if (static_cast<unsigned>(chn) >= kChannels || record == nullptr) return -1;
  const auto *r = static_cast<const unsigned char *>(record);
  int32_t type, sub;
  std::memcpy(&type, r + 4, 4);
  std::memcpy(&sub, r + 8, 4);
  int width = 0;
  int at = slot_of(type, sub, &width);
  // An unknown key counts as success although nothing is stored.
  if (at < 0) return 0;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Takes the slot's full width, so the record must span 12 + 32 = 44 bytes, or 140 for key (12,
    // 10).
    std::memcpy(&g_cache[chn][at], r + kValueAt, static_cast<size_t>(width));
  }
  if (qx_GetLogmanEnable()) {
    char text[kLongValue + 1];
    // Taken from the caller's record, since the cache may already hold another thread's value. The
    // extra byte ends a text that fills its slot.
    std::memcpy(text, r + kValueAt, static_cast<size_t>(width));
    text[width] = '\0';
    if (width == kLongValue)
      qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, "%s,%d, dstdataex =%s", __func__, __LINE__,
                     text);
    else
      qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO,
                     "%s(%d)  iChn = %d ifunc_atype = %d ifunc_btype = %d cparam = %s", __func__,
                     __LINE__, chn, type, sub, text);
  }
  return 0;
}

int GetIpChnFuncAsData(int chn, int, void *record) {
  if (static_cast<unsigned>(chn) >= kChannels || record == nullptr) return -1;
  auto *r = static_cast<unsigned char *>(record);
  int32_t type, sub;
  std::memcpy(&type, r + 4, 4);
  std::memcpy(&sub, r + 8, 4);
  int width = 0;
  int at = slot_of(type, sub, &width);
  // Returns 0 here too; the value part of the record keeps what the caller had in it.
  if (at < 0) return 0;
  std::lock_guard<std::mutex> g(g_lock);
  std::memcpy(r + kValueAt, &g_cache[chn][at], static_cast<size_t>(width));
  return 0;
}

int InitChnFunc(int chn) {
  if (static_cast<unsigned>(chn) >= kChannels) return -1;
  std::lock_guard<std::mutex> g(g_lock);
  std::memset(g_cache[chn], 0, sizeof g_cache[chn]);
  return 0;
}

int IpChnFuncAsInit(void) {
  std::lock_guard<std::mutex> g(g_lock);
  std::memset(g_cache, 0, sizeof g_cache);
  return 0;
}
