/* Internals shared by the file system's parts: byte order, the sector window, the FAT and the
 * exFAT bitmap, names and directories. Every value read from the disk is checked here before it
 * is used as a sector or cluster number. */
#pragma once

#include <stdlib.h>
#include <string.h>

#include "diskio.h"
#include "ff.h"

static inline WORD ld16(const BYTE* p) {
    return (WORD)(p[0] | p[1] << 8);
}
static inline DWORD ld32(const BYTE* p) {
    return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24;
}
static inline QWORD ld64(const BYTE* p) {
    return ld32(p) | (QWORD)ld32(p + 4) << 32;
}
static inline void st16(BYTE* p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
static inline void st32(BYTE* p, DWORD v) {
    st16(p, (WORD)v);
    st16(p + 2, (WORD)(v >> 16));
}
static inline void st64(BYTE* p, QWORD v) {
    st32(p, (DWORD)v);
    st32(p + 4, (DWORD)(v >> 32));
}

#define SS 512u
#define SZDIRE 32u
#define DDEM 0xE5 /* deleted FAT entry */
#define FAT_EOC 0x0FFFFFFFu
#define MAX_DIR_FAT 0x200000u     /* a FAT directory holds at most 65536 entries */
#define MAX_DIR_EXFAT 0x10000000u /* and an exFAT one 256 MiB */
/* cluster counts from which a volume is FAT16, and FAT32 */
#define MAX_FAT12 0xFF5u
#define MAX_FAT16 0xFFF5u
#define MAX_FAT32 0x0FFFFFF5u
#define MAX_EXFAT 0x7FFFFFFDu

/* exFAT entry types */
#define ET_BITMAP 0x81
#define ET_UPCASE 0x82
#define ET_VLABEL 0x83
#define ET_FILEDIR 0x85
#define ET_STREAM 0xC0
#define ET_FILENAME 0xC1

/* FAT entry offsets */
#define DIR_Name 0
#define DIR_Attr 11
#define DIR_NTres 12
#define DIR_CrtTime 14
#define DIR_CrtDate 16
#define DIR_LstAccDate 18
#define DIR_FstClusHI 20
#define DIR_ModTime 22
#define DIR_ModDate 24
#define DIR_FstClusLO 26
#define DIR_FileSize 28
#define LDIR_Ord 0
#define LDIR_Attr 11
#define LDIR_Type 12
#define LDIR_Chksum 13
#define LDIR_FstClusLO 26
#define AM_LFN 0x0F
#define AM_VOL 0x08
#define LLEF 0x40

/* exFAT entry set offsets */
#define XDIR_Type 0
#define XDIR_NumSec 1
#define XDIR_SetSum 2
#define XDIR_Attr 4
#define XDIR_CrtTime 8
#define XDIR_ModTime 12
#define XDIR_AccTime 16
#define XDIR_CrtTime10 20
#define XDIR_ModTime10 21
#define XDIR_CrtTZ 22
#define XDIR_ModTZ 23
#define XDIR_AccTZ 24
#define XDIR_GenFlags 33
#define XDIR_NumName 35
#define XDIR_NameHash 36
#define XDIR_ValidFileSize 40
#define XDIR_FstClus 52
#define XDIR_FileSize 56

/* fn[11] flags of a parsed name */
#define NS_LOSS 0x01 /* the short name lost characters: a numeric tail is needed */
#define NS_LFN 0x02  /* a long name entry is needed */
#define NS_LAST 0x04 /* the last component of the path */
#define NS_BODY 0x08 /* body is lower case */
#define NS_EXT 0x10  /* extension is lower case */
#define NS_DOT 0x20  /* "." or ".." */
#define NS_NONAME 0x80

extern FATFS* ff_volumes[FF_VOLUMES];

/* Sector I/O, refused outside the volume */
FRESULT ff_disk_read(FATFS* fs, BYTE* buf, LBA_t sect, UINT count);
FRESULT ff_disk_write(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count);
FRESULT ff_sync_window(FATFS* fs);
FRESULT ff_move_window(FATFS* fs, LBA_t sect);
FRESULT ff_sync_fs(FATFS* fs);

LBA_t ff_clst2sect(const FATFS* fs, DWORD clst); /* 0 when not a data cluster */
static inline DWORD ff_csize_bytes(const FATFS* fs) {
    return (DWORD)fs->csize * SS;
}

/* FAT entries; for exFAT the raw 32-bit value */
FRESULT ff_get_fat(FATFS* fs, DWORD clst, DWORD* val);
FRESULT ff_put_fat(FATFS* fs, DWORD clst, DWORD val);
/* The cluster after clst in obj's chain; 0 at the end. A free, reserved or out-of-range link is
 * FR_INT_ERR. */
FRESULT ff_next_cluster(FFOBJID* obj, DWORD clst, DWORD* next);
/* Allocate a cluster after clst (0: start a chain); FR_DENIED when the volume is full. */
FRESULT ff_create_chain(FFOBJID* obj, DWORD clst, DWORD* ncl);
/* Free the chain from clst; pclst (if not 0) becomes the end of the remaining chain. For a
 * contiguous exFAT object obj->objsize must still be the size before the cut. */
FRESULT ff_remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst);
FRESULT ff_count_free(FATFS* fs);
/* Chains that may be damaged (ff_chain.cpp); a contiguous exFAT object has none to check.
 * ff_check_chain: the chain from clst is whole up to an end mark, else FR_INT_ERR (a broken link
 * or a loop); nothing is changed. Run before freeing a chain, so that a damaged one stays as it
 * was. ff_next_checked: ff_next_cluster for a walk from obj's start that must not come back to a
 * cluster it passed (FR_INT_ERR); *checked, cleared when the walk starts, records that obj's
 * chain was found free of loops. */
FRESULT ff_check_chain(FFOBJID* obj, DWORD clst);
FRESULT ff_next_checked(FFOBJID* obj, DWORD clst, DWORD* next, BYTE* checked);
/* Check an object's start and size against the volume */
FRESULT ff_check_object(FFOBJID* obj);

/* Volume lookup from a path ("0:", "1:" or none); mounts on first use. Advances *path. */
FRESULT ff_find_volume(const TCHAR** path, FATFS** rfs, BYTE write);
FRESULT ff_validate(FFOBJID* obj, FATFS** rfs);

/* Names */
DWORD ff_utf8_decode(const TCHAR** p); /* next code point, 0xFFFFFFFF for a bad sequence */
UINT ff_utf16_to_utf8(const WCHAR* src, UINT n, TCHAR* dst, UINT room); /* 0: does not fit */
WCHAR ff_wtoupper(WCHAR c);
WCHAR ff_xtoupper(const FATFS* fs, WCHAR c);
BYTE ff_sum_sfn(const BYTE* sfn);
WORD ff_xdir_sum(const BYTE* set, UINT bytes);
WORD ff_xname_sum(const FATFS* fs, const WCHAR* name);
DWORD ff_xsum32(DWORD sum, BYTE b);

/* Directories */
FRESULT ff_dir_sdi(DIR* dp, DWORD ofs);
FRESULT ff_dir_next(DIR* dp, int stretch);
FRESULT ff_follow_path(DIR* dp, const TCHAR* path);
/* The next file or folder (vol 0) or volume label (vol 1) at or after dp; FR_NO_FILE at the end */
FRESULT ff_dir_read(DIR* dp, int vol);
FRESULT ff_dir_alloc(DIR* dp, UINT n); /* n free entries in a row; dp left on the first */
FRESULT ff_dir_register(DIR* dp);
FRESULT ff_dir_remove(DIR* dp);
FRESULT ff_load_xdir(DIR* dp);
FRESULT ff_store_xdir(DIR* dp);
FRESULT ff_load_obj_xdir(DIR* dp, const FFOBJID* obj);
void ff_init_alloc_info(FATFS* fs, FFOBJID* obj);
DWORD ff_ld_clust(const FATFS* fs, const BYTE* dir);
void ff_st_clust(FATFS* fs, BYTE* dir, DWORD clst);
FRESULT ff_dir_clear(FATFS* fs, DWORD clst);
void ff_get_fileinfo(DIR* dp, FILINFO* fno);

/* The dirty mark (ff_mark.cpp). FATFS.mark bits: */
#define FF_MARK_SET 0x01  /* the mark is on the disk */
#define FF_MARK_HOLD 0x02 /* damage that was not mended: the mark stays until the next mount */
#define FF_MARK_RO 0x04   /* mounted read-only */
/* Reads the mark of a volume just mounted into fs->mark */
FRESULT ff_mark_load(FATFS* fs);
/* Puts the mark on the disk before the first change; nothing for FAT12, which has none */
FRESULT ff_mark_dirty(FATFS* fs);
/* Takes it off when no file is open for writing and nothing holds it; the window is synced */
FRESULT ff_mark_settle(FATFS* fs);
/* Writes the window and FSInfo without touching the mark (inside an operation) */
FRESULT ff_flush_fs(FATFS* fs);
/* The mount of a dirty volume: frees what no entry owns (ff_check.cpp) */
FRESULT ff_recover(FATFS* fs);
