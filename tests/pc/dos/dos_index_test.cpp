// The folder index against reading afresh: whatever the host changes between
// two DOS calls, every call answers as DOS without the index does, and what
// DOS shows afterwards is what a fresh read of the folders shows.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "dos_fixture.h"
#include "pc/dos/dos_state.h"

namespace {

namespace fs = std::filesystem;

constexpr time_t kT0 = 763045520;  // 1994-03-07 13:05:20 UTC
// Lies more than a year after kT0, so a file restamped with it shows a different date word and not
// just a different time.
constexpr time_t kT1 = 800000000;  // 1995-05-10

// Writing over an existing file truncates it and keeps its inode, so every hard link to it sees
// the new bytes. Both the access and the modification time are then set to t, in whole seconds.
void put(const fs::path& p, const std::string& bytes, time_t t = kT0) {
    fs::create_directories(p.parent_path());
    // The temporary stream is flushed and closed at the end of this statement. If it were still
    // open at utimensat, the late write would move the stamp again.
    std::ofstream(p, std::ios::binary) << bytes;
    const struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// One DOS on one tree: c/ is drive C:, outside/ holds what is linked in.
struct OneDos {
    // The watch limit is set through the installed DOS, so it can only follow install_dos. A
    // negative count stands for no limit, 0 for none to be had.
    OneDos(const fs::path& root, bool index, int watches_left) {
        pc::DosConfig cfg;
        cfg.drives['C'] = (root / "c").string();
        cfg.folder_index = index;
        dos = &pc::install_dos(m, cfg);
        pc::dos_faults(*dos).watches_left = watches_left;
    }
    pc::Machine m;
    // Points at what install_dos returned for m; nothing here deletes it.
    pc::Dos* dos = nullptr;
};

// Turns a find record into text, so that two answers can be compared as strings. Size, time and
// date are little-endian: B.TXT with its five bytes, stamped kT0, gives "s5 t26794/7271", where
// 26794 is 13:05:20 and 7271 is 1994-03-07.
std::string record_text(const uint8_t* rec, bool dir_times) {
    const auto* name = reinterpret_cast<const char*>(rec + pc::kFindNameOffset);
    const uint8_t attr = rec[pc::kFindAttribOffset];
    std::string s = std::string(name) + " a" + std::to_string(attr) + " s" +
                    std::to_string(rec[0x1A] | rec[0x1B] << 8 | rec[0x1C] << 16 | rec[0x1D] << 24);
    // A folder's stamp moves with what DOS makes in it, by the host's clock.
    if (dir_times || !(attr & pc::kDosAttrDirectory))
        s += " t" + std::to_string(rec[0x16] | rec[0x17] << 8) + "/" + std::to_string(rec[0x18] | rec[0x19] << 8);
    return s;
}

// Runs one search to its end. The attribute mask 0x16 is hidden (2), system (4) and directory
// (16), so those entries are listed beside the plain files. The closing error number is part of
// the text: a search that fails at once differs from one that runs out of names.
std::string search(pc::Dos& dos, const std::string& pattern, bool dir_times) {
    uint8_t rec[pc::kFindRecordSize];
    uint16_t err = pc::dos_find_first(dos, pattern.c_str(), 0x16, rec);
    std::string out;
    for (; err == pc::kDosOk; err = pc::dos_find_next(dos, rec)) out += record_text(rec, dir_times) + "; ";
    return out + "end " + std::to_string(err);
}

// Everything DOS shows of the drive, folder by folder.
std::string view(pc::Dos& dos, const std::string& dir, bool dir_times, int depth = 0) {
    // The pattern has no leading backslash, so an empty dir means the current directory. A caller
    // that wants the whole drive must have gone back to the root first.
    std::string out = "[" + dir + "] " + search(dos, dir + "*.*", dir_times) + "\n";
    // A folder at depth 4 is listed but not entered, which ends the recursion whatever the tree
    // looks like. The folders that build makes reach depth 2, SUB\DEEP.
    if (depth == 4) return out;
    uint8_t rec[pc::kFindRecordSize];
    // The names are gathered first and entered after the loop, so this search has run to its end
    // before the recursion begins others.
    std::vector<std::string> subdirs;
    for (uint16_t err = pc::dos_find_first(dos, (dir + "*.*").c_str(), 0x16, rec); err == pc::kDosOk;
         err = pc::dos_find_next(dos, rec)) {
        const std::string name = reinterpret_cast<const char*>(rec + pc::kFindNameOffset);
        // Entering "." or ".." would lead back to this folder or its parent, and the same listings
        // would repeat down to the depth limit.
        if ((rec[pc::kFindAttribOffset] & pc::kDosAttrDirectory) && name != "." && name != "..")
            subdirs.push_back(name);
    }
    for (const std::string& s : subdirs) out += view(dos, dir + s + "\\", dir_times, depth + 1);
    return out;
}

// Opens, reads up to 64 bytes and closes, giving either the error or the bytes as text. With mode
// 2 the read leaves the position at the end of a short file, so the "w" is appended: "xx" becomes
// "xxw".
std::string opened(pc::Dos& dos, const char* path, uint8_t mode) {
    uint16_t h = 0;
    const uint16_t err = pc::dos_open(dos, path, mode, &h);
    if (err) return std::string(path) + " e" + std::to_string(err) + "; ";
    char buf[64];
    // Starts at 0 so that a handle that refuses to be read does not put stray stack bytes into the
    // text.
    uint16_t n = 0;
    pc::dos_read(dos, h, buf, sizeof buf, &n);
    const std::string out = std::string(path) + " " + std::string(buf, n) + "; ";
    if (mode != 0) pc::dos_write(dos, h, "w", 1, &n);
    pc::dos_close(dos, h);
    return out;
}

// The letter before the number keeps an error apart from an attribute: error 2 is "e2", a hidden
// file with no other bit is "a2".
std::string attributes(pc::Dos& dos, const char* path) {
    uint16_t a = 0;
    const uint16_t err = pc::dos_get_attributes(dos, path, &a);
    return std::string(path) + (err ? " e" + std::to_string(err) : " a" + std::to_string(a)) + "; ";
}

// What every machine does before the host changes anything: it reads each
// folder, follows the links, opens a file, and begins a search it goes on
// with afterwards.
void warm_up(pc::Dos& dos, uint8_t* pending) {
    // Lists each folder, so an index has something to be wrong about once the host makes its
    // change.
    view(dos, "", true);
    attributes(dos, "HARD.TXT");
    attributes(dos, "LINK.TXT");
    opened(dos, "SUB\\X.TXT", 0);
    pc::dos_chdir(dos, "SUB\\DEEP");
    // Back to the root, because the paths used afterwards are relative to the current directory.
    pc::dos_chdir(dos, "\\");
    // The caller keeps this record and hands it to dos_find_next later; the first entry is already
    // used up here.
    pc::dos_find_first(dos, "SUB\\*.*", 0x16, pending);
}

// One setting of the watch limit, with the name that appears in the test's own name.
struct Mode {
    const char* name;
    int watches_left;
};

// googletest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

// Holds the tree builder without a parameter, so that a plain TEST_F can use it as well as the
// parameterized class derived from it.
class DosIndexAgainstAFreshRead : public dostest::DosFixture {
protected:
    // Builds the same tree under any root, so that two of them can be changed alike and compared.
    void build(const fs::path& root) {
        const fs::path c = root / "c";
        put(c / "A.TXT", "aaa");
        put(c / "B.TXT", "bbbbb");
        put(c / "twin.txt", "lower twin");
        put(c / "not an 8.3 name.txt", "hidden from DOS");
        put(c / "SUB" / "X.TXT", "xx");
        put(c / "SUB" / "DEEP" / "Y.TXT", "y");
        put(c / "OTHER" / "Z.TXT", "zzz");
        put(root / "outside" / "hard.txt", "hard");
        // The second name lies outside drive C:, so the file can change without anything being
        // done in a folder DOS looks at.
        fs::create_hard_link(root / "outside" / "hard.txt", c / "HARD.TXT");
        // The target is relative and resolves from the link's own folder, so each tree's link
        // leads to that tree's A.TXT.
        fs::create_symlink("A.TXT", c / "LINK.TXT");
        // Folders stamped long ago: whatever is made in one moves its stamp.
        const struct timespec ts[2] = {{kT0, 0}, {kT0, 0}};
        // This comes after all the files are made, since making an entry moves its folder's stamp.
        // is_directory follows links, so links are ruled out separately.
        for (const auto& e : fs::recursive_directory_iterator(c))
            if (e.is_directory() && !e.is_symlink()) utimensat(AT_FDCWD, e.path().c_str(), ts, AT_SYMLINK_NOFOLLOW);
        // The recursive walk visits what is below c but not c itself.
        utimensat(AT_FDCWD, c.c_str(), ts, 0);
    }
};

using Change = std::function<void(const fs::path& c, const fs::path& outside)>;
using Call = std::function<std::string(pc::Dos&, uint8_t* pending)>;

class DosIndexAgainstAFreshReadEachWay : public DosIndexAgainstAFreshRead,
                                        public ::testing::WithParamInterface<Mode> {};

// Each pair of a change and a call gets two new trees and two DOSes, one with the index and one
// without. Both are warmed up, both trees get the same host change, and both DOSes get the same
// call. The answers must match, then the drives as shown, and last the indexed DOS must match a
// newly installed one on the same tree.
TEST_P(DosIndexAgainstAFreshReadEachWay, EveryHostChangeBeforeEveryCall) {
    // Catches an index that answers from what a folder held before the host
    // changed it: a stale name, size, mode, attribute, case twin or link.
    const bool xattrs = has_xattrs();
    const struct {
        const char* what;
        Change change;
    } changes[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}},
        {"add a file", [](const fs::path& c, const fs::path&) { put(c / "SUB" / "NEW.TXT", "new"); }},
        {"add a name DOS cannot show",
         [](const fs::path& c, const fs::path&) { put(c / "SUB" / "long name.text", ""); }},
        {"remove a file", [](const fs::path& c, const fs::path&) { fs::remove(c / "SUB" / "X.TXT"); }},
        {"rename a file",
         [](const fs::path& c, const fs::path&) { fs::rename(c / "SUB" / "X.TXT", c / "SUB" / "W.TXT"); }},
        {"rename a folder", [](const fs::path& c, const fs::path&) { fs::rename(c / "SUB", c / "SUB2"); }},
        {"swap a folder for another",
         [](const fs::path& c, const fs::path&) {
             // The name SUB stays in the root but now leads to the folder that held Z.TXT, so an
             // index that goes by name alone would still show X.TXT.
             fs::rename(c / "SUB", c / "SUBOLD");
             fs::rename(c / "OTHER", c / "SUB");
         }},
        {"replace a folder by a link",
         [](const fs::path& c, const fs::path&) {
             fs::rename(c / "SUB", c / "SUBOLD");
             // Resolves from c, so SUB leads to c/OTHER, while the old folder lives on as SUBOLD.
             fs::create_directory_symlink("OTHER", c / "SUB");
         }},
        {"replace a folder below",
         [](const fs::path& c, const fs::path&) {
             // The new DEEP has the old name but is another folder, with Q.TXT in place of Y.TXT.
             // Nothing in the names listed in SUB tells the two apart.
             fs::remove_all(c / "SUB" / "DEEP");
             put(c / "SUB" / "DEEP" / "Q.TXT", "q");
         }},
        {"replace a file by a folder",
         [](const fs::path& c, const fs::path&) {
             fs::remove(c / "SUB" / "X.TXT");
             fs::create_directory(c / "SUB" / "X.TXT");
         }},
        {"resize a file", [](const fs::path& c, const fs::path&) { put(c / "SUB" / "X.TXT", "xxxxxxxx"); }},
        {"restamp a file", [](const fs::path& c, const fs::path&) { put(c / "SUB" / "X.TXT", "xx", kT1); }},
        {"make a file read-only",
         [](const fs::path& c, const fs::path&) { chmod((c / "SUB" / "X.TXT").c_str(), 0444); }},
        {"make a folder read-only", [](const fs::path& c, const fs::path&) { chmod((c / "SUB").c_str(), 0555); }},
        {"make a folder unreadable", [](const fs::path& c, const fs::path&) { chmod((c / "SUB").c_str(), 0); }},
        {"mark a file hidden",
         [](const fs::path& c, const fs::path&) {
             // The value is text, four characters without a closing NUL: 0x22 is hidden (2) plus
             // archive (32).
             setxattr((c / "SUB" / "X.TXT").c_str(), "user.dos.attrib", "0x22", 4, 0);
         }},
        {"add a case twin that wins", [](const fs::path& c, const fs::path&) { put(c / "TWIN.TXT", "upper twin"); }},
        {"add a case twin that loses, remove the winner",
         [](const fs::path& c, const fs::path&) {
             // While X.TXT is still there the lower-case twin is the one that loses. Removing
             // X.TXT must then bring x.txt into view, so the index cannot simply drop the name.
             put(c / "SUB" / "x.txt", "lower x");
             fs::remove(c / "SUB" / "X.TXT");
         }},
        {"write a linked file through its other name",
         [](const fs::path&, const fs::path& outside) { put(outside / "hard.txt", "hard and longer", kT1); }},
        {"point a link elsewhere",
         [](const fs::path& c, const fs::path&) {
             // Removes the link itself, not A.TXT. The new target has five bytes where the old one
             // had three, so a stale answer shows in the size.
             fs::remove(c / "LINK.TXT");
             fs::create_symlink("B.TXT", c / "LINK.TXT");
         }},
        {"change what a link leads to", [](const fs::path& c, const fs::path&) { put(c / "A.TXT", "a longer a"); }},
    };
    // Each call packs all its results into one string. Calls may change the tree freely, since the
    // next pair starts from new trees.
    const struct {
        const char* what;
        Call call;
    } calls[] = {
        {"find first and next", [](pc::Dos& d, uint8_t*) { return search(d, "SUB\\*.*", false); }},
        {"find first of one name",
         [](pc::Dos& d, uint8_t*) {
             return search(d, "TWIN.TXT", false) + search(d, "HARD.TXT", false) + search(d, "LINK.TXT", false) +
                    search(d, "SUB\\X.TXT", false) + search(d, "SUB\\DEEP\\*.*", false);
         }},
        {"find next of a search begun before",
         [](pc::Dos& d, uint8_t* pending) {
             // The first entry was taken in the warm-up, so this gives the rest of a listing begun
             // before the host's change.
             std::string out;
             while (pc::dos_find_next(d, pending) == pc::kDosOk) out += record_text(pending, false) + "; ";
             return out;
         }},
        {"open",
         [](pc::Dos& d, uint8_t*) {
             // Q.TXT exists only after DEEP is replaced, and SUB\Z.TXT only after SUB has become
             // OTHER or a link to it. In the other cases these opens must fail alike in both
             // DOSes.
             return opened(d, "SUB\\X.TXT", 0) + opened(d, "TWIN.TXT", 0) + opened(d, "HARD.TXT", 0) +
                    opened(d, "LINK.TXT", 0) + opened(d, "SUB\\DEEP\\Q.TXT", 0) + opened(d, "SUB\\Z.TXT", 0);
         }},
        {"open to write", [](pc::Dos& d, uint8_t*) { return opened(d, "SUB\\X.TXT", 2) + opened(d, "HARD.TXT", 1); }},
        {"create",
         [](pc::Dos& d, uint8_t*) {
             uint16_t h = 0;
             // Only the error number is returned; what the create did to the folder is compared by
             // the views that follow.
             const uint16_t err = pc::dos_create(d, "SUB\\X.TXT", 0, &h);
             if (!err) pc::dos_close(d, h);
             return std::to_string(err);
         }},
        {"delete",
         [](pc::Dos& d, uint8_t*) {
             return std::to_string(pc::dos_delete(d, "SUB\\X.TXT")) + std::to_string(pc::dos_delete(d, "TWIN.TXT"));
         }},
        {"make a directory",
         [](pc::Dos& d, uint8_t*) {
             return std::to_string(pc::dos_mkdir(d, "SUB\\X.TXT")) + std::to_string(pc::dos_mkdir(d, "SUB\\NEWDIR"));
         }},
        {"remove a directory",
         [](pc::Dos& d, uint8_t*) {
             // DEEP normally holds a file, so this is an attempt on a folder that is not empty.
             // X.TXT is a folder, and an empty one, only after the change that puts a folder in
             // its place.
             return std::to_string(pc::dos_rmdir(d, "SUB\\DEEP")) + std::to_string(pc::dos_rmdir(d, "SUB\\X.TXT"));
         }},
        {"change directory",
         [](pc::Dos& d, uint8_t*) {
             char cwd[pc::kDosCwdBufferSize] = {};
             const uint16_t err = pc::dos_chdir(d, "SUB\\DEEP");
             pc::dos_get_cwd(d, 0, cwd);
             const uint16_t file = pc::dos_chdir(d, "\\SUB\\X.TXT");
             // Whatever succeeded above, the views that follow start from a relative path and need
             // the root as current directory.
             pc::dos_chdir(d, "\\");
             return std::to_string(err) + cwd + std::to_string(file);
         }},
        {"get attributes",
         [](pc::Dos& d, uint8_t*) {
             return attributes(d, "SUB\\X.TXT") + attributes(d, "SUB") + attributes(d, "TWIN.TXT") +
                    attributes(d, "HARD.TXT") + attributes(d, "LINK.TXT");
         }},
        {"set attributes",
         [](pc::Dos& d, uint8_t*) {
             return std::to_string(pc::dos_set_attributes(d, "SUB\\X.TXT", pc::kDosAttrReadOnly)) +
                    std::to_string(pc::dos_set_attributes(d, "SUB\\DEEP", pc::kDosAttrDirectory));
         }},
    };
    const Mode mode = GetParam();
    const fs::path base = host("trees");
    for (const auto& change : changes)
        for (const auto& call : calls) {
            // Without user attributes the setxattr would fail, and the pair would only repeat the
            // case where nothing changes.
            if (!xattrs && std::strcmp(change.what, "mark a file hidden") == 0) continue;
            SCOPED_TRACE(std::string(change.what) + ", then " + call.what);
            fs::remove_all(base);
            build(base / "indexed");
            build(base / "fresh");
            OneDos indexed(base / "indexed", true, mode.watches_left);
            OneDos fresh(base / "fresh", false, -1);
            // One record for each DOS, since a record continues a search in the DOS that filled
            // it.
            uint8_t pending_indexed[pc::kFindRecordSize], pending_fresh[pc::kFindRecordSize];
            warm_up(*indexed.dos, pending_indexed);
            warm_up(*fresh.dos, pending_fresh);
            change.change(base / "indexed" / "c", base / "indexed" / "outside");
            change.change(base / "fresh" / "c", base / "fresh" / "outside");

            EXPECT_EQ(call.call(*indexed.dos, pending_indexed), call.call(*fresh.dos, pending_fresh));
            // Folder stamps are left out here: the two trees are changed one after the other, so
            // the host's clock may stamp their folders differently.
            EXPECT_EQ(view(*indexed.dos, "", false), view(*fresh.dos, "", false));
            OneDos reread(base / "indexed", false, -1);  // the indexed tree as it stands now
            // Both DOSes look at the same tree here, so folder stamps must agree too.
            EXPECT_EQ(view(*indexed.dos, "", true), view(*reread.dos, "", true));
            // A SUB without permissions could not be emptied by remove_all in the next round, or
            // at the end of the test, unless run as root. Where the change took SUB away the chmod
            // fails, and that does not matter.
            chmod((base / "indexed" / "c" / "SUB").c_str(), 0755);
            chmod((base / "fresh" / "c" / "SUB").c_str(), 0755);
            // Stops at the first pair that fails, so its trace is not buried under those of later
            // pairs.
            if (HasFailure()) return;
        }
}

// With a watch on every folder; with none to be had (the host's limit
// reached from the start: every folder is read at each call); with one, so
// that the root is watched and the linked file in it is not.
INSTANTIATE_TEST_SUITE_P(Watches, DosIndexAgainstAFreshReadEachWay,
                         ::testing::Values(Mode{"Watched", -1}, Mode{"NoWatch", 0}, Mode{"OneWatch", 1}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// Attribute mask 0 asks for plain files only, so folders, "." and ".." stay out of the list.
std::string names(pc::Dos& dos, const char* pattern) {
    uint8_t rec[pc::kFindRecordSize];
    std::string out;
    for (uint16_t err = pc::dos_find_first(dos, pattern, 0, rec); err == pc::kDosOk; err = pc::dos_find_next(dos, rec))
        out += std::string(out.empty() ? "" : " ") + reinterpret_cast<const char*>(rec + pc::kFindNameOffset);
    return out;
}

// Two folders, so that one can change while the other is left alone.
void search_tree(const fs::path& c) {
    for (const char* f : {"SUB/A.TXT", "SUB/B.TXT", "SUB/C.TXT", "SUB/D.TXT", "OTHER/Z.TXT"}) put(c / f, "x");
}

class DosSearches : public dostest::DosBothWays {
protected:
    void SetUp() override {
        DosBothWays::SetUp();
        // The tree is in place before DOS is installed on it.
        search_tree(host("c"));
        install();
    }
};

TEST_P(DosSearches, ALiveSearchWalksTheListingItBeganWith) {
    // Catches a find next that walks the folder as it is now: neither DOS's
    // own changes nor the host's shift a search under way.
    uint8_t rec[pc::kFindRecordSize];
    ASSERT_EQ(pc::dos_find_first(dos(), "SUB\\*.*", 0, rec), pc::kDosOk);
    EXPECT_STREQ(reinterpret_cast<const char*>(rec + pc::kFindNameOffset), "A.TXT");
    // B.TXT is the next entry of the search under way, so a walk of the live folder would skip it.
    ASSERT_EQ(pc::dos_delete(dos(), "SUB\\B.TXT"), pc::kDosOk);
    uint16_t h = 0;
    ASSERT_EQ(pc::dos_create(dos(), "SUB\\AA.TXT", 0, &h), pc::kDosOk);
    pc::dos_close(dos(), h);
    write_host("c/SUB/BB.TXT", "host");
    std::string rest;
    while (pc::dos_find_next(dos(), rec) == pc::kDosOk)
        rest += std::string(rest.empty() ? "" : " ") + reinterpret_cast<const char*>(rec + pc::kFindNameOffset);
    // B.TXT is still named although it is gone; AA.TXT and BB.TXT, made after the search began,
    // are not.
    EXPECT_EQ(rest, "B.TXT C.TXT D.TXT");
    EXPECT_EQ(names(dos(), "SUB\\*.*"), "A.TXT AA.TXT BB.TXT C.TXT D.TXT") << "a new search sees the folder as it is";
}

class DosSharedListing : public dostest::DosFixture {
protected:
    void SetUp() override {
        DosFixture::SetUp();
        search_tree(host("c"));
        install();
    }
    // The listing the search of `rec` walks.
    const void* listing_of(const uint8_t* rec) {
        // Bytes 0x0F and 0x10 of the record hold the search's number, low byte first: 3 and 1 mean
        // search 259. The address is only compared, never read through.
        return dos().searches[static_cast<size_t>(rec[0x0F] | rec[0x10] << 8)].entries.get();
    }
};

TEST_F(DosSharedListing, SearchesShareTheListingOfAFolderNobodyChanged) {
    // Catches a listing copied per find first, and a change in one folder
    // that throws away the listing of another.
    uint8_t other[pc::kFindRecordSize], sub[pc::kFindRecordSize];
    ASSERT_EQ(pc::dos_find_first(dos(), "OTHER\\*.*", 0, other), pc::kDosOk);
    const void* other_before = listing_of(other);
    ASSERT_EQ(pc::dos_find_first(dos(), "SUB\\*.*", 0, sub), pc::kDosOk);
    const void* sub_before = listing_of(sub);
    ASSERT_EQ(pc::dos_find_first(dos(), "SUB\\*.*", 0, sub), pc::kDosOk);
    // The same address means that both searches walk one listing.
    EXPECT_EQ(listing_of(sub), sub_before);
    uint16_t h = 0;
    ASSERT_EQ(pc::dos_create(dos(), "SUB\\NEW.TXT", 0, &h), pc::kDosOk);
    pc::dos_close(dos(), h);
    ASSERT_EQ(pc::dos_find_first(dos(), "OTHER\\*.*", 0, other), pc::kDosOk);
    EXPECT_EQ(listing_of(other), other_before);
    ASSERT_EQ(pc::dos_find_first(dos(), "SUB\\*.*", 0, sub), pc::kDosOk);
    // The create put a new entry in SUB, so a later search needs another listing, while that of
    // OTHER was kept.
    EXPECT_NE(listing_of(sub), sub_before);
    EXPECT_EQ(names(dos(), "SUB\\*.*"), "A.TXT B.TXT C.TXT D.TXT NEW.TXT");
}

INSTANTIATE_TEST_SUITE_P(FolderIndex, DosSearches, ::testing::Bool(), dostest::index_name);

// The first view sets up the index. No DOS call is made while the host then fills the queue, so
// nothing takes events out of it.
TEST_F(DosIndexAgainstAFreshRead, EventsLostToAFullQueueMakeEveryFolderBeReadAgain) {
    // Catches an index that takes the events it got for all there were.
    int queue = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
    // The limit stays 0 when it cannot be read. A very large one would need too many files, one
    // for each event.
    if (queue <= 0 || queue > 100000) GTEST_SKIP() << "event queue of " << queue;
    const fs::path base = host("trees");
    build(base);
    OneDos indexed(base, true, -1);
    view(*indexed.dos, "", true);
    // Runs to queue inclusive, one file more than the queue holds: a limit of 16384 gives 16385
    // files, each worth at least one event.
    for (int i = 0; i <= queue; ++i) put(base / "c" / "SUB" / ("F" + std::to_string(i) + ".TXT"), "");
    chmod((base / "c" / "A.TXT").c_str(), 0444);  // told after the queue was full: lost
    OneDos reread(base, false, -1);
    EXPECT_EQ(view(*indexed.dos, "", true), view(*reread.dos, "", true));
}

}  // namespace
