/* Folder and name operations of the API: opendir/readdir, stat, unlink, mkdir and labels. */
#include "ff_internal.h"

// Resolves a path to a directory entry and then reads, lists, removes or creates what lies there,
// and does the same for the volume label. The path calls put a DIR at the volume root, let
// ff_follow_path move it to the named entry, and copy what they need into an FFOBJID. Entries are
// edited in place, in the volume's one sector window (fs->win) or, for exFAT, in fs->dirbuf.
// Loading another sector or entry set replaces those contents, so values are taken out before the
// next lookup. Calls that change the volume set wflag or store the entry set, and finish with
// ff_sync_fs.
static void set_root(DIR* dp, FATFS* fs) {
    memset(dp, 0, sizeof *dp);
    dp->obj.fs = fs;
    dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
    dp->obj.attr = AM_DIR;
}

/* dp found an entry: make dp->obj that object (its entry location kept for exFAT) */
static FRESULT enter_object(DIR* dp, FFOBJID* obj) {
    FATFS* fs = dp->obj.fs;
    obj->fs = fs;
    if (fs->fs_type == FS_EXFAT) {
        obj->c_scl = dp->obj.sclust;
        obj->c_size = (DWORD)dp->obj.objsize;
        obj->c_stat = dp->obj.stat;
        obj->c_ofs = dp->blk_ofs;
        ff_init_alloc_info(fs, obj);
    } else {
        obj->sclust = ff_ld_clust(fs, dp->dir);
        obj->attr = dp->dir[DIR_Attr] & 0x3F;
        obj->stat = 0;
        obj->objsize = (obj->attr & AM_DIR) ? 0 : ld32(dp->dir + DIR_FileSize);
    }
    return ff_check_object(obj);
}

extern "C" FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp)
        return FR_INVALID_OBJECT;
    FATFS* fs;
    FRESULT res = ff_find_volume(&path, &fs, 0);
    // With fs cleared, a handle whose opening failed does not pass for an open one; each later
    // failure clears it again.
    dp->obj.fs = NULL;
    if (res != FR_OK)
        return res;
    set_root(dp, fs);
    res = ff_follow_path(dp, path);
    // A folder was asked for, so a missing last name counts as a missing path.
    if (res == FR_NO_FILE)
        res = FR_NO_PATH;
    if (res != FR_OK) {
        dp->obj.fs = NULL;
        return res;
    }
    // With NS_NONAME set the path named no entry, as for the root itself, and dp already stands on
    // the folder to list.
    if (!(dp->fn[11] & NS_NONAME)) {
        FFOBJID obj = {};
        if ((res = enter_object(dp, &obj)) != FR_OK) {
            dp->obj.fs = NULL;
            return res;
        }
        // A file gives FR_NO_PATH. A folder without a start cluster, or larger than MAX_DIR_EXFAT,
        // is damaged and gives FR_INT_ERR.
        if (!(obj.attr & AM_DIR) || !obj.sclust || obj.objsize > MAX_DIR_EXFAT) {
            dp->obj.fs = NULL;
            return (obj.attr & AM_DIR) ? FR_INT_ERR : FR_NO_PATH;
        }
        dp->obj = obj;
    }
    // The mount id is stored last because both set_root and the copy from obj leave it 0.
    dp->obj.id = fs->id;
    res = ff_dir_sdi(dp, 0);
    if (res != FR_OK)
        dp->obj.fs = NULL;
    return res;
}

extern "C" FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = ff_validate(dp ? &dp->obj : NULL, &fs);
    if (res == FR_OK)
        dp->obj.fs = NULL;
    return res;
}

extern "C" FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = ff_validate(dp ? &dp->obj : NULL, &fs);
    if (res != FR_OK)
        return res;
    // A null fno rewinds the listing to its first entry.
    if (!fno)
        return ff_dir_sdi(dp, 0);
    res = ff_dir_read(dp, 0);
    // The end of the folder is not an error: the caller sees FR_OK with an empty name.
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK)
        return res;
    ff_get_fileinfo(dp, fno);
    // Steps past the entry just reported so that the next call starts after it. Reaching the end
    // here is hidden, since fno already holds a good entry.
    res = ff_dir_next(dp, 0);
    return res == FR_NO_FILE ? FR_OK : res;
}

extern "C" FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = ff_find_volume(&path, &fs, 0);
    if (res != FR_OK)
        return res;
    DIR dj;
    set_root(&dj, fs);
    res = ff_follow_path(&dj, path);
    if (res != FR_OK)
        return res;
    // The root has no entry of its own to describe.
    if (dj.fn[11] & NS_NONAME)
        return FR_INVALID_NAME;
    // A null fno makes this a plain test for existence.
    if (fno)
        ff_get_fileinfo(&dj, fno);
    return FR_OK;
}

extern "C" FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = ff_find_volume(&path, &fs, 1);
    if (res != FR_OK)
        return res;
    DIR dj;
    set_root(&dj, fs);
    if ((res = ff_follow_path(&dj, path)) != FR_OK)
        return res;
    if (dj.fn[11] & NS_NONAME)
        return FR_INVALID_NAME;
    FFOBJID obj = {};
    if ((res = enter_object(&dj, &obj)) != FR_OK)
        return res;
    if (obj.attr & AM_RDO)
        return FR_DENIED;
    if (obj.attr & AM_DIR) {
        if (!obj.sclust)
            return FR_INT_ERR;
        DIR sd = {};
        sd.obj = obj;
        res = ff_dir_sdi(&sd, 0);
        if (res == FR_OK)
            res = ff_dir_read(&sd, 0);
        if (res == FR_OK)
            return FR_DENIED; /* not empty */
        if (res != FR_NO_FILE)
            return res;
        if (fs->fs_type == FS_EXFAT) {
            if ((res = ff_dir_sdi(&dj, dj.blk_ofs)) != FR_OK || (res = ff_load_xdir(&dj)) != FR_OK)
                return res;
        }
    }
    /* a damaged chain could be freed only in part: the entry and every cluster stay */
    if (obj.sclust && (res = ff_check_chain(&obj, obj.sclust)) != FR_OK)
        return res;
    if ((res = ff_dir_remove(&dj)) != FR_OK)
        return res;
    if (obj.sclust && (res = ff_remove_chain(&obj, obj.sclust, 0)) != FR_OK)
        return res;
    return ff_sync_fs(fs);
}

extern "C" FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = ff_find_volume(&path, &fs, 1);
    if (res != FR_OK)
        return res;
    DIR dj;
    set_root(&dj, fs);
    res = ff_follow_path(&dj, path);
    if (res == FR_OK)
        return (dj.fn[11] & NS_NONAME) ? FR_INVALID_NAME : FR_EXIST;
    // FR_NO_FILE means that the parent exists and the name is free, the one result that lets mkdir
    // go on.
    if (res != FR_NO_FILE)
        return res;
    // The cluster is allocated and cleared before the name is registered, so the parent does not
    // list a folder with stale contents.
    FFOBJID sobj = {};
    sobj.fs = fs;
    DWORD dcl;
    if ((res = ff_create_chain(&sobj, 0, &dcl)) != FR_OK)
        return res;
    sobj.sclust = dcl;
    sobj.objsize = ff_csize_bytes(fs);
    DWORD tm = get_fattime();
    res = ff_dir_clear(fs, dcl);
    // exFAT folders have no dot entries; on FAT the first two slots must be "." and "..".
    if (res == FR_OK && fs->fs_type != FS_EXFAT) {
        BYTE* d = fs->win; /* the window holds the cleared first sector */
        memset(d, ' ', 11);
        d[0] = '.';
        d[DIR_Attr] = AM_DIR;
        st32(d + DIR_ModTime, tm);
        ff_st_clust(fs, d, dcl);
        // The finished "." entry is copied to the second slot, where only the second name byte and
        // the cluster then change.
        memcpy(d + SZDIRE, d, SZDIRE);
        d[SZDIRE + 1] = '.';
        DWORD pcl = dj.obj.sclust;
        // FAT32 records a root parent as cluster 0, not by its real number. On FAT12/16 set_root
        // already gave the root cluster 0.
        ff_st_clust(fs, d + SZDIRE, fs->fs_type == FS_FAT32 && pcl == fs->dirbase ? 0 : pcl);
        fs->wflag = 1;
    }
    if (res == FR_OK)
        res = ff_dir_register(&dj);
    if (res == FR_OK) {
        if (fs->fs_type == FS_EXFAT) {
            BYTE* b = fs->dirbuf;
            st16(b + XDIR_Attr, AM_DIR);
            st32(b + XDIR_CrtTime, tm);
            st32(b + XDIR_ModTime, tm);
            st32(b + XDIR_AccTime, tm);
            // Bit 0 marks the allocation fields as usable and bit 1 says the clusters are
            // contiguous without a FAT chain: stat 2 gives 3, other states give 1.
            b[XDIR_GenFlags] = (BYTE)(1 | (sobj.stat == 2 ? 2 : 0));
            st32(b + XDIR_FstClus, dcl);
            st64(b + XDIR_FileSize, sobj.objsize);
            st64(b + XDIR_ValidFileSize, sobj.objsize);
            res = ff_store_xdir(&dj);
        } else {
            BYTE* d = dj.dir;
            d[DIR_Attr] = AM_DIR;
            st32(d + DIR_CrtTime, tm);
            st32(d + DIR_ModTime, tm);
            // The upper half of the packed timestamp is the date.
            st16(d + DIR_LstAccDate, (WORD)(tm >> 16));
            ff_st_clust(fs, d, dcl);
            fs->wflag = 1;
        }
    }
    if (res != FR_OK) {
        // Gives the new cluster back. Its own result is dropped so that the caller sees the first
        // error.
        ff_remove_chain(&sobj, dcl, 0);
        return res;
    }
    return ff_sync_fs(fs);
}

extern "C" FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = ff_find_volume(&path, &fs, 0);
    if (res != FR_OK)
        return res;
    if (label) {
        DIR dj;
        set_root(&dj, fs);
        res = ff_dir_sdi(&dj, 0);
        if (res == FR_OK)
            res = ff_dir_read(&dj, 1);
        // Cleared before the result is looked at, so a volume without a label yields an empty
        // string and FR_OK.
        label[0] = 0;
        if (res == FR_OK) {
            WCHAR w[11];
            UINT n = 0;
            if (fs->fs_type == FS_EXFAT) {
                for (n = 0; n < dj.dir[1]; n++)
                    w[n] = ld16(dj.dir + 2 + n * 2);
            } else {
                for (n = 0; n < 11; n++)
                    w[n] = dj.dir[n];
                // FAT pads labels with spaces to 11 bytes: "DATA" plus seven spaces brings n from
                // 11 down to 4.
                while (n && w[n - 1] == ' ')
                    n--;
            }
            if (n && !ff_utf16_to_utf8(w, n, label, 34))
                label[0] = 0;
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
        }
        if (res != FR_OK)
            return res;
    }
    if (vsn) {
        if ((res = ff_move_window(fs, fs->volbase)) != FR_OK)
            return res;
        // The serial number's place in the boot sector depends on the format.
        UINT ofs = fs->fs_type == FS_EXFAT ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
        *vsn = ld32(fs->win + ofs);
    }
    return FR_OK;
}

/* FAT keeps a copy of the label in the boot sector, when it has the extended signature */
static FRESULT boot_label(FATFS* fs, const BYTE* name) {
    FRESULT res = ff_move_window(fs, fs->volbase);
    if (res != FR_OK)
        return res;
    UINT sig = fs->fs_type == FS_FAT32 ? 66 : 38;
    if (fs->win[sig] == 0x29) {
        memcpy(fs->win + sig + 5, name, 11);
        fs->wflag = 1;
    }
    return ff_sync_fs(fs);
}

extern "C" FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    // Moves label past a drive prefix, if it has one, and asks for write access.
    FRESULT res = ff_find_volume(&label, &fs, 1);
    if (res != FR_OK)
        return res;
    WCHAR w[11];
    UINT n = 0;
    while (*label) {
        DWORD c = ff_utf8_decode(&label);
        // The limit is tested before the store, so w cannot overflow; a twelfth character is
        // refused even if it is a space. Code points from 0x10000 up would need two UTF-16 units
        // and are refused too.
        if (c == 0xFFFFFFFF || c < ' ' || c >= 0x10000 || n >= 11)
            return FR_INVALID_NAME;
        // FAT labels are held to upper-case ASCII: 'a' (0x61) becomes 'A' (0x41).
        if (fs->fs_type != FS_EXFAT) {
            if (c >= 0x80 || strchr("\"*+,./:;<=>?[\\]|\x7F", (int)c))
                return FR_INVALID_NAME;
            if (c >= 'a' && c <= 'z')
                c -= 0x20;
        }
        w[n++] = (WCHAR)c;
    }
    // A label of nothing but spaces shrinks to n = 0 and is treated as a request to remove the
    // label.
    while (n && w[n - 1] == ' ')
        n--;
    if (n && w[0] == ' ')
        return FR_INVALID_NAME;
    DIR dj;
    set_root(&dj, fs);
    res = ff_dir_sdi(&dj, 0);
    if (res == FR_OK)
        res = ff_dir_read(&dj, 1);
    if (res == FR_NO_FILE) {
        // No label exists and none is wanted.
        if (!n)
            return FR_OK;
        if ((res = ff_dir_alloc(&dj, 1)) != FR_OK)
            return res;
        memset(dj.dir, 0, SZDIRE);
        res = FR_OK;
    } else if (res == FR_OK && !n) {
        // exFAT frees an entry by clearing the top bit of its type; FAT overwrites the first name
        // byte with a deletion mark.
        dj.dir[0] = fs->fs_type == FS_EXFAT ? (BYTE)(ET_VLABEL & 0x7F) : (BYTE)DDEM;
        fs->wflag = 1;
        return fs->fs_type == FS_EXFAT ? ff_sync_fs(fs)
                                       : boot_label(fs, (const BYTE*)"NO NAME    ");
    }
    if (res != FR_OK)
        return res;
    BYTE* d = dj.dir;
    if (fs->fs_type == FS_EXFAT) {
        memset(d, 0, SZDIRE);
        d[0] = ET_VLABEL;
        d[1] = (BYTE)n;
        for (UINT i = 0; i < n; i++)
            st16(d + 2 + i * 2, w[i]);
    } else {
        memset(d, ' ', 11);
        for (UINT i = 0; i < n; i++)
            d[i] = (BYTE)w[i];
        d[DIR_Attr] = AM_VOL;
        st32(d + DIR_ModTime, get_fattime());
        fs->wflag = 1;
        // d points into the sector window, which boot_label reloads with the boot sector, so the
        // name is copied out first.
        BYTE name[11];
        memcpy(name, d, 11);
        return boot_label(fs, name);
    }
    fs->wflag = 1;
    return ff_sync_fs(fs);
}
