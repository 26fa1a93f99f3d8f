// The flash model's timing and factory state against the driver: erases as slow as the datasheet
// allows still finish inside the driver's time-out.
#include <vela_test.h>

#include <vela_hal_cortex.h>
#include <vela_hal_flash.h>

#include "models/flash/flash_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct EraseCase {
    const char* name;
    const char* page_erase_us; // setting; empty: the model's default
    sim::Time at_least;        // the page erase takes this long in the model
};
void PrintTo(const EraseCase& c, std::ostream* os) {
    *os << c.name;
}

class SlowErase : public testing::TestWithParam<EraseCase> {};

// The datasheet gives 1.5 ms typical for an 8 KiB page and a longer maximum: a driver whose
// erase time-out were a couple of milliseconds would fail parts at the slow end.
TEST_P(SlowErase, FinishesInsideTheDriversTimeOut) {
    const EraseCase& c = GetParam();
    vela_test::Options o;
    o.boot.time_limit_s = 60;
    if (*c.page_erase_us)
        o.boot.settings["flash.page_erase_us"] = c.page_erase_us;
    o.before_scheduler = [] { vela_hal_cortex_init_early(); };
    sim::Time took = 0;
    bool ok = false;
    auto r = vela_test::boot_with_body(
        [&] {
            const sim::Time t0 = sim::now();
            vela_hal_flash_erase(3);
            took = sim::now() - t0;
            ok = sim::flash::erases().size() == 1 && sim::flash::erases()[0].ok &&
                 sim::flash::erases()[0].page == 3;
        },
        o);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(ok);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.at_least + sim::kMs) << "the driver's polling adds little";
}

INSTANTIATE_TEST_SUITE_P(
    Times,
    SlowErase,
    testing::Values(
        EraseCase{"Typical", "", 1500 * sim::kUs},
        EraseCase{"TwoAndAHalfMs", "2500", 2500 * sim::kUs},
        EraseCase{"SlowPart", "3400", 3400 * sim::kUs}),
    [](const testing::TestParamInfo<EraseCase>& i) { return std::string(i.param.name); });

TEST(SlowErase, SettingOutOfRangeIsASetUpError) {
    vela_test::Options o;
    o.boot.settings["flash.page_erase_us"] = "0";
    auto r = vela_test::boot_with_body([] {}, o);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Error);
    EXPECT_NE(r.boot.message.find("flash.page_erase_us"), std::string::npos) << r.boot.message;
}

} // namespace
