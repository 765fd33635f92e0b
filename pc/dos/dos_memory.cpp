// The conventional-memory arena of 48h/49h/4Ah.
//
// One host buffer stands for the free memory; it is cut into runs, each a
// header paragraph (DOS's memory control block) and the block behind it, so
// every block costs one paragraph more than asked, as in DOS. Allocation is
// first fit, freed neighbours merge, and a block never moves.
#include <algorithm>
#include <cstring>

#include "pc/dos/dos_state.h"

namespace pc {

namespace {

// The arena ends where video memory begins, as it does below 640 KB.
constexpr uint32_t kTopOfMemorySeg = 0xA000;
constexpr uint32_t kLowestArenaSeg = 0x0100;

uint8_t* data_of(Dos& dos, const DosArenaBlock& b) { return dos.arena[b.start_para + 1].bytes; }

uint16_t largest_free(const Dos& dos) {
    uint32_t best = 0;
    for (const DosArenaBlock& b : dos.blocks)
        if (!b.used) best = std::max(best, b.size_paras - 1);
    return static_cast<uint16_t>(std::min<uint32_t>(best, 0xFFFF));
}

int block_of(Dos& dos, const void* p) {
    for (size_t i = 0; i < dos.blocks.size(); ++i)
        if (dos.blocks[i].used && data_of(dos, dos.blocks[i]) == p) return static_cast<int>(i);
    return -1;
}

// Cuts block i down to `size_paras`, handing the rest back as a free run.
void split(Dos& dos, size_t i, uint32_t size_paras) {
    DosArenaBlock& b = dos.blocks[i];
    if (b.size_paras <= size_paras) return;
    const DosArenaBlock rest{b.start_para + size_paras, b.size_paras - size_paras, false};
    b.size_paras = size_paras;
    dos.blocks.insert(dos.blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest);
}

void merge_free(Dos& dos) {
    for (size_t i = 0; i + 1 < dos.blocks.size();) {
        if (!dos.blocks[i].used && !dos.blocks[i + 1].used) {
            dos.blocks[i].size_paras += dos.blocks[i + 1].size_paras;
            dos.blocks.erase(dos.blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
}

}  // namespace

void dos_init_arena(Dos& dos, uint32_t free_bytes) {
    dos.arena_paras = free_bytes / 16;
    dos.arena = std::make_unique<DosParagraph[]>(std::max<uint32_t>(dos.arena_paras, 1));
    dos.arena_base_seg = dos.arena_paras + kLowestArenaSeg <= kTopOfMemorySeg ? kTopOfMemorySeg - dos.arena_paras
                                                                              : kLowestArenaSeg;
    dos.blocks.clear();
    if (dos.arena_paras > 0) dos.blocks.push_back({0, dos.arena_paras, false});
}

uint16_t dos_allocate(Dos& dos, uint16_t paragraphs, void** block, uint16_t* segment, uint16_t* largest) {
    *largest = largest_free(dos);
    if (paragraphs == 0xFFFF) return kDosInsufficientMemory;  // how programs ask for the largest
    const uint32_t need = paragraphs + 1u;
    for (size_t i = 0; i < dos.blocks.size(); ++i) {
        if (dos.blocks[i].used || dos.blocks[i].size_paras < need) continue;
        split(dos, i, need);
        DosArenaBlock& b = dos.blocks[i];
        b.used = true;
        uint8_t* p = data_of(dos, b);
        std::memset(p, 0, paragraphs * 16u);
        *block = p;
        *segment = static_cast<uint16_t>(dos.arena_base_seg + b.start_para + 1);
        *largest = largest_free(dos);
        return kDosOk;
    }
    return kDosInsufficientMemory;
}

uint16_t dos_free(Dos& dos, void* block) {
    const int i = block_of(dos, block);
    if (i < 0) return kDosInvalidBlock;
    dos.blocks[static_cast<size_t>(i)].used = false;
    merge_free(dos);
    return kDosOk;
}

uint16_t dos_resize(Dos& dos, void* block, uint16_t paragraphs, uint16_t* largest) {
    const int found = block_of(dos, block);
    if (found < 0) return kDosInvalidBlock;
    const auto i = static_cast<size_t>(found);
    const uint32_t need = paragraphs + 1u;
    const uint32_t have = dos.blocks[i].size_paras;
    const bool next_free = i + 1 < dos.blocks.size() && !dos.blocks[i + 1].used;
    const uint32_t room = have + (next_free ? dos.blocks[i + 1].size_paras : 0);
    *largest = static_cast<uint16_t>(std::min<uint32_t>(room - 1, 0xFFFF));
    if (need > room) return kDosInsufficientMemory;
    if (need > have) {
        std::memset(data_of(dos, dos.blocks[i]) + (have - 1) * 16u, 0, (need - have) * 16u);
        dos.blocks[i].size_paras = room;
        dos.blocks.erase(dos.blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    split(dos, i, need);
    merge_free(dos);
    return kDosOk;
}

}  // namespace pc
