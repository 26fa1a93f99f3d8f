// vela-image: PNG pictures into the toolkit's ".image" files, and back into PNG for checking.
#include "image_file.h"

#include <picture.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: vela-image [--format FORMAT] IN.png OUT.image\n"
    "       vela-image --to-png IN.image OUT.png\n"
    "\n"
    "Options:\n"
    "  --format FORMAT   colour format of the image file (default ARGB8888): I1, I2, I4, I8\n"
    "                    (a palette of up to 2, 4, 16, 256 colours), A1, A2, A4, A8 (alpha\n"
    "                    only), RGB888, ARGB8888, XRGB8888, RGB565, ARGB8565, RGB565A8\n"
    "                    e.g. vela-image --format I1 checkmark.png checkmark.image\n"
    "  --to-png          read an image file and write its pixels as a PNG picture\n"
    "                    e.g. vela-image --to-png checkmark.image checkmark.png\n"
    "  -h, --help        this text\n"
    "                    e.g. vela-image --help\n";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vela-image: %s\n%s", message.c_str(), kUsage);
    return 1;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "vela-image: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    std::string format_name = "ARGB8888";
    bool to_png = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--format") {
            if (i + 1 >= argc)
                return usage_error("--format needs a value");
            format_name = argv[++i];
        } else if (arg == "--to-png") {
            to_png = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2)
        return usage_error(
            "expected two file names, IN and OUT, got " + std::to_string(files.size()));
    const auto format = vela_image::parse_format(format_name);
    if (!format)
        return usage_error("--format " + format_name + " is not a colour format this tool writes");
    std::string error;
    if (to_png) {
        std::ifstream in(files[0], std::ios::binary);
        if (!in)
            return fail("cannot read " + files[0]);
        const std::vector<uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto picture = vela_image::decode(bytes, &error);
        if (!picture)
            return fail(files[0] + ": " + error);
        if (!vela_picture::write_png(files[1], *picture))
            return fail("cannot write " + files[1]);
        return 0;
    }
    const auto picture = vela_picture::read_png_rgba(files[0]);
    if (!picture)
        return fail(files[0] + " is not a PNG picture that can be read");
    const auto image = vela_image::encode(*picture, *format, &error);
    if (!image)
        return fail(files[0] + ": " + error);
    std::ofstream out(files[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image->data()), std::streamsize(image->size()));
    if (!out.flush())
        return fail("cannot write " + files[1]);
    return 0;
}
