/* Files: open, read, write, seek, truncate, sync and close. Whole sectors move between the
 * caller's buffer and the disk directly, as many in one transfer as lie in a row on the disk;
 * only the partial sectors at either end go through the file's own sector buffer. */
#include "ff_internal.h"

// Moves file data between the caller and the cluster chain, and brings the directory entry up to
// date on sync. A FIL carries the position (fptr), the cluster of the byte before it (clust), one
// buffered sector (buf, numbered by sect) and the flags below. Reads and writes loop over pieces:
// step_cluster enters a new cluster, then run_length sizes a direct transfer or load_buf fetches a
// partial sector. Size and start cluster change in memory first, so f_sync or f_close must run
// before they reach the disk. Most failures inside a transfer are latched in fp->err by
// abort_file.
#define FA_MODIFIED 0x40
// FA_DIRTY means that buf is newer than its sector on disk, FA_MODIFIED that the directory entry
// is out of date. Both share fp->flag with the open mode, whose mask in f_open leaves these two
// bits out, so a fresh file starts with both clear.
#define FA_DIRTY 0x80

// On a failed write the flag stays set, so the data is still held and a later call tries again.
static FRESULT flush_buf(FIL* fp) {
    if (!(fp->flag & FA_DIRTY))
        return FR_OK;
    FRESULT res = ff_disk_write(fp->obj.fs, fp->buf, fp->sect, 1);
    if (res == FR_OK)
        fp->flag &= (BYTE)~FA_DIRTY;
    return res;
}

// Makes buf hold the given sector, writing out the old contents first so that they are not lost.
// With read 0 the sector has no file data yet and starts as zeros.
static FRESULT load_buf(FIL* fp, LBA_t sect, int read) {
    if (fp->sect == sect)
        return FR_OK;
    FRESULT res = flush_buf(fp);
    if (res != FR_OK)
        return res;
    if (read) {
        res = ff_disk_read(fp->obj.fs, fp->buf, sect, 1);
        if (res != FR_OK) {
            // The failed read may have changed buf, so it is marked as holding no sector; 0 serves
            // as that mark.
            fp->sect = 0;
            return res;
        }
    } else {
        memset(fp->buf, 0, SS);
    }
    fp->sect = sect;
    return FR_OK;
}

// Latches the error: read, write, seek and truncate return it at once from then on, because
// position and chain may no longer agree.
static FRESULT abort_file(FIL* fp, FRESULT res) {
    fp->err = (BYTE)res;
    return res;
}

extern "C" FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp)
        return FR_INVALID_OBJECT;
    fp->obj.fs = NULL;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_APPEND;
    FATFS* fs;
    FRESULT res = ff_find_volume(&path, &fs, (BYTE)(mode & ~FA_READ));
    if (res != FR_OK)
        return res;
    DIR dj = {};
    dj.obj.fs = fs;
    res = ff_follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[11] & NS_NONAME))
        res = FR_INVALID_NAME;
    DWORD tm = get_fattime();
    int created = 0;
    FFOBJID obj = {};
    obj.fs = fs;
    if (res == FR_OK) {
        if (fs->fs_type == FS_EXFAT) {
            ff_init_alloc_info(fs, &obj);
        } else {
            obj.sclust = ff_ld_clust(fs, dj.dir);
            obj.attr = dj.dir[DIR_Attr] & 0x3F;
            obj.objsize = (obj.attr & AM_DIR) ? 0 : ld32(dj.dir + DIR_FileSize);
        }
        if (obj.attr & AM_DIR)
            res = (mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)) ? FR_DENIED
                                                                               : FR_NO_FILE;
        else if ((mode & FA_CREATE_NEW))
            res = FR_EXIST;
        else if ((mode & (FA_WRITE | FA_CREATE_ALWAYS)) && (obj.attr & AM_RDO))
            res = FR_DENIED;
        else
            res = ff_check_object(&obj);
    } else if (res == FR_NO_FILE && (mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS))) {
        res = ff_dir_register(&dj);
        created = 1;
        obj.attr = AM_ARC;
    }
    if (res != FR_OK)
        return res;
    if (created || (mode & FA_CREATE_ALWAYS)) {
        DWORD old = obj.sclust;
        /* the entry is rewritten before the old chain is freed: a damaged one stops it first */
        if (old) {
            if ((res = ff_check_chain(&obj, old)) != FR_OK)
                return res;
            /* the walk moved the window off the directory entry */
            if (fs->fs_type != FS_EXFAT && (res = ff_move_window(fs, dj.sect)) != FR_OK)
                return res;
        }
        if (fs->fs_type == FS_EXFAT) {
            BYTE* b = fs->dirbuf;
            if (created) {
                st32(b + XDIR_CrtTime, tm);
                st32(b + XDIR_AccTime, tm);
            }
            st16(b + XDIR_Attr, (WORD)((b[XDIR_Attr] & ~AM_DIR) | AM_ARC));
            st32(b + XDIR_ModTime, tm);
            b[XDIR_ModTime10] = 0;
            b[XDIR_GenFlags] = 1;
            st32(b + XDIR_FstClus, 0);
            st64(b + XDIR_FileSize, 0);
            st64(b + XDIR_ValidFileSize, 0);
            res = ff_store_xdir(&dj);
        } else {
            BYTE* d = dj.dir;
            if (created) {
                st32(d + DIR_CrtTime, tm);
                st16(d + DIR_LstAccDate, (WORD)(tm >> 16));
            }
            d[DIR_Attr] = AM_ARC;
            st32(d + DIR_ModTime, tm);
            ff_st_clust(fs, d, 0);
            st32(d + DIR_FileSize, 0);
            fs->wflag = 1;
        }
        if (res == FR_OK && old && (res = ff_remove_chain(&obj, old, 0)) == FR_OK)
            fs->last_clst = old - 1;
        if (res == FR_OK)
            res = ff_flush_fs(fs); /* the file stays open for writing: the mark stays */
        if (res != FR_OK)
            return res;
        obj.sclust = 0;
        obj.objsize = 0;
        obj.stat = 0;
    }
    obj.id = fs->id;
    if (fs->fs_type == FS_EXFAT) {
        obj.c_scl = dj.obj.sclust;
        obj.c_size = (DWORD)dj.obj.objsize;
        obj.c_stat = dj.obj.stat;
        obj.c_ofs = dj.blk_ofs;
        fp->valid =
            created || (mode & FA_CREATE_ALWAYS) ? 0 : ld64(fs->dirbuf + XDIR_ValidFileSize);
        if (fp->valid > obj.objsize)
            fp->valid = obj.objsize;
    } else {
        fp->valid = obj.objsize;
        fp->dir_sect = dj.sect;
        fp->dir_ofs = (WORD)(dj.dir - fs->win);
    }
    fp->obj = obj;
    fp->flag = mode;
    fp->err = 0;
    fp->chain_checked = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND && obj.objsize) {
        res = f_lseek(fp, obj.objsize);
        if (res != FR_OK) {
            fp->obj.fs = NULL;
            return res;
        }
    }
    if (!(mode & FA_WRITE)) /* a create or truncate without writing is done */
        return created || (mode & FA_CREATE_ALWAYS) ? ff_mark_settle(fs) : FR_OK;
    fs->n_writers++;
    return FR_OK;
}

static FRESULT next_cluster(FIL* fp, DWORD clst, DWORD* next) {
    return ff_next_checked(&fp->obj, clst, next, &fp->chain_checked);
}

/* Cluster that holds byte fptr, which starts a cluster; allocate it when writing past the end */
static FRESULT step_cluster(FIL* fp, int alloc, DWORD* clst) {
    FRESULT res;
    DWORD c;
    if (fp->fptr == 0) {
        c = fp->obj.sclust;
        if (!c && alloc) {
            if ((res = ff_create_chain(&fp->obj, 0, &c)) != FR_OK)
                return res;
            fp->obj.sclust = c;
        }
    } else {
        if ((res = next_cluster(fp, fp->clust, &c)) != FR_OK)
            return res;
        if (!c && alloc && (res = ff_create_chain(&fp->obj, fp->clust, &c)) != FR_OK)
            return res;
    }
    if (!c)
        return FR_INT_ERR; /* the chain ends before the size says */
    *clst = c;
    return FR_OK;
}

/* Sectors in a row on the disk from sector csect of cluster clst, up to want (and clusters
 * allocated for them when writing) */
static FRESULT run_length(FIL* fp, DWORD clst, UINT csect, UINT want, int alloc, UINT* got) {
    FATFS* fs = fp->obj.fs;
    UINT n = fs->csize - csect;
    DWORD last = clst;
    FSIZE_t next_start = fp->fptr - fp->fptr % ff_csize_bytes(fs) + ff_csize_bytes(fs);
    while (n < want) {
        DWORD next;
        FRESULT res = next_cluster(fp, last, &next);
        if (res != FR_OK)
            break; /* reported when the transfer gets there */
        if (!next) {
            if (!alloc)
                break;
            /* a contiguous object's size gives its clusters: count the new one in */
            res = ff_create_chain(&fp->obj, last, &next);
            if (res == FR_DENIED)
                break;
            if (res != FR_OK)
                return res;
            if (fp->obj.stat == 2 && fp->obj.objsize <= next_start)
                fp->obj.objsize = next_start + 1;
        }
        if (next != last + 1)
            break;
        last = next;
        n += fs->csize;
        next_start += ff_csize_bytes(fs);
    }
    *got = n < want ? n : want;
    return FR_OK;
}

extern "C" FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    FATFS* fs;
    if (br)
        *br = 0;
    FRESULT res = ff_validate(fp ? &fp->obj : NULL, &fs);
    if (res != FR_OK)
        return res;
    if (fp->err)
        return (FRESULT)fp->err;
    if (!(fp->flag & FA_READ))
        return FR_DENIED;
    BYTE* dst = (BYTE*)buff;
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    // Reading at the end gives FR_OK with *br 0.
    if (btr > remain)
        btr = (UINT)remain;
    DWORD bcs = ff_csize_bytes(fs);
    while (btr) {
        // Sector within the cluster: with 512-byte sectors and 8 per cluster, fptr 5000 is sector
        // 9 of the file and sector 1 of its cluster.
        UINT csect = (UINT)(fp->fptr / SS % fs->csize);
        DWORD clst = fp->clust;
        if (fp->fptr % bcs == 0 && (res = step_cluster(fp, 0, &clst)) != FR_OK)
            return abort_file(fp, res);
        LBA_t sect = ff_clst2sect(fs, clst);
        // ff_clst2sect answers 0 for a cluster number that is out of range.
        if (!sect)
            return abort_file(fp, FR_INT_ERR);
        sect += csect;
        UINT n;
        // A direct transfer needs a sector boundary and at least one whole sector; the rest goes
        // through buf.
        if (fp->fptr % SS == 0 && btr >= SS) {
            UINT cc;
            if ((res = run_length(fp, clst, csect, btr / SS, 0, &cc)) != FR_OK)
                return abort_file(fp, res);
            // Unwritten data in buf may belong to this run, and the direct read would miss it. The
            // first comparison keeps the unsigned subtraction from wrapping.
            if (fp->sect >= sect && fp->sect - sect < cc && (res = flush_buf(fp)) != FR_OK)
                return abort_file(fp, res);
            if ((res = ff_disk_read(fs, dst, sect, cc)) != FR_OK)
                return abort_file(fp, res);
            n = cc * SS;
            // The run is contiguous, so its last cluster can be computed: csect 6 and cc 20 end at
            // sector 25, which is 25 / 8 = 3 clusters further on.
            fp->clust = clst + (csect + cc - 1) / fs->csize;
        } else {
            if ((res = load_buf(fp, sect, 1)) != FR_OK)
                return abort_file(fp, res);
            UINT o = (UINT)(fp->fptr % SS);
            n = SS - o;
            if (n > btr)
                n = btr;
            memcpy(dst, fp->buf + o, n);
            fp->clust = clst;
        }
        /* exFAT: what lies beyond the valid length reads as zero */
        if (fp->fptr + n > fp->valid) {
            // With fptr 1024, n 512 and valid 1200, the first 176 bytes stay and the remaining 336
            // become zero.
            FSIZE_t from = fp->fptr > fp->valid ? fp->fptr : fp->valid;
            memset(dst + (from - fp->fptr), 0, (size_t)(fp->fptr + n - from));
        }
        fp->fptr += n;
        dst += n;
        btr -= n;
        // Counted per piece, so after an error the caller still knows how much arrived.
        if (br)
            *br += n;
    }
    return FR_OK;
}

/* Writes btw bytes at fptr (zeros when src is NULL); *done is short when the volume is full. */
static FRESULT put_bytes(FIL* fp, const BYTE* src, UINT btw, UINT* done) {
    FATFS* fs = fp->obj.fs;
    DWORD bcs = ff_csize_bytes(fs);
    FRESULT res;
    *done = 0;
    while (btw) {
        UINT csect = (UINT)(fp->fptr / SS % fs->csize);
        DWORD clst = fp->clust;
        if (fp->fptr % bcs == 0) {
            res = step_cluster(fp, 1, &clst);
            if (res == FR_DENIED)
                break; /* the volume is full */
            if (res != FR_OK)
                return abort_file(fp, res);
            /* a contiguous exFAT object is as long as its size says: count the new cluster */
            if (fp->obj.stat == 2 && fp->obj.objsize < fp->fptr + 1) {
                fp->obj.objsize = fp->fptr + 1;
                fp->flag |= FA_MODIFIED;
            }
        }
        LBA_t sect = ff_clst2sect(fs, clst);
        if (!sect)
            return abort_file(fp, FR_INT_ERR);
        sect += csect;
        UINT n;
        if (src && fp->fptr % SS == 0 && btw >= SS) {
            UINT cc;
            if ((res = run_length(fp, clst, csect, btw / SS, 1, &cc)) != FR_OK)
                return abort_file(fp, res);
            if ((res = ff_disk_write(fs, src, sect, cc)) != FR_OK)
                return abort_file(fp, res);
            if (fp->sect >= sect && fp->sect - sect < cc) {
                fp->flag &= (BYTE)~FA_DIRTY; /* overwritten */
                fp->sect = 0;
            }
            n = cc * SS;
            fp->clust = clst + (csect + cc - 1) / fs->csize;
        } else {
            FSIZE_t base = fp->fptr & ~(FSIZE_t)(SS - 1);
            if ((res = load_buf(fp, sect, base < fp->valid)) != FR_OK)
                return abort_file(fp, res);
            /* past the valid length the sector holds no data of this file: none goes back */
            if (fp->valid < base + SS) {
                UINT from = fp->valid > base ? (UINT)(fp->valid - base) : 0;
                memset(fp->buf + from, 0, SS - from);
            }
            UINT o = (UINT)(fp->fptr % SS);
            n = SS - o;
            if (n > btw)
                n = btw;
            if (src)
                memcpy(fp->buf + o, src, n);
            else
                memset(fp->buf + o, 0, n);
            fp->flag |= FA_DIRTY;
            fp->clust = clst;
        }
        fp->fptr += n;
        if (src)
            src += n;
        btw -= n;
        *done += n;
        if (fp->fptr > fp->obj.objsize)
            fp->obj.objsize = fp->fptr;
        if (fp->fptr > fp->valid)
            fp->valid = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

/* Zeros on the disk from the valid length up to end (within the size): bytes the file never had
 * written must not show what its clusters held before. The file position stays. */
static FRESULT zero_gap(FIL* fp, FSIZE_t end) {
    FSIZE_t at = fp->fptr;
    DWORD clst = fp->clust;
    FRESULT res = f_lseek(fp, fp->valid);
    while (res == FR_OK && fp->fptr < end) {
        FSIZE_t left = end - fp->fptr;
        UINT n = left < 0x10000 ? (UINT)left : 0x10000, done;
        res = put_bytes(fp, NULL, n, &done);
        if (res == FR_OK && done != n)
            res = abort_file(fp, FR_INT_ERR); /* the chain is shorter than the size */
    }
    fp->fptr = at;
    fp->clust = clst;
    return res;
}

extern "C" FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    FATFS* fs;
    if (bw)
        *bw = 0;
    FRESULT res = ff_validate(fp ? &fp->obj : NULL, &fs);
    if (res != FR_OK)
        return res;
    if (fp->err)
        return (FRESULT)fp->err;
    if (!(fp->flag & FA_WRITE))
        return FR_DENIED;
    if (fs->fs_type != FS_EXFAT && fp->fptr + btw > 0xFFFFFFFFu)
        btw = (UINT)(0xFFFFFFFFu - fp->fptr);
    if (btw && fp->fptr > fp->valid && (res = zero_gap(fp, fp->fptr)) != FR_OK)
        return res;
    UINT done;
    if ((res = put_bytes(fp, (const BYTE*)buff, btw, &done)) != FR_OK)
        return res;
    if (bw)
        *bw = done;
    return btw && !done ? FR_DENIED : FR_OK;
}

extern "C" FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = ff_validate(fp ? &fp->obj : NULL, &fs);
    if (res != FR_OK)
        return res;
    if (fp->err)
        return (FRESULT)fp->err;
    if (fs->fs_type != FS_EXFAT && ofs > 0xFFFFFFFFu)
        ofs = 0xFFFFFFFFu;
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE))
        ofs = fp->obj.objsize;
    DWORD bcs = ff_csize_bytes(fs);
    FSIZE_t ifptr = fp->fptr, old_size = fp->obj.objsize;
    if (ofs == 0) {
        fp->fptr = 0;
        fp->clust = 0;
        return FR_OK;
    }
    FSIZE_t pos;
    DWORD clst;
    if (ifptr > 0 && fp->clust && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
        pos = (ifptr - 1) / bcs * bcs;
        clst = fp->clust;
    } else {
        pos = 0;
        clst = fp->obj.sclust;
        if (!clst) {
            fp->fptr = 0;
            fp->clust = 0;
            if ((res = ff_create_chain(&fp->obj, 0, &clst)) != FR_OK)
                return res == FR_DENIED ? FR_OK : abort_file(fp, res);
            fp->obj.sclust = clst;
        }
    }
    while (ofs > pos + bcs) {
        DWORD next;
        if ((res = next_cluster(fp, clst, &next)) != FR_OK)
            return abort_file(fp, res);
        if (!next) {
            if (!(fp->flag & FA_WRITE))
                return abort_file(fp, FR_INT_ERR);
            res = ff_create_chain(&fp->obj, clst, &next);
            if (res == FR_DENIED) {
                ofs = pos + bcs; /* the volume is full: stop at the last cluster */
                break;
            }
            if (res != FR_OK)
                return abort_file(fp, res);
        }
        clst = next;
        pos += bcs;
        if (fp->obj.stat == 2 && fp->obj.objsize < pos + 1)
            fp->obj.objsize = pos + 1; /* counts the cluster for the contiguous walk */
    }
    fp->fptr = ofs;
    fp->clust = clst;
    if (ofs > fp->obj.objsize)
        fp->obj.objsize = ofs;
    if (fp->obj.objsize != old_size)
        fp->flag |= FA_MODIFIED;
    return FR_OK;
}

extern "C" FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = ff_validate(fp ? &fp->obj : NULL, &fs);
    if (res != FR_OK)
        return res;
    if (fp->err)
        return (FRESULT)fp->err;
    if (!(fp->flag & FA_WRITE))
        return FR_DENIED;
    if (fp->fptr >= fp->obj.objsize)
        return FR_OK;
    FFOBJID old = fp->obj; /* the chain as it is, for the removal */
    DWORD from, keep = 0;
    if (fp->fptr == 0) {
        from = fp->obj.sclust;
    } else {
        if ((res = next_cluster(fp, fp->clust, &from)) != FR_OK)
            return abort_file(fp, res);
        keep = fp->clust;
    }
    /* the part cut off is checked whole first: a damaged chain is left as it was */
    if (from && (res = ff_check_chain(&fp->obj, from)) != FR_OK)
        return abort_file(fp, res);
    if (fp->fptr == 0) {
        fp->obj.sclust = 0;
        fp->obj.stat = 0;
    }
    fp->obj.objsize = fp->fptr;
    if (fp->valid > fp->fptr)
        fp->valid = fp->fptr;
    fp->flag |= FA_MODIFIED;
    /* the entry shrinks before the chain does: a power cut in between leaves clusters that no
     * entry owns, which the next mount frees, and never an entry longer than its chain */
    if ((res = f_sync(fp)) != FR_OK)
        return abort_file(fp, res);
    if (from && (res = ff_remove_chain(&old, from, keep)) != FR_OK)
        return abort_file(fp, res);
    return FR_OK;
}

extern "C" FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = ff_validate(fp ? &fp->obj : NULL, &fs);
    if (res != FR_OK)
        return res;
    if (!(fp->flag & FA_MODIFIED))
        return FR_OK;
    /* a FAT entry has no valid length: a gap a seek left is zeroed before the size is kept */
    if (fs->fs_type != FS_EXFAT && fp->valid < fp->obj.objsize &&
        (res = zero_gap(fp, fp->obj.objsize)) != FR_OK)
        return res;
    if ((res = flush_buf(fp)) != FR_OK)
        return res;
    DWORD tm = get_fattime();
    if (fs->fs_type == FS_EXFAT) {
        DIR dj = {};
        if ((res = ff_load_obj_xdir(&dj, &fp->obj)) != FR_OK)
            return res;
        BYTE* b = fs->dirbuf;
        b[XDIR_Attr] |= AM_ARC;
        b[XDIR_GenFlags] = (BYTE)(1 | (fp->obj.stat == 2 ? 2 : 0));
        st32(b + XDIR_FstClus, fp->obj.sclust);
        st64(b + XDIR_FileSize, fp->obj.objsize);
        st64(b + XDIR_ValidFileSize, fp->valid);
        st32(b + XDIR_ModTime, tm);
        b[XDIR_ModTime10] = 0;
        if ((res = ff_store_xdir(&dj)) != FR_OK)
            return res;
    } else {
        if ((res = ff_move_window(fs, fp->dir_sect)) != FR_OK)
            return res;
        BYTE* d = fs->win + fp->dir_ofs;
        d[DIR_Attr] |= AM_ARC;
        ff_st_clust(fs, d, fp->obj.sclust);
        st32(d + DIR_FileSize, (DWORD)fp->obj.objsize);
        st32(d + DIR_ModTime, tm);
        st16(d + DIR_LstAccDate, (WORD)(tm >> 16));
        fs->wflag = 1;
    }
    if ((res = ff_sync_fs(fs)) != FR_OK)
        return res;
    fp->flag &= (BYTE)~FA_MODIFIED;
    return FR_OK;
}

extern "C" FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    if (res != FR_OK)
        return res;
    FATFS* fs = fp->obj.fs;
    fp->obj.fs = NULL;
    if (!(fp->flag & FA_WRITE))
        return FR_OK;
    /* the last writer gone, the volume is clean again */
    fs->n_writers--;
    return ff_mark_settle(fs);
}
