// vela-sdcard check and repair: f_check on each volume, its counts told as report lines.
#include "card_check.h"

#include "card_image.h"
#include "sdcard.h"

#include <ff.h>
#include <ff_check.h>

namespace sdcard {
namespace {

// Checks the two volumes of a card image one after the other and turns the counters of each
// f_check run into report lines. check opens the image, and check_volume mounts a volume
// read-only, walks it and reports; only when damage was found and a repair was asked for does it
// mount again for writing, mend, and walk once more to see what is left. Both volumes append to
// the same CheckResult, so its lines stand in volume order and damaged stays true once either
// volume sets it. The image has to be open before a mount and stay open until the mount has ended.
const char* type_name(BYTE t) {
    switch (t) {
    case FS_FAT12:
        return "FAT12";
    case FS_FAT16:
        return "FAT16";
    case FS_FAT32:
        return "FAT32";
    case FS_EXFAT:
        return "exFAT";
    }
    return "unknown";
}

// Takes both forms in full because some, such as "file whose" and "files whose", do not differ at
// their end. Only exactly 1 picks the singular, so a count of 0 reads "0 files".
std::string plural(DWORD n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One line per kind of damage, each prefixed with the volume's name
void findings(const std::string& v, const FFCHECK& r, std::vector<std::string>& out) {
    if (r.dirty)
        out.push_back(v + ": the dirty mark is set (the volume was not closed cleanly)");
    if (r.lost)
        out.push_back(
            v + ": " + plural(r.lost, "lost cluster", "lost clusters") +
            " (allocated, owned by no entry)");
    if (r.overlong)
        out.push_back(
            v + ": " + plural(r.overlong, "file whose", "files whose") +
            " cluster chain runs on past the file's size");
    if (r.unmarked)
        out.push_back(
            v + ": " + plural(r.unmarked, "cluster", "clusters") +
            " in use that the allocation bitmap shows free");
    if (r.cross_links)
        out.push_back(
            v + ": " + plural(r.cross_links, "cross-linked cluster", "cross-linked clusters") +
            " (claimed twice)");
    if (r.bad_chains)
        out.push_back(
            v + ": " + plural(r.bad_chains, "bad cluster chain", "bad cluster chains") +
            " (ending early, leaving the volume, or a size without clusters)");
    if (r.bad_dirs)
        out.push_back(
            v + ": " + plural(r.bad_dirs, "folder", "folders") +
            " that could not be read to the end");
    if (r.bad_sets)
        out.push_back(
            v + ": " + plural(r.bad_sets, "file entry set", "file entry sets") +
            " with a wrong checksum (a write cut between two sectors)");
    if (r.orphan_names)
        out.push_back(
            v + ": " +
            plural(r.orphan_names, "orphaned long-name part", "orphaned long-name parts") +
            " (leading to no short entry of theirs)");
    if (r.fat_copies)
        out.push_back(v + ": the two FATs differ in " + plural(r.fat_copies, "sector", "sectors"));
    // All ones is FAT's mark for a free count that is not known, so it is not compared. A stored
    // 100 against a counted 120 gives a line.
    if (r.stored_free != 0xFFFFFFFF && r.stored_free != r.free)
        out.push_back(
            v + ": the stored free count is " + std::to_string(r.stored_free) +
            " clusters, really " + std::to_string(r.free));
}

std::string summary(const std::string& v, const FATFS& fs, const FFCHECK& r) {
    return v + ": " + type_name(fs.fs_type) + ", " + plural(r.clusters, "cluster", "clusters") +
           " of " + std::to_string(unsigned(fs.csize) * 512u) + " bytes, " +
           plural(r.dirs, "folder", "folders") + ", " + plural(r.files, "file", "files") + ", " +
           std::to_string(r.free) + " clusters free";
}

// The image's volume on drive, mounted for the scope
struct Mount {
    FATFS fs{};
    const char* drive;
    FRESULT res;
    // The library keeps the address of fs until the unmount, so a Mount must stay where it was
    // built. A failed mount is kept in res for the caller to test before using the volume.
    Mount(const char* d, BYTE opt) : drive(d) { res = f_mount(&fs, drive, opt); }
    ~Mount() { f_mount(nullptr, drive, 0); }
};

void check_volume(const char* drive, const std::string& v, bool repair, CheckResult& result) {
    auto& out = result.lines;
    FFCHECK found{};
    {
        // The inner block ends the read-only mount before the writing mount below registers its
        // own FATFS for the same drive.
        Mount m(drive, FF_MOUNT_READONLY);
        FRESULT r = m.res == FR_OK ? f_check(drive, &found, 0) : m.res;
        if (r == FR_NO_FILESYSTEM) {
            out.push_back(v + ": no FAT or exFAT volume there");
            result.damaged = true;
            return;
        }
        if (r != FR_OK) {
            out.push_back(v + ": the check stopped: " + std::to_string(int(r)));
            result.damaged = true;
            return;
        }
        out.push_back(summary(v, m.fs, found));
    }
    findings(v, found, out);
    if (!f_check_damaged(&found)) {
        out.push_back(v + ": clean");
        return;
    }
    if (!repair) {
        out.push_back(v + ": damaged");
        result.damaged = true;
        return;
    }
    Mount m(drive, 1); // a dirty volume is mended by its mount
    // The counts of the mending pass are not reported. The verdict rests on left, filled by a
    // separate walk afterwards, so "repaired" is only written when that walk finds no damage.
    FFCHECK mend{}, left{};
    FRESULT r = m.res == FR_OK ? f_check(drive, &mend, 1) : m.res;
    if (r == FR_OK)
        r = f_check(drive, &left, 0);
    if (r != FR_OK) {
        out.push_back(v + ": the repair stopped: " + std::to_string(int(r)));
        result.damaged = true;
        return;
    }
    if (!f_check_damaged(&left)) {
        out.push_back(summary(v, m.fs, left));
        out.push_back(v + ": repaired");
        return;
    }
    std::vector<std::string> rest;
    findings(v, left, rest);
    out.push_back(
        v + ": not repaired: cross-links, bad chains and unreadable folders are left "
            "as they are (copy the files off and format the card); left:");
    out.insert(out.end(), rest.begin(), rest.end());
    result.damaged = true;
}

} // namespace

// Returns true for a damaged card too: false means only that the image could not be opened. A
// volume that cannot be mounted does not keep the other one from being checked.
bool check(const std::string& image, bool repair, CheckResult& result, std::string& error) {
    if (!image_open(image, error))
        return false;
    check_volume("0:", "/bkp", repair, result);
    check_volume("1:", "/ext", repair, result);
    image_close();
    return true;
}

} // namespace sdcard
