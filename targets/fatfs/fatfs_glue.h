/* The file-system library's disk layer on the device: disk drivers are linked in order, each
 * getting the next drive string ("0:/", "1:/"), and the library's disk_* calls for a physical
 * drive go to the driver linked in that slot. Also the library's clock (get_fattime, from the
 * RTC). Storage thread only: linking happens at its start, disk calls come from its requests. */
#pragma once

#include <diskio.h>
#include <ff.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FATFS_GLUE_MAX_DRIVES 2

typedef struct {
    DSTATUS (*initialize)(BYTE lun);
    DSTATUS (*status)(BYTE lun);
    DRESULT (*read)(BYTE lun, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*write)(BYTE lun, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*ioctl)(BYTE lun, BYTE cmd, void* buff);
} FatfsGlueDriver;

/* Links driver with its logical unit into the next slot and writes the slot's drive string
 * (4 bytes with the terminator) to path; false when both slots are taken. */
bool fatfs_glue_link_driver(const FatfsGlueDriver* driver, char* path, uint8_t lun);

#ifdef __cplusplus
}
#endif
