// The worker's progress arithmetic, stage groups and error table (host runtime, no boot). The
// expected figures are worked out by hand from the stage weights (13, 8, 7, 149, 52, 54, 19, 21,
// 14, 73) and the table of messages.
#include <update_task_i.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One call of the progress callback. The status is copied into a string of its own, so later
// changes to the task's status don't alter what was recorded.
struct Seen {
    std::string status;
    UpdateExecutorTaskStage stage;
    uint8_t percent;
};

void record(const char* status, UpdateExecutorTaskStage stage, uint8_t percent, void* context) {
    static_cast<std::vector<Seen>*>(context)->push_back({status, stage, percent});
}

constexpr uint8_t kAllGroups =
    UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupFirmware |
    UpdateExecutorTaskStageGroup917Radio | UpdateExecutorTaskStageGroup917 |
    UpdateExecutorTaskStageGroupResources;

// A task without a worker run behind it, and the list of everything it reported. The task holds
// the address of seen, so a Task must stay where it was built and not be copied.
struct Task {
    UpdateExecutorTask* t = update_executor_task_alloc_state();
    std::vector<Seen> seen;
    // Groups and total are set by hand and nothing compares them, so a test has to pass the total
    // that belongs to its groups.
    explicit Task(uint8_t groups, uint32_t total) {
        t->state.groups = groups;
        t->state.total_progress_points = total;
        update_executor_task_set_progress_callback(t, record, &seen);
    }
    ~Task() { update_executor_task_free_state(t); }
    // Returns the percentage of the newest callback. It relies on the call having caused one:
    // otherwise it would give the previous value, or read from an empty list.
    uint8_t report(UpdateExecutorTaskStage stage, uint8_t progress) {
        update_executor_task_set_progress(t, stage, progress);
        return seen.back().percent;
    }
};

// The sums by group: firmware 13 + 8 + 7 = 28, 917 radio 149 + 52 = 201, 917 54 + 19 = 73 and
// resources 21 + 14 + 73 = 108, together 410. Preparation weighs nothing.
TEST(UpdateProgress, PointsOfTheGroups) {
    EXPECT_EQ(update_task_total_points(kAllGroups), 410u);
    EXPECT_EQ(update_task_total_points(UpdateExecutorTaskStageGroupPrepare), 0u);
    EXPECT_EQ(update_task_total_points(UpdateExecutorTaskStageGroupFirmware), 28u);
    EXPECT_EQ(update_task_total_points(UpdateExecutorTaskStageGroup917Radio), 201u);
    EXPECT_EQ(update_task_total_points(UpdateExecutorTaskStageGroup917), 73u);
    EXPECT_EQ(update_task_total_points(UpdateExecutorTaskStageGroupResources), 108u);
}

TEST(UpdateProgress, OverallPercentWithEverythingSelected) {
    // Each figure is the points of the finished stages plus the share of the current one, rounded
    // down twice. Half of the 13 points is 6, and 600 / 410 gives 1. The Progress stage changes
    // the share within the last real stage: 50 percent of 149 is 74 on top of the 28 before it. At
    // 99 percent, 72 of the last 73 points count, so 100 isn't shown early.
    Task task(kAllGroups, 410);
    EXPECT_EQ(task.report(UpdateExecutorTaskStageReadManifest, 0), 0);
    EXPECT_EQ(task.report(UpdateExecutorTaskStageValidateDFUImage, 50), 1); // 6 x 100 / 410
    EXPECT_EQ(task.report(UpdateExecutorTaskStageFlashValidate, 100), 6);   // 28 x 100 / 410
    EXPECT_EQ(task.report(UpdateExecutorTaskStage917RadioWrite, 0), 6);
    EXPECT_EQ(task.report(UpdateExecutorTaskStageProgress, 50), 24);       // (28 + 74) x 100 / 410
    EXPECT_EQ(task.report(UpdateExecutorTaskStage917RadioInstall, 0), 43); // 17700 / 410 = 43.2
    EXPECT_EQ(task.report(UpdateExecutorTaskStageResourcesFileUnpack, 0), 82); // 337 x 100 / 410
    EXPECT_EQ(task.report(UpdateExecutorTaskStageProgress, 99), 99); // (337 + 72) x 100 / 410
    EXPECT_EQ(task.report(UpdateExecutorTaskStageProgress, 100), 100);
    EXPECT_EQ(task.report(UpdateExecutorTaskStageCompleted, 100), 100);
    EXPECT_EQ(task.seen.back().status, "Restarting...");
    EXPECT_EQ(task.seen[2].status, "Validating flash");
}

TEST(UpdateProgress, UnselectedStagesCountNothing) {
    // Firmware and resources only: 28 + 108 = 136 points.
    Task task(
        UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupFirmware |
            UpdateExecutorTaskStageGroupResources,
        136);
    // The 274 points of the two 917 groups are left out of both the points done and the total. The
    // second figure is 28 + 21 + half of 14, which makes 56 of 136 points.
    EXPECT_EQ(task.report(UpdateExecutorTaskStageResourcesFileCleanup, 0), 20); // 28 x 100 / 136
    EXPECT_EQ(task.report(UpdateExecutorTaskStageResourcesDirCleanup, 50), 41); // 5600 / 136 = 41.2
}

TEST(UpdateProgress, OneWhileNoPointsAreKnownAndCompletionKeepsTheLastValue) {
    // With a total of 0 there is nothing to divide by, and 1 is reported instead. Completion
    // doesn't force 100 either; the 100 in the full run above is simply the value reached before
    // it.
    Task task(UpdateExecutorTaskStageGroupPrepare, 0);
    EXPECT_EQ(task.report(UpdateExecutorTaskStageReadManifest, 0), 1);
    EXPECT_EQ(task.report(UpdateExecutorTaskStageProgress, 45), 1);
    EXPECT_EQ(task.report(UpdateExecutorTaskStageCompleted, 100), 1);
}

TEST(UpdateProgress, ErrorLineNamesTheFailingStageAndASecondErrorChangesNothing) {
    Task task(kAllGroups, 410);
    task.report(UpdateExecutorTaskStageReadManifest, 0);
    task.report(UpdateExecutorTaskStageProgress, 15);
    // The error's own progress of 0 isn't used. The message and the "1-15" come from the stage and
    // percentage last reported, stage 1 at 15.
    task.report(UpdateExecutorTaskStageError, 0);
    EXPECT_EQ(task.seen.back().status, "Manifest pointer error\n#[1-15]");
    EXPECT_EQ(task.seen.back().stage, UpdateExecutorTaskStageError);
    const size_t calls = task.seen.size();
    // Called directly and not through report, which would return the old entry and hide that no
    // callback came.
    update_executor_task_set_progress(task.t, UpdateExecutorTaskStageError, 0);
    EXPECT_EQ(task.seen.size(), calls);
    EXPECT_STREQ(vela_string_get_cstr(task.t->state.status), "Manifest pointer error\n#[1-15]");
}

struct Row {
    uint8_t stage, percent;
    const char* message;
};
class ErrorTable : public testing::TestWithParam<Row> {};

TEST_P(ErrorTable, MessageOfStageAndPercent) {
    const Row r = GetParam();
    EXPECT_STREQ(
        update_task_error_message(static_cast<UpdateExecutorTaskStage>(r.stage), r.percent),
        r.message);
}

// In stage 1 the percentage tells which check failed, so the rows pin the edges where the message
// changes, such as 9 and 10 or 34 and 35. Stage 2 has three messages: at 0, from 1 to 97, and at
// 98. Stages 3 to 11 are tried at one percentage each, and 0 and 12 have no message of their own.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    ErrorTable,
    testing::Values(
        Row{1, 0, "HW version mismatch"},
        Row{1, 9, "HW version mismatch"},
        Row{1, 10, "Manifest pointer error"},
        Row{1, 19, "Manifest pointer error"},
        Row{1, 20, "Manifest load error"},
        Row{1, 34, "Manifest load error"},
        Row{1, 35, "Invalid manifest"},
        Row{1, 44, "Invalid manifest"},
        Row{1, 45, "Too many failed attempts"},
        Row{1, 49, "Too many failed attempts"},
        Row{1, 50, "Attempt count error"},
        Row{1, 54, "Attempt count error"},
        Row{1, 55, "No DFU file"},
        Row{1, 65, "No 917 FW file"},
        Row{1, 75, "No NWP FW file"},
        Row{1, 84, "No NWP FW file"},
        Row{1, 85, "No Resources file"},
        Row{1, 100, "No Resources file"},
        Row{2, 0, "Failed to open DFU file"},
        Row{2, 1, "DFU file read error"},
        Row{2, 97, "DFU file read error"},
        Row{2, 98, "DFU file CRC mismatch"},
        Row{3, 50, "Flash write error"},
        Row{4, 100, "Flash compare error"},
        Row{5, 0, "NWP write error"},
        Row{6, 0, "NWP install error"},
        Row{7, 100, "917 FW write error"},
        Row{8, 0, "917 FW install error"},
        Row{9, 0, "SD cleanup error"},
        Row{10, 0, "SD rmdir error"},
        Row{11, 99, "SD unpack error"},
        Row{12, 0, "Unknown error"},
        Row{0, 0, "Unknown error"}),
    [](const testing::TestParamInfo<Row>& i) {
        // GoogleTest needs unique names of letters, digits and underscores, so a pair of stage and
        // percentage may appear only once. Row{1, 10} becomes Stage1At10.
        return "Stage" + std::to_string(i.param.stage) + "At" + std::to_string(i.param.percent);
    });

TEST(UpdateGroups, SessionAndManifestPathsBothDecide) {
    UpdateManifest* m = updater_manifest_alloc();
    const std::string json =
        R"({"updater_dfu": "f.dfu", "updater_resources": "r.tar", "updater_sil_fw": "a"})";
    ASSERT_TRUE(updater_manifest_init_from_memory(m, json.data(), json.size()));
    const UpdaterSessionConfig all = {true, true, true, true};
    EXPECT_EQ(update_task_get_task_groups(&all, m), 2 | 4 | 16 | 32); // no network-processor path
    // With every flag off, group 2 is still selected although the manifest names three files, so
    // that group depends on neither side.
    const UpdaterSessionConfig none = {false, false, false, false};
    EXPECT_EQ(update_task_get_task_groups(&none, m), 2);
    // The first flag alone takes out group 4, even though the manifest still has its updater_dfu
    // path.
    const UpdaterSessionConfig no_fw = {false, true, true, true};
    EXPECT_EQ(update_task_get_task_groups(&no_fw, m), 2 | 16 | 32);
    updater_manifest_free(m);
}

} // namespace
