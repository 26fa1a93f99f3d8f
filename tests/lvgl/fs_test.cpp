// The file-system interface over a driver of in-memory files that counts what it is asked.
#include "lvgl_fixture.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace lvgl_test;

namespace {

// Tests the toolkit's file calls against a driver whose files are byte vectors held in a MemDisk.
// init_driver hangs the disk on the driver's user_data, and the callbacks get it back through
// disk(), so the read count and the list of opened paths show what really reached the driver and
// what the cache answered. Before each test LvFs registers that driver as letter C with a
// 5120-byte cache and one file of 12000 patterned bytes. The tests then compare both the bytes
// returned and the counts.
struct MemFile {
    // Points into the disk's map, whose entries stay in place when others are added, so writes
    // through the handle are seen in MemDisk::files.
    std::vector<uint8_t>* data;
    uint32_t pos;
};

struct MemDisk {
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> opened;
    int reads = 0;
    int seeks = 0;
};

MemDisk* disk(lv_fs_drv_t* drv) {
    return static_cast<MemDisk*>(drv->user_data);
}

void init_driver(lv_fs_drv_t* drv, char letter, uint32_t cache, MemDisk* d) {
    lv_fs_drv_init(drv);
    drv->letter = letter;
    drv->cache_size = cache;
    drv->user_data = d;
    // The path is noted before the lookup, so failed opens are listed too. A null return is the
    // failure signal, and close_cb frees the MemFile made here.
    drv->open_cb = [](lv_fs_drv_t* drv, const char* path, lv_fs_mode_t) -> void* {
        disk(drv)->opened.push_back(path);
        auto it = disk(drv)->files.find(path);
        return it == disk(drv)->files.end() ? nullptr : new MemFile{&it->second, 0};
    };
    drv->close_cb = [](lv_fs_drv_t*, void* f) {
        delete static_cast<MemFile*>(f);
        return LV_FS_RES_OK;
    };
    drv->read_cb = [](lv_fs_drv_t* drv, void* fp, void* buf, uint32_t btr, uint32_t* br) {
        disk(drv)->reads++;
        auto* f = static_cast<MemFile*>(fp);
        // Reaching the end is a short count and not an error: with 800 bytes left, a request for
        // 4000 sets *br to 800 and still returns OK.
        uint32_t left = uint32_t(f->data->size()) - f->pos;
        *br = btr < left ? btr : left;
        std::memcpy(buf, f->data->data() + f->pos, *br);
        f->pos += *br;
        return LV_FS_RES_OK;
    };
    drv->write_cb = [](lv_fs_drv_t*, void* fp, const void* buf, uint32_t btw, uint32_t* bw) {
        auto* f = static_cast<MemFile*>(fp);
        // The file only grows; writing inside it keeps the bytes that follow.
        if (f->data->size() < f->pos + btw)
            f->data->resize(f->pos + btw);
        std::memcpy(f->data->data() + f->pos, buf, btw);
        f->pos += btw;
        *bw = btw;
        return LV_FS_RES_OK;
    };
    // The seek rule of the system's driver: END is the size less the offset, or 0.
    drv->seek_cb = [](lv_fs_drv_t* drv, void* fp, uint32_t pos, lv_fs_whence_t whence) {
        disk(drv)->seeks++;
        auto* f = static_cast<MemFile*>(fp);
        uint32_t size = uint32_t(f->data->size());
        f->pos = whence == LV_FS_SEEK_SET   ? pos
                 : whence == LV_FS_SEEK_CUR ? f->pos + pos
                 : pos > size               ? 0
                                            : size - pos;
        return LV_FS_RES_OK;
    };
    drv->tell_cb = [](lv_fs_drv_t*, void* fp, uint32_t* pos) {
        *pos = static_cast<MemFile*>(fp)->pos;
        return LV_FS_RES_OK;
    };
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // i * 7 alone repeats every 256 bytes, so i / 256 is added to tell the blocks apart: byte 44
    // is 52 and byte 300 is 53. Data taken from the wrong block therefore fails the comparison.
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(i * 7 + i / 256);
    return v;
}

class LvFs : public Toolkit {
  protected:
    void SetUp() override {
        Toolkit::SetUp();
        d.files["/ext/big.bin"] = pattern(12000);
        init_driver(&drv, 'C', 5120, &d);
        lv_fs_drv_register(&drv);
    }
    MemDisk d;
    // The toolkit holds on to this object after registration, which is why the directory test can
    // still set callbacks on it.
    lv_fs_drv_t drv;
};

TEST_F(LvFs, APathWithoutADrivePrefixGoesToDriveC) {
    lv_fs_file_t a, b;
    ASSERT_EQ(lv_fs_open(&a, "C:/ext/big.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    ASSERT_EQ(lv_fs_open(&b, "/ext/big.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    // The driver sees the same path both times, with the drive prefix removed.
    EXPECT_EQ(d.opened, (std::vector<std::string>{"/ext/big.bin", "/ext/big.bin"}));
    uint8_t x, y;
    uint32_t n;
    lv_fs_seek(&a, 300, LV_FS_SEEK_SET);
    lv_fs_seek(&b, 300, LV_FS_SEEK_SET);
    lv_fs_read(&a, &x, 1, &n);
    lv_fs_read(&b, &y, 1, &n);
    EXPECT_EQ(x, y);
    EXPECT_EQ(x, uint8_t(300 * 7 + 1));
    lv_fs_close(&a);
    lv_fs_close(&b);
    lv_fs_file_t c;
    // An unregistered letter gives NOT_EX without reaching a driver, while a null from open_cb
    // gives UNKNOWN.
    EXPECT_EQ(lv_fs_open(&c, "Z:/ext/big.bin", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
    EXPECT_EQ(lv_fs_open(&c, "/ext/none.bin", LV_FS_MODE_RD), LV_FS_RES_UNKNOWN);
}

TEST_F(LvFs, SmallReadsComeFromTheCacheAndBigOnesGoStraightThrough) {
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "/ext/big.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    std::vector<uint8_t> want = pattern(12000), got(12000);
    uint32_t n = 0, at = 0;
    // 51 reads of 100 bytes: bytes 0..5099 lie in the first 5120-byte block.
    for (int i = 0; i < 51; i++, at += 100) {
        ASSERT_EQ(lv_fs_read(&f, &got[at], 100, &n), LV_FS_RES_OK);
        ASSERT_EQ(n, 100u);
    }
    // The first small read filled the whole block, and the other 50 were served from it.
    EXPECT_EQ(d.reads, 1);
    // 5100..5199 spans the block's end: the 20 cached bytes, then a new block from 5120.
    ASSERT_EQ(lv_fs_read(&f, &got[at], 100, &n), LV_FS_RES_OK);
    at += 100;
    EXPECT_EQ(d.reads, 2);
    // Back into the first block: read again.
    lv_fs_seek(&f, 10, LV_FS_SEEK_SET);
    uint8_t b;
    lv_fs_read(&f, &b, 1, &n);
    EXPECT_EQ(b, want[10]);
    EXPECT_EQ(d.reads, 3);
    // 6000 bytes at once, more than the cache: one read into the caller's buffer.
    lv_fs_seek(&f, at, LV_FS_SEEK_SET);
    ASSERT_EQ(lv_fs_read(&f, &got[at], 6000, &n), LV_FS_RES_OK);
    EXPECT_EQ(n, 6000u);
    EXPECT_EQ(d.reads, 4);
    at += 6000;
    // The rest, asking for more than there is: a short count at the end of the file.
    ASSERT_EQ(lv_fs_read(&f, &got[at], 4000, &n), LV_FS_RES_OK);
    // at is 5200 + 6000 = 11200 here, so 800 bytes are left.
    EXPECT_EQ(n, 12000u - at);
    // Comparing the whole file shows that no byte was lost or repeated where cached and direct
    // reads meet.
    EXPECT_EQ(got, want);
    uint32_t pos;
    lv_fs_tell(&f, &pos);
    EXPECT_EQ(pos, 12000u);
    lv_fs_close(&f);
}

TEST_F(LvFs, SeekFromEveryOriginAndWriteThroughTheCache) {
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "C:/ext/big.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
    uint32_t pos, n;
    lv_fs_seek(&f, 100, LV_FS_SEEK_SET);
    lv_fs_seek(&f, 23, LV_FS_SEEK_CUR);
    lv_fs_tell(&f, &pos);
    EXPECT_EQ(pos, 123u);
    EXPECT_EQ(lv_fs_seek(&f, 2000, LV_FS_SEEK_END), LV_FS_RES_OK);
    lv_fs_tell(&f, &pos);
    // END counts backwards from the size: 12000 - 2000.
    EXPECT_EQ(pos, 10000u);
    uint8_t b;
    lv_fs_seek(&f, 5, LV_FS_SEEK_SET);
    lv_fs_read(&f, &b, 1, &n); // fills the cache
    // The read moved the position to 6, so it goes back for the write to hit the byte now in the
    // cache.
    lv_fs_seek(&f, 5, LV_FS_SEEK_SET);
    const uint8_t mark = 0xEE;
    ASSERT_EQ(lv_fs_write(&f, &mark, 1, &n), LV_FS_RES_OK);
    lv_fs_seek(&f, 5, LV_FS_SEEK_SET);
    lv_fs_read(&f, &b, 1, &n);
    EXPECT_EQ(b, 0xEE); // not the stale cached byte
    EXPECT_EQ(d.files["/ext/big.bin"][5], 0xEE);
    lv_fs_close(&f);
}

TEST_F(LvFs, DirectoriesPassThroughTheDriver) {
    // Static because the callbacks are plain function pointers and cannot capture a local. The
    // separate assignment below sets the list again on every run.
    static std::vector<std::string> names;
    names = {"a.font", "b.image"};
    drv.dir_open_cb = [](lv_fs_drv_t*, const char* path) -> void* {
        return std::string(path) == "/ext" ? new size_t(0) : nullptr;
    };
    drv.dir_read_cb = [](lv_fs_drv_t*, void* dp, char* fn, uint16_t len) {
        // The directory handle is a heap-allocated index of the next name, freed by dir_close_cb.
        size_t& i = *static_cast<size_t*>(dp);
        // Past the last name the result is an empty string with OK, which marks the end of the
        // listing.
        std::string name = i < names.size() ? names[i++] : "";
        std::snprintf(fn, len, "%s", name.c_str());
        return LV_FS_RES_OK;
    };
    drv.dir_close_cb = [](lv_fs_drv_t*, void* dp) {
        delete static_cast<size_t*>(dp);
        return LV_FS_RES_OK;
    };
    lv_fs_dir_t dir;
    EXPECT_EQ(lv_fs_dir_open(&dir, "/nothing"), LV_FS_RES_UNKNOWN);
    ASSERT_EQ(lv_fs_dir_open(&dir, "C:/ext"), LV_FS_RES_OK);
    // Room for three characters and the terminator.
    char fn[4];
    lv_fs_dir_read(&dir, fn, sizeof fn);
    EXPECT_STREQ(fn, "a.f"); // cut to the buffer
    lv_fs_dir_read(&dir, fn, sizeof fn);
    EXPECT_STREQ(fn, "b.i");
    lv_fs_dir_read(&dir, fn, sizeof fn);
    EXPECT_STREQ(fn, "");
    EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
}

} // namespace
