// The memory arena: every block costs a header paragraph, the largest free
// block is reported on failure, freed blocks merge again.
#include <cstdint>
#include <cstring>

#include "dos_fixture.h"
#include "pc/dos_api.h"

namespace {

using dostest::DosFixture;
using pc::Regs;

constexpr uint16_t kIoBlockParas = 4032;  // 64,512 bytes

class DosMemory : public DosFixture {
protected:
    Regs allocate(uint16_t paras) {
        Regs r;
        r.h.ah = 0x48;
        r.x.bx = paras;
        return dostest::int21(m, r);
    }
    Regs release(const void* block) {
        Regs r;
        r.h.ah = 0x49;
        r.es_bx = const_cast<void*>(block);
        return dostest::int21(m, r);
    }
};

TEST_F(DosMemory, TwoIoBlocksFitTheDefaultArena) {
    install();
    const Regs a = allocate(kIoBlockParas), b = allocate(kIoBlockParas);
    ASSERT_FALSE(a.carry());
    ASSERT_FALSE(b.carry());
    EXPECT_EQ(b.x.ax - a.x.ax, kIoBlockParas + 1);  // the second's header follows the first block
    auto* p = static_cast<uint8_t*>(const_cast<void*>(a.far_result));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(static_cast<const uint8_t*>(b.far_result) - p, (kIoBlockParas + 1) * 16);
    std::memset(p, 0x5A, kIoBlockParas * 16);  // the whole block is ours ...
    EXPECT_EQ(*static_cast<const uint8_t*>(b.far_result), 0);  // ... and the next one starts zeroed
}

TEST_F(DosMemory, AThirdBlockFailsWithTheLargestFree) {
    install((2 * (kIoBlockParas + 1) + 100) * 16);
    ASSERT_FALSE(allocate(kIoBlockParas).carry());
    const Regs b = allocate(kIoBlockParas);
    ASSERT_FALSE(b.carry());
    const Regs c = allocate(kIoBlockParas);
    EXPECT_TRUE(c.carry());
    EXPECT_EQ(c.x.ax, pc::kDosInsufficientMemory);
    EXPECT_EQ(c.x.bx, 99);  // 100 paragraphs left, one of them the header
    const Regs all = allocate(0xFFFF);
    EXPECT_TRUE(all.carry());
    EXPECT_EQ(all.x.bx, 99);
    ASSERT_FALSE(allocate(99).carry());
    EXPECT_EQ(allocate(1).x.bx, 0);

    // Freed, the second block merges with nothing used behind it.
    ASSERT_FALSE(release(b.far_result).carry());
    EXPECT_EQ(allocate(0xFFFF).x.bx, kIoBlockParas);
}

TEST_F(DosMemory, FreeAndResizeCheckTheBlock) {
    install(1000 * 16);
    const Regs a = allocate(100), b = allocate(100);
    char not_a_block[16];
    EXPECT_EQ(release(not_a_block).x.ax, pc::kDosInvalidBlock);
    EXPECT_EQ(release(static_cast<const uint8_t*>(a.far_result) + 16).x.ax, pc::kDosInvalidBlock);
    ASSERT_FALSE(release(a.far_result).carry());
    EXPECT_EQ(release(a.far_result).x.ax, pc::kDosInvalidBlock);  // freed twice
    ASSERT_FALSE(release(b.far_result).carry());
    EXPECT_EQ(allocate(0xFFFF).x.bx, 999);  // all merged into one again

    const Regs c = allocate(10);
    uint16_t largest = 0;
    void* block = const_cast<void*>(c.far_result);
    EXPECT_EQ(pc::dos_resize(dos(), block, 998, &largest), pc::kDosOk);  // grows in place
    EXPECT_EQ(pc::dos_resize(dos(), block, 999, &largest), pc::kDosOk);  // takes the bare header left behind
    EXPECT_EQ(pc::dos_resize(dos(), block, 1000, &largest), pc::kDosInsufficientMemory);
    EXPECT_EQ(largest, 999);
    EXPECT_EQ(pc::dos_resize(dos(), block, 500, &largest), pc::kDosOk);
    EXPECT_EQ(allocate(0xFFFF).x.bx, 1000 - 501 - 1);
    EXPECT_EQ(pc::dos_resize(dos(), not_a_block, 1, &largest), pc::kDosInvalidBlock);
}

TEST_F(DosMemory, FarHeapBlocksAreDosMemory) {
    install(1000 * 16);
    void* table = farmalloc(2700);  // 169 paragraphs and DOS's header
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(allocate(0xFFFF).x.bx, 1000 - 170 - 1);
    EXPECT_EQ(farmalloc(829 * 16 + 1), nullptr) << "a paragraph more than DOS has left";
    void* rest = farmalloc(829 * 16);
    EXPECT_NE(rest, nullptr);
    EXPECT_EQ(farmalloc(0), nullptr);
    EXPECT_EQ(farmalloc(0x10000UL * 16), nullptr);
    farfree(table);
    farfree(rest);
    EXPECT_EQ(allocate(0xFFFF).x.bx, 999) << "both blocks went back to DOS";
}

}  // namespace
