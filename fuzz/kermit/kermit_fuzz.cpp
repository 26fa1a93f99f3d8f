// The Kermit sender's receiver fed any bytes as the peer's answers: it never crashes, once it
// refuses a byte it refuses every later one, and every packet it sends fits the lengths in
// force (a normal packet's LEN at most the peer's longest, a data packet's LENX its longest
// extended one).
// Input: the peer's bytes, cut into feeds at each 0xFF 0xFE pair (so a session's packets can
// arrive one feed at a time, or several in one feed).
#include <kermit_i.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Peer {
    uint8_t file[3000];
    size_t pos = 0;
    Kermit* kermit = nullptr;
};

int32_t read_file(void* context, uint8_t* buffer, int32_t length) {
    auto* p = static_cast<Peer*>(context);
    size_t n = std::min<size_t>(size_t(length), sizeof p->file - p->pos);
    std::memcpy(buffer, p->file + p->pos, n);
    p->pos += n;
    return int32_t(n);
}

int32_t send(void* context, const uint8_t* buffer, int32_t length) {
    auto* p = static_cast<Peer*>(context);
    if (length < 6 || buffer[0] != 0x01 || buffer[length - 1] != 0x0D)
        std::abort();
    if (buffer[1] == 0x20) {
        uint32_t lenx = uint32_t(buffer[4] - 32) * 95 + uint32_t(buffer[5] - 32);
        if (lenx > p->kermit->max_ext_packet_length || lenx + 8 != uint32_t(length))
            std::abort();
    } else if (
        uint32_t(buffer[1] - 32) > p->kermit->max_packet_length ||
        uint32_t(buffer[1] - 32) + 3 != uint32_t(length)) {
        std::abort();
    }
    return length;
}

const KermitIo kIo = {read_file, send};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Peer peer;
    for (size_t i = 0; i < sizeof peer.file; ++i)
        peer.file[i] = uint8_t(i * 7);
    peer.kermit = kermit_alloc(&kIo, &peer);
    kermit_start(peer.kermit, 2);
    bool broken = false;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        bool cut = i == size || (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE);
        if (!cut)
            continue;
        if (i > start) {
            bool ok = kermit_feed_serial_data(peer.kermit, data + start, i - start);
            if (broken && ok)
                std::abort(); // the error state is left only by a reset
            broken = broken || !ok;
        }
        start = i + 2;
        ++i;
    }
    kermit_free(peer.kermit);
    return 0;
}
