// The file-system driver interface: drive letters, the default drive 'C' and a read cache per
// open file.
#include "lv_private.h"

#include <string.h>

namespace {

// The driver and the path it is given.
lv_fs_drv_t* resolve(const char* path, const char** rest) {
    // Without a drive prefix the whole path goes to drive 'C': "a.bin" gives 'C' and "a.bin",
    // while "S:a.bin" gives 'S' and "a.bin".
    char letter = 'C';
    *rest = path;
    // The test of path[0] comes first, so that an empty path is not read past its terminator.
    if (path[0] != '\0' && path[1] == ':') {
        letter = path[0];
        *rest = path + 2;
    }
    return lv_fs_get_drv(letter);
}

// Brings the driver to pos, but calls it only when drv_pos shows it is elsewhere. Thanks to that a
// driver without seek_cb can still be read from start to end; only a real jump gives
// LV_FS_RES_NOT_IMP.
lv_fs_res_t drv_seek(lv_fs_file_t* f, uint32_t pos) {
    if (f->drv_pos == pos)
        return LV_FS_RES_OK;
    if (!f->drv->seek_cb)
        return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = f->drv->seek_cb(f->drv, f->file_d, pos, LV_FS_SEEK_SET);
    if (res == LV_FS_RES_OK)
        f->drv_pos = pos;
    return res;
}

// Reads at an explicit position and leaves f->pos to the caller, because a cache fill must not
// move the position the user sees. *br is set on every path, so callers may add it up even after a
// failure.
lv_fs_res_t drv_read(lv_fs_file_t* f, uint32_t pos, uint8_t* buf, uint32_t btr, uint32_t* br) {
    *br = 0;
    lv_fs_res_t res = drv_seek(f, pos);
    if (res != LV_FS_RES_OK)
        return res;
    res = f->drv->read_cb(f->drv, f->file_d, buf, btr, br);
    if (*br > btr)
        *br = btr; // a driver that claims more than was asked is not believed
    // Bytes reported along with an error also count as passed, so the next drv_seek compares
    // against the moved position.
    f->drv_pos = pos + *br;
    return res;
}

} // namespace

extern "C" {

// Must come before the fields are filled in, since it wipes them all. A callback left null
// afterwards means the driver lacks that operation, which the functions below test for.
void lv_fs_drv_init(lv_fs_drv_t* drv) {
    LV_ASSERT_NULL(drv);
    memset(drv, 0, sizeof *drv);
}

// Keeps the pointer and not a copy, so the driver struct has to outlive its registration. A second
// driver with the same letter takes the slot of the first; files already open go on using the
// driver stored in them.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    LV_ASSERT_NULL(drv);
    LV_ASSERT(lv_global.initialized);
    for (uint32_t i = 0; i < lv_global.fs_driver_cnt; i++) {
        if (lv_global.fs_drivers[i]->letter == drv->letter) {
            lv_global.fs_drivers[i] = drv;
            return;
        }
    }
    LV_ASSERT(
        lv_global.fs_driver_cnt < sizeof lv_global.fs_drivers / sizeof lv_global.fs_drivers[0]);
    lv_global.fs_drivers[lv_global.fs_driver_cnt++] = drv;
}

// The letter is compared exactly, so 's' and 'S' are different drives. An unregistered letter
// gives null, which the open functions turn into LV_FS_RES_NOT_EX.
lv_fs_drv_t* lv_fs_get_drv(char letter) {
    for (uint32_t i = 0; i < lv_global.fs_driver_cnt; i++)
        if (lv_global.fs_drivers[i]->letter == letter)
            return lv_global.fs_drivers[i];
    return nullptr;
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    LV_ASSERT_NULL(file_p);
    LV_ASSERT_NULL(path);
    // Clearing first means that a failed open leaves drv null, and the other calls then answer
    // LV_FS_RES_INV_PARAM.
    memset(file_p, 0, sizeof *file_p);
    const char* rest;
    lv_fs_drv_t* drv = resolve(path, &rest);
    if (!drv)
        return LV_FS_RES_NOT_EX;
    if (drv->ready_cb && !drv->ready_cb(drv))
        return LV_FS_RES_HW_ERR;
    if (!drv->open_cb)
        return LV_FS_RES_NOT_IMP;
    void* handle = drv->open_cb(drv, rest, mode);
    if (!handle)
        return LV_FS_RES_UNKNOWN;
    file_p->file_d = handle;
    file_p->drv = drv;
    // With cache_size 0 the buffer stays null, and lv_fs_read takes that as the sign to read
    // uncached. The cleared cache length makes the first cached read fill the buffer.
    if (drv->cache_size)
        file_p->cache.buf = static_cast<uint8_t*>(lv_malloc(drv->cache_size));
    return LV_FS_RES_OK;
}

// The cache is freed and the struct cleared even if the driver reports an error on closing; that
// error is only passed on. A second close finds drv null and returns LV_FS_RES_INV_PARAM.
lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    LV_ASSERT_NULL(file_p);
    if (!file_p->drv)
        return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res =
        file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d) : LV_FS_RES_OK;
    lv_free(file_p->cache.buf);
    memset(file_p, 0, sizeof *file_p);
    return res;
}

// The end of the file is no error: the result is LV_FS_RES_OK with *br below btr, so callers have
// to look at *br. With a 64-byte cache, reading 10 bytes at 0 fills bytes 0 to 63 and copies 10.
// Reading 100 more copies 54 from the cache, refills it from 64 and copies the last 46, which
// leaves pos at 110.
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    LV_ASSERT_NULL(file_p);
    uint32_t dummy;
    if (!br)
        br = &dummy;
    *br = 0;
    if (!file_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->read_cb)
        return LV_FS_RES_NOT_IMP;
    auto* out = static_cast<uint8_t*>(buf);
    lv_fs_file_cache_t& c = file_p->cache;
    uint32_t size = file_p->drv->cache_size;
    if (!c.buf) {
        lv_fs_res_t res = drv_read(file_p, file_p->pos, out, btr, br);
        file_p->pos += *br;
        return res;
    }
    while (*br < btr) {
        uint32_t pos = file_p->pos;
        // The cache holds the file's bytes from start up to, but not including, start + len. An
        // empty cache has len 0 and matches no position.
        if (pos >= c.start && pos < c.start + c.len) {
            uint32_t n = c.start + c.len - pos;
            if (n > btr - *br)
                n = btr - *br;
            memcpy(out + *br, c.buf + (pos - c.start), n);
            *br += n;
            file_p->pos += n;
            continue;
        }
        uint32_t got;
        lv_fs_res_t res;
        // The cache stays valid here, as it is tied to its own start and not to pos. A short read
        // is returned as it is, without another try.
        if (btr - *br >= size) {
            // Larger than the cache: straight into the caller's buffer.
            res = drv_read(file_p, pos, out + *br, btr - *br, &got);
            *br += got;
            file_p->pos += got;
            return res;
        }
        // Fills the whole cache from pos without moving file_p->pos; the next round of the loop
        // copies the bytes out.
        res = drv_read(file_p, pos, c.buf, size, &got);
        c.start = pos;
        c.len = got;
        // A failed read may have overwritten part of the buffer, so nothing in it may be served
        // later. Bytes copied out before the failure remain counted in *br.
        if (res != LV_FS_RES_OK)
            c.len = 0;
        if (res != LV_FS_RES_OK || got == 0)
            return res; // an error, or the end of the file
    }
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    LV_ASSERT_NULL(file_p);
    uint32_t dummy;
    if (!bw)
        bw = &dummy;
    *bw = 0;
    if (!file_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->write_cb)
        return LV_FS_RES_NOT_IMP;
    file_p->cache.len = 0; // the cached bytes may be stale now
    // Cached reads leave the driver ahead of the user: after the 10-byte read above it stands at
    // 64 while pos is 10, so it has to go back before writing.
    lv_fs_res_t res = drv_seek(file_p, file_p->pos);
    if (res != LV_FS_RES_OK)
        return res;
    res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
    if (*bw > btw)
        *bw = btw;
    // Both positions advance by what was written, also when the driver reports an error after a
    // partial write.
    file_p->pos += *bw;
    file_p->drv_pos = file_p->pos;
    return res;
}

// SET and CUR only change the logical position; the driver moves at the next read or write, so an
// unreachable position is reported there and not here. The cache is kept, since its range is
// checked against pos on each read.
lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    LV_ASSERT_NULL(file_p);
    if (!file_p->drv)
        return LV_FS_RES_INV_PARAM;
    switch (whence) {
    case LV_FS_SEEK_SET:
        file_p->pos = pos;
        return LV_FS_RES_OK;
    case LV_FS_SEEK_CUR:
        file_p->pos += pos;
        return LV_FS_RES_OK;
    case LV_FS_SEEK_END: {
        // Only the driver knows the size: let it seek and say where it is.
        if (!file_p->drv->seek_cb || !file_p->drv->tell_cb)
            return LV_FS_RES_NOT_IMP;
        lv_fs_res_t res = file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, LV_FS_SEEK_END);
        if (res != LV_FS_RES_OK)
            return res;
        uint32_t at = 0;
        res = file_p->drv->tell_cb(file_p->drv, file_p->file_d, &at);
        if (res != LV_FS_RES_OK)
            return res;
        // The driver has really moved here, so drv_pos is set along with pos.
        file_p->pos = file_p->drv_pos = at;
        return LV_FS_RES_OK;
    }
    default:
        return LV_FS_RES_INV_PARAM;
    }
}

// Gives the user's position, not the driver's, which may be further on after a cache fill.
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    LV_ASSERT_NULL(file_p);
    LV_ASSERT_NULL(pos);
    *pos = file_p->pos;
    return file_p->drv ? LV_FS_RES_OK : LV_FS_RES_INV_PARAM;
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    LV_ASSERT_NULL(rddir_p);
    LV_ASSERT_NULL(path);
    // As with files, a failed open leaves drv null, so that reading or closing the directory is
    // refused.
    memset(rddir_p, 0, sizeof *rddir_p);
    const char* rest;
    lv_fs_drv_t* drv = resolve(path, &rest);
    if (!drv)
        return LV_FS_RES_NOT_EX;
    if (!drv->dir_open_cb)
        return LV_FS_RES_NOT_IMP;
    void* handle = drv->dir_open_cb(drv, rest);
    if (!handle)
        return LV_FS_RES_UNKNOWN;
    rddir_p->dir_d = handle;
    rddir_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint16_t fn_len) {
    LV_ASSERT_NULL(rddir_p);
    LV_ASSERT_NULL(fn);
    // The name is emptied before any check, so an early error leaves an empty string and not old
    // text. With fn_len 0 there is no room even for the terminator.
    if (fn_len)
        fn[0] = '\0';
    if (!rddir_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!rddir_p->drv->dir_read_cb)
        return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    LV_ASSERT_NULL(rddir_p);
    if (!rddir_p->drv)
        return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = rddir_p->drv->dir_close_cb
                          ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d)
                          : LV_FS_RES_OK;
    // Cleared whatever the driver answered, so the handle cannot be closed twice.
    memset(rddir_p, 0, sizeof *rddir_p);
    return res;
}

} // extern "C"
