// What the real file-system checkers say of a FAT or exFAT volume, the oracle of the power-cut
// tests: fsck.fat -n reports the FAT dirty bit ("Dirty bit is set"), lost chains ("Reclaimed N
// unused clusters"), clusters two files share and a wrong FSInfo count; fsck.exfat -n checks
// an exFAT volume's structure, and its rescue (-y -s, run on a copy) makes a file of every run
// of lost clusters, so the files it adds count them. The exFAT dirty mark is read where the
// exFAT layout puts it (boot sector byte 106, VolumeFlags bit 1). A missing checker fails.
#pragma once

#include <cstdint>
#include <string>

namespace fsck_oracle {

struct Verdict {
    int rc = -1;             // fsck -n
    bool dirty = false;      // the dirty mark
    unsigned lost = 0;       // FAT: lost clusters; exFAT: runs of them made into files
    bool shared = false;     // FAT: clusters that two files share
    bool free_wrong = false; // FAT32: the FSInfo free count
    std::string text;        // what fsck -n said
    bool clean() const { return rc == 0 && !dirty && !lost; }
};

// A volume image (the volume alone, from its boot sector); scratch: a path for copies
Verdict judge(const std::string& volume, bool exfat, const std::string& scratch);

// Partition n (1 to 4) of a card image with an MBR, copied out sparse to path; false when the
// table has no such partition or the copy fails. *start gets its first sector.
bool extract_partition(
    const std::string& card, int n, const std::string& path, uint32_t* start = nullptr);

} // namespace fsck_oracle
