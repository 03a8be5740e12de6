// Record keys, UUID texts and primes.
#include <uuid/uuid.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "other_text.h"

// Builds record keys from a UUID and a local time, and lists primes by trial division. GetPdrKey
// calls GetUuidStr only for a record without a UUID, so one already set is kept.
int GetUuidStr(char *text, int size) {
  if (text == nullptr || size < UUID_TEXT_SIZE) return -1;
  uuid_t id;
  uuid_generate(id);
  uuid_unparse_lower(id, text);
  return 0;
}

int GetPdrKey(time_t time, TPdrKey *record) {
  if (record == nullptr) return 0;
  if (record->m_cUuid[0] == '\0') GetUuidStr(record->m_cUuid, sizeof record->m_cUuid);
  char compact[sizeof record->m_cId];
  size_t n = 0;
  // Drops the dashes, stopping early enough to leave room for the terminator.
  for (const char *p = record->m_cUuid; *p && n + 1 < sizeof compact; ++p)
    if (*p != '-') compact[n++] = *p;
  compact[n] = '\0';
  struct tm t;
  localtime_r(&time, &t);
  // 2024-01-05 09:30 gives "202401050930_" followed by at most 32 UUID characters.
  std::snprintf(record->m_cKey, sizeof record->m_cKey, "%04d%02d%02d%02d%02d_%.32s", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, compact);
  std::memcpy(record->m_cId, compact, sizeof compact);
  return 0;
}

int prime_list(int *out, int n) {
  if (out == nullptr || n < 1) return -1;
  int found = 0;
  for (int candidate = 2; found < n; ++candidate) {
    bool prime = true;
    // A composite number has a divisor no larger than its square root.
    for (int d = 2; d * d <= candidate; ++d)
      if (candidate % d == 0) {
        prime = false;
        break;
      }
    if (prime) out[found++] = candidate;
  }
  return n;
}
