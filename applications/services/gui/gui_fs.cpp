// The toolkit's drive 'C' over the storage service: a toolkit path (with or without "C:") is a
// storage path. A file or directory that cannot be opened gives the toolkit no handle.
#include "gui_i.h"

#include <core/check.h>
#include <core/record.h>
#include <storage.h>

namespace {

// Translates the toolkit's file callbacks into storage calls. The storage service travels in the
// driver's user_data, and each open file or directory is a heap File that the toolkit passes back
// as its handle: open allocates it, close frees it. The descriptor is static because the toolkit
// keeps the pointer it is given at registration.
lv_fs_drv_t drive;

Storage* storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

void* fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    // Any mode but plain reading opens for both directions. The file must already exist, even for
    // writing.
    FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if (!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        // Without a handle the toolkit never calls close, so the File has to be freed here.
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t fs_close(lv_fs_drv_t*, void* file_p) {
    File* file = static_cast<File*>(file_p);
    bool closed = storage_file_close(file);
    // Freed even when closing failed, since the toolkit gives up the handle either way.
    storage_file_free(file);
    return closed ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

lv_fs_res_t fs_read(lv_fs_drv_t*, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    *br = (uint32_t)storage_file_read(static_cast<File*>(file_p), buf, btr);
    // The result is OK for any count; a short read at the end of the file shows only in *br.
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_write(lv_fs_drv_t*, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    *bw = (uint32_t)storage_file_write(static_cast<File*>(file_p), buf, btw);
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_seek(lv_fs_drv_t*, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    File* file = static_cast<File*>(file_p);
    uint32_t target = 0;
    switch (whence) {
    case LV_FS_SEEK_SET:
        target = pos;
        break;
    case LV_FS_SEEK_CUR:
        target = (uint32_t)storage_file_tell(file) + pos;
        break;
    case LV_FS_SEEK_END: {
        // Here pos counts back from the end: size 1000 and pos 100 give 900, and pos 0 gives the
        // end itself. A pos beyond the size gives 0, which avoids an unsigned wrap.
        uint64_t size = storage_file_size(file);
        target = pos > size ? 0 : (uint32_t)(size - pos);
        break;
    }
    default:
        target = 0;
        break;
    }
    return storage_file_seek(file, target, true) ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

lv_fs_res_t fs_tell(lv_fs_drv_t*, void* file_p, uint32_t* pos_p) {
    *pos_p = (uint32_t)storage_file_tell(static_cast<File*>(file_p));
    return LV_FS_RES_OK;
}

void* fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

lv_fs_res_t fs_dir_read(lv_fs_drv_t*, void* dir_p, char* fn, uint16_t fn_len) {
    return storage_dir_read(static_cast<File*>(dir_p), nullptr, fn, fn_len) ? LV_FS_RES_OK
                                                                            : LV_FS_RES_HW_ERR;
}

lv_fs_res_t fs_dir_close(lv_fs_drv_t*, void* dir_p) {
    File* dir = static_cast<File*>(dir_p);
    bool closed = storage_dir_close(dir);
    storage_file_free(dir);
    return closed ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

} // namespace

void gui_fs_register(void) {
    // Sets the defaults, so it must come before the fields are filled in.
    lv_fs_drv_init(&drive);
    drive.letter = 'C';
    // A non-zero size makes the toolkit buffer its reads for each open file.
    drive.cache_size = GUI_FS_CACHE_SIZE;
    drive.open_cb = fs_open;
    drive.close_cb = fs_close;
    drive.read_cb = fs_read;
    drive.write_cb = fs_write;
    drive.seek_cb = fs_seek;
    drive.tell_cb = fs_tell;
    drive.dir_open_cb = fs_dir_open;
    drive.dir_read_cb = fs_dir_read;
    drive.dir_close_cb = fs_dir_close;
    // Must be set before registration, because opening a path already needs the storage pointer.
    drive.user_data = vela_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&drive);
}
