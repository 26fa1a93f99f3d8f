// vela-anim: PNG frames into an animation file (".anim"), and an animation file back into PNG
// frames through the device's own animation library.
#include "anim_encoder.h"

#include <anim_file.h>
#include <picture.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: vela-anim --format FORMAT [--fps N] [--section NAME:FIRST-LAST]... [--mask ENC]\n"
    "                 [--pixels ENC] --out OUT.anim FRAME.png... | FOLDER\n"
    "       vela-anim --to-png IN.anim FOLDER\n"
    "\n"
    "Frames are the PNG files named, or every .png file of one FOLDER in name order; all of one\n"
    "size, 1 to 255 pixels wide and high. Each frame is stored as the pixels that changed, with\n"
    "the smallest mask and pixel encoding. The section \"default\" spans every frame.\n"
    "\n"
    "Options:\n"
    "  --format FORMAT       pixel format: Gray4 (16 greys), BGR888, BGRA8888 (with alpha)\n"
    "                        e.g. vela-anim --format Gray4 --out spin.anim frames/\n"
    "  --fps N               frames per second, 1 to 255 (default 10)\n"
    "                        e.g. vela-anim --format BGR888 --fps 8 --out spin.anim frames/\n"
    "  --section NAME:FIRST-LAST   a named section of frames FIRST to LAST (from 0), repeatable\n"
    "                        e.g. vela-anim --format BGR888 --section loop:2-7 --out a.anim f/\n"
    "  --mask ENC            force a mask encoding from the second frame on, where it fits:\n"
    "                        fully-black, fully-white, rle-first-black, rle-first-white, bitmap\n"
    "                        e.g. vela-anim --format Gray4 --mask bitmap --out a.anim f/\n"
    "  --pixels ENC          force a pixel encoding: raw, rle, qoi\n"
    "                        e.g. vela-anim --format Gray4 --pixels qoi --out a.anim f/\n"
    "  --out FILE            the animation file to write\n"
    "                        e.g. vela-anim --format BGRA8888 --out a.anim f0.png f1.png\n"
    "  --to-png              decode IN.anim's default section into FOLDER/frame_000.png, ...\n"
    "                        e.g. vela-anim --to-png spin.anim decoded/\n"
    "  -h, --help            this text\n"
    "                        e.g. vela-anim --help\n";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vela-anim: %s\n%s", message.c_str(), kUsage);
    return 1;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "vela-anim: %s\n", message.c_str());
    return 1;
}

int decode(const std::string& in_path, const std::string& folder) {
    std::ifstream in(in_path, std::ios::binary);
    if (!in)
        return fail("cannot read " + in_path);
    const std::vector<uint8_t> bytes(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AnimFile* anim = anim_file_alloc_memory(bytes.data(), bytes.size(), AnimFileOptionNone);
    if (!anim)
        return fail(in_path + " is not an animation file the device reads");
    const AnimFileInfo info = anim_file_info(anim);
    std::vector<uint8_t> buffer(info.width * info.height * 4, 0);
    anim_file_set_out_buf(anim, info.width, info.height, buffer.data());
    std::filesystem::create_directories(folder);
    int status = 0;
    for (size_t n = 0;; n++) {
        const AnimFileFrameInfo frame = anim_file_frame(anim);
        if (frame.flags & AnimFileFrameFlagFinished)
            break;
        if (frame.flags & AnimFileFrameFlagError) {
            status = fail(in_path + ": frame " + std::to_string(n) + " cannot be decoded");
            break;
        }
        vela_picture::Picture p(int(info.width), int(info.height), 4);
        for (size_t i = 0; i < info.width * info.height; i++) {
            p.pixels[i * 4] = buffer[i * 4 + 2];
            p.pixels[i * 4 + 1] = buffer[i * 4 + 1];
            p.pixels[i * 4 + 2] = buffer[i * 4];
            p.pixels[i * 4 + 3] = buffer[i * 4 + 3];
        }
        char name[32];
        std::snprintf(name, sizeof(name), "frame_%03zu.png", n);
        if (!vela_picture::write_png(folder + "/" + name, p)) {
            status = fail("cannot write " + folder + "/" + name);
            break;
        }
    }
    anim_file_free(anim);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    vela_anim::Input input;
    std::optional<vela_anim::ColorFormat> format;
    std::vector<std::string> files;
    std::string out;
    bool to_png = false;
    const std::regex section_re("([^:]+):([0-9]+)-([0-9]+)");
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= argc)
                return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--to-png") {
            to_png = true;
        } else if (
            arg == "--format" || arg == "--fps" || arg == "--section" || arg == "--mask" ||
            arg == "--pixels" || arg == "--out") {
            if (!value(&v))
                return usage_error(arg + " needs a value");
            std::smatch m;
            if (arg == "--format" && !(format = vela_anim::parse_color_format(v)))
                return usage_error("--format " + v + ": Gray4, BGR888 or BGRA8888");
            if (arg == "--fps") {
                if (!std::regex_match(v, std::regex("[0-9]{1,3}")) || std::stoi(v) < 1 ||
                    std::stoi(v) > 255)
                    return usage_error("--fps " + v + ": a number from 1 to 255");
                input.fps = std::stoi(v);
            }
            if (arg == "--section") {
                if (!std::regex_match(v, m, section_re) || m[2].length() > 9 || m[3].length() > 9)
                    return usage_error("--section " + v + ": NAME:FIRST-LAST, e.g. loop:2-7");
                input.sections.push_back(
                    {m[1], uint32_t(std::stoul(m[2])), uint32_t(std::stoul(m[3]))});
            }
            if (arg == "--mask" && !(input.mask = vela_anim::parse_mask_encoding(v)))
                return usage_error("--mask " + v + " is not a mask encoding");
            if (arg == "--pixels" && !(input.pixels = vela_anim::parse_pixel_encoding(v)))
                return usage_error("--pixels " + v + ": raw, rle or qoi");
            if (arg == "--out")
                out = v;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (to_png) {
        if (files.size() != 2)
            return usage_error("--to-png takes IN.anim and FOLDER");
        return decode(files[0], files[1]);
    }
    if (!format)
        return usage_error("--format FORMAT is required");
    if (out.empty())
        return usage_error("--out FILE is required");
    if (files.empty())
        return usage_error("no frames given");
    input.format = *format;
    if (files.size() == 1 && std::filesystem::is_directory(files[0])) {
        const std::string folder = files[0];
        files.clear();
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.is_regular_file() && e.path().extension() == ".png")
                files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        if (files.empty())
            return fail(folder + " holds no .png files");
    }
    for (const std::string& f : files) {
        const auto p = vela_picture::read_png_rgba(f);
        if (!p)
            return fail(f + " is not a PNG picture that can be read");
        if (input.frames.empty()) {
            input.width = p->width;
            input.height = p->height;
        } else if (p->width != input.width || p->height != input.height) {
            return fail(
                f + " is " + std::to_string(p->width) + "x" + std::to_string(p->height) +
                ", the first frame " + std::to_string(input.width) + "x" +
                std::to_string(input.height));
        }
        input.frames.push_back(p->pixels);
    }
    std::string error;
    const auto encoded = vela_anim::encode(input, &error);
    if (!encoded)
        return fail(error);
    std::ofstream o(out, std::ios::binary);
    o.write(
        reinterpret_cast<const char*>(encoded->file.data()), std::streamsize(encoded->file.size()));
    if (!o.flush())
        return fail("cannot write " + out);
    return 0;
}
