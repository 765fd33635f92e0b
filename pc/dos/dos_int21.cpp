// INT 21h: unpacks the registers, calls the typed functions and packs their
// answers (AX and the carry on an error), and the default break handler.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pc/dos/dos_state.h"

namespace pc {

namespace {

constexpr int kHiddenCountDepth = 64;  // deep enough for any DOS path, and no loop through links

// On success AX is left alone, since some calls return data there and others must not disturb it.
// Callers with a result therefore call this first and store their value afterwards, only when the
// error is kDosOk; on failure AX holds the error code and the other registers stay as the program
// set them.
void answer(Regs& r, uint16_t err) {
    r.set_carry(err != kDosOk);
    if (err != kDosOk) r.x.ax = err;
}

const char* name_arg(const Regs& r) { return static_cast<const char*>(r.ds_dx); }

// The '$' ends the text and is not printed; a zero byte does not end it. A null pointer prints
// nothing, and text without a '$' stops after 65535 characters.
void print_dollar_string(Dos& dos, const char* s) {
    for (size_t i = 0; s && i < 0xFFFF && s[i] != '$'; ++i) dos_tty(dos, static_cast<uint8_t>(s[i]));
}

// DOS takes the time of day from the BIOS, which hands the day change over
// once: reading the date or time clears the midnight flag.
LocalTime read_clock(Dos& dos) {
    // The update runs before the flag is cleared, so a midnight flag raised by the update does not
    // outlive this read.
    dos.m.update_timer();
    dos.m.bda().write8(bda::kMidnightFlag, 0);
    return dos.m.clock().local_now();
}

void get_date(Dos& dos, Regs& r) {
    const LocalTime t = read_clock(dos);
    r.x.cx = static_cast<uint16_t>(t.year);
    r.h.dh = static_cast<uint8_t>(t.month);
    r.h.dl = static_cast<uint8_t>(t.day);
    r.h.al = static_cast<uint8_t>(t.weekday);
}

void get_time(Dos& dos, Regs& r) {
    const LocalTime t = read_clock(dos);
    // Passes the hundredths of a second since midnight: 01:00:00.50 is 3,600,500,000 us and gives
    // 360050. Polls within the same hundredth pass the same number.
    dos.m.clock_polled(static_cast<uint64_t>(t.us_since_midnight / 10000));
    r.h.ch = static_cast<uint8_t>(t.hour);
    r.h.cl = static_cast<uint8_t>(t.minute);
    r.h.dh = static_cast<uint8_t>(t.second);
    r.h.dl = static_cast<uint8_t>(t.hundredths);
}

// 2Bh/2Dh: the machine's clock is not DOS's to set; a valid value is
// accepted (AL = 0) and the clock goes on, an invalid one gets AL = FFh.
void set_date(Regs& r) {
    const bool ok = r.x.cx >= 1980 && r.x.cx <= 2099 && r.h.dh >= 1 && r.h.dh <= 12 && r.h.dl >= 1 && r.h.dl <= 31;
    r.h.al = ok ? 0x00 : 0xFF;
}
void set_time(Regs& r) {
    // The registers are unsigned, so upper bounds are enough: 23:59:59.99 passes and hour 24 does
    // not.
    const bool ok = r.h.ch < 24 && r.h.cl < 60 && r.h.dh < 60 && r.h.dl < 100;
    r.h.al = ok ? 0x00 : 0xFF;
}

// 3Fh and 40h take the same registers, so only the call differs. The count of bytes done replaces
// AX on success and is dropped on an error, where AX is the code.
void file_io(Dos& dos, Regs& r) {
    uint16_t done = 0;
    const uint16_t err = r.h.ah == 0x3F ? dos_read(dos, r.x.bx, r.ds_dx, r.x.cx, &done)
                                        : dos_write(dos, r.x.bx, r.ds_dx, r.x.cx, &done);
    answer(r, err);
    if (!err) r.x.ax = done;
}

void open_or_create(Dos& dos, Regs& r) {
    uint16_t h = 0;
    // Create takes its attributes from CX, open its access mode from AL. AL must be read here,
    // before the answer overwrites AX.
    const uint16_t err = r.h.ah == 0x3C ? dos_create(dos, name_arg(r), r.x.cx, &h)
                                        : dos_open(dos, name_arg(r), r.h.al, &h);
    answer(r, err);
    if (!err) r.x.ax = h;
}

void seek(Dos& dos, Regs& r) {
    uint32_t pos = 0;
    // CX:DX is one signed 32-bit offset with CX as the high half. It is joined unsigned and then
    // cast: CX = FFFFh, DX = FFF0h gives FFFFFFF0h, a move of -16.
    const auto off = static_cast<int32_t>(static_cast<uint32_t>(r.x.cx) << 16 | r.x.dx);
    const uint16_t err = dos_seek(dos, r.x.bx, r.h.al, off, &pos);
    answer(r, err);
    if (!err) {
        // The new position goes back in DX:AX, not CX:DX: 12345h gives DX = 1, AX = 2345h.
        r.x.ax = static_cast<uint16_t>(pos);
        r.x.dx = static_cast<uint16_t>(pos >> 16);
    }
}

void attributes(Dos& dos, Regs& r) {
    if (r.h.al == 0) {
        uint16_t a = 0;
        const uint16_t err = dos_get_attributes(dos, name_arg(r), &a);
        answer(r, err);
        if (!err) r.x.cx = a;
    } else if (r.h.al == 1) {
        answer(r, dos_set_attributes(dos, name_arg(r), r.x.cx));
    } else {
        answer(r, kDosInvalidFunction);
    }
}

// Time in CX and date in DX serve both directions, so a program can read a stamp and hand it back
// unchanged. The file is named by its handle in BX, not by a path.
void file_time(Dos& dos, Regs& r) {
    if (r.h.al == 0) {
        uint16_t t = 0, d = 0;
        const uint16_t err = dos_get_file_time(dos, r.x.bx, &t, &d);
        answer(r, err);
        if (!err) {
            r.x.cx = t;
            r.x.dx = d;
        }
    } else if (r.h.al == 1) {
        answer(r, dos_set_file_time(dos, r.x.bx, r.x.cx, r.x.dx));
    } else {
        answer(r, kDosInvalidFunction);
    }
}

void memory(Dos& dos, Regs& r) {
    uint16_t largest = 0;
    uint16_t err;
    if (r.h.ah == 0x48) {
        void* block = nullptr;
        uint16_t seg = 0;
        err = dos_allocate(dos, r.x.bx, &block, &seg, &largest);
        if (!err) {
            // The block is returned twice, as a segment in AX and as a pointer in far_result; 49h
            // and 4Ah take it back as the pointer in es_bx.
            r.x.ax = seg;
            r.far_result = block;
        }
    } else if (r.h.ah == 0x49) {
        err = dos_free(dos, r.es_bx);
    } else {
        err = dos_resize(dos, r.es_bx, r.x.bx, &largest);
    }
    answer(r, err);
    // BX changes only when memory is short. Programs use this to learn the largest block: they ask
    // for FFFFh paragraphs, let the call fail and read BX.
    if (err == kDosInsufficientMemory) r.x.bx = largest;
}

void find(Dos& dos, Regs& r) {
    // 4Fh gets no name or attributes, only the DTA, so a program that runs two searches must set
    // the matching DTA before each find next.
    const uint16_t err = r.h.ah == 0x4E ? dos_find_first(dos, name_arg(r), r.x.cx, dos.dta)
                                        : dos_find_next(dos, dos.dta);
    answer(r, err);
    if (!err) r.x.ax = 0;
}

// Never returns: the exception carries the status out through the interrupt handler, so the files
// must be closed before the throw.
void terminate(Dos& dos, uint8_t status) {
    dos_close_all(dos);  // DOS closes the process's files at its end
    throw ProgramExit{status};
}

void dispatch(Dos& dos, Regs& r) {
    switch (r.h.ah) {
        case 0x02: dos_tty(dos, r.h.dl); r.h.al = r.h.dl; return;
        case 0x06:
            // DL = FFh asks for input, so this function cannot print character FFh.
            if (r.h.dl != 0xFF) {
                dos_tty(dos, r.h.dl);
                r.h.al = r.h.dl;
                return;
            }
            r.h.al = 0;
            // The zero flag is set when no character was waiting; it is what tells that case from
            // a character of value 0.
            r.set_zero(!dos_direct_input(dos, &r.h.al));
            return;
        case 0x07: r.h.al = dos_char_input(dos, false); return;
        case 0x08: r.h.al = dos_char_input(dos, true); return;
        case 0x09: print_dollar_string(dos, name_arg(r)); r.h.al = '$'; return;
        case 0x0B: r.h.al = dos_input_status(dos); return;
        case 0x0E: r.h.al = dos_select_disk(dos, r.h.dl); return;
        case 0x19: r.h.al = dos_current_disk(dos); return;
        // Only the pointer is kept, so the program's buffer must stay valid while searches use it.
        case 0x1A: dos.dta = static_cast<uint8_t*>(r.ds_dx); return;
        case 0x2A: get_date(dos, r); return;
        case 0x2B: set_date(r); return;
        case 0x2C: get_time(dos, r); return;
        case 0x2D: set_time(r); return;
        case 0x2F: r.far_result = dos.dta; return;
        // Version 6.22: major in AL, minor in AH.
        case 0x30: r.h.al = 6; r.h.ah = 22; r.x.bx = 0; r.x.cx = 0; return;
        case 0x39: answer(r, dos_mkdir(dos, name_arg(r))); return;
        case 0x3A: answer(r, dos_rmdir(dos, name_arg(r))); return;
        case 0x3B: answer(r, dos_chdir(dos, name_arg(r))); return;
        case 0x3C:
        case 0x3D: open_or_create(dos, r); return;
        case 0x3E: answer(r, dos_close(dos, r.x.bx)); return;
        case 0x3F:
        case 0x40: file_io(dos, r); return;
        case 0x41: answer(r, dos_delete(dos, name_arg(r))); return;
        case 0x42: seek(dos, r); return;
        case 0x43: attributes(dos, r); return;
        case 0x47: {
            const uint16_t err = dos_get_cwd(dos, r.h.dl, static_cast<char*>(r.ds_si));
            answer(r, err);
            if (!err) r.x.ax = 0x0100;  // what DOS leaves in AX
            return;
        }
        case 0x48:
        case 0x49:
        case 0x4A: memory(dos, r); return;
        case 0x4C: terminate(dos, r.h.al); return;
        case 0x4E:
        case 0x4F: find(dos, r); return;
        case 0x57: file_time(dos, r); return;
        default: answer(r, kDosInvalidFunction); return;
    }
}

// Adds up a folder and the folders below it. One that cannot be read counts as 0 and does not stop
// the total.
int count_hidden(const DosDrive& drive, const std::string& host_dir, int depth) {
    std::vector<DosDirEntry> entries;
    int hidden = 0;
    if (dos_scan_dir(drive, host_dir, nullptr, &entries, &hidden) != 0) return 0;
    // Tested after the scan, so a folder at the depth limit still adds its own count but is not
    // descended into.
    if (depth >= kHiddenCountDepth) return hidden;
    for (const DosDirEntry& e : entries)
        if (e.attributes & kDosAttrDirectory) hidden += count_hidden(drive, dos_join(host_dir, e.host_name), depth + 1);
    return hidden;
}

}  // namespace

Dos::Dos(Machine& machine, const DosConfig& config) : m(machine) {
    for (const auto& [letter, folder] : config.drives) {
        // Clearing bit 20h folds case: 'c' (63h) becomes 'C' (43h), index 2. A digit such as '1'
        // becomes 11h, gives a negative index and is refused.
        const int i = (letter & ~0x20) - 'A';
        if (i < 0 || i >= 26) throw std::invalid_argument(std::string("DOS drive ") + letter + ": is not a letter");
        // O_PATH makes the descriptor an anchor for later look-ups and needs no read permission on
        // the folder; O_DIRECTORY refuses a plain file.
        const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw std::invalid_argument(folder + ": " + std::strerror(errno));
        DosDrive& d = drives[static_cast<size_t>(i)];
        // Two entries can name one drive, as 'c' and 'C' do; the later one wins and the earlier
        // descriptor is closed.
        if (d.root_fd >= 0) close(d.root_fd);
        d.mapped = true;
        d.folder = folder;
        d.root_fd = fd;
    }
    const int cur = (config.current_drive & ~0x20) - 'A';
    // Anything but a letter falls back to index 2, drive C.
    current_drive = cur >= 0 && cur < 26 ? cur : 2;
    // Handles 0 to 4 are DOS's standard ones: input, output, error, auxiliary and printer.
    handles[0].kind = DosHandleKind::Console;
    handles[0].access = 0;
    handles[1].kind = DosHandleKind::Console;
    handles[1].access = 1;
    handles[2].kind = DosHandleKind::Console;
    handles[2].access = 1;
    handles[3].kind = DosHandleKind::Aux;
    handles[4].kind = DosHandleKind::Printer;
    dta = default_dta.data();
    dos_init_arena(*this, config.free_memory_bytes);
    if (config.folder_index) dos_index_create(*this);
}

Dos::~Dos() {
    // Only File handles own a host descriptor; the console, aux and printer handles have none to
    // close here.
    for (DosHandle& h : handles)
        if (h.kind == DosHandleKind::File) close(h.fd);
    for (DosDrive& d : drives)
        if (d.root_fd >= 0) close(d.root_fd);
}

Dos& install_dos(Machine& m, DosConfig config) {
    Dos& dos = m.own(std::make_unique<Dos>(m, config));
    // The handlers hold a reference to the Dos that the machine owns, so it must live as long as
    // these vectors can be called.
    m.set_vector(0x21, [&dos](Regs& r) { dispatch(dos, r); });
    // DOS's own break handler ends the program; it reports status 0, the
    // code DOS leaves for a program ended by Ctrl-C.
    m.set_vector(0x23, [&dos](Regs&) { terminate(dos, 0); });
    return dos;
}

// Scans the host folders directly, without the index. Two drives mapped to the same folder count
// its entries twice.
int dos_hidden_entry_count(const Dos& dos) {
    int hidden = 0;
    for (const DosDrive& d : dos.drives)
        if (d.mapped) hidden += count_hidden(d, "", 0);
    return hidden;
}

// This is the live object, not a copy: copy_bytes tests disk_free_bytes in it and lowers it by
// what it stored.
DosFaults& dos_faults(Dos& dos) { return dos.faults; }

}  // namespace pc
