/* Volumes: the sector window, FAT and bitmap access, cluster chains, and the mount with every
 * check of the partition table and boot sector. */
#include "ff_internal.h"

// Turns paths and object handles into a mounted volume and carries its disk traffic.
// ff_find_volume mounts on first use: mount_volume picks a partition, check_vbr classifies its
// boot sector, and mount_fat or mount_exfat checks the layout before filling FATFS. From then on
// FAT, bitmap and directory sectors share the one buffer fs->win, so ff_move_window may replace
// what an earlier pointer into it showed. Code that changes the window sets wflag, and the change
// reaches the disk at the next move or sync. A changing operation must pass through ff_find_volume
// with write set, so that the dirty mark goes out first.
FATFS* ff_volumes[FF_VOLUMES];
// Last id handed to a mounted volume; ff_validate compares it with the id kept in an object.
static WORD mount_id;

// Both volumes lie on drive 0: volume 0 is its first partition and volume 1 its second.
extern "C" const PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

/* A transfer that fails while the volume is being changed may leave the change half done: the
 * dirty mark then stays for the next mount to sweep. */
static FRESULT transfer_failed(FATFS* fs) {
    // A failed read counts as well, since an operation may stop halfway on it. While no mark is
    // set no change is under way, and nothing needs holding.
    if (fs->mark & FF_MARK_SET)
        fs->mark |= FF_MARK_HOLD;
    return FR_DISK_ERR;
}

FRESULT ff_disk_read(FATFS* fs, BYTE* buf, LBA_t sect, UINT count) {
    // The bound is written as a subtraction so that a large sector number cannot wrap past it.
    // With volbase 100, volsize 50 and count 8, the offset may be at most 42, so the last transfer
    // allowed covers sectors 142 to 149.
    if (sect < fs->volbase || count > fs->volsize || sect - fs->volbase > fs->volsize - count)
        return FR_INT_ERR;
    return disk_read(fs->pdrv, buf, sect, count) == RES_OK ? FR_OK : transfer_failed(fs);
}

FRESULT ff_disk_write(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count) {
    if (sect < fs->volbase || count > fs->volsize || sect - fs->volbase > fs->volsize - count)
        return FR_INT_ERR;
    return disk_write(fs->pdrv, buf, sect, count) == RES_OK ? FR_OK : transfer_failed(fs);
}

// Writes the window back if it was changed. Code that alters a FAT sector only has to set wflag;
// the second copy is looked after here.
FRESULT ff_sync_window(FATFS* fs) {
    if (!fs->wflag)
        return FR_OK;
    FRESULT res = ff_disk_write(fs, fs->win, fs->winsect, 1);
    if (res != FR_OK)
        return res;
    fs->wflag = 0;
    /* keep the second FAT a copy of the first */
    if (fs->n_fats == 2 && fs->winsect >= fs->fatbase && fs->winsect - fs->fatbase < fs->fsize)
        return ff_disk_write(fs, fs->win, fs->winsect + fs->fsize, 1);
    return FR_OK;
}

// Makes sect the window's content, writing a changed window back first. If that write is refused
// the move is given up, so the pending change is not overwritten by the new sector.
FRESULT ff_move_window(FATFS* fs, LBA_t sect) {
    if (sect == fs->winsect)
        return FR_OK;
    FRESULT res = ff_sync_window(fs);
    if (res != FR_OK)
        return res;
    res = ff_disk_read(fs, fs->win, sect, 1);
    // After a failed read the buffer holds no known sector. The impossible number makes the next
    // move read again instead of taking the buffer as valid.
    fs->winsect = res == FR_OK ? sect : (LBA_t)0xFFFFFFFF;
    return res;
}

FRESULT ff_flush_fs(FATFS* fs) {
    FRESULT res = ff_sync_window(fs);
    if (res != FR_OK)
        return res;
    // Bit 0 says that the free count or the last cluster changed, and bit 7 that this volume has
    // no usable FSInfo sector. Only 1 in the masked value, changed and usable, leads to a write.
    if (fs->fs_type == FS_FAT32 && (fs->fsi_flag & 0x81) == 1) {
        // FSInfo is built in the window itself, which is why the window had to be synced above.
        // winsect is then set to the sector it now mirrors, or a later move would take it for the
        // old one.
        memset(fs->win, 0, SS);
        st32(fs->win + 0, 0x41615252);
        st32(fs->win + 484, 0x61417272);
        st32(fs->win + 488, fs->free_clst);
        st32(fs->win + 492, fs->last_clst);
        st32(fs->win + 508, 0xAA550000);
        fs->winsect = fs->volbase + 1;
        res = ff_disk_write(fs, fs->win, fs->winsect, 1);
        if (res != FR_OK)
            return res;
        fs->fsi_flag &= (BYTE)~1;
    }
    // Asks the drive to finish its own pending writes, so that success here means the data is on
    // the medium.
    return disk_ioctl(fs->pdrv, CTRL_SYNC, 0) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// The mark may come off only after everything it covers has been flushed, so a failed flush leaves
// it in place.
FRESULT ff_sync_fs(FATFS* fs) {
    FRESULT res = ff_flush_fs(fs);
    return res == FR_OK ? ff_mark_settle(fs) : res;
}

// Cluster numbers start at 2, the first cluster of the data area. With csize 8, cluster 5 starts
// at database + 24.
LBA_t ff_clst2sect(const FATFS* fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent)
        return 0;
    return fs->database + (LBA_t)fs->csize * (clst - 2);
}

// Reads one FAT entry through the window and leaves it to the caller to judge the value: end marks
// and bad links are returned as they are.
FRESULT ff_get_fat(FATFS* fs, DWORD clst, DWORD* val) {
    if (clst < 2 || clst >= fs->n_fatent)
        return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // FAT12 packs two entries into three bytes, so an entry starts at one and a half times its
        // number. Cluster 341 starts at byte 511 and ends in byte 512, the next sector; this is
        // why the window is moved again for the second byte.
        DWORD bc = clst + clst / 2;
        if ((res = ff_move_window(fs, fs->fatbase + bc / SS)) != FR_OK)
            return res;
        WORD w = fs->win[bc % SS];
        bc++;
        if ((res = ff_move_window(fs, fs->fatbase + bc / SS)) != FR_OK)
            return res;
        w |= (WORD)(fs->win[bc % SS] << 8);
        *val = (clst & 1) ? (DWORD)(w >> 4) : (DWORD)(w & 0xFFF);
        return FR_OK;
    }
    case FS_FAT16:
        if ((res = ff_move_window(fs, fs->fatbase + clst / (SS / 2))) != FR_OK)
            return res;
        *val = ld16(fs->win + clst * 2 % SS);
        return FR_OK;
    case FS_FAT32:
    case FS_EXFAT:
        if ((res = ff_move_window(fs, fs->fatbase + clst / (SS / 4))) != FR_OK)
            return res;
        *val = ld32(fs->win + clst * 4 % SS);
        // Only 28 bits of a FAT32 entry are the link; the top four are reserved and must not reach
        // the comparisons.
        if (fs->fs_type == FS_FAT32)
            *val &= 0x0FFFFFFF;
        return FR_OK;
    }
    return FR_INT_ERR;
}

FRESULT ff_put_fat(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent)
        return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        DWORD bc = clst + clst / 2;
        if ((res = ff_move_window(fs, fs->fatbase + bc / SS)) != FR_OK)
            return res;
        // Each FAT12 entry shares a byte with its neighbour, whose half must survive. Writing
        // 0xABC to an odd cluster puts C into the high half of the first byte and 0xAB into the
        // second; for an even cluster the first byte is 0xBC and the low half of the second is A.
        BYTE* p = fs->win + bc % SS;
        *p = (clst & 1) ? (BYTE)((*p & 0x0F) | (val << 4 & 0xF0)) : (BYTE)val;
        // Set before the move below, which may leave this sector and must write the first half
        // out.
        fs->wflag = 1;
        bc++;
        if ((res = ff_move_window(fs, fs->fatbase + bc / SS)) != FR_OK)
            return res;
        p = fs->win + bc % SS;
        *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | (val >> 8 & 0x0F));
        fs->wflag = 1;
        return FR_OK;
    }
    case FS_FAT16:
        if ((res = ff_move_window(fs, fs->fatbase + clst / (SS / 2))) != FR_OK)
            return res;
        st16(fs->win + clst * 2 % SS, (WORD)val);
        fs->wflag = 1;
        return FR_OK;
    case FS_FAT32:
    case FS_EXFAT: {
        if ((res = ff_move_window(fs, fs->fatbase + clst / (SS / 4))) != FR_OK)
            return res;
        BYTE* p = fs->win + clst * 4 % SS;
        // The reserved top four bits of a FAT32 entry keep the value they had on the disk.
        if (fs->fs_type == FS_FAT32)
            val = (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000);
        st32(p, val);
        fs->wflag = 1;
        return FR_OK;
    }
    }
    return FR_INT_ERR;
}

/* First value of a FAT that marks the end of a chain */
static DWORD eoc_mark(const FATFS* fs) {
    // Values from this one up to the entry's full width all end a chain, so callers compare with
    // >= and not with the single value that this code writes.
    switch (fs->fs_type) {
    case FS_FAT12:
        return 0xFF8;
    case FS_FAT16:
        return 0xFFF8;
    case FS_FAT32:
        return 0x0FFFFFF8;
    default:
        return 0xFFFFFFF8;
    }
}

// Clusters needed for objsize, rounded up: with 4096-byte clusters a size of 4097 gives 2, and a
// size of 0 gives 0.
static DWORD object_clusters(const FFOBJID* obj) {
    DWORD cs = ff_csize_bytes(obj->fs);
    return (DWORD)((obj->objsize + cs - 1) / cs);
}

FRESULT ff_check_object(FFOBJID* obj) {
    FATFS* fs = obj->fs;
    QWORD max = (QWORD)(fs->n_fatent - 2) * ff_csize_bytes(fs);
    // Start 0 means that no cluster is allocated. That is right for an empty file, and a directory
    // may have it whatever its size.
    if (obj->sclust == 0)
        return obj->objsize == 0 || (obj->attr & AM_DIR) ? FR_OK : FR_INT_ERR;
    if (obj->sclust < 2 || obj->sclust >= fs->n_fatent || obj->objsize > max)
        return FR_INT_ERR;
    // A contiguous object has no links to run into, so its whole run must fit before the end of
    // the volume. With n_fatent 100 and start 98 there is room for two clusters.
    if (obj->stat == 2 && object_clusters(obj) > fs->n_fatent - obj->sclust)
        return FR_INT_ERR;
    return FR_OK;
}

FRESULT ff_next_cluster(FFOBJID* obj, DWORD clst, DWORD* next) {
    FATFS* fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent)
        return FR_INT_ERR;
    // A contiguous object's FAT entries are not maintained, so the next cluster is worked out from
    // start and size. A run of 3 from cluster 10 gives 11 after 10, 12 after 11, and 0 after 12.
    if (fs->fs_type == FS_EXFAT && obj->stat == 2) {
        DWORD n = object_clusters(obj);
        *next = clst - obj->sclust + 1 < n ? clst + 1 : 0;
        return FR_OK;
    }
    DWORD v;
    FRESULT res = ff_get_fat(fs, clst, &v);
    if (res != FR_OK)
        return res;
    // End marks must be tested before the range check, because they too lie above n_fatent and
    // would be taken for broken links.
    if (v >= eoc_mark(fs)) {
        *next = 0;
        return FR_OK;
    }
    if (v < 2 || v >= fs->n_fatent)
        return FR_INT_ERR;
    *next = v;
    return FR_OK;
}

/* exFAT bitmap: bit of clst */
static FRESULT bitmap_get(FATFS* fs, DWORD clst, int* bit) {
    // Cluster 2 is bit 0 of the bitmap. Cluster 4099 is bit 4097: byte 512, so the second sector,
    // its first byte, bit 1. The sector is addressed directly from bitbase, which works because
    // the mount accepts only a contiguous bitmap.
    DWORD i = clst - 2;
    FRESULT res = ff_move_window(fs, fs->bitbase + i / 8 / SS);
    if (res == FR_OK)
        *bit = fs->win[i / 8 % SS] >> (i % 8) & 1;
    return res;
}

// Changes the bit in the window only. The caller adjusts the free count and, where the object has
// a FAT chain, its entries.
static FRESULT bitmap_set(FATFS* fs, DWORD clst, int on) {
    DWORD i = clst - 2;
    FRESULT res = ff_move_window(fs, fs->bitbase + i / 8 / SS);
    if (res != FR_OK)
        return res;
    BYTE* p = fs->win + i / 8 % SS;
    BYTE m = (BYTE)(1u << (i % 8));
    *p = on ? (BYTE)(*p | m) : (BYTE)(*p & ~m);
    fs->wflag = 1;
    return FR_OK;
}

// On exFAT the bitmap alone tells whether a cluster is in use, since a contiguous object may leave
// its FAT entries unwritten. On the other types a zero FAT entry means free.
static FRESULT cluster_free(FATFS* fs, DWORD clst, int* is_free) {
    if (fs->fs_type == FS_EXFAT) {
        int bit;
        FRESULT res = bitmap_get(fs, clst, &bit);
        *is_free = !bit;
        return res;
    }
    DWORD v;
    FRESULT res = ff_get_fat(fs, clst, &v);
    *is_free = v == 0;
    return res;
}

// Searches for a free cluster just behind clst, or behind the last one allocated for a new chain,
// which keeps files close to contiguous. The object's start cluster is not set here; the caller
// takes it from *ncl.
FRESULT ff_create_chain(FFOBJID* obj, DWORD clst, DWORD* ncl) {
    FATFS* fs = obj->fs;
    FRESULT res;
    if (fs->free_clst == 0)
        return FR_DENIED;
    DWORD scl = clst ? clst : fs->last_clst;
    // An unknown last_clst, 0xFFFFFFFF after a mount without FSInfo, ends here too. Starting from
    // 1 makes cluster 2 the first one tried.
    if (scl < 2 || scl >= fs->n_fatent)
        scl = 1;
    DWORD c = scl, found = 0;
    // The count makes the search try each data cluster once, wrapping from the end to cluster 2.
    // It ends at the starting cluster itself.
    for (DWORD n = 0; n < fs->n_fatent - 2; n++) {
        if (++c >= fs->n_fatent)
            c = 2;
        int is_free;
        if ((res = cluster_free(fs, c, &is_free)) != FR_OK)
            return res;
        if (is_free) {
            found = c;
            break;
        }
    }
    if (!found) {
        // The full search proved that nothing is free, so the next call can refuse at once.
        fs->free_clst = 0;
        return FR_DENIED;
    }
    if (fs->fs_type == FS_EXFAT) {
        if ((res = bitmap_set(fs, found, 1)) != FR_OK)
            return res;
        if (clst == 0) {
            obj->stat = 2; /* a new chain starts contiguous */
        } else if (obj->stat == 2 && found != clst + 1) {
            /* no longer contiguous: write the chain so far into the FAT */
            for (DWORD k = obj->sclust; k < clst; k++)
                if ((res = ff_put_fat(fs, k, k + 1)) != FR_OK)
                    return res;
            obj->stat = 0;
        }
        if (obj->stat != 2) {
            // The new cluster gets its end mark before the old end is linked to it, so a failure
            // between the two leaves no link to an entry without a valid value.
            if ((res = ff_put_fat(fs, found, 0xFFFFFFFF)) != FR_OK)
                return res;
            if (clst && (res = ff_put_fat(fs, clst, found)) != FR_OK)
                return res;
        }
    } else {
        if ((res = ff_put_fat(fs, found, FAT_EOC)) != FR_OK)
            return res;
        if (clst && (res = ff_put_fat(fs, clst, found)) != FR_OK)
            return res;
    }
    fs->last_clst = found;
    // A count above the number of data clusters means unknown and must stay so; counting it down
    // would end in a number that looks real.
    if (fs->free_clst <= fs->n_fatent - 2)
        fs->free_clst--;
    fs->fsi_flag |= 1;
    *ncl = found;
    return FR_OK;
}

FRESULT ff_remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst) {
    FATFS* fs = obj->fs;
    FRESULT res;
    if (clst < 2 || clst >= fs->n_fatent)
        return FR_INT_ERR;
    // A contiguous object needs no new end mark, because its length follows from its size.
    // Otherwise the part that remains is closed first, so that it no longer leads into clusters
    // about to be freed.
    if (pclst && (fs->fs_type != FS_EXFAT || obj->stat != 2)) {
        if ((res = ff_put_fat(fs, pclst, fs->fs_type == FS_EXFAT ? 0xFFFFFFFF : FAT_EOC)) != FR_OK)
            return res;
    }
    DWORD freed = 0;
    if (fs->fs_type == FS_EXFAT && obj->stat == 2) {
        // The end of the run comes from the size before the cut, as there is no chain to show it.
        // With start 10, three clusters and clst 11, clusters 11 and 12 are freed.
        DWORD end = obj->sclust + object_clusters(obj);
        if (end > fs->n_fatent)
            return FR_INT_ERR;
        for (DWORD c = clst; c < end; c++, freed++)
            if ((res = bitmap_set(fs, c, 0)) != FR_OK)
                return res;
    } else {
        for (DWORD n = 0;; n++) {
            if (n >= fs->n_fatent)
                return FR_INT_ERR; /* the chain loops */
            DWORD v;
            // The link has to be read before the entry is cleared, since it is the only way on to
            // the rest of the chain.
            if ((res = ff_get_fat(fs, clst, &v)) != FR_OK)
                return res;
            // A free or reserved value inside a chain means damage. A chain that leads back to a
            // cluster freed in this loop is caught here as well, because its entry is now zero.
            if (v == 0 || v == 1)
                return FR_INT_ERR;
            if ((res = ff_put_fat(fs, clst, 0)) != FR_OK)
                return res;
            if (fs->fs_type == FS_EXFAT && (res = bitmap_set(fs, clst, 0)) != FR_OK)
                return res;
            freed++;
            if (v >= eoc_mark(fs))
                break;
            if (v >= fs->n_fatent)
                return FR_INT_ERR;
            clst = v;
        }
    }
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst += freed;
        // A count that was too high on the disk could pass the number of data clusters and then
        // read as unknown, so it is capped.
        if (fs->free_clst > fs->n_fatent - 2)
            fs->free_clst = fs->n_fatent - 2;
    }
    fs->fsi_flag |= 1;
    return FR_OK;
}

// Counts the free clusters from the bitmap or the FAT, whichever decides on this type. It reads
// the whole of it, so callers do this only while the count is unknown.
FRESULT ff_count_free(FATFS* fs) {
    DWORD nfree = 0;
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        DWORD n = fs->n_fatent - 2;
        for (DWORD i = 0; i < n; i += 8) {
            // One bitmap sector covers 4096 clusters, so the window moves only at those steps.
            if (i % (SS * 8) == 0 && (res = ff_move_window(fs, fs->bitbase + i / 8 / SS)) != FR_OK)
                return res;
            BYTE b = fs->win[i / 8 % SS];
            // The last byte may be used in part: with 10 clusters the second byte counts for 2
            // bits, and the rest stand for no cluster.
            DWORD bits = n - i < 8 ? n - i : 8;
            if (b == 0) {
                nfree += bits; /* the common cases at a byte's cost */
                continue;
            }
            for (DWORD k = 0; k < bits; k++)
                if (!(b >> k & 1))
                    nfree++;
        }
    } else {
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v;
            if ((res = ff_get_fat(fs, c, &v)) != FR_OK)
                return res;
            if (v == 0)
                nfree++;
        }
    }
    fs->free_clst = nfree;
    fs->fsi_flag |= 1;
    return FR_OK;
}

/* ---- mount ---- */

enum { VBR_FAT, VBR_EXFAT, VBR_OTHER, VBR_NONE, VBR_ERROR };

static int check_vbr(FATFS* fs, LBA_t sect) {
    // Drops whatever the window held, so that a change left from an earlier mount is never written
    // to the medium now in the drive.
    fs->wflag = 0;
    fs->winsect = (LBA_t)0xFFFFFFFF;
    if (disk_read(fs->pdrv, fs->win, sect, 1) != RES_OK)
        return VBR_ERROR;
    fs->winsect = sect;
    const BYTE* b = fs->win;
    // Without the signature the sector is neither a boot sector nor a partition table, so the
    // caller stops there.
    if (ld16(b + 510) != 0xAA55)
        return VBR_NONE;
    if (!memcmp(b + 3, "EXFAT   ", 8))
        return VBR_EXFAT;
    if ((b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9 || b[0] == 0xE8) {
        if (!memcmp(b + 82, "FAT32   ", 8) || !memcmp(b + 54, "FAT", 3))
            return VBR_FAT;
        /* no type text: accept a plausible parameter block */
        BYTE cs = b[13];
        // A cluster size must be a power of two, which has no bit in common with the number below
        // it: 8 & 7 is 0, while 6 & 5 is 4.
        if (ld16(b + 11) == SS && cs && !(cs & (cs - 1)) && ld16(b + 14) &&
            (b[16] == 1 || b[16] == 2))
            return VBR_FAT;
    }
    return VBR_OTHER;
}

// Expects the boot sector in the window. The fields are read into locals and tested against each
// other before FATFS is filled, so the later sector arithmetic can rely on them.
static FRESULT mount_fat(FATFS* fs, LBA_t base, LBA_t limit) {
    const BYTE* b = fs->win;
    if (ld16(b + 11) != SS)
        return FR_NO_FILESYSTEM;
    BYTE cs = b[13];
    if (!cs || (cs & (cs - 1)))
        return FR_NO_FILESYSTEM;
    DWORD rsvd = ld16(b + 14);
    BYTE nfats = b[16];
    DWORD nroot = ld16(b + 17);
    // The 16-bit field holds the size of a small volume; when it is zero the 32-bit field counts.
    // The FAT size below works the same way.
    DWORD tot = ld16(b + 19) ? ld16(b + 19) : ld32(b + 32);
    DWORD fasize = ld16(b + 22) ? ld16(b + 22) : ld32(b + 36);
    // nroot must fill whole sectors of 16 entries, because the data area starts right behind the
    // root directory.
    if (!rsvd || (nfats != 1 && nfats != 2) || nroot % (SS / SZDIRE) || !fasize || !tot)
        return FR_NO_FILESYSTEM;
    if (tot > limit)
        return FR_NO_FILESYSTEM;
    // 64-bit sums, as two FATs of a forged or damaged size could wrap a 32-bit one and pass the
    // test below.
    QWORD sysect = (QWORD)rsvd + (QWORD)fasize * nfats + nroot / (SS / SZDIRE);
    if (sysect >= tot)
        return FR_NO_FILESYSTEM;
    DWORD nclst = (DWORD)((tot - sysect) / cs);
    if (!nclst || nclst > MAX_FAT32)
        return FR_NO_FILESYSTEM;
    // The width follows the cluster count alone: 4085 clusters are FAT16 and 65525 are FAT32, as
    // other systems format and check them (our own format stays clear of both counts).
    BYTE type = nclst < MAX_FAT12 ? FS_FAT12 : nclst < MAX_FAT16 ? FS_FAT16 : FS_FAT32;
    QWORD need;
    if (type == FS_FAT32) {
        if (nroot || ld16(b + 22) || ld16(b + 42))
            return FR_NO_FILESYSTEM;
        need = (QWORD)(nclst + 2) * 4;
    } else {
        if (!nroot)
            return FR_NO_FILESYSTEM;
        // Bytes the FAT needs for its entries, including the two reserved ones. FAT12 takes 3
        // bytes for 2 entries, rounded up: 5 entries need 8 bytes. A shorter FAT would send
        // lookups of high clusters into the sectors behind it.
        need = type == FS_FAT16 ? (QWORD)(nclst + 2) * 2 : ((QWORD)(nclst + 2) * 3 + 1) / 2;
    }
    if ((QWORD)fasize * SS < need)
        return FR_NO_FILESYSTEM;
    fs->fs_type = type;
    fs->csize = cs;
    fs->n_fats = nfats;
    fs->n_rootdir = (WORD)nroot;
    fs->n_fatent = nclst + 2;
    fs->fsize = fasize;
    fs->volbase = base;
    fs->volsize = tot;
    fs->fatbase = base + rsvd;
    fs->database = (LBA_t)(base + sysect);
    // All ones means unknown: f_getfree counts when it meets this, and ff_create_chain searches
    // from the start.
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    if (type == FS_FAT32) {
        DWORD root = ld32(b + 44);
        if (root < 2 || root >= fs->n_fatent)
            return FR_NO_FILESYSTEM;
        // On FAT32 dirbase is the root's cluster number; on FAT12 and FAT16 it is the sector where
        // the fixed root directory starts.
        fs->dirbase = root;
        // FSInfo is only a hint. If it cannot be read or lacks its signatures the mount goes on,
        // with the counts unknown and fsi_flag at 0x80, so that it is not written either.
        if (ld16(b + 48) == 1 && ff_move_window(fs, base + 1) == FR_OK &&
            ld32(fs->win) == 0x41615252 && ld32(fs->win + 484) == 0x61417272 &&
            ld32(fs->win + 508) == 0xAA550000) {
            fs->fsi_flag = 0;
            DWORD f = ld32(fs->win + 488), l = ld32(fs->win + 492);
            if (f <= nclst)
                fs->free_clst = f;
            if (l >= 2 && l < fs->n_fatent)
                fs->last_clst = l;
        }
    } else {
        fs->dirbase = fs->fatbase + (LBA_t)fasize * nfats;
    }
    return FR_OK;
}

/* Build the volume's up-case map: the pairs of characters that it does not map to themselves. */
static FRESULT load_upcase(FATFS* fs, DWORD sclust, QWORD size, DWORD want_sum) {
    // The table has a 16-bit word for each character in turn, and 0xFFFF followed by a count skips
    // that many characters that map to themselves. The words 0xFFFF, 0x0061, 0x0041 move ch from 0
    // to 0x61 and then give the pair 0x61, 0x41.
    if (size < 2 || size > 0x20000 * 2 || (size & 1))
        return FR_NO_FILESYSTEM;
    FFOBJID obj = {};
    obj.fs = fs;
    obj.sclust = sclust;
    obj.objsize = size;
    if (ff_check_object(&obj) != FR_OK)
        return FR_NO_FILESYSTEM;
    // The first pass counts the pairs and verifies the checksum, so the memory is sized exactly
    // and only for a valid table. The second pass reads the same clusters again and stores the
    // pairs.
    for (int pass = 0; pass < 2; pass++) {
        DWORD sum = 0, clst = sclust, ch = 0, pairs = 0;
        int run = 0; /* 1: next word is an identity run length */
        QWORD ofs = 0;
        while (ofs < size) {
            DWORD in_clst = (DWORD)(ofs % ff_csize_bytes(fs));
            // A new cluster starts here. The chain has to go on as long as bytes are left, so an
            // early end makes the table invalid.
            if (ofs && in_clst == 0) {
                FRESULT res = ff_next_cluster(&obj, clst, &clst);
                if (res != FR_OK || !clst)
                    return FR_NO_FILESYSTEM;
            }
            FRESULT res = ff_move_window(fs, ff_clst2sect(fs, clst) + in_clst / SS);
            if (res != FR_OK)
                return res;
            const BYTE* p = fs->win + in_clst % SS;
            for (int k = 0; k < 2; k++)
                sum = ff_xsum32(sum, p[k]);
            WORD w = ld16(p);
            ofs += 2;
            if (run) {
                ch += w;
                run = 0;
            } else if (w == 0xFFFF) {
                run = 1;
            } else {
                // Characters past 0xFFFF are not stored, as a pair holds its character in 16 bits.
                if (w != ch && ch < 0x10000) {
                    if (pass == 1) {
                        fs->upcase[pairs * 2] = (WORD)ch;
                        fs->upcase[pairs * 2 + 1] = w;
                    }
                    pairs++;
                }
                ch++;
            }
        }
        if (sum != want_sum)
            return FR_NO_FILESYSTEM;
        if (pass == 0) {
            fs->n_upcase = pairs;
            // Four bytes a pair: the character and its upper case, both 16 bits wide.
            fs->upcase = pairs ? (WORD*)malloc(pairs * 4) : NULL;
        }
    }
    return FR_OK;
}

static FRESULT mount_exfat(FATFS* fs, LBA_t base, LBA_t limit) {
    const BYTE* b = fs->win;
    for (UINT i = 11; i < 64; i++)
        if (b[i])
            return FR_NO_FILESYSTEM;
    if (b[108] != 9 || b[109] > 15 || b[105] != 1 || b[110] != 1)
        return FR_NO_FILESYSTEM;
    // Everything needed from the boot sector is copied now, because the checksum loop below moves
    // the window and b then points at other sectors.
    QWORD vlen = ld64(b + 72);
    DWORD fatofs = ld32(b + 80), fatlen = ld32(b + 84), heap = ld32(b + 88);
    DWORD nclst = ld32(b + 92), root = ld32(b + 96);
    DWORD cs = 1u << b[109];
    if (vlen > limit || vlen < 24 || fatofs < 24 || !fatlen || !nclst || nclst > MAX_EXFAT)
        return FR_NO_FILESYSTEM;
    // The areas must follow one another: the FAT ends before the cluster heap, has an entry for
    // each cluster, and the heap ends inside the volume. The 64-bit sums keep large fields from
    // wrapping.
    if ((QWORD)fatofs + fatlen > heap || (QWORD)fatlen * (SS / 4) < (QWORD)nclst + 2 ||
        (QWORD)heap + (QWORD)nclst * cs > vlen)
        return FR_NO_FILESYSTEM;
    /* boot region checksum: sectors 0-10, repeated through sector 11 */
    DWORD sum = 0;
    for (UINT s = 0; s < 11; s++) {
        if (ff_move_window(fs, base + s) != FR_OK)
            return FR_DISK_ERR;
        // Bytes 106, 107 and 112 of the first sector hold the volume flags and the fill level.
        // They change while the volume is in use, so the checksum leaves them out.
        for (UINT i = 0; i < SS; i++)
            if (s || (i != 106 && i != 107 && i != 112))
                sum = ff_xsum32(sum, fs->win[i]);
    }
    if (ff_move_window(fs, base + 11) != FR_OK)
        return FR_DISK_ERR;
    for (UINT i = 0; i < SS; i += 4)
        if (ld32(fs->win + i) != sum)
            return FR_NO_FILESYSTEM;
    fs->fs_type = FS_EXFAT;
    fs->csize = (WORD)cs;
    fs->n_fats = 1;
    fs->n_rootdir = 0;
    fs->n_fatent = nclst + 2;
    fs->fsize = fatlen;
    fs->volbase = base;
    fs->volsize = (LBA_t)vlen;
    fs->fatbase = base + fatofs;
    fs->database = base + heap;
    fs->dirbase = root;
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    if (root < 2 || root >= fs->n_fatent)
        return FR_NO_FILESYSTEM;
    /* the root holds the allocation bitmap and the up-case table */
    DIR dj = {};
    dj.obj.fs = fs;
    dj.obj.sclust = root;
    dj.obj.attr = AM_DIR;
    FRESULT res = ff_dir_sdi(&dj, 0);
    int have_bitmap = 0, have_upcase = 0;
    DWORD up_clst = 0, up_sum = 0;
    QWORD up_size = 0;
    // Walks the root only until both entries are found. A type byte of 0 ends the directory early.
    while (res == FR_OK && !(have_bitmap && have_upcase)) {
        BYTE t = dj.dir[0];
        if (t == 0)
            break;
        // Bit 0 of the second byte marks the bitmap that belongs to a second FAT, which is not
        // used here.
        if (t == ET_BITMAP && !have_bitmap && !(dj.dir[1] & 1)) {
            DWORD bc = ld32(dj.dir + 20);
            QWORD blen = ld64(dj.dir + 24);
            if (blen < (nclst + 7) / 8 || blen > 0x10000000)
                return FR_NO_FILESYSTEM;
            /* the bitmap must be contiguous */
            FFOBJID bo = {};
            bo.fs = fs;
            bo.sclust = bc;
            bo.objsize = blen;
            if (ff_check_object(&bo) != FR_OK)
                return FR_NO_FILESYSTEM;
            // Each cluster of the bitmap but the last must link to its direct neighbour, because
            // bitmap_get and bitmap_set work out sectors from bitbase without following the chain.
            DWORD n = (DWORD)((blen + ff_csize_bytes(fs) - 1) / ff_csize_bytes(fs));
            for (DWORD k = 0; k + 1 < n; k++) {
                DWORD v;
                if (ff_get_fat(fs, bc + k, &v) != FR_OK || v != bc + k + 1)
                    return FR_NO_FILESYSTEM;
            }
            fs->bitbase = ff_clst2sect(fs, bc);
            fs->bitsize = (DWORD)blen;
            have_bitmap = 1;
            // Reading the FAT moved the window, so the directory sector is brought back before the
            // walk goes on to the next entry.
            res = ff_move_window(fs, dj.sect);
        } else if (t == ET_UPCASE && !have_upcase) {
            up_sum = ld32(dj.dir + 4);
            up_clst = ld32(dj.dir + 20);
            up_size = ld64(dj.dir + 24);
            have_upcase = 1;
        }
        if (res == FR_OK)
            res = ff_dir_next(&dj, 0);
    }
    if (res != FR_OK && res != FR_NO_FILE)
        return res == FR_DISK_ERR ? res : FR_NO_FILESYSTEM;
    if (!have_bitmap || !have_upcase)
        return FR_NO_FILESYSTEM;
    return load_upcase(fs, up_clst, up_size, up_sum);
}

// Leaves the volume unmounted: with fs_type 0 ff_validate refuses its objects and ff_find_volume
// mounts it again. Clearing the pointer allows a second call without a double free.
static void release(FATFS* fs) {
    fs->fs_type = 0;
    if (fs->upcase)
        free(fs->upcase);
    fs->upcase = NULL;
    fs->n_upcase = 0;
}

// Finds the volume on its drive, has the matching function check it, and then deals with a dirty
// mark. Success may still mean a volume that was not swept, in which case FF_MARK_HOLD is set.
static FRESULT mount_volume(FATFS* fs, BYTE vol) {
    fs->fs_type = 0;
    // The read-only choice was made in f_mount and has to outlive a remount after a card change;
    // the other bits belong to the medium that was there before.
    fs->mark &= FF_MARK_RO;
    fs->n_writers = 0;
    fs->pdrv = VolToPart[vol].pd;
    fs->ldrv = vol;
    /* a drive may initialise without a card that answers: its status tells */
    if ((disk_initialize(fs->pdrv) | disk_status(fs->pdrv)) & STA_NOINIT)
        return FR_NOT_READY;
    LBA_t disk_size = 0;
    if (disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &disk_size) != RES_OK || !disk_size)
        disk_size = (LBA_t)0xFFFFFFFF;
    /* ff_disk_read needs bounds before there is a volume: the whole disk */
    fs->volbase = 0;
    fs->volsize = disk_size;
    BYTE part = VolToPart[vol].pt;
    LBA_t base = 0, limit = disk_size;
    int kind = check_vbr(fs, 0);
    if (kind == VBR_ERROR)
        return FR_DISK_ERR;
    if (kind == VBR_FAT || kind == VBR_EXFAT) {
        /* no partition table: the drive is one volume, the first */
        if (part > 1)
            return FR_NO_FILESYSTEM;
    } else {
        if (kind == VBR_NONE || part == 0 || part > 4)
            return FR_NO_FILESYSTEM;
        /* the partition table: entries in the disk, none overlapping */
        LBA_t st[4], sz[4];
        for (int i = 0; i < 4; i++) {
            const BYTE* e = fs->win + 446 + 16 * i;
            st[i] = ld32(e + 8);
            // An entry of type 0 is unused whatever its other fields say. Size 0 stands for that
            // in the tests below.
            sz[i] = e[4] ? ld32(e + 12) : 0;
            if (e[4] == 0xEE)
                return FR_NO_FILESYSTEM;
            // Sector 0 holds the table itself, so no partition may start there. The end is tested
            // by subtraction, which cannot wrap as the sum of start and size could.
            if (sz[i] && (st[i] == 0 || st[i] > disk_size || sz[i] > disk_size - st[i]))
                return FR_NO_FILESYSTEM;
        }
        for (int i = 0; i < 4; i++)
            for (int j = i + 1; j < 4; j++)
                if (sz[i] && sz[j] && st[i] < st[j] + sz[j] && st[j] < st[i] + sz[i])
                    return FR_NO_FILESYSTEM;
        if (!sz[part - 1])
            return FR_NO_FILESYSTEM;
        base = st[part - 1];
        limit = sz[part - 1];
        kind = check_vbr(fs, base);
        if (kind == VBR_ERROR)
            return FR_DISK_ERR;
    }
    FRESULT res;
    // From here the sector bounds are those of the partition, so the checks that follow cannot
    // read outside it. The mount functions then narrow volsize to the size the boot sector gives.
    fs->volbase = base;
    fs->volsize = limit;
    if (kind == VBR_FAT)
        res = mount_fat(fs, base, limit);
    else if (kind == VBR_EXFAT)
        res = mount_exfat(fs, base, limit);
    else
        res = FR_NO_FILESYSTEM;
    if (res == FR_OK)
        res = ff_mark_load(fs);
    if (res != FR_OK) {
        release(fs);
        return res;
    }
    // The new number makes objects opened before this mount fail in ff_validate.
    fs->id = ++mount_id;
    if (fs->mark & FF_MARK_SET) {
        /* cut short while it was being written: its FSInfo count may be stale and clusters may
         * be allocated that no entry owns */
        fs->free_clst = 0xFFFFFFFF;
        // The sweep writes to the disk, so a read-only mount or a protected card skips it and
        // keeps the mark as it was found.
        if (!(fs->mark & FF_MARK_RO) && !(disk_status(fs->pdrv) & STA_PROTECT))
            res = ff_recover(fs);
        // Only a disk error gives up the mount. After any other failure the volume stays usable,
        // and the held mark keeps ff_mark_settle from declaring it clean.
        if (res == FR_DISK_ERR) {
            release(fs);
            return res;
        }
        if (res != FR_OK)
            fs->mark |= FF_MARK_HOLD; /* not swept: the next mount tries again */
    }
    return FR_OK;
}

/* "N:" at the start of a path selects volume N */
static int volume_of(const TCHAR** path) {
    const TCHAR* p = *path;
    if (!p)
        return -1;
    const TCHAR* c = p;
    // A colon counts only before the first slash. "1:/a" gives volume 1 and leaves "/a", "a/b"
    // gives volume 0 with the path unchanged, and "12:/x" is refused.
    while (*c && *c != ':' && *c != '/' && *c != '\\')
        c++;
    if (*c != ':')
        return 0;
    if (c - p != 1 || p[0] < '0' || p[0] >= '0' + FF_VOLUMES)
        return -1;
    *path = c + 1;
    return p[0] - '0';
}

FRESULT ff_find_volume(const TCHAR** path, FATFS** rfs, BYTE write) {
    *rfs = NULL;
    int vol = volume_of(path);
    if (vol < 0)
        return FR_INVALID_DRIVE;
    FATFS* fs = ff_volumes[vol];
    if (!fs)
        return FR_NOT_ENABLED;
    *rfs = fs;
    // A mounted volume is used as it is while its drive still answers. For writing, protection is
    // tested before the mark, because setting the mark is itself a write.
    if (fs->fs_type) {
        DSTATUS st = disk_status(fs->pdrv);
        if (!(st & STA_NOINIT)) {
            if (write && ((st & STA_PROTECT) || (fs->mark & FF_MARK_RO)))
                return FR_WRITE_PROTECTED;
            return write ? ff_mark_dirty(fs) : FR_OK;
        }
        /* the drive went away: not ready while it stays away, mounted afresh if it is back */
        if ((disk_initialize(fs->pdrv) | disk_status(fs->pdrv)) & STA_NOINIT)
            return FR_NOT_READY;
        // The medium may be another one now, so nothing of the old mount is kept and the code
        // below mounts from the start.
        release(fs);
    }
    FRESULT res = mount_volume(fs, (BYTE)vol);
    if (res == FR_OK && write && ((disk_status(fs->pdrv) & STA_PROTECT) || (fs->mark & FF_MARK_RO)))
        return FR_WRITE_PROTECTED;
    return res == FR_OK && write ? ff_mark_dirty(fs) : res;
}

FRESULT ff_validate(FFOBJID* obj, FATFS** rfs) {
    *rfs = NULL;
    // Tested in this order so that each pointer is checked before it is followed. A differing id
    // means the volume was mounted again after the object was opened.
    if (!obj || !obj->fs || !obj->fs->fs_type || obj->id != obj->fs->id)
        return FR_INVALID_OBJECT;
    if (disk_status(obj->fs->pdrv) & STA_NOINIT)
        return FR_NOT_READY; /* the object stays valid: the volume was not mounted again */
    *rfs = obj->fs;
    return FR_OK;
}

extern "C" FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* p = path ? path : "";
    int vol = volume_of(&p);
    if (vol < 0)
        return FR_INVALID_DRIVE;
    // Unmounts what was registered before, which makes its open objects invalid. It writes
    // nothing, so files have to be closed or synced first.
    if (ff_volumes[vol])
        release(ff_volumes[vol]);
    ff_volumes[vol] = NULL;
    if (!fs)
        return FR_OK;
    fs->fs_type = 0;
    // The caller's structure may hold anything, and release would free a stray pointer.
    fs->upcase = NULL;
    fs->n_upcase = 0;
    fs->mark = opt == FF_MOUNT_READONLY ? FF_MARK_RO : 0;
    fs->n_writers = 0;
    ff_volumes[vol] = fs;
    // With the other options the disk is not touched yet; the first ff_find_volume for this volume
    // mounts it and reports any error.
    if (opt != 1 && opt != FF_MOUNT_READONLY)
        return FR_OK;
    FATFS* got;
    // volume_of moved p past the volume prefix, so the path is taken afresh for the second lookup.
    p = path ? path : "";
    return ff_find_volume(&p, &got, 0);
}

extern "C" FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = ff_find_volume(&path, &fs, 0);
    if (res != FR_OK)
        return res;
    if (fatfs)
        *fatfs = fs;
    // A count out of range means unknown. It is counted once here and then kept current by
    // ff_create_chain and ff_remove_chain.
    if (fs->free_clst > fs->n_fatent - 2 && (res = ff_count_free(fs)) != FR_OK)
        return res;
    if (nclst)
        *nclst = fs->free_clst;
    return FR_OK;
}
