// The card image as the file-system library's one physical drive, on the host: 512-byte sectors
// of a regular file, with every transfer checked against the image's size, so that nothing is
// ever read or written outside it. One image open at a time (the library's drive 0).
#pragma once

#include <cstdint>
#include <string>

namespace sdcard {

// Opens an existing image (a regular file whose size is a whole number of sectors). False with
// a message in error otherwise.
bool image_open(const std::string& path, std::string& error);
// Creates (or replaces) a sparse image of the given number of sectors; refuses a path that
// exists and is not a regular file.
bool image_create(const std::string& path, uint64_t sectors, std::string& error);
void image_close();
uint64_t image_sectors();

} // namespace sdcard
