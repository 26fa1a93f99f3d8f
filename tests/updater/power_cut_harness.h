// Power cuts during the resources step of an update, on the simulated device. A card holds the
// resources of a first update (300 files in folders) and a second update's package; the device
// removes the old resources and unpacks the new ones. vela-sim --time-limit ends the boot at a
// device time T: the card image keeps the blocks written up to T and nothing after (the card
// model writes each block into the image as it arrives, and a time-limit end flushes nothing of
// the file system). Then one recovery run: the device mounts the card, finishes the update,
// resets and finds nothing left to install. The card's /ext must then be clean for fsck.fat -n /
// fsck.exfat -n (fsck_oracle.h) and for vela-sdcard check, and hold every file.
#pragma once

#include <string>
#include <vector>

namespace power_cut {

struct Card {
    std::string dir, base, resources;
    bool exfat = true;
    long window_start = 0, window_end = 0; // ms: old files' removal .. unpacking done
    std::string counts;                    // "F folders, N files" of /ext after a whole run
};

// The card (exFAT /ext, or /ext formatted FAT32 by mkfs.fat) in a folder named after the test
void prepare(Card& c, bool exfat);

struct Figures {
    unsigned cuts = 0, dirty_at_cut = 0, lost_at_cut = 0, lost_clusters_at_cut = 0;
    unsigned recovered = 0, fsck_clean = 0, check_clean = 0, lost_after = 0;
    unsigned worst_ms = 0, worst_lost = 0;
};

// One cut at ms of device time, one recovery and the verdicts (failures are the test's)
void cut_and_recover(const Card& c, long ms, const std::string& work, Figures& f);
void report(const std::string& name, const Figures& f);

int run(const std::vector<std::string>& argv, std::string* output = nullptr);
int sdcard(std::vector<std::string> args, std::string* output = nullptr); // vela-sdcard ARGS

} // namespace power_cut
