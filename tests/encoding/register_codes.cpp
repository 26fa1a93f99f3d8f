// Codes, sizes and strides the register reference states in words, written here by hand as
// literals (the reference's wording in each comment). The header values are the macros.
#include "register_table.h"

#include <stm32u5xx.h>

namespace encoding {

const ValueRow kCodes[] = {
    // RTC_WPR: "unlock by writing 0xCA then 0x53"
    {"RTC_WRITE_PROTECTION_ENABLE_1", RTC_WRITE_PROTECTION_ENABLE_1, 0xCA},
    {"RTC_WRITE_PROTECTION_ENABLE_2", RTC_WRITE_PROTECTION_ENABLE_2, 0x53},
    // "Page size 8 KiB (0x2000)"; "OTP area (512 bytes)"; "Flash memory (4 MiB, ...)"
    {"FLASH_PAGE_SIZE", FLASH_PAGE_SIZE, 0x2000},
    {"FLASH_OTP_SIZE", FLASH_OTP_SIZE, 0x200},
    {"FLASH_SIZE_DEFAULT_KIB", FLASH_SIZE_DEFAULT_KIB, 4096},
    // GPIO ports at "0x42020000 + 0x400·n (A=0x42020000 … J=0x42022400)"
    {"GPIO_PORT_STRIDE", GPIO_PORT_STRIDE, 0x400},
    {"GPIO_PORT_COUNT", GPIO_PORT_COUNT, 10},
    // "channel x at +0x50 + 0x80·x"
    {"DMA_CHANNEL_OFFSET(0)", DMA_CHANNEL_OFFSET(0), 0x50},
    {"DMA_CHANNEL_OFFSET(15)", DMA_CHANNEL_OFFSET(15), 0x7D0},
    // MODER: "00 input, 01 output, 10 AF, 11 analog"; PUPDR: "00 none, 01 pull-up, 10 pull-down"
    {"GPIO_MODE_INPUT_CODE", GPIO_MODE_INPUT_CODE, 0},
    {"GPIO_MODE_OUTPUT_CODE", GPIO_MODE_OUTPUT_CODE, 1},
    {"GPIO_MODE_AF_CODE", GPIO_MODE_AF_CODE, 2},
    {"GPIO_MODE_ANALOG_CODE", GPIO_MODE_ANALOG_CODE, 3},
    {"GPIO_PULL_NONE_CODE", GPIO_PULL_NONE_CODE, 0},
    {"GPIO_PULL_UP_CODE", GPIO_PULL_UP_CODE, 1},
    {"GPIO_PULL_DOWN_CODE", GPIO_PULL_DOWN_CODE, 2},
    // CFGR1 SW/SWS: "00 MSIS, 01 HSI16, 10 HSE, 11 PLL1R"
    {"RCC_SYSCLKSOURCE_MSI", RCC_SYSCLKSOURCE_MSI, 0},
    {"RCC_SYSCLKSOURCE_HSI", RCC_SYSCLKSOURCE_HSI, 1},
    {"RCC_SYSCLKSOURCE_HSE", RCC_SYSCLKSOURCE_HSE, 2},
    {"RCC_SYSCLKSOURCE_PLLCLK", RCC_SYSCLKSOURCE_PLLCLK, 3},
    // PLL1CFGR SRC: "00 none, 01 MSIS, 10 HSI16, 11 HSE"; RGE: "00 = 4–8 MHz input, 11 = 8–16 MHz"
    {"RCC_PLLSOURCE_NONE", RCC_PLLSOURCE_NONE, 0},
    {"RCC_PLLSOURCE_MSI", RCC_PLLSOURCE_MSI, 1},
    {"RCC_PLLSOURCE_HSI", RCC_PLLSOURCE_HSI, 2},
    {"RCC_PLLSOURCE_HSE", RCC_PLLSOURCE_HSE, 3},
    {"RCC_PLLVCIRANGE_0", RCC_PLLVCIRANGE_0, 0},
    {"RCC_PLLVCIRANGE_1", RCC_PLLVCIRANGE_1, 3},
};
const size_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);

} // namespace encoding
