#include "formats/dos_stamps.h"

namespace formats {

namespace {

// -1 before 1980, 1 after 2107, 0 with the stamp set. A time the host cannot
// take apart counts as before 1980.
int stamp(time_t t, uint16_t* time, uint16_t* date) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return -1;
    const int year = tm.tm_year + 1900;
    if (year < 1980) return -1;
    if (year > 2107) return 1;
    *time = dos_pack_time(tm.tm_hour, tm.tm_min, tm.tm_sec);
    *date = dos_pack_date(year, tm.tm_mon + 1, tm.tm_mday);
    return 0;
}

}  // namespace

bool dos_stamp(time_t t, uint16_t* time, uint16_t* date) { return stamp(t, time, date) == 0; }

void dos_stamp_clamped(time_t t, uint16_t* time, uint16_t* date) {
    const int side = stamp(t, time, date);
    if (side < 0) {
        *time = dos_pack_time(0, 0, 0);
        *date = dos_pack_date(1980, 1, 1);
    } else if (side > 0) {
        *time = dos_pack_time(23, 59, 58);
        *date = dos_pack_date(2107, 12, 31);
    }
}

time_t dos_stamp_host_time(uint16_t time, uint16_t date) {
    std::tm tm{};
    tm.tm_sec = dos_time_second(time);
    tm.tm_min = dos_time_minute(time);
    tm.tm_hour = dos_time_hour(time);
    tm.tm_mday = dos_date_day(date);
    tm.tm_mon = dos_date_month(date) - 1;
    tm.tm_year = dos_date_year(date) - 1900;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

}  // namespace formats
