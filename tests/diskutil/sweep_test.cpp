// Create, Delete and the quick format as whole runs of the built launcher,
// with the power cut after every sector they write and with every sector
// write failing in turn. Each disk left behind is read from outside: by
// sfdisk, and by a chain walk of the test's own.
#include <sys/wait.h>
#include <unistd.h>

#include "tests/diskutil/ops_fixture.h"

using namespace otest;

namespace {

const std::string kDiskutil = DOSPC_BINARY_DIR "/host/diskutil";

// A small disk, so that a sweep is a few hundred runs of a few milliseconds:
// 40 cylinders of 8 heads, 32 sectors (1 MB is 8 cylinders).
constexpr int kCyls = 40, kHeadsSw = 8, kSectorsSw = 32;
constexpr uint32_t kDiskSectors = kCyls * kHeadsSw * kSectorsSw;
const std::string kGeometry = ":40,8,32";

using Image = std::vector<uint8_t>;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every sector distinct (its LBA over a fill of 5Ah), so a stray write shows.
Image pattern_disk() {
    Image d(size_t{kDiskSectors} * 512, 0x5A);
    for (uint32_t lba = 0; lba < kDiskSectors; ++lba) le32_put(d.data() + size_t{lba} * 512, lba);
    return d;
}

bool same_sector(const Image& a, const Image& b, uint32_t lba) {
    return std::memcmp(a.data() + size_t{lba} * 512, b.data() + size_t{lba} * 512, 512) == 0;
}

struct Outcome {
    int status = -1;
    std::string out;     // what the launcher wrote on stdout and stderr
    std::string screen;  // the screen at the end of the run
    Image disk;
};

// One launcher run on a copy of `disk`.
class Launch {
public:
    Outcome run(const Image& disk, const std::string& keys, const std::string& fault = "") {
        const std::string img = dir_.file("d.img"), script = dir_.file("keys.txt");
        std::ofstream(img, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
        std::ofstream(script, std::ios::trunc) << keys << '\n';
        // A default machine of its own: runs in parallel would find its tape locked.
        const std::string cmd = "DOSPC_HOME=" + dir_.file("home") + " " + kDiskutil + " --scsi-disk " + img + kGeometry + " --keys " + script + " --screen " +
                                dir_.file("screen.txt") + " " + fault + " >" + dir_.file("out.txt") + " 2>&1";
        const int rc = std::system(cmd.c_str());
        Outcome r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = slurp(dir_.file("out.txt"));
        r.screen = slurp(dir_.file("screen.txt"));
        r.disk = image(img);
        return r;
    }
    std::string path() const { return dir_.file("d.img"); }

private:
    TempDir dir_;
};

// The table sectors of a disk as every other system follows them: the MBR,
// then the EBRs from the start of the extended partition on, each link
// counted from that start. `fault` says why the walk stopped short.
struct Chain {
    std::vector<uint32_t> tables;
    std::string fault;
};

Chain walk(const Image& d) {
    Chain c;
    const auto sig = [&](uint32_t lba) { return d[size_t{lba} * 512 + 510] == 0x55 && d[size_t{lba} * 512 + 511] == 0xAA; };
    if (!sig(0)) return c;  // unpartitioned
    c.tables.push_back(0);
    uint32_t ext = 0;
    for (int e = 0; e < 4; ++e) {
        const uint8_t* p = d.data() + 0x1BE + 16 * e;
        if (p[4] == 0x05) ext = le32_get(p + 8);
    }
    for (uint32_t at = ext; at != 0;) {
        if (at >= kDiskSectors || c.tables.size() > 64) {
            c.fault = "a link leaves the disk or runs in a circle at " + std::to_string(at);
            return c;
        }
        if (!sig(at)) {
            // The first EBR may be a bare start of an extended partition
            // with no logical drive yet, but then nothing may link to it.
            c.fault = "no table at EBR " + std::to_string(at);
            return c;
        }
        c.tables.push_back(at);
        const uint8_t* link = d.data() + size_t{at} * 512 + 0x1BE + 16;
        at = link[4] == 0x05 ? ext + le32_get(link + 8) : 0;
    }
    return c;
}

using PartSet = std::set<std::tuple<uint32_t, uint32_t, std::string>>;

// sfdisk's reading of a disk as a set, or why it could not read it.
PartSet sfdisk_set(const std::string& path, std::string* fault) {
    std::string raw;
    int status = 0;
    raw = run_cmd("sfdisk --dump " + path, &status);
    PartSet s;
    for (const auto& [n, p] : sfdisk_parts(path)) s.insert({p.start, p.size, p.type});
    if (status != 0 || raw.find("sfdisk:") != std::string::npos) *fault = raw;
    return s;
}

std::string show(const PartSet& s) {
    std::ostringstream o;
    for (const auto& [start, size, type] : s) o << "{" << start << " " << size << " " << type << "} ";
    return o.str();
}

enum class Order { Backwards, Forwards };

struct Scenario {
    const char* name;
    std::vector<std::string> setup;  // runs that lay the disk out first
    std::string keys;                // the operation; the script ends with it
    Order order;                     // of the table sector writes, by LBA
    size_t old_parts, new_parts;     // sfdisk's count before and after
};

// What the disk looks like before and after the operation run without a
// fault, and what any run of it may change.
struct Reference {
    Image before, after;
    PartSet old_set, new_set;
    std::set<uint32_t> tables;   // table sectors of either chain
    std::set<uint32_t> allowed;  // those and the fills of partitions made
    uint64_t writes = 0;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class DiskSweep : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        if (access(kDiskutil.c_str(), X_OK) != 0) GTEST_SKIP() << kDiskutil << " is not built";
        if (!have("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    }

    Reference reference(const Scenario& sc) {
        Reference ref;
        Image disk = pattern_disk();
        for (const std::string& keys : sc.setup) {
            const Outcome r = launch_.run(disk, keys + " F9 Alt-F10");
            EXPECT_EQ(r.status, 0) << keys << "\n" << r.out << r.screen;
            disk = r.disk;
        }
        // Only the tables of the setup stay: what it filled goes back to
        // the pattern, so that every fill of this run shows as a change.
        const Image fresh = pattern_disk();
        const std::vector<uint32_t> kept = walk(disk).tables;
        ref.before = fresh;
        for (uint32_t lba : kept)
            std::memcpy(ref.before.data() + size_t{lba} * 512, disk.data() + size_t{lba} * 512, 512);
        std::string fault;
        ref.old_set = parts_of(ref.before, &fault);
        EXPECT_EQ(fault, "");
        const Outcome r = launch_.run(ref.before, sc.keys, "--disk-power-off 1000000");
        EXPECT_EQ(r.status, 124) << r.out;
        unsigned long long n = 0;
        const size_t at = r.out.find("not reached: ");
        EXPECT_NE(at, std::string::npos) << r.out;
        if (at != std::string::npos) n = std::stoull(r.out.substr(at + 13));
        ref.writes = n;
        ref.after = r.disk;
        ref.new_set = parts_of(ref.after, &fault);
        EXPECT_EQ(fault, "");
        EXPECT_EQ(ref.old_set.size(), sc.old_parts) << show(ref.old_set);
        EXPECT_EQ(ref.new_set.size(), sc.new_parts) << show(ref.new_set);

        for (const Image* d : {&ref.before, &ref.after})
            for (uint32_t lba : walk(*d).tables) ref.tables.insert(lba);
        ref.tables.insert(0);
        ref.allowed = ref.tables;
        for (const auto& p : ref.new_set) {
            const auto& [start, size, type] = p;
            if (type == "5" || ref.old_set.count(p)) continue;
            for (uint32_t lba : fill_of(start, size)) {
                EXPECT_TRUE(all_f6(ref.after, lba)) << "fill of the partition at " << start << ", sector " << lba;
                ref.allowed.insert(lba);
            }
        }
        for (uint32_t lba : changed(ref.before, ref.after))
            EXPECT_TRUE(ref.allowed.count(lba)) << "the run without a fault wrote sector " << lba;
        return ref;
    }

    PartSet parts_of(const Image& d, std::string* fault) {
        std::ofstream(probe_.file("p.img"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
        PartSet s = sfdisk_set(probe_.file("p.img"), fault);
        // A disk whose MBR has lost its signature is unpartitioned, and
        // sfdisk says so; that is a reading, not a failure.
        if (!(d[510] == 0x55 && d[511] == 0xAA) && s.empty()) fault->clear();
        return s;
    }

    // What must hold for any disk a run leaves: sfdisk reads it, the chain
    // reaches only table sectors of the old or the new layout, every sector
    // holds its old or its new bytes, every partition is there in its old or
    // its new state and those the operation keeps are all there.
    void check_disk(const Reference& ref, const Image& d) {
        std::string fault;
        const PartSet now = parts_of(d, &fault);
        EXPECT_EQ(fault, "") << "sfdisk cannot read the disk";
        const Chain c = walk(d);
        EXPECT_EQ(c.fault, "");
        for (uint32_t lba : c.tables) EXPECT_TRUE(ref.tables.count(lba)) << "the chain reaches sector " << lba;
        for (uint32_t lba = 0; lba < kDiskSectors; ++lba)
            if (!same_sector(d, ref.before, lba) && !same_sector(d, ref.after, lba))
                ADD_FAILURE() << "sector " << lba << " holds neither its old nor its new bytes";
        for (const auto& p : now)
            EXPECT_TRUE(ref.old_set.count(p) || ref.new_set.count(p)) << "a partition of neither state: " << show({p});
        for (const auto& p : ref.old_set)
            if (ref.new_set.count(p)) {
                EXPECT_TRUE(now.count(p)) << "a partition the operation keeps is gone: " << show({p});
            }
    }

    Launch launch_;
    TempDir probe_;
};

TEST_P(DiskSweep, EveryWrittenSectorFailsOrLosesThePower) {
    const Scenario& sc = GetParam();
    const Reference ref = reference(sc);
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(ref.writes, 0u);

    Image prev = ref.before;  // the disk right after write n - 1
    std::vector<uint32_t> table_writes;
    for (uint64_t n = 1; n <= ref.writes; ++n) {
        SCOPED_TRACE(testing::Message() << sc.name << ", disk write " << n << " of " << ref.writes);
        const std::string at = std::to_string(n);

        // The power goes right after write n: exactly that one sector is new.
        const Outcome cut = launch_.run(ref.before, sc.keys, "--disk-power-off " + at);
        EXPECT_EQ(cut.status, 4) << cut.out;
        EXPECT_NE(cut.out.find("power cut after disk write " + at + " "), std::string::npos) << cut.out;
        check_disk(ref, cut.disk);
        const std::set<uint32_t> step = changed(prev, cut.disk);
        ASSERT_LE(step.size(), 1u) << "one sector a write";
        // A table sector written again with the bytes it had shows no change.
        const bool table = step.empty() || ref.tables.count(*step.begin());
        if (table && !step.empty()) table_writes.push_back(*step.begin());

        // Write n fails instead.
        const Outcome failed = launch_.run(ref.before, sc.keys, "--disk-write-fault " + at);
        EXPECT_EQ(failed.status, 124) << "the program waits for the next key\n" << failed.out;
        EXPECT_EQ(failed.out.find("not reached"), std::string::npos) << failed.out;
        check_disk(ref, failed.disk);
        const bool told = failed.screen.find(MsgPtr[93]) != std::string::npos;
        if (table) {
            // The failed table write is shown, and is the last write: also
            // when the message is taken and the program goes on to Quit.
            EXPECT_TRUE(told) << failed.screen;
            const Outcome on = launch_.run(ref.before, sc.keys + " Enter F9 Alt-F10", "--disk-write-fault " + at);
            EXPECT_EQ(on.status, 0) << on.out << on.screen;
            EXPECT_TRUE(changed(prev, on.disk).empty()) << "a sector written after the failed table write";
        } else {
            // A partition start that could not be filled stops nothing: the
            // rest of its run of four is unwritten, every other sector as
            // the run without a fault leaves it.
            EXPECT_FALSE(told) << failed.screen;
            EXPECT_NE(failed.screen.find(MsgPtr[36] + 5), std::string::npos) << "back at the main menu\n" << failed.screen;
            const uint32_t lba = *step.begin();
            for (uint32_t d : changed(ref.after, failed.disk))
                EXPECT_TRUE(d >= lba && d < lba + 4) << "sector " << d << " after the failed fill of " << lba;
            EXPECT_FALSE(same_sector(failed.disk, ref.after, lba)) << "the failed sector was written";
        }
        prev = cut.disk;
        if (HasFailure()) return;  // one point's report is enough to go on
    }
    EXPECT_TRUE(changed(prev, ref.after).empty()) << "the last cut leaves the disk as the run without a fault";
    std::vector<uint32_t> ordered = table_writes;
    if (sc.order == Order::Backwards) std::sort(ordered.rbegin(), ordered.rend());
    else std::sort(ordered.begin(), ordered.end());
    EXPECT_EQ(table_writes, ordered) << "the order of the table sector writes";
    EXPECT_EQ(std::set<uint32_t>(table_writes.begin(), table_writes.end()).size(), table_writes.size())
        << "each table sector written once";
}

// The setups make a primary C: and the logical drives D:, E: and F: of 1 MB,
// 1 MB and the rest (cylinders 0-7, 8-15, 16-23, 24-39).
const std::string kFourDrives = "F3 \"1\" Enter \"1\" Enter \"1\" Enter Enter Enter";

INSTANTIATE_TEST_SUITE_P(
    Operations, DiskSweep,
    testing::Values(
        // Primary, extended and two logical drives on a blank disk: the
        // first EBR goes out before the MBR that reaches it.
        Scenario{"CreateOnABlankDisk", {}, "F3 \"1\" Enter \"1\" Enter Enter Enter", Order::Backwards, 0, 4},
        // A logical drive in the hole E: left: its EBR before the link to it.
        Scenario{"CreateInAHole", {kFourDrives, "F4 E Enter F9 Enter"}, "F3 Enter Enter", Order::Backwards, 4, 5},
        // Two logical drives removed in one screen: the links that pass
        // them before their EBRs.
        Scenario{"DeleteTwoLogicalDrives", {kFourDrives}, "F4 E Enter F Enter F9 Enter", Order::Forwards, 5, 3},
        // Everything removed, the primary last: the wipe of every table.
        Scenario{"DeleteEverything", {kFourDrives}, "F4 F Enter E Enter D Enter C Enter Enter", Order::Forwards, 5, 0},
        Scenario{"QuickFormat", {kFourDrives}, "Alt-F10 Y", Order::Forwards, 5, 0}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
