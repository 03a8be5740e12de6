#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "qxtime.h"

namespace {

void UseZone(const char *tz) {
  setenv("TZ", tz, 1);
  tzset();
}

TEST(QxTimeClock, SettersOnlyCheckArguments) {
  // Only refused values: a valid one would change the machine's clock.
  const int64_t refused[] = {0, -5, 0x80000000LL, 0x100000000LL, 0xFFFFFFFFLL};
  for (int64_t v : refused) EXPECT_EQ(QXT_EINVAL, qxt_set_time(&v)) << v;
  EXPECT_EQ(QXT_EINVAL, qxt_set_time(nullptr));
  EXPECT_EQ(QXT_EINVAL, qxt_set_timetm(nullptr));
  EXPECT_EQ(QXT_EINVAL, qxt_set_timezone(nullptr));
}

TEST(QxTimeClock, ReadersFillAndCheckPointers) {
  int64_t now = 0, up = 0, upMs = 0;
  EXPECT_EQ(0, qxt_get_time(&now));
  EXPECT_GT(now, 1700000000);
  EXPECT_EQ(0, qxt_get_uptime(&up));
  EXPECT_EQ(0, qxt_get_uptime_ms(&upMs));
  int64_t upMs2 = 0;
  EXPECT_EQ(0, qxt_get_uptime_ms(&upMs2));
  EXPECT_GE(upMs2, upMs);
  struct tm tmv;
  EXPECT_EQ(0, qxt_get_timetm(&tmv, 1));
  EXPECT_EQ(QXT_EINVAL, qxt_get_timetm(&tmv, 2));
  struct timeval tv;
  struct timespec ts;
  struct timezone tz;
  EXPECT_EQ(0, qxt_get_timeval(&tv));
  EXPECT_EQ(0, qxt_get_timespec(&ts));
  EXPECT_EQ(0, qxt_get_timezone(&tz));
  EXPECT_EQ(QXT_EINVAL, qxt_get_time(nullptr));
  EXPECT_EQ(QXT_EINVAL, qxt_get_uptime(nullptr));
  EXPECT_EQ(QXT_EINVAL, qxt_get_uptime_ms(nullptr));
  EXPECT_EQ(QXT_EINVAL, qxt_get_timeval(nullptr));
  EXPECT_EQ(QXT_EINVAL, qxt_get_timespec(nullptr));
  EXPECT_EQ(QXT_EINVAL, qxt_get_timezone(nullptr));
  EXPECT_EQ(QXT_EINVAL, qxt_get_time_diff(nullptr));
}

TEST(QxTimeCompare, SignedComparisonsAndDelays) {
  const int64_t big = 0x100000000LL;  // beyond 32 bits: must compare as 64-bit
  EXPECT_EQ(1, qxt_time_after(big, 1));
  EXPECT_EQ(0, qxt_time_after(1, 1));
  EXPECT_EQ(1, qxt_time_before(-1, 0));
  EXPECT_EQ(1, qxt_time_after_eq(5, 5));
  EXPECT_EQ(1, qxt_time_before_eq(5, 5));
  EXPECT_EQ(0, qxt_time_before_eq(6, 5));
  EXPECT_EQ(1, qxt_time_in_range(5, 5, 7));
  EXPECT_EQ(1, qxt_time_in_range(7, 5, 7));
  EXPECT_EQ(0, qxt_time_in_range(8, 5, 7));

  int64_t now;
  ASSERT_EQ(0, qxt_get_time(&now));
  EXPECT_EQ(0, qxt_time_delay(now + 3600, 0));  // start in the future
  EXPECT_EQ(1, qxt_time_delay(now - 10, 5));
  EXPECT_EQ(0, qxt_time_delay(now - 10, 3600));
  int64_t up;
  ASSERT_EQ(0, qxt_get_uptime(&up));
  EXPECT_EQ(1, qxt_uptime_delay(up - 2, 1));
  EXPECT_EQ(0, qxt_uptime_delay(up, 3600));
}

TEST(QxTimeText, ConversionsUnderAKnownZone) {
  UseZone("CET-01:00:00CEST-02:00:00,M3.5.0/02:00:00,M10.5.0/03:00:00");
  int64_t t = 0;
  ASSERT_EQ(0, qxt_str_to_time("2024-07-01 12:00:00", &t));
  EXPECT_EQ(1719828000, t);  // 10:00 UTC: summer time decided by the C library
  ASSERT_EQ(0, qxt_str_to_time("2024-01-01 12:00:00tail ignored", &t));
  EXPECT_EQ(1704106800, t);

  char buf[32];
  EXPECT_EQ(0, qxt_time_to_str(&t, buf, 20));
  EXPECT_STREQ("2024-01-01 12:00:00", buf);
  EXPECT_EQ(QXT_EINVAL, qxt_time_to_str(&t, buf, 19));

  struct tm tmv;
  ASSERT_EQ(0, qxt_str_to_timetm("2024-03-05 07:08:09", &tmv));
  EXPECT_EQ(124, tmv.tm_year);
  EXPECT_EQ(2, tmv.tm_mon);
  EXPECT_EQ(9, tmv.tm_sec);
  EXPECT_EQ(0, qxt_timetm_to_str(&tmv, buf, sizeof buf));
  EXPECT_STREQ("2024-03-05 07:08:09", buf);
  EXPECT_EQ(QXT_ESYS, qxt_str_to_timetm("2024/03/05 07:08:09", &tmv));
  EXPECT_EQ(QXT_ECONV, qxt_str_to_time("garbage", &t));
  EXPECT_EQ(QXT_EINVAL, qxt_str_to_time(nullptr, &t));

  int64_t back = 0;
  ASSERT_EQ(0, qxt_time_to_tm(&t, &tmv));
  ASSERT_EQ(0, qxt_tm_to_time(&tmv, &back));
  EXPECT_EQ(t, back);
  int64_t diff = 0;
  ASSERT_EQ(0, qxt_get_time_diff(&diff));
  EXPECT_TRUE(diff == 3600 || diff == 7200) << diff;
}

// time_t is 32 bits on the target (and on Debian 12 armhf): a time past
// 2038-01-19 03:14:07 UTC fails with QXT_ECONV there instead of turning into
// a date of 1901; with a 64-bit time_t it converts both ways.
TEST(QxTimeText, TimesPast2038AreConvertedOrRefusedNeverWrapped) {
  UseZone("UTC0");
  const bool wide = sizeof(time_t) == 8;
  const struct {
    const char *text;
    int64_t value;
    bool fits;
  } cases[] = {
      {"2038-01-19 03:14:07", 2147483647, true},
      {"2038-01-19 03:14:08", 2147483648LL, wide},
      {"2106-02-07 06:28:16", 4294967296LL, wide},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    int64_t t = 0;
    char buf[32] = "";
    struct tm tmv;
    if (c.fits) {
      ASSERT_EQ(0, qxt_str_to_time(c.text, &t));
      EXPECT_EQ(c.value, t);
      ASSERT_EQ(0, qxt_time_to_str(&c.value, buf, sizeof buf));
      EXPECT_STREQ(c.text, buf);
      ASSERT_EQ(0, qxt_time_to_tm(&c.value, &tmv));
      EXPECT_EQ(0, qxt_tm_to_time(&tmv, &t));
      EXPECT_EQ(c.value, t);
    } else {
      EXPECT_EQ(QXT_ECONV, qxt_str_to_time(c.text, &t));
      EXPECT_EQ(QXT_ECONV, qxt_time_to_str(&c.value, buf, sizeof buf));
      EXPECT_EQ(QXT_ECONV, qxt_time_to_tm(&c.value, &tmv));
    }
  }
}

}  // namespace
