/*
 * Checks where the default machine's home folder lies, which files a run makes in it and what it
 * leaves as it is. Each test points DOSPC_HOME or its fallbacks at a place of its own through Env,
 * which restores the variable afterwards. A run here is check() followed by build() on one
 * MachineSetup, and its notices are compared with what is then on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "host/launcher/default_machine.h"
#include "host/launcher/launcher.h"
#include "tests/support/test_dir.h"

namespace {

// Takes the variable's value at construction and puts it back at the end of the scope, also when
// an ASSERT leaves the test early. had keeps an unset variable apart from an empty one. The name
// is held as a pointer, so pass a literal.
struct Env {
    const char* name;
    std::string saved;
    bool had;
    explicit Env(const char* n) : name(n), had(std::getenv(n) != nullptr) {
        if (had) saved = std::getenv(n);
    }
    ~Env() {
        if (had) setenv(name, saved.c_str(), 1);
        else unsetenv(name);
    }
    // A null unsets the variable and "" sets it to nothing, so a table can ask for either.
    void set(const char* v) {
        if (v) setenv(name, v, 1);
        else unsetenv(name);
    }
};

TEST(DefaultMachine, HomeComesFromTheEnvironmentInOrder) {
    Env dospc("DOSPC_HOME"), xdg("XDG_DATA_HOME"), home("HOME");
    struct Case {
        const char *dospc, *xdg, *home, *expected;
    };
    // DOSPC_HOME is used as it stands, while the other two get a dospc folder below them. An empty
    // DOSPC_HOME counts as unset.
    const Case cases[] = {
        {"/m/dospc", "/x", "/h", "/m/dospc"},
        {nullptr, "/x", "/h", "/x/dospc"},
        {"", "/x", "/h", "/x/dospc"},
        {nullptr, nullptr, "/h", "/h/.local/share/dospc"},
        {nullptr, "relative", "/h", "/h/.local/share/dospc"},  // XDG paths must be absolute
    };
    for (const Case& c : cases) {
        dospc.set(c.dospc);
        xdg.set(c.xdg);
        home.set(c.home);
        std::string error;
        EXPECT_EQ(host::default_machine_home(error), c.expected) << (c.dospc ? c.dospc : "-") << " " << (c.xdg ? c.xdg : "-");
    }
}

// What a run of the default machine makes, with one notice for each file.
std::vector<std::string> run_default_machine(const host::LaunchOptions& o = {}) {
    // setup ends with this function, so a second call is a new run on the files the first one
    // left.
    host::MachineSetup setup;
    std::string error;
    int hidden = 0;
    EXPECT_TRUE(setup.check(o, error)) << error;
    EXPECT_TRUE(setup.build(error, hidden)) << error;
    return setup.files().notices();
}

TEST(DefaultMachine, FirstRunMakesItAndLaterRunsKeepWhatIsThere) {
    TempDir t;
    Env dospc("DOSPC_HOME");
    // Neither a nor a/b exists yet, so the first run has to make the whole path.
    const host::DefaultMachine dm{t / "a/b/dospc"};
    dospc.set(dm.home.c_str());
    EXPECT_EQ(run_default_machine(), (std::vector<std::string>{
                                         "made " + dm.drive_c() + ": drive C:, with README.TXT and DATA\\ holding two small files",
                                         "made " + dm.scsi_disk() + ": 100 MB, blank",
                                         "made " + dm.tape() + ": a blank tape",
                                     }));

    struct stat st{};
    ASSERT_EQ(stat(dm.scsi_disk().c_str(), &st), 0);
    // 100 cylinders of 64 heads and 32 sectors of 512 bytes: 104,857,600 bytes, the 100 MB of the
    // notice.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 100ull * 64 * 32 * 512);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20) << "the disk image should be sparse";
    EXPECT_EQ(read_file(dm.tape()), "");
    EXPECT_NE(read_file(dm.drive_c() + "/README.TXT").find("\r\n"), std::string::npos);
    EXPECT_FALSE(read_file(dm.drive_c() + "/DATA/NOTES.TXT").empty());
    EXPECT_FALSE(read_file(dm.drive_c() + "/DATA/NUMBERS.DAT").empty());

    // What the user changed or removed in drive C: stays so; the images too.
    std::ofstream(dm.tape(), std::ios::binary) << "tape data";
    std::remove((dm.drive_c() + "/README.TXT").c_str());
    EXPECT_EQ(run_default_machine(), std::vector<std::string>{});
    EXPECT_EQ(read_file(dm.tape()), "tape data");
    EXPECT_FALSE(std::filesystem::exists(dm.drive_c() + "/README.TXT"));
}

// Only the parts a run leaves unnamed are made.
TEST(DefaultMachine, OnlyWhatTheOptionsLeaveUnnamedIsMade) {
    TempDir t;
    Env dospc("DOSPC_HOME");
    dospc.set((t / "dospc").c_str());
    // A folder named for a drive must exist beforehand, unlike the image s.img, which the run
    // makes.
    std::filesystem::create_directory(t / "c");
    host::LaunchOptions o;
    o.scsi_disks = {{t / "s.img", std::nullopt}};
    o.drives['C'] = t / "c";
    o.tape_id = -1;  // no tape drive, so no tape
    EXPECT_EQ(run_default_machine(o), std::vector<std::string>{"made " + (t / "s.img") + ": 100 MB, blank"});
    EXPECT_FALSE(std::filesystem::exists(t / "dospc"));
}

TEST(DefaultMachine, AFileInTheWayIsReported) {
    TempDir t;
    Env dospc("DOSPC_HOME");
    t.write("blocked", "x");
    dospc.set((t / "blocked").c_str());
    host::MachineSetup setup;
    std::string error;
    // The refusal comes from check(), before build() could make anything.
    EXPECT_FALSE(setup.check({}, error));
    EXPECT_EQ(error, t / "blocked" + ": not a folder");
}

}  // namespace
