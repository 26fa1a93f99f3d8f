/*
 * Implements FatFs's disk calls with pread and pwrite on one open descriptor, so the file system
 * works on a plain image file in 512-byte sectors. Tests call attach() first, which also resets
 * the log, the guard and the failure countdown; without an open image the calls report not ready.
 * A transfer is logged, checked against the guard if it is a write, and only then refused if the
 * countdown has run out, so failed transfers still show in the log.
 */
#include "host_disk.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diskio.h"

namespace {
int fd = -1;
std::vector<host_disk::Transfer> log;
uint32_t guard_first = 0, guard_count = 0xFFFFFFFF, outside = 0;
int fail_left = -1;
uint32_t fattime = (46u << 25) | (12u << 21) | (24u << 16) | (15u << 11) | (4u << 5) | 10u;

// A negative count never fails. fail_after(2) lets two transfers through and fails the third and
// all later ones, because the count then stays at 0.
bool fail_now() {
    if (fail_left < 0)
        return false;
    if (fail_left == 0)
        return true;
    fail_left--;
    return false;
}
} // namespace

namespace host_disk {
bool attach(const std::string& path) {
    detach();
    fd = ::open(path.c_str(), O_RDWR);
    log.clear();
    guard_first = 0;
    guard_count = 0xFFFFFFFF;
    outside = 0;
    fail_left = -1;
    return fd >= 0;
}
void detach() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
const std::vector<Transfer>& transfers() {
    return log;
}
void clear_transfers() {
    log.clear();
}
void guard(uint32_t first, uint32_t count) {
    guard_first = first;
    guard_count = count;
}
uint32_t writes_outside_guard() {
    return outside;
}
void fail_after(int n) {
    fail_left = n;
}
void set_fattime(uint32_t t) {
    fattime = t;
}
} // namespace host_disk

extern "C" {

DWORD get_fattime(void) {
    return fattime;
}

DSTATUS disk_initialize(BYTE pdrv) {
    return pdrv == 0 && fd >= 0 ? 0 : STA_NOINIT;
}
DSTATUS disk_status(BYTE pdrv) {
    return pdrv == 0 && fd >= 0 && fail_left != 0 ? 0 : STA_NOINIT;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv || fd < 0)
        return RES_NOTRDY;
    log.push_back({false, sector, count});
    if (fail_now())
        return RES_ERROR;
    ssize_t n = ::pread(fd, buff, (size_t)count * 512, (off_t)sector * 512);
    return n == (ssize_t)count * 512 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv || fd < 0)
        return RES_NOTRDY;
    log.push_back({true, sector, count});
    // Summed in 64 bits so the end cannot wrap. With guard(100, 10), two sectors at 109 end at 111
    // > 110, which adds one: calls are counted, not sectors.
    if (sector < guard_first || sector + (uint64_t)count > (uint64_t)guard_first + guard_count)
        outside++;
    if (fail_now())
        return RES_ERROR;
    ssize_t n = ::pwrite(fd, buff, (size_t)count * 512, (off_t)sector * 512);
    return n == (ssize_t)count * 512 ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv || fd < 0)
        return RES_NOTRDY;
    struct stat st;
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        if (::fstat(fd, &st))
            return RES_ERROR;
        *(LBA_t*)buff = (LBA_t)(st.st_size / 512);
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
}
