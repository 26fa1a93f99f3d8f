// vela-sdcard: card images in the device's layout, and copies in and out of them.
#include "sdcard.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: vela-sdcard create IMAGE --size MIB [--from DIR]\n"
    "       vela-sdcard put IMAGE HOST_PATH CARD_PATH\n"
    "       vela-sdcard get IMAGE CARD_PATH HOST_PATH\n"
    "       vela-sdcard ls IMAGE CARD_PATH\n"
    "       vela-sdcard rm IMAGE CARD_PATH\n"
    "Card paths are /ext/... (partition 2) and /bkp/... (partition 1, 256 MiB).\n";

// Returns the exit status as well, so callers can print the text and leave main in one statement.
int usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

int fail(const std::string& error) {
    std::fprintf(stderr, "vela-sdcard: %s\n", error.c_str());
    return 1;
}

// Accepts digits only, so signs, spaces and units are refused. The nine-digit limit keeps the
// value at 999999999 or less, which neither strtoull nor the later multiplication by 2048 can
// overflow. Zero passes here and is refused by create.
bool parse_mib(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        // Requested help goes to stdout with status 0; a missing command prints the same text to
        // stderr with status 1.
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 1 : 0;
    }
    const std::string& command = args[0];
    std::string error;
    if (command == "create") {
        if (args.size() < 2)
            return usage();
        uint64_t mib = 0;
        bool have_size = false;
        std::string from;
        for (size_t i = 2; i < args.size(); ++i) {
            // An option given last, without its value, fails the i + 1 test and ends in usage.
            // When an option is repeated, the last value wins.
            if (args[i] == "--size" && i + 1 < args.size()) {
                if (!parse_mib(args[++i], mib))
                    return fail("--size: expected a whole number of MiB, got " + args[i]);
                have_size = true;
            } else if (args[i] == "--from" && i + 1 < args.size()) {
                from = args[++i];
            } else {
                return usage();
            }
        }
        // The size has no default, and have_size tells a missing option from a value of 0.
        if (!have_size)
            return usage();
        return sdcard::create(args[1], mib, from, error) ? 0 : fail(error);
    }
    if (command == "put" && args.size() == 4)
        return sdcard::put(args[1], args[2], args[3], error) ? 0 : fail(error);
    if (command == "get" && args.size() == 4)
        return sdcard::get(args[1], args[2], args[3], error) ? 0 : fail(error);
    if (command == "ls" && args.size() == 3) {
        std::vector<std::string> lines;
        // Lines are printed only after the whole listing has succeeded, so a failure gives no
        // partial output.
        if (!sdcard::ls(args[1], args[2], lines, error))
            return fail(error);
        for (const std::string& line : lines)
            std::printf("%s\n", line.c_str());
        return 0;
    }
    if (command == "rm" && args.size() == 3)
        return sdcard::rm(args[1], args[2], error) ? 0 : fail(error);
    // Reached by unknown commands and by known ones with the wrong number of arguments.
    return usage();
}
