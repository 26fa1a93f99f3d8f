// Disk layer dispatch and the library's clock.
#include "fatfs_glue.h"

#include <vela_hal_rtc.h>

#include <stddef.h>

// The driver pointer is kept as given, so the function table behind it must stay valid for as long
// as the drive is used.
typedef struct {
    const FatfsGlueDriver* driver;
    uint8_t lun;
} FatfsGlueSlot;

static FatfsGlueSlot fatfs_glue_slots[FATFS_GLUE_MAX_DRIVES];
// Both the next free slot and the bound for valid drive numbers; it only grows, so a drive number
// keeps its driver.
static uint8_t fatfs_glue_linked = 0;

bool fatfs_glue_link_driver(const FatfsGlueDriver* driver, char* path, uint8_t lun) {
    if (fatfs_glue_linked >= FATFS_GLUE_MAX_DRIVES)
        return false;
    fatfs_glue_slots[fatfs_glue_linked].driver = driver;
    fatfs_glue_slots[fatfs_glue_linked].lun = lun;
    // The slot index becomes the digit, so the second driver linked gets "1:/"; one character is
    // enough only while there are at most ten slots.
    path[0] = (char)('0' + fatfs_glue_linked);
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
    fatfs_glue_linked++;
    return true;
}

static const FatfsGlueSlot* slot_of(BYTE pdrv) {
    // Slots fill from 0 without gaps, so this one comparison rejects an unlinked drive; each disk
    // call turns the NULL into its own error code.
    if (pdrv >= fatfs_glue_linked)
        return NULL;
    return &fatfs_glue_slots[pdrv];
}

DSTATUS disk_initialize(BYTE pdrv) {
    const FatfsGlueSlot* slot = slot_of(pdrv);
    return slot ? slot->driver->initialize(slot->lun) : STA_NOINIT;
}

DSTATUS disk_status(BYTE pdrv) {
    const FatfsGlueSlot* slot = slot_of(pdrv);
    return slot ? slot->driver->status(slot->lun) : STA_NOINIT;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    const FatfsGlueSlot* slot = slot_of(pdrv);
    return slot ? slot->driver->read(slot->lun, buff, sector, count) : RES_PARERR;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    const FatfsGlueSlot* slot = slot_of(pdrv);
    return slot ? slot->driver->write(slot->lun, buff, sector, count) : RES_PARERR;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    const FatfsGlueSlot* slot = slot_of(pdrv);
    return slot ? slot->driver->ioctl(slot->lun, cmd, buff) : RES_PARERR;
}

// Packed local time: year since 1980 in bits 31-25, month, day, hours, minutes, seconds / 2.
DWORD get_fattime(void) {
    DateTimeMs now = vela_hal_rtc_get_datetime();
    const DateTime* dt = &now.dt;
    // An earlier year would wrap in the unsigned subtraction, so it is stored as 1980.
    uint32_t year = dt->date.year >= 1980 ? dt->date.year - 1980U : 0U;
    // For 2024-05-17 10:30:45 the fields are 44, 5, 17, 10, 30 and 22: an odd second is rounded
    // down.
    return (DWORD)((year << 25) | ((uint32_t)dt->date.month << 21) |
                   ((uint32_t)dt->date.dayofmonth << 16) | ((uint32_t)dt->time.hour << 11) |
                   ((uint32_t)dt->time.minute << 5) | ((uint32_t)dt->time.second >> 1));
}
