/*
 * Converts frame buffers to pictures, moves pictures to and from PNG files through the stb
 * libraries, and compares two pictures pixel by pixel. compare() does the counting and words the
 * message; compare_to_png() loads the expected file, calls compare() and, on a mismatch, leaves
 * picture files for a person to look at. Pixels are held tightly packed, without padding between
 * rows, and the conversions, the PNG stride and at() rely on that.
 */
#include "picture.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#include <stb_image_write.h>

#include <sstream>

namespace vela_picture {

// Swaps the first and third byte of each pixel, so stored blue, green, red becomes red, green,
// blue. The buffer must hold width * height * 3 bytes with no row padding.
Picture from_bgr888(const uint8_t* buf, int width, int height) {
    Picture p(width, height, 3);
    for (int i = 0; i < width * height; i++) {
        p.pixels[i * 3 + 0] = buf[i * 3 + 2];
        p.pixels[i * 3 + 1] = buf[i * 3 + 1];
        p.pixels[i * 3 + 2] = buf[i * 3 + 0];
    }
    return p;
}

Picture from_l8(const uint8_t* buf, int width, int height) {
    Picture p(width, height, 1);
    // Widening to size_t first keeps the product from being computed in int.
    p.pixels.assign(buf, buf + size_t(width) * height);
    return p;
}

bool write_png(const std::string& path, const Picture& picture) {
    return stbi_write_png(
               path.c_str(),
               picture.width,
               picture.height,
               picture.channels,
               picture.pixels.data(),
               picture.width * picture.channels) != 0;
}

std::optional<Picture> read_png(const std::string& path) {
    int w = 0, h = 0, c = 0;
    // The last argument 0 keeps the file's own channel count. Grey with alpha (2) and RGBA (4) are
    // then refused, so callers get 1 or 3 channels. The stb buffer has to be freed on both paths.
    stbi_uc* data = stbi_load(path.c_str(), &w, &h, &c, 0);
    if (!data)
        return std::nullopt;
    if (c != 1 && c != 3) {
        stbi_image_free(data);
        return std::nullopt;
    }
    Picture p(w, h, c);
    p.pixels.assign(data, data + size_t(w) * h * c);
    stbi_image_free(data);
    return p;
}

std::optional<Picture> read_png_rgba(const std::string& path) {
    int w = 0, h = 0, c = 0;
    // Asking for 4 makes stb convert whatever the file holds, while c still reports the file's own
    // count; the sizes below therefore use 4 and not c.
    stbi_uc* data = stbi_load(path.c_str(), &w, &h, &c, 4);
    if (!data)
        return std::nullopt;
    Picture p(w, h, 4);
    p.pixels.assign(data, data + size_t(w) * h * 4);
    stbi_image_free(data);
    return p;
}

namespace {

std::string pixel_text(const Picture& p, int x, int y) {
    std::ostringstream s;
    const uint8_t* px = p.at(x, y);
    s << "(";
    // The cast to int matters: a uint8_t sent to a stream prints as a character, not as a number.
    for (int i = 0; i < p.channels; i++)
        s << (i ? "," : "") << int(px[i]);
    s << ")";
    return s.str();
}

// Both pictures must have the same width, height and channels, which the caller checks first.
Picture diff_picture(const Picture& expected, const Picture& actual) {
    Picture d(expected.width, expected.height, 3);
    for (int y = 0; y < expected.height; y++) {
        for (int x = 0; x < expected.width; x++) {
            bool same = std::equal(
                expected.at(x, y), expected.at(x, y) + expected.channels, actual.at(x, y));
            uint8_t* o = d.at(x, y);
            if (same) {
                const uint8_t* e = expected.at(x, y);
                int grey = expected.channels == 1 ? e[0] : (e[0] + e[1] + e[2]) / 3;
                // A quarter of the brightness is at most 63, so full red stands out. For example
                // (200,100,60) averages 120 and is drawn as 30.
                o[0] = o[1] = o[2] = uint8_t(grey / 4);
            } else {
                o[0] = 255;
                o[1] = o[2] = 0;
            }
        }
    }
    return d;
}

} // namespace

// The early return for unlike sizes leaves equal at its default of false. Otherwise the scan runs
// row by row, so the first difference is the topmost one, and the leftmost within its row.
Comparison compare(const Picture& expected, const Picture& actual) {
    Comparison r;
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.channels != actual.channels) {
        std::ostringstream s;
        s << "size differs: expected " << expected.width << "x" << expected.height << "x"
          << expected.channels << ", actual " << actual.width << "x" << actual.height << "x"
          << actual.channels;
        r.message = s.str();
        return r;
    }
    long differing = 0;
    int fx = -1, fy = -1;
    for (int y = 0; y < expected.height; y++)
        for (int x = 0; x < expected.width; x++)
            if (!std::equal(
                    expected.at(x, y), expected.at(x, y) + expected.channels, actual.at(x, y))) {
                if (differing++ == 0) {
                    fx = x;
                    fy = y;
                }
            }
    r.equal = differing == 0;
    if (!r.equal) {
        std::ostringstream s;
        s << differing << " pixels differ; first at (" << fx << "," << fy << "): expected "
          << pixel_text(expected, fx, fy) << ", actual " << pixel_text(actual, fx, fy);
        r.message = s.str();
    }
    return r;
}

Comparison compare_to_png(const std::string& expected_path, const Picture& actual) {
    std::optional<Picture> expected = read_png(expected_path);
    Comparison r;
    if (!expected) {
        r.message = "cannot read the expected picture " + expected_path;
        return r;
    }
    r = compare(*expected, actual);
    if (r.equal)
        return r;
    // "shots/menu.png" gives "shots/menu.actual.png" and "shots/menu.diff.png"; a path without
    // that ending is used whole.
    std::string stem = expected_path;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0)
        stem.resize(stem.size() - 4);
    std::string actual_path = stem + ".actual.png", diff_path = stem + ".diff.png";
    write_png(actual_path, actual);
    // diff_picture() reads both pictures at the same coordinates, so it may run only when their
    // shapes match. The actual picture is written either way.
    if (expected->width == actual.width && expected->height == actual.height &&
        expected->channels == actual.channels)
        write_png(diff_path, diff_picture(*expected, actual));
    else
        diff_path = "(none: the sizes differ)";
    r.message += "\n  expected: " + expected_path + "\n  actual:   " + actual_path +
                 "\n  diff:     " + diff_path;
    return r;
}

} // namespace vela_picture
