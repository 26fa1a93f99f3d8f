// The worker's DFU stages over DfuSe files made by dfuse-pack and dfu-suffix, against the flash
// model: what is accepted, what is programmed where, what is refused before any page is touched.
#include "dfu_oracle.h"

#include <vela_test.h>

#include <core/log.h>
#include <update_task_i.h>
#include <vela_hal_cortex.h>

#include "models/flash/flash_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using dfu_oracle::Bytes;
using dfu_oracle::Element;
using Settings = std::map<std::string, std::string>;

// Page numbers in these tests count from here: kBase + 0x10000 is 0x10000 / 8192 = page 8.
constexpr uint32_t kBase = 0x08000000u;
constexpr uint32_t kPage = 8192u;

struct Report {
    UpdateExecutorTaskStage stage;
    uint8_t percent;
};

// Filled inside the device body and examined on the host once the boot is over, so it holds copies
// rather than pointers into the task or the flash model.
struct Outcome {
    bool ok = false;
    uint8_t stage = 0;
    uint8_t stage_progress = 0;
    std::vector<Report> reports;
    std::vector<sim::flash::Erase> erases;
    Bytes flash; // the whole main array after the run
    std::string log;
    std::vector<std::string> messages;
};

// A plain function, since the task takes a callback and a context pointer; the context is the
// report list of the running Outcome.
void record(const char*, UpdateExecutorTaskStage stage, uint8_t percent, void* context) {
    static_cast<std::vector<Report>*>(context)->push_back({stage, percent});
}

// Boots a fresh device, runs the DFU stages on the file from memory and collects what they left
// behind. A refused file is a normal result with ok false; only a body that does not return fails
// the test here. The file is captured by reference, which is fine because the call returns after
// the boot has ended.
Outcome run_dfu(const Bytes& file, const Settings& settings = {}) {
    Outcome out;
    vela_test::Options o;
    o.boot.settings = settings;
    o.boot.time_limit_s = 600;
    o.before_scheduler = [] { vela_hal_cortex_init_early(); };
    auto r = vela_test::boot_with_body(
        [&] {
            // The tests read the log as evidence of which pages and addresses were handled, so the
            // level is raised before the walk starts.
            vela_log_set_level(VelaLogLevelDebug);
            UpdateExecutorTask* task = update_executor_task_alloc_state();
            task->state.groups =
                UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupFirmware;
            // The weights of the three stages: 13 for checking, 8 for writing, 7 for comparing, 28
            // in all. Overall progress is the points reached x 100 / 28, so writing starts at 1300
            // / 28 = 46 %. The expected percentages further down depend on this sum.
            task->state.total_progress_points = 13 + 8 + 7;
            // Installed before the first progress call, so the record starts with the checking
            // stage.
            update_executor_task_set_progress_callback(task, record, &out.reports);
            update_executor_task_set_progress(task, UpdateExecutorTaskStageValidateDFUImage, 0);
            DfuSource source;
            DfuMemorySource memory;
            dfu_memory_source_init(&source, &memory, file.data(), file.size());
            out.ok = update_task_write_dfu_from(task, &source);
            // Stage and progress are read out before the state is freed two lines below.
            out.stage = task->state.stage;
            out.stage_progress = task->state.stage_progress;
            update_executor_task_free_state(task);
            out.erases = sim::flash::erases();
            out.flash.assign(
                sim::flash::array(), sim::flash::array() + sim::flash::size_kib() * 1024);
        },
        o);
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    out.log = r.log;
    out.messages = vela_test::messages(r.log);
    return out;
}

bool has_line(const Outcome& o, const std::string& text) {
    return vela_test::find_message(o.messages, text) != std::string::npos;
}

// Counts messages that begin with prefix: rfind with position 0 can match only at the start of the
// text.
size_t count_prefix(const Outcome& o, const std::string& prefix) {
    size_t n = 0;
    for (const auto& m : o.messages)
        n += m.rfind(prefix, 0) == 0;
    return n;
}

// The flash holds data at address and erased cells up to the end of its last page.
void expect_programmed(const Outcome& o, uint32_t address, const Bytes& data) {
    const size_t off = address - kBase;
    // Keeps the comparison inside the copied array. A failed ASSERT leaves only this helper, and
    // the calling test carries on.
    ASSERT_LE(off + data.size(), o.flash.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), o.flash.begin() + static_cast<long>(off)))
        << "element at 0x" << std::hex << address;
    // Rounds up to a page border: 20000 bytes from offset 0 give (20000 + 8191) / 8192 = 3 pages,
    // so bytes 20000 to 24575 must read 0xFF. Data that ends on a border has no padding to check.
    const size_t end = (off + data.size() + kPage - 1) / kPage * kPage;
    for (size_t i = off + data.size(); i < end; ++i)
        ASSERT_EQ(o.flash[i], 0xFF) << "padding at offset " << i;
}

// Turns bank and page into one number, with 256 pages to a bank and banks counted from 1, so bank
// 2 page 0 is 256. Order and repeats are kept, because tests check the erase order and a page
// erased twice.
std::vector<unsigned> erased_pages(const Outcome& o) {
    std::vector<unsigned> pages;
    for (const auto& e : o.erases)
        pages.push_back((e.bank - 1) * 256 + e.page);
    return pages;
}

// Equal neighbours are allowed; overall progress may stand still but must not fall, even where one
// stage hands over to the next.
void expect_monotonic(const Outcome& o) {
    for (size_t i = 1; i < o.reports.size(); ++i)
        ASSERT_GE(o.reports[i].percent, o.reports[i - 1].percent) << "report " << i;
}

class DfuWalk : public testing::Test {
  protected:
    void SetUp() override {
        if (!dfu_oracle::tools_available())
            GTEST_FAIL()
                << "dfuse-pack / dfu-suffix (Debian dfu-util) are not installed (scripts/setup.sh)";
    }
};

// dfuse-pack counts the suffix in DFUImageSize and writes bcdDevice 0: the header check refuses
// it after a CRC pass that succeeds, so the failure shows at 100 % of the checking stage.
TEST_F(DfuWalk, DfusePackConventionIsRefusedByTheHeaderCheck) {
    // The file goes in just as dfuse-pack wrote it, without the conversion to the device's form.
    const Bytes a = dfu_oracle::pattern(20000, 1);
    const Bytes file = dfu_oracle::dfuse_pack({{kBase, a}});
    const Outcome o = run_dfu(file);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(has_line(o, "DFU targets: 0")) << o.log;
    EXPECT_EQ(o.stage, UpdateExecutorTaskStageValidateDFUImage);
    EXPECT_EQ(o.stage_progress, 100);
    EXPECT_TRUE(o.erases.empty());
}

TEST_F(DfuWalk, RewrittenFileIsProgrammedAndComparedElementByElement) {
    const Bytes a = dfu_oracle::pattern(20000, 1); // pages 0..2, last one short
    const Bytes b = dfu_oracle::pattern(300, 77);  // page 8
    const Bytes file =
        dfu_oracle::to_device(dfu_oracle::dfuse_pack({{kBase, a}, {kBase + 0x10000, b}}));
    const Outcome o = run_dfu(file);
    ASSERT_TRUE(o.ok) << o.log;
    EXPECT_TRUE(has_line(o, "DFU targets: 1"));
    expect_programmed(o, kBase, a);
    expect_programmed(o, kBase + 0x10000, b);
    // The second element lies apart from the first, and pages 3 to 7 between them must stay
    // untouched.
    EXPECT_EQ(erased_pages(o), (std::vector<unsigned>{0, 1, 2, 8}));
    // One compare message per page, three for the first element and one for the second.
    EXPECT_EQ(count_prefix(o, "Comparing flash page "), 4u);
    EXPECT_EQ(o.stage, UpdateExecutorTaskStageFlashValidate);
    expect_monotonic(o);
    // 13 + 8 + 7 points: the compare walk's last page ends the run at 100 and nothing before.
    ASSERT_FALSE(o.reports.empty());
    EXPECT_EQ(o.reports.back().percent, 100);
    // The loop stops one short of the end, so 100 % may appear in the last report only.
    for (size_t i = 0; i + 1 < o.reports.size(); ++i)
        EXPECT_LT(o.reports[i].percent, 100) << "report " << i;
}

// The first element covers pages 4 to 6. The second is one byte longer than a page, so it takes
// pages 1 and 2, the latter with a block of length 1. The higher address comes first in the file
// on purpose: an erase order of 4, 5, 6, 1, 2 shows that nothing is sorted by address.
TEST_F(DfuWalk, TwoTargetsAreProgrammedInFileOrderAndBothWalksVisitTheSamePages) {
    const Bytes a = dfu_oracle::pattern(3 * kPage, 5);
    const Bytes b = dfu_oracle::pattern(kPage + 1, 9);
    const Bytes file = dfu_oracle::to_device(
        dfu_oracle::dfuse_pack({{kBase + 4 * kPage, a, 0}, {kBase + 1 * kPage, b, 1}}));
    const Outcome o = run_dfu(file);
    ASSERT_TRUE(o.ok) << o.log;
    EXPECT_TRUE(has_line(o, "DFU targets: 2"));
    expect_programmed(o, kBase + 4 * kPage, a);
    expect_programmed(o, kBase + 1 * kPage, b);
    EXPECT_EQ(erased_pages(o), (std::vector<unsigned>{4, 5, 6, 1, 2}));
    // Cutting off the first word leaves page, address and block length, so equal lists mean that
    // both walks saw the same blocks in the same order.
    std::vector<std::string> programmed, compared;
    for (const auto& m : o.messages) {
        if (m.rfind("Programming flash page ", 0) == 0)
            programmed.push_back(m.substr(std::strlen("Programming")));
        if (m.rfind("Comparing flash page ", 0) == 0)
            compared.push_back(m.substr(std::strlen("Comparing")));
    }
    EXPECT_EQ(programmed, compared);
    EXPECT_EQ(
        programmed.back(), " flash page 2 at address 0x08004000 with update block of length 1");
}

// One way to spoil a good file and where the run must stop: stage 2 is checking, 3 writing and 4
// comparing. Rows that leave out the last fields expect no erased page and boot with default
// settings.
struct Refused {
    const char* name;
    std::function<void(Bytes&)> mutate;
    uint8_t stage;                // where the run stops
    bool fix_crc;                 // the patch keeps the file's CRC right
    std::vector<unsigned> erased; // pages touched before the refusal
    Settings settings;
};
// GoogleTest finds this by its name and parameter type and prints the case name; without it the
// struct would be shown as raw bytes.
void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class DfuRefused : public DfuWalk, public testing::WithParamInterface<Refused> {};

// Element 0 of the file below: 2 pages at page 10; element 1: 1 page at page 20.
TEST_P(DfuRefused, StopsAtTheRightStageWithoutStrayWrites) {
    const Refused c = GetParam();
    const Bytes a = dfu_oracle::pattern(2 * kPage, 3);
    const Bytes b = dfu_oracle::pattern(kPage, 4);
    Bytes file = dfu_oracle::to_device(
        dfu_oracle::dfuse_pack({{kBase + 10 * kPage, a}, {kBase + 20 * kPage, b}}));
    // The patch comes before the CRC repair. With a correct CRC the run gets past that check, so
    // the changed field itself must cause the refusal. The first two rows leave the CRC wrong,
    // because there it is what is being tested.
    c.mutate(file);
    if (c.fix_crc)
        dfu_oracle::fix_crc(file);
    const Outcome o = run_dfu(file, c.settings);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.stage, c.stage) << o.log;
    // An exact list: empty for a refusal in the checking or writing stage, since the layout is
    // read through before the first erase.
    EXPECT_EQ(erased_pages(o), c.erased);
    // Nothing outside the pages the file names was ever erased.
    for (unsigned p : erased_pages(o))
        EXPECT_TRUE(p == 10 || p == 11 || p == 20) << "page " << p;
}

// An element header is 8 bytes, the address at +0 and the size at +4, with the data right behind
// it. That puts the first header at 11 + 274 = 285 and the second at 285 + 8 + 16384 = 16677. Both
// hold only for the file built in the test above, whose first element is two pages long.
constexpr size_t kHeader0 = dfu_oracle::kFirstElementHeader;
constexpr size_t kHeader1 = kHeader0 + 8 + 2 * kPage;

INSTANTIATE_TEST_SUITE_P(
    Files,
    DfuRefused,
    testing::Values(
        Refused{"LastByteChanged", [](Bytes& f) { f.back() ^= 1; }, 2, false, {}},
        Refused{"FirstByteChanged", [](Bytes& f) { f[0] ^= 0x20; }, 2, false, {}},
        Refused{
            "ImageSizeOneMore",
            [](Bytes& f) { dfu_oracle::put32(f, 6, static_cast<uint32_t>(f.size() - 15)); },
            2,
            true,
            {}},
        Refused{
            "ImageSizeOneLess",
            [](Bytes& f) { dfu_oracle::put32(f, 6, static_cast<uint32_t>(f.size() - 17)); },
            2,
            true,
            {}},
        Refused{"ZeroTargets", [](Bytes& f) { f[10] = 0; }, 2, true, {}},
        Refused{"VersionTwo", [](Bytes& f) { f[5] = 2; }, 2, true, {}},
        Refused{
            "DeviceZero", [](Bytes& f) { dfu_oracle::put16(f, f.size() - 16, 0); }, 2, true, {}},
        Refused{
            "OtherProduct",
            [](Bytes& f) { dfu_oracle::put16(f, f.size() - 14, 0xDF12); },
            2,
            true,
            {}},
        Refused{
            "OtherVendor",
            [](Bytes& f) { dfu_oracle::put16(f, f.size() - 12, 0x0484); },
            2,
            true,
            {}},
        Refused{
            "DfuVersion011B",
            [](Bytes& f) { dfu_oracle::put16(f, f.size() - 10, 0x011B); },
            2,
            true,
            {}},
        Refused{"SuffixLength15", [](Bytes& f) { f[f.size() - 5] = 15; }, 2, true, {}},
        // The suffix signature is the bytes 'U', 'F', 'D' in that order.
        Refused{
            "SuffixSignatureDFU",
            [](Bytes& f) {
                f[f.size() - 8] = 'D';
                f[f.size() - 6] = 'U';
            },
            2,
            true,
            {}},
        // A layout that does not fit the file is found by reading every header before the
        // first page is handed on: nothing is written.
        Refused{
            "SecondElementPastTheEnd",
            [](Bytes& f) { dfu_oracle::put32(f, kHeader1 + 4, 2 * kPage); },
            3,
            true,
            {}},
        Refused{
            "FirstElementHugeSize",
            [](Bytes& f) { dfu_oracle::put32(f, kHeader0 + 4, 0xFFFFF000u); },
            3,
            true,
            {}},
        Refused{
            "MoreElementsThanWritten",
            [](Bytes& f) { dfu_oracle::put32(f, 11 + 270, 3); },
            3,
            true,
            {}},
        Refused{"MoreTargetsThanWritten", [](Bytes& f) { f[10] = 2; }, 3, true, {}},
        Refused{"TargetSignatureLowerCase", [](Bytes& f) { f[11] = 't'; }, 3, true, {}},
        // dwTargetSize counts the element headers and data: 8 + 2 pages + 8 + 1 page.
        Refused{
            "TargetSizeOneMore",
            [](Bytes& f) { dfu_oracle::put32(f, 11 + 266, 16 + 3 * kPage + 1); },
            3,
            true,
            {}},
        Refused{
            "TargetSizeWithoutElementHeaders",
            [](Bytes& f) { dfu_oracle::put32(f, 11 + 266, 3 * kPage); },
            3,
            true,
            {}},
        // DFUImageSize grown to cover bytes after the last target: the targets must end where
        // the suffix starts.
        Refused{
            "BytesAfterTheLastTarget",
            [](Bytes& f) {
                f.insert(f.end() - 16, {0, 0, 0, 0});
                dfu_oracle::put32(f, 6, static_cast<uint32_t>(f.size() - 16));
            },
            3,
            true,
            {}},
        Refused{
            "UnalignedAddress",
            [](Bytes& f) { dfu_oracle::put32(f, kHeader0, kBase + 10 * kPage + 0x100); },
            3,
            true,
            {}},
        // Page 256 and above cannot be addressed by an 8-bit page index: refused whole, so the
        // element that starts at page 255 does not get its first page written either.
        Refused{
            "ElementAtPage256",
            [](Bytes& f) { dfu_oracle::put32(f, kHeader0, kBase + 256 * kPage); },
            3,
            true,
            {}},
        Refused{
            "ElementFromPage255To256",
            [](Bytes& f) { dfu_oracle::put32(f, kHeader0, kBase + 255 * kPage); },
            3,
            true,
            {}},
        // Two elements over the same page: the second erases what the first wrote, and the
        // compare walk finds it.
        Refused{
            "OverlappingElements",
            [](Bytes& f) { dfu_oracle::put32(f, kHeader1, kBase + 11 * kPage); },
            4,
            true,
            {10, 11, 11}}),
    [](const testing::TestParamInfo<Refused>& i) { return std::string(i.param.name); });

TEST_F(DfuWalk, ElementBelowTheFlashIsSkippedWithTheWarningAndTheWalkGoesOn) {
    // This element would start one page below the flash, at 0x07FFE000. Its data is as long as the
    // other element's, which the progress figures below rely on.
    const Bytes low = dfu_oracle::pattern(kPage, 1);
    const Bytes a = dfu_oracle::pattern(kPage, 2);
    const Bytes file =
        dfu_oracle::to_device(dfu_oracle::dfuse_pack({{kBase - kPage, low}, {kBase + kPage, a}}));
    const Outcome o = run_dfu(file);
    ASSERT_TRUE(o.ok) << o.log;
    EXPECT_TRUE(has_line(
        o, "Update task address callback failed for element at 0x07FFE000, size 8192, skipping"))
        << o.log;
    expect_programmed(o, kBase + kPage, a);
    // Only the valid element's page is erased, so the skipped one caused no write elsewhere.
    EXPECT_EQ(erased_pages(o), (std::vector<unsigned>{1}));
    // The skipped element (half of the walk's bytes) jumps straight to its end: the write stage
    // goes from 0 % to 50 % in one report, (13 + 8 x 50 / 100) x 100 / 28 = 60 overall.
    bool jumped = false;
    // Looks for two neighbouring reports, both from the write stage: 46 is its start, 13 x 100 /
    // 28 rounded down, and 60 is the same stage at half. A report in between would mean the
    // skipped element was walked page by page.
    for (size_t i = 1; i < o.reports.size(); ++i)
        jumped |= o.reports[i].stage == UpdateExecutorTaskStageFlashWrite &&
                  o.reports[i - 1].stage == UpdateExecutorTaskStageFlashWrite &&
                  o.reports[i - 1].percent == 46 && o.reports[i].percent == 60;
    EXPECT_TRUE(jumped);
    expect_monotonic(o);
}

// On the 2 MiB part the free end is 0x08200000: an element ending exactly there is skipped.
TEST_F(DfuWalk, ElementEndingAtTheFreeEndIsSkipped) {
    const Bytes top = dfu_oracle::pattern(kPage, 1);
    const Bytes a = dfu_oracle::pattern(100, 2);
    const Bytes file =
        dfu_oracle::to_device(dfu_oracle::dfuse_pack({{0x08200000u - kPage, top}, {kBase, a}}));
    // The setting makes the simulated flash 2048 KiB, and 0x08000000 + 0x200000 is the free end
    // the element touches.
    const Outcome o = run_dfu(file, {{"flash.size_kib", "2048"}});
    ASSERT_TRUE(o.ok) << o.log;
    EXPECT_TRUE(has_line(
        o, "Update task address callback failed for element at 0x081FE000, size 8192, skipping"));
    // The skipped element comes first in the file, so erasing page 0 also shows that the walk went
    // on to the next one.
    EXPECT_EQ(erased_pages(o), (std::vector<unsigned>{0}));
    expect_programmed(o, kBase, a);
}

TEST_F(DfuWalk, AddressCheckLogsItsWindow) {
    const Bytes a = dfu_oracle::pattern(16, 2);
    // Sixteen bytes keep the two checked addresses easy to tell apart: the start, and the start
    // plus the size, 0x08000010.
    const Outcome o = run_dfu(dfu_oracle::to_device(dfu_oracle::dfuse_pack({{kBase, a}})));
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(
        has_line(o, "Checking address 0x08000000 against boundaries: 0x08000000 - 0x08400000"))
        << o.log;
    EXPECT_TRUE(
        has_line(o, "Checking address 0x08000010 against boundaries: 0x08000000 - 0x08400000"));
    // The logged length is the element's 16 bytes, not the full page.
    EXPECT_TRUE(has_line(
        o, "Programming flash page 0 at address 0x08000000 with update block of length 16"));
}

} // namespace

namespace {

// The package tool's DfuSe file goes through the same three passes.
TEST_F(DfuWalk, PackageToolFileIsProgrammedByteForByte) {
    const std::string dir = dfu_oracle::temp_dir();
    // 3 x 8192 + 77 bytes from 0x08006000, which is page 3, fill pages 3 to 5 and put the last 77
    // bytes on page 6.
    const Bytes fw = dfu_oracle::pattern(3 * kPage + 77, 21);
    dfu_oracle::write_file(dir + "/fw.bin", fw);
    dfu_oracle::write_file(dir + "/stage.bin", {1, 2, 3});
    // VELA_PKG is a string set by the build that names the package tool. Only standard output is
    // discarded, so the tool's error messages still reach the test log.
    const std::string cmd = std::string(VELA_PKG) + " --out " + dir + "/out --stage " + dir +
                            "/stage.bin --firmware " + dir +
                            "/fw.bin --address 0x08006000 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Bytes file = dfu_oracle::read_file(dir + "/out/update/vela-update/firmware.dfu");
    // The file is already in memory, so the folder can go before the boot.
    std::filesystem::remove_all(dir);
    // The tool's output is used as it is, without to_device, so it must already carry the size
    // field and suffix the device checks for.
    const Outcome o = run_dfu(file);
    ASSERT_TRUE(o.ok) << o.log;
    expect_programmed(o, 0x08006000u, fw);
    EXPECT_EQ(erased_pages(o), (std::vector<unsigned>{3, 4, 5, 6}));
}

} // namespace
