// The power-cut campaign (ctest label "campaign"): a cut at every millisecond from the start of
// the old resources' removal to the end of the unpacking, each followed by one recovery run
// (power_cut_harness.h), on exFAT and on FAT32, in shards that run in parallel:
// Shards/PowerCutCampaign.EveryMillisecond/exfat_3_of_16 takes the cut times whose offset in
// the window is 3 modulo 16. Each shard prints its figures.
#include "power_cut_harness.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace power_cut;

namespace {

// ---- the campaign: every millisecond, in shards ----

struct Shard {
    bool exfat;
    int index, count;
};
void PrintTo(const Shard& s, std::ostream* os) {
    *os << (s.exfat ? "exfat " : "fat32 ") << s.index << " of " << s.count;
}
class PowerCutCampaign : public ::testing::TestWithParam<Shard> {};

TEST_P(PowerCutCampaign, EveryMillisecond) {
    const Shard& s = GetParam();
    Card c;
    prepare(c, s.exfat);
    if (HasFatalFailure())
        return;
    Figures f;
    std::string work = c.dir + "/work";
    ASSERT_EQ(run({"mkdir", "-p", work}), 0);
    for (long ms = c.window_start + s.index; ms <= c.window_end; ms += s.count)
        cut_and_recover(c, ms, work, f);
    char name[64];
    std::snprintf(
        name, sizeof name, "%s shard %d of %d", s.exfat ? "exfat" : "fat32", s.index, s.count);
    report(name, f);
    EXPECT_EQ(f.recovered, f.cuts);
    EXPECT_EQ(f.fsck_clean, f.cuts);
    EXPECT_EQ(f.check_clean, f.cuts);
    EXPECT_EQ(f.lost_after, 0u);
    if (!HasFailure()) {
        run({"rm", "-rf", c.dir}); // cards and state folders: tens of MiB a test
    }
}

constexpr int kShards = 16;
std::vector<Shard> shards() {
    std::vector<Shard> v;
    for (bool exfat : {true, false})
        for (int i = 0; i < kShards; i++)
            v.push_back({exfat, i, kShards});
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Shards, PowerCutCampaign, ::testing::ValuesIn(shards()), [](const auto& i) {
        return std::string(i.param.exfat ? "exfat_" : "fat32_") + std::to_string(i.param.index) +
               "_of_" + std::to_string(i.param.count);
    });

} // namespace
