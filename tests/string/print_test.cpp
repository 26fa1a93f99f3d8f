// The firmware's console output lands in the log, unformatted and in order.
#include <vela_test.h>

#include <print.h>
#include <printf.h>

#include <gtest/gtest.h>

extern "C" {
int vela_fw_printf(const char* fmt, ...);
int vela_fw_puts(const char* text);
int vela_fw_putchar(int c);
}

namespace {

TEST(Print, ConsoleOutputGoesToTheLogSinks) {
    int printed = 0;
    auto r = vela_test::boot_with_body([&] {
        // Without an output (as before print_init) the text goes nowhere.
        printf_set_output(nullptr);
        vela_fw_printf("dropped before set-up\n");
        print_init();
        printed = vela_fw_printf("x=%d %b|", 42, 6u);
        vela_fw_puts("line");
        vela_fw_putchar('!');
        vela_fw_printf("\n");
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_EQ(printed, 9);
    EXPECT_EQ(r.log.find("dropped"), std::string::npos);
    EXPECT_NE(r.log.find("x=42 110|line\n!\n"), std::string::npos) << r.log;
}

} // namespace
