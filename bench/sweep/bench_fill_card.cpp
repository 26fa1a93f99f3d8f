// Fills /ext of a card image that vela-sdcard made, for the device-time figures of the mount of
// a dirty volume (bench/sweep.sh): SMALL files with data in five folders, then files grown by
// seeking (clusters allocated, no data written, so a 32 GiB card costs seconds) until the volume
// is full. With --dirty one more file is left growing and never closed: the volume keeps its
// dirty mark and clusters that no entry owns, as a power cut leaves them.
//
//     bench_fill_card IMAGE SMALL [--dirty]
#include "card_image.h"

#include <ff.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int fail(const std::string& what, FRESULT r) {
    std::fprintf(stderr, "bench_fill_card: %s: %d\n", what.c_str(), int(r));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_fill_card IMAGE SMALL [--dirty]\n");
        return 2;
    }
    bool dirty = argc > 3 && std::string(argv[3]) == "--dirty";
    int small = std::atoi(argv[2]);
    std::string error;
    if (!sdcard::image_open(argv[1], error)) {
        std::fprintf(stderr, "bench_fill_card: %s\n", error.c_str());
        return 1;
    }
    static FATFS fs;
    FRESULT r = f_mount(&fs, "1:", 1);
    if (r != FR_OK)
        return fail("mount", r);
    const char* folders[] = {"1:/fonts", "1:/icons", "1:/sounds", "1:/docs", "1:/apps"};
    for (const char* f : folders)
        if ((r = f_mkdir(f)) != FR_OK && r != FR_EXIST)
            return fail(f, r);
    std::vector<char> data(20000, 'd');
    for (int i = 0; i < small; i++) {
        std::string name = std::string(folders[i % 5]) + "/res_" + std::to_string(i) + ".bin";
        static FIL f;
        if ((r = f_open(&f, name.c_str(), FA_WRITE | FA_CREATE_ALWAYS)) != FR_OK)
            return fail(name, r);
        UINT bw;
        if ((r = f_write(&f, data.data(), UINT(4096 + i * 7919 % 16000), &bw)) != FR_OK)
            return fail(name, r);
        if ((r = f_close(&f)) != FR_OK)
            return fail(name, r);
    }
    // the rest in files of up to 2 GiB (FAT32 holds 4 GiB - 1 at most), grown by seeking
    const FSIZE_t piece = 2ull << 30;
    int big = 0;
    for (;;) {
        DWORD nfree = 0;
        FATFS* pfs;
        if ((r = f_getfree("1:", &nfree, &pfs)) != FR_OK)
            return fail("getfree", r);
        FSIZE_t room = FSIZE_t(nfree) * pfs->csize * 512;
        if (room == 0)
            break;
        bool last_open = dirty && room <= piece;
        std::string name = "1:/fill_" + std::to_string(big++) + ".bin";
        static FIL f;
        if ((r = f_open(&f, name.c_str(), FA_WRITE | FA_CREATE_ALWAYS)) != FR_OK)
            return fail(name, r);
        if ((r = f_lseek(&f, room < piece ? room : piece)) != FR_OK)
            return fail(name, r);
        if (last_open) {
            // the allocation on the disk, the entry never written: a write cut short
            static FIL other;
            if ((r = f_open(&other, "1:/fonts/last.bin", FA_WRITE | FA_CREATE_ALWAYS)) != FR_OK ||
                (r = f_close(&other)) != FR_OK)
                return fail("last.bin", r);
            break;
        }
        if ((r = f_close(&f)) != FR_OK)
            return fail(name, r);
    }
    DWORD nfree = 0;
    FATFS* pfs;
    f_getfree("1:", &nfree, &pfs);
    std::printf(
        "%s: %d small files, %d grown files, %lu clusters of %u bytes, %lu free%s\n",
        argv[1],
        small,
        big,
        (unsigned long)(pfs->n_fatent - 2),
        unsigned(pfs->csize) * 512u,
        (unsigned long)nfree,
        dirty ? ", left dirty" : "");
    if (!dirty)
        f_mount(nullptr, "1:", 0);
    sdcard::image_close();
    return 0;
}
