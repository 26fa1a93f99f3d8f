/* Formatting (FAT12/16/32 and exFAT) and the MBR partition table. The work buffer is the only
 * memory used; the larger it is, the more sectors go to the disk in one write. */
#include "ff_internal.h"

// Each formatting step fills this one buffer anew, so nothing left in it survives the next step.
// f_mkfs refuses a buffer under one sector, which keeps nsect at 1 or more; zero_fill would loop
// forever on 0.
typedef struct {
    BYTE pdrv;
    BYTE* buf;
    UINT nsect; /* sectors the work buffer holds */
} Writer;

// Sector numbers here count from the start of the drive, so callers add b_vol themselves. It goes
// straight to the disk driver because no mounted volume exists while its layout is being written.
static FRESULT put(Writer* w, const BYTE* b, LBA_t sect, UINT n) {
    return disk_write(w->pdrv, b, sect, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// The buffer is cleared once and written repeatedly: with nsect 8 and n 20 the writes are 8, 8 and
// 4 sectors. With n 0 nothing is written, but the buffer is still cleared.
static FRESULT zero_fill(Writer* w, LBA_t sect, LBA_t n) {
    memset(w->buf, 0, (size_t)w->nsect * SS);
    while (n) {
        UINT k = n < w->nsect ? (UINT)n : w->nsect;
        FRESULT res = put(w, w->buf, sect, k);
        if (res != FR_OK)
            return res;
        sect += k;
        n -= k;
    }
    return FR_OK;
}

// Works for an a that is not a power of two, but a must not be 0 and v + a - 1 must fit in 32
// bits. For example 33 aligned to 32 gives 64, and 0 stays 0.
static DWORD align_up(DWORD v, DWORD a) {
    return (v + a - 1) / a * a;
}

/* The up-case table of our own folding, compressed: identity runs as 0xFFFF, length. Emits the
 * words into w (when given) and returns the byte size and checksum. */
static FRESULT upcase_table(Writer* w, LBA_t sect, DWORD* bytes, DWORD* sum) {
    UINT pos = 0;
    DWORD total = 0, s = 0;
    FRESULT res = FR_OK;
    WORD out[2];
    // ch is wider than a WCHAR so that it can reach 0x10000 and end the loop.
    for (DWORD ch = 0; ch < 0x10000;) {
        UINT nout;
        WCHAR u = ff_wtoupper((WCHAR)ch);
        if (u == ch) {
            DWORD r = 1;
            while (ch + r < 0x10000 && ff_wtoupper((WCHAR)(ch + r)) == ch + r)
                r++;
            // A run costs two words, so it pays only from three characters on. A run of two writes
            // its first character here, and the next pass finds a run of one and writes the
            // second. A run reaching the end is compressed at any length; otherwise an unchanged
            // 0xFFFF would go out as a plain word and read as the run marker.
            if (r > 2 || ch + r == 0x10000) {
                out[0] = 0xFFFF;
                out[1] = (WORD)r;
                nout = 2;
                ch += r;
            } else {
                out[0] = (WORD)ch;
                nout = 1;
                ch++;
            }
        } else {
            out[0] = u;
            nout = 1;
            ch++;
        }
        // The checksum takes the bytes in disk order, low byte first, and leaves out the zero
        // padding of the last sector.
        for (UINT i = 0; i < nout; i++) {
            BYTE b[2] = {(BYTE)out[i], (BYTE)(out[i] >> 8)};
            s = ff_xsum32(ff_xsum32(s, b[0]), b[1]);
            total += 2;
            if (w) {
                w->buf[pos++] = b[0];
                w->buf[pos++] = b[1];
                // Words are two bytes and SS is even, so a word cannot straddle two sectors and
                // this equality test cannot be skipped over.
                if (pos == SS) {
                    if ((res = put(w, w->buf, sect++, 1)) != FR_OK)
                        return res;
                    pos = 0;
                }
            }
        }
    }
    if (w && pos) {
        memset(w->buf + pos, 0, SS - pos);
        res = put(w, w->buf, sect, 1);
    }
    *bytes = total;
    *sum = s;
    return res;
}

// Takes a size in 512-byte sectors and returns sectors per cluster; the last case, 256, is 128
// KiB.
static DWORD default_exfat_au(LBA_t sz) {
    if (sz <= 0x80000)
        return 8; /* 4 KiB up to 256 MiB */
    if (sz <= 0x4000000)
        return 64; /* 32 KiB up to 32 GiB */
    return 256;
}

// Plans the whole layout before the first write, so a volume of unsuitable size is refused with
// its old contents intact. The heap then holds the bitmap, the up-case table and the root in that
// order, from cluster 2 on. The boot region is written last.
static FRESULT mkfs_exfat(Writer* w, LBA_t b_vol, LBA_t sz_vol, DWORD au, DWORD sz_blk) {
    if (!au)
        au = default_exfat_au(sz_vol);
    if (au > 0x8000 || sz_vol < 0x1000)
        return FR_MKFS_ABORTED;
    // The two boot regions take sectors 0 to 23, so the FAT may start at 32 at the earliest.
    DWORD fatofs = align_up(32, sz_blk);
    DWORD nclst = (DWORD)((sz_vol - fatofs) / au);
    DWORD fatlen = 0, heap = 0;
    // FAT length and cluster count depend on each other, so they are refined in turn. With
    // 0x100000 sectors, au 64 and sz_blk 1, the first guess of 16383 clusters needs 129 FAT
    // sectors, which leaves 16381 clusters. Those need only 128 sectors, and the count then stays
    // at 16381.
    for (int i = 0; i < 4; i++) {
        fatlen = align_up((nclst + 2) * 4, SS) / SS;
        heap = align_up(fatofs + fatlen, sz_blk);
        if (heap >= sz_vol)
            return FR_MKFS_ABORTED;
        nclst = (DWORD)((sz_vol - heap) / au);
    }
    if (nclst < 16 || nclst > MAX_EXFAT)
        return FR_MKFS_ABORTED;
    DWORD bcs = au * SS;
    // One bit per cluster, rounded up to bytes and then to clusters: 16381 clusters take 2048
    // bytes.
    DWORD bm_bytes = (nclst + 7) / 8, bm_clst = (bm_bytes + bcs - 1) / bcs;
    DWORD up_bytes, up_sum;
    // A dry run without a writer: the table's size is needed to place the root before anything is
    // written.
    upcase_table(NULL, 0, &up_bytes, &up_sum);
    DWORD up_clst = (up_bytes + bcs - 1) / bcs;
    // Cluster numbers start at 2. With one cluster each for bitmap and table, the table is at 3,
    // the root at 4, and used is 3.
    DWORD up_first = 2 + bm_clst, root = up_first + up_clst;
    DWORD used = bm_clst + up_clst + 1;
    if (used >= nclst)
        return FR_MKFS_ABORTED;
    LBA_t heap_sect = b_vol + heap;
    FRESULT res;
    /* FAT: the two reserved entries, then the three chains */
    if ((res = zero_fill(w, b_vol + fatofs, fatlen)) != FR_OK)
        return res;
    {
        DWORD c = 0, s = 0;
        memset(w->buf, 0, SS);
        // Entries up_first - 1, root - 1 and root end the bitmap, table and root chains; the
        // others link to the next cluster. With a one-cluster bitmap and a two-cluster table,
        // entry 3 holds 4, while 2, 4 and 5 are ends.
        for (DWORD e = 0; e < root + 1; e++) {
            DWORD v;
            if (e == 0)
                v = 0xFFFFFFF8;
            else if (e == 1 || e == up_first - 1 || e == root - 1 || e == root)
                v = 0xFFFFFFFF;
            else
                v = e + 1;
            st32(w->buf + (e % (SS / 4)) * 4, v);
            c++;
            // Flushes a full sector of 128 entries or the last partial one. The rest of the FAT
            // was zeroed above and so reads as free.
            if (c == SS / 4 || e == root) {
                if ((res = put(w, w->buf, b_vol + fatofs + s, 1)) != FR_OK)
                    return res;
                memset(w->buf, 0, SS);
                s++;
                c = 0;
            }
        }
    }
    /* bitmap: the clusters in use are the first ones */
    for (DWORD s = 0; s < bm_clst * au; s++) {
        memset(w->buf, 0, SS);
        for (DWORD i = 0; i < SS * 8; i++) {
            DWORD bit = s * SS * 8 + i;
            if (bit < used)
                w->buf[i / 8] |= (BYTE)(1u << (i % 8));
        }
        if ((res = put(w, w->buf, heap_sect + s, 1)) != FR_OK)
            return res;
    }
    if ((res = upcase_table(w, heap_sect + (LBA_t)bm_clst * au, &up_bytes, &up_sum)) != FR_OK)
        return res;
    /* root: bitmap and up-case entries */
    LBA_t root_sect = heap_sect + (LBA_t)(root - 2) * au;
    // The whole cluster must be zero: an entry type of 0 marks the end of the directory after the
    // three entries below.
    if ((res = zero_fill(w, root_sect, au)) != FR_OK)
        return res;
    memset(w->buf, 0, SS);
    BYTE* e = w->buf;
    e[0] = ET_VLABEL; /* no label yet */
    e += SZDIRE;
    e[0] = ET_BITMAP;
    st32(e + 20, 2);
    // The exact byte length, not the length rounded up to clusters.
    st64(e + 24, bm_bytes);
    e += SZDIRE;
    e[0] = ET_UPCASE;
    st32(e + 4, up_sum);
    st32(e + 20, up_first);
    st64(e + 24, up_bytes);
    if ((res = put(w, w->buf, root_sect, 1)) != FR_OK)
        return res;
    /* boot region, then its copy */
    for (int copy = 0; copy < 2; copy++) {
        // The backup region follows directly in sectors 12 to 23. Each region gets a checksum over
        // its own sectors, so sum restarts at 0.
        LBA_t base = b_vol + (copy ? 12 : 0);
        DWORD sum = 0;
        for (UINT s = 0; s < 12; s++) {
            memset(w->buf, 0, SS);
            BYTE* b = w->buf;
            if (s == 0) {
                b[0] = 0xEB;
                b[1] = 0x76;
                b[2] = 0x90;
                memcpy(b + 3, "EXFAT   ", 8);
                st64(b + 64, b_vol);
                st64(b + 72, sz_vol);
                st32(b + 80, fatofs);
                st32(b + 84, fatlen);
                st32(b + 88, heap);
                st32(b + 92, nclst);
                st32(b + 96, root);
                st32(b + 100, get_fattime() ^ sz_vol);
                st16(b + 104, 0x0100);
                b[108] = 9;
                // Stores the cluster size as a power of two: au 64 gives 6. It counts up from the
                // zero left by the memset.
                for (DWORD a = au; a > 1; a >>= 1)
                    b[109]++;
                b[110] = 1;
                b[111] = 0x80;
                b[112] = (BYTE)((QWORD)used * 100 / nclst);
                st16(b + 510, 0xAA55);
            } else if (s <= 8) {
                st16(b + 510, 0xAA55);
            } else if (s == 11) {
                // By now sum covers sectors 0 to 10; this sector repeats it 128 times.
                for (UINT i = 0; i < SS; i += 4)
                    st32(b + i, sum);
            }
            // Bytes 106, 107 and 112 of the boot sector, the volume flags and the percentage in
            // use, change while the volume is in use, so the checksum leaves them out.
            if (s < 11)
                for (UINT i = 0; i < SS; i++)
                    if (s || (i != 106 && i != 107 && i != 112))
                        sum = ff_xsum32(sum, b[i]);
            if ((res = put(w, b, base + s, 1)) != FR_OK)
                return res;
        }
    }
    return FR_OK;
}

// Sizes are in sectors, so the first limit is 64 MiB. Small volumes get small clusters to reach
// the cluster count that FAT32 requires.
static DWORD default_fat32_au(LBA_t sz) {
    if (sz < 0x20000)
        return 1;
    if (sz < 0x40000)
        return 2;
    if (sz < 0x80000)
        return 4;
    if (sz < 0x1000000)
        return 8;
    if (sz < 0x2000000)
        return 16;
    if (sz < 0x4000000)
        return 32;
    return 64;
}

// Each attempt plans a layout for one FAT type and checks that the cluster count suits it. A
// misfit changes the type or cluster size and plans again; only a fitting layout is written.
// type_out is set only on success.
static FRESULT mkfs_fat(
    Writer* w,
    LBA_t b_vol,
    LBA_t sz_vol,
    BYTE fmt,
    const MKFS_PARM* opt,
    DWORD sz_blk,
    BYTE* type_out) {
    // An au_size of 0 means choose one. Otherwise it must be a power of two from 512 bytes to 64
    // KiB; 1000 fails because it is not a whole number of sectors.
    DWORD au_user = opt->au_size / SS;
    if (opt->au_size &&
        (au_user * SS != opt->au_size || (au_user & (au_user - 1)) || au_user > 128))
        return FR_MKFS_ABORTED;
    BYTE n_fat = opt->n_fat == 1 ? 1 : 2;
    BYTE type;
    /* FAT32 when allowed and FAT12/16 is not, or the volume is 128 MiB or more */
    if ((fmt & FM_FAT32) && (!(fmt & FM_FAT) || sz_vol >= 0x40000))
        type = FS_FAT32;
    else if (fmt & FM_FAT)
        type = FS_FAT16;
    else
        return FR_MKFS_ABORTED;
    // The bound matters when neither type fits: FAT16 may find too many clusters and FAT32 too
    // few, and each would hand over to the other without end.
    for (int attempt = 0; attempt < 16; attempt++) {
        DWORD au = au_user;
        if (!au) {
            if (type == FS_FAT32) {
                au = default_fat32_au(sz_vol);
            } else {
                au = 1;
                // The limits stay somewhat below the type's maximum count. For FAT16, 200000
                // sectors give au 4, since 100000 clusters at au 2 are still too many.
                DWORD lim = type == FS_FAT16 ? 65000 : 4000;
                while (sz_vol / au > lim && au < 128)
                    au <<= 1;
            }
        }
        // Rounded to 16 entries so that the root fills whole sectors; the default 512 takes 32. A
        // FAT32 root is a cluster chain and needs no fixed area.
        DWORD n_root =
            type == FS_FAT32 ? 0 : align_up(opt->n_root ? opt->n_root : 512, SS / SZDIRE);
        DWORD rootsz = n_root * SZDIRE / SS;
        DWORD rsvd = type == FS_FAT32 ? 32 : 1;
        DWORD fsz = 0, nclst = 0;
        // FAT size and cluster count are refined in turn, and padding joins the reserved area only
        // on the last pass, once the FAT size has settled. It aligns the data area on the drive,
        // not within the volume: with b_vol 2048, 433 sectors before the data and sz_blk 8, sector
        // 2481 moves to 2488 and rsvd grows by 7.
        for (int i = 0; i < 4; i++) {
            DWORD est = (DWORD)((sz_vol - rsvd - rootsz - (QWORD)fsz * n_fat) / au);
            QWORD bytes = type == FS_FAT32   ? (QWORD)(est + 2) * 4
                          : type == FS_FAT16 ? (QWORD)(est + 2) * 2
                                             : ((QWORD)(est + 2) * 3 + 1) / 2;
            fsz = (DWORD)((bytes + SS - 1) / SS);
            DWORD data = rsvd + fsz * n_fat + rootsz;
            DWORD pad = align_up((DWORD)(b_vol + data), sz_blk) - (DWORD)(b_vol + data);
            if (i == 3)
                rsvd += pad;
            // Demands room for at least one cluster, which also keeps the subtraction below from
            // wrapping.
            if ((QWORD)rsvd + fsz * n_fat + rootsz + au > sz_vol)
                return FR_MKFS_ABORTED;
            nclst = (DWORD)((sz_vol - rsvd - (QWORD)fsz * n_fat - rootsz) / au);
        }
        // The counts 4085 and 65525, right on the borders between types, are accepted for none of
        // them.
        int fits = type == FS_FAT12   ? nclst >= 1 && nclst <= MAX_FAT12 - 1
                   : type == FS_FAT16 ? nclst > MAX_FAT12 && nclst <= MAX_FAT16 - 1
                                      : nclst > MAX_FAT16 && nclst <= MAX_FAT32;
        if (!fits) {
            if (type == FS_FAT32) {
                if (fmt & FM_FAT)
                    type = FS_FAT16;
                else if (!au_user && au > 1)
                    au_user = au >> 1; /* smaller clusters give more of them */
                else
                    return FR_MKFS_ABORTED;
                continue;
            }
            if (type == FS_FAT16 && nclst <= MAX_FAT12) {
                type = FS_FAT12;
                continue;
            }
            if (type == FS_FAT16 && (fmt & FM_FAT32)) {
                type = FS_FAT32;
                continue;
            }
            return FR_MKFS_ABORTED;
        }
        FRESULT res;
        LBA_t fatbase = b_vol + rsvd;
        /* reserved area, FATs and the FAT12/16 root */
        if ((res = zero_fill(w, b_vol, rsvd + fsz * n_fat + rootsz)) != FR_OK)
            return res;
        // The FAT32 root is cluster 2, the first after the FATs, and must start out as an empty
        // directory.
        if (type == FS_FAT32 && (res = zero_fill(w, fatbase + fsz * n_fat, au)) != FR_OK)
            return res;
        // The first two entries are reserved and carry the media byte 0xF8, the same as in the
        // boot sector. The remaining entries stay zero, meaning free.
        for (BYTE f = 0; f < n_fat; f++) {
            memset(w->buf, 0, SS);
            BYTE* b = w->buf;
            if (type == FS_FAT32) {
                st32(b, 0x0FFFFFF8);
                st32(b + 4, 0x0FFFFFFF);
                st32(b + 8, 0x0FFFFFFF); /* the root */
            } else if (type == FS_FAT16) {
                st32(b, 0xFFFFFFF8);
            } else {
                st32(b, 0x00FFFFF8);
            }
            if ((res = put(w, b, fatbase + (LBA_t)fsz * f, 1)) != FR_OK)
                return res;
        }
        memset(w->buf, 0, SS);
        BYTE* b = w->buf;
        b[0] = 0xEB;
        b[1] = type == FS_FAT32 ? 0x58 : 0x3C;
        b[2] = 0x90;
        memcpy(b + 3, "VELA FS ", 8);
        st16(b + 11, SS);
        b[13] = (BYTE)au;
        st16(b + 14, (WORD)rsvd);
        b[16] = n_fat;
        st16(b + 17, (WORD)n_root);
        // A total below 65536 goes in the 16-bit field, a larger one in the 32-bit field; the
        // unused one stays 0.
        if (sz_vol < 0x10000)
            st16(b + 19, (WORD)sz_vol);
        else
            st32(b + 32, sz_vol);
        b[21] = 0xF8;
        st16(b + 24, 63);
        st16(b + 26, 255);
        st32(b + 28, b_vol);
        DWORD vsn = get_fattime() ^ sz_vol;
        // FAT32 puts its own fields at offset 36, so the drive number, serial, label and type name
        // move from 36 onwards to 64 onwards.
        if (type == FS_FAT32) {
            st32(b + 36, fsz);
            st32(b + 44, 2);
            st16(b + 48, 1);
            st16(b + 50, 6);
            b[64] = 0x80;
            b[66] = 0x29;
            st32(b + 67, vsn);
            memcpy(b + 71, "NO NAME    ", 11);
            memcpy(b + 82, "FAT32   ", 8);
        } else {
            st16(b + 22, (WORD)fsz);
            b[36] = 0x80;
            b[38] = 0x29;
            st32(b + 39, vsn);
            memcpy(b + 43, "NO NAME    ", 11);
            memcpy(b + 54, type == FS_FAT16 ? "FAT16   " : "FAT12   ", 8);
        }
        st16(b + 510, 0xAA55);
        if ((res = put(w, b, b_vol, 1)) != FR_OK)
            return res;
        if (type == FS_FAT32) {
            // The backup must go out before the buffer is cleared for the free-space sector. That
            // sector goes to 1, with its copy at 7 beside the backup boot sector; the root already
            // takes one cluster, hence nclst - 1.
            if ((res = put(w, b, b_vol + 6, 1)) != FR_OK)
                return res;
            memset(b, 0, SS);
            st32(b, 0x41615252);
            st32(b + 484, 0x61417272);
            st32(b + 488, nclst - 1);
            st32(b + 492, 2);
            st32(b + 508, 0xAA550000);
            if ((res = put(w, b, b_vol + 1, 1)) != FR_OK ||
                (res = put(w, b, b_vol + 7, 1)) != FR_OK)
                return res;
        }
        *type_out = type;
        return FR_OK;
    }
    return FR_MKFS_ABORTED;
}

// Formats the drive or partition that VolToPart assigns to the volume. A null path or one without
// a colon means volume 0.
extern "C" FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    static const MKFS_PARM defaults = {FM_ANY, 0, 0, 0, 0};
    const TCHAR* p = path ? path : "";
    int vol = 0;
    if (p[0] >= '0' && p[0] < '0' + FF_VOLUMES && p[1] == ':')
        vol = p[0] - '0';
    else if (strchr(p, ':'))
        return FR_INVALID_DRIVE;
    if (!work || len < SS)
        return FR_MKFS_ABORTED;
    if (!opt)
        opt = &defaults;
    // Drops the mounted state so that nothing goes on using the old layout. This comes before the
    // drive checks, so the volume is left unmounted even when formatting then fails.
    if (ff_volumes[vol] && ff_volumes[vol]->fs_type) {
        FATFS* fs = ff_volumes[vol];
        if (fs->upcase)
            free(fs->upcase);
        fs->upcase = NULL;
        fs->n_upcase = 0;
        fs->fs_type = 0;
    }
    BYTE pdrv = VolToPart[vol].pd, part = VolToPart[vol].pt;
    DSTATUS st = disk_initialize(pdrv);
    if (st & STA_NOINIT)
        return FR_NOT_READY;
    if (st & STA_PROTECT)
        return FR_WRITE_PROTECTED;
    DWORD sz_blk = 1;
    // The caller's alignment takes precedence over the driver's block size. Either falls back to 1
    // if it is not a power of two, such as 6.
    if (opt->align)
        sz_blk = opt->align;
    else if (disk_ioctl(pdrv, GET_BLOCK_SIZE, &sz_blk) != RES_OK || !sz_blk || sz_blk > 0x8000)
        sz_blk = 1;
    if (sz_blk & (sz_blk - 1))
        sz_blk = 1;
    Writer w = {pdrv, (BYTE*)work, len / SS};
    LBA_t b_vol = 0, sz_vol = 0;
    BYTE fmt = opt->fmt & FM_ANY;
    if (!fmt)
        return FR_MKFS_ABORTED;
    // In this mode the volume starts at sector 0 and covers the whole drive, with no partition
    // table.
    int sfd = (opt->fmt & FM_SFD) || part == 0;
    if (sfd) {
        if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_vol) != RES_OK)
            return FR_DISK_ERR;
    } else {
        if (disk_read(pdrv, w.buf, 0, 1) != RES_OK)
            return FR_DISK_ERR;
        // Partitions count from 1, so number 2 has its entry at 462. The entry must already exist
        // with a type and a size; formatting does not create it.
        const BYTE* e = w.buf + 446 + 16 * (part - 1);
        if (ld16(w.buf + 510) != 0xAA55 || !e[4] || !ld32(e + 12))
            return FR_MKFS_ABORTED;
        b_vol = ld32(e + 8);
        sz_vol = ld32(e + 12);
    }
    if (sz_vol < 128)
        return FR_MKFS_ABORTED;
    FRESULT res;
    BYTE type;
    // exFAT is used when nothing else is allowed, or from 32 GiB on when there is a choice.
    if ((fmt & FM_EXFAT) && (!(fmt & (FM_FAT | FM_FAT32)) || sz_vol >= 0x4000000)) {
        res = mkfs_exfat(&w, b_vol, sz_vol, opt->au_size / SS, sz_blk);
        type = FS_EXFAT;
    } else {
        res = mkfs_fat(&w, b_vol, sz_vol, fmt, opt, sz_blk, &type);
    }
    if (res != FR_OK)
        return res;
    if (!sfd) {
        /* the partition's type follows its file system */
        if (disk_read(pdrv, w.buf, 0, 1) != RES_OK)
            return FR_DISK_ERR;
        BYTE* e = w.buf + 446 + 16 * (part - 1);
        e[4] = type == FS_EXFAT   ? 0x07
               : type == FS_FAT32 ? 0x0C
               : type == FS_FAT16 ? (sz_vol < 0x10000 ? 0x04 : 0x06)
                                  : 0x01;
        if (disk_write(pdrv, w.buf, 0, 1) != RES_OK)
            return FR_DISK_ERR;
    }
    return disk_ioctl(pdrv, CTRL_SYNC, 0) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Builds a new partition table from up to four sizes, ending at the first 0. Sector 0 is replaced
// as a whole, including any boot code, and the partitions are not formatted. work must hold at
// least one sector, as no length is passed.
extern "C" FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if (!ptbl || !work)
        return FR_INVALID_PARAMETER;
    DSTATUS st = disk_initialize(pdrv);
    if (st & STA_NOINIT)
        return FR_NOT_READY;
    if (st & STA_PROTECT)
        return FR_WRITE_PROTECTED;
    LBA_t sz_drv;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK)
        return FR_DISK_ERR;
    const LBA_t align = 2048; /* 1 MiB */
    if (sz_drv < align * 2)
        return FR_MKFS_ABORTED;
    BYTE* b = (BYTE*)work;
    memset(b, 0, SS);
    LBA_t next = align;
    for (int i = 0; i < 4 && ptbl[i] && next < sz_drv; i++) {
        /* up to 100: a percentage of the drive; the last one ends at the drive's end */
        QWORD n = ptbl[i] <= 100 ? (QWORD)sz_drv * ptbl[i] / 100 : ptbl[i];
        // On a drive of 1000000 sectors, {50, 100} gives 500000 sectors from 2048, then the next
        // start is rounded up to 503808 and the second size is cut to the remaining 496192.
        if (n > sz_drv - next)
            n = sz_drv - next;
        BYTE* e = b + 446 + 16 * i;
        // The old cylinder/head/sector fields get their maximum values; the start and size are in
        // the sector fields below.
        e[1] = 0xFE;
        e[2] = 0xFF;
        e[3] = 0xFF;
        // A provisional type: f_mkfs rejects an entry of type 0, and sets the real type after
        // formatting.
        e[4] = 0x07;
        e[5] = 0xFE;
        e[6] = 0xFF;
        e[7] = 0xFF;
        st32(e + 8, next);
        st32(e + 12, (DWORD)n);
        next = (LBA_t)((next + n + align - 1) / align * align);
    }
    st16(b + 510, 0xAA55);
    if (disk_write(pdrv, b, 0, 1) != RES_OK)
        return FR_DISK_ERR;
    return disk_ioctl(pdrv, CTRL_SYNC, 0) == RES_OK ? FR_OK : FR_DISK_ERR;
}
