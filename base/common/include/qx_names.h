/* Weekday and month names of the system's texts ("Sun", "Jan"), kept in one
 * place for every library. */
#ifndef QX_NAMES_H
#define QX_NAMES_H

#ifdef __cplusplus
namespace qx {
inline constexpr const char *kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr const char *kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace qx
#endif

#endif
