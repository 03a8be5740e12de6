// What every vendor protocol keeps of the cameras its search found: the MAC
// list (the camera's own MAC spelling and the address it answered from) and
// the list of found-device records waiting for the next report pass.
#ifndef ONVIF_VENDOR_LISTS_H
#define ONVIF_VENDOR_LISTS_H

#include <mutex>
#include <vector>

#include "plugin/onvif_types.h"

namespace onvif {
namespace vendor {

struct MacEntry {
  char raw[32];
  char normalised[32];
  char host[64];  // sender address of the camera's last search reply
};

// Entries are never removed while the process runs (tests clear them).
class MacList {
 public:
  // A new raw MAC gets an entry; a known one gets the newest address.
  void Add(const char *raw, const char *normalised, const char *host);
  // The entry whose normalised MAC matches `mac` (MacMatch).
  bool Find(const char *mac, MacEntry *out) const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<MacEntry> entries_;
};

// Two MAC texts match when both hold at least 17 characters and their six
// two-character groups agree without regard to case.
bool MacMatch(const char *a, const char *b);

// Keeps one record per camera (same MAC, or same address when there is no
// MAC): a later answer replaces the earlier; at most `max` records.
void AppendRecord(adt_dlist *list, const SearchRecord &rec, int max);

}  // namespace vendor
}  // namespace onvif

#endif
