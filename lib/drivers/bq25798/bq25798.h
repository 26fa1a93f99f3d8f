/* The BQ25798 battery charger on I2C (8-bit address 0xD6; 50 ms per transfer; 16-bit registers
 * most significant byte first). Every call takes the bus handle, which the caller holds
 * (vela_hal_i2c_acquire) for the group of calls. A transfer the charger refuses or lets time out
 * is a false result and writes nothing it did not read; a limit beyond the charger's range, a
 * power-switch action above 3 or a null pointer crashes. Threads only. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <vela_hal_i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25798_ADDRESS (0x6B << 1)
#define BQ25798_TIMEOUT_MS 50
#define BQ25798_PART_NUMBER 3

#define BQ25798_INPUT_CURRENT_MAX_MA 3300
#define BQ25798_CHARGE_CURRENT_MAX_MA 5000
#define BQ25798_CHARGE_VOLTAGE_MAX_MV 4200

/* Register addresses. */
typedef enum {
    Bq25798RegChargeVoltageLimit = 0x01,
    Bq25798RegChargeCurrentLimit = 0x03,
    Bq25798RegInputCurrentLimit = 0x06,
    Bq25798RegTerminationControl = 0x09,
    Bq25798RegChargerControl0 = 0x0F,
    Bq25798RegChargerControl1 = 0x10,
    Bq25798RegChargerControl2 = 0x11,
    Bq25798RegChargerControl3 = 0x12,
    Bq25798RegChargerControl5 = 0x14,
    Bq25798RegNtcControl0 = 0x17,
    Bq25798RegNtcControl1 = 0x18,
    Bq25798RegChargerStatus0 = 0x1B,
    Bq25798RegFaultStatus0 = 0x20,
    Bq25798RegChargerFlag0 = 0x22,
    Bq25798RegChargerMask0 = 0x28,
    Bq25798RegChargerMask1 = 0x29,
    Bq25798RegChargerMask2 = 0x2A,
    Bq25798RegChargerMask3 = 0x2B,
    Bq25798RegAdcControl = 0x2E,
    Bq25798RegIbusAdc = 0x31,
    Bq25798RegVbatAdc = 0x3B,
    Bq25798RegPartInformation = 0x48,
} Bq25798Reg;

typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0x0,
    Bq25798ChargerStatusVbusStatSdp = 0x1,
    Bq25798ChargerStatusVbusStatCdp = 0x2,
    Bq25798ChargerStatusVbusStatDcp = 0x3,
    Bq25798ChargerStatusVbusStatHvdcp = 0x4,
    Bq25798ChargerStatusVbusStatUnknownAdapter = 0x5,
    Bq25798ChargerStatusVbusStatNonStandardAdapter = 0x6,
    Bq25798ChargerStatusVbusStatOtg = 0x7,
    Bq25798ChargerStatusVbusStatNotQualifiedAdaptor = 0x8,
    Bq25798ChargerStatusVbusStatDirectFromVbus = 0xB,
    Bq25798ChargerStatusVbusStatBackup = 0xC,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

/* Status registers 0x1B to 0x1F, bit 0 of 0x1B first. */
typedef struct {
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t reserved_4 : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;

    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4; /* Bq25798ChargerStatusVbusStat */
    uint8_t chg_stat : 3;  /* Bq25798ChargerStatusChargeStat */

    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t reserved_19 : 3;
    uint8_t ico_stat : 2;

    uint8_t reserved_24 : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;

    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t reserved_37 : 3;
} Bq25798ChargerStatus;

/* Fault registers 0x20 and 0x21. */
typedef struct {
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;

    uint8_t reserved_8 : 2;
    uint8_t therm_shut : 1;
    uint8_t reserved_11 : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

/* Flag registers 0x22 to 0x25 as one value, 0x22 in the low byte; read clears them. */
typedef enum {
    Bq25798ChargerFlagVbusPresent = (1UL << 0),
    Bq25798ChargerFlagAC1Present = (1UL << 1),
    Bq25798ChargerFlagAC2Present = (1UL << 2),
    Bq25798ChargerFlagPowerGood = (1UL << 3),
    Bq25798ChargerFlagPoorSrc = (1UL << 4),
    Bq25798ChargerFlagWd = (1UL << 5),
    Bq25798ChargerFlagVindpmVotg = (1UL << 6),
    Bq25798ChargerFlagIindpmIotg = (1UL << 7),
    Bq25798ChargerFlagBC12Done = (1UL << 8),
    Bq25798ChargerFlagVbatPresent = (1UL << 9),
    Bq25798ChargerFlagThermReg = (1UL << 10),
    Bq25798ChargerFlagVbusStatus = (1UL << 12),
    Bq25798ChargerFlagICOStatus = (1UL << 14),
    Bq25798ChargerFlagChargeStatus = (1UL << 15),
    Bq25798ChargerFlagTopOffTmr = (1UL << 16),
    Bq25798ChargerFlagPreChgTmr = (1UL << 17),
    Bq25798ChargerFlagTrickleChgTmr = (1UL << 18),
    Bq25798ChargerFlagFastChgTmr = (1UL << 19),
    Bq25798ChargerFlagVsysMinReg = (1UL << 20),
    Bq25798ChargerFlagAdcDone = (1UL << 21),
    Bq25798ChargerFlagDpDmDone = (1UL << 22),
    Bq25798ChargerFlagTsHot = (1UL << 24),
    Bq25798ChargerFlagTsWarm = (1UL << 25),
    Bq25798ChargerFlagTsCool = (1UL << 26),
    Bq25798ChargerFlagTsCold = (1UL << 27),
    Bq25798ChargerFlagVbatOtgLow = (1UL << 28),
} Bq25798ChargerFlag;

typedef struct {
    uint16_t bat_v; /* mV */
    int16_t bat_i;  /* mA, positive while charging */
    uint16_t usb_v; /* mV */
    uint16_t usb_i; /* mA */
    uint16_t sys_v; /* mV */
    float temp_bat_pct;
    float temp_charger; /* degrees C */
} Bq25798AdcValues;

typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,
    Bq25798PowerReset = 3,
} Bq25798PowerSwitch;

/* Reads the part information; logs "ret: %u pn: %u rev: %u". True for a BQ25798 that answered. */
bool bq25798_init(VelaHalI2cBusHandle* handle);
/* The register-reset step: reads the termination control register, resets nothing. */
bool bq25798_reset(VelaHalI2cBusHandle* handle);
/* The fixed configuration: watchdog off, only VBUS presence interrupts, ADC on, ... 500 mA in. */
bool bq25798_set_cfg(VelaHalI2cBusHandle* handle);
bool bq25798_set_input_current_limit(VelaHalI2cBusHandle* handle, uint32_t current_ma);
bool bq25798_set_charge_current_limit(VelaHalI2cBusHandle* handle, uint32_t current_ma);
bool bq25798_set_charge_voltage_limit(VelaHalI2cBusHandle* handle, uint32_t voltage_mv);
bool bq25798_charge_enable(VelaHalI2cBusHandle* handle, bool enable);
/* False also when the register could not be read. */
bool bq25798_is_charge_enabled(VelaHalI2cBusHandle* handle);
bool bq25798_adc_enable(VelaHalI2cBusHandle* handle, bool enable);
bool bq25798_get_charger_status(VelaHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(VelaHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
bool bq25798_get_charger_irq_flags(VelaHalI2cBusHandle* handle, uint32_t* flags);
/* Currents and VBUS first, then battery, system, thermistor and die; the second read's result. */
bool bq25798_get_adc_values(VelaHalI2cBusHandle* handle, Bq25798AdcValues* values);
bool bq25798_power_switch(VelaHalI2cBusHandle* handle, Bq25798PowerSwitch action);

#ifdef __cplusplus
}
#endif
