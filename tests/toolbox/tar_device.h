// Device side of the tar extraction tests: an archive put on a card image, unpacked by the
// device's tar extraction into a card folder, and the folder copied back to the host.
#pragma once

#include "tar_fixture.h"

#include "../storage/storage_harness.h"

#include <tar_archive.h>

#include <map>
#include <string>
#include <vector>

namespace tar_device {

struct Outcome {
    bool progress_closed = true; // what the progress query says before the archive is open
    int32_t before[2] = {-1, -1}, after[2] = {-1, -1}; // processed, total
    bool opened = false;
    bool unpacked = false;
    std::vector<std::string> filtered; // names the callback saw ("d:" for directories)
    // every file written: its name relative to the destination, size and MD5 (hex)
    std::map<std::string, std::pair<uint32_t, std::string>> written;
    vela_test::Result boot;
};

struct Job {
    std::string card_archive = "/ext/archive";
    TarOpenMode mode = TarOpenModeReadAuto;
    std::string destination = "/ext/out";
    bool filter_r512 = false; // the callback rejects r512 and sub/notes.txt
};

Outcome unpack_on_device(const std::string& image, const Job& job);
// Puts the archive onto the card as /ext/archive; vela-sdcard's output.
std::string
put_on_card(const std::string& image, const tar_fixture::Bytes& archive, const std::string& dir);
// The card's folder copied to the host; empty path when it does not exist.
std::string fetch(const std::string& image, const std::string& card_path, const std::string& dir);
// What a host folder holds, in the form of the tree's entries.
std::map<std::string, tar_fixture::Entry> host_entries(const std::string& root);
// The folder holds the tree's files and folders (without its symbolic links and left_out).
void expect_extracted(
    const std::map<std::string, tar_fixture::Entry>& got,
    const tar_fixture::Tree& tree,
    const std::vector<std::string>& left_out = {});

} // namespace tar_device
