// util-linux reads back the tables that write_part writes.
#include <cstdio>
#include <sstream>

#include "tests/diskutil/write_part_fixture.h"

namespace {

using namespace wtest;

// The shell's exit status tells whether the tool is on the PATH, which lets the tests skip instead
// of fail on a machine without it.
bool have(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The error output and the exit status are dropped. A command that fails gives empty or partial
// text, which the callers notice when they look for their lines.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    ::pclose(p);
    return out;
}

// Runs of blanks count as one separator, so the column padding of the tools does not matter, but a
// comma stays on its number.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// The line of `out` that starts with `prefix`.
std::string line_of(const std::string& out, const std::string& prefix) {
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0) return l;
    return {};
}

struct Expected {
    // Numbers 1 to 4 are the entries of the MBR; logical drives count from 5, whatever entries are
    // empty.
    int number;
    // A cylinder is 2048 sectors here. Partition 1 starts at 32 and has 10240 - 32 = 10208
    // sectors, so it ends right before the extended partition at 10240.
    uint32_t start, size;
    const char* type;
};

// The four partitions of the fixture, as LBA start, sectors and type.
const Expected kPartitions[] = {
    {1, 32, 5 * 2048 - 32, "6"},
    {2, 5 * 2048, 15 * 2048, "5"},
    {5, 5 * 2048 + 32, 7 * 2048 - 32, "6"},
    {6, 12 * 2048 + 32, 8 * 2048 - 32, "4"},
};

class ReadBack : public ::testing::Test {
protected:
    // The disk must be installed and the drive and table set before write_part, which puts them on
    // the image that the tools then read.
    void SetUp() override {
        disks_ = rig_.blank_disks({20});
        rig_.install(disks_);
        active_drive = 0x80;
        set_table(four_partitions());
        write_part();
    }
    dtest::Rig rig_;
    std::vector<dtest::DiskSpec> disks_;
};

TEST_F(ReadBack, SfdiskDumpListsEveryEntry) {
    if (!have("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    const std::string& img = disks_[0].path;
    const std::string out = run("sfdisk --dump " + img);
    ASSERT_NE(line_of(out, "label: dos"), "") << out;
    for (const Expected& e : kPartitions) {
        SCOPED_TRACE(e.number);
        const std::string l = line_of(out, img + std::to_string(e.number) + " :");
        const auto w = words(l);  // name : start= N, size= N, type=T
        // The blank after "start=" and "size=" makes each number a word of its own: name, colon,
        // two such pairs and the type are seven words.
        ASSERT_EQ(w.size(), 7u) << out;
        EXPECT_EQ(w[3], std::to_string(e.start) + ",") << l;
        EXPECT_EQ(w[5], std::to_string(e.size) + ",") << l;
        EXPECT_EQ(w[6], std::string("type=") + e.type) << l;
    }
    // The blank after the number ends the match there, so that 3 could not match an entry 30.
    EXPECT_EQ(line_of(out, img + "3 "), "") << "entries 3 and 4 of the MBR are empty";
    EXPECT_EQ(line_of(out, img + "7 "), "") << "the chain ends after two logical drives";
}

TEST_F(ReadBack, FdiskListsEveryEntryWithItsEnd) {
    if (!have("fdisk")) GTEST_SKIP() << "fdisk is not installed";
    const std::string& img = disks_[0].path;
    const std::string out = run("fdisk -l " + img);
    for (const Expected& e : kPartitions) {
        SCOPED_TRACE(e.number);
        const auto w = words(line_of(out, img + std::to_string(e.number) + " "));
        // The type's name at the end may be several words, so there is only a lower bound. The
        // indexes count on entries without a boot mark, which would add a word.
        ASSERT_GE(w.size(), 6u) << out;  // Device Start End Sectors Size Id Type
        EXPECT_EQ(w[1], std::to_string(e.start));
        // The end is the last sector inside the partition: 32 + 10208 - 1 = 10239 for the first.
        EXPECT_EQ(w[2], std::to_string(e.start + e.size - 1));
        EXPECT_EQ(w[3], std::to_string(e.size));
        EXPECT_EQ(w[5], e.type);
    }
}

}  // namespace
