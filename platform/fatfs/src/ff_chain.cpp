/* Walking a cluster chain read from the disk before trusting it. A chain may point to a free,
 * reserved or missing cluster, or come back to a cluster it passed; a loop would read as
 * repeated data, or be written over, and freeing a broken chain would stop half-way. The walk
 * changes nothing and needs no memory per cluster: a loop is found with Brent's cycle search,
 * within a few times the chain's own length (far fewer steps than the volume's cluster count,
 * which a plain bound would take, on a large card). */
#include "ff_internal.h"

static FRESULT walk(FFOBJID* obj, DWORD clst, int* looped) {
    *looped = 0;
    if (obj->fs->fs_type == FS_EXFAT && obj->stat == 2)
        return FR_OK; /* contiguous: no chain in the FAT */
    DWORD saved = clst, power = 1, steps = 0;
    for (;;) {
        DWORD next;
        FRESULT res = ff_next_cluster(obj, clst, &next);
        if (res != FR_OK || !next)
            return res;
        clst = next;
        if (clst == saved) {
            *looped = 1;
            return FR_INT_ERR;
        }
        /* the saved cluster moves ahead at each power of two: once inside a loop, the walk
         * comes back to it within a lap, as soon as the power is at least the loop's length */
        if (++steps == power) {
            saved = clst;
            power <<= 1;
            steps = 0;
        }
    }
}

FRESULT ff_check_chain(FFOBJID* obj, DWORD clst) {
    int looped;
    return walk(obj, clst, &looped);
}

FRESULT ff_next_checked(FFOBJID* obj, DWORD clst, DWORD* next, BYTE* checked) {
    FRESULT res = ff_next_cluster(obj, clst, next);
    if (res != FR_OK || !*next || *next > clst || *checked)
        return res;
    /* while every link goes forward the chain cannot come back to a cluster it passed: the
     * first one that goes back has the whole chain walked, once; a broken link further on is
     * left for the walk that gets there to report */
    int looped;
    res = walk(obj, obj->sclust, &looped);
    if (res == FR_INT_ERR && !looped)
        res = FR_OK;
    *checked = res == FR_OK;
    return res;
}
