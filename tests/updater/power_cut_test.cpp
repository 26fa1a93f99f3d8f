// Power cuts at a few points of the resources step (power_cut_harness.h): the start of the old
// files' removal, points in the file and folder removal and in the unpacking, its end, and the
// cuts of the every-millisecond campaign (power_cut_campaign_test.cpp) that left the most lost
// clusters behind.
#include "power_cut_harness.h"

#include <gtest/gtest.h>

using namespace power_cut;

namespace {

// ---- the quick suite: a few cut points ----

struct Quick {
    const char* name;
    bool exfat;
    std::vector<long> worst; // ms from the window's start
};
void PrintTo(const Quick& q, std::ostream* os) {
    *os << q.name;
}
class PowerCut : public ::testing::TestWithParam<Quick> {};

TEST_P(PowerCut, AFewCutPointsRecoverToACleanVolume) {
    Card c;
    prepare(c, GetParam().exfat);
    if (HasFatalFailure())
        return;
    long span = c.window_end - c.window_start;
    // the start of the removal, the middle of the file and folder removal, the start, middle and
    // end of the unpacking, and the cuts of the campaign that left the most lost clusters
    std::vector<long> at = {
        c.window_start + 1,
        c.window_start + span / 8,
        c.window_start + span * 3 / 10,
        c.window_start + span * 7 / 20,
        c.window_start + span * 6 / 10,
        c.window_end - 1};
    for (long worst : GetParam().worst)
        at.push_back(c.window_start + worst);
    Figures f;
    std::string work = c.dir + "/work";
    ASSERT_EQ(run({"mkdir", "-p", work}), 0);
    for (long ms : at)
        cut_and_recover(c, ms, work, f);
    report(GetParam().name, f);
    EXPECT_EQ(f.recovered, f.cuts);
    EXPECT_EQ(f.fsck_clean, f.cuts);
    // the cuts leave what a power cut leaves: a volume marked dirty, and lost clusters in some
    EXPECT_GT(f.dirty_at_cut, 0u);
    EXPECT_GT(f.lost_at_cut, 0u);
    // and the new files are the package's, byte for byte
    std::string back = c.dir + "/back", out;
    ASSERT_EQ(sdcard({"get", c.dir + "/work/cut.img", "/ext/fonts", back}, &out), 0) << out;
    EXPECT_EQ(run({"diff", "-r", c.resources + "/fonts", back}, &out), 0) << out;
    if (!HasFailure()) {
        run({"rm", "-rf", c.dir}); // cards and state folders: tens of MiB a test
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats,
    PowerCut,
    ::testing::Values(
        // exFAT: points that left lost clusters or cut an entry set between its two sectors on
        // one of the recent timelines (each change of device timing moves them): entry sets at
        // 1377, 1588, 2164, 2547; lost clusters at 2088 and 2123 (sanitizer build), 361 and 1778
        // (with the front scan), 465, 1972 and 2289 (with the batched scan). The whole timeline
        // is cut by scripts/replay.sh and the campaign preset; this is the quick suite's sample.
        Quick{"exfat", true, {361, 465, 1377, 1588, 1778, 1972, 2088, 2123, 2164, 2289, 2547}},
        // FAT32: the most lost clusters (293 at each, in the campaign runs on this tree, the
        // last two with the front matrix's scan running)
        Quick{"fat32", false, {589, 695, 2492, 2707, 518, 2705}}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
