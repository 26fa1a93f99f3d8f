// Name and application id of a thread looked up by its id while no kernel task stands behind it
// (never started, or reaped), and of tasks that have no VelaThread.
#include <vela_test.h>

#include <core/thread.h>

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>

#include <string>

namespace {

int32_t quick(void*) {
    return 7;
}

std::string text(const char* s) {
    return s ? s : "(null)";
}

struct Seen {
    std::string name_before, appid_before, name_after, appid_after, idle_name, idle_appid;
    int32_t ret = 0;
};

TEST(ThreadLookup, StoppedThreadsAnswerWithTheirOwnNameAndAppId) {
    Seen seen;
    auto r = vela_test::boot_with_body([&] {
        VelaThread* t = vela_thread_alloc_ex("Worker", 1024, quick, nullptr);
        vela_thread_set_appid(t, "worker_app");
        VelaThreadId id = vela_thread_get_id(t);
        seen.name_before = text(vela_thread_get_name(id));
        seen.appid_before = text(vela_thread_get_appid(id));
        vela_thread_start(t);
        vela_thread_join(t); // the reaper has deleted its task
        seen.ret = vela_thread_get_return_code(t);
        seen.name_after = text(vela_thread_get_name(id));
        seen.appid_after = text(vela_thread_get_appid(id));
        vela_thread_free(t);
        TaskHandle_t idle = xTaskGetIdleTaskHandle();
        seen.idle_name = text(vela_thread_get_name(idle));
        seen.idle_appid = text(vela_thread_get_appid(idle));
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(seen.name_before, "Worker");
    EXPECT_EQ(seen.appid_before, "worker_app");
    EXPECT_EQ(seen.ret, 7);
    EXPECT_EQ(seen.name_after, "Worker");
    EXPECT_EQ(seen.appid_after, "worker_app");
    // A task without a VelaThread: the kernel's name, and "system".
    EXPECT_EQ(seen.idle_name, "(-_-)");
    EXPECT_EQ(seen.idle_appid, "system");
}

} // namespace
