// "tz": the POSIX TZ text of a zone and daylight-saving rule and that
// year's transitions, as the recorder computes them.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "hostapp.h"
#include "qx_daylight.h"
#include "qxtime.h"

namespace {

// "M.W.D[/H]" (month 1..12, week 1..5 with 5 the last, weekday 0..6 from
// Sunday, hour 0..23, 2 by default).
bool ParseRule(const std::string &text, int *mon, int *week, int *wday, int *hour) {
  const size_t slash = text.find('/');
  int parts[3];
  if (!hostapp::ParseNumbers("tz", "a rule", text.substr(0, slash), '.', 3, 0, 12, parts)) return false;
  long long h = 2;
  if (parts[0] < 1 || parts[1] < 1 || parts[1] > 5 || parts[2] > 6 ||
      (slash != std::string::npos && !hostapp::NumberIn(text.substr(slash + 1), 0, 23, &h))) {
    std::fprintf(stderr, "tz: a rule is month (1-12).week (1-5).weekday (0-6)[/hour (0-23)], e.g. 3.5.0/2\n");
    return false;
  }
  *mon = parts[0];
  *week = parts[1];
  *wday = parts[2];
  *hour = static_cast<int>(h);
  return true;
}

// Whether the zone code is one the TZ texts know (a daylight rule needs a
// known zone; without one an unknown code would read as GMT).
bool KnownZone(int zone) {
  qxt_tzset probe{};
  probe.m_iZone = zone;
  probe.m_iDstEnable = 1;
  probe.m_iDstMinutes = 60;
  probe.m_iStartMon = 3;
  probe.m_iStartWeek = 5;
  probe.m_iEndMon = 10;
  probe.m_iEndWeek = 5;
  char text[128];
  return qxt_tzset_to_tzstr(&probe, text, sizeof text) == QXT_OK;
}

// The instant as UTC or local text.
std::string TimeText(int64_t t, bool utc) {
  time_t v = static_cast<time_t>(t);
  struct tm parts;
  if (utc) gmtime_r(&v, &parts);
  else localtime_r(&v, &parts);
  char buf[64];
  std::strftime(buf, sizeof buf, utc ? "%Y-%m-%d %H:%M:%S UTC" : "%Y-%m-%d %H:%M:%S %Z", &parts);
  return buf;
}

int Tz(const std::vector<std::string> &args) {
  if (args.empty()) {
    std::fprintf(stderr, "tz: a zone code is needed (e.g. 10100 for CET)\n");
    return 2;
  }
  qxt_tzset rec{};
  // A zone is its code (10000 + signed hhmm), e.g. 10100 for CET.
  if (!hostapp::ParseNumber("tz", "ZONE", args[0], 0, 99999, &rec.m_iZone)) return 2;
  time_t now = time(nullptr);
  struct tm today;
  gmtime_r(&now, &today);
  int year = today.tm_year + 1900;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--year" && i + 1 < args.size()) {
      if (!hostapp::ParseNumber("tz", args[i], args[i + 1], 1970, 9999, &year)) return 2;
      ++i;
    } else if (args[i] == "--dst" && i + 3 < args.size()) {
      rec.m_iDstEnable = 1;
      // The library would take any other number as 30.
      rec.m_iDstMinutes = 0;
      for (int m : {30, 60, 90, 120})
        if (args[i + 1] == std::to_string(m)) rec.m_iDstMinutes = m;
      if (rec.m_iDstMinutes == 0) {
        std::fprintf(stderr, "tz: --dst MINUTES is 30, 60, 90 or 120, not \"%s\"\n", args[i + 1].c_str());
        return 2;
      }
      if (!ParseRule(args[i + 2], &rec.m_iStartMon, &rec.m_iStartWeek, &rec.m_iStartWday, &rec.m_iStartHour) ||
          !ParseRule(args[i + 3], &rec.m_iEndMon, &rec.m_iEndWeek, &rec.m_iEndWday, &rec.m_iEndHour))
        return 2;
      i += 3;
    } else {
      std::fprintf(stderr, "tz: unknown argument %s\n", args[i].c_str());
      return 2;
    }
  }
  if (!KnownZone(rec.m_iZone)) {
    std::fprintf(stderr, "tz: no zone has the code %d\n", rec.m_iZone);
    return 1;
  }
  char text[128] = "";
  if (qxt_tzset_to_tzstr(&rec, text, sizeof text) != QXT_OK) {
    std::fprintf(stderr, "tz: zone %d with this rule has no TZ text\n", rec.m_iZone);
    return 1;
  }
  std::printf("TZ         %s\n", text);
  if (!rec.m_iDstEnable) return 0;
  // The transitions are local times of this zone: compute them in it.
  setenv("TZ", text, 1);
  tzset();
  DaylightTransPos pos{};
  if (time_GetDaylightTransPosV2(year, &pos, &rec) != 0) {
    std::fprintf(stderr, "tz: no transitions for this rule\n");
    return 1;
  }
  std::printf("year       %d, daylight offset %d s\n", year, pos.m_iOffset);
  std::printf("start      %lld  %s  %s\n", static_cast<long long>(pos.m_llStart), TimeText(pos.m_llStart, true).c_str(),
              TimeText(pos.m_llStart, false).c_str());
  std::printf("end        %lld  %s  %s\n", static_cast<long long>(pos.m_llEnd), TimeText(pos.m_llEnd, true).c_str(),
              TimeText(pos.m_llEnd, false).c_str());
  return 0;
}

}  // namespace

QXHOSTAPP_COMMAND(tz, "tz",
                  "ZONE [--dst MINUTES M.W.D/H M.W.D/H] [--year Y]  TZ text and the year's "
                  "daylight-saving transitions",
                  Tz);
