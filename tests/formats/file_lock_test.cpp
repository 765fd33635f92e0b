// Locks taken by two holders. Both live in this process: flock() locks belong
// to the open file, so two opens conflict as two processes would, and the
// refusal names this process.
#include "formats/file_lock.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_dir.h"

namespace {

namespace fs = std::filesystem;
using formats::LockMode;

// The holder as a refusal names it. /proc/self/comm ends in a newline, which is cut off because
// the messages are compared whole.
std::string this_process() {
    std::string comm = read_file("/proc/self/comm");
    return "process " + std::to_string(getpid()) + " (" + comm.substr(0, comm.find('\n')) + ")";
}

TEST(FileLock, AConflictingLockIsRefusedNamingItsHolder) {
    TempDir t;
    const std::string file = t.write("t.tap", "");
    const struct {
        LockMode held, wanted;
        bool taken;
    } cases[] = {
        {LockMode::Shared, LockMode::Shared, true},
        {LockMode::Shared, LockMode::Exclusive, false},
        {LockMode::Exclusive, LockMode::Shared, false},
        {LockMode::Exclusive, LockMode::Exclusive, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.held == LockMode::Shared ? "shared" : "exclusive") + " held, " +
                     (c.wanted == LockMode::Shared ? "shared" : "exclusive") + " wanted");
        // Two separate opens are needed: a descriptor made with dup() would share the first one's
        // flock() lock and never conflict with it.
        const int holder = ::open(file.c_str(), O_RDONLY), asker = ::open(file.c_str(), O_RDONLY);
        std::string error;
        ASSERT_TRUE(formats::lock_file(holder, file, c.held, error)) << error;
        EXPECT_EQ(formats::lock_file(asker, file, c.wanted, error), c.taken);
        EXPECT_EQ(error, c.taken ? "" : file + ": in use by " + this_process() + ", which holds it locked");
        ::close(asker);
        ::close(holder);
    }
}

// t has to stay the first member, since the paths after it are built from it. SetUp gives x two
// subfolders side by side, sub and a, and a link that leads to x.
struct Folders : ::testing::Test {
    TempDir t;
    std::string x = t / "x", sub = t / "x/sub", a = t / "x/a", link = t / "link";
    void SetUp() override {
        fs::create_directories(sub);
        fs::create_directories(a);
        fs::create_directory_symlink(x, link);
    }
    // Refusals give the holder's folder by its canonical path, while the folder asked for keeps
    // the spelling it was given. The two differ when a link is on the way.
    static std::string real(const std::string& p) { return fs::canonical(p).string(); }
};

// Conflicts are expected from lock() and not from add(), which has to succeed even for a folder
// the holder already has. Folders side by side must pass although both lie inside x.
TEST_F(Folders, TheSameFolderOrOneInsideTheOtherIsRefused) {
    const std::string in_use = "in use by " + this_process() + ", which holds it locked";
    const struct {
        const char* what;
        std::vector<std::string> held, asked;
        std::string refusal;  // empty: taken
    } cases[] = {
        {"same folder", {x}, {x}, x + ": " + in_use},
        {"same folder through a link", {x}, {link}, link + ": " + in_use},
        {"inside the holder's", {x}, {sub}, sub + ": inside " + real(x) + ", " + in_use},
        {"inside, through a link", {x}, {link + "/sub"}, link + "/sub: inside " + real(x) + ", " + in_use},
        {"around the holder's", {sub}, {x}, x + ": " + real(sub) + " inside it is " + in_use},
        {"around one of several", {a, t / "x/sub"}, {x}, x + ": " + real(a) + " inside it is " + in_use},
        {"the second of two asked", {sub}, {t.path.string() + "/other", x}, x + ": " + real(sub) + " inside it is " + in_use},
        {"side by side", {a}, {sub}, ""},
        {"one holder's folders may nest and repeat", {}, {x, sub, link, x}, ""},
    };
    // SetUp does not make this one, and add() refuses a folder that is missing.
    fs::create_directories(t / "other");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New objects for each case: the rows take the same folders again and again, so the locks
        // must end with the objects that hold them.
        formats::FolderLocks holder, asker;
        std::string error;
        for (const std::string& d : c.held) ASSERT_TRUE(holder.add(d, error)) << error;
        ASSERT_TRUE(holder.lock(error)) << error;
        for (const std::string& d : c.asked) ASSERT_TRUE(asker.add(d, error)) << error;
        EXPECT_EQ(asker.lock(error), c.refusal.empty());
        EXPECT_EQ(error, c.refusal);
    }
}

// The lock on a alone would let sub through, as the two lie side by side. That sub is refused,
// with x named, shows that the second lock() took x as well.
TEST_F(Folders, FoldersAddedLaterAreLockedOnTheirOwn) {
    formats::FolderLocks mine, other;
    std::string error;
    ASSERT_TRUE(mine.add(a, error) && mine.lock(error)) << error;
    ASSERT_TRUE(mine.add(x, error) && mine.lock(error)) << error;  // an ancestor it held shared, now its own
    ASSERT_TRUE(other.add(sub, error));
    EXPECT_FALSE(other.lock(error));
    EXPECT_EQ(error, sub + ": inside " + real(x) + ", in use by " + this_process() + ", which holds it locked");
}

TEST_F(Folders, WhatIsNotAFolderIsRefusedWhenAdded) {
    const std::string file = t.write("plain", "x");
    formats::FolderLocks l;
    std::string error;
    EXPECT_FALSE(l.add(file, error));
    EXPECT_EQ(error, file + ": not a folder");
    EXPECT_FALSE(l.add(t / "missing", error));
    // The / binds tighter than the +, so the path is joined first and the message is added to it.
    EXPECT_EQ(error, t / "missing" + ": No such file or directory");
}

// An ancestor that cannot be opened for reading takes no lock and stops
// nothing; root opens every folder, so the check runs as another user then.
TEST_F(Folders, AnAncestorThatCannotBeReadIsPassedOver) {
    const fs::path hidden = t.path / "hidden", drive = hidden / "drive";
    fs::create_directories(drive);
    // Group and others get only the search bit on the way down: they can pass through to drive,
    // but cannot open hidden for reading.
    fs::permissions(t.path, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(hidden, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(drive, fs::perms::all);
    // Done in a child, because a process that gives up root with setuid() cannot take it back, and
    // the tests after this one would run as the other user.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since after setuid() the process may no longer change it. _exit()
        // skips the destructors copied from the parent, so the child does not remove the temporary
        // folder.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        if (::open(hidden.c_str(), O_RDONLY | O_DIRECTORY) >= 0) _exit(4);  // the folder must be unreadable
        formats::FolderLocks l;
        std::string error;
        _exit(l.add(drive.string(), error) && l.lock(error) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // hidden stays readable for its owner, so an ordinary user running the tests ends with 4 and
    // the test is skipped. It needs root, which can change to another user, to get further.
    if (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4) GTEST_SKIP() << "no user here for whom the folder is unreadable";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
