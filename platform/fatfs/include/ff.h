/* FAT12/16/32 and exFAT file system: volumes, files and directories on a block device.
 *
 * Contract:
 * - Volumes are "0:" and "1:" (a path without a drive is volume 0); VolToPart maps them to
 *   partitions 1 and 2 of physical drive 0 (MBR). A drive without a partition table is one
 *   volume, "0:".
 * - Strings are UTF-8; names are long names, matched without regard to case.
 * - Objects (FATFS, FIL, DIR) belong to the caller; they are valid from a successful
 *   f_mount / f_open / f_opendir until the matching unmount / close. An object that was not
 *   opened, or whose volume was remounted, gives FR_INVALID_OBJECT.
 * - Nothing on the disk is trusted: a structure that is out of range (a cluster chain that
 *   loops or leaves the volume, an impossible size, a bad boot sector or partition table)
 *   gives FR_NO_FILESYSTEM at mount or FR_INT_ERR later, and no sector outside the volume is
 *   ever written. An operation that would free a damaged chain (f_unlink, f_truncate, f_open
 *   replacing a file) gives FR_INT_ERR and changes nothing.
 * - f_write on a full volume writes what fits and returns FR_OK with the short count; a call
 *   that can write nothing at all returns FR_DENIED.
 * - f_lseek past the end of a file opened for writing grows it; the bytes of the gap read as
 *   zero, whatever the clusters held before. A write past them zeroes them on the disk first;
 *   so does closing a FAT file, while an exFAT file keeps its valid data length short of its
 *   size instead.
 * - f_fdisk starts the first partition at sector 2048 and each further one at the next 1 MiB
 *   boundary; a size of up to 100 is a percentage of the drive; a partition that does not fit
 *   ends at the drive's end. f_mkfs sets the partition's type byte to match the format.
 * - f_mkfs with FM_ANY makes FAT12/16 or FAT32 below 32 GiB and exFAT from there.
 * - A volume carries its dirty mark (exFAT VolumeDirty, the FAT16/32 bit in FAT entry 1) from
 *   the first change until no file is open for writing and the change is synced. Mounting a
 *   volume that carries it recounts the free clusters and frees the clusters no entry owns
 *   (see ff_check.h); f_mount with FF_MOUNT_READONLY writes nothing and refuses changes.
 * - Not thread-safe: one thread owns all volumes. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ffconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef uint16_t WCHAR;
typedef char TCHAR;
typedef DWORD LBA_t;   /* sector number: 2 TiB drives at most */
typedef QWORD FSIZE_t; /* file size and position */

typedef enum {
    FR_OK = 0,              /* done */
    FR_DISK_ERR,            /* the disk layer failed */
    FR_INT_ERR,             /* a structure on the disk is inconsistent */
    FR_NOT_READY,           /* the drive is not ready */
    FR_NO_FILE,             /* no such file */
    FR_NO_PATH,             /* no such folder */
    FR_INVALID_NAME,        /* the path is malformed */
    FR_DENIED,              /* refused: directory full, volume full, read-only, not empty */
    FR_EXIST,               /* the name exists already */
    FR_INVALID_OBJECT,      /* the object is not open */
    FR_WRITE_PROTECTED,     /* the drive is write protected */
    FR_INVALID_DRIVE,       /* no such volume */
    FR_NOT_ENABLED,         /* the volume is not mounted */
    FR_NO_FILESYSTEM,       /* no valid FAT or exFAT volume */
    FR_MKFS_ABORTED,        /* the format is impossible with these parameters */
    FR_TIMEOUT,             /* (unused) */
    FR_LOCKED,              /* (unused) */
    FR_NOT_ENOUGH_CORE,     /* (unused) */
    FR_TOO_MANY_OPEN_FILES, /* (unused) */
    FR_INVALID_PARAMETER    /* a bad argument */
} FRESULT;

/* Open modes */
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

/* f_mkfs formats */
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08 /* no partition table: the volume starts at sector 0 */

/* FATFS.fs_type */
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

/* Attributes */
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

typedef struct {
    BYTE pd; /* physical drive */
    BYTE pt; /* partition 1-4 of its MBR, 0 for the first volume found */
} PARTITION;
extern const PARTITION VolToPart[FF_VOLUMES]; /* defined by the file system: {0,1}, {0,2} */

typedef struct FATFS {
    BYTE fs_type; /* 0 when not mounted, else FS_* */
    BYTE pdrv;
    BYTE ldrv;
    BYTE n_fats;
    BYTE wflag;     /* win holds unwritten data */
    BYTE fsi_flag;  /* bit 7: no FSInfo; bit 0: FSInfo to be written */
    BYTE mark;      /* FF_MARK_*: the dirty mark on the disk, and how the volume was mounted */
    WORD n_writers; /* files open for writing: the volume is not clean while there are any */
    WORD id;        /* mount id: objects of an earlier mount are refused */
    WORD n_rootdir;
    WORD csize; /* sectors per cluster */
    DWORD last_clst;
    DWORD free_clst; /* 0xFFFFFFFF when not known */
    DWORD n_fatent;  /* clusters + 2 */
    DWORD fsize;     /* sectors per FAT */
    LBA_t volbase;
    LBA_t volsize;
    LBA_t fatbase;
    LBA_t dirbase; /* sector of a FAT12/16 root, cluster of a FAT32/exFAT root */
    LBA_t database;
    LBA_t bitbase; /* exFAT allocation bitmap */
    LBA_t winsect;
    DWORD bitsize; /* exFAT bitmap bytes */
    WORD* upcase;  /* exFAT: (from, to) pairs of the volume's up-case table, sorted */
    UINT n_upcase;
    WCHAR lfnbuf[FF_MAX_LFN + 1];
    BYTE dirbuf[20 * 32]; /* one exFAT entry set */
    BYTE win[FF_MAX_SS];
} FATFS;

/* What an open file or directory is (internal) */
typedef struct {
    FATFS* fs;
    WORD id;
    BYTE attr;
    BYTE stat; /* exFAT: 2 = contiguous, no FAT chain */
    DWORD sclust;
    FSIZE_t objsize;
    /* exFAT: where its entry set lives */
    DWORD c_scl;
    DWORD c_size;
    DWORD c_ofs;
    BYTE c_stat;
} FFOBJID;

typedef struct {
    FFOBJID obj;
    BYTE flag;
    BYTE err;
    BYTE chain_checked; /* its chain was found free of loops */
    FSIZE_t fptr;
    FSIZE_t valid; /* bytes beyond this were never written: they read as zero */
    DWORD clust;
    LBA_t sect; /* sector held in buf, 0 for none */
    LBA_t dir_sect;
    WORD dir_ofs;
    BYTE buf[FF_MAX_SS];
} FIL;

typedef struct {
    FFOBJID obj;
    DWORD dptr; /* byte offset of the current entry */
    DWORD clust;
    LBA_t sect;
    BYTE* dir;
    DWORD blk_ofs;      /* offset of the current entry's first entry (long name or set) */
    BYTE chain_checked; /* since the walk started */
    BYTE fn[12];
} DIR;

typedef struct {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[FF_SFN_BUF + 1];
    TCHAR fname[FF_LFN_BUF + 1];
} FILINFO;

typedef struct {
    BYTE fmt;      /* FM_* */
    BYTE n_fat;    /* 1 or 2 */
    UINT align;    /* data area alignment in sectors, 0 for the default */
    UINT n_root;   /* FAT12/16 root entries, 0 for 512 */
    DWORD au_size; /* cluster size in bytes, 0 for the default */
} MKFS_PARM;

/* f_mount opt: 0 mounts at first use, 1 at once, FF_MOUNT_READONLY at once and read-only */
#define FF_MOUNT_READONLY 2
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno); /* fno NULL rewinds; an empty fname is the end */
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn); /* label: 34 bytes */
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

#define f_size(fp) ((fp)->obj.objsize)
#define f_tell(fp) ((fp)->fptr)
#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)

/* Supplied by the platform: the time stamp of new and changed entries,
 * bits 31-25 year - 1980, 24-21 month, 20-16 day, 15-11 hour, 10-5 minute, 4-0 second / 2. */
DWORD get_fattime(void);

#ifdef __cplusplus
}
#endif
