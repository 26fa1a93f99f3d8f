// CRC-32 of files on the simulated card: equal to zlib's crc32 of the same bytes, with the
// progress callback after every whole 512-byte piece.
#include "../storage/storage_harness.h"

#include <crc32_calc_file.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

TEST(Crc32File, EqualsZlibWithProgressOnWholePieces) {
    struct Case {
        size_t size;
        std::vector<int> progress;
    };
    // 512 * 100 / 1300 = 39, 1024 * 100 / 1300 = 78; the last piece of 276 bytes reports nothing
    const std::vector<Case> cases = {{1300, {39, 78}}, {1024, {50, 100}}, {0, {}}, {100, {}}};
    std::vector<std::string> contents;
    for (size_t i = 0; i < cases.size(); i++)
        contents.push_back(storage_test::pattern_bytes(cases[i].size, uint32_t(i + 7)));
    std::vector<uint32_t> crcs;
    std::vector<std::vector<int>> progress(cases.size());
    storage_test::BootSpec spec;
    spec.image = storage_test::make_card();
    auto r = storage_test::boot_storage(spec, [&](Storage* storage) {
        File* f = storage_file_alloc(storage);
        for (size_t i = 0; i < cases.size(); i++) {
            ASSERT_TRUE(storage_file_open(f, "/ext/crc.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
            storage_file_write(f, contents[i].data(), contents[i].size());
            crcs.push_back(crc32_calc_file(
                f,
                [](uint8_t p, void* ctx) { static_cast<std::vector<int>*>(ctx)->push_back(p); },
                &progress[i]));
            storage_file_close(f);
        }
        storage_file_free(f);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(crcs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        uint32_t expected = uint32_t(::crc32(
            0, reinterpret_cast<const Bytef*>(contents[i].data()), uInt(contents[i].size())));
        EXPECT_EQ(crcs[i], expected) << cases[i].size << " bytes";
        EXPECT_EQ(progress[i], cases[i].progress) << cases[i].size << " bytes";
    }
}

// A card that stops answering part way: neither the read that fails nor the seek to 0 of a later
// call crashes; the file keeps the storage error, so the caller never trusts the CRC.
TEST(Crc32File, ACardThatDiesLeavesTheErrorOnTheFileAndNeverCrashes) {
    const std::string image = storage_test::make_card();
    const std::string big = storage_test::temp_path("big.bin");
    const std::string content = storage_test::pattern_bytes(1 << 20, 5);
    storage_test::write_host_file(big, content);
    ASSERT_EQ(storage_test::sdcard({"put", image, big, "/ext/big.bin"}), 0);
    const uint32_t whole =
        uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size())));
    uint32_t dying = 0, dead = 1;
    FS_Error after_dying = FSE_OK, after_dead = FSE_OK;
    storage_test::BootSpec spec;
    spec.image = image;
    spec.settings = {{"sd.fault.die_after", "300"}};
    auto r = storage_test::boot_storage(spec, [&](Storage* storage) {
        File* f = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(f, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        dying = crc32_calc_file(f, nullptr, nullptr);
        after_dying = storage_file_get_error(f);
        dead = crc32_calc_file(f, nullptr, nullptr); // the seek to 0 fails now
        after_dead = storage_file_get_error(f);
        storage_file_free(f);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_FALSE(vela_test::crash_of(r.log).found);
    EXPECT_NE(dying, whole);
    EXPECT_NE(after_dying, FSE_OK);
    EXPECT_EQ(dead, 0u);
    EXPECT_NE(after_dead, FSE_OK);
}

} // namespace
