// hsds_pack: compresses a file (a tar archive, typically) into a heatshrink archive for the
// device: the "HSDS" header and the heatshrink data.
//   hsds_pack [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] INPUT OUTPUT
// Defaults: window 13 bits, look-ahead 6 bits. Exit status 0 on success, 1 on a file error,
// 2 on bad usage.
#include "hsds_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: hsds_pack [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] INPUT OUTPUT\n"
        "  WINDOW_BITS 4..15 (default 13), LOOKAHEAD_BITS 3..WINDOW_BITS-1 "
        "(default 6)\n");
    return 2;
}

bool parse_bits(const char* text, unsigned* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v > 15)
        return false;
    *out = unsigned(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    unsigned window = 13;
    unsigned lookahead = 6;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i += 2) {
        if (i + 1 >= argc)
            return usage();
        if (!std::strcmp(argv[i], "-w")) {
            if (!parse_bits(argv[i + 1], &window))
                return usage();
        } else if (!std::strcmp(argv[i], "-l")) {
            if (!parse_bits(argv[i + 1], &lookahead))
                return usage();
        } else {
            return usage();
        }
    }
    if (argc - i != 2 || !hsds::sizes_valid(window, lookahead))
        return usage();
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "hsds_pack: cannot read %s\n", argv[i]);
        return 1;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    std::vector<uint8_t> packed = hsds::encode_archive(data, window, lookahead);
    std::ofstream out(argv[i + 1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "hsds_pack: cannot write %s\n", argv[i + 1]);
        return 1;
    }
    return 0;
}
