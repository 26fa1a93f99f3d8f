// The update executor's stand-in on the whole simulated device, as a user runs it: vela-pkg makes
// the package, vela-sdcard puts it on a card image and reads the card back afterwards, vela-sim
// boots the device image in the boot mode Update. What is checked is what a user sees: the log,
// the files on the card, the flash, the number of boots.
#include "dfu_oracle.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <vela_test_process.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using dfu_oracle::Bytes;

namespace {

using Command = vela_test::ShellResult;

Command run(const std::string& command) {
    return vela_test::run_shell(command);
}

std::string text(const std::string& path) {
    const Bytes b = dfu_oracle::read_file(path);
    return std::string(b.begin(), b.end());
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

const char kSession[] = "/ext/.update_session.json";
const char kPointer[] = "/ext/.sys_update.txt";
const char kNothing[] = "No update package: nothing to install";

class Executor : public testing::Test {
  protected:
    void SetUp() override {
        dir = dfu_oracle::temp_dir();
        card = dir + "/card.img";
        dfu_oracle::write_file(dir + "/stage.bin", dfu_oracle::pattern(3000, 9));
        dfu_oracle::write_file(dir + "/fw.bin", firmware);
        fs::create_directories(dir + "/res/fonts");
        dfu_oracle::write_file(dir + "/res/fonts/a.font", dfu_oracle::pattern(100, 1));
        Command r = sdcard("create " + card + " --size 300");
        ASSERT_EQ(r.status, 0) << r.out;
    }
    void TearDown() override { fs::remove_all(dir); }

    Command sdcard(const std::string& args) { return run(std::string(VELA_SDCARD) + " " + args); }
    bool on_card(const std::string& path) { return sdcard("ls " + card + " " + path).status == 0; }
    // The package of a firmware at the start of the flash and a resources folder, on the card.
    void package(const std::string& extra = "") {
        Command r =
            run(std::string(VELA_PKG) + " --out " + dir + "/pkg --stage " + dir +
                "/stage.bin --timestamp 1700000000 --firmware " + dir +
                "/fw.bin --address 0x08000000 --resources " + dir + "/res --card " + card + " " +
                extra);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // vela-sim in the boot mode Update with a production part (no option-byte reset first).
    Command sim(const std::string& args) {
        Command r =
            run(std::string(VELA_SIM) + " --quiet --sd " + card + " --state " + dir +
                "/device --set bkpsram.boot_mode=update --set flash.provisioned=1 --log " + dir +
                "/device.log " + args);
        log = text(dir + "/device.log");
        return r;
    }
    bool flash_holds_the_firmware() {
        const Bytes flash = dfu_oracle::read_file(dir + "/device/flash.bin");
        return flash.size() >= firmware.size() &&
               std::equal(firmware.begin(), firmware.end(), flash.begin());
    }

    std::string dir, card, log;
    const Bytes firmware = dfu_oracle::pattern(40000, 11);
};

// A card that fails while the storage mounts it is a card error, not a finished update: the
// worker is not started and the session file stays for the next boot.
struct MountFault {
    const char* name;
    const char* settings;
};
void PrintTo(const MountFault& c, std::ostream* os) {
    *os << c.name;
}
class ExecutorMountFault : public Executor, public testing::WithParamInterface<MountFault> {};

TEST_P(ExecutorMountFault, IsReportedAsACardError) {
    package();
    const Command r = sim(std::string(GetParam().settings) + " --time-limit 20");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(log, "SD card error (filesystem not ready): update not started")) << log;
    EXPECT_FALSE(contains(log, "nothing to install")) << log;
    EXPECT_FALSE(contains(log, "Starting the update worker")) << log;
    EXPECT_TRUE(contains(r.out, "vela-sim: 1 boot,")) << r.out;
    EXPECT_TRUE(on_card(kSession));
    EXPECT_TRUE(on_card(kPointer));
}

INSTANTIATE_TEST_SUITE_P(
    Card,
    ExecutorMountFault,
    testing::Values(
        MountFault{"DeadFromTheFirstBlock", "--set sd.fault.die_after=0"},
        MountFault{
            "CrcErrorThatRetriesDoNotClear",
            "--set sd.fault.crc_block=50 --set sd.fault.repeat=10"}),
    [](const testing::TestParamInfo<MountFault>& i) { return std::string(i.param.name); });

// A package that brings no session file is installed whole (an absent session file selects
// everything); the update then removes the pointer file and the session file, so the next boot
// has nothing left to install.
TEST_F(Executor, PackageWithoutSessionFileInstallsEverythingOnce) {
    package();
    ASSERT_EQ(sdcard("rm " + card + " " + kSession).status, 0);
    const Command r = sim("--until 'nothing to install' --time-limit 60");
    ASSERT_EQ(r.status, 0) << r.out << log;
    EXPECT_TRUE(contains(r.out, "vela-sim: 2 boots,")) << r.out;
    EXPECT_TRUE(contains(log, "Stage 12, progress 100")) << log;
    EXPECT_TRUE(contains(log, kNothing)) << log;
    EXPECT_TRUE(flash_holds_the_firmware());
    const std::string got = dir + "/a.font";
    ASSERT_EQ(sdcard("get " + card + " /ext/fonts/a.font " + got).status, 0);
    EXPECT_EQ(dfu_oracle::read_file(got), dfu_oracle::pattern(100, 1));
    EXPECT_FALSE(on_card(kSession));
    EXPECT_FALSE(on_card(kPointer));
}

// The pointer file is what offers a package; the success path deletes it before the session
// file, so a power cut between the two leaves a session file alone, which starts nothing.
TEST_F(Executor, SessionFileWithoutPointerFileStartsNothing) {
    package();
    ASSERT_EQ(sdcard("rm " + card + " " + kPointer).status, 0);
    const Command r = sim("--until 'nothing to install' --time-limit 20");
    ASSERT_EQ(r.status, 0) << r.out << log;
    EXPECT_TRUE(contains(r.out, "vela-sim: 1 boot,")) << r.out;
    EXPECT_TRUE(contains(log, kNothing)) << log;
    EXPECT_FALSE(contains(log, "Starting the update worker")) << log;
    EXPECT_FALSE(flash_holds_the_firmware());
}

// A failed update says why on the log, with the text the failure screen shows.
TEST_F(Executor, FailureLogsTheReason) {
    package();
    ASSERT_EQ(sdcard("rm " + card + " /ext/update/vela-update/firmware.dfu").status, 0);
    const Command r = sim("--until 'Update failed' --time-limit 60");
    ASSERT_EQ(r.status, 0) << r.out << log;
    EXPECT_TRUE(contains(log, "Update failed: No DFU file #[1-55]")) << log;
    EXPECT_TRUE(on_card(kSession));
    EXPECT_TRUE(on_card(kPointer));
}

// When the session file cannot be deleted after a successful update (here a folder with a file
// in it stands at its path), the deletion is tried again, and then the device says so and stays
// up instead of resetting into the same update on every boot.
TEST_F(Executor, UndeletableSessionFileStopsTheRestartLoop) {
    package();
    ASSERT_EQ(sdcard("rm " + card + " " + kSession).status, 0);
    fs::create_directories(dir + "/blocker");
    dfu_oracle::write_file(dir + "/blocker/keep", {'k'});
    ASSERT_EQ(sdcard("put " + card + " " + dir + "/blocker " + kSession).status, 0);
    const Command r = sim("--time-limit 60");
    EXPECT_EQ(r.status, 0) << r.out << log;
    EXPECT_TRUE(contains(r.out, "vela-sim: 1 boot,")) << r.out;
    EXPECT_TRUE(contains(log, "Stage 12, progress 100")) << log;
    EXPECT_TRUE(flash_holds_the_firmware());
    EXPECT_TRUE(contains(log, "Deleting /ext/.update_session.json failed: access denied (3 of 3)"))
        << log;
    EXPECT_TRUE(contains(
        log,
        "Update installed, but /ext/.update_session.json could not be deleted: not restarting, "
        "so that the update does not run again"))
        << log;
}

size_t occurrences(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// A flash that fails every boot at its third operation (a programming error flag) crashes the
// update, and the device restarts into it. The package is tried three times, each attempt counted
// on the card before its first stage; the fourth boot shows the failure with its reason and stays
// up, so the flash is not erased and programmed for ever. A healthy flash changes nothing for the
// same package; a new package on the card is installed.
TEST_F(Executor, CrashingUpdateIsTriedThreeTimesThenANewPackageInstalls) {
    package();
    const char kGaveUp[] = "Update failed: Too many failed attempts #[1-46]";
    Command r =
        sim("--set flash.fault.error=3:0x8 --until '" + std::string(kGaveUp) + "' --time-limit 60");
    ASSERT_EQ(r.status, 0) << r.out << log;
    EXPECT_TRUE(contains(r.out, "vela-sim: 4 boots,")) << r.out;
    EXPECT_EQ(occurrences(log, "Stage 3, progress 0"), 3u) << log;
    EXPECT_EQ(occurrences(log, "vela_check failed"), 3u) << log;
    for (const char* attempt : {"attempt 1 of 3", "attempt 2 of 3", "attempt 3 of 3"})
        EXPECT_EQ(occurrences(log, attempt), 1u) << attempt << "\n" << log;
    EXPECT_TRUE(contains(log, "failed 3 times in a row: not trying it again")) << log;
    EXPECT_TRUE(on_card(kPointer));
    EXPECT_TRUE(on_card(kSession));
    ASSERT_EQ(sdcard("get " + card + " /ext/.update_attempts " + dir + "/attempts").status, 0);
    const std::string record = text(dir + "/attempts");
    EXPECT_EQ(record.size(), 11u) << record;
    EXPECT_EQ(record.find_first_not_of("0123456789ABCDEF"), 8u) << record;
    EXPECT_EQ(record.substr(8), " 3\n") << record;

    r = sim("--until 'Update failed' --time-limit 60");
    ASSERT_EQ(r.status, 0) << r.out << log;
    EXPECT_TRUE(contains(log, kGaveUp)) << log;
    EXPECT_FALSE(contains(log, "Stage 3, progress 0")) << log;

    const Bytes next = dfu_oracle::pattern(40000, 12);
    dfu_oracle::write_file(dir + "/fw.bin", next);
    package();
    r = sim("--until 'nothing to install' --time-limit 60");
    ASSERT_EQ(r.status, 0) << r.out << log;
    EXPECT_TRUE(contains(log, "attempt 1 of 3")) << log;
    EXPECT_TRUE(contains(log, "Stage 12, progress 100")) << log;
    const Bytes flash = dfu_oracle::read_file(dir + "/device/flash.bin");
    ASSERT_GE(flash.size(), next.size());
    EXPECT_TRUE(std::equal(next.begin(), next.end(), flash.begin()));
    EXPECT_FALSE(on_card("/ext/.update_attempts")) << "the count goes with the installed package";
}

// A count that cannot be kept (a folder stands at its path) would leave a crashing update
// unbounded: the update is not started, and the flash is not touched.
TEST_F(Executor, AttemptThatCannotBeCountedIsNotStarted) {
    package();
    fs::create_directories(dir + "/blocker");
    dfu_oracle::write_file(dir + "/blocker/keep", {'k'});
    ASSERT_EQ(sdcard("put " + card + " " + dir + "/blocker /ext/.update_attempts").status, 0);
    const Command r = sim("--until 'Update failed' --time-limit 60");
    ASSERT_EQ(r.status, 0) << r.out << log;
    EXPECT_TRUE(contains(log, "Update failed: Attempt count error #[1-50]")) << log;
    EXPECT_FALSE(contains(log, "Stage 2, progress 0")) << log;
    EXPECT_FALSE(flash_holds_the_firmware());
}

} // namespace
