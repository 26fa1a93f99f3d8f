// The update manifest parsed from memory and its paths prefixed, on the host runtime (no boot):
// sizes, types, numbers at their limits, path joining, and the package tool's own manifest.
#include <update_manifest.h>

#include "dfu_oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Owns one manifest for the length of a test: the member initializer allocates it and the
// destructor frees it. Hand it on by reference, because a copy would free the same pointer a
// second time.
struct Manifest {
    UpdateManifest* m = updater_manifest_alloc();
    ~Manifest() { updater_manifest_free(m); }
    bool parse(const std::string& json) {
        return updater_manifest_init_from_memory(m, json.data(), json.size());
    }
    // Copies the text into a std::string, so comparisons are by content. It needs a valid path
    // number: for one out of range the getter returns a null pointer, which is why the check with
    // 5 below calls the getter itself.
    std::string path(UpdateManifestPath p) {
        return vela_string_get_cstr(updater_manifest_get_path(m, p));
    }
};

TEST(UpdateManifest, DefaultsWhenFreshlyAllocated) {
    Manifest m;
    EXPECT_EQ(updater_manifest_get_version(m.m), 0u);
    EXPECT_EQ(updater_manifest_get_target(m.m), 0u);
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m.m), 0u);
    for (int p = 0; p <= 4; ++p)
        EXPECT_EQ(m.path(static_cast<UpdateManifestPath>(p)), "");
    EXPECT_EQ(updater_manifest_get_path(m.m, static_cast<UpdateManifestPath>(5)), nullptr);
}

// The parser's recursion is bounded for the device's thread stacks: the manifest object and
// seven arrays inside it (8 levels) are parsed, an eighth array (9 levels) is refused.
TEST(UpdateManifest, NestingDeeperThanEightLevelsIsRefused) {
    for (int arrays : {7, 8}) {
        Manifest m;
        // Both texts are valid JSON with a single number in the middle, so depth is the only
        // difference between them. The nesting hangs on a key that the other tests never use,
        // which shows that the limit also covers values with no field of their own.
        const std::string json = "{\"version\": 1, \"extra\": " + std::string(arrays, '[') + "1" +
                                 std::string(arrays, ']') + "}";
        EXPECT_EQ(m.parse(json), arrays == 7) << json;
    }
}

TEST(UpdateManifest, EveryKeyLandsInItsField) {
    Manifest m;
    // Every known key gets a different value, so a value stored in the wrong field shows up.
    // 3735928559 is 0xDEADBEEF, above the signed 32-bit maximum, so the checksum must be kept as
    // unsigned. The unknown key with an array must not make the parse fail.
    ASSERT_TRUE(m.parse(R"({"version": 1, "target": 22, "updater_stage_crc32": 3735928559,
        "updater_stage": "s.bin", "updater_resources": "r.tar", "updater_sil_fw": "fw.rps",
        "updater_sil_radio_fw": "nwp.rps", "updater_dfu": "f.dfu", "update_name": "June",
        "security_flags": 5, "unknown": [1, 2]})"));
    EXPECT_EQ(updater_manifest_get_version(m.m), 1u);
    EXPECT_EQ(updater_manifest_get_target(m.m), 22u);
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m.m), 0xDEADBEEFu);
    EXPECT_EQ(m.path(UpdateManifestPathStage), "s.bin");
    EXPECT_EQ(m.path(UpdateManifestPathResources), "r.tar");
    EXPECT_EQ(m.path(UpdateManifestPath917), "fw.rps");
    EXPECT_EQ(m.path(UpdateManifestPath917Radio), "nwp.rps");
    EXPECT_EQ(m.path(UpdateManifestPathDfu), "f.dfu");
    EXPECT_STREQ(vela_string_get_cstr(m.m->update_name), "June");
    EXPECT_EQ(m.m->security_flags, 5u);
}

// One JSON text and what the three fields must hold after it. 0, 0 and "" are the values of a
// fresh manifest, so they stand for a field that was left alone.
struct Value {
    const char* name;
    const char* json;
    uint32_t version;
    uint8_t target;
    const char* stage;
};
void PrintTo(const Value& c, std::ostream* os) {
    *os << c.name;
}
class ManifestValues : public testing::TestWithParam<Value> {};

// The parse has to succeed in every case: a value of the wrong type is passed over and its field
// keeps the default, while the other keys are still stored.
TEST_P(ManifestValues, TypesAndNumbers) {
    const Value c = GetParam();
    Manifest m;
    ASSERT_TRUE(m.parse(c.json));
    EXPECT_EQ(updater_manifest_get_version(m.m), c.version);
    EXPECT_EQ(updater_manifest_get_target(m.m), c.target);
    EXPECT_EQ(m.path(UpdateManifestPathStage), c.stage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ManifestValues,
    testing::Values(
        Value{"TargetAsString", R"({"version": 1, "target": "22"})", 1, 0, ""},
        Value{"VersionAsString", R"({"version": "1", "target": 22})", 0, 22, ""},
        Value{"StageAsNumber", R"({"updater_stage": 7})", 0, 0, ""},
        Value{"StageAsNull", R"({"updater_stage": null, "version": true})", 0, 0, ""},
        Value{"TargetLow8Bits", R"({"target": 278})", 0, 22, ""},
        Value{"TargetMinusOne", R"({"target": -1})", 0, 255, ""},
        Value{"VersionFraction", R"({"version": 1.9})", 1, 0, ""},
        Value{"VersionNegative", R"({"version": -3})", 0, 0, ""},
        Value{"VersionHuge", R"({"version": 1e30})", 0xFFFFFFFFu, 0, ""},
        Value{
            "KeysAreCaseSensitive",
            R"({"Version": 1, "TARGET": 22, "Updater_stage": "x"})",
            0,
            0,
            ""},
        Value{"EmptyObject", "{}", 0, 0, ""},
        Value{"UnicodeStage", R"({"updater_stage": "st\u00e4ge.bin"})", 0, 0, "st\xc3\xa4ge.bin"}),
    [](const testing::TestParamInfo<Value>& i) { return std::string(i.param.name); });

// A valid object padded with blanks to a given size.
std::string padded(size_t size) {
    // The object takes 14 bytes, so size must be at least 14 or the unsigned subtraction below
    // wraps. For 10240 it appends 10226 blanks.
    std::string s = R"({"version": 1})";
    s.append(size - s.size(), ' ');
    return s;
}

// Blanks after the object are valid JSON, so the one extra byte alone decides the refusal. The
// refused manifest still has version 0, so nothing of the text was stored.
TEST(UpdateManifest, SizeLimitIs10240Bytes) {
    Manifest a, b, c;
    EXPECT_TRUE(a.parse(padded(10240)));
    EXPECT_EQ(updater_manifest_get_version(a.m), 1u);
    EXPECT_FALSE(b.parse(padded(10241)));
    EXPECT_EQ(updater_manifest_get_version(b.m), 0u);
    EXPECT_FALSE(c.parse(""));
}

TEST(UpdateManifest, TextThatIsNotJsonChangesNothing) {
    Manifest m;
    ASSERT_TRUE(m.parse(R"({"version": 1, "target": 22, "updater_stage": "a"})"));
    // All six texts go to the same manifest, so the checks after the loop cover every attempt. The
    // first and third hold readable pairs before the error, and the version 2 in them must not
    // reach the fields.
    for (const char* bad :
         {R"({"version": 2, "target": 3)",
          "version: 2",
          R"({"version": 2}})",
          "\xff\xfe",
          "[1,2",
          R"({"updater_stage": "b)"})
        EXPECT_FALSE(m.parse(bad)) << bad;
    EXPECT_EQ(updater_manifest_get_version(m.m), 1u);
    EXPECT_EQ(updater_manifest_get_target(m.m), 22u);
    EXPECT_EQ(m.path(UpdateManifestPathStage), "a");
}

TEST(UpdateManifest, PathsArePrefixedWithThePackageFolder) {
    Manifest m;
    ASSERT_TRUE(m.parse(R"({"updater_stage": "/stage.bin ", "updater_resources": "\tres/r.tar/",
        "updater_sil_fw": "fw.rps", "updater_dfu": "", "update_name": "name"})"));
    // Blanks and tabs around both parts are trimmed, and slashes at the seam and at the end are
    // dropped, so exactly one slash joins them. The leading slash of the folder and the one inside
    // res/r.tar stay.
    updater_manifest_prefix_paths(m.m, " /ext/update/pkg/ ");
    EXPECT_EQ(m.path(UpdateManifestPathStage), "/ext/update/pkg/stage.bin");
    EXPECT_EQ(m.path(UpdateManifestPathResources), "/ext/update/pkg/res/r.tar");
    EXPECT_EQ(m.path(UpdateManifestPath917), "/ext/update/pkg/fw.rps");
    // A missing path and an empty one both stay empty. If they became the bare folder, they could
    // no longer be told from a path that was given.
    EXPECT_EQ(m.path(UpdateManifestPath917Radio), "");
    EXPECT_EQ(m.path(UpdateManifestPathDfu), "");
    EXPECT_STREQ(vela_string_get_cstr(m.m->update_name), "name");
}

TEST(UpdateManifest, PackageToolManifestReadsBack) {
    const std::string dir = dfu_oracle::temp_dir();
    dfu_oracle::write_file(dir + "/stage.bin", {'a', 'b', 'c'});
    dfu_oracle::write_file(dir + "/fw.bin", dfu_oracle::pattern(100, 1));
    const std::string cmd = std::string(VELA_PKG) + " --out " + dir + "/out --stage " + dir +
                            "/stage.bin --firmware " + dir +
                            "/fw.bin --address 0x08000000 --name p >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The manifest is read into memory before the folder is removed. Nothing later touches the
    // disk, as prefixing only edits strings and /ext/update/p need not exist on the host.
    const auto json = dfu_oracle::read_file(dir + "/out/update/p/update.json");
    std::filesystem::remove_all(dir);
    Manifest m;
    ASSERT_TRUE(updater_manifest_init_from_memory(
        m.m, reinterpret_cast<const char*>(json.data()), json.size()));
    updater_manifest_prefix_paths(m.m, "/ext/update/p");
    EXPECT_EQ(updater_manifest_get_version(m.m), 1u);
    // The command line names no target, so 22 comes from the tool itself. In the same way fw.bin
    // goes in and the manifest names firmware.dfu.
    EXPECT_EQ(updater_manifest_get_target(m.m), 22u);
    // zlib.crc32(b"abc") = 0x352441C2
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m.m), 0x352441C2u);
    EXPECT_EQ(m.path(UpdateManifestPathStage), "/ext/update/p/stage.bin");
    EXPECT_EQ(m.path(UpdateManifestPathDfu), "/ext/update/p/firmware.dfu");
}

} // namespace
