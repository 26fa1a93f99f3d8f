// The file system over a hostile card: the input is a small disk image, given sparsely (see
// make_corpus.sh), that the target mounts on both volumes, walks, reads, and then writes to.
// Any input may give errors; none may crash, hang, or make the file system write outside the
// disk or outside the volume it mounted.
//
// Input: a 4-byte little-endian sector count (at most 131072), then records of a 4-byte sector
// number and 512 bytes. Sectors not given read as zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "diskio.h"
#include "ff.h"
#include "ff_check.h"

namespace {

struct Disk {
    uint32_t sectors = 0;
    std::map<uint32_t, std::vector<uint8_t>> data;
    uint32_t lo = 0, hi = 0; // the range the current volume may write
} disk;

uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

void walk(const std::string& path, int depth, int* budget) {
    DIR dj;
    if (f_opendir(&dj, path.c_str()) != FR_OK)
        return;
    for (;;) {
        FILINFO fi;
        if (--*budget < 0 || f_readdir(&dj, &fi) != FR_OK || !fi.fname[0])
            break;
        std::string p = path + "/" + fi.fname;
        if (fi.fattrib & AM_DIR) {
            if (depth < 6)
                walk(p, depth + 1, budget);
            continue;
        }
        FIL f;
        if (f_open(&f, p.c_str(), FA_READ) != FR_OK)
            continue;
        static uint8_t buf[8192];
        UINT br;
        for (int i = 0; i < 8 && f_read(&f, buf, 1000 + i * 997, &br) == FR_OK && br; i++) {
        }
        f_lseek(&f, f_size(&f) / 2);
        f_read(&f, buf, sizeof buf, &br);
        f_close(&f);
    }
    f_closedir(&dj);
}

void exercise(const char* vol) {
    std::string v = vol;
    int budget = 400;
    walk(v, 0, &budget);
    DWORD nfree;
    FATFS* fs;
    if (f_getfree(vol, &nfree, &fs) == FR_OK) {
        disk.lo = fs->volbase;
        disk.hi = fs->volbase + fs->volsize;
    }
    char label[34];
    DWORD vsn;
    f_getlabel(vol, label, &vsn);
    FIL f;
    if (f_open(&f, (v + "/new file with a long name.txt").c_str(), FA_WRITE | FA_OPEN_ALWAYS) ==
        FR_OK) {
        static uint8_t buf[3000];
        memset(buf, 0xA5, sizeof buf);
        UINT bw;
        f_lseek(&f, f_size(&f));
        f_write(&f, buf, sizeof buf, &bw);
        f_lseek(&f, 700);
        f_truncate(&f);
        f_close(&f);
    }
    f_mkdir((v + "/a folder").c_str());
    f_mkdir((v + "/a folder/below").c_str());
    f_unlink((v + "/a folder/below").c_str());
    f_setlabel((v + "LABEL").c_str());
    budget = 200;
    walk(v, 0, &budget);
    f_unlink((v + "/new file with a long name.txt").c_str());
    // the check, then the repair, over whatever the card holds now
    FFCHECK rep;
    f_check(vol, &rep, 0);
    f_check(vol, &rep, 1);
}

} // namespace

extern "C" {
DWORD get_fattime(void) {
    return (46u << 25) | (1u << 21) | (1u << 16);
}
DSTATUS disk_initialize(BYTE pdrv) {
    return pdrv ? STA_NOINIT : 0;
}
DSTATUS disk_status(BYTE pdrv) {
    return pdrv ? STA_NOINIT : 0;
}
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv || sector >= disk.sectors || count > disk.sectors - sector)
        abort(); // the file system read past the disk's end
    for (UINT i = 0; i < count; i++) {
        auto it = disk.data.find(sector + i);
        if (it == disk.data.end())
            memset(buff + i * 512, 0, 512);
        else
            memcpy(buff + i * 512, it->second.data(), 512);
    }
    return RES_OK;
}
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv || sector >= disk.sectors || count > disk.sectors - sector)
        abort(); // past the disk's end
    if (disk.hi && (sector < disk.lo || sector + count > disk.hi))
        abort(); // outside the mounted volume
    for (UINT i = 0; i < count; i++)
        disk.data[sector + i].assign(buff + i * 512, buff + i * 512 + 512);
    return RES_OK;
}
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *(LBA_t*)buff = disk.sectors;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *(WORD*)buff = 512;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD*)buff = 1;
        return RES_OK;
    }
    return RES_PARERR;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    disk = Disk();
    disk.sectors = le32(data);
    if (disk.sectors < 8 || disk.sectors > 131072)
        return 0;
    for (size_t at = 4; at + 516 <= size; at += 516)
        disk.data[le32(data + at) % disk.sectors].assign(data + at + 4, data + at + 516);
    static FATFS fs0, fs1;
    const char* vols[2] = {"0:", "1:"};
    FATFS* objs[2] = {&fs0, &fs1};
    for (int v = 0; v < 2; v++) {
        disk.lo = disk.hi = 0;
        if (f_mount(objs[v], vols[v], 1) == FR_OK)
            exercise(vols[v]);
        f_mount(nullptr, vols[v], 0);
    }
    return 0;
}
}
