/*
 * Judges a volume image by running the host's checkers through run_program and searching their
 * printed text for known phrases. For FAT one read-only pass gives every field. For exFAT the
 * dirty mark is read from the image itself, and lost runs are counted by repairing a copy and
 * comparing file counts, so the image under test is not changed. Partition extraction reads the
 * MBR entry and lets dd copy the sectors.
 */
#include "fsck_oracle.h"

#include "vela_test_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>

namespace fsck_oracle {
namespace {

int run(const std::vector<std::string>& argv, const std::string& scratch, std::string* out) {
    return vela_test::run_program(argv, scratch + ".out", out);
}

// Returns the first capture group of the first match, or 0 when nothing matches, so a missing line
// reads like a count of zero.
unsigned number_after(const std::string& text, const char* pattern) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex(pattern)))
        return unsigned(std::stoul(m[1]));
    return 0;
}

bool read_at(const std::string& path, uint64_t ofs, void* buf, size_t n) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    bool ok = ::pread(fd, buf, n, off_t(ofs)) == ssize_t(n);
    ::close(fd);
    return ok;
}

} // namespace

Verdict judge(const std::string& volume, bool exfat, const std::string& scratch) {
    Verdict v;
    if (!exfat) {
        v.rc = run({"fsck.fat", "-n", volume}, scratch, &v.text);
        v.dirty = v.text.find("Dirty bit is set") != std::string::npos;
        v.lost = number_after(v.text, "Reclaimed (\\d+) unused cluster");
        v.shared = v.text.find("share clusters") != std::string::npos;
        v.free_wrong = v.text.find("Free cluster summary wrong") != std::string::npos;
        return v;
    }
    v.rc = run({"fsck.exfat", "-n", volume}, scratch, &v.text);
    uint8_t flags = 0;
    // A flag byte that cannot be read counts as dirty.
    v.dirty = !read_at(volume, 106, &flags, 1) || (flags & 2);
    std::string copy = scratch + ".rescue", out;
    if (run({"cp", "--sparse=always", volume, copy}, scratch, &out) != 0) {
        v.rc = -1;
        v.text += "cannot copy " + volume + ": " + out;
        return v;
    }
    run({"fsck.exfat", "-y", "-s", copy}, scratch, &out);
    // This pass overwrites out, so the second count describes the repaired copy and not the
    // repair's own report.
    run({"fsck.exfat", "-n", copy}, scratch, &out);
    ::unlink(copy.c_str());
    unsigned before = number_after(v.text, "files (\\d+)"),
             after = number_after(out, "files (\\d+)");
    // With 5 files before and 7 after, lost is 2; the guard keeps the unsigned difference from
    // wrapping.
    v.lost = after > before ? after - before : 0;
    return v;
}

bool extract_partition(const std::string& card, int n, const std::string& path, uint32_t* start) {
    uint8_t e[16];
    // Entry n starts at 446 + 16 * (n - 1), so partition 2 is read from byte 462; a type byte of 0
    // marks an unused entry.
    if (n < 1 || n > 4 || !read_at(card, 446 + 16 * (n - 1), e, sizeof e) || !e[4])
        return false;
    uint32_t first =
        uint32_t(e[8]) | uint32_t(e[9]) << 8 | uint32_t(e[10]) << 16 | uint32_t(e[11]) << 24;
    uint32_t count =
        uint32_t(e[12]) | uint32_t(e[13]) << 8 | uint32_t(e[14]) << 16 | uint32_t(e[15]) << 24;
    if (start)
        *start = first;
    std::string out;
    ::unlink(path.c_str());
    return run({"dd",
                "if=" + card,
                "of=" + path,
                "bs=512",
                "skip=" + std::to_string(first),
                "count=" + std::to_string(count),
                "conv=sparse",
                "status=none"},
               path,
               &out) == 0;
}

} // namespace fsck_oracle
