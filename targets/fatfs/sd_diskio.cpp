// SD card disk driver: the drive number and logical unit are ignored (one card).
#include "sd_diskio.h"

#include <vela_hal_sd.h>

#define SD_TIMEOUT_MS 10000

static DSTATUS driver_initialize(BYTE lun) {
    (void)lun;
    // The card was brought up at service start; nothing to do but say whether it still lives.
    // A dead card must not pass for ready here: the file system asks this when it remounts a
    // volume whose disk reported itself not initialised, and ready would turn "not ready" into
    // disk errors.
    return vela_hal_sd_alive() ? 0 : STA_NOINIT;
}

static DSTATUS driver_status(BYTE lun) {
    (void)lun;
    return vela_hal_sd_alive() ? 0 : STA_NOINIT;
}

static DRESULT driver_read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    return vela_hal_sdmmc_read_blocks(buff, (uint32_t)sector, count, SD_TIMEOUT_MS) ==
                   VelaHalSdErrorNone
               ? RES_OK
               : RES_ERROR;
}

static DRESULT driver_write(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    return vela_hal_sdmmc_write_blocks(buff, (uint32_t)sector, count, SD_TIMEOUT_MS) ==
                   VelaHalSdErrorNone
               ? RES_OK
               : RES_ERROR;
}

static DRESULT driver_ioctl(BYTE lun, BYTE cmd, void* buff) {
    (void)lun;
    if (!vela_hal_sd_alive())
        return RES_NOTRDY;
    VelaHalSdInfo info;
    if (cmd >= GET_SECTOR_COUNT && cmd <= GET_BLOCK_SIZE &&
        vela_hal_sdmmc_get_card_info(&info) != VelaHalSdErrorNone) {
        return RES_NOTRDY;
    }
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *(LBA_t*)buff = info.logical_block_count;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *(WORD*)buff = (WORD)info.logical_block_size;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD*)buff = info.logical_block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

const FatfsGlueDriver sd_fatfs_driver = {
    driver_initialize,
    driver_status,
    driver_read,
    driver_write,
    driver_ioctl,
};
