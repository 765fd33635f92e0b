// tapearc and the launcher keep off each other's tape, and tapearc -x off a
// running machine's drive folders. Each holder is a process of its own, held
// up at a known point with its locks taken: a launcher waiting for its key
// script (a FIFO, opened after every other check), a tapearc writing its
// listing into a pipe nobody reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/tools/tapearc/tapearc_fixture.h"

namespace tapearc {
namespace {

namespace fs = std::filesystem;

// DOSPC_BINARY_DIR is a string literal joined to the rest at compile time. The built programs are
// run from here because a holder must be a process of its own, with its own id for the refusal to
// name.
const std::string kTapeutil = DOSPC_BINARY_DIR "/host/tapeutil";
const std::string kTapearc = DOSPC_BINARY_DIR "/tools/tapearc/tapearc";

// Starts `argv` with its standard output on `out` and its standard error in
// the file `err`.
pid_t start(const std::vector<std::string>& argv, int out, const std::string& err) {
    // The parent returns at once with the child's id, or -1 if fork failed, and has to reap the
    // child itself. The child does not return from this function: it ends in execv or _exit.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDWR);
    // dup2 gives the copies no close-on-exec flag, so the standard streams survive execv even
    // where `out` is a pipe end opened with O_CLOEXEC. The original pipe descriptors close there.
    dup2(null, STDIN_FILENO);
    dup2(out >= 0 ? out : null, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    // The pointers lead into the strings of `argv`, which outlive the call to execv; the null
    // pointer at the end is how execv finds the end of the list.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached if execv fails. _exit skips the exit handlers and stream buffers copied from the
    // test process, which exit would run and flush a second time.
    _exit(127);
}

// Whether process `pid` holds a flock() lock on `path`, as /proc/locks tells.
bool holds_lock(pid_t pid, const std::string& path) {
    // The file is matched by device and inode, as the lock table has no names. A tape the holder
    // has yet to create makes stat fail, which counts as not locked, and the caller asks again.
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return false;
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        // A line reads like "1: FLOCK ADVISORY WRITE 4242 08:01:131 0 EOF". A process still
        // waiting for a lock has "->" where the type is expected, so it is passed over and does
        // not count as a holder.
        std::istringstream f(line);
        std::string n, type, mode, access, who, id;
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        if (!(f >> n >> type >> mode >> access >> who >> id) || type != "FLOCK") continue;
        // The device numbers in the id are hexadecimal and the inode is decimal: 08:01:131 is
        // major 8, minor 1, inode 131.
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &maj, &min, &ino) == 3 && who == std::to_string(pid) &&
            maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino)
            return true;
    }
    return false;
}

// A holder held up with its locks taken until it goes.
class Holder {
public:
    // A launcher on `args`, waiting for its key script.
    static std::unique_ptr<Holder> tapeutil(const fs::path& dir, std::vector<std::string> args) {
        // The constructor is private, so std::make_unique could not call it.
        auto h = std::unique_ptr<Holder>(new Holder(dir));
        const std::string fifo = (dir / "keys.fifo").string();
        // The cases of a test share one folder, so from the second launcher on the FIFO is already
        // there and is used again; the failure of mkfifo then does not matter.
        mkfifo(fifo.c_str(), 0600);
        args.insert(args.begin(), kTapeutil);
        args.insert(args.end(), {"--keys", fifo});
        h->pid_ = start(args, -1, h->err_);
        // Opening a FIFO for writing without blocking fails until somebody has it open for
        // reading, so success proves the launcher got as far as its key script. It then stays
        // there, as nothing is written while fifo_ is open. O_CLOEXEC keeps programs started later
        // from holding the write end open too.
        h->wait_until([&] {
            h->fifo_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // taken once the launcher reads
            return h->fifo_ >= 0;
        });
        return h;
    }
    // tapearc on `args`, its output into a pipe that fills, `held` locked.
    static std::unique_ptr<Holder> tapearc(const fs::path& dir, std::vector<std::string> args, const std::string& held) {
        auto h = std::unique_ptr<Holder>(new Holder(dir));
        int p[2];
        // A holder without a process is returned if there is no pipe; holding() is false, and the
        // test stops on that.
        if (pipe2(p, O_CLOEXEC) != 0) return h;
        // The pipe has to be smaller than the listing. The 2000 names of BIG make about 21,000
        // bytes, which would fit into the usual 64 KiB, and tapearc would then finish and give up
        // its locks.
        fcntl(p[1], F_SETPIPE_SZ, 4096);
        args.insert(args.begin(), kTapearc);
        h->pid_ = start(args, p[1], h->err_);
        // The test must not keep the write end, or the read loop in the destructor would not see
        // the end of the output once tapearc is gone.
        close(p[1]);
        h->out_ = p[0];
        h->wait_until([&] { return holds_lock(h->pid_, held); });
        return h;
    }
    // Lets the process go on first and reaps it after that; waiting before the FIFO is closed or
    // the pipe drained would block for good. Reading to the end lets tapearc finish its work,
    // where closing the pipe early would end it with SIGPIPE.
    ~Holder() {
        if (fifo_ >= 0) close(fifo_);  // the launcher reads an empty script and ends
        if (out_ >= 0) {
            char buf[65536];
            while (read(out_, buf, sizeof buf) > 0) {}
            close(out_);
        }
        if (pid_ > 0) {
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    // False if the process ended early, did not reach its point within 60 seconds or was not
    // started. Tests check it before they ask for the locked file.
    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }
    std::string err() const { return read_file(err_); }

private:
    explicit Holder(const fs::path& dir) : err_((dir / "holder.err").string()) {}
    template <class F>
    void wait_until(F ready) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status;
        // With WNOHANG, waitpid gives 0 while the child runs. Another result means it has been
        // reaped or cannot be waited for, so pid_ is reset below and the destructor does not wait
        // again.
        while (std::chrono::steady_clock::now() < until && waitpid(pid_, &status, WNOHANG) == 0) {
            if (ready()) {
                holding_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pid_ = -1;  // gone, or stuck: either way the test fails on holding()
    }
    pid_t pid_ = -1;
    int fifo_ = -1, out_ = -1;
    std::string err_;
    bool holding_ = false;
};

// Sets up one tape with two volumes, BIG of 2000 small files and DISK of a floppy image, and the
// folders the holders and askers use. `d` is declared first because the other members take their
// paths from it.
struct Locks : ::testing::Test {
    TempDir d;
    std::string tape = d / "t.tap", fresh = d / "fresh.tap", no_keys = d.write("no_keys.txt", "");
    // 160 KiB is one of the floppy sizes tapearc accepts without a geometry.
    std::string floppy = d.write("f.img", std::string(160 * 1024, 'f'));
    fs::path src = d.path / "src";
    void SetUp() override {
        // Enough files that a verbose listing or extraction fills the pipe.
        for (int i = 0; i < 2000; ++i) put_file(src / ("F" + std::to_string(i) + ".TXT"), "x");
        // BIG has to come first: -c starts the tape again, while the -r below adds DISK behind it.
        const Ran c = tapearc({"-c", "-f", tape, "-V", "BIG", "-C", src.string()});
        ASSERT_EQ(c.status, 0) << c.err;
        const Ran i = tapearc({"-r", "-f", tape, "-V", "DISK", "--image", floppy});
        ASSERT_EQ(i.status, 0) << i.err;
        for (const char* f : {"h", "a", "x", "x/sub"}) fs::create_directories(d.path / f);
    }
    // A launcher's run on files of its own but for those in `args`.
    std::vector<std::string> machine(const std::string& name, std::vector<std::string> args) {
        // Disk image, tape and C: folder are named after the machine, so a holder "h" and an asker
        // "a" share just what `args` gives both. Otherwise a refusal could be about the wrong
        // file.
        args.insert(args.end(), {"--scsi-disk", d / (name + ".img")});
        if (std::find(args.begin(), args.end(), "--tape") == args.end()) args.insert(args.end(), {"--tape", d / (name + ".tap")});
        args.insert(args.end(), {"--drive", "C=" + (d / name)});
        return args;
    }
    // The launcher asking: its status and standard error.
    Ran tapeutil(const std::vector<std::string>& args) {
        // The empty key script makes a launcher that is not refused end by itself. Its standard
        // output goes to /dev/null, so `out` stays empty, and a status of -1 means it did not exit
        // normally.
        std::vector<std::string> argv = {kTapeutil};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--keys", no_keys});
        const pid_t pid = start(argv, -1, d / "asker.err");
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", read_file(d / "asker.err")};
    }
};

TEST_F(Locks, TapearcAndTheLauncherKeepOffEachOthersTape) {
    // The refusal names the holder's folder by its resolved path, which differs from d / "x" where
    // the test folder is reached through a link.
    const std::string real_x = fs::canonical(d.path / "x").string();
    enum class Asker { Tapearc, Tapeutil };
    struct Case {
        const char* what;
        // A function, so the holder starts when its case's turn comes and not while the table is
        // built.
        std::function<std::unique_ptr<Holder>()> hold;
        const char* holder;
        Asker asker;
        std::vector<std::string> asks;
        std::string refused;  // what the refusal names before ": in use by"; empty: allowed
    };
    const Case cases[] = {
        {"tapeutil holds, tapearc lists", [&] { return Holder::tapeutil(d.path, machine("h", {"--tape", tape})); },
         "tapeutil", Asker::Tapearc, {"-t", "-f", tape}, tape},
        {"tapeutil holds, tapearc rewrites", [&] { return Holder::tapeutil(d.path, machine("h", {"--tape", tape})); },
         "tapeutil", Asker::Tapearc, {"-c", "-f", tape, "-V", "NEW", "-C", src.string()}, tape},
        {"tapeutil holds, tapeutil asks", [&] { return Holder::tapeutil(d.path, machine("h", {"--tape", tape})); },
         "tapeutil", Asker::Tapeutil, machine("a", {"--tape", tape}), tape},
        {"tapearc lists, tapearc lists", [&] { return Holder::tapearc(d.path, {"-tvf", tape}, tape); }, "tapearc",
         Asker::Tapearc, {"-t", "-f", tape}, ""},
        {"tapearc lists, tapearc compares", [&] { return Holder::tapearc(d.path, {"-tvf", tape}, tape); }, "tapearc",
         Asker::Tapearc, {"-d", "-f", tape, "-C", src.string(), "BIG"}, ""},
        {"tapearc lists, tapearc appends", [&] { return Holder::tapearc(d.path, {"-tvf", tape}, tape); }, "tapearc",
         Asker::Tapearc, {"-r", "-f", tape, "-V", "MORE", "-C", src.string()}, tape},
        {"tapearc lists, tapeutil asks", [&] { return Holder::tapearc(d.path, {"-tvf", tape}, tape); }, "tapearc",
         Asker::Tapeutil, machine("a", {"--tape", tape}), tape},
        {"tapearc writes, tapearc lists",
         [&] { return Holder::tapearc(d.path, {"-cvf", fresh, "-V", "NEW", "-C", src.string()}, fresh); }, "tapearc",
         Asker::Tapearc, {"-t", "-f", fresh}, fresh},
        {"tapearc writes, tapeutil asks",
         [&] { return Holder::tapearc(d.path, {"-cvf", fresh, "-V", "NEW", "-C", src.string()}, fresh); }, "tapearc",
         Asker::Tapeutil, machine("a", {"--tape", fresh}), fresh},
        // A disk image is held as the tape is.
        {"tapeutil has the image, tapearc extracts over it",
         [&] { return Holder::tapeutil(d.path, machine("h", {"--bios-disk", "00=" + floppy})); }, "tapeutil",
         Asker::Tapearc, {"-x", "-f", tape, "--image", floppy, "DISK"}, floppy},
        {"tapeutil has the image, tapearc reads it",
         [&] { return Holder::tapeutil(d.path, machine("h", {"--bios-disk", "00=" + floppy})); }, "tapeutil",
         Asker::Tapearc, {"-d", "-f", tape, "--image", floppy, "DISK"}, floppy},
        // Drive folders.
        {"tapeutil has the folder, tapearc extracts into it",
         [&] { return Holder::tapeutil(d.path, machine("h", {"--drive", "D=" + (d / "x")})); }, "tapeutil",
         Asker::Tapearc, {"-x", "-f", tape, "-C", d / "x", "BIG"}, d / "x"},
        {"tapeutil has the folder around, tapearc extracts inside",
         [&] { return Holder::tapeutil(d.path, machine("h", {"--drive", "D=" + (d / "x")})); }, "tapeutil",
         Asker::Tapearc, {"-x", "-f", tape, "-C", d / "x/sub", "BIG"}, d / "x/sub" + ": inside " + real_x + ","},
        {"tapearc extracts, tapeutil asks for the folder",
         [&] { return Holder::tapearc(d.path, {"-xvf", tape, "-C", d / "x", "BIG"}, d / "x"); }, "tapearc",
         Asker::Tapeutil, machine("a", {"--drive", "D=" + (d / "x")}), d / "x"},
        {"tapearc extracts, tapearc extracts there too",
         [&] { return Holder::tapearc(d.path, {"-xvf", tape, "-C", d / "x", "BIG"}, d / "x"); }, "tapearc",
         Asker::Tapearc, {"-x", "-f", tape, "-C", d / "x", "BIG"}, d / "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = read_file(tape);
        Ran r;
        std::string holder_pid;
        {
            // The block ends the holder before the tape is read again and before the next case
            // starts. Its process id is copied out first, as the messages below need it.
            const auto h = c.hold();
            ASSERT_TRUE(h->holding()) << h->err();
            holder_pid = std::to_string(h->pid());
            r = c.asker == Asker::Tapearc ? tapearc(c.asks) : tapeutil(c.asks);
        }
        const std::string name = c.asker == Asker::Tapearc ? "tapearc" : "tapeutil";
        // Listing and comparing just read the tape, so they share it with another reader.
        if (c.refused.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        // Most refusals read "PATH: in use by process N". The one for a folder inside a held
        // folder already ends in a comma, as in "x/sub: inside x, in use by process N", so a blank
        // follows instead of a colon.
        const std::string sep = c.refused.back() == ',' ? " " : ": ";
        EXPECT_EQ(r.err, name + ": " + c.refused + sep + "in use by process " + holder_pid + " (" + c.holder +
                             "), which holds it locked\n");
        EXPECT_TRUE(read_file(tape) == before) << "the tape changed";
    }
}

}  // namespace
}  // namespace tapearc
