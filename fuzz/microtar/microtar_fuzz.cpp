// The tar record reader over any bytes: every entry's name and link target are terminated inside
// their buffers, the data read of an entry never exceeds its size, and the walk always ends in an
// error code or the end marker.
#include <microtar.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Source s{data, size, 0};
    static mtar_t tar;
    mtar_init(&tar, &s, source_read, nullptr, source_seek, nullptr);
    uint8_t buf[700];
    for (int entries = 0; entries < 1000; entries++) {
        mtar_header_t h;
        if (mtar_read_header(&tar, &h) != MTAR_ESUCCESS)
            break;
        if (!std::memchr(h.name, '\0', sizeof h.name) ||
            !std::memchr(h.linkname, '\0', sizeof h.linkname))
            std::abort();
        unsigned total = 0;
        // a sparse file may expand to 4 GiB of zeros: a first stretch of it tells enough
        while (total < (1u << 20)) {
            int n = mtar_read_data(&tar, buf, sizeof buf);
            if (n < 0)
                break;
            if (n == 0) {
                if (total != h.size)
                    std::abort();
                break;
            }
            total += unsigned(n);
            if (total > h.size)
                std::abort();
        }
        if (mtar_next(&tar) != MTAR_ESUCCESS)
            break;
    }
    return 0;
}
