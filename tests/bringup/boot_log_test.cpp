// A whole boot of the product image as vela-sim runs it: the log a person sees is what USART6
// sent, and it shows the bring-up and ends the start-up with "Startup complete".
#include <vela_test.h>

#include "models/usart/usart_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(BootLog, ThePortShowsTheBringUpAndEndsWithStartupComplete) {
    vela_test::Options options;
    options.boot.until = "Startup complete\r\n";
    options.boot.time_limit_s = 10;
    vela_test::Result r = vela_test::boot_full(options);
    ASSERT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message << "\n" << r.log;

    const std::string& port = r.boot.log;
    EXPECT_EQ(port, sim::usart_model(sim::UsartPort::Usart6)->sent_text())
        << "the terminal shows exactly the bytes USART6 sent";
    std::vector<std::string> lines = vela_test::messages(port);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Startup complete");
    // In bring-up order, each after the previous.
    size_t at = 0;
    for (const char* text :
         {"Init OK",
          "mckdiv: 14, real_freq: 44642",
          "error: 1.23%",
          "vela_hal_sai_init done",
          "Startup complete"}) {
        size_t found = vela_test::find_message(lines, text, at);
        ASSERT_NE(found, std::string::npos) << text << "\n" << port;
        at = found;
    }
    // The log port starts with the serial control: everything it shows the test sink saw too.
    EXPECT_NE(r.log.find(port.substr(port.size() / 2)), std::string::npos);
}

// Entered by a jump from an image that ran the system on PLL1 at 160 MHz: the clock start-up
// must leave PLL1 before it reconfigures it.
TEST(BootLog, EnteredAt160MHzReachesStartupComplete) {
    vela_test::Options options;
    options.boot.until = "Startup complete\r\n";
    options.boot.time_limit_s = 10;
    options.boot.settings["rcc.entry_pll1"] = "1";
    vela_test::Result r = vela_test::boot_full(options);
    ASSERT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(vela_test::crash_of(r.log).found, false) << r.log;
    EXPECT_EQ(vela_test::messages(r.boot.log).back(), "Startup complete");
}

} // namespace
