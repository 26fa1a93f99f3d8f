// The gzip decoder over any bytes: reads end in a count within the buffer, 0 or -1, never a
// crash, and the end check agrees with the reads; it accepts exactly the inputs that zlib's own
// inflate, driven member by member here, accepts (RFC 1952: members one after another, each
// trailer's CRC-32 and length checked once more over the member's output; zero bytes after the
// last member are padding, anything else after it is an error), with the same output; any input
// compressed by zlib's gzip writer decodes back to itself, and two such members to it twice.
#include <compress.h>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t chunk;
};

int32_t source_read(void* context, uint8_t* buffer, size_t size) {
    auto* s = static_cast<Source*>(context);
    size_t n = size < s->chunk ? size : s->chunk;
    if (n > s->size - s->pos)
        n = s->size - s->pos;
    if (n > 0)
        std::memcpy(buffer, s->data + s->pos, n); // the empty input has no data pointer
    s->pos += n;
    return int32_t(n);
}

// Everything the decoder gives, or false when it reports an error.
bool decode(const uint8_t* data, size_t size, size_t chunk, std::vector<uint8_t>& out) {
    Source s{data, size, 0, chunk};
    CompressStreamDecoder* d =
        compress_stream_decoder_alloc(CompressTypeGzip, nullptr, source_read, &s);
    if (!d)
        std::abort();
    uint8_t buf[1000];
    bool ok = true;
    bool ended = false;
    for (int rounds = 0; rounds < 100000; rounds++) {
        int32_t n = compress_stream_decoder_read(d, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n > int32_t(sizeof buf))
            std::abort();
        if (n == 0) {
            ended = true;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    // once the reads have ended cleanly there is nothing left to fail
    if (ended && !compress_stream_decoder_finish(d))
        std::abort();
    compress_stream_decoder_free(d);
    return ok && ended;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The independent reading: the output when the whole input is gzip members and zero padding.
bool inflate_members(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    size_t pos = 0;
    bool first = true;
    while (first || pos < size) {
        if (!first && data[pos] == 0) {
            while (pos < size && data[pos] == 0)
                ++pos;
            return pos == size;
        }
        first = false;
        z_stream zs{};
        if (inflateInit2(&zs, 31) != Z_OK)
            std::abort();
        zs.next_in = const_cast<uint8_t*>(data + pos);
        zs.avail_in = uInt(size - pos);
        std::vector<uint8_t> member;
        uint8_t buf[4096];
        int ret;
        do {
            zs.next_out = buf;
            zs.avail_out = sizeof buf;
            ret = inflate(&zs, Z_NO_FLUSH);
            member.insert(member.end(), buf, buf + (sizeof buf - zs.avail_out));
        } while (ret == Z_OK);
        const size_t used = size_t(zs.total_in);
        inflateEnd(&zs);
        if (ret != Z_STREAM_END)
            return false;
        // the trailer is the member's last eight bytes
        if (used < 18)
            std::abort();
        const uint8_t* trailer = data + pos + used - 8;
        if (le32(trailer) != uint32_t(crc32(0, member.data(), uInt(member.size()))) ||
            le32(trailer + 4) != uint32_t(member.size()))
            std::abort(); // zlib ended a member whose trailer does not match its output
        out.insert(out.end(), member.begin(), member.end());
        pos += used;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    const bool ours = decode(data, size, 1 + (size ? data[0] : 0) % 300, out);
    std::vector<uint8_t> expected;
    const bool theirs = inflate_members(data, size, expected);
    if (ours != theirs || (ours && out != expected))
        std::abort();

    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    std::vector<uint8_t> packed(deflateBound(&zs, uLong(size)) + 32);
    zs.next_in = const_cast<uint8_t*>(data);
    zs.avail_in = uInt(size);
    zs.next_out = packed.data();
    zs.avail_out = uInt(packed.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        std::abort();
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    std::vector<uint8_t> back;
    std::vector<uint8_t> original(data, data + size);
    if (!decode(packed.data(), packed.size(), 97, back) || back != original)
        std::abort();
    std::vector<uint8_t> twice = packed;
    twice.insert(twice.end(), packed.begin(), packed.end());
    back.clear();
    original.insert(original.end(), data, data + size);
    if (!decode(twice.data(), twice.size(), 97, back) || back != original)
        std::abort();
    return 0;
}
