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

// "M.W.D/H" (month, week 1..5, weekday 0..6, hour).
bool ParseRule(const std::string &text, int *mon, int *week, int *wday, int *hour) {
  *hour = 2;
  int n = std::sscanf(text.c_str(), "%d.%d.%d/%d", mon, week, wday, hour);
  return n >= 3;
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
    std::fprintf(stderr, "tz: a zone code is needed (e.g. 10100)\n");
    return 2;
  }
  qxt_tzset rec{};
  rec.m_iZone = std::atoi(args[0].c_str());
  time_t now = time(nullptr);
  struct tm today;
  gmtime_r(&now, &today);
  int year = today.tm_year + 1900;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--year" && i + 1 < args.size()) {
      year = std::atoi(args[++i].c_str());
    } else if (args[i] == "--dst" && i + 3 < args.size()) {
      rec.m_iDstEnable = 1;
      rec.m_iDstMinutes = std::atoi(args[i + 1].c_str());
      if (!ParseRule(args[i + 2], &rec.m_iStartMon, &rec.m_iStartWeek, &rec.m_iStartWday, &rec.m_iStartHour) ||
          !ParseRule(args[i + 3], &rec.m_iEndMon, &rec.m_iEndWeek, &rec.m_iEndWday, &rec.m_iEndHour)) {
        std::fprintf(stderr, "tz: a rule is month.week.weekday[/hour], e.g. 3.5.0/2\n");
        return 2;
      }
      i += 3;
    } else {
      std::fprintf(stderr, "tz: unknown argument %s\n", args[i].c_str());
      return 2;
    }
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
