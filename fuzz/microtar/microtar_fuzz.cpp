// The tar record reader over any bytes: every entry's name and link target are terminated inside
// their buffers, the data read of an entry never exceeds its size, and the walk always ends in an
// error code or the end marker. And each entry it reads whole is the entry libarchive's tar
// reader gives for the same bytes at that place: the same name, kind, link target, size and data
// (the reader may refuse what libarchive takes; where libarchive refuses or warns, the rest of
// the archive is left uncompared).
#include <microtar.h>

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int source_read(mtar_t* tar, void* out, unsigned n) {
    auto* s = static_cast<Source*>(tar->stream);
    if (n > s->size - s->pos)
        return MTAR_EREADFAIL;
    if (n > 0)
        std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
    return int(n);
}

int source_seek(mtar_t* tar, unsigned pos) {
    auto* s = static_cast<Source*>(tar->stream);
    if (pos > s->size)
        return MTAR_ESEEKFAIL;
    s->pos = pos;
    return MTAR_ESUCCESS;
}

// Entries of these kinds are compared; another kind in an archive leaves it uncompared, as the
// two readers need not agree on what an unknown record is.
enum class Kind { File, HardLink, SymLink, Dir, Other };

struct Entry {
    std::string name;
    Kind kind;
    std::string link;
    size_t size;
    std::vector<uint8_t> data; // files only
    bool clean = true;         // libarchive's: read without an error or a warning
};

Kind kind_of_ours(unsigned type) {
    switch (type) {
    case MTAR_TREG:
        return Kind::File;
    case MTAR_TLNK:
        return Kind::HardLink;
    case MTAR_TSYM:
        return Kind::SymLink;
    case MTAR_TDIR:
        return Kind::Dir;
    default:
        return Kind::Other;
    }
}

std::string without_trailing_slashes(std::string name) {
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return name;
}

constexpr size_t kCompareMax = 1u << 20;

// Records that libarchive reads by rules of its own, where GNU tar and the reader agree: a magic
// that begins "ustar" but is neither POSIX's nor GNU's (libarchive joins the prefix field), and
// a GNU header whose sparse area (the map, the extension flag, the real size) is not empty on an
// entry that is not 'S' (libarchive takes its real size, the others the header's size).
bool libarchive_reads_its_own_way(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + 512 <= size; at += 512) {
        const uint8_t* r = data + at;
        const bool posix = std::memcmp(r + 257, "ustar", 6) == 0;
        const bool gnu = std::memcmp(r + 257, "ustar  ", 8) == 0;
        if (!posix && !gnu && std::memcmp(r + 257, "ustar", 5) == 0)
            return true;
        if (!gnu || r[156] == 'S')
            continue;
        for (size_t i = 386; i < 495; ++i) {
            if (r[i] != 0)
                return true;
        }
    }
    return false;
}

bool plain(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

// libarchive's entries, as far as it reads them; false when it stopped on an error.
bool libarchive_entries(const uint8_t* data, size_t size, size_t wanted, std::vector<Entry>& out) {
    archive* a = archive_read_new();
    archive_read_support_format_tar(a);
    bool ok = archive_read_open_memory(a, data, size) == ARCHIVE_OK;
    while (ok && out.size() < wanted) {
        archive_entry* e;
        int r = archive_read_next_header(a, &e);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            ok = false;
            break;
        }
        Entry entry;
        entry.clean = r == ARCHIVE_OK;
        const char* name = archive_entry_pathname(e);
        entry.name = without_trailing_slashes(name ? name : "");
        const char* hard = archive_entry_hardlink(e);
        const char* sym = archive_entry_symlink(e);
        const mode_t type = archive_entry_filetype(e);
        if (hard) {
            entry.kind = Kind::HardLink;
            entry.link = hard;
        } else if (type == AE_IFLNK) {
            entry.kind = Kind::SymLink;
            entry.link = sym ? sym : "";
        } else if (type == AE_IFDIR) {
            entry.kind = Kind::Dir;
        } else if (type == AE_IFREG) {
            entry.kind = Kind::File;
        } else {
            entry.kind = Kind::Other;
        }
        entry.size = size_t(archive_entry_size(e));
        if (entry.kind == Kind::File && entry.size > kCompareMax)
            entry.clean = false; // its data is not read here
        if (entry.kind == Kind::File && entry.size <= kCompareMax) {
            // a sparse file's blocks at their offsets, its holes (the last one included) zeros
            entry.data.assign(entry.size, 0);
            const void* block;
            size_t length;
            la_int64_t offset;
            while ((r = archive_read_data_block(a, &block, &length, &offset)) == ARCHIVE_OK) {
                if (offset < 0 || size_t(offset) > entry.size ||
                    length > entry.size - size_t(offset)) {
                    ok = false;
                    break;
                }
                if (length > 0)
                    std::memcpy(entry.data.data() + offset, block, length);
            }
            if (r != ARCHIVE_EOF) {
                ok = false;
                entry.clean = false;
            }
        }
        out.push_back(std::move(entry));
    }
    archive_read_free(a);
    return ok;
}

bool same(const Entry& ours, const Entry& theirs) {
    if (ours.name != theirs.name || ours.kind != theirs.kind)
        return false;
    switch (ours.kind) {
    case Kind::File:
        return ours.size == theirs.size && ours.data == theirs.data;
    case Kind::HardLink:
    case Kind::SymLink:
        return ours.link == theirs.link;
    default:
        return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Source s{data, size, 0};
    static mtar_t tar;
    mtar_init(&tar, &s, source_read, nullptr, source_seek, nullptr);
    uint8_t buf[700];
    std::vector<Entry> ours;
    bool comparable = true;
    for (int entries = 0; entries < 1000; entries++) {
        mtar_header_t h;
        if (mtar_read_header(&tar, &h) != MTAR_ESUCCESS)
            break;
        if (!std::memchr(h.name, '\0', sizeof h.name) ||
            !std::memchr(h.linkname, '\0', sizeof h.linkname))
            std::abort();
        Entry entry{without_trailing_slashes(h.name), kind_of_ours(h.type), h.linkname, h.size, {}};
        // libarchive turns pax names into the locale's characters (and falls back to the
        // header's name when they are not UTF-8): names of printable ASCII only are compared
        // an empty name or link target is read differently by every reader (GNU tar puts "."),
        // and libarchive steps over no data of a link whose header gives a size
        const bool link = entry.kind == Kind::HardLink || entry.kind == Kind::SymLink;
        if (entry.kind == Kind::Other || h.size > kCompareMax || entry.name.empty() ||
            (link && (entry.link.empty() || h.size != 0)) || !plain(entry.name) ||
            !plain(entry.link))
            comparable = false;
        unsigned total = 0;
        bool whole = false;
        // a sparse file may expand to 4 GiB of zeros: a first stretch of it tells enough
        while (total < (1u << 20)) {
            int n = mtar_read_data(&tar, buf, sizeof buf);
            if (n < 0)
                break;
            if (n == 0) {
                if (total != h.size)
                    std::abort();
                whole = true;
                break;
            }
            if (entry.kind == Kind::File)
                entry.data.insert(entry.data.end(), buf, buf + n);
            total += unsigned(n);
            if (total > h.size)
                std::abort();
        }
        if (!whole)
            break;
        ours.push_back(std::move(entry));
        if (mtar_next(&tar) != MTAR_ESUCCESS)
            break;
    }
    if (!comparable || ours.empty() || libarchive_reads_its_own_way(data, size))
        return 0;
    // A disagreement is an entry libarchive read without complaint that differs from the
    // reader's. Where libarchive refuses or warns (it judges numeric fields, the v7 layout and
    // pax records by rules of its own), the rest stays uncompared.
    std::vector<Entry> theirs;
    libarchive_entries(data, size, ours.size(), theirs);
    for (size_t i = 0; i < ours.size() && i < theirs.size() && theirs[i].clean; ++i) {
        if (!same(ours[i], theirs[i]))
            std::abort();
    }
    return 0;
}
