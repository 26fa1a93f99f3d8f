// Binary fonts made by the converter from Debian's DejaVu TrueType files, held to what the same
// converter writes as C source for the same font; a label frame in such a font; files cut short
// or damaged.
#include "font_conv.h"
#include "lvgl_fixture.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace lvgl_test;

namespace {

const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";

// Drive 'C' over files kept in memory, with the seek rule of the system's driver.
lvgl_test::MemoryFiles files;

std::vector<std::string> warnings;

class LvBinFont : public Toolkit {
  protected:
    void SetUp() override {
        Toolkit::SetUp();
        files.clear();
        warnings.clear();
        lvgl_test::register_memory_drive(&drv, &files);
        lv_log_register_print_cb([](lv_log_level_t level, const char* line) {
            if (level == LV_LOG_LEVEL_WARN)
                warnings.push_back(line);
        });
        char tmpl[] = "/tmp/binfont_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        lv_log_register_print_cb(nullptr);
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
        Toolkit::TearDown();
    }
    // Converts with args into the binary file /NAME.bin on drive C and the C source; the source
    // parsed into c.
    void convert(const std::string& name, const std::string& args, font_conv::CFont* c) {
        ASSERT_TRUE(font_conv::ready())
            << "node or the npm package lv_font_conv is missing (scripts/setup.sh installs it in "
            << font_conv::oracle_dir() << ")";
        std::string bin = dir + "/" + name + ".bin", src = dir + "/" + name + ".c";
        ASSERT_TRUE(font_conv::run(args + " --no-compress --format bin", bin)) << args;
        ASSERT_TRUE(font_conv::run(args + " --no-compress --format lvgl", src)) << args;
        files["/" + name + ".bin"] = font_conv::read_file(bin);
        auto text = font_conv::read_file(src);
        std::string why;
        ASSERT_TRUE(font_conv::parse_c(std::string(text.begin(), text.end()), c, &why)) << why;
    }
    lv_fs_drv_t drv;
    std::string dir;
};

// A little-endian field of the file, read here without the loader.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | b[at + size_t(i)];
    return v;
}

struct Case {
    const char* name;
    const char* args;
    int cmap_type;    // the first character map's type byte in the file
    int kern_format;  // -1: no kerning table
    bool wide;        // 2-byte glyph ids and 4-byte locations
    uint32_t missing; // a letter the font lacks although a character map spans it, or 0
};

// Character map types in the file: 0 format 0 with a list of id offsets, 2 its tiny form without
// one, 3 the tiny sparse list. Kerning formats: 0 pairs, 3 classes.
const Case cases[] = {
    {"ascii_1bpp", "--font DejaVuSans.ttf --size 12 --bpp 1 -r 0x20-0x7e", 2, -1, false, 0},
    {"sparse_2bpp", "--font DejaVuSans.ttf --size 14 --bpp 2 --symbols AVaz05", 3, -1, false, 'B'},
    {"format0_4bpp",
     "--font DejaVuSans.ttf --size 16 --bpp 4 -r 0x41-0x45,0x47-0x4f",
     0,
     -1,
     false,
     'F'},
    {"cyrillic_8bpp", "--font DejaVuSerif.ttf --size 10 --bpp 8 -r 0x410-0x44f", 2, -1, false, 0},
    {"kern_classes",
     "--font DejaVuSerif.ttf --size 16 --bpp 4 --symbols AVTo.,LTYy",
     3,
     3,
     false,
     'B'},
    {"kern_pairs", "--font DejaVuSerif.ttf --size 16 --bpp 1 --symbols AV", 3, 0, false, 'B'},
    {"wide", "--font DejaVuSerif.ttf --size 28 --bpp 8 -r 0x20-0x17f", 2, 3, true, 0},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class LvBinFontCases : public LvBinFont, public ::testing::WithParamInterface<Case> {};

TEST_P(LvBinFontCases, GlyphsBitmapsAndKerningAreTheConvertersOwn) {
    const Case& k = GetParam();
    std::string args = k.args;
    args.replace(args.find("--font ") + 7, 0, dejavu);
    font_conv::CFont c;
    ASSERT_NO_FATAL_FAILURE(convert(k.name, args, &c));
    const std::vector<uint8_t>& file = files[std::string("/") + k.name + ".bin"];

    // The case tests what it says: the tables of the file, by their offsets.
    uint32_t head = le(file, 0, 4), cmap = head;
    uint32_t loca = cmap + le(file, cmap, 4), glyf = loca + le(file, loca, 4);
    uint32_t kern = glyf + le(file, glyf, 4);
    ASSERT_EQ(memcmp(&file[cmap + 4], "cmap", 4), 0);
    EXPECT_EQ(file[cmap + 12 + 14], k.cmap_type);
    EXPECT_EQ(file[34] == 1 && file[35] == 1, k.wide) << "location and glyph id sizes";
    if (k.kern_format < 0) {
        EXPECT_EQ(kern, file.size());
    } else {
        ASSERT_LT(kern + 8, file.size());
        EXPECT_EQ(file[kern + 8], k.kern_format);
    }
    bool fixed_point_advances = file[36] == 1;

    lv_font_t* font = lv_binfont_create((std::string("C:/") + k.name + ".bin").c_str());
    ASSERT_NE(font, nullptr) << (warnings.empty() ? "" : warnings[0]);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(font->line_height, c.line_height);
    EXPECT_EQ(font->base_line, c.base_line);
    for (auto [letter, id] : c.glyph_of) {
        const font_conv::Glyph& want = c.glyphs[id];
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, letter, 0)) << "U+" << std::hex << letter;
        EXPECT_EQ(g.box_w, want.box_w) << letter;
        EXPECT_EQ(g.box_h, want.box_h) << letter;
        EXPECT_EQ(g.ofs_x, want.ofs_x) << letter;
        EXPECT_EQ(g.ofs_y, want.ofs_y) << letter;
        EXPECT_EQ(g.bpp, c.bpp);
        // The C source keeps 1/16 pixels; a binary font without kerning keeps whole pixels,
        // each the nearest to the true advance, so within half a pixel of the C figure.
        if (fixed_point_advances) {
            EXPECT_EQ(g.adv_w, uint16_t(std::lround(want.adv_w / 16.0))) << letter;
        } else {
            EXPECT_LE(std::abs(int(g.adv_w) * 16 - int(want.adv_w)), 8) << letter;
        }
        std::vector<uint8_t> px = c.pixels(letter);
        const uint8_t* got = lv_font_get_glyph_bitmap(&g);
        ASSERT_TRUE(px.empty() || got != nullptr);
        EXPECT_EQ(std::vector<uint8_t>(got, got + px.size()), px) << "U+" << std::hex << letter;
    }
    lv_font_glyph_dsc_t none;
    EXPECT_FALSE(lv_font_get_glyph_dsc(font, &none, 0xFFFD, 0));
    if (k.missing) {
        EXPECT_FALSE(lv_font_get_glyph_dsc(font, &none, k.missing, 0));
    }

    // Every ordered pair of letters: the advance of the first, moved by the pair's kerning
    // (stored in 1/16 pixels times kern_scale / 16), to the nearest pixel.
    EXPECT_EQ(k.kern_format >= 0, !c.kern.empty());
    if (k.kern_format == 3) {
        EXPECT_TRUE(c.kern_by_classes);
    }
    int kerned = 0;
    for (auto [a, ida] : c.glyph_of) {
        for (auto [b, idb] : c.glyph_of) {
            auto it = c.kern.find({ida, idb});
            if (it == c.kern.end())
                continue;
            kerned++;
            double px = (c.glyphs[ida].adv_w + it->second * c.kern_scale / 16.0) / 16.0;
            EXPECT_EQ(lv_font_get_glyph_width(font, a, b), uint16_t(std::lround(px)))
                << "U+" << std::hex << a << " U+" << b;
        }
    }
    EXPECT_EQ(kerned > 0, k.kern_format >= 0);
    lv_binfont_destroy(font);
}

INSTANTIATE_TEST_SUITE_P(
    Converter,
    LvBinFontCases,
    ::testing::ValuesIn(cases),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The kerned pair of the converter's own example, worked by hand from its C source: DejaVu
// Serif 16 px, 'A' advances 185/16 px; the pair A,V is -13 at kern_scale 16: (185 - 13) / 16
// = 10.75 -> 11 px, where 'A' alone takes 185 / 16 = 11.56 -> 12 px.
TEST_F(LvBinFont, KerningMovesTheAdvanceOfAPair) {
    font_conv::CFont c;
    ASSERT_NO_FATAL_FAILURE(
        convert("av", "--font " + dejavu + "DejaVuSerif.ttf --size 16 --bpp 1 --symbols AV", &c));
    ASSERT_EQ(c.glyphs[1].adv_w, 185u);
    ASSERT_EQ((c.kern[{1, 2}]), -13);
    lv_font_t* font = lv_binfont_create("/av.bin");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(lv_font_get_glyph_width(font, 'A', 0), 12);
    EXPECT_EQ(lv_font_get_glyph_width(font, 'A', 'V'), 11);
    EXPECT_EQ(lv_font_get_glyph_width(font, 'A', 'A'), 12);
    lv_binfont_destroy(font);
}

// A label in DejaVu Serif 12 px at 4 bpp, white on black. The expected picture is drawn from
// the converter's C source: each letter's box on the base line at the pen, its 4-bit values as
// opacities v * 17, blended over what is there by the toolkit's rule; the pen moves by each
// advance to the nearest pixel (no pair of neighbours in "Update" is kerned, checked below).
TEST_F(LvBinFont, LabelFrameMatchesTheConvertersBitmaps) {
    font_conv::CFont c;
    ASSERT_NO_FATAL_FAILURE(convert(
        "update", "--font " + dejavu + "DejaVuSerif.ttf --size 12 --bpp 4 --symbols AVUpdate", &c));
    ASSERT_EQ(c.bpp, 4);
    lv_font_t* font = lv_binfont_create("/update.bin");
    ASSERT_NE(font, nullptr);
    const char* text = "Update";
    for (size_t i = 0; text[i + 1]; i++)
        ASSERT_EQ(
            c.kern.count({c.glyph_of[uint8_t(text[i])], c.glyph_of[uint8_t(text[i + 1])]}), 0u);

    TestDisplay display;
    display.create(56, 16, LV_COLOR_FORMAT_L8);
    lv_obj_t* l = lv_label_create(display.screen());
    lv_obj_set_style_text_font(l, font, LV_PART_MAIN);
    lv_obj_set_style_text_color(l, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_pos(l, 3, 2);
    lv_label_set_text(l, text);
    lv_refr_now(display.disp);

    vela_picture::Picture want(56, 16, 1);
    int pen = 3;
    for (const char* p = text; *p; p++) {
        const font_conv::Glyph& g = c.glyphs[c.glyph_of[uint8_t(*p)]];
        std::vector<uint8_t> px = c.pixels(uint8_t(*p));
        int top = 2 + (c.line_height - c.base_line) - g.ofs_y - g.box_h;
        for (int y = 0; y < g.box_h; y++)
            for (int x = 0; x < g.box_w; x++) {
                int i = y * g.box_w + x;
                int v = (px[size_t(i / 2)] >> (i % 2 ? 0 : 4)) & 0xF;
                int opa = v * 17;
                uint8_t* dst = want.at(pen + g.ofs_x + x, top + y);
                if (opa >= 253)
                    *dst = 255;
                else if (opa > 2)
                    *dst = uint8_t((255 * opa + *dst * (255 - opa)) >> 8);
            }
        pen += int(std::lround(g.adv_w / 16.0));
    }
    expect_golden("binfont_label_l8", want, display.picture());
    lv_obj_delete(l);
    lv_binfont_destroy(font);
}

// A file made by hand with what the converter never writes: a sparse character map with its
// own glyph id list (type 1), whose ids run against the letters ('A' -> glyph 2, 'C' -> glyph 1),
// and whole-pixel advances shared by every glyph (no advance field in the records).
TEST_F(LvBinFont, ASparseMapWithItsOwnIdsAndAFixedAdvance) {
    std::vector<uint8_t> f;
    auto u8 = [&](uint32_t v) { f.push_back(uint8_t(v)); };
    auto u16 = [&](uint32_t v) { u8(v & 0xFF), u8(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    auto label = [&](const char* l) { f.insert(f.end(), l, l + 4); };
    // head, 48 bytes: 3 tables, size 8, ascent 6, descent -2, fixed advance 5 px, kern scale 16,
    // 2-byte locations, 1-byte ids, whole-pixel advances, 1 bpp, 3-bit x/y and w/h, no
    // advance field, no compression, no sub-pixels.
    u32(48), label("head"), u32(1), u16(3), u16(8), u16(6), u16(0xFFFE), u16(6), u16(0xFFFE);
    u16(0), u16(0xFFFF), u16(3), u16(5), u16(16);
    u8(0), u8(0), u8(0), u8(1), u8(3), u8(3), u8(0), u8(0), u8(0), u8(0), u16(0), u16(0);
    // cmap: one subtable at offset 28, 'A'..'C', first id 1, 2 entries, type 1: letters +0, +2,
    // id offsets +1, +0.
    u32(36), label("cmap"), u32(1);
    u32(28), u32('A'), u16(3), u16(1), u16(2), u8(1), u8(0);
    u16(0), u16(2), u16(1), u16(0);
    // loca: 3 glyphs (0 reserved) at 8, 8, 10 in the glyph table; padded to 20.
    u32(20), label("loca"), u32(3), u16(8), u16(8), u16(10), u16(0);
    // glyf: glyph 1: x 0, y 0, w 2, h 2, pixels 1001 -> 000 000 010 010 1001 = 0x01 0x29;
    // glyph 2: x 1, y -1, w 1, h 3, pixels 110 -> 001 111 001 011 110(0) = 0x3C 0xBC.
    u32(12), label("glyf"), u8(0x01), u8(0x29), u8(0x3C), u8(0xBC);
    files["/hand.bin"] = f;

    lv_font_t* font = lv_binfont_create("/hand.bin");
    ASSERT_NE(font, nullptr) << (warnings.empty() ? "" : warnings[0]);
    EXPECT_EQ(font->line_height, 8);
    EXPECT_EQ(font->base_line, 2);
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, 'A', 0));
    EXPECT_EQ(g.gid, 2u);
    EXPECT_EQ(g.adv_w, 5);
    EXPECT_EQ(g.box_w, 1);
    EXPECT_EQ(g.box_h, 3);
    EXPECT_EQ(g.ofs_x, 1);
    EXPECT_EQ(g.ofs_y, -1);
    EXPECT_EQ(lv_font_get_glyph_bitmap(&g)[0], 0xC0); // 110
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, 'C', 0));
    EXPECT_EQ(g.gid, 1u);
    EXPECT_EQ(g.adv_w, 5);
    EXPECT_EQ(g.box_w, 2);
    EXPECT_EQ(g.box_h, 2);
    EXPECT_EQ(lv_font_get_glyph_bitmap(&g)[0], 0x90); // 1001
    EXPECT_FALSE(lv_font_get_glyph_dsc(font, &g, 'B', 0));
    lv_binfont_destroy(font);
}

TEST_F(LvBinFont, AMissingFileIsAWarningAndNoFont) {
    EXPECT_EQ(lv_binfont_create("/ext/none.font"), nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(
        warnings[0], "[Warn] lv_binfont_create: Font file \"/ext/none.font\": cannot be opened\n");
    lv_binfont_destroy(nullptr);
}

// Every shorter file is refused with a warning, and nothing is read past what the file holds
// (the sanitizer build sees each read).
TEST_F(LvBinFont, EveryTruncationIsRefused) {
    font_conv::CFont c;
    ASSERT_NO_FATAL_FAILURE(convert(
        "full", "--font " + dejavu + "DejaVuSerif.ttf --size 12 --bpp 2 --symbols AVTo.,LTYy", &c));
    std::vector<uint8_t> whole = files["/full.bin"];
    for (size_t n = 0; n < whole.size(); n++) {
        files["/cut.bin"] = std::vector<uint8_t>(whole.begin(), whole.begin() + long(n));
        warnings.clear();
        lv_font_t* font = lv_binfont_create("/cut.bin");
        EXPECT_EQ(font, nullptr) << n << " bytes";
        EXPECT_EQ(warnings.size(), 1u) << n << " bytes";
        lv_binfont_destroy(font);
    }
}

struct Damage {
    const char* what;
    int table; // 0 head, 1 cmap, 2 loca, 3 glyf, 4 kern
    uint32_t offset;
    int bytes;
    uint32_t value;
    const char* warning;
};

const Damage damages[] = {
    {"3 bpp", 0, 37, 1, 3, "bits per pixel not 1, 2, 4 or 8"},
    {"compression 3", 0, 41, 1, 3, "unknown bitmap compression"},
    {"sub-pixels", 0, 42, 1, 1, "sub-pixel bitmaps are not supported"},
    {"two tables", 0, 12, 2, 2, "fewer than three tables"},
    {"wide fields", 0, 39, 1, 40, "field widths out of range"},
    {"head label", 0, 4, 1, 'x', "no header"},
    {"head size past the end", 0, 0, 4, 0x7FFFFFFF, "no header"},
    {"cmap count", 1, 8, 4, 0xFFFF, "character map count out of range"},
    {"cmap type", 1, 12 + 14, 1, 9, "unknown character map type"},
    {"cmap list outside", 1, 12, 4, 0xFFFFFF, "character map data outside its table"},
    {"glyph count", 2, 8, 4, 0x7FFFFFFF, "glyph count out of range"},
    {"glyph outside", 2, 12 + 2, 2, 0xFFFF, "glyph outside the glyph table"},
    {"glyph before its table", 2, 12 + 2, 2, 4, "glyph outside the glyph table"},
    {"glyph bits", 0, 39, 1, 16, "glyph bitmap truncated"},
    {"kern format", 4, 8, 1, 7, "unknown kerning format"},
    {"kern classes outside", 4, 14, 1, 255, "kerning classes outside their table"},
    {"kern label", 4, 4, 1, 'x', "no kerning table"},
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.what;
}

class LvBinFontDamage : public LvBinFont, public ::testing::WithParamInterface<Damage> {};

TEST_P(LvBinFontDamage, IsRefusedWithItsReason) {
    const Damage& d = GetParam();
    font_conv::CFont c;
    ASSERT_NO_FATAL_FAILURE(convert(
        "good", "--font " + dejavu + "DejaVuSerif.ttf --size 12 --bpp 4 --symbols AVTo.,LTYy", &c));
    std::vector<uint8_t> f = files["/good.bin"];
    uint32_t at = 0;
    for (int t = 0; t < d.table; t++)
        at += le(f, at, 4);
    ASSERT_LT(at + d.offset + uint32_t(d.bytes), f.size());
    for (int i = 0; i < d.bytes; i++)
        f[at + d.offset + uint32_t(i)] = uint8_t(d.value >> (8 * i));
    files["/bad.bin"] = f;
    EXPECT_EQ(lv_binfont_create("/bad.bin"), nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(
        warnings[0],
        std::string("[Warn] lv_binfont_create: Font file \"/bad.bin\": ") + d.warning + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    LvBinFontDamage,
    ::testing::ValuesIn(damages),
    [](const ::testing::TestParamInfo<Damage>& i) {
        std::string n = i.param.what;
        for (char& ch : n)
            if (!isalnum(uint8_t(ch)))
                ch = '_';
        return n;
    });

// The converter compresses bitmaps of more than 1 bpp unless told not to (id 1: run lengths over
// rows XORed with the row above; id 2 with --no-prefilter: run lengths alone). Unpacked, the
// pixels are those of its uncompressed C source. Large glyphs give runs past the 6-bit count.
struct Packed {
    const char* name;
    const char* args;
    int compression; // the head's byte
};

void PrintTo(const Packed& p, std::ostream* os) {
    *os << p.name;
}

const Packed packed_cases[] = {
    {"rle_xor_2bpp", "--font DejaVuSans.ttf --size 20 --bpp 2 -r 0x20-0x7e", 1},
    {"rle_xor_4bpp", "--font DejaVuSerif.ttf --size 48 --bpp 4 --symbols AVW_.@M", 1},
    {"rle_xor_8bpp", "--font DejaVuSans.ttf --size 30 --bpp 8 -r 0x410-0x42f", 1},
    {"rle_4bpp", "--font DejaVuSans.ttf --size 40 --bpp 4 --symbols Hgl_- --no-prefilter", 2},
};

class LvBinFontPacked : public LvBinFont, public ::testing::WithParamInterface<Packed> {};

TEST_P(LvBinFontPacked, CompressedBitmapsUnpackToTheConvertersPixels) {
    const Packed& k = GetParam();
    std::string args = k.args;
    args.replace(args.find("--font ") + 7, 0, dejavu);
    font_conv::CFont c;
    ASSERT_NO_FATAL_FAILURE(convert("plain", args, &c));
    std::string out = dir + "/packed.bin";
    ASSERT_TRUE(font_conv::run(args + " --format bin", out));
    files["/packed.bin"] = font_conv::read_file(out);
    ASSERT_GT(files["/packed.bin"].size(), 41u);
    EXPECT_EQ(files["/packed.bin"][41], k.compression);
    EXPECT_LT(files["/packed.bin"].size(), files["/plain.bin"].size()) << "compressed at all";

    lv_font_t* font = lv_binfont_create("/packed.bin");
    ASSERT_NE(font, nullptr) << (warnings.empty() ? "" : warnings[0]);
    for (auto [letter, id] : c.glyph_of) {
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, letter, 0)) << letter;
        EXPECT_EQ(g.box_w, c.glyphs[id].box_w) << letter;
        EXPECT_EQ(g.box_h, c.glyphs[id].box_h) << letter;
        std::vector<uint8_t> px = c.pixels(letter);
        const uint8_t* got = lv_font_get_glyph_bitmap(&g);
        ASSERT_TRUE(px.empty() || got != nullptr);
        EXPECT_EQ(std::vector<uint8_t>(got, got + px.size()), px) << "U+" << std::hex << letter;
    }
    lv_binfont_destroy(font);

    // Cut anywhere inside the glyph table, the runs end early: refused, never read past.
    const std::vector<uint8_t>& whole = files["/packed.bin"];
    for (size_t n = whole.size() / 2; n < whole.size(); n += 7) {
        files["/cut.bin"] = std::vector<uint8_t>(whole.begin(), whole.begin() + long(n));
        lv_font_t* cut = lv_binfont_create("/cut.bin");
        EXPECT_EQ(cut, nullptr) << n;
        lv_binfont_destroy(cut);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Converter,
    LvBinFontPacked,
    ::testing::ValuesIn(packed_cases),
    [](const ::testing::TestParamInfo<Packed>& i) { return std::string(i.param.name); });

} // namespace
