// vela-pkg as a user runs it, its outputs read back by other tools: dfuse-pack --dump and
// dfu-suffix for the DfuSe file, GNU tar and md5sum for the resources, zlib for the stage CRC,
// arm-none-eabi-objcopy for what an ELF holds, cJSON for the manifest and session file.
#include "dfu_oracle.h"

#include <cjson/cJSON.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <vela_test_process.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using dfu_oracle::Bytes;

namespace {

using Command = vela_test::ShellResult;

Command run(const std::string& command) {
    return vela_test::run_shell(command);
}

// Reads a whole file as a string with its bytes unchanged, so comparisons also notice a stray line
// feed at the end.
std::string text(const std::string& path) {
    const Bytes b = dfu_oracle::read_file(path);
    return std::string(b.begin(), b.end());
}

// Gives each test a temporary folder of its own holding a 3000-byte stage file. pkg() writes the
// package to "out" below it, package() names a file inside that package, and dump() takes a DfuSe
// file apart again.
class VelaPkg : public testing::Test {
  protected:
    void SetUp() override {
        if (!dfu_oracle::tools_available())
            GTEST_SKIP() << "dfuse-pack / dfu-suffix (Debian dfu-util) are not installed";
        dir = dfu_oracle::temp_dir();
        dfu_oracle::write_file(dir + "/stage.bin", dfu_oracle::pattern(3000, 9));
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when no folder was made and dir is still
        // empty.
        if (!dir.empty())
            fs::remove_all(dir);
    }
    // The fixed timestamp makes the "T:" line of the resources manifest predictable. The arguments
    // come last, and the MissingStage row relies on that: its second --stage is the one that must
    // be reported as unreadable.
    Command pkg(const std::string& args) {
        return run(
            std::string(VELA_PKG) + " --out " + dir + "/out --stage " + dir +
            "/stage.bin --timestamp 1700000000 " + args);
    }
    // "vela-update" is the package name when no --name is given; a test that passes --name has to
    // spell out its own path.
    std::string package(const std::string& file) const {
        return dir + "/out/update/vela-update/" + file;
    }
    // dfuse-pack --dump of a file: its listing, and the dumped images in order.
    std::pair<std::string, std::vector<Bytes>> dump(const std::string& dfu) {
        // The dump runs in a separate folder because dfuse-pack writes its images to the current
        // one. The copy ends in .dfu, so the search for .bin files below finds only the images.
        const std::string copy = dir + "/dump/f.dfu";
        fs::create_directories(dir + "/dump");
        fs::copy_file(dfu, copy, fs::copy_options::overwrite_existing);
        // The cd takes effect in the shell started by run() and leaves the test's own working
        // directory alone.
        const Command r = run("cd " + dir + "/dump && dfuse-pack -d f.dfu");
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<Bytes> images;
        std::vector<fs::path> names;
        for (const auto& e : fs::directory_iterator(dir + "/dump"))
            if (e.path().extension() == ".bin")
                names.push_back(e.path());
        // A directory iterator promises no order, so the names are sorted to make the image index
        // meaningful.
        std::sort(names.begin(), names.end());
        for (const auto& n : names)
            images.push_back(dfu_oracle::read_file(n));
        // Images left here would be counted again by a second dump in the same test.
        fs::remove_all(dir + "/dump");
        return {r.out, images};
    }
    std::string dir;
};

TEST_F(VelaPkg, RawBinaryBecomesADfuseFileTheDfuToolsRead) {
    const Bytes fw = dfu_oracle::pattern(20000, 3);
    dfu_oracle::write_file(dir + "/fw.bin", fw);
    const Command r = pkg("--firmware " + dir + "/fw.bin --address 0x08000000");
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes dfu = dfu_oracle::read_file(package("firmware.dfu"));
    const auto [listing, images] = dump(package("firmware.dfu"));
    EXPECT_NE(listing.find("targets: 1"), std::string::npos) << listing;
    EXPECT_NE(listing.find("0, address: 0x08000000, size: 20000"), std::string::npos) << listing;
    EXPECT_NE(listing.find("usb: 0483:df11, device: 0xffff, dfu: 0x011a"), std::string::npos);
    // dfuse-pack reports the size field as stored: the file size minus the suffix.
    EXPECT_NE(listing.find("image size: " + std::to_string(dfu.size() - 16)), std::string::npos);
    // ASSERT, because the next line indexes the vector.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0], fw);
    // The DFU suffix stores the CRC register without the final inversion. Running the CRC over the
    // stored value as well brings the register to 0, and zlib's final inversion turns that into
    // 0xFFFFFFFF, whatever the contents.
    EXPECT_EQ(crc32(0L, dfu.data(), static_cast<uInt>(dfu.size())), 0xFFFFFFFFul);
    const Command suffix = run("dfu-suffix -c " + package("firmware.dfu"));
    EXPECT_NE(suffix.out.find("BCD device:\t0xFFFF"), std::string::npos) << suffix.out;
    EXPECT_NE(suffix.out.find("Vendor ID:\t0x0483"), std::string::npos);
}

// dfuse-pack's own file, taken as firmware input, is rewritten to the device's convention with a
// message; the result is byte for byte what the size-field patch plus dfu-suffix produce.
TEST_F(VelaPkg, DfusePackFileIsRewrittenWithAMessage) {
    // With 8 KiB pages the 9000 bytes fill page 0 and part of page 1, ending at 0x08002328, while
    // the second element starts at page 8 (0x10000 / 0x2000). They share no page, so the package
    // is accepted.
    const Bytes a = dfu_oracle::pattern(9000, 1), b = dfu_oracle::pattern(100, 2);
    const Bytes packed = dfu_oracle::dfuse_pack({{0x08000000, a}, {0x08010000, b}});
    dfu_oracle::write_file(dir + "/in.dfu", packed);
    const Command r = pkg("--firmware " + dir + "/in.dfu");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("dfuse-pack convention"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rewritten for the device"), std::string::npos) << r.out;
    EXPECT_EQ(dfu_oracle::read_file(package("firmware.dfu")), dfu_oracle::to_device(packed));
}

// The counterpart of the rewriting test: a file that already follows the device's convention must
// come out byte for byte as it went in, and without the message.
TEST_F(VelaPkg, DeviceConventionDfuseFileIsTakenAsItIs) {
    const Bytes file =
        dfu_oracle::to_device(dfu_oracle::dfuse_pack({{0x08004000, dfu_oracle::pattern(50, 1)}}));
    dfu_oracle::write_file(dir + "/in.dfu", file);
    const Command r = pkg("--firmware " + dir + "/in.dfu");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("rewritten"), std::string::npos) << r.out;
    EXPECT_EQ(dfu_oracle::read_file(package("firmware.dfu")), file);
}

// An ELF with code at 0x08000000 and initialised data loaded after it: the element holds what
// objcopy -O binary extracts.
TEST_F(VelaPkg, ElfSegmentsBecomeTheImageObjcopyExtracts) {
    // Both tools are needed: gcc builds the input and objcopy supplies the expected image.
    if (run("command -v arm-none-eabi-gcc && command -v arm-none-eabi-objcopy").status != 0)
        GTEST_SKIP() << "arm-none-eabi-gcc / objcopy are not installed";
    // The constant table goes to .rodata and the initialised counter to .data, so the ELF has
    // contents for both output sections. Each stream is a temporary that closes at the end of its
    // statement, so the file is complete before the compiler reads it.
    std::ofstream(dir + "/fw.c") << "const char table[5000] = {1, 2, 3};\n"
                                    "int counter = 0x12345678;\n"
                                    "int read(int i) { return table[i] + counter; }\n";
    // .data runs at 0x20000000 but "AT > FLASH" loads it behind .text. The image therefore has to
    // be laid out by load address; by run address the counter would land far outside the flash.
    std::ofstream(dir + "/fw.ld") << "MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 2M\n"
                                     "         RAM (rw) : ORIGIN = 0x20000000, LENGTH = 64K }\n"
                                     "SECTIONS { .text : { *(.text*) *(.rodata*) } > FLASH\n"
                                     "  .data : { *(.data*) } > RAM AT > FLASH\n"
                                     "  .bss : { *(.bss*) } > RAM }\n";
    const Command cc =
        run("arm-none-eabi-gcc -mcpu=cortex-m33 -mthumb -O1 -nostdlib -T " + dir + "/fw.ld -o " +
            dir + "/fw.elf " + dir + "/fw.c");
    ASSERT_EQ(cc.status, 0) << cc.out;
    ASSERT_EQ(
        run("arm-none-eabi-objcopy -O binary " + dir + "/fw.elf " + dir + "/fw.bin").status, 0);
    const Command r = pkg("--firmware " + dir + "/fw.elf");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto [listing, images] = dump(package("firmware.dfu"));
    EXPECT_NE(listing.find("0, address: 0x08000000"), std::string::npos) << listing;
    // Code and initialised data must end up in one element, not one for each segment.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0], dfu_oracle::read_file(dir + "/fw.bin"));
    // Guards the comparison above: the image has to hold the 5000-byte table and something besides
    // it, so two equally truncated files would not pass.
    EXPECT_GT(images[0].size(), 5000u);
}

// The sizes 0, 1, 700 and 5000 are not whole 512-byte tar records, apart from the empty file, so
// padding and the empty case are both covered.
TEST_F(VelaPkg, ResourcesArchiveAndItsManifestAgreeWithTarAndMd5sum) {
    fs::create_directories(dir + "/res/fonts/sub");
    fs::create_directories(dir + "/res/img");
    dfu_oracle::write_file(dir + "/res/fonts/a.font", dfu_oracle::pattern(700, 1));
    dfu_oracle::write_file(dir + "/res/fonts/sub/c.font", dfu_oracle::pattern(1, 2));
    dfu_oracle::write_file(dir + "/res/img/b.image", dfu_oracle::pattern(5000, 3));
    dfu_oracle::write_file(dir + "/res/top.txt", {});
    const Command r = pkg("--resources " + dir + "/res --resources-version 7.2");
    ASSERT_EQ(r.status, 0) << r.out;
    const Command list = run("tar -tf " + package("resources.tar"));
    // The order is part of the check: the manifest first, then at each level the files before the
    // folders, and each folder ahead of its contents.
    EXPECT_EQ(
        list.out,
        "Manifest\ntop.txt\nfonts/\nfonts/a.font\nfonts/sub/\nfonts/sub/c.font\n"
        "img/\nimg/b.image\n");
    fs::create_directories(dir + "/x");
    ASSERT_EQ(run("tar -xf " + package("resources.tar") + " -C " + dir + "/x").status, 0);
    const Command sums =
        run("cd " + dir + "/x && md5sum top.txt fonts/a.font fonts/sub/c.font img/b.image");
    // An md5sum line is 32 hex digits, two spaces and the name. The match starts at the spaces, so
    // the digest is the 32 characters before it. The name must be among those given to md5sum
    // above.
    auto md5 = [&](const std::string& f) {
        const size_t at = sums.out.find("  " + f + "\n");
        return sums.out.substr(at - 32, 32);
    };
    // A file line is "F:", digest, size and path; a folder line is "D:" and the path without the
    // slash that tar shows. The manifest does not list itself.
    const std::string expected = "V:7.2\nT:1700000000\n"
                                 "F:" +
                                 md5("top.txt") +
                                 ":0:top.txt\n"
                                 "D:fonts\n"
                                 "F:" +
                                 md5("fonts/a.font") +
                                 ":700:fonts/a.font\n"
                                 "D:fonts/sub\n"
                                 "F:" +
                                 md5("fonts/sub/c.font") +
                                 ":1:fonts/sub/c.font\n"
                                 "D:img\n"
                                 "F:" +
                                 md5("img/b.image") + ":5000:img/b.image\n";
    EXPECT_EQ(text(dir + "/x/Manifest"), expected);
    // The digests above were taken from the unpacked files, so this comparison ties the archive's
    // contents back to the source folder.
    EXPECT_EQ(run("cmp " + dir + "/x/img/b.image " + dir + "/res/img/b.image").status, 0);
    // GNU tar finds nothing to complain about in the headers.
    EXPECT_EQ(run("tar --format=ustar -tvf " + package("resources.tar") + " >/dev/null").status, 0);
}

TEST_F(VelaPkg, ManifestPointerAndSessionFiles) {
    dfu_oracle::write_file(dir + "/fw.bin", dfu_oracle::pattern(100, 3));
    dfu_oracle::write_file(dir + "/nwp.rps", dfu_oracle::pattern(10, 3));
    // Calls the tool without pkg(), so no --timestamp is given; none of the checks below depends
    // on a time.
    const Command r =
        run(std::string(VELA_PKG) + " --out " + dir + "/out --stage " + dir +
            "/stage.bin --name pkg1 --firmware " + dir + "/fw.bin --address 0x08000000 --917-nwp " +
            dir + "/nwp.rps --skip-917-radio --update-name \"Spring update\"");
    ASSERT_EQ(r.status, 0) << r.out;
    // The path is the one the device sees, under /ext, with no line feed after it; the worker test
    // PointerWithLineFeed shows the update failing when there is one.
    EXPECT_EQ(text(dir + "/out/.sys_update.txt"), "/ext/update/pkg1/update.json");
    const std::string json = text(dir + "/out/update/pkg1/update.json");
    cJSON* m = cJSON_Parse(json.c_str());
    ASSERT_NE(m, nullptr) << json;
    const Bytes stage = dfu_oracle::read_file(dir + "/stage.bin");
    EXPECT_EQ(cJSON_GetObjectItem(m, "version")->valuedouble, 1);
    // No --target was given, so 22 is the tool's default.
    EXPECT_EQ(cJSON_GetObjectItem(m, "target")->valuedouble, 22);
    // The CRC can use all 32 bits, and cJSON's valueint stops at INT_MAX. The double holds every
    // 32-bit value exactly.
    EXPECT_EQ(
        static_cast<uint32_t>(cJSON_GetObjectItem(m, "updater_stage_crc32")->valuedouble),
        crc32(0L, stage.data(), static_cast<uInt>(stage.size())));
    EXPECT_STREQ(cJSON_GetObjectItem(m, "updater_stage")->valuestring, "stage.bin");
    EXPECT_STREQ(cJSON_GetObjectItem(m, "updater_dfu")->valuestring, "firmware.dfu");
    // The input nwp.rps is stored under the fixed name 917_nwp.rps, and the manifest has to use
    // that name.
    EXPECT_STREQ(cJSON_GetObjectItem(m, "updater_sil_radio_fw")->valuestring, "917_nwp.rps");
    // Parts that were not given have no key at all, rather than an empty one.
    EXPECT_EQ(cJSON_GetObjectItem(m, "updater_sil_fw"), nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(m, "updater_resources"), nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(m, "update_name")->valuestring, "Spring update");
    // The strings compared above belong to the tree, so it is deleted only after the last of them
    // has been used.
    cJSON_Delete(m);
    EXPECT_EQ(
        dfu_oracle::read_file(dir + "/out/update/pkg1/917_nwp.rps"), dfu_oracle::pattern(10, 3));
    EXPECT_EQ(dfu_oracle::read_file(dir + "/out/update/pkg1/stage.bin"), stage);
    cJSON* s = cJSON_Parse(text(dir + "/out/.update_session.json").c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(s, "do_update_u5_firmware")));
    // The flags follow the --skip options, not the contents: this package has neither a 917
    // firmware nor resources, yet both stay selected. Only the radio stack, which was skipped, is
    // false.
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(s, "do_update_917_firmware")));
    EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItem(s, "do_update_917_radio_stack")));
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(s, "do_update_resources")));
    cJSON_Delete(s);
}

// One command line that vela-pkg must refuse, with the part of its message that tells this refusal
// from the others.
struct Refusal {
    const char* name;
    std::string args; // {dir} is replaced by the test folder
    const char* message;
};
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

// Adds the faulty inputs to the folder of VelaPkg. Each is meant to break one rule, so that the
// expected message can be traced to a single cause.
class VelaPkgRefuses : public VelaPkg, public testing::WithParamInterface<Refusal> {
  protected:
    void SetUp() override {
        VelaPkg::SetUp();
        // GTEST_SKIP returns only from the base SetUp. Without this check the function would go on
        // with an empty dir and write to paths such as "/fw.bin".
        if (IsSkipped())
            return;
        dfu_oracle::write_file(dir + "/fw.bin", dfu_oracle::pattern(10000, 1));
        // Exactly two pages, for the row whose image ends right on the window's end.
        dfu_oracle::write_file(dir + "/fw16k.bin", dfu_oracle::pattern(16384, 1));
        dfu_oracle::write_file(dir + "/empty", {});
        Bytes bad = dfu_oracle::to_device(
            dfu_oracle::dfuse_pack({{0x08000000, dfu_oracle::pattern(100, 1)}}));
        // The image data starts at byte 293 (prefix 11, target prefix 274, element header 8), so
        // this flips a bit in its eighth byte and leaves the stored CRC as it was.
        bad[300] ^= 1;
        dfu_oracle::write_file(dir + "/badcrc.dfu", bad);
        Bytes other = dfu_oracle::to_device(
            dfu_oracle::dfuse_pack({{0x08000000, dfu_oracle::pattern(100, 1)}}));
        // The vendor ID lies 12 bytes before the end, within the 16-byte suffix. The CRC is then
        // recomputed, since otherwise the file would be refused for its CRC and not for its
        // vendor.
        dfu_oracle::put16(other, other.size() - 12, 0x1234);
        dfu_oracle::fix_crc(other);
        dfu_oracle::write_file(dir + "/vendor.dfu", other);
        // The first element ends at 0x08002328, past the start of the second at 0x08002000, so
        // both need page 1.
        dfu_oracle::write_file(
            dir + "/overlap.dfu",
            dfu_oracle::dfuse_pack(
                {{0x08000000, dfu_oracle::pattern(9000, 1)},
                 {0x08002000, dfu_oracle::pattern(10, 1)}}));
        fs::create_directories(dir + "/res_manifest");
        dfu_oracle::write_file(dir + "/res_manifest/Manifest", {'x'});
        // The path inside the archive is 60 + 1 + 45 = 106 characters, more than the 100 bytes of
        // the ustar name field.
        fs::create_directories(dir + "/res_long/" + std::string(60, 'd'));
        dfu_oracle::write_file(
            dir + "/res_long/" + std::string(60, 'd') + "/" + std::string(45, 'f'), {1});
        fs::create_directories(dir + "/res_blank");
        dfu_oracle::write_file(dir + "/res_blank/name ", {1});
    }
};

// Covers the whole refusal: exit code, message and no output. The code must be exactly 1, which
// also tells an orderly refusal from a crash.
TEST_P(VelaPkgRefuses, WithAMessageAndNothingWritten) {
    const Refusal c = GetParam();
    std::string args = c.args;
    // Replaces each "{dir}", 5 characters long. The search restarts from the beginning, which ends
    // because the folder's path does not contain the placeholder.
    for (size_t at; (at = args.find("{dir}")) != std::string::npos;)
        args.replace(at, 5, dir);
    const Command r = pkg(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir + "/out")) << "a refused package leaves nothing behind";
}

// Addresses are picked to pass the other checks: 0x07FFE000 is page-aligned but one page below the
// flash, and 0x081FE000 is page 255, from which 10000 bytes run 1808 bytes into page 256.
// DfuseWithAddress reuses the file with the wrong CRC, so the complaint about the address has to
// come before the CRC check.
INSTANTIATE_TEST_SUITE_P(
    Inputs,
    VelaPkgRefuses,
    testing::Values(
        Refusal{"RawWithoutAddress", "--firmware {dir}/fw.bin", "needs its load address"},
        Refusal{
            "UnalignedAddress",
            "--firmware {dir}/fw.bin --address 0x08000100",
            "does not start on an 8 KiB page"},
        Refusal{
            "BelowTheFlash",
            "--firmware {dir}/fw.bin --address 0x07FFE000",
            "outside the flash window"},
        Refusal{
            "ReachesPage256",
            "--firmware {dir}/fw.bin --address 0x081FE000",
            "reaches page 256 or above"},
        // On the 2 MiB part the window ends at 0x08200000, and an element may not reach it.
        Refusal{
            "EndsAtTheFreeEnd",
            "--flash-kib 2048 --firmware {dir}/fw16k.bin --address 0x081FC000",
            "outside the flash window 0x08000000 - 0x08200000"},
        Refusal{"EmptyFirmware", "--firmware {dir}/empty --address 0x08000000", "is empty"},
        Refusal{"DfuseCrcWrong", "--firmware {dir}/badcrc.dfu", "CRC does not match"},
        Refusal{"DfuseOtherVendor", "--firmware {dir}/vendor.dfu", "made for USB 0x1234:0xDF11"},
        Refusal{
            "DfuseWithAddress",
            "--firmware {dir}/badcrc.dfu --address 0x08000000",
            "carries its own addresses"},
        Refusal{"OverlappingElements", "--firmware {dir}/overlap.dfu", "share a page"},
        Refusal{"Empty917", "--917-fw {dir}/empty", "is empty"},
        Refusal{"TargetOutOfRange", "--target 256", "--target must be"},
        Refusal{"ManifestInResources", "--resources {dir}/res_manifest", "file named Manifest"},
        Refusal{"LongResourceName", "--resources {dir}/res_long", "path longer than"},
        Refusal{"BlankAtNameEnd", "--resources {dir}/res_blank", "ends with a blank"},
        Refusal{"MissingStage", "--stage {dir}/nothing", "cannot read the stage file"}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// As a user runs it: the package onto a card image, vela-sim booting in the boot mode Update
// with a state folder; the device installs it and resets, and the next boot finds nothing to do.
TEST_F(VelaPkg, CommandLineUpdateOfASimulatedDevice) {
    const Bytes fw = dfu_oracle::pattern(40000, 11);
    dfu_oracle::write_file(dir + "/fw.bin", fw);
    fs::create_directories(dir + "/res/fonts");
    dfu_oracle::write_file(dir + "/res/fonts/a.font", dfu_oracle::pattern(100, 1));
    const std::string card = dir + "/card.img";
    Command r = run(std::string(VELA_SDCARD) + " create " + card + " --size 300");
    ASSERT_EQ(r.status, 0) << r.out;
    r =
        pkg("--firmware " + dir + "/fw.bin --address 0x08000000 --resources " + dir +
            "/res --card " + card);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(
        run(std::string(VELA_SDCARD) + " ls " + card + " /ext/.update_session.json").status, 0);
    r =
        run(std::string(VELA_SIM) + " --quiet --sd " + card + " --state " + dir +
            "/device --set bkpsram.boot_mode=update --until 'nothing to install' --time-limit 60 "
            "--log " +
            dir + "/device.log");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("end: until"), std::string::npos) << r.out;
    const std::string log = text(dir + "/device.log");
    EXPECT_NE(log.find("Stage 12, progress 100"), std::string::npos) << log;
    EXPECT_NE(log.find("Starting the update worker"), std::string::npos);
    const Bytes flash = dfu_oracle::read_file(dir + "/device/flash.bin");
    ASSERT_GE(flash.size(), fw.size());
    EXPECT_TRUE(std::equal(fw.begin(), fw.end(), flash.begin()));
    EXPECT_NE(
        run(std::string(VELA_SDCARD) + " ls " + card + " /ext/.update_session.json").status, 0);
    r = run(std::string(VELA_SDCARD) + " get " + card + " /ext/fonts/a.font " + dir + "/a.font");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dfu_oracle::read_file(dir + "/a.font"), dfu_oracle::pattern(100, 1));
}

} // namespace
