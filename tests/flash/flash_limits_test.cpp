// The flash model's timing and factory state against the driver: erases as slow as the datasheet
// allows still finish inside the driver's time-out, and a new part's option bytes take the
// start-up through the option-byte reload once.
#include <vela_test.h>

#include <vela_hal_cortex.h>
#include <vela_hal_flash.h>

#include "models/flash/flash_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

namespace {

std::string fresh_dir(const char* name) {
    auto p = std::filesystem::temp_directory_path() /
             (std::string("vela_flash_limits_") + name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

vela_test::Options full_boot(const std::string& dir, bool provisioned) {
    vela_test::Options o;
    o.boot.state_dir = dir;
    o.boot.time_limit_s = 5;
    o.until_log = "Startup complete";
    if (provisioned)
        o.boot.settings["flash.provisioned"] = "1";
    return o;
}

// A new part has PA15_PUPEN set: its first boot takes the option-byte path of the flash start-up
// (clear the bit, load the option bytes, which resets), the next one reaches "Startup complete".
TEST(FactoryState, FirstBootReloadsTheOptionBytesThenStartsUp) {
    const std::string dir = fresh_dir("factory");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) { // one boot per process
        auto r = vela_test::boot_full(full_boot(dir, false));
        const bool ok = r.boot.reason == sim::EndReason::Reset &&
                        r.boot.message.find("OBL_LAUNCH") != std::string::npos &&
                        sim::flash::option_loads() == 1 && !(sim::flash::optr() & (1u << 28)) &&
                        r.log.find("Startup complete") == std::string::npos;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the first boot did not end in the option-byte reset";

    auto r = vela_test::boot_full(full_boot(dir, false));
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message << "\n" << r.log;
    EXPECT_NE(r.log.find("Startup complete"), std::string::npos) << r.log;
    EXPECT_EQ(sim::flash::option_loads(), 0u);
    EXPECT_EQ(sim::flash::optr(), 0x0FEFF8AAu);
    std::filesystem::remove_all(dir);
}

// Today's provisioned state, and a boot without a state folder: straight to "Startup complete".
TEST(FactoryState, ProvisionedFolderStartsUpAtOnce) {
    const std::string dir = fresh_dir("provisioned");
    auto r = vela_test::boot_full(full_boot(dir, true));
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message << "\n" << r.log;
    EXPECT_NE(r.log.find("Startup complete"), std::string::npos) << r.log;
    EXPECT_EQ(sim::flash::option_loads(), 0u);
    EXPECT_EQ(sim::flash::optr(), 0x0FEFF8AAu);
    std::filesystem::remove_all(dir);
}

TEST(FactoryState, NoStateFolderStartsUpAtOnce) {
    auto r = vela_test::boot_full(full_boot("", false));
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(sim::flash::option_loads(), 0u);
}

} // namespace
