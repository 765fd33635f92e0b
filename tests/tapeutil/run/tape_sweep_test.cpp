// Backup, restore and verify as whole runs of the built tapeutil, with every
// tape command in turn failing as each fault the drive can give, and with the
// power cut after it. What each run leaves is read from outside: the tape by
// a reader of the test's own, the restored files against their sources.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tap_reader.h"

namespace {

namespace fs = std::filesystem;

const std::string kTapeutil = DOSPC_BINARY_DIR "/host/tapeutil";

using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
std::string slurp(const fs::path& p) {
    const Bytes b = read_bytes(p);
    return {b.begin(), b.end()};
}
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// ---- The tape as another reader sees it ---------------------------------
//
// The tape's objects come from the tests' own .tap reader. A volume is a
// header block (4Ah 62h in its last two bytes, the name at 8), then for each
// file a record block (size at 26, name at 30, directory at 44) and the
// blocks of its data, then a filemark. Whatever follows a broken frame is
// not read.

struct Entry {
    std::string directory, name;
    Bytes data;
    bool whole;  // every data block is on the tape
};

struct Volume {
    std::string name;
    std::vector<Entry> entries;
    std::vector<Bytes> blocks;  // as they stand, the header first
    bool closed = false;        // ended by its filemark
};

std::string text_at(const Bytes& b, size_t at, size_t size) {
    std::string s;
    for (size_t i = at; i < at + size && i < b.size() && b[i] != 0; ++i) s += static_cast<char>(b[i]);
    return s;
}

std::vector<Volume> read_volumes(const fs::path& tap) {
    std::vector<Volume> vols;
    Volume* v = nullptr;
    for (const taptest::TapObject& o : taptest::read_tap(tap.string())) {
        if (o.filemark) {
            if (v) v->closed = true;
            v = nullptr;
            continue;
        }
        const Bytes& block = o.data;
        if (!v) {
            if (block.size() != 512 || block[510] != 0x4A || block[511] != 0x62) break;  // not a volume: stop reading
            vols.push_back({text_at(block, 8, 14), {}, {}, false});
            v = &vols.back();
        }
        v->blocks.push_back(block);
    }
    for (Volume& vol : vols) {
        for (size_t b = 1; b < vol.blocks.size();) {
            const Bytes& rec = vol.blocks[b++];
            if (rec.size() != 512) break;
            Entry e{text_at(rec, 44, 128), text_at(rec, 30, 13), {}, false};
            const uint32_t size = le32(&rec[26]);
            const size_t need = (size + 511) / 512;
            for (size_t i = 0; i < need && b < vol.blocks.size(); ++i, ++b)
                e.data.insert(e.data.end(), vol.blocks[b].begin(), vol.blocks[b].end());
            e.whole = e.data.size() >= need * 512;
            e.data.resize(std::min<size_t>(e.data.size(), size));
            vol.entries.push_back(e);
        }
    }
    return vols;
}

// ---- Runs ----------------------------------------------------------------

const char* const kTapeErrors[] = {
    "No sense.",       "Recovered error.", "Not ready.",   "Medium error.",   "Hardware error.",
    "Illegal request.", "Unit attention",  "Data protect.", "Blank check.",   "Aborted command.",
    "Volume overflow.", "Unknown error.",  "Illegal tape format.", "Volume name not found.",
    "File incomplete on tape.",
    "No tape drive attached.",  // a fault on the INQUIRY of start-up
};

struct Outcome {
    int status = -1;
    bool crashed = false;
    std::string out, screen;

    bool shows(const std::string& s) const { return screen.find(s) != std::string::npos; }
    bool error_shown() const {
        for (const char* e : kTapeErrors)
            if (shows(e)) return true;
        return false;
    }
    // The number in "N<what>", or -1 when the line is not on the screen.
    int count(const std::string& what) const {
        std::smatch m;
        if (!std::regex_search(screen, m, std::regex("([0-9]+)" + what))) return -1;
        return std::stoi(m[1]);
    }
    int lines(const std::string& text) const {
        int n = 0;
        for (size_t at = screen.find("║ " + text + " "); at != std::string::npos;
             at = screen.find("║ " + text + " ", at + 1))
            ++n;
        return n;
    }
};

// The trees: C:\OLD goes into VOL0, the volume already on the tape;
// C:\NEW (an empty file, one of 700 bytes, one of 1,500) is what the swept
// backup writes as VOL1, and what restore and verify read back.
struct SourceFile {
    const char* name;
    size_t size;
};
const SourceFile kNew[] = {{"EMPTY.TXT", 0}, {"N1.BIN", 700}, {"N2.BIN", 1500}};
const SourceFile kOld[] = {{"O1.TXT", 9}, {"O2.BIN", 1200}};

Bytes content(const std::string& name, size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(name[0] * 31 + i * 7 + i / 251);
    return b;
}

const std::string kBackupOld = "b f p \"\\OLD\" Enter v \"VOL0\" Enter a n Esc g Y Enter";
const std::string kAppendNew = "b f p \"\\NEW\" Enter v \"VOL1\" Enter a y Esc g";
const std::string kNewTape = "b f p \"\\NEW\" Enter v \"VOL1\" Enter a n Esc g Y Enter";
const std::string kAppendMore = "b f p \"\\OLD\" Enter v \"VOL2\" Enter a y Esc g";
const std::string kRestore = "r f d \"D\" Enter p \"\\NEW\" Enter v \"VOL1\" Enter g Y Enter";
const std::string kVerify = "v f p \"\\NEW\" Enter v \"VOL1\" Enter g";

class Bench {
public:
    Bench() {
        dir_ = fs::temp_directory_path() / ("tape_sweep_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "c" / "OLD");
        fs::create_directories(dir_ / "c" / "NEW");
        for (const SourceFile& f : kOld) write_bytes(dir_ / "c" / "OLD" / f.name, content(f.name, f.size));
        for (const SourceFile& f : kNew) write_bytes(dir_ / "c" / "NEW" / f.name, content(f.name, f.size));
    }
    ~Bench() { fs::remove_all(dir_); }

    Outcome run(const Bytes& tape, const std::string& keys, const std::string& fault = "") {
        write_bytes(tap(), tape);
        fs::remove_all(dir_ / "d");
        fs::create_directories(dir_ / "d");
        std::ofstream(dir_ / "keys.txt", std::ios::trunc) << keys << '\n';
        const std::string cmd = "DOSPC_HOME=" + (dir_ / "home").string() + " " + kTapeutil + " --drive C=" + (dir_ / "c").string() + " --drive D=" +
                                (dir_ / "d").string() + " --tape " + tap().string() + " --scsi-disk " +
                                (dir_ / "s.img").string() + ":4,4,17 --keys " + (dir_ / "keys.txt").string() +
                                " --screen " + (dir_ / "screen.txt").string() + " " + fault + " >" +
                                (dir_ / "out.txt").string() + " 2>&1";
        const int rc = std::system(cmd.c_str());
        Outcome o;
        o.crashed = !WIFEXITED(rc);
        o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        o.out = slurp(dir_ / "out.txt");
        o.screen = slurp(dir_ / "screen.txt");
        return o;
    }
    // Commands the drive received in a run without a fault.
    int commands(const Bytes& tape, const std::string& keys) {
        const Outcome o = run(tape, keys, "--tape-power-off 1000000");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(o.out, m, std::regex("not reached: ([0-9]+) command"))) << o.out;
        return m.empty() ? 0 : std::stoi(m[1]);
    }
    fs::path tap() const { return dir_ / "tape.tap"; }
    fs::path restored(const char* name) const { return dir_ / "d" / "NEW" / name; }

private:
    fs::path dir_;
};

struct Fault {
    std::string option;  // the launcher option
    bool power_off;
};

// Every fault at command n, and a hang at the points of `hangs`.
std::vector<Fault> faults_at(int n, const std::vector<int>& hangs) {
    const std::string at = std::to_string(n);
    std::vector<Fault> f;
    for (const char* kind : {"medium", "hardware", "attention", "busy"})
        f.push_back({"--tape-fault " + at + ":" + kind, false});
    f.push_back({"--tape-power-off " + at, true});
    for (int h : hangs)
        if (h == n) f.push_back({"--tape-fault " + at + ":hang", false});
    return f;
}

// The run ended as it must: no crash and no failure of the machine; a run
// that kept its power is back at the menu, waiting for the next key.
void expect_carried_on(const Outcome& o, const Fault& f) {
    EXPECT_FALSE(o.crashed) << o.out;
    if (f.power_off) {
        EXPECT_EQ(o.status, 4) << o.out;
        return;
    }
    EXPECT_EQ(o.status, 124) << o.out << o.screen;
    EXPECT_NE(o.screen.find("READY      ║"), std::string::npos) << "back at the menu\n" << o.screen;
}

void expect_same_volume(const Volume& now, const Volume& before) {
    EXPECT_EQ(now.name, before.name);
    EXPECT_TRUE(now.closed);
    EXPECT_TRUE(now.blocks == before.blocks) << "volume " << before.name << " changed";
}

// The entries of a new volume: whole ones hold their files, in the order
// of the tree; the number of whole ones.
int check_new_volume(const Volume& v, const char* name, const SourceFile* files, size_t count) {
    EXPECT_EQ(v.name, name);
    EXPECT_LE(v.entries.size(), count);
    int whole = 0;
    for (size_t i = 0; i < v.entries.size() && i < count; ++i) {
        const Entry& e = v.entries[i];
        EXPECT_EQ(e.name, files[i].name) << "entry " << i;
        if (!e.whole) {
            EXPECT_EQ(i + 1, v.entries.size()) << "only the last entry may be cut short";
            continue;
        }
        EXPECT_TRUE(e.data == content(files[i].name, files[i].size)) << e.name;
        ++whole;
    }
    return whole;
}

// After any of these runs, one more backup appended behind what is left is
// there whole, and every volume before it that was whole still is.
void expect_append_works(Bench& b, const Bytes& tape, const std::vector<Volume>& before) {
    const Outcome o = b.run(tape, kAppendMore);
    EXPECT_EQ(o.status, 124) << o.out;
    EXPECT_EQ(o.count(" File\\(s\\) backuped."), 2) << o.screen;
    const std::vector<Volume> vols = read_volumes(b.tap());
    ASSERT_FALSE(vols.empty());
    for (size_t i = 0; i + 1 < vols.size() && i < before.size(); ++i)
        if (before[i].closed) expect_same_volume(vols[i], before[i]);
    EXPECT_TRUE(vols.back().closed);
    EXPECT_EQ(check_new_volume(vols.back(), "VOL2", kOld, 2), 2);
}

class TapeSweep : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kTapeutil.c_str(), X_OK) != 0) GTEST_SKIP() << kTapeutil << " is not built";
        // VOL0 on a blank tape, then VOL1 behind it, both without a fault.
        bench_.run({}, kBackupOld);
        one_volume_ = read_bytes(bench_.tap());
        const std::vector<Volume> v0 = read_volumes(bench_.tap());
        ASSERT_EQ(v0.size(), 1u);
        old_ = v0[0];
        ASSERT_EQ(check_new_volume(old_, "VOL0", kOld, 2), 2);
        const Outcome o = bench_.run(one_volume_, kAppendNew);
        ASSERT_EQ(o.count(" File\\(s\\) backuped."), 3) << o.screen;
        two_volumes_ = read_bytes(bench_.tap());
    }

    // Backup of C:\NEW as VOL1 onto the one-volume tape, swept.
    void sweep_backup(const std::string& keys, bool appends) {
        const int n = bench_.commands(one_volume_, keys);
        ASSERT_GT(n, 5);
        const std::vector<int> hangs = {2, n / 2, n};
        for (int at = 1; at <= n; ++at)
            for (const Fault& f : faults_at(at, hangs)) {
                SCOPED_TRACE(f.option + " of " + std::to_string(n));
                const Outcome o = bench_.run(one_volume_, keys, f.option);
                expect_carried_on(o, f);
                const std::vector<Volume> vols = read_volumes(bench_.tap());
                int whole = 0;
                if (appends) {
                    // VOL0 stays as it was; VOL1, if begun, follows it.
                    ASSERT_GE(vols.size(), 1u);
                    expect_same_volume(vols[0], old_);
                    EXPECT_LE(vols.size(), 2u);
                    if (vols.size() == 2) whole = check_new_volume(vols[1], "VOL1", kNew, 3);
                } else if (!vols.empty()) {
                    // Nothing earlier to keep: the old tape as it was, or VOL1 from the start.
                    EXPECT_EQ(vols.size(), 1u);
                    if (vols[0].name == "VOL0") expect_same_volume(vols[0], old_);
                    else whole = check_new_volume(vols[0], "VOL1", kNew, 3);
                }
                const int shown = o.count(" File\\(s\\) backuped.");
                if (shown >= 0) {
                    EXPECT_EQ(shown, whole) << "the count shown is the files whole on tape\n" << o.screen;
                }
                // A medium or hardware fault on a WRITE names the blocks it did
                // not write; they go out once more, so a backup that got as far
                // as its count has every file whole (all of them sit in one WRITE).
                const bool names_its_blocks = f.option.find(":medium") != std::string::npos ||
                                              f.option.find(":hardware") != std::string::npos;
                if (names_its_blocks && shown >= 0) {
                    EXPECT_EQ(shown, 3) << o.screen;
                }
                if (!f.power_off && shown < 3) {
                    EXPECT_TRUE(o.error_shown()) << o.screen;
                }
                expect_append_works(bench_, read_bytes(bench_.tap()), vols);
                if (HasFailure()) return;
            }
    }

    Bench bench_;
    Bytes one_volume_, two_volumes_;
    Volume old_;
};

TEST_F(TapeSweep, BackupAppendedBehindAVolume) { sweep_backup(kAppendNew, true); }

TEST_F(TapeSweep, BackupOnANewTape) { sweep_backup(kNewTape, false); }

TEST_F(TapeSweep, RestoreLeavesNoWrongFileCounted) {
    const int n = bench_.commands(two_volumes_, kRestore);
    ASSERT_GT(n, 5);
    const std::vector<int> hangs = {2, n / 2, n};
    for (int at = 1; at <= n; ++at)
        for (const Fault& f : faults_at(at, hangs)) {
            SCOPED_TRACE(f.option + " of " + std::to_string(n));
            const Outcome o = bench_.run(two_volumes_, kRestore, f.option);
            expect_carried_on(o, f);
            EXPECT_TRUE(read_bytes(bench_.tap()) == two_volumes_) << "restore wrote to the tape";
            int right = 0, wrong = 0;
            for (const SourceFile& s : kNew) {
                if (!fs::exists(bench_.restored(s.name))) continue;
                (read_bytes(bench_.restored(s.name)) == content(s.name, s.size) ? right : wrong) += 1;
            }
            if (f.power_off) continue;  // a file being written when the power went is as DOS left it
            const int shown = o.count(" File\\(s\\) restored.");
            if (shown >= 0) {
                EXPECT_EQ(shown, right) << "the count shown is the files restored right\n" << o.screen;
            }
            if (wrong) {
                EXPECT_TRUE(o.error_shown()) << "a file cut short is removed or reported\n" << o.screen;
            }
            if (shown < 3) {
                EXPECT_TRUE(o.error_shown()) << o.screen;
            }
            if (HasFailure()) return;
        }
}

TEST_F(TapeSweep, VerifyNeverSaysOkForAFileItCouldNotRead) {
    const int n = bench_.commands(two_volumes_, kVerify);
    ASSERT_GT(n, 5);
    // The power cut after command k shows the files found Ok before the
    // program sent k; where that number steps up from k to k + 1, k was the
    // last read of that file.
    std::vector<int> ok_at_cut(static_cast<size_t>(n) + 2, 0);
    for (int at = 1; at <= n; ++at)
        ok_at_cut[static_cast<size_t>(at)] =
            bench_.run(two_volumes_, kVerify, "--tape-power-off " + std::to_string(at)).lines("Ok.");
    ok_at_cut[static_cast<size_t>(n) + 1] = 3;
    const std::vector<int> hangs = {2, n / 2, n};
    int last_reads = 0;
    for (int at = 1; at <= n; ++at)
        for (const Fault& f : faults_at(at, hangs)) {
            SCOPED_TRACE(f.option + " of " + std::to_string(n));
            const Outcome o = bench_.run(two_volumes_, kVerify, f.option);
            expect_carried_on(o, f);
            EXPECT_TRUE(read_bytes(bench_.tap()) == two_volumes_) << "verify wrote to the tape";
            if (f.power_off) continue;
            const int ok = std::max(0, o.count(" File\\(s\\) ok."));
            EXPECT_LE(ok, 3);
            EXPECT_LE(o.lines("Ok."), ok) << o.screen;
            if (ok < 3) {
                EXPECT_TRUE(o.error_shown() || o.shows("Fail.")) << o.screen;
            }
            const size_t k = static_cast<size_t>(at);
            const bool last_read = ok_at_cut[k + 1] > ok_at_cut[k];
            const bool failed = f.option.find(":medium") != std::string::npos ||
                                f.option.find(":hardware") != std::string::npos;
            if (last_read && failed) {
                // The file is the next of the tree: an empty one's last read
                // is its record, and a file never reached is not shown at all.
                ++last_reads;
                EXPECT_LE(ok, ok_at_cut[k]) << "the file whose last read failed is not Ok\n" << o.screen;
                if (kNew[ok_at_cut[k]].size > 0) {
                    EXPECT_TRUE(o.shows("Fail.")) << o.screen;
                }
            }
            if (HasFailure()) return;
        }
    EXPECT_EQ(last_reads, 3 * 2) << "each file's last read, failed both ways";
}

}  // namespace
