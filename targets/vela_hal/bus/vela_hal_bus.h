/* Peripheral bus clocks: enable, reset and disable one peripheral (or a whole clock register
 * through a group value). Threads and start-up code; every change runs in a critical section.
 * A value of VelaHalBusMAX or more crashes, and so does enabling an APB peripheral whose clock
 * is already on or that is not held in reset: every APB user pairs enable with disable. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /* AHB1 */
    VelaHalBusAHB1_GRP1 = 0,
    VelaHalBusGPDMA1 = 1,
    VelaHalBusCORDIC = 2,
    VelaHalBusFMAC = 3,
    VelaHalBusMDF1 = 4,
    VelaHalBusFLASH = 5,
    VelaHalBusCRC = 6,
    VelaHalBusTSC = 7,
    VelaHalBusRAMCFG = 8,
    VelaHalBusDMA2D = 9,
    VelaHalBusGTZC1 = 10,
    VelaHalBusBKPSRAM = 11,
    VelaHalBusDCACHE1 = 12,
    VelaHalBusSRAM1 = 13,
    VelaHalBusDCACHE2 = 14,
    /* AHB2, first register */
    VelaHalBusAHB2_GRP1 = 15,
    VelaHalBusGPIOA = 16,
    VelaHalBusGPIOB = 17,
    VelaHalBusGPIOC = 18,
    VelaHalBusGPIOD = 19,
    VelaHalBusGPIOE = 20,
    VelaHalBusGPIOF = 21,
    VelaHalBusGPIOG = 22,
    VelaHalBusGPIOH = 23,
    VelaHalBusGPIOI = 24,
    VelaHalBusGPIOJ = 25,
    VelaHalBusADC12 = 26,
    VelaHalBusDCMI_PSSI = 27,
    VelaHalBusOTG_HS = 28,
    VelaHalBusAES = 29,
    VelaHalBusUSBPHY = 30,
    VelaHalBusRNG = 31,
    VelaHalBusHASH = 32,
    VelaHalBusPKA = 33,
    VelaHalBusOCTOSPIM = 34,
    VelaHalBusSDMMC1 = 35,
    VelaHalBusSDMMC2 = 36,
    VelaHalBusSRAM2 = 37,
    VelaHalBusSRAM3 = 38,
    /* AHB3 */
    VelaHalBusAHB3_GRP1 = 39,
    VelaHalBusLPGPIO1 = 40,
    VelaHalBusPWR = 41,
    VelaHalBusADC4 = 42,
    VelaHalBusDAC1 = 43,
    VelaHalBusLPDMA1 = 44,
    VelaHalBusADF1 = 45,
    VelaHalBusGTZC2 = 46,
    VelaHalBusSRAM4 = 47,
    /* AHB2, second register */
    VelaHalBusAHB2_GRP2 = 48,
    VelaHalBusFSMC = 49,
    VelaHalBusOCTOSPI1 = 50,
    VelaHalBusOCTOSPI2 = 51,
    VelaHalBusHSPI1 = 52,
    VelaHalBusSRAM5 = 53,
    /* APB1, first register */
    VelaHalBusAPB1_GRP1 = 54,
    VelaHalBusTIM2 = 55,
    VelaHalBusTIM3 = 56,
    VelaHalBusTIM4 = 57,
    VelaHalBusTIM5 = 58,
    VelaHalBusTIM6 = 59,
    VelaHalBusTIM7 = 60,
    VelaHalBusWWDG = 61,
    VelaHalBusSPI2 = 62,
    VelaHalBusUSART2 = 63,
    VelaHalBusUSART3 = 64,
    VelaHalBusUART4 = 65,
    VelaHalBusUART5 = 66,
    VelaHalBusI2C1 = 67,
    VelaHalBusI2C2 = 68,
    VelaHalBusCRS = 69,
    VelaHalBusUSART6 = 70,
    /* APB1, second register */
    VelaHalBusAPB1_GRP2 = 71,
    VelaHalBusI2C4 = 72,
    VelaHalBusLPTIM2 = 73,
    VelaHalBusFDCAN1 = 74,
    VelaHalBusUCPD1 = 75,
    VelaHalBusI2C5 = 76,
    VelaHalBusI2C6 = 77,
    /* APB2 */
    VelaHalBusAPB2_GRP1 = 78,
    VelaHalBusTIM1 = 79,
    VelaHalBusSPI1 = 80,
    VelaHalBusTIM8 = 81,
    VelaHalBusUSART1 = 82,
    VelaHalBusTIM15 = 83,
    VelaHalBusTIM16 = 84,
    VelaHalBusTIM17 = 85,
    VelaHalBusSAI1 = 86,
    VelaHalBusSAI2 = 87,
    /* APB3 */
    VelaHalBusAPB3_GRP1 = 88,
    VelaHalBusSYSCFG = 89,
    VelaHalBusSPI3 = 90,
    VelaHalBusLPUART1 = 91,
    VelaHalBusI2C3 = 92,
    VelaHalBusLPTIM1 = 93,
    VelaHalBusLPTIM3 = 94,
    VelaHalBusLPTIM4 = 95,
    VelaHalBusOPAMP = 96,
    VelaHalBusCOMP = 97,
    VelaHalBusVREF = 98,
    VelaHalBusRTCAPB = 99,

    VelaHalBusMAX = 100,
} VelaHalBus;

/* Every APB peripheral held in reset with its clock off (before the scheduler). */
void vela_hal_bus_init_early(void);
/* Every APB clock on and every APB reset released, every AHB reset released (before jumping to
 * another image). */
void vela_hal_bus_deinit_early(void);

/* Clock on, reset released. */
void vela_hal_bus_enable(VelaHalBus bus);
/* Reset pulse (nothing for a peripheral without a reset bit). */
void vela_hal_bus_reset(VelaHalBus bus);
/* Held in reset, clock off. */
void vela_hal_bus_disable(VelaHalBus bus);

#ifdef __cplusplus
}
#endif
