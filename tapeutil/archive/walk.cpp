// The directory walk (what a file backup takes, depth first) and the record
// selection on the tape side (which records restore, verify and list handle).
#include <cstring>

#include "pc/dos_api.h"
#include "tapeutil/archive/archive.h"
#include "tapeutil/archive/dos_calls.h"
#include "tapeutil/scsi/tape_commands.h"
#include "tapeutil/scsi/tape_errors.h"
#include "tapeutil/shell/screen.h"
#include "tapeutil/shell/settings.h"
#include "tapeutil/shell/shell.h"

DirWalk dir_walk;

namespace {

uint8_t find_area[FIND_RESULT_BYTES];  // the disk transfer area of every search

int dos_find(uint8_t function, const char* pattern, uint8_t attributes) {
    Regs r;
    r.h.ah = function;
    r.x.cx = attributes;
    r.ds_dx = const_cast<char*>(pattern);
    int86(0x21, r);
    return r.carry() ? (r.x.ax ? r.x.ax : 1) : 0;
}

bool is_dot_entry(const FileRecord& r) {
    return std::strcmp(r.name, ".") == 0 || std::strcmp(r.name, "..") == 0;
}

// Subdirectory `index` (0 the first) of the current directory into next_dir.
int nth_subdir(uint32_t index) {
    FileRecord dir;
    int r = find_first_entry("*.*", DOS_ATTR_DIRECTORY, dir);
    for (uint32_t i = 0; r == 0 && i < index; ++i) r = find_next_entry(dir);
    if (r == 0) std::memcpy(dir_walk.next_dir, dir.name, sizeof dir_walk.next_dir);
    return r;
}

// The part of settings.path behind its root backslash ("DATA\SUB" of
// "C:\DATA\SUB"), and of a record's directory behind its leading one.
const char* path_part() { return settings.path + 3; }
const char* dir_part(const FileRecord& r) { return r.directory[0] ? r.directory + 1 : r.directory; }

// Length of the common start of the path part and the directory part when
// all of the path part matched, else -1.
int path_prefix(const FileRecord& r) {
    const char* p = path_part();
    const char* d = dir_part(r);
    int i = 0;
    for (; p[i]; ++i)
        if (p[i] != d[i]) return -1;
    return i;
}

}  // namespace

int find_first_entry(const char* pattern, uint8_t attributes, FileRecord& record) {
    dir_walk.find_attributes = attributes;
    Regs dta;
    dta.h.ah = 0x1A;
    dta.ds_dx = find_area;
    int86(0x21, dta);
    const int r = dos_find(0x4E, pattern, attributes);
    if (r) return r;
    decode_find_result(find_area, record);
    if ((attributes & DOS_ATTR_DIRECTORY) && (!(record.attributes & DOS_ATTR_DIRECTORY) || is_dot_entry(record)))
        return find_next_entry(record);
    return 0;
}

int find_next_entry(FileRecord& record) {
    for (;;) {
        const int r = dos_find(0x4F, nullptr, 0);
        if (r) return r;
        decode_find_result(find_area, record);
        if (!(dir_walk.find_attributes & DOS_ATTR_DIRECTORY)) return 0;
        if ((record.attributes & DOS_ATTR_DIRECTORY) && !is_dot_entry(record)) return 0;
    }
}

void walk_begin(const char* start_path) {
    dos_current_dir(0, dir_walk.home_cwd);
    if (start_path[0] && start_path[1] == ':') dos_select_drive(static_cast<uint8_t>((start_path[0] & ~0x20) - 'A'));
    dos_current_dir(0, dir_walk.drive_cwd);
    dir_walk.new_dir = 1;
    dir_walk.depth = -1;
    dir_walk.seek_sibling = 0;
}

namespace {

// From the current directory, whose subdirectories before number
// subdir_index[depth] are finished: the next one to enter into next_dir,
// going up as far as needed. 0 when the whole tree is done.
int next_subdir_upwards() {
    DirWalk& w = dir_walk;
    while (nth_subdir(w.subdir_index[w.depth]) != 0) {
        if (w.depth <= 0) return 0;
        dos_change_dir("..");
        --w.depth;
        ++w.subdir_index[w.depth];
    }
    return 1;
}

}  // namespace

int walk_next(const char* path, const char* pattern, uint16_t subdirs, FileRecord& record) {
    DirWalk& w = dir_walk;
    for (;;) {
        if (w.seek_sibling) {
            w.seek_sibling = 0;
            if (!next_subdir_upwards()) return WALK_DONE;
        }
        if (w.new_dir) {
            if (dos_change_dir(w.depth < 0 ? path : w.next_dir) != 0) {
                if (w.depth < 0) return WALK_DONE;  // the start path: nothing to walk
                // Nested past what DOS can make current, or gone since it was
                // found: the rest of the tree is still walked.
                std::memcpy(w.passed_over, w.next_dir, sizeof w.passed_over);
                ++w.subdir_index[w.depth];
                w.seek_sibling = 1;
                return WALK_PASSED_OVER;
            }
            w.new_dir = 0;
            ++w.depth;
            w.subdir_index[w.depth] = 0;
            w.file_index = 0;
            if (find_first_entry(pattern, DOS_ATTR_READ_ONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM, record) == 0)
                return WALK_FILE;
        } else {
            // The place in the directory is only this count: each step
            // searches anew, so the caller's DOS calls cannot disturb it.
            int r = find_first_entry(pattern, DOS_ATTR_READ_ONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM, record);
            ++w.file_index;
            for (uint32_t i = 0; r == 0 && i < w.file_index; ++i) r = find_next_entry(record);
            if (r == 0) return WALK_FILE;
        }
        w.new_dir = 1;
        if (!subdirs) return WALK_DONE;
        if (w.depth >= WALK_MAX_DEPTH) {  // its subdirectories are not visited: on with its next sibling
            dos_change_dir("..");
            --w.depth;
            ++w.subdir_index[w.depth];
        }
        if (!next_subdir_upwards()) return WALK_DONE;
    }
}

void show_passed_over() {
    char cwd[128], full[160];
    dos_current_dir(0, cwd);
    join_dos_path(full, sizeof full, cwd, dir_walk.passed_over);
    show_text(full);
    tape_error = TAPE_ERROR_DIR_NOT_ENTERED;
    show_tape_error();
}

void walk_end() {
    dos_change_dir(dir_walk.drive_cwd);
    dos_select_drive(static_cast<uint8_t>(dir_walk.home_cwd[0] - 'A'));
    dos_change_dir(dir_walk.home_cwd);
}

int seek_start_path() {
    show_text("Tape path searching...");
    if (path_part()[0] == 0) return read_record_block() == 1;
    for (;;) {
        if (read_record_block() != 1) return 0;
        if (user_interrupt()) return 0;
        FileRecord r;
        decode_file_record(io_block_1, r);
        const int n = path_prefix(r);
        if (n >= 0) {
            const char next = dir_part(r)[n];
            if (next == 0 || next == '\\') return 1;
        }
        // Data that runs past the volume's end (its filemark, shown as
        // nothing) ends the search: what follows is not a record of it.
        if (pass_over_data(r.size) != 0) return 0;
    }
}

int select_record(const FileRecord& record) {
    const int n = path_prefix(record);
    if (n < 0) return 1;
    const char next = dir_part(record)[n];
    if (settings.subdirs) {
        if (!(next == 0 || next == '\\' || n == 0)) return 1;  // DATABASE is not inside DATA
    } else if (next != 0) {
        return 1;  // a subdirectory of the path
    }
    return match_file_spec(record.name, settings.file_spec) ? 0 : 2;
}
