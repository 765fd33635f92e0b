// The PC parallel port itself: its latches, the cable's inversions, what a
// device on it sees, and the per-register access counts.
#include "pc/devices/parallel_port.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/core/machine.h"

namespace {

using namespace pc;

constexpr uint16_t kBase = 0x278;

struct RecordingDevice : ParallelDevice {
    std::vector<ParallelLines> seen;
    uint8_t levels = 0;
    void lines_written(const ParallelLines& l) override { seen.push_back(l); }
    uint8_t status_lines() override { return levels; }
};

// Catches control bits sent to the cable without the port's inversions, or
// the unused bits reaching it.
TEST(ParallelPort, ControlBitsReachTheCableWithTheirInversions) {
    struct Case {
        uint8_t control;
        bool strobe, autofd, init, select_in;
        uint8_t reads;
    } cases[] = {
        {0x04, false, false, false, false, 0xE4},
        {0x05, true, false, false, false, 0xE5},
        {0x06, false, true, false, false, 0xE6},
        {0x0C, false, false, false, true, 0xEC},
        {0x00, false, false, true, false, 0xE0},
        {0xFC, false, false, false, true, 0xFC},  // bits 5-7 are not kept; they read 1
    };
    Machine m;
    RecordingDevice dev;
    ParallelPort port(m.io(), kBase, &dev);
    for (const Case& c : cases) {
        m.io().write(kBase + 2, c.control);
        ASSERT_FALSE(dev.seen.empty());
        const ParallelLines& l = dev.seen.back();
        EXPECT_EQ(l.strobe, c.strobe) << "control " << int(c.control);
        EXPECT_EQ(l.autofd, c.autofd) << "control " << int(c.control);
        EXPECT_EQ(l.init, c.init) << "control " << int(c.control);
        EXPECT_EQ(l.select_in, c.select_in) << "control " << int(c.control);
        EXPECT_EQ(m.io().read(kBase + 2), c.reads) << "control " << int(c.control);
    }
}

// Catches a status register that does not invert BUSY, drops a line, or
// reads bits 0-2 as anything but the unused ones.
TEST(ParallelPort, StatusShowsTheInputLinesWithBusyInverted) {
    struct Case {
        uint8_t levels, reads;
    } cases[] = {{0x00, 0x87}, {0xF8, 0x7F}, {0x80, 0x07}, {0x40, 0xC7}, {0x08, 0x8F}, {0x07, 0x87}};
    Machine m;
    RecordingDevice dev;
    ParallelPort port(m.io(), kBase, &dev);
    for (const Case& c : cases) {
        dev.levels = c.levels;
        EXPECT_EQ(m.io().read(kBase + 1), c.reads) << "levels " << int(c.levels);
    }
}

// Catches a data register that does not read back its latch, a write to the
// status register that reaches the cable, and a port that drives its device
// or counts wrongly.
TEST(ParallelPort, DataLatchReadsBackAndEachRegisterIsCounted) {
    Machine m;
    RecordingDevice dev;
    ParallelPort port(m.io(), kBase, &dev);
    m.io().write(kBase, 0x5A);
    m.io().write(kBase + 1, 0x00);
    m.io().write(kBase + 2, 0x05);
    m.io().write(kBase + 2, 0x04);
    for (int i = 0; i < 3; ++i) m.io().read(kBase + 1);
    EXPECT_EQ(m.io().read(kBase), 0x5A);
    EXPECT_EQ(m.io().read(kBase + 2), 0xE4);
    ASSERT_EQ(dev.seen.size(), 3u);
    EXPECT_EQ(dev.seen[0].data, 0x5A);
    EXPECT_EQ(dev.seen[2].data, 0x5A);
    const ParallelPortCounters& c = port.counters();
    EXPECT_EQ(c.data_writes, 1u);
    EXPECT_EQ(c.status_writes, 1u);
    EXPECT_EQ(c.control_writes, 2u);
    EXPECT_EQ(c.status_reads, 3u);
    EXPECT_EQ(c.data_reads, 1u);
    EXPECT_EQ(c.control_reads, 1u);
    port.reset_counters();
    EXPECT_EQ(port.counters().status_reads, 0u);
}

// Catches the wrong idle lines for a printer and for a bare port, and a port
// that stays on the bus after it is gone.
TEST(ParallelPort, WhatHangsOnTheCableSetsTheIdleStatus) {
    Machine m;
    ParallelPrinter printer;
    {
        ParallelPort with_printer(m.io(), kBase, &printer);
        EXPECT_EQ(m.io().read(kBase + 1), 0xDF);
        m.io().write(kBase + 2, 0x00);  // INIT pulse: the printer stays as it was
        m.io().write(kBase + 2, 0x0C);
        EXPECT_EQ(m.io().read(kBase + 1), 0xDF);
    }
    {
        ParallelPort bare(m.io(), kBase, nullptr);
        EXPECT_EQ(m.io().read(kBase + 1), 0x7F);  // pull-ups hold every input high
        m.io().write(kBase, 0x33);
        EXPECT_EQ(m.io().read(kBase), 0x33);
    }
    EXPECT_EQ(m.io().read(kBase), 0xFF);
}

}  // namespace
