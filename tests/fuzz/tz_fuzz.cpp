// POSIX TZ text to the time-zone record, and back to text when accepted.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_input.h"
#include "qxtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  std::string text = in.RestText();
  qxt_tzset rec;
  memset(&rec, 0, sizeof rec);
  if (qxt_tzstr_to_tzset(text.c_str(), &rec) != 0) return 0;
  char buf[160];
  qxt_tzset_to_tzstr(&rec, buf, sizeof buf);
  qxt_tzset_to_zicstr(&rec, buf, sizeof buf);
  return 0;
}
