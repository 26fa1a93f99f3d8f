/*
 * Compresses bytes into a bit stream of literals and back references. encode looks up earlier
 * positions with the same 3-byte hash, takes the longest match found and passes the chosen codes
 * to BitWriter, which packs them into the output. encode_archive puts the header in front of that
 * stream.
 */
#include "hsds_encoder.h"

#include <stdexcept>

namespace hsds {

namespace {

// Packs bits most significant first. Between calls acc_ holds the count_ pending bits, 0 to 7 of
// them; flush must follow the last put or those bits are lost.
class BitWriter {
  public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            acc_ = uint8_t(acc_ << 1 | ((value >> i) & 1));
            if (++count_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                count_ = 0;
            }
        }
    }
    // pads the last byte with 0 bits
    void flush() {
        // Three pending bits 101 are shifted left by 5 and leave as 10100000. With nothing pending
        // no byte is added.
        if (count_ > 0)
            out_.push_back(uint8_t(acc_ << (8 - count_)));
        acc_ = 0;
        count_ = 0;
    }

  private:
    std::vector<uint8_t>& out_;
    uint8_t acc_ = 0;
    unsigned count_ = 0;
};

constexpr unsigned kHashBits = 16;
constexpr unsigned kMaxChain = 512;

// Keeps the top 16 bits of the 32-bit product, so the result always indexes head. Different
// triples can collide, hence the byte comparison in encode.
uint32_t hash3(const uint8_t* p) {
    return ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
}

} // namespace

bool sizes_valid(unsigned window_sz2, unsigned lookahead_sz2) {
    return window_sz2 >= 4 && window_sz2 <= 15 && lookahead_sz2 >= 3 && lookahead_sz2 < window_sz2;
}

std::vector<uint8_t>
encode(const std::vector<uint8_t>& input, unsigned window_sz2, unsigned lookahead_sz2) {
    if (!sizes_valid(window_sz2, lookahead_sz2))
        throw std::invalid_argument("window or look-ahead size out of range");
    const size_t n = input.size();
    const size_t max_distance = size_t(1) << window_sz2;
    const size_t max_length = size_t(1) << lookahead_sz2;
    // a back reference pays when it is shorter than the literals it replaces (9 bits each)
    const size_t backref_bits = 1 + window_sz2 + lookahead_sz2;
    // head gives the latest position for a hash and prev the one before it with the same hash; -1
    // ends a chain.
    std::vector<int64_t> head(size_t(1) << kHashBits, -1);
    std::vector<int64_t> prev(n, -1);
    std::vector<uint8_t> out;
    BitWriter w(out);

    auto insert = [&](size_t pos) {
        if (pos + 3 > n)
            return;
        uint32_t h = hash3(&input[pos]);
        prev[pos] = head[h];
        head[h] = int64_t(pos);
    };

    size_t i = 0;
    while (i < n) {
        size_t best_len = 0;
        size_t best_dist = 0;
        if (i + 3 <= n) {
            unsigned chain = 0;
            for (int64_t c = head[hash3(&input[i])]; c >= 0 && chain < kMaxChain;
                 c = prev[size_t(c)], chain++) {
                size_t dist = i - size_t(c);
                // Chains run from newest to oldest, so once one candidate is too far away the rest
                // are too.
                if (dist > max_distance)
                    break;
                size_t len = 0;
                // A match may run past i into the bytes it is producing: in "aaaa", position 1
                // matches position 0 for length 3 at distance 1.
                while (len < max_length && i + len < n && input[size_t(c) + len] == input[i + len])
                    len++;
                if (len > best_len) {
                    best_len = len;
                    best_dist = dist;
                    if (len == max_length)
                        break;
                }
            }
        }
        // With window 13 and look-ahead 6 a reference costs 20 bits, so length 3 (27 bits) pays
        // and length 2 (18 bits) does not.
        if (best_len * 9 > backref_bits) {
            w.put(0, 1);
            // Distance and length are at least 1 and are stored less one, so the maximum 2^bits
            // still fits its field.
            w.put(uint32_t(best_dist - 1), window_sz2);
            w.put(uint32_t(best_len - 1), lookahead_sz2);
            // Covered positions are indexed too, so later matches can start inside this one.
            // Position i goes in only after its own search, otherwise it would find itself at
            // distance 0.
            for (size_t k = 0; k < best_len; k++)
                insert(i + k);
            i += best_len;
        } else {
            w.put(1, 1);
            w.put(input[i], 8);
            insert(i);
            i++;
        }
    }
    w.flush();
    return out;
}

std::vector<uint8_t>
encode_archive(const std::vector<uint8_t>& input, unsigned window_sz2, unsigned lookahead_sz2) {
    std::vector<uint8_t> out = {
        'H', 'S', 'D', 'S', kVersion, uint8_t(window_sz2), uint8_t(lookahead_sz2)};
    // encode throws on invalid sizes, so a header holding them never reaches the caller.
    std::vector<uint8_t> data = encode(input, window_sz2, lookahead_sz2);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace hsds
