// The time-zone record and its POSIX TZ and zic texts.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "qx_names.h"
#include "qxtime.h"

namespace {

// One row per zone the texts know. `tzDst` is the daylight form for a
// positive daylight offset (west of UTC) and `tzDstNeg` the form for zero or
// below; a zone whose daylight offset can only have one sign has one form.
struct ZoneRow {
  // FindZone matches on this exact value, so a row stands for one offset: 9570 is 430 below 10000,
  // which reads as 4 h 30 min west.
  int code;              // 10000 + signed hhmm
  const char *tzBase;    // whole TZ text without daylight saving
  // Null where no daylight amount of 30 to 120 minutes can leave the zone west of UTC. The sign is
  // part of the text, so only the absolute offset is filled in.
  const char *tzDst;     // "%02d:%02d" takes the daylight offset
  // Null where daylight time stays west of UTC. FNT reaches this form only with 120 minutes, which
  // lands exactly on UTC, so its text has fixed zeros and no conversions.
  const char *tzDstNeg;
  // Signed the other way round from the TZ texts: positive is east here, so the row with
  // "CET-01:00" has "1:00".
  const char *zicOffset;
  const char *zicAbbr;
  // Stored with a doubled percent sign because it passes through Format once before it is placed
  // in the Zone line.
  const char *zicFormat;  // "%%s" marks the rule letter
  // Goes on the rule that ends daylight saving. For CET the letter "E" in "C%sT" gives "CET".
  const char *letterStd;
  // Goes on the rule that starts daylight saving. For CET the letters "ES" in "C%sT" give "CEST".
  const char *letterDst;
};

// The standard letter makes the zone's own abbreviation, the daylight letter
// its daylight name; UTC's "G%sT" cannot spell "BST", so it reads GMT / GDT.
constexpr ZoneRow kZones[] = {
    {8800, "IDLW+12:00", "IDLW+12:00:00IDLWDT+%02d:%02d:00", nullptr, "-12:00", "IDLW", "IDL%%s", "W", "WDT"},
    {8900, "BST+11:00", "BST+11:00:00BDT+%02d:%02d:00", nullptr, "-11:00", "BST", "B%%sT", "S", "D"},
    {9000, "HAST+10:00", "HAST+10:00:00HADT+%02d:%02d:00", nullptr, "-10:00", "HAST", "HA%%sT", "S", "D"},
    {9100, "AKST+09:00", "AKST+09:00:00AKDT+%02d:%02d:00", nullptr, "-9:00", "AKST", "AK%%sT", "S", "D"},
    {9200, "PST+08:00", "PST+08:00:00PDT+%02d:%02d:00", nullptr, "-8:00", "PST", "P%%sT", "S", "D"},
    {9300, "MST+07:00", "MST+07:00:00MDT+%02d:%02d:00", nullptr, "-7:00", "MST", "M%%sT", "S", "D"},
    {9400, "CST+06:00", "CST+06:00:00CDT+%02d:%02d:00", nullptr, "-6:00", "CST", "C%%sT", "S", "D"},
    {9500, "EST+05:00", "EST+05:00:00EDT+%02d:%02d:00", nullptr, "-5:00", "EST", "E%%sT", "S", "D"},
    {9570, "VET+04:30", "VET+04:30:00VDT+%02d:%02d:00", nullptr, "-4:30", "VET", "V%%sT", "S", "D"},
    {9600, "AST+04:00", "AST+04:00:00ADT+%02d:%02d:00", nullptr, "-4:00", "AST", "A%%sT", "S", "D"},
    {9670, "NST+03:30", "NST+03:30:00NDT+%02d:%02d:00", nullptr, "-3:30", "NST", "N%%sT", "S", "D"},
    {9700, "BRT+03:00", "BRT+03:00:00BRST+%02d:%02d:00", nullptr, "-3:00", "BRT", "B%%sT", "R", "RS"},
    {9800, "FNT+02:00", "FNT+02:00:00FNDT+%02d:%02d:00", "FNT+02:00:00FNDT-00:00:00", "-2:00", "FNT", "F%%sT", "N", "ND"},
    {9900, "EGT+01:00", "EGT+01:00:00EGST+%02d:%02d:00", "EGT+01:00:00EGST-%02d:%02d:00", "-1:00", "EGT", "E%%sT", "G", "GS"},
    {10000, "GMT-00:00", nullptr, "GMT-00:00:00BST-%02d:%02d:00", "0:00", "GMT", "G%%sT", "M", "D"},
    {10100, "CET-01:00", nullptr, "CET-01:00:00CEST-%02d:%02d:00", "1:00", "CET", "C%%sT", "E", "ES"},
    {10200, "EET-02:00", nullptr, "EET-02:00:00EEST-%02d:%02d:00", "2:00", "EET", "E%%sT", "E", "ES"},
    {10300, "MSK-03:00", nullptr, "MSK-03:00:00MSD-%02d:%02d:00", "3:00", "MSK", "MS%%s", "K", "D"},
    {10330, "IRST-03:30", nullptr, "IRST-03:30:00IRDT-%02d:%02d:00", "3:30", "IRST", "IR%%sT", "S", "D"},
    {10400, "AZT-04:00", nullptr, "AZT-04:00:00AZST-%02d:%02d:00", "4:00", "AZT", "A%%sT", "Z", "ZS"},
    {10430, "AFT-04:30", nullptr, "AFT-04:30:00AFDT-%02d:%02d:00", "4:30", "AFT", "A%%sT", "F", "FD"},
    {10500, "YEKT-05:00", nullptr, "YEKT-05:00:00YEKDT-%02d:%02d:00", "5:00", "YEKT", "YE%%sT", "K", "KD"},
    {10530, "IST-05:30", nullptr, "IST-05:30:00IDT-%02d:%02d:00", "5:30", "IST", "I%%sT", "S", "D"},
    {10545, "NPT-05:45", nullptr, "NPT-05:45:00NPDT-%02d:%02d:00", "5:45", "NPT", "N%%sT", "P", "PD"},
    {10600, "NOVT-06:00", nullptr, "NOVT-06:00:00NOVST-%02d:%02d:00", "6:00", "NOVT", "NO%%sT", "V", "VS"},
    {10630, "MMT-06:30", nullptr, "MMT-06:30:00MMDT-%02d:%02d:00", "6:30", "MMT", "M%%sT", "M", "MD"},
    {10700, "KRAT-07:00", nullptr, "KRAT-07:00:00KRAST-%02d:%02d:00", "7:00", "KRAT", "KR%%sT", "A", "AS"},
    {10800, "AWST-08:00", nullptr, "AWST-08:00:00AWDT-%02d:%02d:00", "8:00", "AWST", "AW%%sT", "S", "D"},
    {10900, "YAKT-09:00", nullptr, "YAKT-09:00:00YAKST-%02d:%02d:00", "9:00", "YAKT", "YA%%sT", "K", "KS"},
    {10930, "ACST-09:30", nullptr, "ACST-09:30:00ACDT-%02d:%02d:00", "9:30", "ACST", "AC%%sT", "S", "D"},
    {11000, "AEST-10:00", nullptr, "AEST-10:00:00AEDT-%02d:%02d:00", "10:00", "AEST", "AE%%sT", "S", "D"},
    {11100, "MAGT-11:00", nullptr, "MAGT-11:00:00MAGST-%02d:%02d:00", "11:00", "MAGT", "MA%%sT", "G", "GS"},
    {11200, "NZST-12:00", nullptr, "NZST-12:00:00NZDT-%02d:%02d:00", "12:00", "NZST", "NZ%%sT", "S", "D"},
    {11300, "WST-13:00", nullptr, "WST-13:00:00WDT-%02d:%02d:00", "13:00", "WST", "W%%sT", "S", "D"},
    {11400, "LINT-14:00", nullptr, "LINT-14:00:00LINDT-%02d:%02d:00", "14:00", "LINT", "LI%%sT", "N", "ND"},
};
// Adding or removing a row means changing this count as well.
static_assert(sizeof kZones / sizeof kZones[0] == 35, "35 zones");

using qx::kMonthNames;
using qx::kWeekdayNames;
// Used just when daylight saving is off and the zone code has no row. With daylight saving on, an
// unknown code is an error instead.
constexpr const char *kFallbackTz = "GMT-00:00";
// Longest TZ text that is parsed; anything after it is dropped. The texts built here stay well
// below it: with two-digit times the longest, for IDLW, has 62 characters.
constexpr size_t kTzTextMax = 127;

// Linear search by code; the result points into the constant table, so it stays valid and must not
// be freed. Null means no row has the code, and each caller has to handle that.
const ZoneRow *FindZone(int code) {
  // Short codes are widened first, so 100 becomes 10000 and 88 becomes 8800. The two ranges do not
  // overlap, so a full code is never multiplied.
  if (code >= QXT_ZONE_MIN / 100 && code <= QXT_ZONE_MAX / 100) code *= 100;
  for (const ZoneRow &z : kZones)
    if (z.code == code) return &z;
  return nullptr;
}

// Minutes east of UTC of a zone code (10530 -> 330, 9570 -> -270).
int CodeMinutesEast(int code) {
  // The hours and minutes are split on the absolute value and the sign is put back afterwards. For
  // 9570 this is -430, then 430, then 4 * 60 + 30 = 270, and the result is -270.
  int hhmm = code - QXT_ZONE_UTC;
  int sign = hhmm < 0 ? -1 : 1;
  int a = hhmm * sign;
  return sign * ((a / 100) * 60 + a % 100);
}

// Folds the stored amount to one of the four supported ones, so 45 and 0 both give 30. Both text
// writers go through it and therefore agree on the amount.
int DstAmount(int minutes) {
  switch (minutes) {
    case 60:
    case 90:
    case 120:
      return minutes;
    default:
      return 30;
  }
}

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // A formatting error yields an empty string, which callers cannot tell from an empty result.
  if (n < 0) return std::string();
  // vsnprintf returns the length the full text would have had, which can exceed the buffer.
  // Clamping to 255 keeps the string from reading past the bytes actually written.
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Copies `text` cut to `size` (terminated).
void CopyOut(const std::string &text, char *buf, int size) {
  // The size must be at least 1, which the callers check first: with 0 the limit size - 1 would
  // wrap to a huge value. A 30-character text and a size of 20 give 19 characters and the
  // terminator.
  size_t n = text.size();
  if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

// Week 5 stands for the last such weekday of the month, so it is valid in any month.
bool RuleInRange(int mon, int week, int wday) {
  return mon >= 1 && mon <= 12 && week >= 1 && week <= 5 && wday >= 0 && wday <= 6;
}

// Text parsing: a cursor over a bounded string.
bool ReadNumber(const char *&p, int &value) {
  // At least one digit is required, and no sign is accepted, so a parsed value is never negative.
  if (*p < '0' || *p > '9') return false;
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    // Stops adding digits once the value has reached 100000 but still consumes them. The result is
    // at most 999999, which keeps later sums such as hh * 100 + mm inside an int.
    if (v < 100000) v = v * 10 + (*p - '0');
    ++p;
  }
  value = static_cast<int>(v);
  return true;
}

// "hh:mm" followed by anything.
bool ParseOffset(const char *p, int &hh, int &mm) {
  // Works on its own copy of the pointer, so the caller's position does not move. At the end of
  // the string the terminator fails the colon test and parsing stops there.
  if (!ReadNumber(p, hh)) return false;
  if (*p++ != ':') return false;
  return ReadNumber(p, mm);
}

// "Mm.w.d" optionally followed by "/hh:mm:ss"; the rest of the rule is ignored.
bool ParseRule(const char *p, int &mon, int &week, int &wday, int &h, int &m, int &s) {
  // The outputs are written as parsing goes on, so after a false return some may already be
  // changed. The caller passes fields of a local record and drops it on failure.
  if (*p++ != 'M') return false;
  if (!ReadNumber(p, mon) || *p++ != '.') return false;
  if (!ReadNumber(p, week) || *p++ != '.') return false;
  if (!ReadNumber(p, wday)) return false;
  h = m = s = 0;
  // The time is optional, but once the slash is there, hours, minutes and seconds are all
  // required.
  if (*p != '/') return true;
  ++p;
  if (!ReadNumber(p, h) || *p++ != ':') return false;
  if (!ReadNumber(p, m) || *p++ != ':') return false;
  return ReadNumber(p, s);
}

// Builds the day column of a zic rule.
std::string ZicDay(int week, int wday) {
  // The caller does not check the weekday, so it is folded into 0..6 before it is used as an
  // index. The second modulo is needed because C++ gives -1 % 7 as -1; with the added 7 it becomes
  // 6.
  const char *name = kWeekdayNames[((wday % 7) + 7) % 7];
  if (week == 5) return Format("last%s", name);
  // The nth weekday of a month is the first one on or after day 7n - 6: week 1 starts at day 1,
  // week 2 at 8 and week 4 at 22.
  return Format("%s>=%d", name, 7 * week - 6);
}

}  // namespace

int qxt_tzset_to_tzstr(const qxt_tzset *rec, char *buf, int size) {
  if (rec == nullptr || buf == nullptr || size < 1) return QXT_EINVAL;
  const ZoneRow *zone = FindZone(rec->m_iZone);
  // Without daylight saving the rule fields are not looked at, so a record with zeros in them is
  // fine.
  if (!rec->m_iDstEnable) {
    CopyOut(zone ? zone->tzBase : kFallbackTz, buf, size);
    return QXT_OK;
  }
  if (zone == nullptr) return QXT_EINVAL;
  if (!RuleInRange(rec->m_iStartMon, rec->m_iStartWeek, rec->m_iStartWday) ||
      !RuleInRange(rec->m_iEndMon, rec->m_iEndWeek, rec->m_iEndWday))
    return QXT_EINVAL;

  // POSIX counts offsets positive west of UTC.
  int dstWest = -CodeMinutesEast(zone->code) - DstAmount(rec->m_iDstMinutes);
  // For CET with 60 minutes the offset is -60 - 60 = -120, which picks the negative form and
  // prints "-02:00". For EST it is 300 - 60 = 240, which picks the positive form and prints
  // "+04:00".
  const char *fmt = dstWest > 0 ? zone->tzDst : zone->tzDstNeg;
  if (fmt == nullptr) return QXT_ECONV;  // no zone of the table gets here
  int a = dstWest < 0 ? -dstWest : dstWest;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
  // A form without conversions ignores the two extra arguments, which is why that warning is
  // switched off here.
  std::string text = Format(fmt, a / 60, a % 60);
#pragma GCC diagnostic pop
  text += Format(",M%d.%d.%d/%02d:%02d:%02d", rec->m_iStartMon, rec->m_iStartWeek,
                 rec->m_iStartWday, rec->m_iStartHour, rec->m_iStartMin, rec->m_iStartSec);
  text += Format(",M%d.%d.%d/%02d:%02d:%02d", rec->m_iEndMon, rec->m_iEndWeek, rec->m_iEndWday,
                 rec->m_iEndHour, rec->m_iEndMin, rec->m_iEndSec);
  CopyOut(text, buf, size);
  return QXT_OK;
}

int qxt_tzstr_to_tzset(const char *text, qxt_tzset *rec) {
  if (text == nullptr || rec == nullptr || text[0] == '\0') return QXT_EINVAL;
  // Everything is collected in this local record and copied to the caller at the very end, so a
  // failed call leaves the caller's record as it was.
  qxt_tzset out;
  std::memset(&out, 0, sizeof out);
  out.m_iZone = QXT_ZONE_UTC;

  // A private copy is needed because the commas are overwritten with terminators below.
  char work[kTzTextMax + 1];
  std::strncpy(work, text, kTzTextMax);
  work[kTzTextMax] = '\0';
  char *startRule = nullptr;
  char *endRule = nullptr;
  if (char *c = std::strchr(work, ',')) {
    *c = '\0';
    startRule = c + 1;
    if (char *c2 = std::strchr(startRule, ',')) {
      *c2 = '\0';
      endRule = c2 + 1;
    }
  }

  // By now the text ends at the first comma, so only signs in the zone part can be found. The
  // first belongs to standard time and a second, if present, to daylight time.
  char *stdSign = std::strpbrk(work, "+-");
  if (stdSign == nullptr) return QXT_ECONV;
  char *dstSign = std::strpbrk(stdSign + 1, "+-");
  const char dstSignChar = dstSign ? *dstSign : '\0';

  int hh, mm;
  if (!ParseOffset(stdSign + 1, hh, mm)) return QXT_ECONV;
  // A minus sign means east in POSIX text, so "CET-01:00" gives 10000 + 100 = 10100 and
  // "EST+05:00" gives 10000 - 500 = 9500.
  int stdCode = *stdSign == '-' ? QXT_ZONE_UTC + (hh * 100 + mm) : QXT_ZONE_UTC - (hh * 100 + mm);
  int dstCode = 0;
  if (dstSign) {
    int dh, dm;
    if (!ParseOffset(dstSign + 1, dh, dm)) return QXT_ECONV;
    dstCode = dstSignChar == '-' ? QXT_ZONE_UTC + (dh * 100 + dm) : QXT_ZONE_UTC - (dh * 100 + dm);
  }

  if (startRule && !ParseRule(startRule, out.m_iStartMon, out.m_iStartWeek, out.m_iStartWday,
                              out.m_iStartHour, out.m_iStartMin, out.m_iStartSec))
    return QXT_ECONV;
  if (endRule && !ParseRule(endRule, out.m_iEndMon, out.m_iEndWeek, out.m_iEndWday,
                            out.m_iEndHour, out.m_iEndMin, out.m_iEndSec))
    return QXT_ECONV;

  // Upper bounds are enough here: ReadNumber yields no negative values, and fields of an absent
  // rule are still zero from the memset. Text that does not parse gives QXT_ECONV, while numbers
  // out of range give QXT_EINVAL.
  if (out.m_iStartMon > 12 || out.m_iEndMon > 12 || out.m_iStartWeek > 5 || out.m_iEndWeek > 5 ||
      out.m_iStartWday > 6 || out.m_iEndWday > 6 || out.m_iStartHour > 24 || out.m_iEndHour > 24 ||
      out.m_iStartMin > 59 || out.m_iEndMin > 59 || out.m_iStartSec > 59 || out.m_iEndSec > 59)
    return QXT_EINVAL;
  if (stdCode < QXT_ZONE_MIN || stdCode > QXT_ZONE_MAX) return QXT_EINVAL;
  out.m_iZone = stdCode;

  if (dstSign) {
    if (dstCode < QXT_ZONE_MIN || dstCode > QXT_ZONE_MAX) return QXT_EINVAL;
    // The difference has to be taken in minutes, since codes are hhmm: 10530 and 10600 are 70
    // apart as numbers but 360 - 330 = 30 minutes apart.
    int amount = CodeMinutesEast(dstCode) - CodeMinutesEast(stdCode);
    // Daylight time must not lie west of standard time.
    if (amount < 0) return QXT_EINVAL;
    out.m_iDstEnable = 1;
    out.m_iDstMinutes = amount;
  }
  *rec = out;
  return QXT_OK;
}

int qxt_tzset_to_zicstr(const qxt_tzset *rec, char *buf, int size) {
  if (rec == nullptr || buf == nullptr || size < 1) return QXT_EINVAL;
  const ZoneRow *zone = FindZone(rec->m_iZone);
  // There is no fallback zone here, so an unknown code is refused even with daylight saving off.
  if (zone == nullptr) return QXT_EINVAL;
  if (!rec->m_iDstEnable) {
    CopyOut(Format("Zone local %s - %s\n\n", zone->zicOffset, zone->zicAbbr), buf, size);
    return QXT_OK;
  }
  // The month indexes kMonthNames and must be checked first. The weekday is left out because
  // ZicDay folds it into range.
  if (rec->m_iStartMon < 1 || rec->m_iStartMon > 12 || rec->m_iEndMon < 1 || rec->m_iEndMon > 12 ||
      rec->m_iStartWeek < 1 || rec->m_iStartWeek > 5 || rec->m_iEndWeek < 1 || rec->m_iEndWeek > 5)
    return QXT_EINVAL;
  int amount = DstAmount(rec->m_iDstMinutes);
  // The start rule carries the amount saved as h:mm, so 90 minutes print as "1:30".
  std::string text = Format("Rule qxrule min max - %s %s %d:%02d %d:%02d %s\n",
                            kMonthNames[rec->m_iStartMon - 1],
                            ZicDay(rec->m_iStartWeek, rec->m_iStartWday).c_str(), rec->m_iStartHour,
                            rec->m_iStartMin, amount / 60, amount % 60, zone->letterDst);
  // The end rule saves 0, which returns the zone to standard time.
  text += Format("Rule qxrule min max - %s %s %d:%02d 0 %s\n", kMonthNames[rec->m_iEndMon - 1],
                 ZicDay(rec->m_iEndWeek, rec->m_iEndWday).c_str(), rec->m_iEndHour, rec->m_iEndMin,
                 zone->letterStd);
  // The stored format goes through the formatter once: "%%s" becomes "%s".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  std::string format = Format(zone->zicFormat);
#pragma GCC diagnostic pop
  // The zone's format is passed as an argument, so its remaining "%s" reaches the output for zic
  // to fill with the rule letter.
  text += Format("Zone local %s qxrule %s\n\n", zone->zicOffset, format.c_str());
  CopyOut(text, buf, size);
  return QXT_OK;
}
