// A service table and a hook table without rows still print their counts.
#include <vela_test.h>

#include <core/log.h>
#include <core/thread.h>
#include <kestrel.h>

#include <vela_hal_nvm.h>

#include <gtest/gtest.h>

// Runs kestrel_init at the Init priority inside a simulated boot, then compares the complete
// message list, so an extra or missing line fails just as a wrong count does.
TEST(Startup, EmptyTablesStillPrintTheirCounts) {
    int boot_mode = -1;
    auto r = vela_test::boot_with_body([&] {
        // Read during the boot because the expected text is built from it afterwards.
        boot_mode = vela_hal_nvm_get_boot_mode();
        vela_thread_set_current_priority(VelaThreadPriorityInit);
        kestrel_init();
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(
        vela_test::messages(r.log),
        (std::vector<std::string>{
            "",
            "Boot mode " + std::to_string(boot_mode),
            "Starting 0 services",
            "Running 0 startup hooks",
            "Startup complete"}));
}
