// -c and -r decide everything they can before the tape is written: a command
// line that is refused leaves the tape byte for byte as it was, and a host
// error once writing began takes an append back to the tape's old end.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/tools/tapearc/tapearc_fixture.h"

namespace tapearc {
namespace {

namespace fs = std::filesystem;

// A folder with a few files, some that DOS cannot hold as a PATH, and a tape
// of five volumes made from it.
struct FiveVolumes {
    TempDir d;
    fs::path src = d.path / "src";
    std::string tape = d / "t.tap";
    FiveVolumes() {
        put_file(src / "ONE.DAT", "one");
        put_file(src / "DATA/A.TXT", pattern_bytes(700, 1));
        put_file(src / "DATA/SUB/B.TXT", "b");
        put_file(src / "README.TXT", "r");
        put_file(src / "readme.txt", "r");
        put_file(src / "longname.text", "l");
        put_file(src / "OLD.TXT", "o");
        const struct timespec y1979[2] = {{283996800, 0}, {283996800, 0}};
        utimensat(AT_FDCWD, (src / "OLD.TXT").c_str(), y1979, 0);
        fs::create_symlink("/etc", src / "OUT");
        mkfifo((src / "PIPE").c_str(), 0644);
        std::string deep = "DEEP";
        for (int i = 0; i < 7; ++i) deep += "/AAAAAAA" + std::to_string(i);
        fs::create_directories(src / deep);
        for (const char* v : {"V1", "V2", "V3", "V4", "V5"})
            EXPECT_EQ(tapearc({"-r", "-f", tape, "-V", v, "-C", src.string(), "DATA"}).status, 0) << v;
    }
};

TEST(WriteChecks, ARefusedCommandLineLeavesTheTapeAsItWas) {
    FiveVolumes t;
    const std::string before = read_file(t.tape);
    const struct {
        const char* what;
        std::vector<std::string> paths;
        const char* message;
    } cases[] = {
        {"a PATH that does not exist", {"NOPE"}, "NOPE: No such file or directory"},
        {"a good PATH and a mistyped one", {"DATA", "DATA/NOPE.TXT"}, "DATA/NOPE.TXT: No such file or directory"},
        {"a PATH above DIR", {"../src/DATA"}, "../src/DATA: not a path inside the folder"},
        {"an absolute PATH", {"/etc"}, "/etc: not a path inside the folder"},
        {"a name that is not 8.3", {"longname.text"}, "longname.text is not a DOS 8.3 name"},
        {"a name DOS sees as another's", {"readme.txt"}, "differs only in case from README.TXT"},
        {"a file taken for a folder", {"ONE.DAT/X"}, "ONE.DAT is not a folder"},
        {"a link out of DIR", {"OUT"}, "OUT: a symbolic link that leads out of the folder"},
        {"a FIFO", {"PIPE"}, "PIPE: not a regular file or folder"},
        {"a file dated before 1980", {"OLD.TXT"}, "outside 1980 to 2107"},
        {"a folder deeper than DOS can make current",
         {"DEEP/AAAAAAA0/AAAAAAA1/AAAAAAA2/AAAAAAA3/AAAAAAA4/AAAAAAA5/AAAAAAA6"},
         "longer than DOS can make current"},
    };
    for (const char* mode : {"-c", "-r"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << mode << ": " << c.what);
            std::vector<std::string> args = {mode, "-f", t.tape, "-V", "NEW", "-C", t.src.string()};
            args.insert(args.end(), c.paths.begin(), c.paths.end());
            const Ran r = tapearc(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(t.tape + ": nothing written"), std::string::npos) << r.err;
            EXPECT_TRUE(read_file(t.tape) == before) << "the tape is byte for byte as it was";
        }
    }
    // The tape itself named as a PATH, when it lies inside DIR.
    const std::string inside = (t.src / "T.TAP").string();
    fs::copy_file(t.tape, inside);
    for (const char* mode : {"-c", "-r"}) {
        SCOPED_TRACE(mode);
        const Ran r = tapearc({mode, "-f", inside, "-V", "NEW", "-C", t.src.string(), "DATA", "T.TAP"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("T.TAP: the tape itself"), std::string::npos) << r.err;
        EXPECT_TRUE(read_file(inside) == before);
    }
    // A refused -c makes no tape where there was none.
    const std::string fresh = t.d / "fresh.tap";
    EXPECT_EQ(tapearc({"-c", "-f", fresh, "-V", "NEW", "-C", t.src.string(), "NOPE"}).status, 2);
    EXPECT_FALSE(fs::exists(fresh));
}

// What DOS cannot hold inside a folder PATH is left out with a notice; the
// volume is written all the same, and the exit status says something was.
TEST(WriteChecks, WhatDosCannotHoldInsideAPathIsLeftOutAndTheVolumeWritten) {
    FiveVolumes t;
    const Ran r = tapearc({"-r", "-f", t.tape, "-V", "ALL", "-C", t.src.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("longname.text: not a DOS 8.3 name (or a device name), left out"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("nothing written"), std::string::npos) << r.err;
    const Ran l = tapearc({"-t", "-f", t.tape, "ALL"});
    EXPECT_NE(l.out.find("\\DATA\\SUB\\B.TXT"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("   5 ALL"), std::string::npos) << l.out;
}

// The file size limit stands for a full file system: writes past it fail
// with EFBIG (the signal that would end the process is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit l = old_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    struct rlimit old_{};
    sighandler_t old_handler_;
};

TEST(WriteChecks, AHostErrorWhileAppendingTakesTheTapeBackToItsOldEnd) {
    FiveVolumes t;
    put_file(t.src / "BIG.BIN", pattern_bytes(3 << 20, 5));  // more than the writer's buffer
    const std::string before = read_file(t.tape);
    const struct {
        const char* what;
        uint64_t room;  // bytes the file system takes behind the old end
    } cases[] = {{"no room at all", 0}, {"room for the header", 600}, {"room for a part of the data", 2 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ran r;
        {
            FileSizeLimit limit(before.size() + c.room);
            r = tapearc({"-r", "-f", t.tape, "-V", "NEW", "-C", t.src.string(), "BIG.BIN"});
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(t.tape + ": File too large"), std::string::npos) << r.err;
        EXPECT_TRUE(read_file(t.tape) == before) << "the earlier volumes are as they were, and nothing behind them";
    }
    // With room, the same append goes through.
    EXPECT_EQ(tapearc({"-r", "-f", t.tape, "-V", "NEW", "-C", t.src.string(), "BIG.BIN"}).status, 0);
}

}  // namespace
}  // namespace tapearc
