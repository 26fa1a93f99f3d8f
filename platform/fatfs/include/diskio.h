/* The disk layer the file system calls: supplied by the platform glue for each physical drive.
 * Sectors are 512 bytes and absolute on the drive; reads and writes of several sectors come as
 * one call. Called only from the thread that owns the file system. */
#pragma once

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;

typedef enum {
    RES_OK = 0, /* done */
    RES_ERROR,  /* read or write failed */
    RES_WRPRT,  /* write protected */
    RES_NOTRDY, /* drive not ready */
    RES_PARERR  /* bad command or argument */
} DRESULT;

/* Status bits */
#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

/* disk_ioctl commands */
#define CTRL_SYNC 0        /* finish pending writes */
#define GET_SECTOR_COUNT 1 /* LBA_t: sectors on the drive */
#define GET_SECTOR_SIZE 2  /* WORD: bytes per sector */
#define GET_BLOCK_SIZE 3   /* DWORD: erase block, in sectors */
#define CTRL_TRIM 4

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

#ifdef __cplusplus
}
#endif
