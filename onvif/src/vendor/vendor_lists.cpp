// MAC list and found-device list shared by the vendor protocols.
#define ONVIF_SRC "vendor/lists"
#include "vendor/vendor_lists.h"

#include <string.h>
#include <strings.h>

#include "util/onvif_helpers.h"

namespace onvif {
namespace vendor {

bool MacMatch(const char *a, const char *b) {
  if (!a || !b || strnlen(a, 17) < 17 || strnlen(b, 17) < 17) return false;
  for (int off = 0; off <= 15; off += 3)
    if (strncasecmp(a + off, b + off, 2) != 0) return false;
  return true;
}

void MacList::Add(const char *raw, const char *normalised, const char *host) {
  std::lock_guard<std::mutex> lock(lock_);
  for (MacEntry &e : entries_)
    if (strncmp(e.raw, raw, sizeof(e.raw)) == 0) {
      ONVIF_LOG(ONVIF_LOG_TRACE, "mac %s has at list!\n", raw);
      StrlCpy(e.host, host, sizeof(e.host));  // the newest address of the camera
      return;
    }
  MacEntry e{};
  StrlCpy(e.raw, raw, sizeof(e.raw));
  StrlCpy(e.normalised, normalised, sizeof(e.normalised));
  StrlCpy(e.host, host, sizeof(e.host));
  entries_.push_back(e);
}

bool MacList::Find(const char *mac, MacEntry *out) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const MacEntry &e : entries_)
    if (MacMatch(e.normalised, mac)) {
      if (out) *out = e;
      return true;
    }
  return false;
}

void MacList::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  entries_.clear();
}

void AppendRecord(adt_dlist *list, const SearchRecord &rec, int max) {
  if (!list) return;
  adt_dlist_lock(list);
  adt_dlist_node *n = adt_dlist_head(list);
  for (int i = 0, size = adt_dlist_size(list); n && i < size; ++i, n = adt_dlist_next(n)) {
    auto *e = static_cast<SearchRecord *>(adt_dlist_getdata(n));
    bool same = rec.m_cMac[0] ? strcmp(e->m_cMac, rec.m_cMac) == 0 : !e->m_cMac[0] && strcmp(e->m_cIp, rec.m_cIp) == 0;
    if (same) {
      *e = rec;
      adt_dlist_unlock(list);
      return;
    }
  }
  if (adt_dlist_size(list) < max) adt_dlist_add(list, nullptr, &rec);
  adt_dlist_unlock(list);
}

}  // namespace vendor
}  // namespace onvif
