// The C library's file calls on the device. Nothing here opens files through the C library: the
// string conversions the JSON library calls (sscanf, strtod) bring in the library's stdio, which
// names these calls. Each fails with ENOSYS. Linked into the image itself: the C library is
// searched after the firmware libraries.
#include <errno.h>
#include <sys/stat.h>

int _read(int fd, char* buffer, int size) {
    (void)fd;
    (void)buffer;
    (void)size;
    errno = ENOSYS;
    return -1;
}

int _write(int fd, const char* buffer, int size) {
    (void)fd;
    (void)buffer;
    (void)size;
    errno = ENOSYS;
    return -1;
}

int _close(int fd) {
    (void)fd;
    errno = ENOSYS;
    return -1;
}

int _lseek(int fd, int offset, int whence) {
    (void)fd;
    (void)offset;
    (void)whence;
    errno = ENOSYS;
    return -1;
}

int _fstat(int fd, struct stat* st) {
    (void)fd;
    (void)st;
    errno = ENOSYS;
    return -1;
}

int _isatty(int fd) {
    (void)fd;
    errno = ENOSYS;
    return 0;
}
