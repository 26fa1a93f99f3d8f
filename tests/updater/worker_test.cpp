// The update worker on the simulated device, with a card made by vela-sdcard holding a package
// made by vela-pkg: the whole road (manifest, DFU into the flash model, old resources removed,
// new ones unpacked, session file deleted, reset), and the failures with their message and stage.
// The co-processor images are never selected here: that step is not in this build.
#include "dfu_oracle.h"

#include <storage_harness.h>
#include <tar_fixture.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>
#include <update_task_i.h>

#include "models/flash/flash_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using dfu_oracle::Bytes;

namespace {

constexpr uint32_t kPage = 8192;

struct Report {
    std::string status;
    UpdateExecutorTaskStage stage;
    uint8_t percent;       // the whole bar
    uint8_t stage_percent; // the stage's own progress
};

struct WorkerRun {
    vela_test::Result result;
    std::vector<Report> reports;
    Bytes flash_at_end; // main array when the completion was reported (or after a failure)
    size_t erases = 0;  // erase operations seen by the flash model
    uint8_t final_stage = 0;
    std::string status;
    const UpdateExecutorTask* task = nullptr;
};

void record(const char* status, UpdateExecutorTaskStage stage, uint8_t percent, void* context) {
    auto* run = static_cast<WorkerRun*>(context);
    run->reports.push_back(
        {status, stage, percent, run->task ? run->task->state.stage_progress : uint8_t(0)});
    if (stage == UpdateExecutorTaskStageCompleted) {
        run->flash_at_end.assign(sim::flash::array(), sim::flash::array() + 512 * 1024);
        run->erases = sim::flash::erases().size();
    }
}

// A package folder from vela-pkg, as it sits under /ext.
struct Package {
    std::string dir = dfu_oracle::temp_dir();
    Bytes firmware = dfu_oracle::pattern(2 * kPage + 500, 7);
    std::string out() const { return dir + "/out"; }
    int build(const std::string& extra) {
        dfu_oracle::write_file(dir + "/fw.bin", firmware);
        dfu_oracle::write_file(dir + "/stage.bin", dfu_oracle::pattern(1000, 3));
        const std::string cmd = std::string(VELA_PKG) + " --out " + out() + " --stage " + dir +
                                "/stage.bin --timestamp 1700000000 " + extra + " >/dev/null 2>&1";
        return std::system(cmd.c_str());
    }
    ~Package() { fs::remove_all(dir); }
};

// vela-sdcard, quietly; every path is under the test's own mkdtemp folder, so that runs of the
// same test in other build trees at the same time never share a file.
int sdcard(const std::string& args) {
    return std::system((std::string(VELA_SDCARD) + " " + args + " >/dev/null 2>&1").c_str());
}

std::string card_from(const std::string& folder) {
    const std::string image = folder + "/../card.img";
    EXPECT_EQ(sdcard("create " + image + " --size 300 --from " + folder), 0);
    return image;
}

WorkerRun
run_worker(const std::string& image, const std::map<std::string, std::string>& settings = {}) {
    WorkerRun run;
    storage_test::BootSpec card_boot;
    card_boot.image = image;
    card_boot.settings = settings;
    card_boot.time_limit_s = 600;
    run.result = storage_test::boot_storage(card_boot, [&](Storage*) {
        vela_log_set_level(VelaLogLevelDebug);
        UpdateExecutorTask* task = update_executor_task_alloc();
        run.task = task;
        update_executor_task_set_progress_callback(task, record, &run);
        update_executor_task_start(task);
        // The join sees the thread stopped while the reaper still runs the thread's state
        // callback; after a success that callback resets the device, which ends the boot.
        vela_thread_join(task->thread);
        run.final_stage = run.reports.empty() ? 0 : run.reports.back().stage;
        run.status = run.reports.empty() ? "" : run.reports.back().status;
        run.flash_at_end.assign(sim::flash::array(), sim::flash::array() + 512 * 1024);
        run.erases = sim::flash::erases().size();
        if (run.final_stage == UpdateExecutorTaskStageCompleted)
            vela_delay_ms(1000);
        update_executor_task_free(task);
    });
    return run;
}

bool card_has(const std::string& image, const std::string& path) {
    return sdcard("ls " + image + " " + path) == 0;
}

std::string card_file(const std::string& image, const std::string& path) {
    const std::string host = image + ".got";
    std::filesystem::remove(host);
    if (sdcard("get " + image + " " + path + " " + host) != 0)
        return "<missing>";
    const Bytes b = dfu_oracle::read_file(host);
    return std::string(b.begin(), b.end());
}

void expect_monotonic_until_100_at_the_end(const WorkerRun& run) {
    ASSERT_FALSE(run.reports.empty());
    for (size_t i = 1; i < run.reports.size(); ++i)
        ASSERT_GE(run.reports[i].percent, run.reports[i - 1].percent)
            << "report " << i << " (" << run.reports[i].status << ")";
}

class Worker : public testing::Test {
  protected:
    void SetUp() override {
        if (!dfu_oracle::tools_available())
            GTEST_FAIL()
                << "dfuse-pack / dfu-suffix (Debian dfu-util) are not installed (scripts/setup.sh)";
    }
};

TEST_F(Worker, InstallsFirmwareAndResourcesThenDeletesTheSessionAndResets) {
    Package pkg;
    // The previous installation: its manifest lists nested folders and their files, and one
    // file the new archive does not bring back.
    fs::create_directories(pkg.out() + "/fonts/old/deep");
    std::ofstream(pkg.out() + "/fonts/old/deep/x.font") << "x";
    std::ofstream(pkg.out() + "/fonts/old/y.font") << "y";
    std::ofstream(pkg.out() + "/keep.txt") << "not listed";
    std::ofstream(pkg.out() + "/Manifest")
        << "V:0\nT:1\nD:fonts\nD:fonts/old\nD:fonts/old/deep\n"
           "F:00000000000000000000000000000000:1:fonts/old/deep/x.font\n"
           "F:00000000000000000000000000000000:1:fonts/old/y.font\n";
    fs::create_directories(pkg.dir + "/res/img");
    dfu_oracle::write_file(pkg.dir + "/res/img/new.image", dfu_oracle::pattern(3000, 5));
    ASSERT_EQ(
        pkg.build(
            "--firmware " + pkg.dir + "/fw.bin --address 0x08004000 --resources " + pkg.dir +
            "/res"),
        0);
    const std::string image = card_from(pkg.out());
    ASSERT_TRUE(card_has(image, "/ext/.update_session.json"));

    const WorkerRun run = run_worker(image);
    EXPECT_EQ(run.result.boot.reason, sim::EndReason::Reset) << run.result.boot.message << "\n"
                                                             << run.result.log;
    // Flash: the image at 0x08004000 byte for byte, the rest of its last page erased.
    ASSERT_EQ(run.flash_at_end.size(), 512u * 1024u);
    EXPECT_TRUE(
        std::equal(pkg.firmware.begin(), pkg.firmware.end(), run.flash_at_end.begin() + 2 * kPage));
    EXPECT_EQ(run.erases, 3u);
    // Card: old listed files and folders gone (nested ones first), the unlisted file kept, the
    // new resources and their manifest in place, the session file deleted.
    EXPECT_FALSE(card_has(image, "/ext/fonts/old/deep/x.font"));
    EXPECT_FALSE(card_has(image, "/ext/fonts"));
    EXPECT_TRUE(card_has(image, "/ext/keep.txt"));
    const Bytes img = dfu_oracle::pattern(3000, 5);
    EXPECT_EQ(card_file(image, "/ext/img/new.image"), std::string(img.begin(), img.end()));
    EXPECT_EQ(card_file(image, "/ext/Manifest").rfind("V:1\nT:1700000000\nD:img\nF:", 0), 0u);
    EXPECT_FALSE(card_has(image, "/ext/.update_session.json"));
    EXPECT_FALSE(card_has(image, "/ext/.sys_update.txt")) << "the package is no longer offered";
    // Every stage line, in order.
    const auto messages = vela_test::messages(run.result.log);
    size_t at = 0;
    for (const char* line :
         {"Stage 1, progress 0",
          "Stage 2, progress 0",
          "Stage 3, progress 0",
          "Stage 4, progress 0",
          "Stage 9, progress 0",
          "Stage 10, progress 0",
          "Stage 11, progress 0",
          "Stage 12, progress 100"}) {
        at = vela_test::find_message(messages, line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << run.result.log;
    }
    for (const char* line :
         {"Removing folder /ext/fonts/old/deep",
          "Removing folder /ext/fonts/old",
          "Removing folder /ext/fonts"})
        EXPECT_NE(vela_test::find_message(messages, line), std::string::npos) << line;
    EXPECT_LT(
        vela_test::find_message(messages, "Removing folder /ext/fonts/old/deep"),
        vela_test::find_message(messages, "Removing folder /ext/fonts/old"));
    expect_monotonic_until_100_at_the_end(run);
    EXPECT_EQ(run.reports.back().stage, UpdateExecutorTaskStageCompleted);
    EXPECT_EQ(run.reports.back().status, "Restarting...");
}

struct Failure {
    const char* name;
    std::string pkg_args; // vela-pkg arguments besides --out and --stage
    std::function<void(const std::string& out)> damage; // on the host folder before the card
    const char* message;                                // first line of the status text
    const char* stage_percent;                          // second line
    bool flash_touched;
};
void PrintTo(const Failure& c, std::ostream* os) {
    *os << c.name;
}
class WorkerFails : public Worker, public testing::WithParamInterface<Failure> {};

TEST_P(WorkerFails, WithTheMessageOfItsStage) {
    const Failure c = GetParam();
    Package pkg;
    std::string args = c.pkg_args;
    for (size_t p; (p = args.find("{dir}")) != std::string::npos;)
        args.replace(p, 5, pkg.dir);
    fs::create_directories(pkg.dir + "/res");
    dfu_oracle::write_file(pkg.dir + "/res/a.txt", {'a'});
    ASSERT_EQ(pkg.build(args), 0);
    c.damage(pkg.out());
    const std::string image = card_from(pkg.out());
    const WorkerRun run = run_worker(image);
    ASSERT_TRUE(run.result.body_returned) << run.result.boot.message << "\n" << run.result.log;
    EXPECT_EQ(run.final_stage, UpdateExecutorTaskStageError);
    EXPECT_EQ(run.status, std::string(c.message) + "\n" + c.stage_percent) << run.result.log;
    EXPECT_EQ(run.erases > 0, c.flash_touched);
    EXPECT_TRUE(card_has(image, "/ext/.update_session.json")) << "the session file stays";
    if (std::string(c.name) != "PointerFileMissing") {
        EXPECT_TRUE(card_has(image, "/ext/.sys_update.txt")) << "the pointer file stays";
    }
}

void nothing(const std::string&) {}
void remove_file(const std::string& path) {
    fs::remove(path);
}
void replace(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}
const std::string kManifest = "/update/vela-update/update.json";

INSTANTIATE_TEST_SUITE_P(
    Packages,
    WorkerFails,
    testing::Values(
        Failure{
            "PointerFileMissing",
            "--firmware {dir}/fw.bin --address 0x08000000",
            [](const std::string& o) { remove_file(o + "/.sys_update.txt"); },
            "Manifest pointer error",
            "#[1-15]",
            false},
        Failure{
            "PointerWithLineFeed",
            "--firmware {dir}/fw.bin --address 0x08000000",
            [](const std::string& o) {
                replace(o + "/.sys_update.txt", "/ext" + kManifest + "\n");
            },
            "Manifest load error",
            "#[1-25]",
            false},
        Failure{
            "WrongTarget",
            "--target 21 --firmware {dir}/fw.bin --address 0x08000000",
            nothing,
            "Manifest load error",
            "#[1-25]",
            false},
        Failure{
            "ManifestVersion2",
            "--firmware {dir}/fw.bin --address 0x08000000",
            [](const std::string& o) {
                std::ifstream in(o + kManifest);
                std::string t((std::istreambuf_iterator<char>(in)), {});
                t.replace(t.find("\"version\":\t1"), 12, "\"version\":\t2");
                replace(o + kManifest, t);
            },
            "Manifest load error",
            "#[1-25]",
            false},
        Failure{
            "ManifestNotJson",
            "--firmware {dir}/fw.bin --address 0x08000000",
            [](const std::string& o) { replace(o + kManifest, "{\"version\": 1,"); },
            "Manifest load error",
            "#[1-25]",
            false},
        Failure{
            "StageCrcMismatch",
            "--firmware {dir}/fw.bin --address 0x08000000",
            [](const std::string& o) { replace(o + "/update/vela-update/stage.bin", "changed"); },
            "Manifest load error",
            "#[1-25]",
            false},
        Failure{
            "ResourcesFileMissing",
            "--firmware {dir}/fw.bin --address 0x08000000 --resources {dir}/res",
            [](const std::string& o) { remove_file(o + "/update/vela-update/resources.tar"); },
            "No Resources file",
            "#[1-90]",
            false},
        Failure{
            "DfuFileMissing",
            "--firmware {dir}/fw.bin --address 0x08000000",
            [](const std::string& o) { remove_file(o + "/update/vela-update/firmware.dfu"); },
            "No DFU file",
            "#[1-55]",
            false},
        Failure{
            "DfuCrcMismatch",
            "--firmware {dir}/fw.bin --address 0x08000000",
            [](const std::string& o) {
                const std::string f = o + "/update/vela-update/firmware.dfu";
                Bytes b = dfu_oracle::read_file(f);
                b[400] ^= 0x40;
                dfu_oracle::write_file(f, b);
            },
            "DFU file CRC mismatch",
            "#[2-100]",
            false},
        // The co-processor refuses what it received (an empty image: "Upgradation Failed" on
        // every attempt): the update fails in the install stage after the firmware was installed.
        Failure{
            "CoProcessorRefusesTheImage",
            "--firmware {dir}/fw.bin --address 0x08000000 --917-fw {dir}/fw.bin",
            [](const std::string& out) { replace(out + "/update/vela-update/917_fw.rps", ""); },
            "917 FW install error",
            "#[8-0]",
            true}),
    [](const testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

// A session file that selects nothing runs only the manifest stage, then completes and resets.
TEST_F(Worker, SessionSelectingNothingOnlyReadsTheManifest) {
    Package pkg;
    ASSERT_EQ(
        pkg.build(
            "--firmware " + pkg.dir +
            "/fw.bin --address 0x08000000 --skip-firmware --skip-917 "
            "--skip-917-radio --skip-resources"),
        0);
    const std::string image = card_from(pkg.out());
    const WorkerRun run = run_worker(image);
    EXPECT_EQ(run.result.boot.reason, sim::EndReason::Reset) << run.result.log;
    EXPECT_EQ(run.erases, 0u);
    ASSERT_FALSE(run.reports.empty());
    for (const Report& r : run.reports)
        EXPECT_TRUE(
            r.stage == UpdateExecutorTaskStageReadManifest ||
            r.stage == UpdateExecutorTaskStageCompleted)
            << r.status;
    // No points to share out: the bar stays at 1.
    EXPECT_EQ(run.reports.back().percent, 1);
    EXPECT_FALSE(card_has(image, "/ext/.update_session.json"));
}

// A resources archive whose entries climb out of "/ext": those entries are skipped with a
// warning, the others are unpacked and the update completes; nothing lands outside "/ext". The
// file callback reports the stage progress from the archive position of every entry.
TEST_F(Worker, ArchiveEntriesLeavingExtLandNowhere) {
    Package pkg;
    fs::create_directories(pkg.dir + "/res");
    dfu_oracle::write_file(pkg.dir + "/res/a.txt", {'a'});
    ASSERT_EQ(
        pkg.build(
            "--firmware " + pkg.dir + "/fw.bin --address 0x08004000 --resources " + pkg.dir +
            "/res"),
        0);
    // Hand-made ustar records: one byte of data each, padded to a record.
    tar_fixture::Bytes tar;
    auto add = [&](const std::string& name, uint8_t byte) {
        const tar_fixture::Bytes h = tar_fixture::ustar_record(name, '0', "00000000001");
        tar.insert(tar.end(), h.begin(), h.end());
        tar_fixture::Bytes data(512, 0);
        data[0] = byte;
        tar.insert(tar.end(), data.begin(), data.end());
    };
    add("../escape.txt", 'x');
    add("sub/../../ext/up.txt", 'y');
    add("kept.txt", 'k');
    // Four zero records: the end marker and padding to 5120 bytes, which 512 * 100 divides.
    tar.resize(tar.size() + 2048, 0);
    tar_fixture::write_file(pkg.out() + "/update/vela-update/resources.tar", tar);
    const std::string image = card_from(pkg.out());

    const WorkerRun run = run_worker(image);
    EXPECT_EQ(run.final_stage, UpdateExecutorTaskStageCompleted) << run.status << run.result.log;
    EXPECT_EQ(card_file(image, "/ext/kept.txt"), "k");
    for (const char* path : {"/ext/escape.txt", "/ext/up.txt", "/ext/ext/up.txt", "/ext/sub"})
        EXPECT_FALSE(card_has(image, path)) << path;
    // "/ext" is the root of its partition; the other partition is "/bkp".
    for (const char* root : {"/ext", "/bkp"}) {
        const std::string listing = image + ".ls";
        const std::string cmd =
            std::string(VELA_SDCARD) + " ls " + image + " " + root + " >" + listing + " 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << root;
        const Bytes l = dfu_oracle::read_file(listing);
        const std::string text(l.begin(), l.end());
        EXPECT_EQ(text.find("escape.txt"), std::string::npos) << root << ":\n" << text;
        EXPECT_EQ(text.find("up.txt"), std::string::npos) << root << ":\n" << text;
    }
    // Each entry's callback reports archive position * 100 / (size + 1), the position being just
    // past the entry's 512-byte header: 512, 1536, 2560 of 5120 bytes (10, 30 and 50 % without
    // the + 1).
    std::vector<int> unpack;
    for (const Report& rep : run.reports)
        if (rep.stage == UpdateExecutorTaskStageResourcesFileUnpack)
            unpack.push_back(rep.stage_percent);
    EXPECT_EQ(unpack, (std::vector<int>{0, 9, 29, 49}));
    EXPECT_NE(run.result.log.find("refusing entry \"../escape.txt\""), std::string::npos)
        << run.result.log;
}

// An element below the flash base is skipped with the warning; the update still succeeds.
TEST_F(Worker, ElementBelowTheFlashIsSkippedAndTheUpdateSucceeds) {
    Package pkg;
    const Bytes low = dfu_oracle::pattern(kPage, 1), good = dfu_oracle::pattern(100, 2);
    dfu_oracle::write_file(
        pkg.dir + "/two.dfu",
        dfu_oracle::to_device(dfu_oracle::dfuse_pack({{0x07FFE000, low}, {0x08002000, good}})));
    // The tool itself refuses such a file; the package is put together around it by hand.
    ASSERT_EQ(pkg.build("--firmware " + pkg.dir + "/fw.bin --address 0x08000000"), 0);
    fs::copy_file(
        pkg.dir + "/two.dfu",
        pkg.out() + "/update/vela-update/firmware.dfu",
        fs::copy_options::overwrite_existing);
    const WorkerRun run = run_worker(card_from(pkg.out()));
    EXPECT_EQ(run.result.boot.reason, sim::EndReason::Reset) << run.result.log;
    EXPECT_NE(
        vela_test::find_message(
            vela_test::messages(run.result.log),
            "Update task address callback failed for element at 0x07FFE000, size 8192, skipping"),
        std::string::npos);
    EXPECT_TRUE(std::equal(good.begin(), good.end(), run.flash_at_end.begin() + kPage));
}

} // namespace

namespace {

// A card that stops answering part way: wherever it dies, the update ends in the error stage
// with a message of the table, never a crash, and flash is written only at the image's pages.
class WorkerCardDies : public Worker, public testing::WithParamInterface<int> {};

TEST_P(WorkerCardDies, EndsInTheErrorStage) {
    Package pkg;
    fs::create_directories(pkg.dir + "/res");
    dfu_oracle::write_file(pkg.dir + "/res/a.bin", dfu_oracle::pattern(20000, 1));
    ASSERT_EQ(
        pkg.build(
            "--firmware " + pkg.dir + "/fw.bin --address 0x08004000 --resources " + pkg.dir +
            "/res"),
        0);
    const std::string image = card_from(pkg.out());
    const WorkerRun run = run_worker(image, {{"sd.fault.die_after", std::to_string(GetParam())}});
    ASSERT_TRUE(run.result.body_returned) << run.result.boot.message << "\n" << run.result.log;
    EXPECT_EQ(run.final_stage, UpdateExecutorTaskStageError) << run.status;
    EXPECT_EQ(run.status.find("Unknown error"), std::string::npos) << run.status;
    EXPECT_FALSE(vela_test::crash_of(run.result.log).found);
    EXPECT_LE(run.erases, 3u) << "only the image's pages 2 to 4 may be erased";
}

// Block transfers from mounting on. Today these die at, in order: "Manifest pointer error" #30,
// "Manifest load error" #60, "Attempt count error" #90, "DFU file CRC mismatch" #115 (the
// header read after the CRC pass), "Flash write error" #120, "Flash compare error" #130, "SD
// unpack error" #150; the exact points move with the storage service's block traffic (the whole
// update now takes fewer than 180), so only the invariants are asserted.
INSTANTIATE_TEST_SUITE_P(Blocks, WorkerCardDies, testing::Values(30, 60, 90, 115, 120, 130, 150));

} // namespace

namespace {

// One card error that a retry clears, on the way in (mount), while the manifest and DFU file
// are read, or while the resources are unpacked: the update completes. The same error repeated
// past every retry ends the update in the error stage instead.
struct CardFault {
    const char* name;
    std::map<std::string, std::string> settings;
    bool completes;
};
void PrintTo(const CardFault& c, std::ostream* os) {
    *os << c.name;
}
class WorkerCardFault : public Worker, public testing::WithParamInterface<CardFault> {};

TEST_P(WorkerCardFault, TransientErrorsAreRetried) {
    const CardFault& c = GetParam();
    Package pkg;
    fs::create_directories(pkg.dir + "/res");
    dfu_oracle::write_file(pkg.dir + "/res/a.bin", dfu_oracle::pattern(800000, 1));
    ASSERT_EQ(
        pkg.build(
            "--firmware " + pkg.dir + "/fw.bin --address 0x08004000 --resources " + pkg.dir +
            "/res"),
        0);
    const std::string image = card_from(pkg.out());
    const WorkerRun run = run_worker(image, c.settings);
    EXPECT_FALSE(vela_test::crash_of(run.result.log).found);
    if (c.completes) {
        EXPECT_EQ(run.final_stage, UpdateExecutorTaskStageCompleted)
            << run.status << run.result.log;
        EXPECT_EQ(run.result.boot.reason, sim::EndReason::Reset);
        EXPECT_TRUE(std::equal(
            pkg.firmware.begin(), pkg.firmware.end(), run.flash_at_end.begin() + 2 * kPage));
        const Bytes a = dfu_oracle::pattern(800000, 1);
        EXPECT_EQ(card_file(image, "/ext/a.bin"), std::string(a.begin(), a.end()));
        EXPECT_FALSE(card_has(image, "/ext/.update_session.json"));
        EXPECT_TRUE(storage_test::has_message_prefix(run.result.log, "Retrying "));
    } else {
        EXPECT_EQ(run.final_stage, UpdateExecutorTaskStageError) << run.status;
        EXPECT_EQ(run.status.find("Unknown error"), std::string::npos) << run.status;
        EXPECT_TRUE(card_has(image, "/ext/.update_session.json"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks,
    WorkerCardFault,
    testing::Values(
        CardFault{"CrcAtMount", {{"sd.fault.crc_block", "50"}}, true},
        CardFault{"CrcOnce", {{"sd.fault.crc_block", "300"}}, true},
        CardFault{"TimeoutOnce", {{"sd.fault.timeout_block", "1500"}}, true},
        CardFault{"CrcThreeTimes", {{"sd.fault.crc_block", "900"}, {"sd.fault.repeat", "3"}}, true},
        CardFault{"CrcFourTimes", {{"sd.fault.crc_block", "300"}, {"sd.fault.repeat", "4"}}, false},
        CardFault{
            "TimeoutFourTimes",
            {{"sd.fault.timeout_block", "1500"}, {"sd.fault.repeat", "4"}},
            false}),
    [](const testing::TestParamInfo<CardFault>& i) { return std::string(i.param.name); });

} // namespace

namespace {

std::string md5sum_of(const Bytes& data) {
    const std::string path = dfu_oracle::temp_dir() + "/data";
    dfu_oracle::write_file(path, data);
    const std::string out = path + ".md5";
    EXPECT_EQ(std::system(("md5sum " + path + " >" + out).c_str()), 0) << "md5sum (coreutils)";
    const Bytes line = dfu_oracle::read_file(out);
    fs::remove_all(fs::path(path).parent_path());
    return std::string(line.begin(), line.end()).substr(0, 32);
}

// Replaces the first occurrence of from (same length as to) in the file; false when absent.
bool patch_file(const std::string& path, const Bytes& from, const Bytes& to) {
    Bytes b = dfu_oracle::read_file(path);
    const auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
    if (at == b.end() || from.size() != to.size())
        return false;
    std::copy(to.begin(), to.end(), at);
    dfu_oracle::write_file(path, b);
    return true;
}

Bytes bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// After unpacking, every file the archive's own Manifest lists must have been written with the
// listed size and MD5 (as the data went to the card). A plain tar archive checks only its
// headers: a changed byte of a member's data, or a manifest line that no longer fits, unpacks
// without complaint and is caught here, failing the update with the unpack error.
const Bytes kResource = dfu_oracle::pattern(20000, 1);

struct Unpacked {
    std::unique_ptr<Package> pkg; // owns the card image's folder
    WorkerRun run;
    std::string image;
    std::vector<std::string> messages;
};

// A package with fonts/a.bin and b.txt, its archive patched in place (from -> to, same length;
// nothing when from is empty), installed with the card settings given.
Unpacked install_patched(
    const Bytes& from, const Bytes& to, const std::map<std::string, std::string>& settings = {}) {
    Unpacked u;
    u.pkg = std::make_unique<Package>();
    Package& pkg = *u.pkg;
    fs::create_directories(pkg.dir + "/res/fonts");
    dfu_oracle::write_file(pkg.dir + "/res/fonts/a.bin", kResource);
    dfu_oracle::write_file(pkg.dir + "/res/b.txt", bytes("bee\n"));
    EXPECT_EQ(
        pkg.build(
            "--firmware " + pkg.dir + "/fw.bin --address 0x08004000 --resources " + pkg.dir +
            "/res"),
        0);
    const std::string tar = pkg.out() + "/update/vela-update/resources.tar";
    if (!from.empty()) {
        EXPECT_TRUE(patch_file(tar, from, to)) << std::string(from.begin(), from.end());
    }
    u.image = card_from(pkg.out());
    u.run = run_worker(u.image, settings);
    u.messages = vela_test::messages(u.run.result.log);
    return u;
}

void expect_unpack_error(const Unpacked& u, const std::string& line) {
    EXPECT_FALSE(vela_test::crash_of(u.run.result.log).found) << u.run.result.log;
    EXPECT_EQ(u.run.final_stage, UpdateExecutorTaskStageError) << u.run.status << u.run.result.log;
    EXPECT_EQ(u.run.status.rfind("SD unpack error\n#[11-", 0), 0u) << u.run.status;
    EXPECT_NE(vela_test::find_message(u.messages, line.c_str()), std::string::npos)
        << line << "\n"
        << u.run.result.log;
    EXPECT_TRUE(card_has(u.image, "/ext/.sys_update.txt")) << "the package is still offered";
}

TEST_F(Worker, IntactResourcesPassTheirManifestCheck) {
    const Unpacked u = install_patched({}, {});
    EXPECT_EQ(u.run.final_stage, UpdateExecutorTaskStageCompleted)
        << u.run.status << u.run.result.log;
    EXPECT_NE(
        vela_test::find_message(u.messages, "2 files checked against the manifest: all match"),
        std::string::npos)
        << u.run.result.log;
    EXPECT_EQ(
        card_file(u.image, "/ext/fonts/a.bin"), std::string(kResource.begin(), kResource.end()));
}

// One byte of fonts/a.bin's data changed inside the archive (the member's whole data is the
// needle, so the change lands in it): the digests in the log line are md5sum's, of the bytes
// written and of the file as packed.
TEST_F(Worker, ChangedMemberDataFailsTheUnpack) {
    Bytes bad = kResource;
    bad[10000] ^= 0x20;
    const Unpacked u = install_patched(kResource, bad);
    expect_unpack_error(
        u, "fonts/a.bin: MD5 " + md5sum_of(bad) + " written, " + md5sum_of(kResource) + " listed");
}

struct ManifestLine {
    const char* name;
    const char* from; // a piece of the archive's Manifest, and what it becomes
    const char* to;
    const char* message;
};
void PrintTo(const ManifestLine& c, std::ostream* os) {
    *os << c.name;
}
class WorkerManifestLine : public Worker, public testing::WithParamInterface<ManifestLine> {};

TEST_P(WorkerManifestLine, ThatDoesNotFitFailsTheUnpack) {
    const ManifestLine& c = GetParam();
    expect_unpack_error(install_patched(bytes(c.from), bytes(c.to)), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Lines,
    WorkerManifestLine,
    testing::Values(
        ManifestLine{
            "SizeDiffers",
            ":20000:fonts/a.bin",
            ":20001:fonts/a.bin",
            "fonts/a.bin: 20000 bytes written, 20001 listed"},
        ManifestLine{
            "FileNotInTheArchive", ":4:b.txt", ":4:c.txt", "c.txt: listed, not in the archive"}),
    [](const testing::TestParamInfo<ManifestLine>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// A card that takes a written block with a bad CRC, every retry too, while the resources are
// written: the card drops out, the write fails and so does the update, with the unpack error.
struct WriteFault {
    int block; // data block since insertion
    const char* line;
};
void PrintTo(const WriteFault& c, std::ostream* os) {
    *os << "block " << c.block;
}
class WorkerCardWriteFault : public Worker, public testing::WithParamInterface<WriteFault> {};

TEST_P(WorkerCardWriteFault, DuringTheUnpackFailsWithTheUnpackError) {
    const WriteFault& c = GetParam();
    const Unpacked u = install_patched(
        {}, {}, {{"sd.fault.crc_block", std::to_string(c.block)}, {"sd.fault.repeat", "4"}});
    expect_unpack_error(u, c.line);
}

// The blocks of this package's first file (the Manifest) and of fonts/a.bin's data.
INSTANTIATE_TEST_SUITE_P(
    Blocks,
    WorkerCardWriteFault,
    testing::Values(
        WriteFault{232, "Failed to write '/ext/Manifest'"},
        WriteFault{332, "Failed to write '/ext/fonts/a.bin'"}),
    [](const testing::TestParamInfo<WriteFault>& i) {
        return "Block" + std::to_string(i.param.block);
    });

} // namespace
