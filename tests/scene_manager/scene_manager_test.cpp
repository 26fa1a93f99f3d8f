// The scene manager: which handlers run in which order, what the stack holds, the data blocks
// kept between visits, and the crashes of misuse.
#include <vela_test.h>

#include <scene_manager.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using vela_test::boot_with_body;

// Every handler call as "enter N", "exit N" or "event N:CODE".
std::vector<std::string> calls;
// The answer every on_event gives back. A test sets it to false to see whether the manager passes
// the handler's answer on. run() does not reset it, so a test that changes it puts it back to
// true.
bool consume = true;

// The scene number is a template argument because a Scene holds plain function pointers: each N
// gives its own function, and the number it logs tells which scene was called.
template <int N> void on_enter(void* context) {
    calls.push_back("enter " + std::to_string(N));
}
template <int N> void on_exit(void* context) {
    calls.push_back("exit " + std::to_string(N));
}
// The code is logged in decimal, so 0xDEADBEEF shows up as 3735928559 in an expected list.
template <int N> bool on_event(const SceneManagerEvent* event, void* context) {
    EXPECT_EQ(event->type, SceneManagerEventTypeCustom);
    calls.push_back("event " + std::to_string(N) + ":" + std::to_string(event->event));
    return consume;
}

// The last value is the size of the scene's data block in bytes. Size 0 makes
// scene_manager_get_scene_data return null for scene 1. The position in kScenes is the scene id,
// so it has to match the N of the handlers.
const Scene kScene0 = {on_enter<0>, on_exit<0>, on_event<0>, 16};
const Scene kScene1 = {on_enter<1>, on_exit<1>, on_event<1>, 0};
const Scene kScene2 = {on_enter<2>, on_exit<2>, on_event<2>, 3};
const Scene* const kScenes[] = {&kScene0, &kScene1, &kScene2};

// Boots, gives the body a fresh manager and frees it afterwards. Freeing exits the scene on top,
// so expected lists end with an "exit N" that no body asks for. The ASSERT leaves only this
// helper; the calling test still runs its own expectations.
void run(std::function<void(SceneManager*)> body) {
    calls.clear();
    auto r = boot_with_body([&] {
        SceneManager* m = scene_manager_alloc(kScenes, 3, nullptr);
        body(m);
        scene_manager_free(m);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
}

TEST(SceneManager, ANewManagerHasNoSceneAndCallsNothing) {
    // Each result starts at the opposite of what is expected, so a call that leaves it untouched
    // fails the test.
    uint32_t id = 0;
    const Scene* scene = &kScene0;
    bool handled = true, replaced = true;
    run([&](SceneManager* m) {
        id = scene_manager_get_current_scene_id(m);
        scene = scene_manager_get_current_scene(m);
        handled = scene_manager_handle_custom_event(m, 5);
        replaced = scene_manager_replace_current_scene(m, 1);
        // The refused replacement must not have pushed scene 1: the id still means "no scene".
        EXPECT_EQ(scene_manager_get_current_scene_id(m), 0xFFFFFFFFu);
    });
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(scene, nullptr);
    EXPECT_FALSE(handled);
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(calls.empty()); // nor does freeing an empty manager exit anything
}

TEST(SceneManager, PushingSeveralEntersOnlyTheTopAndPopsNothing) {
    std::vector<uint32_t> ids;
    run([&](SceneManager* m) {
        scene_manager_next_scene(m, 0);
        const uint32_t more[] = {1, 2};
        // Scene 0 is exited, 1 is pushed without its enter handler running, and only 2 is entered.
        scene_manager_next_scenes(m, more, 2);
        ids.push_back(scene_manager_get_current_scene_id(m));
        // the stack is 0, 1, 2: replacing the top keeps 0 and 1 beneath it
        EXPECT_TRUE(scene_manager_replace_current_scene(m, 1));
        ids.push_back(scene_manager_get_current_scene_id(m));
        EXPECT_EQ(scene_manager_get_current_scene(m), &kScene1);
    });
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(
        calls,
        (std::vector<std::string>{"enter 0", "exit 0", "enter 2", "exit 2", "enter 1", "exit 1"}));
}

TEST(SceneManager, ReplacingASceneByItselfExitsAndReentersIt) {
    run([&](SceneManager* m) {
        scene_manager_next_scene(m, 2);
        // Replacing has no shortcut for the same id: the exit runs first, then the enter. The
        // second "exit 2" comes from freeing the manager.
        EXPECT_TRUE(scene_manager_replace_current_scene(m, 2));
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"enter 2", "exit 2", "enter 2", "exit 2"}));
}

TEST(SceneManager, CustomEventsGoToTheTopSceneWithItsAnswer) {
    std::vector<bool> answers;
    run([&](SceneManager* m) {
        scene_manager_next_scene(m, 0);
        consume = true;
        answers.push_back(scene_manager_handle_custom_event(m, 7));
        scene_manager_next_scene(m, 1);
        consume = false;
        // This code has its top bit set, so the logged number also shows that it arrives as a full
        // unsigned 32-bit value.
        answers.push_back(scene_manager_handle_custom_event(m, 0xDEADBEEF));
        consume = true;
    });
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(
        calls,
        (std::vector<std::string>{
            "enter 0", "event 0:7", "exit 0", "enter 1", "event 1:3735928559", "exit 1"}));
}

TEST(SceneManager, DataBlocksStartZeroAndKeepTheirContentsBetweenVisits) {
    // Filled with 0xAA so that the zeros expected below can only come from the data blocks.
    std::vector<uint8_t> first(16, 0xAA), second(16, 0xAA), third(3, 0xAA);
    void* none = &first;
    run([&](SceneManager* m) {
        scene_manager_next_scene(m, 0);
        uint8_t* d0 = static_cast<uint8_t*>(scene_manager_get_scene_data(m, 0));
        std::memcpy(first.data(), d0, 16);
        // Exactly 16 characters, copied without the terminator, fill the block to its last byte.
        std::memcpy(d0, "sixteen bytes ok", 16);
        // The replacement takes scene 0 off the stack, so its block has to outlive the visit. Data
        // can only be asked for the current scene, which is why each access follows a switch.
        scene_manager_replace_current_scene(m, 1);
        none = scene_manager_get_scene_data(m, 1);
        scene_manager_replace_current_scene(m, 2);
        std::memcpy(third.data(), scene_manager_get_scene_data(m, 2), 3);
        scene_manager_replace_current_scene(m, 0);
        std::memcpy(second.data(), scene_manager_get_scene_data(m, 0), 16);
    });
    EXPECT_EQ(first, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(third, std::vector<uint8_t>(3, 0));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(std::string(second.begin(), second.end()), "sixteen bytes ok");
}

// Each misuse crashes at its own check (one boot per test process).
struct Misuse {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    // A plain function pointer: the lambdas cannot capture and reach only globals such as kScenes.
    void (*body)();
    // The source text of the check that must fail. The crash message is the same for every case,
    // so this tells the checks apart.
    const char* where;
};

void PrintTo(const Misuse& c, std::ostream* out) {
    *out << c.name;
}

const Misuse kMisuses[] = {
    {"NullTable", [] { scene_manager_alloc(nullptr, 3, nullptr); }, "vela_check(scenes)"},
    {"NoScenes", [] { scene_manager_alloc(kScenes, 0, nullptr); }, "vela_check(scene_count > 0)"},
    {"NullManager", [] { scene_manager_get_current_scene_id(nullptr); }, "vela_check(manager)"},
    {"IdOutOfRange",
     [] { scene_manager_next_scene(scene_manager_alloc(kScenes, 3, nullptr), 3); },
     "vela_check(scene_ids[i] < manager->scene_count)"},
    {"NullList",
     [] { scene_manager_next_scenes(scene_manager_alloc(kScenes, 3, nullptr), nullptr, 1); },
     "vela_check(scene_ids)"},
    {"EmptyList",
     [] {
         // A valid pointer to a valid id, so that only the count of 0 can be at fault.
         const uint32_t id = 0;
         scene_manager_next_scenes(scene_manager_alloc(kScenes, 3, nullptr), &id, 0);
     },
     "vela_check(scene_ids_count > 0)"},
    {"ReplacementOutOfRange",
     [] { scene_manager_replace_current_scene(scene_manager_alloc(kScenes, 3, nullptr), 3); },
     "vela_check(scene_id < manager->scene_count)"},
    {"DataOfAnotherScene",
     [] {
         // Scene 2 is in range but not on top, so the crash comes from the comparison with the
         // current scene.
         SceneManager* m = scene_manager_alloc(kScenes, 3, nullptr);
         scene_manager_next_scene(m, 0);
         scene_manager_get_scene_data(m, 2);
     },
     "vela_check(scene_manager_get_current_scene_id(manager) == scene_id)"},
    {"DataWithEmptyStack",
     [] { scene_manager_get_scene_data(scene_manager_alloc(kScenes, 3, nullptr), 0); },
     "vela_check(scene_manager_get_current_scene_id(manager) == scene_id)"},
};

class SceneManagerMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(SceneManagerMisuse, CrashesAtItsCheck) {
    auto r = boot_with_body(GetParam().body);
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed", "Test", GetParam().where));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SceneManagerMisuse,
    testing::ValuesIn(kMisuses),
    [](const testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

// An id that fails in the middle of a list crashes after the earlier ids were pushed and the
// previous scene was exited.
TEST(SceneManager, ABadIdInAListCrashesAfterTheEarlierOnes) {
    // run() asserts that the body returns, which this one does not, so the boot and the clearing
    // are done by hand.
    calls.clear();
    uint32_t top_before = 0;
    auto r = boot_with_body([&] {
        SceneManager* m = scene_manager_alloc(kScenes, 3, nullptr);
        scene_manager_next_scene(m, 0);
        top_before = scene_manager_get_current_scene_id(m);
        // Id 1 passes, 9 is not below the scene count of 3 and crashes, and 2 is not reached.
        const uint32_t ids[] = {1, 9, 2};
        scene_manager_next_scenes(m, ids, 3);
    });
    EXPECT_TRUE(vela_test::crashed_with(
        r, "vela_check failed", "Test", "vela_check(scene_ids[i] < manager->scene_count)"));
    EXPECT_EQ(top_before, 0u);
    // There is no "enter 1": the enter handler waits until the whole list has been pushed. There
    // is no later exit either, as the crash comes before any free.
    EXPECT_EQ(calls, (std::vector<std::string>{"enter 0", "exit 0"}));
}

} // namespace
