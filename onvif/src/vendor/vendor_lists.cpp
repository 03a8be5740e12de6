// MAC list and found-device list shared by the vendor protocols.
#define ONVIF_SRC "vendor/lists"
#include "vendor/vendor_lists.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "util/onvif_helpers.h"

namespace onvif {
namespace vendor {

// The separators at offsets 2, 5, 8, 11 and 14 are not compared, so "AA-BB-CC-DD-EE-FF" matches
// "aa:bb:cc:dd:ee:ff". Text after the 17th character is ignored.
bool MacMatch(const char *a, const char *b) {
  if (!a || !b || strnlen(a, 17) < 17 || strnlen(b, 17) < 17) return false;
  for (int off = 0; off <= 15; off += 3)
    if (strncasecmp(a + off, b + off, 2) != 0) return false;
  return true;
}

bool IsIpv4Text(const char *text) {
  if (!text) return false;
  const char *p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return false;
    int value = 0, digits = 0;
    // Stopping after four digits keeps `value` at 9999 or less, so a long run of digits cannot
    // overflow it; the fourth digit is read only to be refused below.
    while (*p >= '0' && *p <= '9' && digits < 4) {
      value = value * 10 + (*p++ - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
  }
  return *p == 0;
}

// Looking at 18 characters at most tells a 17-character text from a longer one. The third
// character sets the separator, so mixing ':' and '-' is refused.
bool IsMacText(const char *text) {
  if (!text || strnlen(text, 18) != 17) return false;
  char sep = text[2];
  if (sep != ':' && sep != '-') return false;
  for (int i = 0; i < 17; ++i) {
    if (i % 3 == 2) {
      if (text[i] != sep) return false;
    } else if (!isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

// The five-digit limit keeps `value` at 99999 or less before the range check. `port` may be null,
// and is written only on success.
bool IsPortText(const char *text, int *port) {
  if (!text) return false;
  int value = 0, digits = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9' || ++digits > 5) return false;
    value = value * 10 + (*p - '0');
  }
  if (digits == 0 || value < 1 || value > 65535) return false;
  if (port) *port = value;
  return true;
}

// Entries stay findable; their older round number is what lets Add overwrite the address.
void MacList::NewRound() {
  std::lock_guard<std::mutex> lock(lock_);
  ++round_;
}

// `normalised` needs at least 17 characters, since MacMatch pairs nothing shorter and the entry
// would never be found again.
bool MacList::Add(const char *raw, const char *normalised, const char *host) {
  std::lock_guard<std::mutex> lock(lock_);
  for (MacEntry &e : entries_)
    if (MacMatch(e.normalised, normalised)) {
      if (e.round == round_) {
        if (strcmp(e.host, host) == 0) return true;
        // Someone else claims a MAC this round already gave an address:
        // the first sender keeps it (a camera that moved is found again).
        ONVIF_LOG(ONVIF_LOG_ERROR, "Error in answer for mac %.31s from %.63s: %.63s answered for it first\n", raw,
                  host, e.host);
        return false;
      }
      // Reached when the entry dates from an earlier round: set in round 1 and answered in round
      // 2, it takes the new address and is then held for the rest of round 2.
      StrlCpy(e.raw, raw, sizeof(e.raw));
      StrlCpy(e.host, host, sizeof(e.host));
      e.round = round_;
      return true;
    }
  MacEntry e{};
  StrlCpy(e.raw, raw, sizeof(e.raw));
  StrlCpy(e.normalised, normalised, sizeof(e.normalised));
  StrlCpy(e.host, host, sizeof(e.host));
  e.round = round_;
  entries_.push_back(e);
  return true;
}

// Copies the entry out under the lock, so the caller's copy stays valid when the list changes. A
// null `out` only asks whether the MAC is known.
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

// One lock spans the search and the add, so two answers from one camera handled at once cannot
// both be added here.
void AppendRecord(adt_dlist *list, const SearchRecord &rec, int max) {
  if (!list) return;
  adt_dlist_lock(list);
  adt_dlist_node *n = adt_dlist_head(list);
  for (int i = 0, size = adt_dlist_size(list); n && i < size; ++i, n = adt_dlist_next(n)) {
    auto *e = static_cast<SearchRecord *>(adt_dlist_getdata(n));
    // A record without a MAC replaces only another without one at the same address, never an entry
    // that has a MAC. The comparison is exact, with case and separators, unlike MacMatch.
    bool same = rec.m_cMac[0] ? strcmp(e->m_cMac, rec.m_cMac) == 0 : !e->m_cMac[0] && strcmp(e->m_cIp, rec.m_cIp) == 0;
    if (same) {
      *e = rec;
      adt_dlist_unlock(list);
      return;
    }
  }
  // A full list drops new cameras, while those already in it are still updated above.
  if (adt_dlist_size(list) < max) adt_dlist_add(list, nullptr, &rec);
  adt_dlist_unlock(list);
}

}  // namespace vendor
}  // namespace onvif
