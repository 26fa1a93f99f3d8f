// The card-image tool's operations: an image in the device's layout (MBR; partition 1 of
// 256 MiB is "/bkp", partition 2 the rest is "/ext", both exFAT, made by the same file-system
// code as the device), and copies of files and folders in and out.
//
// Card paths are named as the device names them ("/ext/...", "/bkp/..."); a path that would
// leave its volume ("..") is refused. Host paths written by get never leave the destination
// named: entry names from the card that are not plain names are refused, and symbolic links on
// the host are neither followed nor replaced. Every operation returns false with a message in
// error on failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sdcard {

constexpr uint64_t kBkpSectors = 0x80000; // 256 MiB

// The name of a file-system result (FRESULT), "FR_OK" and so on
const char* result_name(int r);

// A card path made absolute on its drive: "/ext/a/../b" -> "1:/b". False for a path of neither
// volume or one that climbs above its volume's root.
bool card_path_to_drive(const std::string& card_path, std::string& drive_path, std::string& error);
// An entry name read from a card that may be joined to a host folder (not ".", "..", empty, and
// without '/' or '\\').
bool plain_entry_name(const std::string& name);

bool create(
    const std::string& image, uint64_t size_mib, const std::string& from_dir, std::string& error);
bool put(
    const std::string& image,
    const std::string& host_path,
    const std::string& card_path,
    std::string& error);
bool get(
    const std::string& image,
    const std::string& card_path,
    const std::string& host_path,
    std::string& error);
// One line per entry: "<size> <name>" for files, "<DIR> <name>/" for folders; a file path lists
// that file alone.
bool ls(
    const std::string& image,
    const std::string& card_path,
    std::vector<std::string>& lines,
    std::string& error);
// A file, or a folder with everything in it.
bool rm(const std::string& image, const std::string& card_path, std::string& error);

} // namespace sdcard
