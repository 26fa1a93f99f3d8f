// The heatshrink decoder over any bytes, with window and look-ahead sizes taken from the first
// byte: it never writes past its output and never stalls with input left; and any input, encoded
// by the archive encoder at those sizes, decodes back to itself.
#include <heatshrink_decoder.h>
#include <hsds_encoder.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// What size bytes of input can decode to at most: each back-reference takes 1 + w + l bits and
// gives at most 2^l bytes, each literal takes 9 bits and gives one.
size_t max_output(size_t size, uint8_t w, uint8_t l) {
    const size_t bits = size * 8;
    return (bits / (1u + w + l) + 1) * (size_t{1} << l) + bits / 9 + 1;
}

std::vector<uint8_t> decode(const uint8_t* in, size_t size, uint8_t w, uint8_t l, size_t chunk) {
    std::vector<uint8_t> out;
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(64, w, l);
    if (!hsd)
        std::abort();
    size_t pos = 0;
    uint8_t piece[37];
    while (true) {
        if (pos < size) {
            size_t taken = 0;
            size_t n = size - pos < chunk ? size - pos : chunk;
            if (heatshrink_decoder_sink(hsd, in + pos, n, &taken) < 0)
                std::abort();
            pos += taken;
        }
        HSD_poll_res pr;
        do {
            size_t got = 0;
            pr = heatshrink_decoder_poll(hsd, piece, sizeof piece, &got);
            if (pr < 0 || got > sizeof piece)
                std::abort();
            out.insert(out.end(), piece, piece + got);
            if (out.size() > max_output(size, w, l))
                std::abort();
        } while (pr == HSDR_POLL_MORE);
        if (pos == size) {
            if (heatshrink_decoder_finish(hsd) != HSDR_FINISH_DONE)
                std::abort();
            break;
        }
    }
    heatshrink_decoder_free(hsd);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    uint8_t w = uint8_t(4 + data[0] % 12);
    uint8_t l = uint8_t(3 + (data[0] >> 4) % (w - 3));
    const uint8_t* body = data + 1;
    size_t n = size - 1;
    decode(body, n, w, l, 1 + data[0] % 17);
    std::vector<uint8_t> plain(body, body + n);
    std::vector<uint8_t> packed = hsds::encode(plain, w, l);
    if (decode(packed.data(), packed.size(), w, l, 50) != plain)
        std::abort();
    return 0;
}
