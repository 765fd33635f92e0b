// The state DOS keeps for the one running program, and the helpers the
// function groups (paths, files, find, memory, console) share.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "formats/dos_attributes.h"
#include "formats/dos_names.h"
#include "formats/dos_stamps.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_index.h"

namespace pc {

struct DosDrive {
    bool mapped = false;
    std::string folder;
    int root_fd = -1;               // O_PATH on the folder: every host access starts from it
    std::vector<formats::dosname::Fcb> cwd;  // current directory, the levels below the root
};

enum class DosHandleKind : uint8_t { Closed, Console, Aux, Printer, File };

struct DosHandle {
    DosHandleKind kind = DosHandleKind::Closed;
    int fd = -1;
    int drive = 0;
    std::string host_path;  // the entry it was opened by, from the drive's folder
    uint8_t access = 2;     // 0 read, 1 write, 2 both
    bool written = false;   // stamped with the DOS clock at close, as DOS does
    bool time_set = false;  // 5701h was called: the close keeps that stamp
};

// A directory that searches run in. Find records point here by slot and
// generation; a slot handed to another directory turns old records stale.
// Each find first in the directory takes its listing as it is then; the
// searches walk that listing, whatever changes after.
struct DosSearchDir {
    bool used = false;
    uint32_t generation = 0;
    int drive = 0;
    std::string host_dir;
    uint64_t last_use = 0;
    std::array<DosFound, 2> dots;  // "." and ".." come first below the root
    int dot_count = 0;
    std::shared_ptr<const std::vector<DosFound>> entries;  // then these, by name
};

struct DosIndexDeleter {
    void operator()(DosIndex* index) const;
};

// One memory-control-block run of the arena: a header paragraph and the block.
struct DosArenaBlock {
    uint32_t start_para;  // the header's paragraph
    uint32_t size_paras;  // header included
    bool used;
};

struct alignas(16) DosParagraph {
    uint8_t bytes[16];
};

class Dos : public Component {
public:
    Dos(Machine& machine, const DosConfig& config);
    ~Dos() override;
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    Machine& m;
    std::array<DosDrive, 26> drives;
    int current_drive = 2;
    std::array<DosHandle, kDosMaxHandles> handles;
    std::array<uint8_t, 128> default_dta{};
    uint8_t* dta = nullptr;

    static constexpr int kSearchSlots = 32;
    std::array<DosSearchDir, kSearchSlots> searches;
    uint32_t next_generation = 1;
    uint64_t search_clock = 0;

    std::unique_ptr<DosIndex, DosIndexDeleter> index;  // null: folders are read afresh at each look

    std::unique_ptr<DosParagraph[]> arena;
    uint32_t arena_paras = 0;
    uint32_t arena_base_seg = 0;
    std::vector<DosArenaBlock> blocks;

    // Console: the scan code of an extended key still to deliver, and the
    // line that a read from the console is served from.
    int pending_scan = -1;
    std::array<char, 128> line{};
    int line_len = 0, line_pos = 0;

    DosFaults faults;
};

// ---- Paths (dos_paths.cpp) ----
struct DosPath {
    int drive = 0;
    std::vector<formats::dosname::Fcb> dirs;  // below the root, after "." and ".."
    formats::dosname::Fcb name{};
    bool has_name = false;  // false: the path ends in a directory (a separator, ".", "..")
};

// A path resolved on the host: the directory it lies in, and the entry when one exists.
struct DosTarget {
    DosDirRef dir;
    formats::dosname::Fcb name{};
    bool has_name = false;
    bool exists = false;
    DosDirEntry entry;
};

// `bad_name`: the error for a final component DOS refuses.
uint16_t dos_parse_path(const Dos& dos, const char* path, bool wild_last, uint16_t bad_name, DosPath* out);
// Each resolves at the start of a DOS call: the host events are read first.
uint16_t dos_resolve_dir(Dos& dos, int drive, const std::vector<formats::dosname::Fcb>& dirs, DosDirRef* out);
uint16_t dos_resolve(Dos& dos, const char* path, uint16_t bad_name, DosTarget* out);

// Reads a host directory afresh: visible entries sorted by DOS name; with
// `only`, just the entry of that name. `hidden` counts what DOS cannot show.
// -1 when the directory cannot be read. What the folder index must equal.
int dos_scan_dir(const DosDrive& drive, const std::string& host_dir, const formats::dosname::Fcb* only,
                 std::vector<DosDirEntry>* out, int* hidden);
// The same before the case rule: every entry DOS could show, in the host's order.
int dos_read_dir(const DosDrive& drive, const std::string& host_dir, const formats::dosname::Fcb* only,
                 std::vector<DosDirEntry>* out, int* hidden);
// Fills the type, attributes, size and stamp of host entry `name` of the
// directory open as `dir_fd`; false when DOS cannot show it (a device, a pipe,
// a link that leads outside the folder or nowhere).
bool dos_describe(const DosDrive& drive, int dir_fd, const std::string& host_dir, const char* name, DosDirEntry* e);

// open() of a path relative to the drive's folder that cannot resolve outside
// it, whatever links it meets. -1 with errno set on failure.
int dos_open_beneath(const DosDrive& drive, const std::string& rel, int flags, mode_t mode = 0);
std::string dos_join(const std::string& dir, const std::string& name);
// Folder `host_dir` of drive `drive` as an O_PATH descriptor, or -1.
int dos_open_dir(const Dos& dos, int drive, const std::string& host_dir);

// ---- Errors (dos_files.cpp) ----
uint16_t dos_errno_error(int err, uint16_t fallback);

// ---- A file of its own (dos_links.cpp) ----
// Before DOS changes the host file open as `*fd` (any kind of descriptor):
// when it has other links, its name gets a copy of its own (with its bytes
// when `keep_bytes`), `*fd` and the DOS handles opened by a name that now
// reaches the copy are moved to it, access and position kept. kDosOk also when
// nothing had to be done; on an error nothing changed.
uint16_t dos_own_file(Dos& dos, int drive, int* fd, bool keep_bytes);

// ---- Console (dos_console.cpp) ----
void dos_tty(Dos& dos, uint8_t c);
uint8_t dos_char_input(Dos& dos, bool check_break);  // 07h, 08h
bool dos_direct_input(Dos& dos, uint8_t* c);          // 06h with DL = FFh
uint8_t dos_input_status(Dos& dos);                   // 0Bh
uint16_t dos_console_read(Dos& dos, uint8_t* buf, uint16_t count);

void dos_close_all(Dos& dos);
void dos_init_arena(Dos& dos, uint32_t free_bytes);

}  // namespace pc
