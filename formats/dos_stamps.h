// DOS's packed date and time stamps, and host times as DOS stamps them: in
// local time, in two-second steps, from 1980 to 2107.
//
//   time  bits 15-11 hour, 10-5 minute, 4-0 second / 2
//   date  bits 15-9 year - 1980, 8-5 month, 4-0 day
#pragma once

#include <cstdint>
#include <ctime>

namespace formats {

inline constexpr uint16_t dos_pack_time(int hour, int minute, int second) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}
inline constexpr uint16_t dos_pack_date(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
inline constexpr int dos_time_hour(uint16_t t) { return t >> 11; }
inline constexpr int dos_time_minute(uint16_t t) { return t >> 5 & 0x3F; }
inline constexpr int dos_time_second(uint16_t t) { return (t & 0x1F) * 2; }
inline constexpr int dos_date_year(uint16_t d) { return 1980 + (d >> 9); }
inline constexpr int dos_date_month(uint16_t d) { return d >> 5 & 0x0F; }
inline constexpr int dos_date_day(uint16_t d) { return d & 0x1F; }

// A host time as DOS stamps it; false, with nothing set, outside 1980 to 2107.
bool dos_stamp(time_t t, uint16_t* time, uint16_t* date);
// The same, with a time before 1980 held at its first second and one after
// 2107 at its last: what DOS shows of a host file whatever its stamp.
void dos_stamp_clamped(time_t t, uint16_t* time, uint16_t* date);
// A DOS stamp as a host time.
time_t dos_stamp_host_time(uint16_t time, uint16_t date);

}  // namespace formats
