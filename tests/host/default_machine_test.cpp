#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "host/launcher/default_machine.h"
#include "test_dir.h"

namespace {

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

TEST(DefaultMachine, FirstRunMakesItAndLaterRunsKeepWhatIsThere) {
    TempDir t;
    const host::DefaultMachine dm{t / "a/b/dospc"};
    std::string error;
    ASSERT_TRUE(host::default_machine_create(dm, error)) << error;

    struct stat st{};
    ASSERT_EQ(stat(dm.scsi_disk().c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 100ull * 64 * 32 * 512);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20) << "the disk image should be sparse";
    EXPECT_EQ(read_file(dm.tape()), "");
    EXPECT_NE(read_file(dm.drive_c() + "/README.TXT").find("\r\n"), std::string::npos);
    EXPECT_FALSE(read_file(dm.drive_c() + "/DATA/NOTES.TXT").empty());
    EXPECT_FALSE(read_file(dm.drive_c() + "/DATA/NUMBERS.DAT").empty());

    // What the user changed or removed in drive C: stays so; the images too.
    std::ofstream(dm.tape(), std::ios::binary) << "tape data";
    std::remove((dm.drive_c() + "/README.TXT").c_str());
    ASSERT_TRUE(host::default_machine_create(dm, error)) << error;
    EXPECT_EQ(read_file(dm.tape()), "tape data");
    EXPECT_FALSE(std::filesystem::exists(dm.drive_c() + "/README.TXT"));
}

TEST(DefaultMachine, AFileInTheWayIsReported) {
    TempDir t;
    t.write("blocked", "x");
    std::string error;
    EXPECT_FALSE(host::default_machine_create({t / "blocked"}, error));
    EXPECT_EQ(error, t / "blocked" + ": not a folder");
}

}  // namespace
