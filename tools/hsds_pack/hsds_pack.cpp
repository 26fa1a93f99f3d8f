// hsds_pack: compresses a file (a tar archive, typically) into a heatshrink archive for the
// device: the "HSDS" header and the heatshrink data.
//   hsds_pack [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] INPUT OUTPUT     (--help explains each option)
// Defaults: window 13 bits, look-ahead 6 bits. Exit status 0 on success, 1 on a file error,
// 2 on bad usage (what was wrong on a line of its own, then the usage).
#include "hsds_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: hsds_pack [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] INPUT OUTPUT\n";

// Every option with what it does and an example; the README's section on heatshrink archives
// lists the same options (tests/tool_help checks it).
constexpr const char* kHelp =
    "\n"
    "Compresses INPUT (a tar archive, typically) into the heatshrink archive OUTPUT that the\n"
    "device unpacks: a 7-byte header (\"HSDS\", a version byte, the window and the look-ahead\n"
    "size, each as log2) and the heatshrink data.\n"
    "\n"
    "Options:\n"
    "  -w WINDOW_BITS      the window, 4 to 15 bits (default 13: an 8 KiB window on the\n"
    "                      device)\n"
    "                        e.g. -w 12\n"
    "  -l LOOKAHEAD_BITS   the look-ahead, 3 bits up to one less than the window (default 6)\n"
    "                        e.g. -w 13 -l 6\n"
    "  -h, --help          print this text\n"
    "                        e.g. hsds_pack --help\n"
    "\n"
    "Example:\n"
    "  tar --format=ustar -cf res.tar -C resources .\n"
    "  hsds_pack -w 13 -l 6 res.tar res.tar.hs\n"
    "\n"
    "Exit status: 0 done, 1 a file that cannot be read or written, 2 bad usage.\n";

// A bad command line: what was wrong, on a line of its own, then the usage.
int usage_error(const std::string& message) {
    std::fprintf(
        stderr,
        "hsds_pack: %s\n%sRun hsds_pack --help for every option.\n",
        message.c_str(),
        kUsage);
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
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        }
        if (option != "-w" && option != "-l")
            return usage_error("unknown option " + option);
        if (i + 1 >= argc)
            return usage_error(option + " needs a number of bits");
        if (!parse_bits(argv[i + 1], option == "-w" ? &window : &lookahead))
            return usage_error(
                option + " " + argv[i + 1] + ": " +
                (option == "-w" ? "the window is 4 to 15 bits"
                                : "the look-ahead is 3 bits up to one less than the window"));
    }
    if (argc - i != 2)
        return usage_error(
            "expected two file names, INPUT and OUTPUT, got " + std::to_string(argc - i));
    if (window < 4)
        return usage_error("-w " + std::to_string(window) + ": the window is 4 to 15 bits");
    if (!hsds::sizes_valid(window, lookahead))
        return usage_error(
            "-l " + std::to_string(lookahead) + " with a window of " + std::to_string(window) +
            " bits: the look-ahead is 3 bits up to one less than the window");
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
