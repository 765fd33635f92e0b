// A machine with DOS on scratch host folders (C: and D:), and a stand-in BIOS
// for the console: teletype output is collected, keys come from the key buffer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/dos/dos.h"

namespace dostest {

using pc::Regs;

namespace fs = std::filesystem;

class DosFixture : public ::testing::Test {
protected:
    DosFixture() {
        // A fixed time zone makes conversions between host file times and local time come out the
        // same on every host; tzset makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        // mkdtemp replaces the six X in place, so the template has to be a writable string.
        std::string tmpl = (fs::temp_directory_path() / "dos_test_XXXXXX").string();
        base_ = mkdtemp(tmpl.data());
        fs::create_directories(base_ / "c");
        fs::create_directories(base_ / "d");
        fs::create_directories(base_ / "outside");
        write_host("outside/secret.txt", "secret");
    }
    ~DosFixture() override { fs::remove_all(base_); }

    void SetUp() override {
        m.set_vector(0x10, [this](Regs& r) {
            if (r.h.ah != 0x0E) return;
            tty += static_cast<char>(r.h.al);
            if (r.h.al == 7) ++m.screen().bells;
        });
        m.set_vector(0x16, [this](Regs& r) {
            if (r.h.ah == 0x00) {
                // Nothing in this handler can fill the buffer, so a blocking read without a key
                // throws instead of looping forever.
                if (m.keys().empty()) throw pc::ScriptExhausted{};
                r.x.ax = m.keys().pop();
            } else if (r.h.ah == 0x01) {
                // The zero flag set means no key. A waiting key is only peeked at, so the next 00h
                // call still gets it.
                r.set_zero(m.keys().empty());
                if (!m.keys().empty()) r.x.ax = m.keys().peek();
            }
        });
    }

    pc::Dos& install(uint32_t free_memory_bytes = pc::DosConfig{}.free_memory_bytes) {
        pc::DosConfig cfg;
        cfg.drives['C'] = (base_ / "c").string();
        cfg.drives['D'] = (base_ / "d").string();
        cfg.free_memory_bytes = free_memory_bytes;
        cfg.folder_index = folder_index_;
        dos_ = &pc::install_dos(m, cfg);
        return *dos_;
    }
    pc::Dos& dos() { return dos_ ? *dos_ : install(); }

    fs::path host(const std::string& rel) const { return base_ / rel; }
    void write_host(const std::string& rel, const std::string& data) {
        fs::create_directories(host(rel).parent_path());
        std::ofstream(host(rel), std::ios::binary) << data;
    }
    std::string read_host(const std::string& rel) const {
        std::ifstream f(host(rel), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Writes and reads through a DOS handle, expecting no error.
    uint16_t write(uint16_t h, const std::string& s) {
        uint16_t n = 0;
        EXPECT_EQ(pc::dos_write(dos(), h, s.data(), static_cast<uint16_t>(s.size()), &n), pc::kDosOk);
        return n;
    }
    std::string read(uint16_t h, uint16_t count) {
        char buf[256];
        uint16_t n = 0;
        EXPECT_EQ(pc::dos_read(dos(), h, buf, count, &n), pc::kDosOk);
        return std::string(buf, n);
    }
    void type(const std::string& chars) {
        for (char c : chars) m.keys().push(static_cast<uint16_t>(static_cast<uint8_t>(c)));
    }
    // Whether the scratch file system keeps user extended attributes.
    bool has_xattrs() const {
        const std::string probe = (base_ / "xattr_probe").string();
        std::ofstream(probe) << "x";
        const bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
        unlink(probe.c_str());
        return ok;
    }

    pc::Machine m;
    pc::MachineScope scope{m};
    std::string tty;
    bool folder_index_ = true;

private:
    fs::path base_;
    pc::Dos* dos_ = nullptr;
};

// A fixture whose tests run twice: with the folder index and with every
// folder read afresh at each look.
class DosBothWays : public DosFixture, public ::testing::WithParamInterface<bool> {
protected:
    DosBothWays() { folder_index_ = GetParam(); }
};

inline std::string index_name(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Indexed" : "ReadAfresh";
}

// A DOS call through INT 21h.
inline Regs int21(pc::Machine& m, Regs r) {
    m.int86(0x21, r);
    return r;
}

}  // namespace dostest
