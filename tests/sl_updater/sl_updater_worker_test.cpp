// The update worker's co-processor step on the simulated device: a package made by vela-pkg with
// both co-processor images on a card made by vela-sdcard, the worker thread run to its end, and
// what the co-processor model installed, the stages reported and the error texts.
#include "storage_harness.h"

#include <core/kernel.h>
#include <update_task.h>

#include "devices/coproc/coproc_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Report {
    std::string status;
    UpdateExecutorTaskStage stage;
    uint8_t percent;
};

struct Outcome {
    vela_test::Result boot;
    std::vector<Report> reports;
    std::vector<sim::coproc::Run> runs; // as the model saw them when the update ended
    bool task_ended = false;            // the worker thread ended without resetting the device
    std::string nwp, fw;
    std::string nwp_slot, fw_slot; // what the co-processor keeps for slot 0 and slot 1
};

void on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t percent, void* c) {
    auto* o = static_cast<Outcome*>(c);
    o->reports.push_back({status, stage, percent});
    if (stage == UpdateExecutorTaskStageCompleted || stage == UpdateExecutorTaskStageError) {
        o->runs = sim::coproc::runs();
        auto nwp = sim::coproc::slot_image('B', '0');
        auto fw = sim::coproc::slot_image('4', '1');
        o->nwp_slot.assign(nwp.begin(), nwp.end());
        o->fw_slot.assign(fw.begin(), fw.end());
    }
}

// Builds the package (co-processor images only) and its card, then runs the worker.
Outcome update(std::map<std::string, std::string> settings, bool with_nwp = true) {
    Outcome o;
    o.nwp = storage_test::pattern_bytes(30000, 1);
    o.fw = storage_test::pattern_bytes(12000, 2);
    std::string src = storage_test::temp_path("src");
    std::string pkg = storage_test::temp_path("pkg");
    fs::remove_all(src);
    fs::remove_all(pkg);
    fs::create_directories(src);
    storage_test::write_host_file(src + "/nwp.rps", o.nwp);
    storage_test::write_host_file(src + "/fw.rps", o.fw);
    storage_test::write_host_file(src + "/stage.bin", "stage");
    std::vector<std::string> args = {
        VELA_PKG,
        "--out",
        pkg,
        "--stage",
        src + "/stage.bin",
        "--917-fw",
        src + "/fw.rps",
        "--skip-firmware",
        "--skip-resources"};
    if (with_nwp) {
        args.push_back("--917-nwp");
        args.push_back(src + "/nwp.rps");
    } else {
        args.push_back("--skip-917-radio");
    }
    std::string out;
    EXPECT_EQ(storage_test::run(args, &out), 0) << out;
    std::string card = storage_test::temp_path("card.img");
    fs::remove(card);
    EXPECT_EQ(storage_test::sdcard({"create", card, "--size", "300", "--from", pkg}, &out), 0)
        << out;

    storage_test::BootSpec spec;
    spec.image = card;
    spec.settings = std::move(settings);
    o.boot = storage_test::boot_storage(spec, [&](Storage*) {
        UpdateExecutorTask* task = update_executor_task_alloc();
        update_executor_task_set_progress_callback(task, on_progress, &o);
        update_executor_task_start(task);
        // until the worker reports its end (the thread may not show as running at once)
        for (;;) {
            unsigned stage = update_executor_task_get_state(task)->stage;
            if (stage == UpdateExecutorTaskStageCompleted || stage == UpdateExecutorTaskStageError)
                break;
            vela_delay_ms(100);
        }
        // a successful worker's end deletes the session file and resets the device meanwhile
        vela_delay_ms(2000);
        o.task_ended = true;
        update_executor_task_set_progress_callback(task, nullptr, nullptr);
        update_executor_task_free(task);
    });
    return o;
}

bool has(const Outcome& o, const std::string& message) {
    return storage_test::has_message(o.boot.log, message);
}

std::vector<int> stages(const Outcome& o) {
    std::vector<int> s;
    for (const auto& r : o.reports)
        if (r.stage != UpdateExecutorTaskStageProgress && (s.empty() || s.back() != r.stage))
            s.push_back(r.stage);
    return s;
}

TEST(WorkerCoprocessor, BothImagesInstalledThenTheDeviceRestarts) {
    Outcome o = update({});
    EXPECT_FALSE(o.task_ended) << "success resets the device";
    EXPECT_EQ(o.boot.boot.reason, sim::EndReason::Reset) << o.boot.log;
    ASSERT_EQ(o.runs.size(), 2u) << o.boot.log;
    EXPECT_EQ(o.runs[0].keys, "Ub4B0");
    EXPECT_EQ(std::string(o.runs[0].image.begin(), o.runs[0].image.end()), o.nwp);
    EXPECT_EQ(o.runs[1].keys, "Ub441");
    EXPECT_EQ(std::string(o.runs[1].image.begin(), o.runs[1].image.end()), o.fw);
    // manifest, NWP write and install, FW write and install, completed
    EXPECT_EQ(stages(o), (std::vector<int>{1, 5, 6, 7, 8, 12}));
    EXPECT_TRUE(has(o, "Attempt 1/3 for 917 NWP update (baud_throttle_ratio: 0)"));
    EXPECT_TRUE(has(o, "917 NWP flashed"));
    EXPECT_TRUE(has(o, "917 FW flashed"));
}

// A bootloader that never answers: three attempts at 921600, 460800 and 230400, then the write
// stage fails with the table's text.
TEST(WorkerCoprocessor, SilentBootloaderIsRetriedAtSlowerRatesThenFails) {
    Outcome o = update({{"coproc.silent", "1"}});
    ASSERT_TRUE(o.task_ended) << o.boot.log;
    ASSERT_FALSE(o.reports.empty());
    EXPECT_EQ(o.reports.back().stage, UpdateExecutorTaskStageError);
    EXPECT_EQ(o.reports.back().status, "NWP write error\n#[5-0]");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(
            has(o,
                "Attempt " + std::to_string(i + 1) +
                    "/3 for 917 NWP update (baud_throttle_ratio: " + std::to_string(i) + ")"));
    EXPECT_TRUE(has(o, "917 NWP update failed after all retries"));
    EXPECT_FALSE(has(o, "Starting 917 FW update from: /ext/update/vela-update/fw.rps"))
        << "the first failing step ends the run";
    EXPECT_EQ(sim::coproc::mode(), sim::coproc::Mode::Application);
}

// The first attempt fails (a bootloader silent on its first start only), the second, at 460800,
// goes through.
TEST(WorkerCoprocessor, FailedFirstAttemptRetriedAt460800) {
    Outcome o = update({{"coproc.silent", "1"}, {"coproc.fault_runs", "1"}});
    EXPECT_EQ(o.boot.boot.reason, sim::EndReason::Reset) << o.boot.log;
    ASSERT_EQ(o.runs.size(), 3u) << "NWP twice, then the firmware image\n" << o.boot.log;
    EXPECT_EQ(o.runs[0].keys, "") << "silent: it never took a key";
    EXPECT_FALSE(o.runs[0].installed);
    EXPECT_EQ(o.runs[1].keys, "Ub3B0") << "second attempt at 460800";
    EXPECT_EQ(o.runs[1].rates.back(), 460800u);
    EXPECT_TRUE(o.runs[1].installed);
    EXPECT_EQ(o.runs[2].keys, "Ub441") << "the firmware image starts again at 921600";
    EXPECT_TRUE(has(o, "917 NWP update attempt 1 failed"));
    EXPECT_TRUE(has(o, "Attempt 2/3 for 917 NWP update (baud_throttle_ratio: 1)"));
}

// "Upgradation Failed" after the upload: the failure is reported under the install stage the
// upload moved to (the table's text for it), after three attempts.
TEST(WorkerCoprocessor, UpgradationFailedEndsInTheInstallStage) {
    Outcome o = update({{"coproc.install_fail", "1"}});
    ASSERT_TRUE(o.task_ended) << o.boot.log;
    EXPECT_EQ(o.reports.back().stage, UpdateExecutorTaskStageError);
    EXPECT_EQ(
        o.reports.back().status.substr(0, o.reports.back().status.find('\n')), "NWP install error");
    EXPECT_EQ(o.runs.size(), 3u);
    EXPECT_TRUE(has(o, "Install failed"));
}

// The MCU image alone, silent bootloader: the FW write stage's text.
TEST(WorkerCoprocessor, FirmwareImageFailureUsesItsOwnText) {
    Outcome o = update({{"coproc.silent", "1"}}, false);
    ASSERT_TRUE(o.task_ended) << o.boot.log;
    EXPECT_EQ(o.reports.back().status, "917 FW write error\n#[7-0]");
}

// A card that fails while an image is read for the co-processor: the read error aborts that
// transfer (an error packet to the receiver), the attempt fails and the worker's retries and error
// table take over. Whatever the outcome, no slot holds part of an image and no image is reported
// flashed unless its slot holds all of it. The upload of the 30000-byte image reads card blocks
// from about 110 to 168, that of the 12000-byte one from about 170 to 195 (counted from insertion,
// after the power service's look-up of its calibration file, the volume's dirty mark and the
// worker's count of its attempt); in card transfers (a read command each) from about 104 to 128
// and 148 to 158.
struct CardFaultCase {
    const char* name;
    const char* key;   // sd.fault.crc_block / timeout_block: that block; die_after: dead from
    unsigned block;    // that transfer on
    const char* image; // the image being read when the card fails
};
void PrintTo(const CardFaultCase& c, std::ostream* os) {
    *os << c.name;
}
class WorkerCardFault : public ::testing::TestWithParam<CardFaultCase> {};

TEST_P(WorkerCardFault, NoTruncatedImageIsReportedFlashed) {
    const CardFaultCase& c = GetParam();
    std::map<std::string, std::string> settings{{c.key, std::to_string(c.block)}};
    if (std::string(c.key) != "sd.fault.die_after")
        settings["sd.fault.repeat"] = "4"; // past the card driver's three retries
    Outcome o = update(settings);
    auto m = vela_test::messages(o.boot.log);
    // the card fails after the image's transfer began
    std::string starting = std::string("Starting ") + c.image + " update from";
    size_t start = std::string::npos, card_error = std::string::npos;
    for (size_t i = 0; i < m.size() && card_error == std::string::npos; ++i) {
        if (m[i].rfind(starting, 0) == 0)
            start = vela_test::find_message(m, "Kermit init", i);
        else if (start != std::string::npos && i > start && m[i].find("error 0x") != m[i].npos)
            card_error = i;
    }
    ASSERT_NE(card_error, std::string::npos) << "the card fault hit the transfer\n" << o.boot.log;

    EXPECT_TRUE(o.nwp_slot.empty() || o.nwp_slot == o.nwp) << o.nwp_slot.size() << " bytes";
    EXPECT_TRUE(o.fw_slot.empty() || o.fw_slot == o.fw) << o.fw_slot.size() << " bytes";
    if (has(o, "917 NWP flashed")) {
        EXPECT_EQ(o.nwp_slot.size(), o.nwp.size());
    }
    if (has(o, "917 FW flashed")) {
        EXPECT_EQ(o.fw_slot.size(), o.fw.size());
    }
    bool told = false; // the receiver got the error packet
    for (const auto& run : o.runs)
        told = told || !run.sender_error.empty();
    EXPECT_TRUE(told) << o.boot.log;
    for (const auto& run : o.runs) {
        if (run.installed) {
            EXPECT_EQ(run.image.size(), run.image_type == 'B' ? o.nwp.size() : o.fw.size());
        }
    }
    if (std::string(c.key) == "sd.fault.die_after") {
        // a dead card: every attempt fails, the write stage's text is shown
        ASSERT_FALSE(o.reports.empty());
        EXPECT_EQ(o.reports.back().stage, UpdateExecutorTaskStageError);
        std::string text =
            std::string(c.image) == "917 NWP" ? "NWP write error" : "917 FW write error";
        EXPECT_EQ(o.reports.back().status.substr(0, o.reports.back().status.find('\n')), text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks,
    WorkerCardFault,
    ::testing::Values(
        CardFaultCase{"NwpFirstBlockCrc", "sd.fault.crc_block", 110, "917 NWP"},
        CardFaultCase{"NwpMiddleCrc", "sd.fault.crc_block", 138, "917 NWP"},
        CardFaultCase{"NwpLastBlockCrc", "sd.fault.crc_block", 166, "917 NWP"},
        CardFaultCase{"FwFirstBlockCrc", "sd.fault.crc_block", 172, "917 FW"},
        CardFaultCase{"FwLastBlockCrc", "sd.fault.crc_block", 194, "917 FW"},
        CardFaultCase{"NwpMiddleTimeout", "sd.fault.timeout_block", 144, "917 NWP"},
        CardFaultCase{"FwMiddleTimeout", "sd.fault.timeout_block", 179, "917 FW"},
        CardFaultCase{"NwpDeadCard", "sd.fault.die_after", 112, "917 NWP"},
        CardFaultCase{"FwDeadCard", "sd.fault.die_after", 150, "917 FW"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
