// What survives a reset: successive runs of vela-sim on one state folder keep the persistent
// record and the running clock; a lost backup domain brings the default date back.
#include "models/rtc/rtc_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class Persist : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vela-persist-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // One run until the device time limit; the device log as printed.
    std::string run(double seconds, const std::string& extra = {}) {
        fs::path log = dir / "run.log";
        fs::remove(log);
        std::string command = std::string(VELA_SIM_PATH) + " --quiet --state " + dir.string() +
                              " --time-limit " + std::to_string(seconds) + " --log " +
                              log.string() + " " + extra + " > /dev/null 2>&1";
        int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << command;
        std::ifstream in(log, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    sim::RtcModel::State rtc_state() {
        sim::RtcModel::State state{};
        std::ifstream in(dir / "rtc.bin", std::ios::binary);
        in.read(reinterpret_cast<char*>(&state), sizeof(state));
        return state;
    }

    // Seconds of the day in the clock as the last run left it.
    unsigned clock_seconds() {
        uint32_t tr = rtc_state().tr;
        auto bcd = [](uint32_t v) { return (v >> 4) * 10 + (v & 0xF); };
        return bcd((tr >> 16) & 0x3F) * 3600 + bcd((tr >> 8) & 0x7F) * 60 + bcd(tr & 0x7F);
    }

    fs::path dir;
};

TEST_F(Persist, RecordIsRebuiltOnceAndTheClockRunsOn) {
    std::string first = run(3);
    EXPECT_NE(first.find("Data was reset"), std::string::npos) << first;
    unsigned after_first = clock_seconds();
    EXPECT_GE(after_first, 2u);
    EXPECT_LE(after_first, 4u);
    EXPECT_EQ(rtc_state().bkp[0], 4337u);

    std::string second = run(3);
    EXPECT_EQ(second.find("Data was reset"), std::string::npos) << second;
    EXPECT_NE(second.find("Init OK"), std::string::npos) << second;
    unsigned after_second = clock_seconds();
    EXPECT_GE(after_second, after_first + 2) << "the clock kept its time across the reset";
    EXPECT_LE(after_second, after_first + 4);

    uint8_t record[28] = {};
    std::ifstream in(dir / "bkpsram.bin", std::ios::binary);
    in.read(reinterpret_cast<char*>(record), sizeof(record));
    uint32_t magic = 0, version = 0;
    std::memcpy(&magic, record, 4);
    std::memcpy(&version, record + 4, 4);
    EXPECT_EQ(magic, 0xB00B0005u);
    EXPECT_EQ(version, 2u);
}

TEST_F(Persist, LostBackupDomainGivesTheDefaultDateAgain) {
    run(5);
    EXPECT_GE(clock_seconds(), 4u);
    run(1, "--set rtc.backup_reset=1");
    unsigned after_loss = clock_seconds();
    EXPECT_LE(after_loss, 2u) << "back to 2026-01-01 00:00:00";
    sim::RtcModel::State state = rtc_state();
    EXPECT_EQ(state.dr & 0x00FFFF3Fu, 0x00268101u)
        << "2026-01-01, a Thursday: " << std::hex << state.dr;
    EXPECT_EQ(state.bkp[0], 4337u);
}

// The main supply goes away after a run: the record survives on the backup battery because the
// image switched retention on; a state folder whose last run never did loses it.
TEST_F(Persist, RecordSurvivesALossOfMainPowerWithRetentionOn) {
    std::string first = run(1);
    EXPECT_NE(first.find("Data was reset"), std::string::npos) << first;
    std::string after_loss = run(1, "--set bkpsram.main_power_lost=1");
    EXPECT_EQ(after_loss.find("Data was reset"), std::string::npos) << after_loss;

    std::ofstream(dir / "bkpsram_bren.bin", std::ios::binary) << '\0'; // retention never set
    std::string unretained = run(1, "--set bkpsram.main_power_lost=1");
    EXPECT_NE(unretained.find("Data was reset"), std::string::npos) << unretained;
}

} // namespace
