// The declared register table: reset values, writable and read-only bits, write-1-to-clear,
// narrow accesses, hooks, and offsets without a register.
#include "sim_test_util.h"

#include <sim/reg_table.h>

#include <gtest/gtest.h>

#include <vector>

using namespace simtest;

namespace {

using Unmapped = sim::RegisterTable::Unmapped;

// A small block: CR (control), SR (flags cleared by writing 1), a computed read-only DR, a
// write-only CLR whose hook acts, and a gap at 0x0C.
struct Block {
    // DR's read hook returns this, so changing it shows that a read is computed each time and not
    // stored.
    uint32_t data = 0x5A;
    std::vector<std::pair<uint32_t, unsigned>> cleared; // what CLR's hook saw
    // While this is set, CR's pre_write hook hands back the old value, which turns a write into no
    // change.
    bool frozen = false;
    // Declared last, so the members the hooks use are initialised before the table. The hooks hold
    // this block's address, so a Block has to stay where it was built; a copy's hooks would still
    // act on the first one.
    sim::RegisterTable regs;

    // A register lists just the fields that matter to it. SR names no writable bits, so its flags
    // change through write-1-to-clear alone, and CR's upper half is read-only because its mask is
    // 0x0000FFFF.
    explicit Block(Unmapped unmapped = Unmapped::Ignore)
        : regs(
              "blk",
              {
                  {.offset = 0x00,
                   .name = "CR",
                   .reset = 0x00070007,
                   .writable = 0x0000FFFF,
                   .pre_write =
                       [this](uint32_t old, uint32_t next) { return frozen ? old : next; }},
                  {.offset = 0x04, .name = "SR", .reset = 0x80000000, .w1c = 0x000000FF},
                  {.offset = 0x08,
                   .name = "DR",
                   .read = [this] { return data; },
                   .read_has_effect = true},
                  {.offset = 0x10,
                   .name = "CLR",
                   .post_write =
                       [this](uint32_t written, unsigned size) {
                           // The size is kept beside the value because the value alone does not
                           // tell a byte write from a word write.
                           cleared.push_back({written, size});
                       }},
              },
              unmapped) {}
};

TEST(RegisterTable, ResetValuesAndBackToThemOnReset) {
    Block b;
    EXPECT_EQ(b.regs.read(0x00, 4), 0x00070007u);
    EXPECT_EQ(b.regs.read(0x04, 4), 0x80000000u);
    b.regs.write(0x00, 0x1234, 4);
    // at() reaches the stored word past the write rules, as hardware would; write() with the same
    // bits would clear these flags, not raise them.
    b.regs.at(0x04) |= 0x3;
    b.regs.reset();
    EXPECT_EQ(b.regs.read(0x00, 4), 0x00070007u);
    EXPECT_EQ(b.regs.read(0x04, 4), 0x80000000u);
}

TEST(RegisterTable, ReadOnlyBitsIgnoreWrites) {
    Block b;
    b.regs.write(0x00, 0xFFFFFFFF, 4);
    EXPECT_EQ(b.regs.read(0x00, 4), 0x0007FFFFu); // upper half read-only, keeps its reset bits
    b.regs.write(0x00, 0x00000000, 4);
    EXPECT_EQ(b.regs.read(0x00, 4), 0x00070000u);
    b.regs.write(0x08, 0xFFFFFFFF, 4); // DR: nothing writable
    EXPECT_EQ(b.regs.read(0x08, 4), 0x5Au);
}

TEST(RegisterTable, WriteOneToClear) {
    Block b;
    b.regs.at(0x04) |= 0x0000000F; // the hardware raised four flags
    b.regs.write(0x04, 0x00000005, 4);
    // The flags stood at 0xF; writing 5 clears bits 0 and 2 and leaves 0xA. Bit 31 comes from the
    // reset value and lies outside the mask.
    EXPECT_EQ(b.regs.read(0x04, 4), 0x8000000Au) << "1s clear, 0s leave";
    b.regs.write(0x04, 0xFFFFFF00, 4);
    EXPECT_EQ(b.regs.read(0x04, 4), 0x8000000Au) << "bits outside the mask stay";
    b.regs.write(0x04, 0xFFFFFFFF, 4);
    EXPECT_EQ(b.regs.read(0x04, 4), 0x80000000u);
}

TEST(RegisterTable, NarrowAccessesTouchOnlyTheirLanes) {
    Block b;
    // The byte moves up to its lane as 0xAB00 and joins the untouched 0x07 below it and the 0x0007
    // above.
    b.regs.write(0x01, 0xAB, 1); // CR bits 15..8
    EXPECT_EQ(b.regs.read(0x00, 4), 0x0007AB07u);
    EXPECT_EQ(b.regs.read(0x01, 1), 0xABu);
    // A narrow read comes back shifted down, so the upper half reads as 0x0007 and not 0x00070000.
    EXPECT_EQ(b.regs.read(0x02, 2), 0x0007u);
    b.regs.write(0x00, 0x1234, 2);
    EXPECT_EQ(b.regs.read(0x00, 4), 0x00071234u);
    // a byte written to SR's upper lane clears nothing in the lane of the flags
    b.regs.at(0x04) |= 0x3;
    b.regs.write(0x05, 0xFF, 1);
    EXPECT_EQ(b.regs.read(0x04, 4), 0x80000003u);
    b.regs.write(0x10, 0xC3, 1);
    b.regs.write(0x12, 0x1, 1);
    ASSERT_EQ(b.cleared.size(), 2u);
    EXPECT_EQ(b.cleared[0], (std::pair<uint32_t, unsigned>{0xC3u, 1u}));
    // The hook gets the value in its place in the word: 1 written at 0x12 is byte 2 of the
    // register at 0x10, hence 1 << 16, while the size stays 1.
    EXPECT_EQ(b.cleared[1], (std::pair<uint32_t, unsigned>{0x00010000u, 1u}));
}

TEST(RegisterTable, HooksComputeReadsAndRefuseWrites) {
    Block b;
    b.data = 0xCAFE;
    EXPECT_EQ(b.regs.read(0x08, 4), 0xCAFEu);
    // DR is declared with read_has_effect, so its read does not count as pure; CR has no such
    // mark.
    EXPECT_FALSE(b.regs.read_is_pure(0x08));
    EXPECT_TRUE(b.regs.read_is_pure(0x00));
    // The same write is made twice, frozen and then not, so the hook alone explains the
    // difference. In the second, the read-only upper half still keeps its 7.
    b.frozen = true;
    b.regs.write(0x00, 0x1111, 4);
    EXPECT_EQ(b.regs.read(0x00, 4), 0x00070007u);
    b.frozen = false;
    b.regs.write(0x00, 0x1111, 4);
    EXPECT_EQ(b.regs.read(0x00, 4), 0x00071111u);
    b.regs.write(0x10, 0xDEADBEEF, 4);
    ASSERT_EQ(b.cleared.size(), 1u);
    EXPECT_EQ(b.cleared[0], (std::pair<uint32_t, unsigned>{0xDEADBEEFu, 4u}));
    EXPECT_EQ(b.regs.read(0x10, 4), 0u) << "a write-only register reads 0";
}

TEST(RegisterTable, AnOffsetWithoutARegisterReadsZeroAndIgnoresWrites) {
    Block b;
    EXPECT_FALSE(b.regs.mapped(0x0C));
    EXPECT_FALSE(b.regs.mapped(0x40));
    // 0x0C is the gap between two registers and 0x40 lies past the last. The checks below also
    // show that neither write spills into CR or SR or reaches CLR's hook.
    b.regs.write(0x0C, 0xFFFFFFFF, 4);
    b.regs.write(0x40, 0xFFFFFFFF, 4);
    EXPECT_EQ(b.regs.read(0x0C, 4), 0u);
    EXPECT_EQ(b.regs.read(0x40, 4), 0u);
    EXPECT_EQ(b.regs.read(0x00, 4), 0x00070007u);
    EXPECT_EQ(b.regs.read(0x04, 4), 0x80000000u);
    EXPECT_TRUE(b.cleared.empty());
}

TEST(RegisterTable, AnOffsetWithoutARegisterCanBeASimulationError) {
    auto r = boot([] {
        // The error shows as the end of the boot, so the block is built and used inside one. The
        // write to CR must succeed for the second write to be the one reported.
        Block b(Unmapped::Error);
        b.regs.write(0x00, 1, 4);
        b.regs.write(0x0C, 1, 4);
        ADD_FAILURE() << "the write to 0x0C returned";
    });
    EXPECT_EQ(r.reason, sim::EndReason::Error);
    EXPECT_EQ(r.message, "blk: write at offset 0x00C, no register there");
}

TEST(RegisterTable, TwoRegistersAtOneOffsetIsASimulationError) {
    auto r = boot([] {
        // The check belongs to construction: the boot must end before the line after it, with no
        // access made to the table.
        sim::RegisterTable t(
            "dup",
            {{.offset = 0x04, .name = "A"}, {.offset = 0x04, .name = "B"}},
            Unmapped::Ignore);
        ADD_FAILURE() << "the table was built";
    });
    EXPECT_EQ(r.reason, sim::EndReason::Error);
    EXPECT_EQ(r.message, "dup: two registers at 0x004");
}

} // namespace
