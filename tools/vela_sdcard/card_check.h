// The card-image tool's check and repair of both volumes of a card image (the device's layout:
// partition 1 "/bkp", partition 2 "/ext"), over the file system's own check (ff_check.h).
//
// check changes nothing: each volume is mounted read-only and walked; one line per finding.
// repair mounts each damaged volume for writing (which mends a volume left dirty, as the device
// does at start) and mends what is left: lost clusters, chains that run past their file, free
// counts, a differing second FAT, the dirty mark. Cross-links, bad chains and unreadable folders
// are reported and left alone: mending them means choosing which file loses data. Returns false
// with a message in error when the image cannot be used at all.
#pragma once

#include <string>
#include <vector>

namespace sdcard {

struct CheckResult {
    std::vector<std::string> lines; // "/ext: ..." lines, in order
    bool damaged = false;           // check: damage found; repair: damage left
};

bool check(const std::string& image, bool repair, CheckResult& result, std::string& error);

} // namespace sdcard
