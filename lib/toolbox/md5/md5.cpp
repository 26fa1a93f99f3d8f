#include "md5.h"

#include <core/check.h>

#include <string.h>

namespace {

static_assert(
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MD5 words are read as the core's own words");

[[gnu::always_inline]] inline uint32_t rotl(uint32_t x, unsigned n) {
    return (x << n) | (x >> (32 - n));
}

// One step each; written out, as a step costs a few instructions and a loop with a switch per
// step (what the round is, which word, which rotation) costs three times as many.
[[gnu::always_inline]] inline uint32_t
ff(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t m, unsigned s, uint32_t k) {
    return b + rotl(a + (d ^ (b & (c ^ d))) + m + k, s);
}
[[gnu::always_inline]] inline uint32_t
gg(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t m, unsigned s, uint32_t k) {
    return b + rotl(a + (c ^ (d & (b ^ c))) + m + k, s);
}
[[gnu::always_inline]] inline uint32_t
hh(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t m, unsigned s, uint32_t k) {
    return b + rotl(a + (b ^ c ^ d) + m + k, s);
}
[[gnu::always_inline]] inline uint32_t
ii(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t m, unsigned s, uint32_t k) {
    return b + rotl(a + (c ^ (b | ~d)) + m + k, s);
}

void transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t m[16];
    memcpy(m, block, sizeof m);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    a = ff(a, b, c, d, m[0], 7, 0xd76aa478);
    d = ff(d, a, b, c, m[1], 12, 0xe8c7b756);
    c = ff(c, d, a, b, m[2], 17, 0x242070db);
    b = ff(b, c, d, a, m[3], 22, 0xc1bdceee);
    a = ff(a, b, c, d, m[4], 7, 0xf57c0faf);
    d = ff(d, a, b, c, m[5], 12, 0x4787c62a);
    c = ff(c, d, a, b, m[6], 17, 0xa8304613);
    b = ff(b, c, d, a, m[7], 22, 0xfd469501);
    a = ff(a, b, c, d, m[8], 7, 0x698098d8);
    d = ff(d, a, b, c, m[9], 12, 0x8b44f7af);
    c = ff(c, d, a, b, m[10], 17, 0xffff5bb1);
    b = ff(b, c, d, a, m[11], 22, 0x895cd7be);
    a = ff(a, b, c, d, m[12], 7, 0x6b901122);
    d = ff(d, a, b, c, m[13], 12, 0xfd987193);
    c = ff(c, d, a, b, m[14], 17, 0xa679438e);
    b = ff(b, c, d, a, m[15], 22, 0x49b40821);

    a = gg(a, b, c, d, m[1], 5, 0xf61e2562);
    d = gg(d, a, b, c, m[6], 9, 0xc040b340);
    c = gg(c, d, a, b, m[11], 14, 0x265e5a51);
    b = gg(b, c, d, a, m[0], 20, 0xe9b6c7aa);
    a = gg(a, b, c, d, m[5], 5, 0xd62f105d);
    d = gg(d, a, b, c, m[10], 9, 0x02441453);
    c = gg(c, d, a, b, m[15], 14, 0xd8a1e681);
    b = gg(b, c, d, a, m[4], 20, 0xe7d3fbc8);
    a = gg(a, b, c, d, m[9], 5, 0x21e1cde6);
    d = gg(d, a, b, c, m[14], 9, 0xc33707d6);
    c = gg(c, d, a, b, m[3], 14, 0xf4d50d87);
    b = gg(b, c, d, a, m[8], 20, 0x455a14ed);
    a = gg(a, b, c, d, m[13], 5, 0xa9e3e905);
    d = gg(d, a, b, c, m[2], 9, 0xfcefa3f8);
    c = gg(c, d, a, b, m[7], 14, 0x676f02d9);
    b = gg(b, c, d, a, m[12], 20, 0x8d2a4c8a);

    a = hh(a, b, c, d, m[5], 4, 0xfffa3942);
    d = hh(d, a, b, c, m[8], 11, 0x8771f681);
    c = hh(c, d, a, b, m[11], 16, 0x6d9d6122);
    b = hh(b, c, d, a, m[14], 23, 0xfde5380c);
    a = hh(a, b, c, d, m[1], 4, 0xa4beea44);
    d = hh(d, a, b, c, m[4], 11, 0x4bdecfa9);
    c = hh(c, d, a, b, m[7], 16, 0xf6bb4b60);
    b = hh(b, c, d, a, m[10], 23, 0xbebfbc70);
    a = hh(a, b, c, d, m[13], 4, 0x289b7ec6);
    d = hh(d, a, b, c, m[0], 11, 0xeaa127fa);
    c = hh(c, d, a, b, m[3], 16, 0xd4ef3085);
    b = hh(b, c, d, a, m[6], 23, 0x04881d05);
    a = hh(a, b, c, d, m[9], 4, 0xd9d4d039);
    d = hh(d, a, b, c, m[12], 11, 0xe6db99e5);
    c = hh(c, d, a, b, m[15], 16, 0x1fa27cf8);
    b = hh(b, c, d, a, m[2], 23, 0xc4ac5665);

    a = ii(a, b, c, d, m[0], 6, 0xf4292244);
    d = ii(d, a, b, c, m[7], 10, 0x432aff97);
    c = ii(c, d, a, b, m[14], 15, 0xab9423a7);
    b = ii(b, c, d, a, m[5], 21, 0xfc93a039);
    a = ii(a, b, c, d, m[12], 6, 0x655b59c3);
    d = ii(d, a, b, c, m[3], 10, 0x8f0ccc92);
    c = ii(c, d, a, b, m[10], 15, 0xffeff47d);
    b = ii(b, c, d, a, m[1], 21, 0x85845dd1);
    a = ii(a, b, c, d, m[8], 6, 0x6fa87e4f);
    d = ii(d, a, b, c, m[15], 10, 0xfe2ce6e0);
    c = ii(c, d, a, b, m[6], 15, 0xa3014314);
    b = ii(b, c, d, a, m[13], 21, 0x4e0811a1);
    a = ii(a, b, c, d, m[4], 6, 0xf7537e82);
    d = ii(d, a, b, c, m[11], 10, 0xbd3af235);
    c = ii(c, d, a, b, m[2], 15, 0x2ad7d2bb);
    b = ii(b, c, d, a, m[9], 21, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void md5_init(Md5Context* context) {
    vela_check(context);
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->length = 0;
}

void md5_update(Md5Context* context, const void* data, size_t length) {
    vela_check(context && (data || length == 0));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t used = size_t(context->length & 63);
    context->length += length;
    while (length > 0) {
        if (used == 0 && length >= 64) {
            transform(context->state, p);
            p += 64;
            length -= 64;
            continue;
        }
        const size_t take = length < 64 - used ? length : 64 - used;
        memcpy(context->block + used, p, take);
        used += take;
        p += take;
        length -= take;
        if (used == 64) {
            transform(context->state, context->block);
            used = 0;
        }
    }
}

void md5_final(Md5Context* context, uint8_t digest[MD5_DIGEST_SIZE]) {
    vela_check(context && digest);
    const uint64_t bits = context->length * 8;
    size_t used = size_t(context->length & 63);
    context->block[used++] = 0x80;
    if (used > 56) {
        memset(context->block + used, 0, 64 - used);
        transform(context->state, context->block);
        used = 0;
    }
    memset(context->block + used, 0, 56 - used);
    for (unsigned i = 0; i < 8; ++i)
        context->block[56 + i] = uint8_t(bits >> (8 * i));
    transform(context->state, context->block);
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned j = 0; j < 4; ++j)
            digest[4 * i + j] = uint8_t(context->state[i] >> (8 * j));
}
