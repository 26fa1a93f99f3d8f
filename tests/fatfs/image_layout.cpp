/*
 * Turns the raw bytes of an image into volume geometry, and uses that geometry to read or patch
 * FAT entries and directory entries in place. read_layout comes first, since the FAT and directory
 * lookups take their offsets and entry width from its Layout. Nothing is cached, so each lookup
 * reads the image afresh and sees earlier patches.
 */
#include "image_layout.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fatfs_fixture.h"

namespace fatfs_test {

Layout read_layout(const std::string& img) {
    Layout l;
    auto b = peek(img, 0, 512);
    if (!memcmp(b.data() + 3, "EXFAT   ", 8)) {
        l.exfat = true;
        l.width = 4;
        l.fats = 1;
        l.fat_ofs = le(b, 80, 4) * 512ull;
        l.fat_bytes = le(b, 84, 4) * 512ull;
        l.heap_ofs = le(b, 88, 4) * 512ull;
        l.clusters = le(b, 92, 4);
        l.root = le(b, 96, 4);
        // The boot sector holds a power of two here: a value of 3 gives 512 << 3 = 4096 bytes per
        // cluster.
        l.cluster = 512u << b[109];
        return l;
    }
    uint32_t rsvd = le(b, 14, 2), nroot = le(b, 17, 2);
    // A zero 16-bit field means that the value is in the 32-bit field; the sector total below
    // works the same way.
    uint32_t fatsz = le(b, 22, 2) ? le(b, 22, 2) : le(b, 36, 4);
    uint32_t tot = le(b, 19, 2) ? le(b, 19, 2) : le(b, 32, 4);
    l.fats = b[16];
    l.cluster = b[13] * 512u;
    l.fat_ofs = rsvd * 512ull;
    l.fat_bytes = fatsz * 512ull;
    l.root_ofs = l.fat_ofs + l.fats * l.fat_bytes;
    l.root_bytes = nroot * 32;
    l.heap_ofs = l.root_ofs + l.root_bytes;
    l.clusters = (uint32_t)((tot * 512ull - l.heap_ofs) / l.cluster);
    l.width = nroot ? 2 : 4; // FAT12 is not used by these tests
    l.root = nroot ? 0 : le(b, 44, 4);
    return l;
}

uint32_t fat_entry(const std::string& img, const Layout& l, uint32_t c) {
    uint32_t v = le(peek(img, l.fat_ofs + uint64_t(c) * l.width, l.width), 0, l.width);
    // The top four bits of a FAT32 entry are reserved, so they are masked off to let the result
    // compare equal to end_of_chain() or bad_cluster().
    return l.width == 4 && !l.exfat ? v & 0x0FFFFFFF : v;
}

void set_fat_entry(const std::string& img, const Layout& l, uint32_t c, uint32_t v) {
    for (int k = 0; k < l.fats; k++)
        patch(img, l.fat_ofs + k * l.fat_bytes + uint64_t(c) * l.width, le_bytes(v, l.width));
}

std::vector<uint32_t>
follow_chain(const std::string& img, const Layout& l, uint32_t first, size_t max) {
    std::vector<uint32_t> out;
    // Clusters are numbered from 2, so the last one is clusters + 1. Free, bad and end marks fall
    // outside that range, and max stops a chain that loops.
    for (uint32_t c = first; c >= 2 && c < l.clusters + 2 && out.size() < max;
         c = fat_entry(img, l, c))
        out.push_back(c);
    return out;
}

FileEntry
find_entry(const std::string& img, const Layout& l, uint32_t dir_cluster, const std::string& name) {
    FileEntry e;
    uint32_t dc = dir_cluster ? dir_cluster : l.root;
    uint64_t at = dc ? l.cluster_ofs(dc) : l.root_ofs;
    uint32_t span = dc ? l.cluster : l.root_bytes;
    auto d = peek(img, at, span);
    for (uint32_t i = 0; i + 32 <= span; i += 32) {
        const uint8_t* p = d.data() + i;
        if (!l.exfat) {
            // Attribute 0x0F marks a long-name entry, whose bytes are not a short name.
            if (name.size() == 11 && !memcmp(p, name.data(), 11) && p[11] != 0x0F) {
                e.ofs = at + i;
                e.first = le(d, i + 26, 2) | (l.width == 4 ? le(d, i + 20, 2) << 16 : 0);
                e.size = e.valid = le(d, i + 28, 4);
                return e;
            }
            continue;
        }
        // a file entry (0x85), its stream entry (0xC0), then name entries (0xC1) of 15 UTF-16 units
        if (p[0] != 0x85 || i + 64 > span || p[32] != 0xC0 || p[32 + 3] != name.size())
            continue;
        std::string n;
        // Character 17 is in the second name entry, at i + 64 + 32 + 2 + 4.
        for (size_t k = 0; k < name.size() && i + 64 + (k / 15) * 32 + 32 <= span; k++)
            n += (char)d[i + 64 + (k / 15) * 32 + 2 + (k % 15) * 2];
        if (n != name)
            continue;
        e.ofs = at + i;
        e.contiguous = p[32 + 1] & 2;
        e.valid = le(d, i + 32 + 8, 4) | uint64_t(le(d, i + 32 + 12, 4)) << 32;
        e.first = le(d, i + 32 + 20, 4);
        e.size = le(d, i + 32 + 24, 4) | uint64_t(le(d, i + 32 + 28, 4)) << 32;
        return e;
    }
    return e;
}

// Needs an entry that find_entry found on exFAT: with ofs 0 the patch would land on the boot
// sector.
void set_valid_length(const std::string& img, const FileEntry& e, uint64_t valid) {
    auto set = peek(img, e.ofs, 32);
    // Byte 1 counts the entries after the first, so 2 means a set of 96 bytes, all covered by the
    // checksum.
    set = peek(img, e.ofs, 32 * (set[1] + 1u));
    auto v = le_bytes(valid, 8);
    std::copy(v.begin(), v.end(), set.begin() + 32 + 8);
    // the set checksum: every byte but the checksum field, rotated right one bit at a time
    uint16_t s = 0;
    for (size_t i = 0; i < set.size(); i++)
        if (i != 2 && i != 3)
            s = (uint16_t)(((s & 1) ? 0x8000 : 0) + (s >> 1) + set[i]);
    set[2] = (uint8_t)s;
    set[3] = (uint8_t)(s >> 8);
    patch(img, e.ofs, set);
}

} // namespace fatfs_test
