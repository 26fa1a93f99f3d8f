/* Directories: walking entries (FAT short and long names, exFAT entry sets), finding a name,
 * adding and removing entries, and following a path. */
#include "ff_internal.h"

// Byte offsets of the 13 UTF-16 units in a long-name entry. The gaps hold other fields, such as
// the attribute and the checksum, so pick_lfn, cmp_lfn and ff_dir_register step through this table
// instead of a plain stride.
static const BYTE lfn_ofs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

static DWORD dir_limit(const FATFS* fs) {
    return fs->fs_type == FS_EXFAT ? MAX_DIR_EXFAT : MAX_DIR_FAT;
}

// The high half is used on FAT32 only; on the other types those two bytes are ignored, so whatever
// they hold can't distort the cluster number.
DWORD ff_ld_clust(const FATFS* fs, const BYTE* dir) {
    DWORD c = ld16(dir + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32)
        c |= (DWORD)ld16(dir + DIR_FstClusHI) << 16;
    return c;
}

void ff_st_clust(FATFS* fs, BYTE* dir, DWORD clst) {
    st16(dir + DIR_FstClusLO, (WORD)clst);
    if (fs->fs_type == FS_FAT32)
        st16(dir + DIR_FstClusHI, (WORD)(clst >> 16));
}

// Puts dp on the entry at byte offset ofs by walking the cluster chain from the start, so seeking
// costs one link per cluster skipped. ofs must be a multiple of SZDIRE and below the limit for the
// volume type, otherwise FR_INT_ERR.
FRESULT ff_dir_sdi(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs >= dir_limit(fs) || ofs % SZDIRE)
        return FR_INT_ERR;
    dp->dptr = ofs;
    // The walk starts again at the head of the chain, so the state that ff_next_checked keeps
    // through this field starts again too. ff_dir_next carries on with it.
    dp->chain_checked = 0;
    DWORD clst = dp->obj.sclust;
    if (clst == 0) {
        // Start cluster 0 means the fixed root area of FAT12/16, which has n_rootdir entries and
        // no chain. FAT32 and exFAT roots have a real cluster, so 0 is an error there.
        if (fs->fs_type >= FS_FAT32 || ofs / SZDIRE >= fs->n_rootdir)
            return FR_INT_ERR;
        dp->sect = fs->dirbase + ofs / SS;
    } else {
        DWORD csz = ff_csize_bytes(fs);
        // With 4096-byte clusters and 512-byte sectors, ofs 5024 follows one link and leaves 928:
        // sector 1 of the second cluster, byte 416 in it.
        while (ofs >= csz) {
            FRESULT res = ff_next_checked(&dp->obj, clst, &clst, &dp->chain_checked);
            if (res != FR_OK)
                return res;
            if (!clst)
                return FR_INT_ERR;
            ofs -= csz;
        }
        dp->sect = ff_clst2sect(fs, clst) + ofs / SS;
    }
    dp->clust = clst;
    if (!dp->sect)
        return FR_INT_ERR;
    FRESULT res = ff_move_window(fs, dp->sect);
    // dir points into the shared sector window. It is good only until something moves the window
    // to another sector; ff_dir_read therefore calls ff_move_window again before it looks at the
    // entry.
    dp->dir = fs->win + ofs % SS;
    return res;
}

// Zeroes a whole cluster so that its entries read as end of directory. The window buffer serves as
// the source of zeros, which is why its pending data is flushed first.
FRESULT ff_dir_clear(FATFS* fs, DWORD clst) {
    FRESULT res = ff_sync_window(fs);
    if (res != FR_OK)
        return res;
    LBA_t s = ff_clst2sect(fs, clst);
    if (!s)
        return FR_INT_ERR;
    memset(fs->win, 0, SS);
    for (UINT i = 0; i < fs->csize; i++)
        if ((res = ff_disk_write(fs, fs->win, s + i, 1)) != FR_OK)
            return res;
    // The window now equals the first sector of the cluster, so record that and spare a read.
    fs->winsect = s;
    return FR_OK;
}

/* exFAT: a directory grew; its own entry set records the new size */
static FRESULT update_dir_size(DIR* dp) {
    // The set is loaded, changed and stored through fs->dirbuf, so whatever a caller had built
    // there is lost. ff_dir_register fills dirbuf only after its space is allocated for this
    // reason.
    FFOBJID* o = &dp->obj;
    if (o->sclust == o->fs->dirbase)
        return FR_OK; /* the root has no entry */
    DIR pj = {};
    FRESULT res = ff_load_obj_xdir(&pj, o);
    if (res != FR_OK)
        return res;
    BYTE* b = o->fs->dirbuf;
    st64(b + XDIR_FileSize, o->objsize);
    st64(b + XDIR_ValidFileSize, o->objsize);
    // Bit 1 (value 2) is the flag that ff_init_alloc_info reads back into stat. It must follow the
    // current stat, since growing the chain may have changed it.
    b[XDIR_GenFlags] = (BYTE)(1 | (o->stat == 2 ? 2 : 0));
    return ff_store_xdir(&pj);
}

// Moves to the next entry. At the end, stretch 0 gives FR_NO_FILE, while stretch 1 adds a zeroed
// cluster, or gives FR_DENIED when the directory can't grow: the fixed root is full or the size
// limit is reached.
FRESULT ff_dir_next(DIR* dp, int stretch) {
    FATFS* fs = dp->obj.fs;
    DWORD ofs = dp->dptr + SZDIRE;
    // sect 0 marks a walk that has already ended, so further calls keep returning FR_NO_FILE until
    // ff_dir_sdi places dp again.
    if (!dp->sect)
        return FR_NO_FILE;
    if (ofs >= dir_limit(fs)) {
        /* no folder is longer: a chain that goes on is broken (or loops) */
        DWORD nc = 0;
        // An error while reading the next link counts as a chain that goes on. The fixed root has
        // no chain, so it skips the test.
        if (dp->clust && ff_next_cluster(&dp->obj, dp->clust, &nc) != FR_OK)
            nc = 1;
        dp->sect = 0;
        if (nc)
            return FR_INT_ERR;
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    FRESULT res;
    if (ofs % SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
        } else if (ofs / SS % fs->csize == 0) {
            DWORD nc; /* a loop would list entries again */
            if ((res = ff_next_checked(&dp->obj, dp->clust, &nc, &dp->chain_checked)) != FR_OK)
                return res;
            if (!nc) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                if ((res = ff_create_chain(&dp->obj, dp->clust, &nc)) != FR_OK)
                    return res;
                // The new cluster may hold old data, which would read as entries if it were not
                // zeroed.
                if ((res = ff_dir_clear(fs, nc)) != FR_OK)
                    return res;
                if (fs->fs_type == FS_EXFAT) {
                    dp->obj.objsize += ff_csize_bytes(fs);
                    if ((res = update_dir_size(dp)) != FR_OK)
                        return res;
                }
            }
            dp->clust = nc;
            dp->sect = ff_clst2sect(fs, nc);
        }
    }
    dp->dptr = ofs;
    // Needed even within the same sector, because update_dir_size or a caller may have moved the
    // window since the last step.
    res = ff_move_window(fs, dp->sect);
    dp->dir = fs->win + ofs % SS;
    return res;
}

/* n free entries in a row; dp is left on the first */
FRESULT ff_dir_alloc(DIR* dp, UINT n) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = ff_dir_sdi(dp, 0);
    UINT count = 0;
    DWORD start = 0;
    while (res == FR_OK) {
        BYTE c = dp->dir[0];
        // exFAT entries are in use while bit 7 is set. FAT marks a free entry with DDEM, or with 0
        // from the end of the directory on.
        int is_free = fs->fs_type == FS_EXFAT ? !(c & 0x80) : (c == DDEM || c == 0);
        if (is_free) {
            if (count++ == 0)
                start = dp->dptr;
            // dp is on the last entry of the run here, possibly in a later sector or cluster, so
            // seek back to the first.
            if (count == n)
                return ff_dir_sdi(dp, start);
        } else {
            // An entry in use breaks the run, since the entries of one name must be adjacent.
            count = 0;
        }
        res = ff_dir_next(dp, 1);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// Copies the entry set that starts at dp into fs->dirbuf and checks it. blk_ofs keeps the offset
// of the first entry for ff_store_xdir and ff_dir_remove, and dp ends on the last entry, so one
// ff_dir_next leads past the set.
FRESULT ff_load_xdir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* b = fs->dirbuf;
    if (dp->dir[0] != ET_FILEDIR)
        return FR_INT_ERR;
    dp->blk_ofs = dp->dptr;
    UINT n = dp->dir[XDIR_NumSec] + 1u;
    // The smallest set is the file entry, the stream entry and one name entry. The upper bound
    // keeps the copies below inside dirbuf.
    if (n < 3 || n > sizeof fs->dirbuf / SZDIRE)
        return FR_INT_ERR;
    memcpy(b, dp->dir, SZDIRE);
    for (UINT i = 1; i < n; i++) {
        FRESULT res = ff_dir_next(dp, 0);
        // The file entry promised more entries, so reaching the end of the directory here is
        // damage, not a normal end.
        if (res != FR_OK)
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        memcpy(b + i * SZDIRE, dp->dir, SZDIRE);
        if ((b[i * SZDIRE] & 0xC0) != 0xC0)
            return FR_INT_ERR;
    }
    if (b[SZDIRE] != ET_STREAM)
        return FR_INT_ERR;
    UINT nlen = b[XDIR_NumName];
    // Each name entry holds 15 units: a name of 16 needs (16 + 14) / 15 = 2 name entries, so n
    // must be at least 4. Later readers index dirbuf by the name length and rely on this.
    if (!nlen || (nlen + 14) / 15 > n - 2)
        return FR_INT_ERR;
    for (UINT i = 0; i < (nlen + 14) / 15; i++)
        if (b[(2 + i) * SZDIRE] != ET_FILENAME)
            return FR_INT_ERR;
    if (ff_xdir_sum(b, n * SZDIRE) != ld16(b + XDIR_SetSum))
        return FR_INT_ERR;
    return FR_OK;
}

// Writes the set in dirbuf back over its place at blk_ofs. Both must come from the same
// ff_load_xdir or ff_dir_register, and the checksum is computed last so that it covers the changes
// made to the buffer.
FRESULT ff_store_xdir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* b = fs->dirbuf;
    UINT n = b[XDIR_NumSec] + 1u;
    st16(b + XDIR_SetSum, ff_xdir_sum(b, n * SZDIRE));
    FRESULT res = ff_dir_sdi(dp, dp->blk_ofs);
    for (UINT i = 0; res == FR_OK; i++) {
        memcpy(dp->dir, b + i * SZDIRE, SZDIRE);
        fs->wflag = 1;
        if (i + 1 == n)
            break;
        res = ff_dir_next(dp, 0);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Loads the entry set of obj itself. dp becomes a walk over the containing directory, rebuilt from
// the c_ fields that ff_follow_path saved on its way down, and c_ofs is where the set starts
// there.
FRESULT ff_load_obj_xdir(DIR* dp, const FFOBJID* obj) {
    dp->obj.fs = obj->fs;
    dp->obj.sclust = obj->c_scl;
    dp->obj.stat = obj->c_stat;
    dp->obj.objsize = obj->c_size;
    dp->obj.attr = AM_DIR;
    FRESULT res = ff_dir_sdi(dp, obj->c_ofs);
    if (res == FR_OK)
        res = ff_load_xdir(dp);
    return res;
}

void ff_init_alloc_info(FATFS* fs, FFOBJID* obj) {
    const BYTE* b = fs->dirbuf;
    obj->sclust = ld32(b + XDIR_FstClus);
    obj->objsize = ld64(b + XDIR_FileSize);
    obj->stat = b[XDIR_GenFlags] & 2;
    obj->attr = (BYTE)(b[XDIR_Attr] & 0x37);
}

/* One long-name entry into lfnbuf; false when malformed */
static int pick_lfn(WCHAR* lfn, const BYTE* dir) {
    if (ld16(dir + LDIR_FstClusLO))
        return 0;
    // Entries are numbered from 1 and hold 13 units each, so number 3 fills lfn from index 26. The
    // flag bit is masked off first.
    UINT i = ((dir[LDIR_Ord] & 0x3F) - 1u) * 13;
    if ((dir[LDIR_Ord] & 0x3F) == 0 || i >= FF_MAX_LFN)
        return 0;
    WCHAR prev = 1;
    for (UINT k = 0; k < 13; k++) {
        WCHAR w = ld16(dir + lfn_ofs[k]);
        // Once the terminating 0 has been seen, the remaining units must be the 0xFFFF filler.
        if (prev) {
            if (i >= FF_MAX_LFN + 1)
                return 0;
            lfn[i++] = prev = w;
        } else if (w != 0xFFFF) {
            return 0;
        }
    }
    // A name whose length is a multiple of 13 fills its last entry and has no terminator on disk,
    // so add one.
    if ((dir[LDIR_Ord] & LLEF) && prev) {
        if (i >= FF_MAX_LFN + 1)
            return 0;
        lfn[i] = 0;
    }
    return 1;
}

// Compares one long-name entry with its piece of lfn, ignoring case. It goes through the same
// checks as pick_lfn but leaves lfn unchanged.
static int cmp_lfn(const WCHAR* lfn, const BYTE* dir) {
    if (ld16(dir + LDIR_FstClusLO))
        return 0;
    UINT i = ((dir[LDIR_Ord] & 0x3F) - 1u) * 13;
    if ((dir[LDIR_Ord] & 0x3F) == 0 || i >= FF_MAX_LFN)
        return 0;
    WCHAR prev = 1;
    for (UINT k = 0; k < 13; k++) {
        WCHAR w = ld16(dir + lfn_ofs[k]);
        if (prev) {
            if (i >= FF_MAX_LFN + 1 || ff_wtoupper(w) != ff_wtoupper(lfn[i]))
                return 0;
            i++;
            prev = w;
        } else if (w != 0xFFFF) {
            return 0;
        }
    }
    // The entry was full without a terminator; if lfn goes on, the name on disk is only a prefix
    // of it.
    if ((dir[LDIR_Ord] & LLEF) && prev && lfn[i])
        return 0;
    return 1;
}

/* (declared in ff_internal.h) Next entry at or after dp: a file or folder (vol 0) or the volume
 * label (vol 1). FAT: lfnbuf holds its long name, blk_ofs is 0xFFFFFFFF when it has none; exFAT:
 * dirbuf holds the entry set. FR_NO_FILE at the end. */
FRESULT ff_dir_read(DIR* dp, int vol) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dp->sect ? ff_move_window(fs, dp->sect) : FR_NO_FILE;
    // ord is the number expected next, 0 once a long name is complete, and 0xFF when there is none
    // or it is broken.
    BYTE ord = 0xFF, sum = 0xFF;
    while (res == FR_OK) {
        const BYTE* d = dp->dir;
        BYTE c = d[0];
        if (c == 0)
            return FR_NO_FILE;
        if (fs->fs_type == FS_EXFAT) {
            if (vol ? c == ET_VLABEL : c == ET_FILEDIR) {
                if (vol)
                    return d[1] <= 11 ? FR_OK : FR_INT_ERR;
                return ff_load_xdir(dp);
            }
        } else {
            BYTE a = d[DIR_Attr] & 0x3F;
            if (c == DDEM || (c == '.' && !vol)) {
                ord = 0xFF;
            } else if (a == AM_LFN) {
                // The last piece of a name comes first on disk and carries LLEF. A three-piece
                // name arrives as 3, 2, 1 and takes ord down to 0; a gap, another checksum or a
                // malformed piece sets 0xFF.
                if (c & LLEF) {
                    sum = d[LDIR_Chksum];
                    c &= (BYTE)~LLEF;
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && sum == d[LDIR_Chksum] && pick_lfn(fs->lfnbuf, d))
                          ? (BYTE)(ord - 1)
                          : (BYTE)0xFF;
            } else if (vol ? (a & ~AM_ARC) == AM_VOL : !(a & AM_VOL)) {
                // The checksum ties the long name to this short entry. If the short name was
                // changed without its long one, the leftover pieces are ignored.
                if (ord != 0 || sum != ff_sum_sfn(d))
                    dp->blk_ofs = 0xFFFFFFFF;
                return FR_OK;
            } else {
                ord = 0xFF;
            }
        }
        res = ff_dir_next(dp, 0);
    }
    return res;
}

// Searches the directory for the name that create_name left in lfnbuf and dp->fn. On FR_OK dp is
// at the entry found, with dirbuf loaded on exFAT; blk_ofs is the start of the set or of the long
// name, or 0xFFFFFFFF on FAT when the short name matched alone.
static FRESULT dir_find(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = ff_dir_sdi(dp, 0);
    if (res != FR_OK)
        return res;
    if (fs->fs_type == FS_EXFAT) {
        UINT len = 0;
        while (fs->lfnbuf[len])
            len++;
        WORD hash = ff_xname_sum(fs, fs->lfnbuf);
        for (;;) {
            if ((res = ff_dir_read(dp, 0)) != FR_OK)
                return res;
            const BYTE* b = fs->dirbuf;
            // Hash and length rule out most entries cheaply; equal hashes can still belong to
            // different names, so the units are compared as well.
            if (ld16(b + XDIR_NameHash) == hash && b[XDIR_NumName] == len) {
                UINT i;
                for (i = 0; i < len; i++) {
                    // Unit 17 is in entry 2 + 17 / 15 = 3 at position 2, which gives byte 3 * 32 +
                    // 2 + 4 = 102 of dirbuf.
                    WCHAR w = ld16(b + (2 + i / 15) * SZDIRE + 2 + i % 15 * 2);
                    if (ff_xtoupper(fs, w) != ff_xtoupper(fs, fs->lfnbuf[i]))
                        break;
                }
                if (i == len)
                    return FR_OK;
            }
            if ((res = ff_dir_next(dp, 0)) != FR_OK)
                return res;
        }
    }
    BYTE ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    for (;;) {
        const BYTE* d = dp->dir;
        BYTE c = d[0];
        if (c == 0)
            return FR_NO_FILE;
        BYTE a = d[DIR_Attr] & 0x3F;
        if (c == DDEM || ((a & AM_VOL) && a != AM_LFN)) {
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        } else if (a == AM_LFN) {
            if (!(dp->fn[11] & NS_NONAME)) {
                if (c & LLEF) {
                    sum = d[LDIR_Chksum];
                    c &= (BYTE)~LLEF;
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && sum == d[LDIR_Chksum] && cmp_lfn(fs->lfnbuf, d))
                          ? (BYTE)(ord - 1)
                          : (BYTE)0xFF;
            }
        } else {
            if (ord == 0 && sum == ff_sum_sfn(d))
                return FR_OK; /* the long name matched */
            // A lossy short form is not compared, because it can equal another file's name:
            // "a+b.txt" becomes A_B.TXT, which may exist in its own right.
            if (!(dp->fn[11] & NS_LOSS) && !memcmp(d, dp->fn, 11)) {
                dp->blk_ofs = 0xFFFFFFFF;
                return FR_OK;
            }
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        }
        if ((res = ff_dir_next(dp, 0)) != FR_OK)
            return res;
    }
}

/* Is this short name taken? */
static FRESULT sfn_exists(DIR* dp, const BYTE* fn, int* exists) {
    FRESULT res = ff_dir_sdi(dp, 0);
    *exists = 0;
    while (res == FR_OK) {
        const BYTE* d = dp->dir;
        if (d[0] == 0)
            return FR_OK;
        // Long-name pieces and volume labels are skipped, since their first 11 bytes are not the
        // short name of a file or folder.
        if (d[0] != DDEM && (d[DIR_Attr] & 0x3F) != AM_LFN && !(d[DIR_Attr] & AM_VOL) &&
            !memcmp(d, fn, 11)) {
            *exists = 1;
            return FR_OK;
        }
        res = ff_dir_next(dp, 0);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

// Builds a numbered short name: the body is cut just enough for "~n" to fit in 8 bytes, and the
// extension is kept. LONGNAME.TXT with 3 gives LONGNA~3.TXT, and AB.TXT with 1 gives AB~1.TXT.
static void make_tail(BYTE* fn, const BYTE* base, DWORD n) {
    char tail[8];
    int k = 7;
    do {
        tail[k--] = (char)('0' + n % 10);
        n /= 10;
    } while (n && k > 0);
    tail[k] = '~';
    int tl = 8 - k;
    memcpy(fn, base, 11);
    int j = 0;
    while (j < 8 - tl && base[j] != ' ')
        j++;
    memcpy(fn + j, tail + k, (size_t)tl);
    for (j += tl; j < 8; j++)
        fn[j] = ' ';
}

// Adds an entry for the name in lfnbuf and dp->fn without looking for duplicates of the long name.
// On exFAT the set is only prepared in dirbuf and reaches the directory through ff_store_xdir; on
// FAT the entries go straight into the window, which is marked dirty.
FRESULT ff_dir_register(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res;
    UINT len = 0;
    while (fs->lfnbuf[len])
        len++;
    if (fs->fs_type == FS_EXFAT) {
        // Two fixed entries plus one per 15 units of name, so a 16-unit name takes 4.
        UINT nent = 2 + (len + 14) / 15;
        if ((res = ff_dir_alloc(dp, nent)) != FR_OK)
            return res;
        BYTE* b = fs->dirbuf;
        memset(b, 0, nent * SZDIRE);
        b[XDIR_Type] = ET_FILEDIR;
        b[XDIR_NumSec] = (BYTE)(nent - 1);
        b[SZDIRE] = ET_STREAM;
        b[XDIR_GenFlags] = 1;
        b[XDIR_NumName] = (BYTE)len;
        st16(b + XDIR_NameHash, ff_xname_sum(fs, fs->lfnbuf));
        for (UINT i = 0; i < len; i++) {
            BYTE* e = b + (2 + i / 15) * SZDIRE;
            e[0] = ET_FILENAME;
            st16(e + 2 + i % 15 * 2, fs->lfnbuf[i]);
        }
        for (UINT i = 2; i < nent; i++)
            b[i * SZDIRE] = ET_FILENAME;
        dp->blk_ofs = dp->dptr;
        return FR_OK;
    }
    if (dp->fn[11] & NS_LOSS) {
        BYTE base[11];
        memcpy(base, dp->fn, 11);
        /* ~1 to ~4, then numbers from the long name: a folder of many similar names does not
         * try every number before it */
        DWORD h = 2166136261u;
        for (UINT i = 0; i < len; i++)
            h = (h ^ fs->lfnbuf[i]) * 16777619u;
        DWORD n;
        for (n = 1; n < 1000; n++) {
            // From the fifth try on, the number lies between 10000 and 99999, so the tail takes 6
            // of the 8 body bytes and at most 2 of the original body remain.
            make_tail(dp->fn, base, n <= 4 ? n : 10000 + (h + n * 2654435761u) % 90000);
            int exists;
            if ((res = sfn_exists(dp, dp->fn, &exists)) != FR_OK)
                return res;
            if (!exists)
                break;
        }
        // Gives up after 999 taken names, which bounds the number of passes over the directory.
        if (n == 1000)
            return FR_DENIED;
    }
    UINT nlfn = (dp->fn[11] & NS_LFN) ? (len + 12) / 13 : 0;
    if ((res = ff_dir_alloc(dp, nlfn + 1)) != FR_OK)
        return res;
    // Computed after the numbered tail is settled, as each long-name piece must carry the checksum
    // of the final short name.
    BYTE sum = ff_sum_sfn(dp->fn);
    // The highest piece is written first, right down to piece 1 next to the short entry;
    // ff_dir_read and dir_find expect this order.
    for (UINT ord = nlfn; ord >= 1; ord--) {
        BYTE* d = dp->dir;
        memset(d, 0, SZDIRE);
        d[LDIR_Ord] = (BYTE)(ord | (ord == nlfn ? LLEF : 0));
        d[LDIR_Attr] = AM_LFN;
        d[LDIR_Chksum] = sum;
        UINT i = (ord - 1) * 13;
        // A name of 14 units takes two pieces: the second holds unit 13, the terminating 0 and
        // eleven 0xFFFF fillers. With exactly 13 units there is one piece and no terminator.
        for (UINT k = 0; k < 13; k++, i++)
            st16(d + lfn_ofs[k], (i <= len) ? fs->lfnbuf[i] : 0xFFFF);
        fs->wflag = 1;
        if ((res = ff_dir_next(dp, 0)) != FR_OK)
            return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    memset(dp->dir, 0, SZDIRE);
    // Only the 11 name bytes are set; attributes, times, start cluster and size are left at zero
    // here.
    memcpy(dp->dir, dp->fn, 11);
    fs->wflag = 1;
    return FR_OK;
}

// Frees the entries of the item dp is on, but not its clusters. On exFAT dirbuf must still hold
// its set, as the number of entries is taken from there.
FRESULT ff_dir_remove(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    // Saved before the seek below, which overwrites dptr; on FAT this is the short entry, where
    // marking stops.
    DWORD last = dp->dptr;
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        UINT n = fs->dirbuf[XDIR_NumSec] + 1u;
        res = ff_dir_sdi(dp, dp->blk_ofs);
        for (UINT i = 0; res == FR_OK; i++) {
            // Clearing bit 7 is what makes ff_dir_alloc see the entry as free; the other bytes
            // stay.
            dp->dir[0] &= 0x7F;
            fs->wflag = 1;
            if (i + 1 == n)
                break;
            res = ff_dir_next(dp, 0);
        }
        return res;
    }
    // Without a long name only the short entry is marked; otherwise the run starts at the first
    // long-name piece, so none is left behind.
    res = ff_dir_sdi(dp, dp->blk_ofs == 0xFFFFFFFF ? last : dp->blk_ofs);
    while (res == FR_OK) {
        dp->dir[0] = DDEM;
        fs->wflag = 1;
        if (dp->dptr >= last)
            break;
        res = ff_dir_next(dp, 0);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

/* One path component into lfnbuf (and, for FAT, a short name in dp->fn) */
static FRESULT create_name(DIR* dp, const TCHAR** path) {
    FATFS* fs = dp->obj.fs;
    WCHAR* lfn = fs->lfnbuf;
    const TCHAR* p = *path;
    UINT di = 0;
    for (;;) {
        if (*p == '/' || *p == '\\' || (BYTE)*p < ' ')
            break;
        DWORD c = ff_utf8_decode(&p);
        if (c == 0xFFFFFFFF || (c < 0x80 && strchr("*:<>|\"?\x7F", (int)c)))
            return FR_INVALID_NAME;
        // Characters above 0xFFFF take two units: U+1F600 becomes 0xD83D and 0xDE00. Both must
        // fit, so a name is never cut between them.
        if (c >= 0x10000) {
            if (di + 2 > FF_MAX_LFN)
                return FR_INVALID_NAME;
            c -= 0x10000;
            lfn[di++] = (WCHAR)(0xD800 | c >> 10);
            lfn[di++] = (WCHAR)(0xDC00 | (c & 0x3FF));
        } else {
            if (di >= FF_MAX_LFN)
                return FR_INVALID_NAME;
            lfn[di++] = (WCHAR)c;
        }
    }
    if (*p && (BYTE)*p < ' ')
        return FR_INVALID_NAME;
    while (*p == '/' || *p == '\\')
        p++;
    // Tested after the separators are skipped, so "dir/" counts as a last component just like
    // "dir".
    BYTE cf = *p ? 0 : NS_LAST;
    *path = p;
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.'))
        return FR_INVALID_NAME;
    // Trailing spaces and dots are dropped, so "name. " and "name" are the same; a name made only
    // of them is refused below.
    while (di && (lfn[di - 1] == ' ' || lfn[di - 1] == '.'))
        di--;
    if (!di)
        return FR_INVALID_NAME;
    lfn[di] = 0;
    memset(dp->fn, ' ', 11);
    if (fs->fs_type == FS_EXFAT) {
        dp->fn[11] = cf;
        return FR_OK;
    }
    /* short name: leading spaces and dots dropped, the last dot splits body and extension */
    UINT si = 0;
    while (si < di && (lfn[si] == ' ' || lfn[si] == '.'))
        si++;
    if (si)
        cf |= NS_LOSS | NS_LFN;
    UINT dot = di;
    while (dot > si && lfn[dot - 1] != '.')
        dot--;
    dot = dot > si ? dot - 1 : di; /* index of the last dot, or di */
    UINT i = 0, limit = 8;
    // "a.tar.gz" shows the steps: the first dot is dropped and marks the name lossy, the last dot
    // moves i to 8, and the result is body ATAR with extension GZ. ff_dir_register then adds a
    // numbered tail.
    for (UINT k = si; k < di; k++) {
        WCHAR w = lfn[k];
        if (k == dot) {
            i = 8;
            limit = 11;
            continue;
        }
        if (w == ' ' || w == '.') {
            cf |= NS_LOSS | NS_LFN;
            continue;
        }
        if (i >= limit) {
            cf |= NS_LOSS | NS_LFN;
            if (limit == 11)
                break;
            // The body is full: jump so that the loop's k++ lands on the dot, which opens the
            // extension. Without a dot there is nothing more to take.
            if (dot < di) {
                k = dot - 1; /* continue at the extension */
            } else {
                break;
            }
            continue;
        }
        if (w >= 0x80 || strchr("+,;=[]", (int)w)) {
            w = '_';
            cf |= NS_LOSS | NS_LFN;
        } else if (w >= 'a' && w <= 'z') {
            w = (WCHAR)(w - 0x20);
            // Case alone is not a loss: "readme.txt" gives README.TXT with a long name but no
            // numbered tail.
            cf |= NS_LFN; /* the case lives in the long name */
        }
        dp->fn[i++] = (BYTE)w;
    }
    if (dp->fn[0] == ' ') {
        /* nothing left of the name for the short form */
        dp->fn[0] = '_';
        cf |= NS_LOSS | NS_LFN;
    }
    if (dp->fn[0] == DDEM)
        dp->fn[0] = 0x05;
    dp->fn[11] = cf;
    return FR_OK;
}

// Walks the path from the root, one create_name and dir_find per component, and stops with dp on
// the last one. FR_NO_FILE means only the last component is absent, so its folder is open in dp
// and can take a new entry; FR_NO_PATH means an earlier one is absent or not a folder.
FRESULT ff_follow_path(DIR* dp, const TCHAR* path) {
    FATFS* fs = dp->obj.fs;
    while (*path == '/' || *path == '\\')
        path++;
    // dirbase is a cluster number on FAT32 and exFAT but a sector on FAT12/16, where start cluster
    // 0 selects the fixed root in ff_dir_sdi.
    dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
    dp->obj.attr = AM_DIR;
    dp->obj.stat = 0;
    dp->obj.objsize = 0;
    dp->obj.c_scl = dp->obj.c_size = dp->obj.c_ofs = 0;
    dp->obj.c_stat = 0;
    if ((BYTE)*path < ' ') {
        // The path names the root itself, which has no entry; callers can tell by this flag.
        dp->fn[11] = NS_NONAME;
        return ff_dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK)
            return res;
        res = dir_find(dp);
        BYTE last = dp->fn[11] & NS_LAST;
        if (res != FR_OK)
            return res == FR_NO_FILE && !last ? FR_NO_PATH : res;
        if (last)
            return FR_OK;
        if (fs->fs_type == FS_EXFAT) {
            if (!(fs->dirbuf[XDIR_Attr] & AM_DIR))
                return FR_NO_PATH;
            // Remember where this folder's own entry set lies, for ff_load_obj_xdir. This must
            // come before ff_init_alloc_info, which replaces the parent's start cluster, size and
            // stat with those of the folder.
            dp->obj.c_scl = dp->obj.sclust;
            dp->obj.c_size = (DWORD)dp->obj.objsize;
            dp->obj.c_stat = dp->obj.stat;
            dp->obj.c_ofs = dp->blk_ofs;
            ff_init_alloc_info(fs, &dp->obj);
            if (dp->obj.objsize > MAX_DIR_EXFAT)
                return FR_INT_ERR;
        } else {
            if (!(dp->dir[DIR_Attr] & AM_DIR))
                return FR_NO_PATH;
            dp->obj.sclust = ff_ld_clust(fs, dp->dir);
            dp->obj.stat = 0;
            dp->obj.objsize = 0;
            // Start cluster 0 would make ff_dir_sdi open the fixed root on FAT12/16 instead of
            // this folder.
            if (!dp->obj.sclust)
                return FR_INT_ERR;
        }
        if ((res = ff_check_object(&dp->obj)) != FR_OK || !dp->obj.sclust)
            return FR_INT_ERR;
    }
}

// Fills fno from the entry dp is on. It reads no directory sectors itself: exFAT data comes from
// dirbuf, FAT data from the window and lfnbuf, so these must be unchanged since the entry was
// found or read.
void ff_get_fileinfo(DIR* dp, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if (fs->fs_type == FS_EXFAT) {
        const BYTE* b = fs->dirbuf;
        UINT len = b[XDIR_NumName];
        WCHAR name[FF_MAX_LFN + 1];
        for (UINT i = 0; i < len; i++)
            name[i] = ld16(b + (2 + i / 15) * SZDIRE + 2 + i % 15 * 2);
        if (!ff_utf16_to_utf8(name, len, fno->fname, sizeof fno->fname))
            fno->fname[0] = '?', fno->fname[1] = 0;
        fno->fattrib = (BYTE)(b[XDIR_Attr] & 0x37);
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(b + XDIR_FileSize);
        fno->ftime = ld16(b + XDIR_ModTime);
        fno->fdate = ld16(b + XDIR_ModTime + 2);
        return;
    }
    const BYTE* d = dp->dir;
    /* the short name, with the case flags of the entry */
    WCHAR sfn[13];
    UINT n = 0;
    for (UINT i = 0; i < 11; i++) {
        BYTE c = d[i];
        if (c == ' ')
            continue;
        // A first byte of 0x05 stands for DDEM, which can't be stored there because it would mark
        // the entry as free.
        if (i == 0 && c == 0x05)
            c = DDEM;
        if (i == 8)
            sfn[n++] = '.';
        // Body and extension have separate lower-case flags: README.TXT with only NS_BODY set is
        // shown as readme.TXT.
        if (c >= 'A' && c <= 'Z' && (d[DIR_NTres] & (i >= 8 ? NS_EXT : NS_BODY)))
            c = (BYTE)(c + 0x20);
        sfn[n++] = c;
    }
    if (n && sfn[n - 1] == '.')
        n--;
    ff_utf16_to_utf8(sfn, n, fno->altname, sizeof fno->altname);
    UINT len = 0;
    if (dp->blk_ofs != 0xFFFFFFFF)
        while (len < FF_MAX_LFN && fs->lfnbuf[len])
            len++;
    // No long name, or one that can't be converted into fname: show the short name instead.
    if (!len || !ff_utf16_to_utf8(fs->lfnbuf, len, fno->fname, sizeof fno->fname))
        memcpy(fno->fname, fno->altname, sizeof fno->altname);
    fno->fattrib = d[DIR_Attr] & 0x3F;
    fno->fsize = ld32(d + DIR_FileSize);
    fno->ftime = ld16(d + DIR_ModTime);
    fno->fdate = ld16(d + DIR_ModDate);
}
