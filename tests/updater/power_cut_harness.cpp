/*
 * Builds card images and runs the simulated device on them through external programs, then takes
 * its verdicts from their exit codes and printed text. prepare has to come first: it leaves a base
 * image with one update installed and the next one waiting, and times that next update on a copy.
 * cut_and_recover then works on a fresh copy of the base for each cut, stops one run at the given
 * time, lets a second run finish, and adds the results to the caller's Figures. report prints
 * those sums and appends them to a shared file.
 */
#include "power_cut_harness.h"

#include <fsck_oracle.h>
#include <vela_test_process.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace power_cut {
namespace {

constexpr int kFiles = 300;

std::string temp_path(const std::string& suffix) {
    return vela_test::test_path("powercut", suffix);
}

} // namespace

int run(const std::vector<std::string>& argv, std::string* output) {
    return vela_test::run_program(argv, temp_path("out.txt"), output);
}

namespace {

// A file that can't be opened gives an empty string, not an error. For a device log, that ends in
// the window checks of prepare, since no line is found.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Bytes that depend on the seed alone
std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    // Seed 0 starts the generator at 1, because a state of 0 would stay 0 and give only zero
    // bytes. From 1 the three shifts lead to 0x42021, whose low byte 0x21 is the first byte
    // written.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = char(x);
    }
    return s;
}

// 300 files in nested folders, from a few bytes to 150 KiB
void make_resources(const std::string& root) {
    const char* folders[] = {"fonts", "icons/small", "icons/large", "sounds", "docs/a/b"};
    for (const char* f : folders)
        ASSERT_EQ(run({"mkdir", "-p", root + "/" + f}), 0);
    for (int i = 0; i < kFiles; i++) {
        // Files 7, 57, 107, 157, 207 and 257 get 150000 bytes, and all six fall into icons/large,
        // as their number modulo 5 is 2. The others get 1 to 20000 bytes: file 0 has 1, file 1 has
        // 7920 and file 3 has 3758. The + 1 keeps any file from being empty.
        size_t size = i % 50 == 7 ? 150000 : size_t(i) * 7919 % 20000 + 1;
        std::string name = root + "/" + folders[i % 5] + "/res_" + std::to_string(i) + ".bin";
        write_file(name, pattern(size, uint32_t(i)));
    }
}

// Returns the "F folders, N files" part of the /ext line, or an empty string if there is none. The
// match can't run past the end of that line.
std::string counts_in(const std::string& check_out) {
    std::smatch m;
    if (std::regex_search(check_out, m, std::regex("/ext: [^\n]*, (\\d+ folders?, \\d+ files?),")))
        return m[1];
    return "";
}

// Device time in ms of the first log line with this text (the log's lines start with it)
long log_ms(const std::string& log, const std::string& text) {
    std::istringstream in(log);
    std::string line;
    // atol stops at the first character that isn't a digit, so only the leading time is read.
    // Without a matching line the result is -1, which prepare refuses.
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos)
            return std::atol(line.c_str());
    return -1;
}

// The arguments common to every boot. The boot mode is set again each time, so the recovery run
// starts in update mode too; callers append how the run has to end.
std::vector<std::string> sim_args(const std::string& card, const std::string& state) {
    return {
        VELA_SIM,
        "--sd",
        card,
        "--state",
        state,
        "--set",
        "flash.provisioned=1",
        "--set",
        "bkpsram.boot_mode=update",
        "--quiet"};
}

} // namespace

// A card with the first update installed and the second one's package on it; the window of the
// second one's resources step from a run of it to the end.
void prepare(Card& c, bool exfat) {
    // An ASSERT here leaves only this function, so callers check HasFatalFailure before they use
    // the card.
    c.exfat = exfat;
    c.dir = temp_path(exfat ? "exfat" : "fat32");
    c.base = c.dir + "/base.img";
    c.resources = c.dir + "/res";
    ASSERT_EQ(run({"rm", "-rf", c.dir}), 0);
    ASSERT_EQ(run({"mkdir", "-p", c.dir}), 0);
    make_resources(c.resources);
    write_file(c.dir + "/stage.bin", pattern(4096, 99));
    std::string out;
    ASSERT_EQ(run({VELA_SDCARD, "create", c.base, "--size", "300"}, &out), 0) << out;
    // Sector 526336 of 512 bytes lies at 257 MiB. The 44032 blocks of 1 KiB are 43 MiB, which
    // fills the 300 MiB exactly. One sector per cluster gives about 88000 clusters, enough for a
    // volume of this size to count as FAT32.
    if (!exfat) {
        // /ext formatted FAT32 by mkfs.fat in partition 2 (sector 526336, the rest of 300 MiB)
        ASSERT_EQ(
            run({"mkfs.fat", "-F", "32", "-s", "1", "--offset=526336", c.base, "44032"}, &out), 0)
            << out;
    }
    // Both packages carry the same files and differ in resources version and timestamp. Package 2
    // is put on the base image before the copy is made, so the base keeps it uninstalled and every
    // cut can start from there.
    for (int version = 1; version <= 2; version++) {
        std::string v = std::to_string(version);
        ASSERT_EQ(
            run({VELA_PKG,
                 "--out",
                 c.dir + "/pkg" + v,
                 "--stage",
                 c.dir + "/stage.bin",
                 "--resources",
                 c.resources,
                 "--resources-version",
                 v,
                 "--timestamp",
                 std::to_string(1766534400 + version),
                 "--skip-firmware",
                 "--skip-917",
                 "--skip-917-radio",
                 "--card",
                 c.base},
                &out),
            0)
            << out;
        std::string card = version == 1 ? c.base : c.dir + "/reference.img";
        if (version == 2) {
            ASSERT_EQ(run({"cp", "--sparse=always", c.base, card}), 0);
        }
        auto args = sim_args(card, c.dir + "/state" + v);
        args.insert(args.end(), {"--until", "nothing to install", "--time-limit", "60"});
        std::string log = c.dir + "/run" + v + ".log";
        args.insert(args.end(), {"--log", log});
        ASSERT_EQ(run({"rm", "-rf", c.dir + "/state" + v}), 0);
        ASSERT_EQ(run(args, &out), 0) << out;
        // The exit code alone doesn't tell how the run ended, since a run stopped by its time
        // limit also returns 0. The printed end reason does.
        ASSERT_NE(out.find("end: until"), std::string::npos) << out;
        if (version == 2) {
            std::string text = read_file(log);
            c.window_start = log_ms(text, "Stage 9, progress 0");
            c.window_end = log_ms(text, "Stage 12, progress 100");
            ASSERT_GT(c.window_start, 0) << text;
            ASSERT_GT(c.window_end, c.window_start) << text;
        }
    }
    ASSERT_EQ(run({VELA_SDCARD, "check", c.base}, &out), 0) << out;
    ASSERT_EQ(run({VELA_SDCARD, "check", c.dir + "/reference.img"}, &out), 0) << out;
    // out now holds the check of reference.img, the card on which the second update ran to its
    // end, so these are the counts that each recovery has to reach.
    c.counts = counts_in(out);
    ASSERT_FALSE(c.counts.empty()) << out;
}

namespace {

unsigned lost_in(const std::string& check_out) {
    std::smatch m;
    if (std::regex_search(check_out, m, std::regex("/ext: (\\d+) lost cluster")))
        return unsigned(std::stoul(m[1]));
    return 0;
}

} // namespace

// A failed ASSERT ends this cut only, and the caller's loop goes on with the next one. The trace
// line puts the cut time into each failure message.
void cut_and_recover(const Card& c, long ms, const std::string& work, Figures& f) {
    SCOPED_TRACE("cut at " + std::to_string(ms) + " ms");
    std::string card = work + "/cut.img", state = work + "/state", out;
    ASSERT_EQ(run({"rm", "-rf", state}), 0);
    ASSERT_EQ(run({"cp", "--sparse=always", c.base, card}), 0);
    auto args = sim_args(card, state);
    // The limit is given in seconds with six decimals: 12345 ms becomes 12.345000.
    args.insert(args.end(), {"--time-limit", std::to_string(ms / 1000.0)});
    ASSERT_EQ(run(args, &out), 0) << out;
    ASSERT_NE(out.find("end: time limit"), std::string::npos) << out;
    f.cuts++;
    std::string ext = work + "/ext.img";
    ASSERT_TRUE(fsck_oracle::extract_partition(card, 2, ext));
    auto cut = fsck_oracle::judge(ext, c.exfat, ext);
    f.dirty_at_cut += cut.dirty;
    f.lost_at_cut += cut.lost > 0;
    // The exit code is left aside here, because a card that has just been cut may well have
    // errors. Only the number of lost clusters is taken from the output.
    run({VELA_SDCARD, "check", card}, &out);
    unsigned lost = lost_in(out);
    f.lost_clusters_at_cut += lost;
    // Of several cuts with the same loss, the first one keeps its time.
    if (lost > f.worst_lost) {
        f.worst_lost = lost;
        f.worst_ms = unsigned(ms);
    }

    // Same card and same state folder as the cut run, so the device goes on from what it had
    // stored. Building the arguments anew drops the short time limit.
    args = sim_args(card, state);
    args.insert(args.end(), {"--until", "nothing to install", "--time-limit", "60"});
    int rc = run(args, &out);
    bool recovered = rc == 0 && out.find("end: until") != std::string::npos;
    // From here the verdicts on the recovery are mostly EXPECTs, so a failed recovery still gets
    // its volume judged and both texts printed.
    EXPECT_TRUE(recovered) << out;
    f.recovered += recovered;
    ASSERT_TRUE(fsck_oracle::extract_partition(card, 2, ext));
    auto after = fsck_oracle::judge(ext, c.exfat, ext);
    EXPECT_TRUE(after.clean()) << "at the cut:\n"
                               << cut.text << "after the recovery:\n"
                               << after.text;
    f.fsck_clean += after.clean();
    rc = run({VELA_SDCARD, "check", card}, &out);
    EXPECT_EQ(rc, 0) << out;
    f.check_clean += rc == 0;
    f.lost_after += lost_in(out);
    EXPECT_EQ(counts_in(out), c.counts) << out;
}

void report(const std::string& name, const Figures& f) {
    char line[512];
    std::snprintf(
        line,
        sizeof line,
        "%s: %u cuts, %u dirty at the cut, %u with lost clusters at the cut (%u clusters; most "
        "%u at %u ms), %u completed recoveries, %u fsck-clean volumes, %u clean for vela-sdcard "
        "check, %u lost clusters after the recovery\n",
        name.c_str(),
        f.cuts,
        f.dirty_at_cut,
        f.lost_at_cut,
        f.lost_clusters_at_cut,
        f.worst_lost,
        f.worst_ms,
        f.recovered,
        f.fsck_clean,
        f.check_clean,
        f.lost_after);
    std::fputs(line, stdout);
    // every shard's line in one file of the test folder, to add up
    const char* tmp = std::getenv("TEST_TMPDIR");
    std::string all = std::string(tmp ? tmp : "/tmp") + "/power_cut_figures.txt";
    // O_APPEND puts each line at the current end of the file, so shards running in parallel don't
    // overwrite each other. Nothing here empties the file, so lines of earlier runs remain in it.
    int fd = ::open(all.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        ssize_t put = ::write(fd, line, std::strlen(line)); // one write: whole lines
        (void)put;
        ::close(fd);
    }
    ::testing::Test::RecordProperty("cuts", int(f.cuts));
    ::testing::Test::RecordProperty("recovered", int(f.recovered));
    ::testing::Test::RecordProperty("fsck_clean", int(f.fsck_clean));
    ::testing::Test::RecordProperty("lost_after", int(f.lost_after));
}

int sdcard(std::vector<std::string> args, std::string* output) {
    args.insert(args.begin(), VELA_SDCARD);
    return run(args, output);
}

} // namespace power_cut
