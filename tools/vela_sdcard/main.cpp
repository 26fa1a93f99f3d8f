// vela-sdcard: card images in the device's layout, copies in and out of them, and their check.
#include "card_check.h"
#include "sdcard.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads the command line, calls one operation of the sdcard namespace and turns its outcome into
// output and an exit status. Help and create are handled first, as create parses options of its
// own; the other commands must match a row of kCommands by name and by number of arguments before
// main calls them. Operations report failure as false with a message, which fail prints to stderr,
// while usage_error prints a message followed by this text; both give status 1.
const char kUsage[] =
    "usage: vela-sdcard create IMAGE --size MIB [--from DIR]\n"
    "       vela-sdcard put IMAGE HOST_PATH CARD_PATH\n"
    "       vela-sdcard get IMAGE CARD_PATH HOST_PATH\n"
    "       vela-sdcard ls IMAGE CARD_PATH\n"
    "       vela-sdcard rm IMAGE CARD_PATH\n"
    "       vela-sdcard check IMAGE\n"
    "       vela-sdcard repair IMAGE\n"
    "       vela-sdcard --help\n"
    "Card paths are /ext/... (partition 2) and /bkp/... (partition 1, 256 MiB).\n";

// The size limits quoted here are enforced in sdcard::create, so a change there has to be carried
// over by hand.
const char kHelp[] =
    "vela-sdcard: SD card images in the device's layout, made and read with the device's own\n"
    "file-system code. An image holds an MBR whose partition 1 (256 MiB from sector 2048) is the\n"
    "backup volume /bkp and whose partition 2 (the rest) is the external volume /ext, both\n"
    "exFAT. Card paths are the device's: /ext/... and /bkp/...\n"
    "\n"
    "  create IMAGE --size MIB [--from DIR]\n"
    "      A new sparse image of MIB MiB (more than 258, below 2 TiB); --from copies DIR's\n"
    "      contents into /ext.\n"
    "        vela-sdcard create card.img --size 512 --from demo_card/\n"
    "  put IMAGE HOST_PATH CARD_PATH\n"
    "      Copies a file or a whole folder onto the card; into an existing card folder it goes\n"
    "      under its own name, and missing folders above CARD_PATH are made.\n"
    "        vela-sdcard put card.img cal.bin /bkp/recovery/resources/power/cal.bin\n"
    "  get IMAGE CARD_PATH HOST_PATH\n"
    "      Copies a file or folder off the card (the same rule).\n"
    "        vela-sdcard get card.img /ext/update out/\n"
    "  ls IMAGE CARD_PATH\n"
    "      One line per entry: \"SIZE NAME\" for a file, \"<DIR> NAME/\" for a folder.\n"
    "        vela-sdcard ls card.img /ext\n"
    "  rm IMAGE CARD_PATH\n"
    "      Removes a file, or a folder with everything in it.\n"
    "        vela-sdcard rm card.img /ext/update\n"
    "  check IMAGE\n"
    "      Reads both volumes and changes nothing, as fsck -n does: a summary line per volume,\n"
    "      then one line per finding (the dirty mark, lost clusters, chains longer than their\n"
    "      file, exFAT entry sets with a wrong checksum, orphaned FAT long-name parts,\n"
    "      cross-linked clusters, bad chains,\n"
    "      unreadable folders, differing FATs, a wrong stored free count) and \"clean\" or\n"
    "      \"damaged\". Exit status 1 when damaged.\n"
    "        vela-sdcard check card.img\n"
    "  repair IMAGE\n"
    "      Checks as above and mends what can be mended without losing data: frees lost\n"
    "      clusters, cuts chains at their file's size, gives an entry set cut between two\n"
    "      sectors its checksum (or deletes it when it was still being made, so it held no\n"
    "      data), deletes orphaned long-name parts, copies the first FAT over the second,\n"
    "      stores the true free count and clears the dirty mark (what the device does when it\n"
    "      mounts a volume left dirty). Cross-links, bad chains and unreadable folders are\n"
    "      reported and left; exit status 1 when anything is left.\n"
    "        vela-sdcard repair card.img\n"
    "  --help\n"
    "      This text.\n"
    "\n"
    "ls and get never write to the image; put and rm mend a volume left dirty before they\n"
    "change it. Exit status 0, or 1 with a message on stderr (\"vela-sdcard: ...\"); a command\n"
    "line that is not understood names what is wrong on its own line before the usage.\n";

// Returns the exit status, so that a caller can print and leave in one return statement.
int usage_error(const std::string& what) {
    std::fprintf(stderr, "vela-sdcard: %s\n", what.c_str());
    std::fputs(kUsage, stderr);
    return 1;
}

int fail(const std::string& error) {
    std::fprintf(stderr, "vela-sdcard: %s\n", error.c_str());
    return 1;
}

// Nine digits at most, so the largest value is 999999999: strtoull cannot overflow, nor can the
// later multiplication by 2048 in 64 bits. The digit test also turns away signs and spaces, which
// strtoull would accept. A 0 passes here and is refused by the size range in sdcard::create.
bool parse_mib(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// The number of arguments after the command that each command takes
struct Command {
    const char* name;
    // Counts the arguments after the command name; names is the wording shown when the count is
    // wrong.
    size_t operands;
    const char* names;
};
// A new row needs its own branch in main too, because a command that matches none of the branches
// there is run as ls.
constexpr Command kCommands[] = {
    {"put", 3, "IMAGE HOST_PATH CARD_PATH"},
    {"get", 3, "IMAGE CARD_PATH HOST_PATH"},
    {"ls", 2, "IMAGE CARD_PATH"},
    {"rm", 2, "IMAGE CARD_PATH"},
    {"check", 1, "IMAGE"},
    {"repair", 1, "IMAGE"},
};

// IMAGE has to come directly after the command, as options are read from args[2] on. In "create
// card.img --size 512 --from demo", i is 2 at --size and takes args[3], then 4 at --from and takes
// args[5]. An option given twice keeps its last value.
int create(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return usage_error("create needs IMAGE and --size MIB");
    uint64_t mib = 0;
    bool have_size = false;
    std::string from;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--size" || args[i] == "--from") {
            // Tested before ++i below, so the value is not read past the end of args.
            if (i + 1 >= args.size())
                return usage_error(args[i] + " needs a value");
            if (args[i] == "--from") {
                from = args[++i];
                continue;
            }
            if (!parse_mib(args[++i], mib))
                return fail("--size: expected a whole number of MiB, got " + args[i]);
            have_size = true;
        } else {
            return usage_error("create: unknown option " + args[i]);
        }
    }
    if (!have_size)
        return usage_error("create needs --size MIB");
    std::string error;
    // An empty from makes an empty card. Whether mib is in range is decided by sdcard::create.
    return sdcard::create(args[1], mib, from, error) ? 0 : fail(error);
}

// Damage gives status 1 with the report on stdout and no message on stderr; an image that cannot
// be used gives status 1 with a message and no report.
int run_check(const std::string& image, bool repair) {
    sdcard::CheckResult result;
    std::string error;
    if (!sdcard::check(image, repair, result, error))
        return fail(error);
    for (const std::string& line : result.lines)
        std::printf("%s\n", line.c_str());
    return result.damaged ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // The program's name is left out, so args[0] is the command and its operands start at args[1].
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage_error("no command");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "create")
        return create(args);
    const Command* c = nullptr;
    for (const Command& k : kCommands)
        if (command == k.name)
            c = &k;
    if (!c)
        return usage_error("unknown command " + command);
    // The extra 1 is the command itself: put has 3 operands and needs 4 entries. The branches
    // below index args without further tests and rely on this one.
    if (args.size() != c->operands + 1)
        return usage_error(command + " takes " + c->names);
    std::string error;
    bool ok = false;
    if (command == "put")
        ok = sdcard::put(args[1], args[2], args[3], error);
    else if (command == "get")
        ok = sdcard::get(args[1], args[2], args[3], error);
    else if (command == "rm")
        ok = sdcard::rm(args[1], args[2], error);
    else if (command == "check" || command == "repair")
        return run_check(args[1], command == "repair");
    else {
        // Reached for ls. The lines are printed even when ok is false, so the entries read before
        // a failure still appear ahead of the error message.
        std::vector<std::string> lines;
        ok = sdcard::ls(args[1], args[2], lines, error);
        for (const std::string& line : lines)
            std::printf("%s\n", line.c_str());
    }
    return ok ? 0 : fail(error);
}
