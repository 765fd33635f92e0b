// The transfer deadline across midnight.
#include <gtest/gtest.h>

#include "pc/dos_api.h"
#include "tapeutil/scsi/block_transfer.h"

namespace {

int64_t seconds_before_local_midnight(int seconds) {
    const int64_t t = pc::Machine::kDefaultStartUs;
    const pc::LocalTime lt = pc::Clock::to_local(t);
    return t - lt.us_since_midnight + pc::kUsPerDay - seconds * 1000000LL;
}

TEST(DeadlineTest, HoldsAcrossMidnight) {
    pc::Machine m{pc::TimeMode::Virtual, seconds_before_local_midnight(10)};
    pc::MachineScope scope{m};
    timeout_start();
    m.clock().advance_us(30 * 1000000LL);  // 20 s past midnight
    EXPECT_EQ(timeout_expired(), 0);
    m.clock().advance_us(30 * 1000000LL);  // 60 s in all: past 1,080 ticks
    EXPECT_EQ(timeout_expired(), 1);
}

TEST(DeadlineTest, MidnightFlagLeftFromBeforeTheTransferDoesNotEndIt) {
    pc::Machine m{pc::TimeMode::Virtual};
    pc::MachineScope scope{m};
    pokeb(0x40, 0x70, 1);  // nobody has read the date since last midnight
    timeout_start();
    m.clock().advance_us(1000000);
    EXPECT_EQ(timeout_expired(), 0);
    m.clock().advance_us(59 * 1000000LL);
    EXPECT_EQ(timeout_expired(), 1);
}

}  // namespace
