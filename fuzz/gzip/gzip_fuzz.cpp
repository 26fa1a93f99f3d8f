// The gzip decoder over any bytes: reads end in a count within the buffer, 0 or -1, never a
// crash, and the end check agrees with the reads; any input compressed by zlib's gzip writer
// decodes back to itself, and two such members one after another to it twice.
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
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    decode(data, size, 1 + (size ? data[0] : 0) % 300, out);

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
