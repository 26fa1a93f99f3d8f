// The resource manifest reader over a file on the card: forwards, backwards from the end, and
// how a malformed size cuts each direction.
#include "dfu_oracle.h"

#include <storage_harness.h>

#include <resource_manifest_reader.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> forward;  // "type:name" of each entry, first to last
    std::vector<std::string> backward; // from the end
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}
class ResourceReader : public testing::TestWithParam<Case> {};

std::string describe(const ResourceManifestEntry* e) {
    return std::to_string(e->type) + ":" + vela_string_get_cstr(e->name);
}

TEST_P(ResourceReader, ForwardsAndBackwards) {
    const Case c = GetParam();
    const std::string dir = dfu_oracle::temp_dir();
    std::ofstream(dir + "/Manifest", std::ios::binary) << c.text;
    // In the test's own mkdtemp folder: runs in other build trees never share the image.
    const std::string image = dir + ".img";
    ASSERT_EQ(
        std::system((std::string(VELA_SDCARD) + " create " + image + " --size 300 --from " + dir +
                     " >/dev/null")
                        .c_str()),
        0);
    std::filesystem::remove_all(dir);
    std::vector<std::string> forward, backward, again;
    storage_test::BootSpec card_boot;
    card_boot.image = image;
    auto r = storage_test::boot_storage(card_boot, [&](Storage* storage) {
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        for (ResourceManifestEntry* e; (e = resource_manifest_reader_next(reader));)
            forward.push_back(describe(e));
        // Once it has ended (at the end, or at a malformed size), the reading stays ended.
        EXPECT_EQ(resource_manifest_reader_next(reader), nullptr);
        resource_manifest_reader_to_end(reader);
        for (ResourceManifestEntry* e; (e = resource_manifest_reader_previous(reader));)
            backward.push_back(describe(e));
        resource_manifest_rewind(reader);
        for (ResourceManifestEntry* e; (e = resource_manifest_reader_next(reader));)
            again.push_back(describe(e));
        resource_manifest_reader_free(reader);
    });
    std::filesystem::remove(image);
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(forward, c.forward);
    EXPECT_EQ(backward, c.backward);
    EXPECT_EQ(again, c.forward);
}

const std::string kHash = "b1946ac92492d2347c6235b4d2611184";

INSTANTIATE_TEST_SUITE_P(
    Manifests,
    ResourceReader,
    testing::Values(
        Case{
            "NestedFolders",
            "V:1\nT:5\nD:fonts\nD:fonts/sub\nF:" + kHash + ":6:fonts/sub/a.font\nD:img\n",
            {"1:1", "2:5", "3:fonts", "3:fonts/sub", "4:fonts/sub/a.font", "3:img"},
            {"3:img", "4:fonts/sub/a.font", "3:fonts/sub", "3:fonts", "2:5", "1:1"}},
        Case{
            "CrLfAndNoFinalLineFeed",
            "V:2\r\n\r\n# note\r\nd:skipped\r\nD:last",
            {"1:2", "3:last"},
            {"3:last", "1:2"}},
        // A 31-digit hash is skipped and the lines after it are read.
        Case{
            "ShortHashIsSkipped",
            "D:a\nF:" + kHash.substr(1) + ":6:x\nD:b\n",
            {"3:a", "3:b"},
            {"3:b", "3:a"}},
        // A malformed size ends the reading: forwards before it, backwards after it.
        Case{
            "MalformedSizeCutsBothWays",
            "D:a\nF:" + kHash + ":-1:bad\nD:b\nD:c\n",
            {"3:a"},
            {"3:c", "3:b"}},
        Case{"Empty", "", {}, {}},
        Case{
            "LongLineIsCut",
            "D:" + std::string(600, 'x') + "\nD:y\n",
            {"3:" + std::string(510, 'x'), "3:y"},
            {"3:y", "3:" + std::string(510, 'x')}}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Lines spread over several 1024-byte blocks of the stream's cache, with a comment every third
// line: both directions see every folder once.
Case many_lines() {
    Case c{"ManyLinesAcrossTheCache", "", {}, {}};
    for (int i = 0; i < 60; ++i) {
        const std::string name = "folder" + std::to_string(i) + std::string(size_t(i % 7) * 9, 'n');
        c.text += (i % 3 == 1 ? "# comment " + std::to_string(i) + "\n" : "") + "D:" + name + "\n";
        c.forward.push_back("3:" + name);
        c.backward.insert(c.backward.begin(), "3:" + name);
    }
    return c;
}
INSTANTIATE_TEST_SUITE_P(
    Long, ResourceReader, testing::Values(many_lines()), [](const testing::TestParamInfo<Case>& i) {
        return std::string(i.param.name);
    });

} // namespace
