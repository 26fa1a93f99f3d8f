// Colours, blending, areas, sizes, timers and animations, with hand-worked values.
#include "lvgl_fixture.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace lvgl_test;

namespace {

// The weights add up to 256, so a grey passes through unchanged, and the shift cuts off the
// fraction instead of rounding: 110.9 gives 110.
TEST(LvColor, LuminanceIsTheWeightedSumShiftedByEight) {
    struct Case {
        uint32_t rgb;
        uint8_t l8;
    } cases[] = {
        {0xFFFFFF, 255}, // (77 + 151 + 28) * 255 >> 8 = 256 * 255 >> 8
        {0x000000, 0},
        {0xFF0000, 76},  // 77 * 255 = 19635; >> 8 = 76
        {0x00FF00, 150}, // 151 * 255 = 38505; >> 8 = 150
        {0x0000FF, 27},  // 28 * 255 = 7140; >> 8 = 27
        {0x808080, 128}, // 256 * 128 >> 8
        {0x16A34A, 110}, // 77*22 + 151*163 + 28*74 = 1694 + 24613 + 2072 = 28379; / 256 = 110.9
    };
    for (const Case& c : cases)
        EXPECT_EQ(lv_color_luminance(lv_color_hex(c.rgb)), c.l8) << std::hex << c.rgb;
}

// The weights are opa and 255 - opa, which add up to 255 under a shift by 8, so the ends need
// their own cases: at 253 the formula would give 255 * 253 >> 8 = 252, not 255.
TEST(LvColor, BlendingUsesEightBitOpacityArithmetic) {
    struct Case {
        uint8_t fg, bg;
        lv_opa_t opa;
        uint8_t out;
    } cases[] = {
        {255, 0, 51, 50},   // 255 * 51 = 13005; >> 8 = 50
        {255, 0, 255, 255}, // opaque takes the colour
        {255, 0, 253, 255}, // LV_OPA_MAX counts as opaque
        {255, 7, 2, 7},     // LV_OPA_MIN counts as transparent
        {255, 7, 0, 7},
        {200, 100, 128, 149}, // 200*128 + 100*127 = 38300; >> 8 = 149
        {0, 255, 51, 203},    // 255 * 204 = 52020; >> 8 = 203
    };
    for (const Case& c : cases)
        EXPECT_EQ(lv_color_mix_8(c.fg, c.bg, c.opa), c.out)
            << int(c.fg) << " over " << int(c.bg) << " at " << int(c.opa);
    // The first row again, channel by channel: LV_OPA_20 is 51.
    lv_color_t mixed = lv_color_mix(lv_color_white(), lv_color_black(), LV_OPA_20);
    EXPECT_EQ(mixed.red, 50);
    EXPECT_EQ(mixed.green, 50);
    EXPECT_EQ(mixed.blue, 50);
}

TEST(LvColor, HexIsRedGreenBlue) {
    lv_color_t c = lv_color_hex(0x104224);
    EXPECT_EQ(c.red, 0x10);
    EXPECT_EQ(c.green, 0x42);
    EXPECT_EQ(c.blue, 0x24);
}

// Both corners belong to an area, so x from 0 to 9 is 10 wide, and an area starting at x = 10
// shares no pixel with it.
TEST(LvArea, IntersectJoinAndSizes) {
    lv_area_t a = {0, 0, 9, 4}, b = {5, 2, 20, 20}, r;
    EXPECT_EQ(lv_area_get_width(&a), 10);
    EXPECT_EQ(lv_area_get_height(&a), 5);
    EXPECT_EQ(lv_area_get_size(&a), 50u);
    ASSERT_TRUE(lv_area_intersect(&r, &a, &b));
    EXPECT_EQ(r.x1, 5);
    EXPECT_EQ(r.y1, 2);
    EXPECT_EQ(r.x2, 9);
    EXPECT_EQ(r.y2, 4);
    lv_area_t c = {10, 0, 12, 4};
    EXPECT_FALSE(lv_area_intersect(&r, &a, &c)); // touching edges do not overlap
    lv_area_join(&r, &a, &c);
    EXPECT_EQ(r.x2, 12);
}

// Percentages travel in the same integer type as pixels, so the mark must survive a negative value
// and must not be seen on a plain 50 or on the content size.
TEST(LvCoord, PercentagesAndContentAreMarkedValues) {
    EXPECT_TRUE(lv_coord_is_pct(lv_pct(50)));
    EXPECT_EQ(lv_coord_get_pct(lv_pct(50)), 50);
    EXPECT_EQ(lv_coord_get_pct(lv_pct(-20)), -20);
    EXPECT_FALSE(lv_coord_is_pct(LV_SIZE_CONTENT));
    EXPECT_FALSE(lv_coord_is_pct(50));
}

class LvTimer : public Toolkit {};

// Shared by the timer callbacks; a test that reads it must clear it first. Its address doubles as
// the user data that record_run checks.
std::vector<uint32_t> runs;
void record_run(lv_timer_t* t) {
    runs.push_back(now_ms);
    EXPECT_EQ(lv_timer_get_user_data(t), &runs);
}

TEST_F(LvTimer, RunsOncePerPeriodFromItsCreation) {
    runs.clear();
    lv_timer_create(record_run, 10, &runs);
    for (int i = 0; i < 25; i++)
        advance(1);
    EXPECT_EQ(runs, (std::vector<uint32_t>{10, 20}));
}

// Six steps reach 30 ms, time for six runs, but the count allows two. The timer is gone after the
// second, so t must not be used past that point.
TEST_F(LvTimer, RepeatCountEndsAndDeletesTheTimer) {
    runs.clear();
    lv_timer_t* t = lv_timer_create(record_run, 5, &runs);
    lv_timer_set_repeat_count(t, 2);
    for (int i = 0; i < 6; i++)
        advance(5);
    EXPECT_EQ(runs, (std::vector<uint32_t>{5, 10}));
}

TEST_F(LvTimer, PauseResumeReadyAndPeriod) {
    runs.clear();
    lv_timer_t* t = lv_timer_create(record_run, 10, &runs);
    lv_timer_pause(t);
    advance(30);
    EXPECT_TRUE(runs.empty());
    // Pausing leaves the time of the last run alone, so the timer is due at once, without the
    // clock moving.
    lv_timer_resume(t);
    advance(0); // 30 ms since its last run
    EXPECT_EQ(runs, (std::vector<uint32_t>{30}));
    // Makes the timer due at the next handler call, here 1 ms after its last run instead of 10.
    lv_timer_ready(t);
    advance(1);
    EXPECT_EQ(runs, (std::vector<uint32_t>{30, 31}));
    // The new period counts from the last run at 31: at 33 only 2 ms have passed, at 34 the full
    // 3.
    lv_timer_set_period(t, 3);
    advance(2);
    advance(1);
    EXPECT_EQ(runs, (std::vector<uint32_t>{30, 31, 34}));
}

void delete_self(lv_timer_t* t) {
    runs.push_back(now_ms);
    lv_timer_delete(t);
}

TEST_F(LvTimer, DeletingItselfInItsCallbackIsSafe) {
    runs.clear();
    lv_timer_create(delete_self, 4, nullptr);
    lv_timer_t* other = lv_timer_create(record_run, 4, &runs);
    advance(4);
    advance(4);
    // Both timers run at 4, and only the survivor at 8. A walk broken by the deletion would lose
    // an entry; a failed deletion would add one.
    EXPECT_EQ(runs, (std::vector<uint32_t>{4, 4, 8}));
    lv_timer_delete(other);
}

TEST_F(LvTimer, HandlerReturnsTheTimeToTheNextDueTimer) {
    lv_timer_create(nullptr, 7, nullptr);
    // Set directly, not through advance, so that the test makes the handler call itself and sees
    // what it returns.
    now_ms = 3;
    // The animation timer (33 ms, created by lv_init at 0) is due in 30, ours in 4.
    EXPECT_EQ(lv_timer_handler(), 4u);
}

TEST_F(LvTimer, PeriodicHandlerRunsOnlyWhenTheLastWaitHasPassed) {
    runs.clear();
    lv_timer_create(record_run, 10, &runs);
    // The call at 8 is skipped because 10 ms were asked for at 0, and the one at 24 because the
    // next timer is due at 26. At 32 the animation timer is 1 ms away, so 40 gets through, but
    // record_run's timer is then only 8 ms old.
    for (uint32_t t = 0; t <= 40; t += 8) {
        now_ms = t;
        lv_timer_periodic_handler();
    }
    // Handler runs at 0 (returns 10), 16 (timer ran at 16, next at 26), 32 (ran) and 40.
    EXPECT_EQ(runs, (std::vector<uint32_t>{16, 32}));
}

void lock_again(lv_timer_t*) {
    lv_lock();
}

TEST_F(LvTimer, TheLockIsHeldWhileTimersRun) {
    // Shows that the lock can be taken and released outside the handler, so the death below comes
    // from taking it a second time.
    lv_lock();
    lv_unlock();
    lv_timer_create(lock_again, 1, nullptr);
    now_ms = 1;
    // The handler runs in a child process, so this process never takes the lock twice. A lock that
    // merely waited would hang the test, not pass it.
    EXPECT_DEATH(lv_timer_handler(), "");
}

TEST(LvAssert, NullObjectLogsAndAborts) {
    lv_init();
    // EXPECT_DEATH matches its pattern against the child's stderr, so the log has to go there.
    lv_log_register_print_cb([](lv_log_level_t, const char* line) { fputs(line, stderr); });
    EXPECT_DEATH(
        lv_obj_get_parent(nullptr), "Asserted at expression: \\(obj\\) != NULL \\(LVGL Assert\\)");
    lv_deinit();
}

TEST(LvLog, LinesEndWithANewlineAndCarryTheLevel) {
    // Static because the callback is a plain function pointer: its lambda can capture nothing.
    // Cleared for the case that the test is repeated in one process.
    static std::vector<std::pair<int, std::string>> lines;
    lines.clear();
    lv_log_register_print_cb(
        [](lv_log_level_t level, const char* line) { lines.emplace_back(level, line); });
    LV_LOG_WARN("Read file header failed: %d", 3);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LV_LOG_LEVEL_WARN);
    // TestBody is the method in which GoogleTest puts the body of a test; the log line names the
    // calling function.
    EXPECT_EQ(lines[0].second, "[Warn] TestBody: Read file header failed: 3\n");
    lv_log_register_print_cb(nullptr);
}

class LvAnim : public Toolkit {};

std::vector<std::pair<uint32_t, int32_t>> values;
void record_value(void*, int32_t v) {
    values.emplace_back(now_ms, v);
}

TEST_F(LvAnim, DelayThenLinearValuesToTheEnd) {
    values.clear();
    int var;
    lv_anim_t a;
    lv_anim_init(&a);
    // The address only identifies the animation; record_value never reads the variable, so it can
    // stay uninitialised.
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, record_value);
    lv_anim_set_values(&a, 0, 1000);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_delay(&a, 40);
    lv_anim_start(&a);
    for (int i = 0; i < 6; i++)
        advance(33);
    // Start value at once; the animation timer runs at 33, 66, 99, 132, 165 ms: act time -7
    // (nothing), 26, 59, 92, 125 (clamped: the end). 26 ms of 100: 26 * 1024 / 100 = 266 steps
    // of 1024, 1000 * 266 / 1024 = 259; 59 -> 604 -> 589; 92 -> 942 -> 919.
    std::vector<std::pair<uint32_t, int32_t>> want = {
        {0, 0}, {66, 259}, {99, 589}, {132, 919}, {165, 1000}};
    EXPECT_EQ(values, want);
    // The sixth step, at 198 ms, adds no value: the animation was removed on reaching its end.
    EXPECT_EQ(lv_anim_count_running(), 0u);
}

TEST_F(LvAnim, InfiniteRepeatRestartsAfterTheRepeatDelay) {
    values.clear();
    int var;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, record_value);
    lv_anim_set_values(&a, 10, 20);
    lv_anim_set_duration(&a, 33);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    // The overshoot is dropped at each restart: 36 goes back to -30, not -27, which is why 132 is
    // again 3 ms in.
    lv_anim_set_repeat_delay(&a, 30);
    lv_anim_start(&a);
    for (int i = 0; i < 6; i++)
        advance(33);
    // 33: end (20), act time back to -30; 66: 3 ms in: 3 * 1024 / 33 = 93, 10 * 93 / 1024 = 0
    // -> 10; 99: 36 -> clamped end 20; 132: 3 ms in again -> 10; 165: 20; 198: 10.
    std::vector<std::pair<uint32_t, int32_t>> want = {
        {0, 10}, {33, 20}, {66, 10}, {99, 20}, {132, 10}, {165, 20}, {198, 10}};
    EXPECT_EQ(values, want);
    EXPECT_EQ(lv_anim_count_running(), 1u);
    // An endless animation never removes itself; variable and callback together pick the one to
    // delete.
    EXPECT_TRUE(lv_anim_delete(&var, record_value));
    EXPECT_EQ(lv_anim_count_running(), 0u);
}

// CSS ease-out, solved in double precision by Newton's method: an independent model.
double css_ease_out(double t) {
    // s is the curve's parameter, not time: the loop looks for the s whose x equals t, starting
    // from t itself.
    double s = t;
    for (int i = 0; i < 50; i++) {
        // x of the cubic Bezier curve with control points (0, 0) and (0.58, 1); dx is its
        // derivative by s.
        double x = 3 * (1 - s) * s * s * 0.58 + s * s * s;
        double dx = 3 * 0.58 * (2 * s - 3 * s * s) + 3 * s * s;
        // The slope is zero at s = 0, so t = 0 stops here before the division and returns 0.
        if (dx == 0)
            break;
        s -= (x - t) / dx;
        // A Newton step can overshoot; the curve is only defined for s from 0 to 1.
        s = s < 0 ? 0 : s > 1 ? 1 : s;
    }
    // y at the s found, with control heights 0 and 1. For t = 0.5, s is about 0.626 and y about
    // 0.685.
    return 3 * (1 - s) * s * s + s * s * s;
}

TEST(LvAnimPath, EaseOutFollowsTheCssCurve) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_values(&a, 255, 0);
    lv_anim_set_duration(&a, 350);
    for (int32_t t = 0; t <= 350; t += 25) {
        // The animation is never started: the path function is called directly, with the elapsed
        // time set by hand.
        a.act_time = t;
        double want = 255 + (0 - 255) * css_ease_out(t / 350.0);
        EXPECT_NEAR(lv_anim_path_ease_out(&a), want, 1.0) << "at " << t << " ms";
    }
    // At half time the curve is about 0.685 of the way, so the value is near 80, well below the
    // linear 127.
    a.act_time = 175; // past the linear half way: the curve starts fast
    EXPECT_LT(lv_anim_path_ease_out(&a), 255 / 2);
}

} // namespace

namespace {

// A zero period is due at every check, so the handler must run the timer once and return, not loop
// on it.
TEST_F(LvTimer, APeriodOfZeroRunsOncePerHandlerCall) {
    runs.clear();
    lv_timer_create(record_run, 0, &runs);
    advance(0);
    advance(1);
    EXPECT_EQ(runs, (std::vector<uint32_t>{0, 1}));
}

int stepped = 0;
void delete_own_anim(void* var, int32_t v) {
    stepped++;
    // The start value 0 arrives from lv_anim_start itself and must not delete; the first timer
    // step does.
    if (v > 0)
        lv_anim_delete(var, nullptr); // from inside its own step
}

TEST_F(LvAnim, AnAnimationDeletedFromItsOwnExecCallbackStopsCleanly) {
    stepped = 0;
    int var;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, delete_own_anim);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 1000);
    lv_anim_start(&a);
    // 33 ms of 1000 is 33 steps of 1024, and 100 * 33 / 1024 = 3, which is above 0 and triggers
    // the deletion. The second advance would expose a further call.
    advance(33);
    advance(33);
    EXPECT_EQ(stepped, 2); // the start value, then the step that deleted it
    EXPECT_EQ(lv_anim_count_running(), 0u);
}

} // namespace
