// Host disk layer for the file-system library over an image file.
#include "card_image.h"

#include <diskio.h>
#include <ff.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sdcard {
namespace {

// Converts between the library's sector numbers and byte offsets in the image; it is also the size
// reported for GET_SECTOR_SIZE, so the two have to stay the same.
constexpr uint64_t kSector = 512;
// Shared by the functions below: -1 means no image is open, which the disk_ functions report as
// not ready or as a bad parameter.
int image_fd = -1;
uint64_t image_size_sectors = 0;

// Uses lstat, so a symbolic link is judged as the link itself and refused. A missing path passes
// only when must_exist is false, which lets image_create make a new file.
bool regular_or_absent(const std::string& path, bool must_exist, std::string& error) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT && !must_exist)
            return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    return true;
}

// The end is exclusive: with 2048 sectors, sector 2047 with count 1 passes (2048 <= 2048) and
// count 2 is refused.
bool in_image(LBA_t sector, UINT count) {
    return image_fd >= 0 && uint64_t(sector) + count <= image_size_sectors;
}

} // namespace

bool image_open(const std::string& path, std::string& error) {
    if (!regular_or_absent(path, true, error))
        return false;
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    ::fstat(fd, &st);
    // Zero needs its own test because it is also a multiple of 512. A size of 1048576 bytes passes
    // and gives 2048 sectors.
    if (st.st_size <= 0 || uint64_t(st.st_size) % kSector != 0) {
        ::close(fd);
        error = path + ": not a card image (size is not a whole number of 512-byte sectors)";
        return false;
    }
    // The shared state is set only after the checks have passed, so a refused file leaves it as it
    // was.
    image_fd = fd;
    image_size_sectors = uint64_t(st.st_size) / kSector;
    return true;
}

bool image_create(const std::string& path, uint64_t sectors, std::string& error) {
    if (!regular_or_absent(path, false, error))
        return false;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // O_TRUNC has emptied the file, so growing it here yields zeros without writing them.
    if (::ftruncate(fd, off_t(sectors * kSector)) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    image_fd = fd;
    image_size_sectors = sectors;
    return true;
}

void image_close() {
    if (image_fd >= 0) {
        ::fsync(image_fd);
        ::close(image_fd);
    }
    image_fd = -1;
    image_size_sectors = 0;
}

uint64_t image_sectors() {
    return image_size_sectors;
}

} // namespace sdcard

using sdcard::image_fd;
using sdcard::image_size_sectors;

extern "C" {

// Opens nothing itself: image_open or image_create must have run before the library mounts or
// formats a volume.
DSTATUS disk_initialize(BYTE pdrv) {
    return pdrv == 0 && image_fd >= 0 ? 0 : STA_NOINIT;
}

DSTATUS disk_status(BYTE pdrv) {
    return pdrv == 0 && image_fd >= 0 ? 0 : STA_NOINIT;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv != 0 || !sdcard::in_image(sector, count))
        return RES_PARERR;
    size_t bytes = size_t(count) * sdcard::kSector;
    // The explicit offset means no file position is shared between calls. A short count is
    // reported as an error, not as a partial read.
    ssize_t got = ::pread(image_fd, buff, bytes, off_t(uint64_t(sector) * sdcard::kSector));
    return got == ssize_t(bytes) ? RES_OK : RES_ERROR;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv != 0 || !sdcard::in_image(sector, count))
        return RES_PARERR;
    size_t bytes = size_t(count) * sdcard::kSector;
    ssize_t put = ::pwrite(image_fd, buff, bytes, off_t(uint64_t(sector) * sdcard::kSector));
    return put == ssize_t(bytes) ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv != 0 || image_fd < 0)
        return RES_NOTRDY;
    switch (cmd) {
    case CTRL_SYNC:
        return ::fsync(image_fd) == 0 ? RES_OK : RES_ERROR;
    // Partitioning and formatting learn the drive's size here, so the count must be set before
    // f_fdisk runs.
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t*>(buff) = LBA_t(image_size_sectors);
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = WORD(sdcard::kSector);
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buff) = 1;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

// Local time, packed as the library stores it.
DWORD get_fattime(void) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // Years count from 1980, so 2024 becomes 44; an earlier year is held at 0 to keep a negative
    // number out of the shift.
    int year = local.tm_year + 1900 - 1980;
    if (year < 0)
        year = 0;
    // Months are stored from 1 and seconds in steps of two: 13:45:30 packs as 13, 45 and 15.
    return DWORD(year) << 25 | DWORD(local.tm_mon + 1) << 21 | DWORD(local.tm_mday) << 16 |
           DWORD(local.tm_hour) << 11 | DWORD(local.tm_min) << 5 | DWORD(local.tm_sec / 2);
}

} // extern "C"
