/* The volume's dirty mark: exFAT VolumeFlags.VolumeDirty in the main boot sector (outside the
 * boot checksum, so only that byte changes; the backup boot region is left alone), and the
 * clean-shutdown bit of FAT entry 1 in every FAT copy on FAT16/32. It goes on the disk before
 * the first change and comes off once nothing is open for writing and every change is on the
 * disk, so a power cut in between leaves a mark that the next mount sees. */
#include "ff_internal.h"

#define EXFAT_FLAGS 106
#define EXFAT_DIRTY 0x0002u
#define FAT16_CLEAN 0x8000u
#define FAT32_CLEAN 0x08000000u

static LBA_t mark_sector(const FATFS* fs) {
    return fs->fs_type == FS_EXFAT ? fs->volbase : fs->fatbase;
}

static int window_dirty(const FATFS* fs) {
    const BYTE* w = fs->win;
    switch (fs->fs_type) {
    case FS_EXFAT:
        return (ld16(w + EXFAT_FLAGS) & EXFAT_DIRTY) != 0;
    case FS_FAT16:
        return !(ld16(w + 2) & FAT16_CLEAN);
    case FS_FAT32:
        return !(ld32(w + 4) & FAT32_CLEAN);
    }
    return 0;
}

static FRESULT write_mark(FATFS* fs, int dirty) {
    FRESULT res = ff_move_window(fs, mark_sector(fs));
    if (res != FR_OK)
        return res;
    BYTE* w = fs->win;
    switch (fs->fs_type) {
    case FS_EXFAT: {
        WORD f = ld16(w + EXFAT_FLAGS);
        st16(w + EXFAT_FLAGS, (WORD)(dirty ? f | EXFAT_DIRTY : f & ~EXFAT_DIRTY));
        break;
    }
    case FS_FAT16: {
        WORD v = ld16(w + 2);
        st16(w + 2, (WORD)(dirty ? v & ~FAT16_CLEAN : v | FAT16_CLEAN));
        break;
    }
    case FS_FAT32: {
        DWORD v = ld32(w + 4);
        st32(w + 4, dirty ? v & ~FAT32_CLEAN : v | FAT32_CLEAN);
        break;
    }
    }
    if (dirty || fs->fs_type == FS_EXFAT || fs->n_fats < 2) {
        fs->wflag = 1;
        res = ff_sync_window(fs); /* the first FAT first: a cut before the copy leaves it dirty */
    } else {
        /* the copy first, so that a cut in between still leaves the first FAT dirty */
        res = ff_disk_write(fs, w, fs->winsect + fs->fsize, 1);
        if (res == FR_OK)
            res = ff_disk_write(fs, w, fs->winsect, 1);
        fs->wflag = res != FR_OK;
    }
    if (res != FR_OK)
        return res;
    /* the mark must be on the medium before the changes it covers */
    return disk_ioctl(fs->pdrv, CTRL_SYNC, 0) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT ff_mark_load(FATFS* fs) {
    fs->mark &= FF_MARK_RO;
    if (fs->fs_type == FS_FAT12)
        return FR_OK;
    FRESULT res = ff_move_window(fs, mark_sector(fs));
    if (res == FR_OK && window_dirty(fs))
        fs->mark |= FF_MARK_SET;
    return res;
}

FRESULT ff_mark_dirty(FATFS* fs) {
    if ((fs->mark & FF_MARK_SET) || fs->fs_type == FS_FAT12)
        return FR_OK;
    FRESULT res = write_mark(fs, 1);
    if (res == FR_OK)
        fs->mark |= FF_MARK_SET;
    return res;
}

FRESULT ff_mark_settle(FATFS* fs) {
    if (fs->n_writers || (fs->mark & (FF_MARK_SET | FF_MARK_HOLD | FF_MARK_RO)) != FF_MARK_SET)
        return FR_OK;
    FRESULT res = write_mark(fs, 0);
    if (res == FR_OK)
        fs->mark &= (BYTE)~FF_MARK_SET;
    return res;
}
