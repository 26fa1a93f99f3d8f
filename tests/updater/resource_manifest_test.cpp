// Resource manifest lines parsed one at a time (host runtime, no boot).
#include <resource_manifest.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// md5sum of "hello\n": b1946ac92492d2347c6235b4d2611184
const std::vector<uint8_t> kHelloMd5 = {
    0xb1, 0x94, 0x6a, 0xc9, 0x24, 0x92, 0xd2, 0x34, 0x7c, 0x62, 0x35, 0xb4, 0xd2, 0x61, 0x11, 0x84};
// The parentheses matter: braces would make a vector of two bytes, 16 and 0. Cases that yield no
// file entry expect this hash.
const std::vector<uint8_t> kZero(16, 0);

// One input line with the return value and the complete entry expected after it. The text is a
// std::string and not a C string so that a case can carry a zero byte in the middle.
struct Line {
    const char* name;
    std::string text;
    // Skip means that the line is ignored and reading may go on, Stop that the reading ends there.
    // A bad hash gives Skip, a bad size Stop.
    ResourceManifestLine result;
    ResourceManifestEntryType type;
    const char* entry_name;
    uint32_t size;
    std::vector<uint8_t> hash;
};
void PrintTo(const Line& c, std::ostream* os) {
    *os << c.name;
}
class ResourceLines : public testing::TestWithParam<Line> {};

TEST_P(ResourceLines, Parse) {
    const Line c = GetParam();
    ResourceManifestEntry e{};
    // The entry starts with a stale name, size and type, as if it had been used for an earlier
    // line. Even skipped and stopping lines must clear them, which the expected empty name, size 0
    // and unknown type check.
    e.name = vela_string_alloc_set_str("left over");
    e.size = 99;
    e.type = ResourceManifestEntryTypeFile;
    EXPECT_EQ(resource_manifest_parse_line(&e, c.text.data(), c.text.size()), c.result);
    EXPECT_EQ(e.type, c.type);
    EXPECT_STREQ(vela_string_get_cstr(e.name), c.entry_name);
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(std::vector<uint8_t>(e.hash, e.hash + 16), c.hash);
    // The checks above are EXPECTs, which carry on after a failure, so the name is freed on a
    // failed case too.
    vela_string_free(e.name);
}

constexpr auto kEntry = ResourceManifestLineEntry;
constexpr auto kSkip = ResourceManifestLineSkip;
constexpr auto kStop = ResourceManifestLineStop;
constexpr auto kNone = ResourceManifestEntryTypeUnknown;
// The same digest as kHelloMd5 written as hex digits, so a line built with it must parse to those
// 16 bytes.
const std::string kHash = "b1946ac92492d2347c6235b4d2611184";

// Type letters are case sensitive, hash digits are not. The hash must have exactly 32 digits:
// substr(1) leaves 31 and the added 0 makes 33, and both are skipped. The size may follow blanks
// but takes no sign, and 4294967295 is the largest that fits, one more stops the reading. The name
// is whatever follows the colon after the size, so a:b stays whole. The last case needs the
// explicit length 5, because the literal would otherwise end at its zero byte and never reach the
// parser in full.
INSTANTIATE_TEST_SUITE_P(
    Lines,
    ResourceLines,
    testing::Values(
        Line{"Version", "V:1.2", kEntry, ResourceManifestEntryTypeVersion, "1.2", 0, kZero},
        Line{
            "TimestampTrimmed",
            " \tT:1700000000 \r",
            kEntry,
            ResourceManifestEntryTypeTimestamp,
            "1700000000",
            0,
            kZero},
        Line{"Directory", "D:fonts", kEntry, ResourceManifestEntryTypeDirectory, "fonts", 0, kZero},
        Line{
            "SecondCharacterNotExamined",
            "D-fonts/sub",
            kEntry,
            ResourceManifestEntryTypeDirectory,
            "fonts/sub",
            0,
            kZero},
        Line{"TypeAlone", "V", kEntry, ResourceManifestEntryTypeVersion, "", 0, kZero},
        Line{
            "File",
            "F:" + kHash + ":6:fonts/a.font",
            kEntry,
            ResourceManifestEntryTypeFile,
            "fonts/a.font",
            6,
            kHelloMd5},
        Line{
            "FileUpperCaseHash",
            "F:B1946AC92492D2347C6235B4D2611184:4294967295:x",
            kEntry,
            ResourceManifestEntryTypeFile,
            "x",
            4294967295u,
            kHelloMd5},
        Line{
            "FileNameWithColon",
            "F:" + kHash + ":6:a:b",
            kEntry,
            ResourceManifestEntryTypeFile,
            "a:b",
            6,
            kHelloMd5},
        Line{
            "FileSizeAfterBlanks",
            "F:" + kHash + ": \t12:n",
            kEntry,
            ResourceManifestEntryTypeFile,
            "n",
            12,
            kHelloMd5},
        Line{
            "FileWithoutName",
            "F:" + kHash + ":12",
            kEntry,
            ResourceManifestEntryTypeFile,
            "",
            12,
            kHelloMd5},
        Line{"Empty", "", kSkip, kNone, "", 0, kZero},
        Line{"Blanks", " \t\r ", kSkip, kNone, "", 0, kZero},
        Line{"LowerCaseType", "d:fonts", kSkip, kNone, "", 0, kZero},
        Line{"Comment", "#D:fonts", kSkip, kNone, "", 0, kZero},
        Line{"Hash31Digits", "F:" + kHash.substr(1) + ":6:a", kSkip, kNone, "", 0, kZero},
        Line{"Hash33Digits", "F:0" + kHash + ":6:a", kSkip, kNone, "", 0, kZero},
        Line{"HashNotHex", "F:g1946ac92492d2347c6235b4d2611184:6:a", kSkip, kNone, "", 0, kZero},
        Line{"FileWithoutColon", "F:" + kHash, kSkip, kNone, "", 0, kZero},
        Line{"SizeNegative", "F:" + kHash + ":-6:a", kStop, kNone, "", 0, kZero},
        Line{"SizePlus", "F:" + kHash + ":+6:a", kStop, kNone, "", 0, kZero},
        Line{"SizeNotANumber", "F:" + kHash + ":six:a", kStop, kNone, "", 0, kZero},
        Line{"SizeOver32Bits", "F:" + kHash + ":4294967296:a", kStop, kNone, "", 0, kZero},
        Line{"SizeMissing", "F:" + kHash + ":", kStop, kNone, "", 0, kZero},
        Line{
            "EmbeddedNul",
            std::string("D:a\0b", 5),
            kEntry,
            ResourceManifestEntryTypeDirectory,
            "a",
            0,
            kZero}),
    [](const testing::TestParamInfo<Line>& i) { return std::string(i.param.name); });

} // namespace
