/*
 * Checks how host times become 16-bit DOS time and date words, and how they come back. One test
 * covers the strict conversion, which tells whether a time fits; the other covers the clamped one,
 * which gives the nearest stamp there is. Both tables write the expected words as shifted fields
 * and get their input through the same helper, so all the times are local ones.
 */
#include "formats/dos_stamps.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// tm counts years from 1900 and months from 0, hence the subtractions. With tm_isdst at -1, mktime
// works out for itself whether daylight saving applies on that day.
time_t local(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

TEST(DosStamps, HoldLocalTimesFrom1980To2107) {
    const struct {
        int year, month, day, hour, minute, second;
        bool held;
        uint16_t time, date;
    } cases[] = {
        {1980, 1, 1, 0, 0, 0, true, 0, 1 << 5 | 1},
        {1995, 6, 15, 13, 5, 31, true, 13 << 11 | 5 << 5 | 15, 15 << 9 | 6 << 5 | 15},  // seconds to two
        {2107, 12, 31, 23, 59, 58, true, 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},
        {1979, 12, 31, 23, 59, 59, false, 0, 0},
        {2108, 1, 1, 0, 0, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        uint16_t time = 0, date = 0;
        const time_t t = local(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(formats::dos_stamp(t, &time, &date), c.held) << c.year;
        if (!c.held) continue;
        EXPECT_EQ(time, c.time) << c.year;
        EXPECT_EQ(date, c.date) << c.year;
        // A DOS stamp keeps seconds halved, so an odd second comes back one lower: 31 is stored as
        // 15 and returns as 30, which is t - 1.
        EXPECT_EQ(formats::dos_stamp_host_time(time, date), t - c.second % 2) << c.year;
    }
}

// Catches a host file older than 1980 or newer than 2107 shown with a date
// DOS cannot hold (a wrapped year, a month 0) instead of the nearest it can.
TEST(DosStamps, OutsideTheirYearsTheClampedStampIsTheFirstOrLastSecond) {
    const uint16_t first_time = 0, first_date = 1 << 5 | 1;
    const uint16_t last_time = 23 << 11 | 59 << 5 | 29, last_date = 127 << 9 | 12 << 5 | 31;
    const struct {
        const char* what;
        time_t t;
        uint16_t time, date;
    } cases[] = {
        {"1970", local(1970, 1, 1, 12, 0, 0), first_time, first_date},
        {"the last second before 1980", local(1979, 12, 31, 23, 59, 59), first_time, first_date},
        {"1995", local(1995, 6, 15, 13, 5, 31), 13 << 11 | 5 << 5 | 15, 15 << 9 | 6 << 5 | 15},
        {"the first second after 2107", local(2108, 1, 1, 0, 0, 0), last_time, last_date},
        {"2200", local(2200, 7, 1, 8, 30, 0), last_time, last_date},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Neither 1 is an expected value in the table, so a call that leaves its outputs untouched
        // fails.
        uint16_t time = 1, date = 1;
        formats::dos_stamp_clamped(c.t, &time, &date);
        EXPECT_EQ(time, c.time);
        EXPECT_EQ(date, c.date);
    }
}

}  // namespace
