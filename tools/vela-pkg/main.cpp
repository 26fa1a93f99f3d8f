// vela-pkg: builds an update package folder (as it sits under the card's /ext) from real inputs,
// refusing what the device would reject, and optionally writes it onto a card image.
//
//   vela-pkg --out DIR --stage FILE [--firmware FILE [--address ADDR]] [--917-fw FILE]
//            [--917-nwp FILE] [--resources DIR] [--name NAME] [--target N] [--flash-kib N]
//            [--skip-firmware] [--skip-917] [--skip-917-radio] [--skip-resources]
//            [--resources-version TEXT] [--timestamp SECONDS] [--update-name TEXT]
//            [--card IMAGE]
//
// --card puts the package folder, the session file and the pointer file onto the card image's
// /ext with vela-sdcard (VELA_SDCARD, else the one built beside vela-pkg, else from PATH).
//
// DIR receives update/NAME/ (the manifest "update.json" and the files it names),
// ".sys_update.txt" (the manifest's path on the device, no line end) and
// ".update_session.json" (which parts to install).
#include "firmware.h"
#include "resources.h"

#include <cjson/cJSON.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// Handed to posix_spawnp so that the tool inherits this program's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace fs = std::filesystem;
using vela_pkg::Bytes;

namespace {

// Compared with the printed JSON text, in bytes. The error message in main repeats the number, so
// change both together.
constexpr size_t kManifestMax = 10240;

// Returns the exit status 1, which lets main write "return fail(...)" at each refusal.
int fail(const std::string& message) {
    std::cerr << "vela-pkg: " << message << "\n";
    return 1;
}

// Gives nullopt when the file cannot be opened. An empty file is a valid result with no bytes, so
// callers that need contents test for that themselves.
std::optional<Bytes> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const fs::path& path, const void* data, size_t size) {
    // The parent folder must exist already: the stream creates a file but not its folders, and a
    // failed open makes the result false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// On failure *out keeps its old value. Base 0 lets strtoull take decimal, 0x for hex and a leading
// 0 for octal, so "0x10" is 16 and "010" is 8.
bool parse_number(const std::string& text, unsigned long long max, unsigned long long* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // look like an error.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // *end is non-zero when characters are left over, as in "12k" or "abc". The minus sign needs
    // its own test because strtoull accepts "-1" and wraps it to a huge value.
    if (errno || *end || text[0] == '-' || v > max)
        return false;
    *out = v;
    return true;
}

// vela-sdcard: $VELA_SDCARD, else the one built beside this program, else the PATH's.
std::string sdcard_tool(const char* argv0) {
    // The variable wins without a check that the path exists, so a wrong value shows up only when
    // the tool is started.
    if (const char* env = std::getenv("VELA_SDCARD"))
        return env;
    std::error_code ec;
    // The Linux link to the running executable, with symbolic links resolved. The error_code form
    // does not throw, so where /proc is absent the search moves on to PATH.
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    if (!ec) {
        // Goes up from the program's folder to its sibling: /build/vela_pkg/vela-pkg looks for
        // /build/vela_sdcard/vela-sdcard.
        const fs::path beside = self.parent_path().parent_path() / "vela_sdcard" / "vela-sdcard";
        if (fs::exists(beside))
            return beside.string();
    }
    (void)argv0;
    // A name without a slash makes posix_spawnp search PATH.
    return "vela-sdcard";
}

// Runs args[0] with the rest as its arguments and waits for it. The result is the exit status, or
// -1 when it could not be started or was ended by a signal. No shell is involved, so blanks in
// paths need no quoting.
int run_tool(const std::vector<std::string>& args, bool quiet = false) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The pointers borrow from args, which outlives the call, and the null marks the end of the
    // list for posix_spawnp.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stderr (descriptor 2) is silenced; the tool's stdout still reaches the user.
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so any non-zero value means no child to wait
    // for.
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr const char* kUsage =
    "usage: vela-pkg --out DIR --stage FILE [--firmware FILE [--address ADDR]]\n"
    "                [--917-fw FILE] [--917-nwp FILE] [--resources DIR] [--name NAME]\n"
    "                [--target N] [--flash-kib N] [--skip-firmware] [--skip-917]\n"
    "                [--skip-917-radio] [--skip-resources] [--resources-version T]\n"
    "                [--timestamp S] [--update-name TEXT] [--card IMAGE]\n";

// Every option with what it does and an example; the README's section on vela-pkg lists the same
// options (tests/tool_help checks it).
constexpr const char* kHelp =
    "\n"
    "Builds an update package as it sits under the card's /ext: DIR/update/NAME/ holds the\n"
    "manifest update.json and the files it names, DIR/.sys_update.txt the manifest's path on the\n"
    "device and DIR/.update_session.json which parts to install. Every input is checked first;\n"
    "one the device would refuse ends with exit status 1, a message, and nothing written.\n"
    "\n"
    "Options:\n"
    "  --out DIR               folder that receives the package (required)\n"
    "                            e.g. --out pkg\n"
    "  --stage FILE            the updater stage file (required); its CRC-32 goes into the\n"
    "                          manifest\n"
    "                            e.g. --stage stage.bin\n"
    "  --firmware FILE         the main firmware: a raw binary (with --address), an ELF (its\n"
    "                          loadable segments at their physical addresses) or a DfuSe file\n"
    "                            e.g. --firmware build/app.elf\n"
    "  --address ADDR          load address of a raw binary: the start of an 8 KiB page from\n"
    "                          0x08000000, below the end of the flash\n"
    "                            e.g. --firmware fw.bin --address 0x08000000\n"
    "  --flash-kib N           the part's flash size in KiB for that check, 16 to 4096\n"
    "                          (default 4096)\n"
    "                            e.g. --flash-kib 2048\n"
    "  --917-fw FILE           the co-processor's application image\n"
    "                            e.g. --917-fw 917_fw.rps\n"
    "  --917-nwp FILE          the co-processor's network-processor image\n"
    "                            e.g. --917-nwp 917_nwp.rps\n"
    "  --resources DIR         a folder packed as a ustar archive with a Manifest at its root\n"
    "                          (names up to 98 bytes, no blanks at either end, no root file\n"
    "                          called Manifest)\n"
    "                            e.g. --resources res\n"
    "  --resources-version T   the Manifest's V line (default 1)\n"
    "                            e.g. --resources-version 2.1\n"
    "  --timestamp S           the Manifest's T line, seconds since 1970 (default\n"
    "                          SOURCE_DATE_EPOCH, else now)\n"
    "                            e.g. --timestamp 1766534400\n"
    "  --name NAME             the package folder, one name without blanks or slashes\n"
    "                          (default vela-update)\n"
    "                            e.g. --name spring-release\n"
    "  --update-name TEXT      the manifest's update_name (default NAME)\n"
    "                            e.g. --update-name \"Spring release\"\n"
    "  --target N              the hardware target, 0 to 255 (default 22)\n"
    "                            e.g. --target 22\n"
    "  --skip-firmware         the session file says not to install the main firmware\n"
    "                            e.g. --skip-firmware\n"
    "  --skip-917              ... nor the co-processor's application\n"
    "                            e.g. --skip-917\n"
    "  --skip-917-radio        ... nor its network-processor image\n"
    "                            e.g. --skip-917-radio\n"
    "  --skip-resources        ... nor the resources\n"
    "                            e.g. --skip-resources\n"
    "  --card IMAGE            also put the package, session and pointer files onto IMAGE's\n"
    "                          /ext with vela-sdcard (VELA_SDCARD, else the one built beside\n"
    "                          vela-pkg, else from PATH)\n"
    "                            e.g. --card card.img\n"
    "  -h, --help              print this text\n"
    "                            e.g. vela-pkg --help\n"
    "\n"
    "Example:\n"
    "  vela-pkg --out pkg --stage stage.bin --firmware fw.bin --address 0x08000000 \\\n"
    "      --resources res --card card.img\n"
    "\n"
    "Exit status: 0 done, 1 a bad argument or an input the device would refuse.\n";

// A bad command line: what was wrong, on a line of its own, then the usage.
int usage_error(const std::string& message) {
    std::cerr << "vela-pkg: " << message << "\n"
              << kUsage << "Run vela-pkg --help for every option.\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt;
    std::map<std::string, bool> flags;
    const char* valued[] = {
        "--out",
        "--stage",
        "--firmware",
        "--address",
        "--917-fw",
        "--917-nwp",
        "--resources",
        "--name",
        "--target",
        "--flash-kib",
        "--resources-version",
        "--timestamp",
        "--update-name",
        "--card"};
    const char* boolean[] = {
        "--skip-firmware", "--skip-917", "--skip-917-radio", "--skip-resources"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsage << kHelp;
            return 0;
        }
        bool known = false;
        for (const char* v : valued)
            if (a == v) {
                if (i + 1 >= argc)
                    return usage_error(a + " needs a value");
                opt[a] = argv[++i];
                known = true;
            }
        for (const char* b : boolean)
            if (a == b) {
                flags[a] = true;
                known = true;
            }
        if (!known)
            return usage_error("unknown argument " + a);
    }
    if (!opt.count("--out"))
        return usage_error("--out DIR is required");
    if (!opt.count("--stage"))
        return usage_error(
            "--stage FILE is required: the device refuses a manifest without a stage file");

    const std::string name = opt.count("--name") ? opt["--name"] : "vela-update";
    if (name.empty() || name.find_first_of("/\\\r\n\t ") != std::string::npos || name == "." ||
        name == "..")
        return usage_error("--name must be one folder name without blanks or slashes");
    unsigned long long target = 22, flash_kib = 4096, timestamp = 0;
    if (opt.count("--target") && !parse_number(opt["--target"], 255, &target))
        return usage_error("--target must be a number from 0 to 255");
    if (opt.count("--flash-kib") &&
        (!parse_number(opt["--flash-kib"], 4096, &flash_kib) || flash_kib < 16))
        return usage_error("--flash-kib must be the part's flash size in KiB (16 to 4096)");
    const uint32_t flash_end = vela_pkg::kFlashBase + static_cast<uint32_t>(flash_kib * 1024);
    if (opt.count("--timestamp")) {
        if (!parse_number(opt["--timestamp"], 0xFFFFFFFFull, &timestamp))
            return usage_error("--timestamp must be seconds since 1970");
    } else if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        if (!parse_number(epoch, 0xFFFFFFFFull, &timestamp))
            return fail("SOURCE_DATE_EPOCH must be seconds since 1970");
    } else {
        timestamp = static_cast<unsigned long long>(std::time(nullptr));
    }
    std::optional<uint32_t> address;
    if (opt.count("--address")) {
        unsigned long long a = 0;
        if (!parse_number(opt["--address"], 0xFFFFFFFFull, &a))
            return usage_error("--address must be a 32-bit address");
        address = static_cast<uint32_t>(a);
    }
    if (address && !opt.count("--firmware"))
        return usage_error("--address applies to --firmware");

    // Every input is read and checked before anything is written.
    struct Out {
        std::string key, file;
        Bytes data;
    };
    std::vector<Out> files;
    const auto stage = read_file(opt["--stage"]);
    if (!stage)
        return fail("cannot read the stage file " + opt["--stage"]);
    files.push_back({"updater_stage", "stage.bin", *stage});
    if (opt.count("--firmware")) {
        const auto input = read_file(opt["--firmware"]);
        if (!input)
            return fail("cannot read the firmware " + opt["--firmware"]);
        const auto fw = vela_pkg::load_firmware(*input, opt["--firmware"], address, flash_end);
        if (!fw.error.empty())
            return fail(fw.error);
        for (const auto& n : fw.notes)
            std::cerr << "vela-pkg: " << n << "\n";
        files.push_back({"updater_dfu", "firmware.dfu", fw.dfu});
    }
    for (const auto& [flag, key, file] :
         {std::tuple{"--917-fw", "updater_sil_fw", "917_fw.rps"},
          std::tuple{"--917-nwp", "updater_sil_radio_fw", "917_nwp.rps"}}) {
        if (!opt.count(flag))
            continue;
        const auto data = read_file(opt[flag]);
        if (!data)
            return fail(std::string("cannot read ") + opt[flag]);
        if (data->empty())
            return fail(std::string(flag) + ": " + opt[flag] + " is empty");
        files.push_back({key, file, *data});
    }
    if (opt.count("--resources")) {
        const std::string version =
            opt.count("--resources-version") ? opt["--resources-version"] : "1";
        auto res = vela_pkg::pack_resources(opt["--resources"], version, timestamp);
        if (!res.error.empty())
            return fail(res.error);
        files.push_back({"updater_resources", "resources.tar", std::move(res.tar)});
    }

    cJSON* manifest = cJSON_CreateObject();
    cJSON_AddNumberToObject(manifest, "version", 1);
    cJSON_AddNumberToObject(manifest, "target", static_cast<double>(target));
    cJSON_AddNumberToObject(
        manifest,
        "updater_stage_crc32",
        static_cast<double>(crc32(0L, stage->data(), static_cast<uInt>(stage->size()))));
    for (const auto& f : files)
        cJSON_AddStringToObject(manifest, f.key.c_str(), f.file.c_str());
    cJSON_AddStringToObject(
        manifest,
        "update_name",
        (opt.count("--update-name") ? opt["--update-name"] : name).c_str());
    cJSON_AddNumberToObject(manifest, "security_flags", 0);
    char* manifest_text = cJSON_Print(manifest);
    const std::string manifest_json = manifest_text;
    cJSON_free(manifest_text);
    cJSON_Delete(manifest);
    if (manifest_json.size() > kManifestMax)
        return fail("the manifest would exceed 10240 bytes");

    cJSON* session = cJSON_CreateObject();
    cJSON_AddBoolToObject(session, "do_update_u5_firmware", !flags["--skip-firmware"]);
    cJSON_AddBoolToObject(session, "do_update_917_firmware", !flags["--skip-917"]);
    cJSON_AddBoolToObject(session, "do_update_917_radio_stack", !flags["--skip-917-radio"]);
    cJSON_AddBoolToObject(session, "do_update_resources", !flags["--skip-resources"]);
    char* session_text = cJSON_Print(session);
    const std::string session_json = session_text;
    cJSON_free(session_text);
    cJSON_Delete(session);

    const fs::path out = opt["--out"];
    const fs::path package = out / "update" / name;
    std::error_code ec;
    fs::remove_all(package, ec); // a package of the same name built before: nothing stale stays
    fs::create_directories(package, ec);
    if (ec)
        return fail("cannot create " + package.string() + ": " + ec.message());
    for (const auto& f : files)
        if (!write_file(package / f.file, f.data.data(), f.data.size()))
            return fail("cannot write " + (package / f.file).string());
    const std::string pointer = "/ext/update/" + name + "/update.json";
    if (!write_file(package / "update.json", manifest_json.data(), manifest_json.size()) ||
        !write_file(out / ".sys_update.txt", pointer.data(), pointer.size()) ||
        !write_file(out / ".update_session.json", session_json.data(), session_json.size()))
        return fail("cannot write the package files under " + out.string());
    std::cout << "package " << package.string() << " (manifest " << pointer << ")\n";

    if (opt.count("--card")) {
        const std::string tool = sdcard_tool(argv[0]);
        const std::string image = opt["--card"];
        // The package folder, then the pointer and session files, so that a card never points at
        // a package that is not there yet.
        // A package of the same name already on the card is replaced, not merged into (put copies
        // a folder under its own name into an existing one).
        const std::string card_package = "/ext/update/" + name;
        run_tool({tool, "rm", image, card_package}, true);
        const std::vector<std::pair<fs::path, std::string>> puts = {
            {package, card_package},
            {out / ".update_session.json", "/ext/.update_session.json"},
            {out / ".sys_update.txt", "/ext/.sys_update.txt"}};
        for (const auto& [host, card] : puts) {
            if (run_tool({tool, "put", image, host.string(), card}) != 0)
                return fail(
                    "vela-sdcard could not put " + host.string() + " onto " + image + " as " +
                    card);
        }
        std::cout << "written onto " << image << "\n";
    }
    return 0;
}
