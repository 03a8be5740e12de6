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
  char host[64];  // sender address of the camera's search reply
  unsigned round;  // search round that set `host`
};

// Entries are never removed while the process runs (tests clear them).
class MacList {
 public:
  // Starts a search round: the next answer for each MAC sets its address.
  void NewRound();
  // A new MAC gets an entry. Within a round the first sender of a MAC keeps
  // it: a later answer for that MAC from another address is refused (false)
  // and logged; in a later round a camera that moved gets its new address.
  bool Add(const char *raw, const char *normalised, const char *host);
  // The entry whose normalised MAC matches `mac` (MacMatch).
  bool Find(const char *mac, MacEntry *out) const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<MacEntry> entries_;
  unsigned round_ = 0;
};

// Two MAC texts match when both hold at least 17 characters and their six
// two-character groups agree without regard to case.
bool MacMatch(const char *a, const char *b);

// Text forms of a search answer: a dotted IPv4 address (four decimal
// numbers 0-255, no other characters), a MAC of six two-digit hexadecimal
// groups joined by ':' or '-', a port 1-65535 written in decimal digits.
bool IsIpv4Text(const char *text);
bool IsMacText(const char *text);
bool IsPortText(const char *text, int *port);

// Keeps one record per camera (same MAC, or same address when there is no
// MAC): a later answer replaces the earlier; at most `max` records.
void AppendRecord(adt_dlist *list, const SearchRecord &rec, int max);

}  // namespace vendor
}  // namespace onvif

#endif
