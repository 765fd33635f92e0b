/*
 * Builds small folders of host files, runs HostTree over them and checks which files come out, in
 * which order and with which attributes, and which are refused for what reason. A test makes its
 * files with touch, sets dates, modes or links afterwards, then hands the folder to walk, which
 * adds the paths, scans and gathers the deliveries and refusals as text. The attribute test drives
 * the tree itself, because walk keeps the names and drops each HostFile.
 */
#include "tools/tapearc/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <sstream>

#include "tapeutil/format/tape_format.h"
#include "tests/support/test_dir.h"

namespace tapearc {
namespace {

namespace fs = std::filesystem;

// The files a tree delivers, one "FOLDER|NAME" per line, and what it refused.
struct Walked {
    std::string order;
    std::string errors;
    int status;
};

// What add returns is not looked at, so a refused path shows up through errors and status. The
// calls must come as add, scan, each: the paths have to be known before the scan, and the scan
// done before files are delivered.
Walked walk(const std::string& dir, const std::vector<std::string>& paths) {
    std::ostringstream out, err;
    Report r{out, err};
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    HostTree tree(fd, r);
    for (const std::string& p : paths) tree.add(p);
    tree.scan();
    std::string order;
    tree.each([&](const std::string& folder, const std::string& name, const HostFile&) {
        order += folder + "|" + name + "\n";
    });
    close(fd);
    return {order, err.str(), r.status};
}

// Makes the parent folders first, so rel may name several levels, such as "sub/deep/y".
void touch(const TempDir& d, const std::string& rel, const std::string& text = "x") {
    fs::create_directories((d.path / rel).parent_path());
    d.write(rel, text);
}

TEST(WalkTest, FilesOfAFolderComeBeforeItsSubfoldersInDosNameOrder) {
    TempDir d;
    // DOS orders by the blank-padded 8.3 form: A.TXT before AB, and b.txt is B.TXT.
    for (const char* f : {"ab", "A.TXT", "b.txt", "sub/z", "sub/deep/y", "sub/a", "sub2/q", "Sub1/x"}) touch(d, f);
    const Walked w = walk(d.path.string(), {""});
    // The top folder is a lone backslash, and lower-case host names come out in capitals.
    EXPECT_EQ(w.order,
              "\\|A.TXT\n\\|AB\n\\|B.TXT\n"
              "\\SUB|A\n\\SUB|Z\n\\SUB\\DEEP|Y\n"
              "\\SUB1|X\n\\SUB2|Q\n");
    EXPECT_EQ(w.status, kExitOk) << w.errors;

    // Paths given in any order and overlapping still make one walk in that order.
    const Walked some = walk(d.path.string(), {"sub/deep", "b.txt", "sub", "ab"});
    // Y appears once although both "sub" and "sub/deep" cover it; A.TXT, \SUB1 and \SUB2 are
    // absent because no path names them.
    EXPECT_EQ(some.order, "\\|AB\n\\|B.TXT\n\\SUB|A\n\\SUB|Z\n\\SUB\\DEEP|Y\n");
}

TEST(WalkTest, WhatDosCannotHoldIsLeftOutWithItsReason) {
    TempDir d;
    touch(d, "KEEP.TXT");
    touch(d, "longname.text");
    // Needs a file system that tells case apart; on another the next line would write this same
    // file again.
    touch(d, "README.TXT");
    touch(d, "readme.txt");
    touch(d, "CON.TXT");
    touch(d, "old.txt");
    touch(d, "late.txt");
    // A sparse file of exactly 4 GiB.
    const int big = open((d / "BIG.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
    // 0x100000000 is 2^32, one more than a 32-bit size can hold. The length is set without writing
    // any data.
    ASSERT_EQ(ftruncate(big, 0x100000000LL), 0);
    close(big);
    const struct timespec y1979[2] = {{283996800, 0}, {283996800, 0}};  // 1979-01-01
    const struct timespec y2108[2] = {{4367952000, 0}, {4367952000, 0}};  // 2108-06-01
    utimensat(AT_FDCWD, (d / "old.txt").c_str(), y1979, 0);
    utimensat(AT_FDCWD, (d / "late.txt").c_str(), y2108, 0);
    // 7 levels of 8-character names: \AAAAAAAA... reaches 63 characters at the
    // 7th level, so an 8th-level folder is too long.
    std::string deep;
    for (int i = 0; i < 8; ++i) deep += std::string(i ? "/" : "") + "AAAAAAA" + char('0' + i);
    touch(d, deep + "/F");
    // Dropping the last 9 characters, "/AAAAAAA7", leaves 7 levels of 9 characters each with its
    // backslash, 63 in all, so G is delivered. The folder of F would take 72.
    touch(d, deep.substr(0, deep.size() - 9) + "/G");
    fs::create_symlink("/etc", d.path / "OUT");
    fs::create_symlink("KEEP.TXT", d.path / "LINK.TXT");

    const Walked w = walk(d.path.string(), {""});
    EXPECT_EQ(w.status, kExitTrouble);
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"longname.text", "not a DOS 8.3 name"},
        {"readme.txt", "differs only in case from README.TXT"},
        {"CON.TXT", "device name"},
        {"BIG.DAT", "4 GiB or more"},
        {"old.txt", "outside 1980 to 2107"},
        {"late.txt", "outside 1980 to 2107"},
        {"AAAAAAA7", "longer than DOS can make current"},
        {"OUT", "leads out of the folder"},
    };
    for (const auto& c : refused) {
        const std::string line = std::string(c.name) + ": ";
        const size_t at = w.errors.find(line);
        // Ends the test when the name is missing, since substr below throws if at is npos.
        ASSERT_NE(at, std::string::npos) << c.name << " in\n" << w.errors;
        // The search is cut at the end of the line, so a reason given for another file does not
        // count.
        EXPECT_NE(w.errors.substr(at, w.errors.find('\n', at) - at).find(c.reason), std::string::npos)
            << c.name << " in\n" << w.errors;
    }
    // What stands is delivered; a link inside the folder is followed.
    EXPECT_NE(w.order.find("\\|KEEP.TXT\n"), std::string::npos);
    EXPECT_NE(w.order.find("\\|LINK.TXT\n"), std::string::npos);
    EXPECT_NE(w.order.find("\\|README.TXT\n"), std::string::npos);
    EXPECT_NE(w.order.find("AAAAAAA6|G\n"), std::string::npos);
    EXPECT_EQ(w.order.find("|F\n"), std::string::npos);
    EXPECT_EQ(w.order.find("BIG"), std::string::npos);

    // Paths outside the folder are refused too.
    const Walked out = walk(d.path.string(), {"../x", "/etc/passwd"});
    // Refused paths deliver nothing; they do not fall back to the whole folder as "" would.
    EXPECT_EQ(out.order, "");
    EXPECT_NE(out.errors.find("../x: not a path inside the folder"), std::string::npos) << out.errors;
    EXPECT_NE(out.errors.find("/etc/passwd: not a path inside the folder"), std::string::npos) << out.errors;
}

TEST(WalkTest, AttributesComeFromTheWriteBitAndTheExtendedAttribute) {
    TempDir d;
    touch(d, "RO.TXT");
    touch(d, "PLAIN.TXT");
    touch(d, "HID.TXT");
    chmod((d / "RO.TXT").c_str(), 0444);
    // Fails on a file system without user attributes, and the check on HID.TXT is then skipped.
    // The 4 is the text's length without its closing zero.
    const bool xattrs = setxattr((d / "HID.TXT").c_str(), "user.dos.attrib", "0x06", 4, 0) == 0;
    std::ostringstream out, err;
    Report r{out, err};
    const int fd = open(d.path.c_str(), O_RDONLY | O_DIRECTORY);
    HostTree tree(fd, r);
    tree.add("");
    tree.scan();
    std::map<std::string, int> attrs;
    tree.each([&](const std::string&, const std::string& name, const HostFile& f) { attrs[name] = f.attributes; });
    close(fd);
    EXPECT_EQ(attrs["RO.TXT"], DOS_ATTR_READ_ONLY | DOS_ATTR_ARCHIVE);
    EXPECT_EQ(attrs["PLAIN.TXT"], DOS_ATTR_ARCHIVE);
    if (xattrs) {
        // 0x06 is hidden (0x02) plus system (0x04). The archive bit PLAIN.TXT gets is absent here:
        // the extended attribute replaces that default.
        EXPECT_EQ(attrs["HID.TXT"], DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM);
    }
}

}  // namespace
}  // namespace tapearc
