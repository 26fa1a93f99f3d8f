// The co-processor update dialogue on the simulated device, against the co-processor model on
// USART2, PA4 and PC7 (sim/devices/coproc): what the bootloader received and installed, the keys
// and rates it saw, the status, the log, and the device time a failure takes.
#include <vela_test.h>
#include <vela_test_early.h>

#include <stdlib.h>

#include <core/kernel.h>
#include <kermit_i.h>
#include <sl_updater_i.h>
#include <vela_hal_clock.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_serial.h>

#include "devices/coproc/coproc_model.h"
#include "models/usart/usart_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An image file in memory behind the updater's file api.
struct MemoryFile {
    std::map<std::string, Bytes> files;
    const Bytes* open_file = nullptr;
    size_t pos = 0;
    unsigned opens = 0, closes = 0;
};

const SlUpdaterFileApi kMemoryApi = {
    [](void* c, const char* path) {
        auto* m = static_cast<MemoryFile*>(c);
        auto it = m->files.find(path);
        if (it == m->files.end())
            return false;
        m->open_file = &it->second;
        m->pos = 0;
        ++m->opens;
        return true;
    },
    [](void* c, uint8_t* buffer, int32_t length) {
        auto* m = static_cast<MemoryFile*>(c);
        size_t n = std::min<size_t>(size_t(length), m->open_file->size() - m->pos);
        if (n)
            std::memcpy(buffer, m->open_file->data() + m->pos, n);
        m->pos += n;
        return int32_t(n);
    },
    [](void* c) { return uint64_t(static_cast<MemoryFile*>(c)->pos); },
    [](void* c) { return uint64_t(static_cast<MemoryFile*>(c)->open_file->size()); },
    [](void* c) {
        auto* m = static_cast<MemoryFile*>(c);
        m->open_file = nullptr;
        ++m->closes;
    },
};

struct Progress {
    SlUpdaterProgressPhase phase;
    uint8_t percent;
};

void on_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    static_cast<std::vector<Progress>*>(context)->push_back({phase, percent});
}

Bytes random_image(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

struct Attempt {
    bool is_stack_image = true;
    uint8_t throttle = 0;
    uint8_t install_timeout = 30;
    const char* path = "/ext/update/nwp.rps";
};

struct Outcome {
    std::vector<SlUpdaterStatus> status;
    std::vector<sim::Time> took; // device time of each run
    std::vector<Progress> progress;
    std::vector<sim::coproc::Run> runs;
    unsigned resets = 0;
    sim::coproc::Mode mode_after = sim::coproc::Mode::Reset;
    Bytes slot;
    vela_test::Result boot;
    unsigned opens = 0, closes = 0;
    bool serial_free_after = false;
};

// Boots, brings up clocks, serial control and interrupts as the firmware's start does, and runs
// the updater once per attempt with one image at "/ext/update/nwp.rps" (or as each attempt says).
Outcome run_updater(
    const Bytes& image,
    std::vector<Attempt> attempts,
    std::map<std::string, std::string> settings = {},
    std::function<void()> before_runs = {}) {
    Outcome out;
    vela_test::Options options;
    options.boot.settings = std::move(settings);
    options.before_scheduler = vela_test::early_bring_up;
    options.stack_size = 8192;
    out.boot = vela_test::boot_with_body(
        [&] {
            vela_hal_clock_init();
            vela_hal_serial_control_init();
            vela_hal_interrupt_init();
            MemoryFile file;
            file.files["/ext/update/nwp.rps"] = image;
            file.files["/ext/update/mcu.rps"] = image;
            SlUpdater* updater = sl_updater_alloc();
            sl_updater_set_file_api(updater, &kMemoryApi, &file);
            sl_updater_set_progress_callback(updater, on_progress, &out.progress);
            if (before_runs)
                before_runs();
            for (const Attempt& a : attempts) {
                sim::Time start = sim::now();
                out.status.push_back(sl_updater_run(
                    updater, a.path, a.is_stack_image, a.install_timeout, a.throttle));
                out.took.push_back(sim::now() - start);
            }
            sl_updater_free(updater);
            out.serial_free_after = !vela_hal_serial_control_is_busy(VelaHalSerialIdUsart2);
            out.runs = sim::coproc::runs();
            out.resets = sim::coproc::resets();
            out.mode_after = sim::coproc::mode();
            out.slot = sim::coproc::slot_image(
                attempts.back().is_stack_image ? 'B' : '4',
                attempts.back().is_stack_image ? '0' : '1');
            out.opens = file.opens;
            out.closes = file.closes;
        },
        options);
    EXPECT_TRUE(out.boot.body_returned) << out.boot.boot.message << "\n" << out.boot.log;
    return out;
}

bool logged(const Outcome& o, const std::string& message) {
    auto m = vela_test::messages(o.boot.log);
    return vela_test::find_message(m, message) != std::string::npos;
}
size_t count_logged(const Outcome& o, const std::string& message) {
    size_t n = 0;
    for (const auto& m : vela_test::messages(o.boot.log))
        n += m == message;
    return n;
}

TEST(SlUpdaterRun, NetworkImageAt921600) {
    Bytes image = random_image(20000, 1);
    Outcome o = run_updater(image, {{true, 0, 30}});
    ASSERT_EQ(o.status.size(), 1u);
    EXPECT_EQ(o.status[0], SlUpdaterStatusOk) << o.boot.log;
    ASSERT_EQ(o.runs.size(), 1u);
    const auto& run = o.runs[0];
    EXPECT_EQ(run.keys, "Ub4B0") << "leader, rate menu, 921600, network image, slot 0";
    ASSERT_EQ(run.rates.size(), 2u);
    EXPECT_NEAR(run.rates[0], 115200, 1152) << "it measured our leader";
    EXPECT_EQ(run.rates[1], 921600u);
    EXPECT_EQ(run.file_name, "FIRMWA.RPS");
    EXPECT_TRUE(run.image == image) << "received " << run.image.size() << " bytes";
    EXPECT_EQ(run.verdict, "Upgradation Successful");
    EXPECT_EQ(run.sender_timeout_s, 2u);
    EXPECT_TRUE(o.slot == image) << "kept for slot 0";
    EXPECT_EQ(o.mode_after, sim::coproc::Mode::Application);
    EXPECT_EQ(o.resets, 2u) << "into the bootloader, then into the application";
    EXPECT_TRUE(o.serial_free_after);
    EXPECT_EQ(o.opens, 1u);
    EXPECT_EQ(o.closes, 1u);
    EXPECT_TRUE(logged(o, "Leader sent: U"));
    EXPECT_TRUE(logged(o, "UART Baud Rate speed request sent: 4"));
    EXPECT_TRUE(logged(o, "BL baud rate set to 921600"));
    EXPECT_TRUE(logged(o, "Image type set to: B"));
    EXPECT_TRUE(logged(o, "Image slot set to: 0"));
    EXPECT_TRUE(logged(o, "Kermit upload complete"));
    EXPECT_TRUE(logged(o, "Install success"));
    // Upload progress climbs to the end of the file, then the install phase starts at 0.
    ASSERT_FALSE(o.progress.empty());
    uint8_t last_upload = 0;
    bool awaiting = false;
    for (const auto& p : o.progress) {
        if (p.phase == SlUpdaterProgressPhaseUploading) {
            EXPECT_FALSE(awaiting) << "upload progress after the install phase began";
            EXPECT_GE(p.percent, last_upload);
            last_upload = p.percent;
        } else if (p.phase == SlUpdaterProgressPhaseAwaitingInstall) {
            awaiting = true;
        }
    }
    EXPECT_EQ(last_upload, 99) << "20000 * 100 / 20001";
    EXPECT_TRUE(awaiting);
}

TEST(SlUpdaterRun, McuImageAt921600) {
    Bytes image = random_image(9000, 2);
    Outcome o = run_updater(image, {{false, 0, 15, "/ext/update/mcu.rps"}});
    EXPECT_EQ(o.status.at(0), SlUpdaterStatusOk) << o.boot.log;
    ASSERT_EQ(o.runs.size(), 1u);
    EXPECT_EQ(o.runs[0].keys, "Ub441") << "leader, rate menu, 921600, MCU image, slot 1";
    EXPECT_EQ(o.runs[0].image_type, '4');
    EXPECT_EQ(o.runs[0].slot, '1');
    EXPECT_TRUE(o.runs[0].image == image);
    EXPECT_TRUE(o.slot == image);
    EXPECT_EQ(o.mode_after, sim::coproc::Mode::Application);
}

struct RateCase {
    const char* name;
    uint8_t throttle;
    char key;
    uint32_t rate;
};
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}
class SlUpdaterRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SlUpdaterRate, ThrottleRowPicksKeyAndRate) {
    const RateCase& c = GetParam();
    // Small enough for one data packet to leave within the 3 s watchdog at 9600 baud.
    Bytes image = random_image(1000, 3);
    Outcome o = run_updater(image, {{true, c.throttle, 30}});
    EXPECT_EQ(o.status.at(0), SlUpdaterStatusOk) << o.boot.log;
    ASSERT_EQ(o.runs.size(), 1u);
    EXPECT_EQ(o.runs[0].keys, std::string("Ub") + c.key + "B0");
    EXPECT_EQ(o.runs[0].rates.back(), c.rate);
    EXPECT_TRUE(o.runs[0].image == image);
    EXPECT_TRUE(logged(o, "BL baud rate set to " + std::to_string(c.rate)));
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    SlUpdaterRate,
    ::testing::Values(
        RateCase{"Row1", 1, '3', 460800},
        RateCase{"Row2", 2, '2', 230400},
        RateCase{"Row3SameAsTheStart", 3, '5', 115200},
        RateCase{"AboveTheTableIsRow5", 9, '0', 9600}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SlUpdaterRun, SilentBootloaderFailsAfterThreeSeconds) {
    Outcome o = run_updater(random_image(100, 4), {{true, 0, 30}}, {{"coproc.silent", "1"}});
    EXPECT_EQ(o.status.at(0), SlUpdaterStatusFailure);
    // 20 ms pulse and 150 ms boot-select hold, 3 s of silence, then the 20 ms reset into the
    // application (and the serial control's hand-over on the way).
    EXPECT_GE(o.took[0], 3190 * sim::kMs);
    EXPECT_LE(o.took[0], 3260 * sim::kMs);
    EXPECT_TRUE(logged(o, "Watchdog expired"));
    EXPECT_TRUE(logged(o, "Stopping event loop, state: 0"));
    EXPECT_EQ(o.mode_after, sim::coproc::Mode::Application);
}

TEST(SlUpdaterRun, MissingFileIsNotFoundAndTouchesNothing) {
    Outcome o = run_updater({}, {{true, 0, 30, "/ext/update/none.rps"}});
    EXPECT_EQ(o.status.at(0), SlUpdaterStatusFileNotFound);
    EXPECT_TRUE(logged(o, "Failed to open firmware file"));
    EXPECT_EQ(o.resets, 0u) << "the co-processor was not reset";
    EXPECT_TRUE(o.runs.empty());
}

struct FaultCase {
    const char* name;
    std::map<std::string, std::string> settings;
    SlUpdaterStatus status;
    const char* message; // a line the run must log
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}
class SlUpdaterFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SlUpdaterFault, RunEndsAsTheFaultDemands) {
    const FaultCase& c = GetParam();
    Bytes image = random_image(12000, 5);
    Outcome o = run_updater(image, {{true, 0, 30}}, c.settings);
    ASSERT_EQ(o.status.size(), 1u);
    EXPECT_EQ(o.status[0], c.status) << o.boot.log;
    EXPECT_TRUE(logged(o, c.message)) << o.boot.log;
    EXPECT_EQ(o.mode_after, sim::coproc::Mode::Application);
    EXPECT_TRUE(o.serial_free_after);
    if (c.status == SlUpdaterStatusOk) {
        ASSERT_EQ(o.runs.size(), 1u);
        EXPECT_TRUE(o.runs[0].image == image);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    SlUpdaterFault,
    ::testing::Values(
        FaultCase{
            "InstallFails",
            {{"coproc.install_fail", "1"}},
            SlUpdaterStatusFailure,
            "Install failed"},
        FaultCase{
            "NakOfADataPacket",
            {{"coproc.nak_packet", "4"}},
            SlUpdaterStatusOk,
            "NAK received, retransmitting last packet"},
        // the sender's own time-out (1 s) resends before the receiver's (2 s) repeats the answer
        FaultCase{
            "LostAckResentAfterTheSendersTimeOut",
            {{"coproc.lose_ack", "3"}},
            SlUpdaterStatusOk,
            "No answer, retransmitting last packet"},
        FaultCase{
            "GarbledLeaderPrompt",
            {{"coproc.garble", "leader"}},
            SlUpdaterStatusFailure,
            "Watchdog expired"},
        FaultCase{
            "GarbledRateList",
            {{"coproc.garble", "rates"}},
            SlUpdaterStatusFailure,
            "Stopping event loop, state: 2"},
        FaultCase{
            "GarbledVerdict",
            {{"coproc.garble", "verdict"}},
            SlUpdaterStatusFailure,
            "Setting install timeout to 30 seconds"},
        FaultCase{
            "RefusedRate",
            {{"coproc.refuse_baud", "921600"}},
            SlUpdaterStatusFailure,
            "Baud rate auto set failed"},
        FaultCase{
            "SlowInstallWithinTheTimeOut",
            {{"coproc.install_ms", "9000"}},
            SlUpdaterStatusOk,
            "Setting install timeout to 30 seconds"},
        FaultCase{
            "InstallPastTheTimeOut",
            {{"coproc.install_ms", "40000"}},
            SlUpdaterStatusFailure,
            "Watchdog expired"}),
    [](const auto& info) { return std::string(info.param.name); });

// The receiver's last answer (the ACK of the break packet, sequence 3: 01 '#' '#' 'Y' 'A' 0D
// with its type-1 check), "Loading..." and the verdict may arrive in one batch, or the verdict
// with "Loading..." in the first batch after that answer: the verdict is read from the batch it
// arrives in. The batches are handed to the dialogue as the receive path would.
struct VerdictBatchCase {
    const char* name;
    std::vector<std::string> batches;
    Si917BootloaderState end;
};
void PrintTo(const VerdictBatchCase& c, std::ostream* os) {
    *os << c.name;
}
class SlUpdaterVerdictBatch : public ::testing::TestWithParam<VerdictBatchCase> {};

TEST_P(SlUpdaterVerdictBatch, VerdictIsReadFromItsBatch) {
    const VerdictBatchCase& c = GetParam();
    Si917BootloaderState end = 0;
    std::vector<Progress> progress;
    auto r = vela_test::boot_with_body([&] {
        SlUpdater* updater = sl_updater_alloc();
        sl_updater_set_progress_callback(updater, on_progress, &progress);
        // S, F, Z and B (sequence 3) are out and answered up to B
        updater->kermit->file_transfer_state = KermitFileTransferStateSendBreak;
        updater->kermit->seq_counter = 4;
        updater->bootloader_state = Si917BootloaderStateKermitSend;
        for (const std::string& batch : c.batches) {
            vela_string_cat_str(updater->rx_string, batch.c_str());
            sl_updater_dialogue_step(updater);
        }
        end = updater->bootloader_state;
        sl_updater_free(updater);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(int(end), int(c.end)) << r.log;
    auto m = vela_test::messages(r.log);
    EXPECT_NE(vela_test::find_message(m, "File transfer done"), std::string::npos);
    EXPECT_NE(vela_test::find_message(m, "Kermit upload complete"), std::string::npos);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress[0].phase, SlUpdaterProgressPhaseAwaitingInstall);
}

const std::string kAckOfBreak = "\x01##YA\r";

INSTANTIATE_TEST_SUITE_P(
    Batches,
    SlUpdaterVerdictBatch,
    ::testing::Values(
        VerdictBatchCase{
            "AckLoadingAndVerdictTogether",
            {kAckOfBreak + "\r\nLoading...\r\n\r\nUpgradation Successful\r\n"},
            Si917BootloaderStateInstallSuccess},
        VerdictBatchCase{
            "FailedVerdictWithTheAck",
            {kAckOfBreak + "\r\nLoading...\r\n\r\nUpgradation Failed\r\n"},
            Si917BootloaderStateInstallFail},
        VerdictBatchCase{
            "VerdictInTheBatchAfterTheAck",
            {kAckOfBreak, "\r\nLoading...\r\n\r\nUpgradation Successful\r\n"},
            Si917BootloaderStateInstallSuccess},
        VerdictBatchCase{
            "VerdictAlone",
            {kAckOfBreak, "\r\nLoading...\r\n", "\r\nUpgradation Successful\r\n"},
            Si917BootloaderStateInstallSuccess}),
    [](const auto& info) { return std::string(info.param.name); });

// While the install time-out runs, the 100 ms tick reports the elapsed share of it.
TEST(SlUpdaterRun, InstallProgressFollowsTheTimeOut) {
    Outcome o =
        run_updater(random_image(2000, 6), {{true, 0, 10}}, {{"coproc.install_ms", "8000"}});
    EXPECT_EQ(o.status.at(0), SlUpdaterStatusOk) << o.boot.log;
    std::vector<uint8_t> install;
    for (const auto& p : o.progress)
        if (p.phase == SlUpdaterProgressPhaseAwaitingInstall)
            install.push_back(p.percent);
    ASSERT_GE(install.size(), 20u);
    // 3 s of silence, then 10 s allowed: the verdict after 8 s comes at about 5 / 10 of it.
    EXPECT_GE(install.back(), 45);
    EXPECT_LE(install.back(), 52);
    for (size_t i = 1; i < install.size(); ++i)
        EXPECT_GE(install[i], install[i - 1]);
}

// Bytes that arrive while the event loop is not yet running fill the 512-byte receive buffer;
// the rest is dropped, counted and logged once, and the run still goes through.
TEST(SlUpdaterRun, FullReceiveBufferDropsCountsAndLogsOnce) {
    Bytes image = random_image(3000, 7);
    Outcome o = run_updater(image, {{true, 0, 30}, {true, 0, 30}}, {}, [] {
        // during the first run's 170 ms reset: 1000 bytes at 115200 take 87 ms
        sim::usart_model(sim::UsartPort::Usart2)
            ->inject(std::string(1000, 'x'), 115200, sim::now() + 40 * sim::kMs);
    });
    EXPECT_EQ(o.status.at(0), SlUpdaterStatusOk) << o.boot.log;
    EXPECT_EQ(o.status.at(1), SlUpdaterStatusOk);
    EXPECT_EQ(count_logged(o, "Receive buffer full: 488 bytes dropped"), 1u) << o.boot.log;
    size_t warnings = 0;
    for (const auto& m : vela_test::messages(o.boot.log))
        warnings += m.rfind("Receive buffer full", 0) == 0;
    EXPECT_EQ(warnings, 1u) << "the second run dropped nothing and says nothing";
}

// A co-processor that never stops talking (garbage at the link's rate) still ends the run: the
// watchdog counts from the last step forward, not from the last byte.
TEST(SlUpdaterRun, EndlessGarbageEndsInTheWatchdog) {
    Outcome o = run_updater(random_image(100, 8), {{true, 0, 30}}, {{"coproc.silent", "1"}}, [] {
        std::string noise;
        std::mt19937 rng(3);
        for (int i = 0; i < 60000; ++i)
            noise.push_back(char('A' + rng() % 26));
        sim::usart_model(sim::UsartPort::Usart2)
            ->inject(noise, 115200, sim::now() + 200 * sim::kMs);
    });
    EXPECT_EQ(o.status.at(0), SlUpdaterStatusFailure);
    EXPECT_LE(o.took[0], 3300 * sim::kMs);
    EXPECT_TRUE(logged(o, "Watchdog expired"));
}

// Line noise both ways: every run ends in a status (never a crash or a hang beyond the
// watchdog), an Ok run carries the whole image, and the three rates behave as the noise allows.
struct NoiseCase {
    unsigned ppm;
    int seed;
};
void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.ppm << "ppm_seed" << c.seed;
}
class SlUpdaterNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(SlUpdaterNoise, EveryRunEnds) {
    const NoiseCase& c = GetParam();
    Bytes image = random_image(15000, 9);
    Outcome o = run_updater(
        image,
        {{true, 0, 30}, {true, 1, 30}, {true, 2, 30}},
        {{"coproc.noise_ppm", std::to_string(c.ppm)}, {"coproc.seed", std::to_string(c.seed)}});
    ASSERT_EQ(o.status.size(), 3u);
    unsigned ok = 0;
    for (size_t i = 0; i < o.status.size(); ++i) {
        EXPECT_NE(o.status[i], SlUpdaterStatusFileNotFound);
        EXPECT_LE(o.took[i], 40 * sim::kSec) << "run " << i;
        if (o.status[i] == SlUpdaterStatusOk) {
            ++ok;
            ASSERT_LT(i, o.runs.size());
            EXPECT_TRUE(o.runs[i].image == image) << "run " << i;
        }
    }
    if (c.ppm <= 30) {
        // a 5.7 KB data packet passes about 5 times in 6: NAKs and retries bring it through
        EXPECT_GE(ok, 1u) << o.boot.log;
    } else {
        // at 3000 per million practically no data packet passes the check
        EXPECT_EQ(ok, 0u);
    }
    EXPECT_EQ(o.mode_after, sim::coproc::Mode::Application);
}

INSTANTIATE_TEST_SUITE_P(
    Lines,
    SlUpdaterNoise,
    ::testing::Values(
        NoiseCase{30, 1},
        NoiseCase{30, 2},
        NoiseCase{30, 3},
        NoiseCase{3000, 1},
        NoiseCase{3000, 2},
        NoiseCase{3000, 3},
        NoiseCase{3000, 4}),
    [](const auto& info) {
        return std::to_string(info.param.ppm) + "ppm_seed" + std::to_string(info.param.seed);
    });

// Line noise against the block check: each packet the line damaged on its way to the receiver is
// refused there (NAKed, or dropped and asked for again) and sent again, so whatever it installs
// is the image byte for byte. At 2000 per million a 5.7 KB packet almost never arrives whole, so
// there the receiver offers 500-byte packets.
struct CheckNoiseCase {
    unsigned ppm;
    unsigned maxlx;
    int seed;
};
void PrintTo(const CheckNoiseCase& c, std::ostream* os) {
    *os << c.ppm << "ppm_maxlx" << c.maxlx << "_seed" << c.seed;
}
class SlUpdaterCheckNoise : public ::testing::TestWithParam<CheckNoiseCase> {};

TEST_P(SlUpdaterCheckNoise, DamagedPacketsNeverPassTheCheck) {
    const CheckNoiseCase& c = GetParam();
    Bytes image = random_image(64 * 1024, 12);
    Outcome o = run_updater(
        image,
        {{true, 0, 30}, {true, 1, 30}, {true, 2, 30}},
        {{"coproc.noise_ppm", std::to_string(c.ppm)},
         {"coproc.seed", std::to_string(c.seed)},
         {"coproc.maxlx", std::to_string(c.maxlx)}});
    unsigned damaged = 0, ok = 0;
    for (size_t i = 0; i < o.runs.size(); ++i) {
        const auto& run = o.runs[i];
        damaged += run.damaged_packets;
        EXPECT_EQ(run.damaged_passed, 0u) << "run " << i << ": of " << run.damaged_packets;
        if (run.transfer_complete) {
            EXPECT_EQ(run.image.size(), image.size()) << "run " << i;
            EXPECT_TRUE(run.image == image) << "run " << i;
        }
    }
    for (SlUpdaterStatus st : o.status)
        ok += st == SlUpdaterStatusOk;
    EXPECT_GT(damaged, 0u) << "the noise hit packets";
    EXPECT_GE(ok, 1u) << o.boot.log;
    EXPECT_TRUE(o.slot == image) << "slot holds " << o.slot.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Lines,
    SlUpdaterCheckNoise,
    ::testing::Values(
        CheckNoiseCase{100, 9024, 1},
        CheckNoiseCase{100, 9024, 2},
        CheckNoiseCase{100, 9024, 3},
        CheckNoiseCase{2000, 500, 1},
        CheckNoiseCase{2000, 500, 2},
        CheckNoiseCase{2000, 500, 3},
        CheckNoiseCase{2000, 500, 4},
        CheckNoiseCase{2000, 500, 5},
        CheckNoiseCase{2000, 500, 6},
        CheckNoiseCase{2000, 500, 7},
        CheckNoiseCase{2000, 500, 8},
        CheckNoiseCase{2000, 500, 9},
        CheckNoiseCase{2000, 500, 10}),
    [](const auto& info) {
        return std::to_string(info.param.ppm) + "ppm_maxlx" + std::to_string(info.param.maxlx) +
               "_seed" + std::to_string(info.param.seed);
    });

// The receiver's answer to the proposed type 3 decides: its own setting, used by both sides.
class SlUpdaterBlockCheck : public ::testing::TestWithParam<unsigned> {};

TEST_P(SlUpdaterBlockCheck, BothSidesUseTheReceiversAnswer) {
    Bytes image = random_image(10000, 13);
    Outcome o =
        run_updater(image, {{true, 0, 30}}, {{"coproc.block_check", std::to_string(GetParam())}});
    EXPECT_EQ(o.status.at(0), SlUpdaterStatusOk) << o.boot.log;
    ASSERT_EQ(o.runs.size(), 1u);
    EXPECT_EQ(o.runs[0].block_check, GetParam());
    EXPECT_EQ(o.runs[0].kermit_bad_checks, 0u) << "the receiver took every packet's check";
    EXPECT_TRUE(o.runs[0].image == image);
    EXPECT_TRUE(logged(o, "Block check type " + std::to_string(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Types, SlUpdaterBlockCheck, ::testing::Values(1u, 2u, 3u));

// Stop-and-wait with long packets keeps the line busy: the data phase takes at most 1/0.85 of
// the time its line bytes (data packets, their ACKs, the F ACK and the Z packet) need at 10 bits
// per byte at 921600 baud. bench/coproc_throughput.md has the 1.5 MiB figure.
TEST(SlUpdaterRun, DataPhaseKeepsTheLineBusy) {
    Bytes image = random_image(256 * 1024, 10);
    Outcome o = run_updater(image, {{true, 0, 30}});
    EXPECT_EQ(o.status.at(0), SlUpdaterStatusOk) << o.boot.log;
    ASSERT_EQ(o.runs.size(), 1u);
    const auto& run = o.runs[0];
    EXPECT_TRUE(run.image == image);
    EXPECT_LE(run.longest_lenx, 9024u);
    EXPECT_GT(run.longest_lenx, 5600u) << "4511 random bytes quote to about 5675";
    double line_s = double(6 + run.data_wire_bytes + run.data_answer_bytes + 6) * 10.0 / 921600.0;
    double took_s = double(run.data_end - run.data_start) / 1e9;
    EXPECT_GE(line_s / took_s, 0.85) << "line " << line_s << " s, took " << took_s << " s";
}

// The co-processor keeps what it installed per slot in the state folder, as a file of its own.
TEST(SlUpdaterRun, InstalledImageStaysInTheStateFolder) {
    char dir_template[] = "/tmp/sl_updater_state_XXXXXX";
    std::string dir = mkdtemp(dir_template);
    Bytes image = random_image(5000, 11);
    Outcome o;
    {
        vela_test::Options options;
        options.boot.state_dir = dir;
        options.boot.settings["flash.provisioned"] = "1";
        options.before_scheduler = vela_test::early_bring_up;
        auto r = vela_test::boot_with_body(
            [&] {
                vela_hal_clock_init();
                vela_hal_serial_control_init();
                vela_hal_interrupt_init();
                MemoryFile file;
                file.files["/ext/update/mcu.rps"] = image;
                SlUpdater* updater = sl_updater_alloc();
                sl_updater_set_file_api(updater, &kMemoryApi, &file);
                sl_updater_set_progress_callback(updater, on_progress, &o.progress);
                o.status.push_back(sl_updater_run(updater, "/ext/update/mcu.rps", false, 15, 0));
                sl_updater_free(updater);
            },
            options);
        ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    }
    EXPECT_EQ(o.status.at(0), SlUpdaterStatusOk);
    std::ifstream in(dir + "/coproc_mcu_1.bin", std::ios::binary);
    Bytes kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(kept == image) << "kept " << kept.size() << " bytes";
    std::filesystem::remove_all(dir);
}

TEST(SlUpdaterMisuse, RunWithoutFileApiCrashes) {
    auto r = vela_test::boot_with_body([] {
        SlUpdater* updater = sl_updater_alloc();
        sl_updater_set_progress_callback(updater, on_progress, nullptr);
        sl_updater_run(updater, "/x", true, 30, 0);
    });
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed"));
}

} // namespace
