#include "tar_archive.h"

#include <compress.h>
#include <md5.h>
#include <microtar.h>
#include <path.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <stdlib.h>
#include <string.h>

#define TAG "TarArch"
#define FILE_BLOCK_SIZE 16384
#define HEATSHRINK_INPUT_BUFFER_SIZE 16384
#define FILE_OPEN_NTRIES 10
#define FILE_OPEN_RETRY_DELAY_MS 25

#define HEATSHRINK_MAGIC 0x53445348u /* "HSDS" little-endian */

// Read straight from the start of a heatshrink file. Packed, it takes 4 + 1 + 1 + 1 = 7 bytes;
// padding would make it 8 and swallow the first byte of compressed data.
typedef struct {
    uint32_t magic;
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} __attribute__((packed)) HeatshrinkStreamHeader;

// What microtar holds as its stream for a compressed archive. The decoder belongs to this struct,
// but the file is borrowed from the TarArchive, which frees it. header_skip is the file offset
// where the compressed data begins: 0 for gzip, 7 for heatshrink.
typedef struct {
    File* stream;
    CompressStreamDecoder* decoder;
    size_t header_skip;
} CompressStream;

struct TarArchive {
    Storage* storage;
    File* stream;
    mtar_t tar;
    CompressStream* compressed; /* microtar's stream of a compressed archive, else null */
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
    TarArchiveWrittenCallback written_cb;
    void* written_cb_context;
    bool is_open;
    bool for_reading;
};

typedef struct {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
} TarArchiveDirectoryOpParams;

/* ---- microtar over a plain file ---- */

static int mtar_storage_file_read(mtar_t* tar, void* data, unsigned size) {
    size_t n = storage_file_read(static_cast<File*>(tar->stream), data, size);
    // Anything short of the full size counts as a failure, so a plain archive that is cut off
    // inside a record ends in an error.
    return n == size ? int(n) : MTAR_EREADFAIL;
}

static int mtar_storage_file_write(mtar_t* tar, const void* data, unsigned size) {
    size_t n = storage_file_write(static_cast<File*>(tar->stream), data, size);
    return n == size ? int(n) : MTAR_EWRITEFAIL;
}

static int mtar_storage_file_seek(mtar_t* tar, unsigned pos) {
    return storage_file_seek(static_cast<File*>(tar->stream), pos, true) ? MTAR_ESUCCESS
                                                                         : MTAR_ESEEKFAIL;
}

// Closes the file without freeing it; the handle belongs to the TarArchive and is freed after
// mtar_close.
static int mtar_storage_file_close(mtar_t* tar) {
    File* file = static_cast<File*>(tar->stream);
    if (file && storage_file_is_open(file))
        storage_file_close(file);
    return MTAR_ESUCCESS;
}

/* ---- microtar over a decompressing reader ---- */

static int32_t compress_file_read(void* context, uint8_t* buffer, size_t size) {
    File* file = static_cast<File*>(context);
    size_t n = storage_file_read(file, buffer, size);
    // A read of 0 bytes can mean the end of the file or a failure, and the storage error tells
    // them apart. Bytes obtained before an error are still passed on.
    if (n == 0 && storage_file_get_error(file) != FSE_OK)
        return -1;
    return int32_t(n);
}

static int mtar_compress_read(mtar_t* tar, void* data, unsigned size) {
    CompressStream* cs = static_cast<CompressStream*>(tar->stream);
    int32_t n = compress_stream_decoder_read(cs->decoder, static_cast<uint8_t*>(data), size);
    return n < 0 ? MTAR_EREADFAIL : int(n);
}

static int mtar_compress_seek(mtar_t* tar, unsigned pos) {
    CompressStream* cs = static_cast<CompressStream*>(tar->stream);
    if (pos == 0) {
        if (!storage_file_seek(cs->stream, uint32_t(cs->header_skip), true))
            return MTAR_ESEEKFAIL;
        return compress_stream_decoder_reset(cs->decoder) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
    }
    // the decoder only goes forward; microtar never asks otherwise, but the archive is outside
    // input
    if (pos < compress_stream_decoder_tell(cs->decoder))
        return MTAR_ESEEKFAIL;
    return compress_stream_decoder_seek(cs->decoder, pos) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

// Ends the life of the CompressStream made by open_compressed. The decoder goes first, while the
// file it reads from is still open.
static int mtar_compress_close(mtar_t* tar) {
    CompressStream* cs = static_cast<CompressStream*>(tar->stream);
    compress_stream_decoder_free(cs->decoder);
    if (storage_file_is_open(cs->stream))
        storage_file_close(cs->stream);
    free(cs);
    return MTAR_ESUCCESS;
}

/* ---- opening ---- */

static TarOpenMode detect_archive_mode(Storage* storage, const char* path, bool* ok) {
    File* file = storage_file_alloc(storage);
    TarOpenMode mode = TarOpenModeRead;
    *ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if (!*ok) {
        vela_log_print_format(VelaLogLevelError, TAG, "Cannot open file: %s", path);
    } else {
        uint8_t head[4] = {0};
        uint8_t magic[8] = {0};
        size_t n = storage_file_read(file, head, sizeof head);
        // A file too short to hold the tar magic at offset 257 is not an error here: have_magic
        // stays false and the other signs decide.
        bool have_magic = storage_file_seek(file, 257, true) &&
                          storage_file_read(file, magic, sizeof magic) == sizeof magic;
        if (n == 4 && memcmp(head, "HSDS", 4) == 0) {
            vela_log_print_format(VelaLogLevelDebug, TAG, "Heatshrink detected");
            mode = TarOpenModeReadHeatshrink;
        } else if (n >= 3 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08) {
            vela_log_print_format(VelaLogLevelDebug, TAG, "Gzip detected");
            // The literal is in two parts because "\000" written in one piece would be a single
            // octal escape, giving 6 bytes instead of the 8 compared.
            mode = TarOpenModeReadGzip;
        } else if (
            have_magic && memcmp(
                              magic,
                              "ustar\0"
                              "00",
                              8) == 0) {
            vela_log_print_format(VelaLogLevelDebug, TAG, "Tarball detected");
        } else {
            // An unknown format still opens as plain tar, as older archives may lack the magic; a
            // file that is no archive is then caught when its headers are read.
            vela_log_print_format(
                VelaLogLevelWarn, TAG, "File format cannot be recognized, assuming TAR");
        }
    }
    storage_file_free(file);
    return mode;
}

TarArchive* tar_archive_alloc(Storage* storage) {
    vela_check(storage);
    TarArchive* archive = static_cast<TarArchive*>(malloc(sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    archive->compressed = nullptr;
    return archive;
}

static bool open_compressed(TarArchive* archive, TarOpenMode mode) {
    CompressStream* cs = static_cast<CompressStream*>(malloc(sizeof(CompressStream)));
    cs->stream = archive->stream;
    if (mode == TarOpenModeReadGzip) {
        cs->header_skip = 0;
        cs->decoder = compress_stream_decoder_alloc(
            CompressTypeGzip, nullptr, compress_file_read, cs->stream);
    } else {
        HeatshrinkStreamHeader header;
        size_t n = storage_file_read(archive->stream, &header, sizeof header);
        if (n != sizeof header || header.magic != HEATSHRINK_MAGIC) {
            free(cs);
            return false;
        }
        CompressConfigHeatshrink config = {
            header.window_sz2, header.lookahead_sz2, HEATSHRINK_INPUT_BUFFER_SIZE};
        cs->header_skip = sizeof header;
        cs->decoder = compress_stream_decoder_alloc(
            CompressTypeHeatshrink, &config, compress_file_read, cs->stream);
    }
    if (!cs->decoder) {
        free(cs);
        return false;
    }
    mtar_init(
        &archive->tar, cs, mtar_compress_read, nullptr, mtar_compress_seek, mtar_compress_close);
    archive->compressed = cs;
    return true;
}

// An archive that is already open fails the check. Since nothing here clears is_open again, a
// handle serves one successful open.
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    vela_check(archive && path);
    vela_check(!archive->is_open);
    if (mode == TarOpenModeReadAuto) {
        bool ok;
        // Detection uses a file handle of its own, so the archive's stream is still unopened when
        // the real open follows.
        mode = detect_archive_mode(archive->storage, path, &ok);
        if (!ok)
            return false;
    }
    FS_AccessMode access;
    FS_OpenMode open_mode;
    if (mode == TarOpenModeRead || mode == TarOpenModeReadGzip ||
        mode == TarOpenModeReadHeatshrink) {
        access = FSAM_READ;
        open_mode = FSOM_OPEN_EXISTING;
    } else if (mode == TarOpenModeWrite) {
        access = FSAM_WRITE;
        open_mode = FSOM_CREATE_ALWAYS;
    } else {
        return false;
    }
    if (!storage_file_open(archive->stream, path, access, open_mode)) {
        storage_file_close(archive->stream);
        return false;
    }
    if (mode == TarOpenModeRead || mode == TarOpenModeWrite) {
        mtar_init(
            &archive->tar,
            archive->stream,
            mtar_storage_file_read,
            mtar_storage_file_write,
            mtar_storage_file_seek,
            mtar_storage_file_close);
    } else if (!open_compressed(archive, mode)) {
        storage_file_close(archive->stream);
        return false;
    }
    // Set last, after every step that can fail, because tar_archive_free relies on it to decide
    // whether there is a microtar state to close.
    archive->is_open = true;
    archive->for_reading = mode != TarOpenModeWrite;
    return true;
}

void tar_archive_free(TarArchive* archive) {
    vela_check(archive);
    if (archive->is_open) {
        // Finalizing writes the closing records of the archive, so it must come before the close
        // and applies to write mode alone.
        if (!archive->for_reading)
            mtar_finalize(&archive->tar);
        mtar_close(&archive->tar);
    }
    // Comes after mtar_close, whose callbacks still use this file.
    storage_file_free(archive->stream);
    free(archive);
}

void tar_archive_set_file_callback(
    TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    vela_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

void tar_archive_set_written_callback(
    TarArchive* archive, TarArchiveWrittenCallback callback, void* context) {
    vela_check(archive);
    archive->written_cb = callback;
    archive->written_cb_context = context;
}

bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    vela_check(archive);
    // Works from inside the unpack callback too, as is_open stays set during a run.
    if (!archive->is_open || !archive->for_reading)
        return false;
    if (processed)
        *processed = int32_t(storage_file_tell(archive->stream));
    if (total)
        *total = int32_t(storage_file_size(archive->stream));
    return true;
}

/* ---- unpacking ---- */

/* The entry's path without empty and "." components ("./a//b" is "a/b"), into out; false when a
 * component is ".." (either separator counts: the file system takes both). An empty result
 * names the destination itself. *absolute tells whether the name began at a root separator. */
static bool entry_relative_path(const char* name, VelaString* out, bool* absolute) {
    vela_string_reset(out);
    *absolute = name[0] == '/' || name[0] == '\\';
    const char* p = name;
    while (*p) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\')
            end++;
        size_t len = size_t(end - p);
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (len > 0 && !(len == 1 && p[0] == '.')) {
            if (!vela_string_empty(out))
                vela_string_push_back(out, '/');
            for (const char* c = p; c < end; c++)
                vela_string_push_back(out, *c);
        }
        p = *end ? end + 1 : end;
    }
    return true;
}

/* The card's file names ignore ASCII case: two such names are one file. */
static bool same_file_name(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        char ca = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
        char cb = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
        if (ca != cb)
            return false;
    }
    return *a == *b;
}

/* Opens dst_path for writing into out, creating its parent folders first; retried, as the card
 * may be busy. */
static bool open_target(TarArchive* archive, const char* dst_path, File* out) {
    VelaString* parent = vela_string_alloc();
    path_extract_dirname(dst_path, parent);
    bool opened = false;
    for (int tries_left = FILE_OPEN_NTRIES - 1; tries_left >= 0; tries_left--) {
        if (!storage_simply_mkpath(archive->storage, vela_string_get_cstr(parent))) {
            vela_log_print_format(
                VelaLogLevelWarn,
                TAG,
                "Failed to create parent path '%s', retries: %d",
                dst_path,
                tries_left);
            continue;
        }
        if (storage_file_open(out, dst_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            opened = true;
            break;
        }
        vela_log_print_format(
            VelaLogLevelWarn, TAG, "Failed to open '%s', retries: %d", dst_path, tries_left);
        storage_file_close(out);
        vela_delay_ms(FILE_OPEN_RETRY_DELAY_MS);
    }
    vela_string_free(parent);
    return opened;
}

/* The current entry's data into dst_path, or, when source is given, that file's contents (a hard
 * link's target, already extracted). name is the entry's name relative to the destination. */
static bool archive_extract_current_file(
    TarArchive* archive, const char* dst_path, const char* name, File* source) {
    uint8_t* buffer = static_cast<uint8_t*>(malloc(FILE_BLOCK_SIZE));
    File* out = storage_file_alloc(archive->storage);
    Md5Context md5;
    md5_init(&md5);
    uint32_t written = 0;
    bool ok = open_target(archive, dst_path, out);
    while (ok) {
        int n;
        if (source) {
            n = int(storage_file_read(source, buffer, FILE_BLOCK_SIZE));
            if (n == 0 && storage_file_get_error(source) != FSE_OK)
                n = MTAR_EREADFAIL;
        } else {
            n = mtar_read_data(&archive->tar, buffer, FILE_BLOCK_SIZE);
        }
        if (n == 0)
            break;
        if (n < 0) {
            vela_log_print_format(
                VelaLogLevelError, TAG, "Failed to read '%s': %s", dst_path, mtar_strerror(n));
            ok = false;
        } else if (storage_file_write(out, buffer, size_t(n)) != size_t(n)) {
            vela_log_print_format(VelaLogLevelError, TAG, "Failed to write '%s'", dst_path);
            ok = false;
        } else if (archive->written_cb) {
            md5_update(&md5, buffer, size_t(n));
            written += uint32_t(n);
        }
    }
    // the last piece of the file reaches the card only here
    if (ok && !storage_file_close(out)) {
        vela_log_print_format(VelaLogLevelError, TAG, "Failed to write '%s'", dst_path);
        ok = false;
    }
    storage_file_free(out);
    free(buffer);
    if (ok && archive->written_cb) {
        uint8_t digest[MD5_DIGEST_SIZE];
        md5_final(&md5, digest);
        archive->written_cb(name, written, digest, archive->written_cb_context);
    }
    return ok;
}

/* A hard link: the card has none, so the target, extracted earlier under the same destination,
 * is copied. */
static bool archive_extract_link(
    TarArchiveDirectoryOpParams* op,
    const char* dst_path,
    VelaString* relative,
    VelaString* target) {
    TarArchive* archive = op->archive;
    if (vela_string_empty(target)) {
        vela_log_print_format(
            VelaLogLevelError, TAG, "Failed to link '%s': the target is the destination", dst_path);
        return false;
    }
    if (op->converter)
        op->converter(target);
    if (same_file_name(vela_string_get_cstr(relative), vela_string_get_cstr(target)))
        return true; // a link to itself: the file is there
    VelaString* src_path = vela_string_alloc();
    path_concat(op->work_dir, vela_string_get_cstr(target), src_path);
    File* source = storage_file_alloc(archive->storage);
    bool ok =
        storage_file_open(source, vela_string_get_cstr(src_path), FSAM_READ, FSOM_OPEN_EXISTING);
    if (!ok) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Failed to link '%s' to '%s': the target was not extracted",
            dst_path,
            vela_string_get_cstr(src_path));
    } else {
        ok =
            archive_extract_current_file(archive, dst_path, vela_string_get_cstr(relative), source);
    }
    storage_file_free(source);
    vela_string_free(src_path);
    return ok;
}

/* The entry's name (or link target) relative to the destination; false when it leaves it. */
static bool relative_name(const char* entry, const char* name, VelaString* out) {
    bool absolute;
    if (!entry_relative_path(name, out, &absolute)) {
        vela_log_print_format(
            VelaLogLevelWarn, TAG, "refusing entry \"%s\": its path leaves the destination", entry);
        return false;
    }
    if (absolute && !vela_string_empty(out))
        vela_log_print_format(VelaLogLevelWarn, TAG, "removing leading \"/\" from \"%s\"", name);
    return true;
}

/* One entry: false stops the run. */
static bool archive_extract_entry(TarArchiveDirectoryOpParams* op, const mtar_header_t* header) {
    TarArchive* archive = op->archive;
    bool is_dir = header->type == MTAR_TDIR;
    bool is_link = header->type == MTAR_TLNK;
    if (archive->unpack_cb &&
        !archive->unpack_cb(header->name, is_dir, archive->unpack_cb_context)) {
        vela_log_print_format(VelaLogLevelWarn, TAG, "filter: skipping entry \"%s\"", header->name);
        return true;
    }
    if (!is_dir && !is_link && header->type != MTAR_TREG) {
        vela_log_print_format(
            VelaLogLevelWarn, TAG, "not extracting unsupported type \"%s\"", header->name);
        return true;
    }
    VelaString* relative = vela_string_alloc();
    VelaString* target = vela_string_alloc();
    VelaString* path = vela_string_alloc();
    bool ok = true;
    if (!relative_name(header->name, header->name, relative) ||
        (is_link && !relative_name(header->name, header->linkname, target))) {
        // skipped: nothing lands outside the destination
    } else if (is_dir) {
        // "/" or "./": the destination itself
        if (!vela_string_empty(relative)) {
            path_concat(op->work_dir, vela_string_get_cstr(relative), path);
            ok = storage_simply_mkpath(archive->storage, vela_string_get_cstr(path));
            if (!ok)
                vela_log_print_format(
                    VelaLogLevelError, TAG, "Failed to create '%s'", vela_string_get_cstr(path));
        }
    } else {
        if (op->converter)
            op->converter(relative);
        path_concat(op->work_dir, vela_string_get_cstr(relative), path);
        if (is_link) {
            vela_log_print_format(
                VelaLogLevelDebug, TAG, "Linking '%s' to '%s'", header->name, header->linkname);
            ok = archive_extract_link(op, vela_string_get_cstr(path), relative, target);
        } else {
            vela_log_print_format(
                VelaLogLevelDebug, TAG, "Extracting %u bytes to '%s'", header->size, header->name);
            ok = archive_extract_current_file(
                archive, vela_string_get_cstr(path), vela_string_get_cstr(relative), nullptr);
        }
    }
    vela_string_free(path);
    vela_string_free(target);
    vela_string_free(relative);
    return ok;
}

bool tar_archive_unpack_to(
    TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    vela_check(archive && destination);
    vela_check(archive->is_open && archive->for_reading);
    vela_log_print_format(VelaLogLevelInfo, TAG, "Restoring '%s'", destination);
    TarArchiveDirectoryOpParams op = {archive, destination, converter};
    int err = mtar_rewind(&archive->tar);
    mtar_header_t* header = static_cast<mtar_header_t*>(malloc(sizeof(mtar_header_t)));
    while (err == MTAR_ESUCCESS) {
        err = mtar_read_header(&archive->tar, header);
        if (err != MTAR_ESUCCESS)
            break;
        if (!archive_extract_entry(&op, header)) {
            free(header);
            return false;
        }
        err = mtar_next(&archive->tar);
    }
    free(header);
    if (err != MTAR_ENULLRECORD) {
        vela_log_print_format(
            VelaLogLevelError, TAG, "Failed to read archive: %s", mtar_strerror(err));
        return false;
    }
    // what was extracted is only known good once the compressed stream's own checks (gzip's
    // CRC-32 and length after the data) have passed
    if (archive->compressed && !compress_stream_decoder_finish(archive->compressed->decoder)) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Failed to read archive: the compressed stream does not end cleanly");
        return false;
    }
    return true;
}
