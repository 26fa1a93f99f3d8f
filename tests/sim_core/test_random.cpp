// The random sequence models draw from: fixed by our own code, whatever the C++ library.
#include <sim/random.h>

#include <gtest/gtest.h>

#include <set>

namespace {

// SplitMix64's published reference outputs for the seed 0.
TEST(SimRandom, FollowsTheSplitMix64Sequence) {
    sim::SimRandom r(0);
    EXPECT_EQ(r.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(r.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(r.next(), 0x06C45D188009454Full);
    EXPECT_EQ(r.next(), 0xF88BB8A8724C81ECull);
}

TEST(SimRandom, BelowStaysInRangeAndReachesEveryValue) {
    sim::SimRandom r(1);
    std::set<uint32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        uint32_t v = r.below(8);
        ASSERT_LT(v, 8u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 8u);
    // a chance of 30 per million comes up about 30 times in a million draws
    unsigned hits = 0;
    for (int i = 0; i < 1000000; ++i)
        hits += r.below(1000000) < 30;
    EXPECT_GE(hits, 10u);
    EXPECT_LE(hits, 60u);
}

} // namespace
