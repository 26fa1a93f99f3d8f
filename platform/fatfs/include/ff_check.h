/* Volume check and repair: every folder and cluster chain of a mounted volume walked against its
 * FAT (FAT12/16/32) or allocation bitmap (exFAT).
 *
 * Contract:
 * - f_check reports what it finds in *rep; it changes nothing unless repair is 1. Every chain
 *   walk is bounded by its object's size and the whole walk by the volume's cluster count, so
 *   looping and cross-linked chains end it. Memory: one bitmap of at most FF_CHECK_MAP bytes
 *   from the heap, over the clusters in windows when the volume has more, and 11 KiB for
 *   nested folders and FAT read-ahead; freed on return.
 *   FR_NOT_ENOUGH_CORE when not even the smallest window can be had.
 * - repair 1 frees lost clusters (a FAT chain that runs on past its file's size is cut there),
 *   gives an exFAT entry set cut between the writes of its two sectors its checksum (or
 *   deletes it when it was still being made), deletes FAT long-name parts that lead to no short
 *   entry of theirs, marks the clusters in use that an exFAT bitmap
 *   shows free,
 *   copies the first FAT over a second that differs, stores the true free count and clears the
 *   dirty mark, but only after a walk of the whole
 *   tree that found no cross-link, bad chain or unreadable folder: on such damage it changes
 *   nothing and the volume keeps its dirty mark (cross-links and bad chains are not mended).
 * - The mount of a dirty volume runs the repair itself (ff_volume.cpp).
 * - Same thread rules as the rest of the file system. */
#pragma once

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FF_CHECK_MAP 65536 /* bytes: 524288 clusters a window */
#define FF_CHECK_DEPTH 32  /* folders nested deeper are not walked (reported in bad_dirs) */

typedef struct {
    DWORD clusters;     /* data clusters of the volume */
    DWORD free;         /* free clusters: after the repair when repaired */
    DWORD stored_free;  /* the count the volume keeps (FAT32 FSInfo), 0xFFFFFFFF for none */
    DWORD lost;         /* allocated clusters that no entry owns */
    DWORD unmarked;     /* clusters an entry owns that the exFAT bitmap shows free */
    DWORD cross_links;  /* clusters claimed by two chains, or twice by one */
    DWORD bad_chains;   /* chains that end early, run on past their size or leave the volume */
    DWORD bad_dirs;     /* folders that could not be read to their end, or nested too deep */
    DWORD fat_copies;   /* FAT sectors whose second copy differs from the first */
    DWORD overlong;     /* FAT files whose chain runs on past their size (the rest is lost) */
    DWORD bad_sets;     /* exFAT entry sets with a wrong checksum (a cut between two sectors) */
    DWORD orphan_names; /* FAT long-name parts that lead to no short entry of theirs */
    DWORD dirs;         /* folders walked, the root included */
    DWORD files;
    DWORD windows; /* passes over the tree */
    BYTE dirty;    /* the volume carried its dirty mark */
    BYTE repaired; /* the repair changed the volume */
} FFCHECK;

FRESULT f_check(const TCHAR* path, FFCHECK* rep, BYTE repair);

/* Damage that f_check found: anything but a clean, consistent volume */
static inline int f_check_damaged(const FFCHECK* r) {
    return r->dirty || r->lost || r->unmarked || r->cross_links || r->bad_chains || r->bad_dirs ||
           r->fat_copies || r->overlong || r->bad_sets || r->orphan_names ||
           (r->stored_free != 0xFFFFFFFF && r->stored_free != r->free);
}

#ifdef __cplusplus
}
#endif
