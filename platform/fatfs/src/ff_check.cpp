/* The walk of a volume's folder tree against its allocation, for f_check and for the mount of a
 * dirty volume. The clusters that entries own are marked in a bitmap window of clusters
 * [lo, lo + span); a volume with more clusters than one window holds is walked once per window.
 * Every chain walk stops at its object's size (a FAT folder at the longest folder there can be),
 * and all walks of one window together claim at most the volume's cluster count, so looping,
 * cross-linked and overlong chains cost a bounded time. A repair is made only from a walk that
 * saw the whole tree and no damage: freeing a cluster that an unread entry owns would lose data. */
#include "ff_check.h"
#include "ff_internal.h"

namespace {

struct Sweep {
    FATFS* fs;
    FFCHECK* rep;
    BYTE* map;
    DWORD lo, span; /* the window */
    DWORD budget;   /* clusters the walks of this window may still claim */
    bool first;     /* the first window counts the tree (the same walk in every window) */
    bool mend;      /* mend the structures as the walk meets them (repair, first window) */
    bool overrun;   /* the tree claims more clusters than the volume has */
    DIR* stack;     /* folders being read, outermost first */
    BYTE* cache;    /* FAT sectors read ahead, many in one transfer; NULL: none */
    LBA_t cache_first;
    UINT cache_n;
};

#define CACHE_SECTORS 16

/* A FAT entry through the read-ahead (FAT16/32 and exFAT): the walks read each chain's entries
 * one after another, and one transfer of many sectors costs little more than one of a sector */
FRESULT fat_get(Sweep& s, DWORD c, DWORD* v) {
    FATFS* fs = s.fs;
    if (!s.cache || fs->fs_type == FS_FAT12)
        return ff_get_fat(fs, c, v);
    if (c < 2 || c >= fs->n_fatent)
        return FR_INT_ERR;
    UINT width = fs->fs_type == FS_FAT16 ? 2 : 4;
    LBA_t sect = fs->fatbase + c / (SS / width);
    if (!s.cache_n || sect < s.cache_first || sect - s.cache_first >= s.cache_n) {
        FRESULT res = ff_sync_window(fs); /* the disk as new as the window */
        if (res != FR_OK)
            return res;
        LBA_t end = fs->fatbase + fs->fsize;
        UINT n = end - sect < CACHE_SECTORS ? (UINT)(end - sect) : CACHE_SECTORS;
        s.cache_n = 0;
        if ((res = ff_disk_read(fs, s.cache, sect, n)) != FR_OK)
            return res;
        s.cache_first = sect;
        s.cache_n = n;
    }
    const BYTE* p = s.cache + (sect - s.cache_first) * SS + c % (SS / width) * width;
    *v = width == 2 ? ld16(p) : fs->fs_type == FS_FAT32 ? ld32(p) & 0x0FFFFFFF : ld32(p);
    return FR_OK;
}

FRESULT fat_put(Sweep& s, DWORD c, DWORD v) {
    FATFS* fs = s.fs;
    FRESULT res = ff_put_fat(fs, c, v);
    if (res != FR_OK || !s.cache_n)
        return res;
    /* the window holds the changed sector: the read-ahead's copy of it follows */
    if (fs->fs_type == FS_FAT12) {
        s.cache_n = 0;
    } else if (fs->winsect >= s.cache_first && fs->winsect - s.cache_first < s.cache_n) {
        memcpy(s.cache + (fs->winsect - s.cache_first) * SS, fs->win, SS);
    }
    return FR_OK;
}

DWORD eoc_value(const FATFS* fs) {
    switch (fs->fs_type) {
    case FS_FAT12:
        return 0xFF8;
    case FS_FAT16:
        return 0xFFF8;
    case FS_FAT32:
        return 0x0FFFFFF8;
    }
    return 0xFFFFFFF8;
}

DWORD bad_value(const FATFS* fs) {
    return eoc_value(fs) - 1;
}

void bad_chain(Sweep& s) {
    if (s.first)
        s.rep->bad_chains++;
}

/* Claims clusters [c, c + n): marks those in the window, counting any already marked */
bool claim(Sweep& s, DWORD c, DWORD n) {
    if (n > s.budget) {
        s.overrun = true;
        return false;
    }
    s.budget -= n;
    DWORD a = c > s.lo ? c : s.lo;
    DWORD e = c + n < s.lo + s.span ? c + n : s.lo + s.span;
    if (a >= e)
        return true;
    for (DWORD i = a - s.lo, last = e - s.lo; i < last;) {
        BYTE* p = s.map + i / 8;
        if (i % 8 == 0 && last - i >= 8) {
            s.rep->cross_links += (DWORD)__builtin_popcount(*p);
            *p = 0xFF;
            i += 8;
        } else {
            BYTE m = (BYTE)(1u << (i % 8));
            if (*p & m)
                s.rep->cross_links++;
            *p |= m;
            i++;
        }
    }
    return true;
}

/* Claims an object's clusters. want: its clusters by size, 0 when its size does not tell (a FAT
 * folder, the exFAT root); limit: the most a chain of unknown length may have. *ok is false when
 * the chain is bad. */
FRESULT claim_chain(Sweep& s, DWORD sclust, int contiguous, DWORD want, DWORD limit, bool* ok) {
    FATFS* fs = s.fs;
    *ok = false;
    if (sclust < 2 || sclust >= fs->n_fatent) {
        bad_chain(s);
        return FR_OK;
    }
    if (contiguous) {
        if (!want || want > fs->n_fatent - sclust) {
            bad_chain(s);
            return FR_OK;
        }
        *ok = claim(s, sclust, want);
        return FR_OK;
    }
    /* exFAT: the size says where the chain ends; FAT: the end mark, which must agree with it */
    int exfat = fs->fs_type == FS_EXFAT;
    DWORD most = want ? want : limit;
    DWORD c = sclust;
    for (DWORD n = 1;; n++) {
        if (!claim(s, c, 1))
            return FR_OK;
        if (exfat && n == want)
            break;
        DWORD v;
        FRESULT res = fat_get(s, c, &v);
        if (res != FR_OK)
            return res;
        if (v >= eoc_value(fs)) {
            if (want && n != want) {
                bad_chain(s); /* ends before its size */
                return FR_OK;
            }
            break;
        }
        if (v < 2 || v >= fs->n_fatent) {
            bad_chain(s); /* a free or bad link, or one out of the volume */
            return FR_OK;
        }
        if (n >= most) {
            if (!want) {
                bad_chain(s); /* a folder longer than any folder can be */
                return FR_OK;
            }
            /* a file's chain that runs on past its size (grown, or cut short, but its entry not
             * written yet): the rest is no one's */
            if (s.first)
                s.rep->overlong++;
            if (s.mend && (res = fat_put(s, c, 0x0FFFFFFF)) != FR_OK)
                return res;
            break;
        }
        c = v;
    }
    *ok = true;
    return FR_OK;
}

DWORD clusters_of(const FATFS* fs, QWORD bytes) {
    QWORD cs = ff_csize_bytes(fs);
    QWORD n = (bytes + cs - 1) / cs;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (DWORD)n;
}

/* The object the entry at dp names; its folder chain claimed. *descend: walk into it. */
FRESULT claim_entry(Sweep& s, DIR* dp, FFOBJID* obj, bool* descend) {
    FATFS* fs = s.fs;
    *descend = false;
    memset(obj, 0, sizeof *obj);
    obj->fs = fs;
    if (fs->fs_type == FS_EXFAT) {
        ff_init_alloc_info(fs, obj);
    } else {
        obj->sclust = ff_ld_clust(fs, dp->dir);
        obj->attr = dp->dir[DIR_Attr] & 0x3F;
        obj->objsize = (obj->attr & AM_DIR) ? 0 : ld32(dp->dir + DIR_FileSize);
    }
    bool dir = (obj->attr & AM_DIR) != 0;
    if (s.first)
        dir ? s.rep->dirs++ : s.rep->files++;
    bool ok;
    if (!obj->sclust) {
        if (dir || obj->objsize)
            bad_chain(s); /* a folder without a cluster, or a size without clusters */
        return FR_OK;
    }
    DWORD want = clusters_of(fs, obj->objsize);
    if (fs->fs_type != FS_EXFAT) {
        if (!dir && !want) {
            bad_chain(s); /* clusters with no size */
            return FR_OK;
        }
        if (dir)
            want = 0;
    } else if (!want) {
        bad_chain(s);
        return FR_OK;
    }
    FRESULT res =
        claim_chain(s, obj->sclust, obj->stat == 2, want, MAX_DIR_FAT / ff_csize_bytes(fs), &ok);
    *descend = res == FR_OK && ok && dir;
    return res;
}

/* exFAT: a set whose checksum is wrong, from a power cut between the writes of the two sectors
 * it spans. When every entry is there (a file entry, its stream, its names) each part is one
 * that was valid, old or new: the set is given its checksum. Otherwise it was being made and
 * holds nothing yet: it is deleted. */
FRESULT mend_set(FATFS* fs, const DIR* first, UINT entries, bool formed) {
    DIR d = *first;
    FRESULT res = ff_move_window(fs, d.sect);
    if (res != FR_OK)
        return res;
    if (formed) {
        st16(fs->win + d.dptr % SS + XDIR_SetSum, ff_xdir_sum(fs->dirbuf, entries * SZDIRE));
        fs->wflag = 1;
        return FR_OK;
    }
    for (UINT i = 0; i < entries && res == FR_OK; i++) {
        if (i && (res = ff_dir_next(&d, 0)) != FR_OK)
            break;
        fs->win[d.dptr % SS] &= 0x7F;
        fs->wflag = 1;
    }
    return res;
}

/* exFAT: the next file's entry set at or after dp, copied to fs->dirbuf, dp left on its last
 * entry. *have: the set names an object (a broken one that was being made names none). */
FRESULT next_set(Sweep& s, DIR* dp, bool* have) {
    FATFS* fs = s.fs;
    BYTE* b = fs->dirbuf;
    FRESULT res = dp->sect ? ff_move_window(fs, dp->sect) : FR_NO_FILE;
    for (; res == FR_OK; res = ff_dir_next(dp, 0)) {
        if (dp->dir[0] == 0)
            return FR_NO_FILE;
        if (dp->dir[0] == ET_FILEDIR)
            break;
    }
    if (res != FR_OK)
        return res;
    DIR first = *dp, last = *dp;
    UINT n = dp->dir[XDIR_NumSec] + 1u, got = 1;
    bool formed = n >= 3 && n <= sizeof fs->dirbuf / SZDIRE;
    memcpy(b, dp->dir, SZDIRE);
    while (formed && got < n) {
        last = *dp;
        res = ff_dir_next(dp, 0);
        if (res == FR_NO_FILE || (res == FR_OK && (dp->dir[0] & 0xC0) != 0xC0)) {
            formed = false;
            *dp = last; /* that entry is not the set's: read it next */
            res = ff_move_window(fs, dp->sect);
            break;
        }
        if (res != FR_OK)
            return res;
        memcpy(b + got++ * SZDIRE, dp->dir, SZDIRE);
    }
    if (res != FR_OK)
        return res;
    if (formed) {
        UINT nlen = b[XDIR_NumName];
        formed = b[SZDIRE] == ET_STREAM && nlen && (nlen + 14) / 15 <= n - 2;
        for (UINT i = 0; formed && i < (nlen + 14) / 15; i++)
            formed = b[(2 + i) * SZDIRE] == ET_FILENAME;
    }
    *have = formed;
    if (formed && ff_xdir_sum(b, n * SZDIRE) == ld16(b + XDIR_SetSum))
        return FR_OK;
    if (s.first)
        s.rep->bad_sets++;
    if (s.mend) {
        if ((res = mend_set(fs, &first, formed ? n : got, formed)) != FR_OK)
            return res;
        res = ff_move_window(fs, dp->sect);
    }
    return res;
}

/* FAT: long-name entries from run up to the entry at to (to NULL: the folder's end) lead to no
 * short entry of theirs, as a cut between writes of a folder's entries leaves them. Counted; when
 * mending, deleted, and the window brought back to to. */
FRESULT orphan_names(Sweep& s, const DIR* run, const DIR* to) {
    if (s.first)
        s.rep->orphan_names++;
    if (!s.mend)
        return FR_OK;
    DIR d = *run;
    FRESULT res = ff_move_window(s.fs, d.sect);
    while (res == FR_OK && !(to && d.sect == to->sect && d.dptr == to->dptr)) {
        d.dir[0] = DDEM;
        s.fs->wflag = 1;
        res = ff_dir_next(&d, 0);
    }
    if (res == FR_NO_FILE && !to)
        return FR_OK;
    return res == FR_OK ? ff_move_window(s.fs, to->sect) : res;
}

/* FAT: the next file or folder at or after dp (dp left on its short entry); FR_NO_FILE at the
 * end. A long name counts only when its parts run in order down to the short entry whose
 * checksum they carry; any other part is an orphan (orphan_names). */
FRESULT next_fat_entry(Sweep& s, DIR* dp) {
    FRESULT res = dp->sect ? ff_move_window(s.fs, dp->sect) : FR_NO_FILE;
    DIR run;
    bool pending = false;
    int ord = 0;
    BYTE sum = 0;
    for (; res == FR_OK; res = ff_dir_next(dp, 0)) {
        const BYTE* d = dp->dir;
        BYTE c = d[0], a = d[DIR_Attr] & 0x3F;
        bool lfn = c && c != DDEM && a == AM_LFN;
        if (lfn && pending && !(c & LLEF) && c == ord - 1 && d[LDIR_Chksum] == sum) {
            ord = c;
            continue;
        }
        bool named = c && c != DDEM && c != '.' && a != AM_LFN && !(a & AM_VOL);
        if (pending && !(named && ord == 1 && ff_sum_sfn(d) == sum)) {
            if ((res = orphan_names(s, &run, dp)) != FR_OK)
                return res;
        }
        pending = false;
        if (lfn) {
            /* a part that starts no name (not the last part) can begin none */
            pending = true;
            run = *dp;
            ord = (c & LLEF) ? c & 0x3F : 0;
            sum = d[LDIR_Chksum];
            continue;
        }
        if (!c)
            return FR_NO_FILE;
        if (named)
            return FR_OK;
    }
    if (res == FR_NO_FILE && pending && (res = orphan_names(s, &run, nullptr)) == FR_OK)
        res = FR_NO_FILE;
    return res;
}

void open_folder(DIR* dp, FATFS* fs, const FFOBJID* obj) {
    memset(dp, 0, sizeof *dp);
    dp->obj = *obj;
    dp->obj.fs = fs;
    dp->obj.attr = AM_DIR;
}

/* exFAT: the bitmap and the up-case table, named in the root */
FRESULT claim_system(Sweep& s) {
    FATFS* fs = s.fs;
    DIR dj;
    FFOBJID root = {};
    root.sclust = fs->dirbase;
    open_folder(&dj, fs, &root);
    FRESULT res = ff_dir_sdi(&dj, 0);
    int bitmap = 0, upcase = 0;
    while (res == FR_OK && dj.dir[0] && !(bitmap && upcase)) {
        BYTE t = dj.dir[0];
        if ((t == ET_BITMAP && !bitmap && !(dj.dir[1] & 1)) || (t == ET_UPCASE && !upcase)) {
            if (t == ET_BITMAP)
                bitmap = 1;
            else
                upcase = 1;
            bool ok;
            res = claim_chain(s, ld32(dj.dir + 20), 0, clusters_of(fs, ld64(dj.dir + 24)), 0, &ok);
            if (res != FR_OK)
                return res;
        }
        res = ff_dir_next(&dj, 0);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT walk_tree(Sweep& s) {
    FATFS* fs = s.fs;
    FRESULT res;
    FFOBJID root = {};
    bool ok = true;
    if (fs->fs_type == FS_EXFAT) {
        if ((res = claim_system(s)) != FR_OK)
            return res;
        root.sclust = fs->dirbase;
        res = claim_chain(s, fs->dirbase, 0, 0, MAX_DIR_EXFAT / ff_csize_bytes(fs), &ok);
    } else if (fs->fs_type == FS_FAT32) {
        root.sclust = fs->dirbase;
        res = claim_chain(s, fs->dirbase, 0, 0, MAX_DIR_FAT / ff_csize_bytes(fs), &ok);
    } else {
        res = FR_OK; /* FAT12/16: the root has its own area */
    }
    if (res != FR_OK)
        return res;
    if (s.first)
        s.rep->dirs++;
    if (!ok) {
        if (s.first)
            s.rep->bad_dirs++;
        return FR_OK;
    }
    UINT depth = 1;
    open_folder(&s.stack[0], fs, &root);
    if ((res = ff_dir_sdi(&s.stack[0], 0)) != FR_OK) {
        if (res == FR_DISK_ERR)
            return res;
        if (s.first)
            s.rep->bad_dirs++;
        depth = 0;
    }
    while (depth && !s.overrun) {
        DIR* dp = &s.stack[depth - 1];
        bool have = true;
        res = fs->fs_type == FS_EXFAT ? next_set(s, dp, &have) : next_fat_entry(s, dp);
        if (res == FR_NO_FILE) {
            depth--;
            continue;
        }
        if (res == FR_DISK_ERR)
            return res;
        if (res != FR_OK) {
            if (s.first)
                s.rep->bad_dirs++; /* the rest of this folder is not known */
            depth--;
            continue;
        }
        FFOBJID obj;
        bool descend = false;
        if (have && (res = claim_entry(s, dp, &obj, &descend)) != FR_OK)
            return res;
        res = ff_dir_next(dp, 0); /* brings the window back to the folder */
        if (res != FR_OK && res != FR_NO_FILE) {
            if (res == FR_DISK_ERR)
                return res;
            if (s.first)
                s.rep->bad_dirs++;
            dp->sect = 0; /* read no more of it */
        }
        if (!descend)
            continue;
        if (depth >= FF_CHECK_DEPTH) {
            if (s.first)
                s.rep->bad_dirs++;
            continue;
        }
        DIR* child = &s.stack[depth];
        open_folder(child, fs, &obj);
        res = ff_dir_sdi(child, 0);
        if (res == FR_DISK_ERR)
            return res;
        if (res != FR_OK) {
            if (s.first)
                s.rep->bad_dirs++;
            continue;
        }
        depth++;
    }
    if (s.overrun && s.first) {
        s.rep->cross_links++; /* more claimed than there is: some cluster twice */
        s.rep->bad_dirs++;    /* and the walk stopped short */
    }
    return FR_OK;
}

/* Compares the window with the allocation; with fix, makes the allocation the window's.
 * Counts allocated clusters into *used. */
FRESULT compare_window(Sweep& s, bool fix, DWORD* used) {
    FATFS* fs = s.fs;
    DWORD end = s.lo + s.span < fs->n_fatent ? s.lo + s.span : fs->n_fatent;
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        /* s.lo - 2 is a multiple of 8: map byte j is bitmap byte (s.lo - 2) / 8 + j */
        DWORD base = (s.lo - 2) / 8;
        for (DWORD j = 0; j * 8 < end - s.lo; j++) {
            DWORD ofs = base + j;
            if ((res = ff_move_window(fs, fs->bitbase + ofs / SS)) != FR_OK)
                return res;
            DWORD bits = end - s.lo - j * 8;
            BYTE mask = bits >= 8 ? (BYTE)0xFF : (BYTE)((1u << bits) - 1);
            BYTE* p = fs->win + ofs % SS;
            BYTE have = (BYTE)(*p & mask), own = (BYTE)(s.map[j] & mask);
            s.rep->lost += (DWORD)__builtin_popcount((BYTE)(have & ~own));
            s.rep->unmarked += (DWORD)__builtin_popcount((BYTE)(own & ~have));
            if (fix && have != own) {
                *p = (BYTE)((*p & ~mask) | own);
                fs->wflag = 1;
                have = own;
            }
            *used += (DWORD)__builtin_popcount(have);
        }
        return FR_OK;
    }
    for (DWORD c = s.lo; c < end; c++) {
        DWORD v;
        if ((res = fat_get(s, c, &v)) != FR_OK)
            return res;
        if (!v)
            continue;
        DWORD i = c - s.lo;
        if (!(s.map[i / 8] >> (i % 8) & 1) && v != bad_value(fs)) {
            s.rep->lost++;
            if (fix) {
                if ((res = fat_put(s, c, 0)) != FR_OK)
                    return res;
                continue;
            }
        }
        (*used)++;
    }
    return FR_OK;
}

/* One round over every window; with fix, each window's allocation is mended as it goes */
FRESULT sweep_round(Sweep& s, bool fix, DWORD* used) {
    FATFS* fs = s.fs;
    FFCHECK* rep = s.rep;
    DWORD lost = rep->lost, unmarked = rep->unmarked;
    *used = 0;
    rep->windows = 0;
    for (s.lo = 2; s.lo < fs->n_fatent; s.lo += s.span) {
        memset(s.map, 0, s.span / 8);
        s.budget = fs->n_fatent - 2;
        s.overrun = false;
        s.first = s.lo == 2 && !fix;
        s.mend = fix && s.lo == 2;
        FRESULT res = walk_tree(s);
        if (res == FR_OK)
            res = compare_window(s, fix, used);
        if (res != FR_OK)
            return res;
        rep->windows++;
    }
    if (fix) {
        /* the repair round counts what it mends; the report keeps the first round's counts */
        rep->lost = lost;
        rep->unmarked = unmarked;
    }
    return FR_OK;
}

/* FAT sectors whose second copy differs from the first (a cut between the two writes); with
 * fix, the first is copied over the second: it is written first, so it is the newer. */
FRESULT compare_copies(FATFS* fs, BYTE* buf, bool fix, DWORD* differ) {
    *differ = 0;
    if (fs->fs_type == FS_EXFAT || fs->n_fats < 2)
        return FR_OK;
    FRESULT res = ff_sync_window(fs);
    const UINT run = CACHE_SECTORS / 2; /* sectors of each copy in one transfer */
    BYTE* copy = buf + run * SS;
    for (DWORD k = 0; k < fs->fsize && res == FR_OK; k += run) {
        UINT n = fs->fsize - k < run ? (UINT)(fs->fsize - k) : run;
        LBA_t first = fs->fatbase + k;
        if ((res = ff_disk_read(fs, buf, first, n)) != FR_OK ||
            (res = ff_disk_read(fs, copy, first + fs->fsize, n)) != FR_OK)
            break;
        for (UINT i = 0; i < n && res == FR_OK; i++) {
            if (!memcmp(copy + i * SS, buf + i * SS, SS))
                continue;
            (*differ)++;
            if (fix)
                res = ff_disk_write(fs, buf + i * SS, first + fs->fsize + i, 1);
        }
    }
    return res;
}

DWORD stored_free(FATFS* fs) {
    if (fs->fs_type != FS_FAT32 || (fs->fsi_flag & 0x80))
        return 0xFFFFFFFF;
    if (ff_move_window(fs, fs->volbase + 1) != FR_OK || ld32(fs->win) != 0x41615252)
        return 0xFFFFFFFF;
    return ld32(fs->win + 488);
}

FRESULT run_check(FATFS* fs, FFCHECK* rep, bool repair, bool was_dirty) {
    memset(rep, 0, sizeof *rep);
    rep->clusters = fs->n_fatent - 2;
    rep->dirty = was_dirty;
    rep->stored_free = stored_free(fs);
    /* the window: whole bytes of the bitmap, as many clusters as the volume has at most */
    DWORD need = (rep->clusters + 7) / 8;
    DWORD bytes = need < FF_CHECK_MAP ? need : FF_CHECK_MAP;
    BYTE* mem;
    const size_t fixed = FF_CHECK_DEPTH * sizeof(DIR) + CACHE_SECTORS * SS;
    while (!(mem = (BYTE*)malloc(bytes + fixed)) && bytes > 64)
        bytes /= 2; /* more windows, each a walk of the tree */
    if (!mem)
        return FR_NOT_ENOUGH_CORE;
    Sweep s = {};
    s.fs = fs;
    s.rep = rep;
    s.stack = (DIR*)mem;
    s.cache = mem + FF_CHECK_DEPTH * sizeof(DIR);
    s.map = s.cache + CACHE_SECTORS * SS;
    s.span = bytes * 8;
    DWORD used;
    FRESULT res = sweep_round(s, false, &used);
    if (res == FR_OK)
        res = compare_copies(fs, s.cache, false, &rep->fat_copies);
    bool sound = !rep->cross_links && !rep->bad_chains && !rep->bad_dirs;
    bool mend = repair && sound &&
                (rep->lost || rep->unmarked || rep->fat_copies || rep->overlong || rep->bad_sets ||
                 rep->orphan_names);
    if (res == FR_OK && mend) {
        if (rep->windows == 1 && !rep->overlong && !rep->bad_sets && !rep->orphan_names) {
            /* the map still holds the whole volume: mend from it */
            DWORD lost = rep->lost, unmarked = rep->unmarked;
            used = 0;
            s.lo = 2;
            res = compare_window(s, true, &used);
            rep->lost = lost;
            rep->unmarked = unmarked;
        } else {
            res = sweep_round(s, true, &used);
        }
    }
    if (res == FR_OK && mend && rep->fat_copies) {
        DWORD left;
        res = compare_copies(fs, s.cache, true, &left);
    }
    free(mem);
    if (res != FR_OK)
        return res;
    rep->free = rep->clusters - used;
    if (!repair)
        return FR_OK;
    if (!sound) {
        fs->mark |= FF_MARK_HOLD;
        return FR_OK;
    }
    rep->repaired =
        mend || rep->dirty || (rep->stored_free != 0xFFFFFFFF && rep->stored_free != rep->free);
    fs->free_clst = rep->free;
    fs->fsi_flag |= 1;
    fs->mark &= (BYTE)~FF_MARK_HOLD;
    if ((res = ff_flush_fs(fs)) != FR_OK)
        return res;
    return ff_mark_settle(fs);
}

} // namespace

FRESULT ff_recover(FATFS* fs) {
    FFCHECK rep;
    return run_check(fs, &rep, true, true);
}

extern "C" FRESULT f_check(const TCHAR* path, FFCHECK* rep, BYTE repair) {
    if (!rep)
        return FR_INVALID_PARAMETER;
    FATFS* fs;
    FRESULT res = ff_find_volume(&path, &fs, 0);
    if (res != FR_OK)
        return res;
    int was_dirty = (fs->mark & FF_MARK_SET) != 0;
    if (repair) {
        if ((disk_status(fs->pdrv) & STA_PROTECT) || (fs->mark & FF_MARK_RO))
            return FR_WRITE_PROTECTED;
        if ((res = ff_mark_dirty(fs)) != FR_OK)
            return res;
    }
    return run_check(fs, rep, repair != 0, was_dirty != 0);
}
