// The built-in fonts against their source: the misc-fixed PCF fonts of xfonts-base, turned into
// BDF text by Debian's pcf2bdf (a converter of its own) and read here. Every letter of the chosen
// ranges is drawn and compared with its BDF bitmap; a label shows the same text in each font.
#include "lvgl_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace lvgl_test;

namespace {

struct BdfGlyph {
    int dwidth = 0;
    int w = 0, h = 0, xo = 0, yo = 0;
    std::vector<std::string> rows; // hex, one per row, top first
    bool bit(int x, int y) const {
        int nibble = std::stoi(rows[size_t(y)].substr(size_t(x / 4), 1), nullptr, 16);
        return (nibble >> (3 - x % 4)) & 1;
    }
};

struct Bdf {
    int ascent = 0, descent = 0;
    std::map<uint32_t, BdfGlyph> glyphs;
};

bool load_bdf(const std::string& pcf_gz, Bdf* out, std::string* why) {
    char tmpl[] = "/tmp/bdf_XXXXXX";
    if (!mkdtemp(tmpl)) {
        *why = "no temporary folder";
        return false;
    }
    std::string dir = tmpl, pcf = dir + "/f.pcf", bdf = dir + "/f.bdf";
    std::string cmd = "gzip -dc " + pcf_gz + " > " + pcf + " && pcf2bdf -o " + bdf + " " + pcf;
    bool ok = system(cmd.c_str()) == 0;
    std::ifstream in(bdf);
    std::string line;
    BdfGlyph g;
    long code = -1;
    bool in_bitmap = false;
    while (ok && std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (in_bitmap && key != "ENDCHAR") {
            g.rows.push_back(key);
        } else if (key == "FONT_ASCENT") {
            words >> out->ascent;
        } else if (key == "FONT_DESCENT") {
            words >> out->descent;
        } else if (key == "ENCODING") {
            words >> code;
            g = BdfGlyph();
        } else if (key == "DWIDTH") {
            words >> g.dwidth;
        } else if (key == "BBX") {
            words >> g.w >> g.h >> g.xo >> g.yo;
        } else if (key == "BITMAP") {
            in_bitmap = true;
        } else if (key == "ENDCHAR") {
            in_bitmap = false;
            if (code >= 0)
                out->glyphs[uint32_t(code)] = g;
        }
    }
    std::string rm = "rm -rf " + dir;
    ok = system(rm.c_str()) == 0 && ok;
    if (!ok || out->glyphs.empty())
        *why = "pcf2bdf (Debian package pcf2bdf) failed on " + pcf_gz;
    return ok && !out->glyphs.empty();
}

bool in_ranges(uint32_t c) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF) || (c >= 0x400 && c <= 0x4FF);
}

struct Builtin {
    const char* name;
    const lv_font_t* font;
    const char* source; // in the misc-fixed folder
    int line_height;
};

const Builtin builtins[] = {
    {"mira_regular_5", &lv_font_mira_regular_5, "6x9.pcf.gz", 9},
    {"mira_regular_7", &lv_font_mira_regular_7, "6x10.pcf.gz", 11},
    {"mira_regular_9", &lv_font_mira_regular_9, "6x13.pcf.gz", 13},
};

void PrintTo(const Builtin& b, std::ostream* os) {
    *os << b.name;
}

// Draws the BDF glyph of c with the top of its line at (x, y): its box bottom on the base line
// 2 pixels above the line's bottom, raised by its y offset.
void draw_bdf(vela_picture::Picture* p, const BdfGlyph& g, int x, int y, int line_height) {
    int top = y + (line_height - 2) - (g.yo + g.h);
    for (int r = 0; r < g.h; r++)
        for (int col = 0; col < g.w; col++)
            if (g.bit(col, r))
                p->at(x + g.xo + col, top + r)[0] = 255;
}

class LvBuiltinFont : public Toolkit, public ::testing::WithParamInterface<Builtin> {};

TEST_P(LvBuiltinFont, EveryLetterOfTheRangesIsItsSourceBitmap) {
    const Builtin& b = GetParam();
    Bdf bdf;
    std::string why;
    ASSERT_TRUE(load_bdf(std::string(VELA_MISC_FIXED_DIR) + "/" + b.source, &bdf, &why)) << why;
    EXPECT_EQ(b.font->line_height, b.line_height);
    EXPECT_EQ(b.font->base_line, 2);
    ASSERT_LE(bdf.ascent + bdf.descent, b.line_height);
    size_t letters = 0;
    for (const auto& [code, g] : bdf.glyphs) {
        lv_font_glyph_dsc_t d;
        bool has = lv_font_get_glyph_dsc(b.font, &d, code, 0);
        if (!in_ranges(code)) {
            EXPECT_FALSE(has) << "U+" << std::hex << code;
            continue;
        }
        ASSERT_TRUE(has) << "U+" << std::hex << code;
        letters++;
        EXPECT_EQ(d.adv_w, g.dwidth) << code;
        EXPECT_EQ(d.bpp, 1);
        // Drawn alone on a canvas of one line.
        int w = g.dwidth + 2;
        std::vector<uint8_t> px(size_t(w) * b.line_height, 0);
        lv_layer_t layer;
        layer.buf = px.data();
        layer.color_format = LV_COLOR_FORMAT_L8;
        layer.stride = uint32_t(w);
        lv_area_set(&layer.buf_area, 0, 0, w - 1, b.line_height - 1);
        layer.clip_area = layer.buf_area;
        lv_draw_letter_dsc_t ld = {b.font, lv_color_white(), LV_OPA_COVER};
        lv_point_t pen = {1, 0};
        EXPECT_EQ(lv_draw_letter(&layer, &ld, &pen, code), g.dwidth);
        vela_picture::Picture want(w, b.line_height, 1);
        draw_bdf(&want, g, 1, 0, b.line_height);
        EXPECT_EQ(px, want.pixels) << "U+" << std::hex << code;
    }
    // Printable ASCII and Latin-1 are whole in every source; Cyrillic in part.
    EXPECT_GT(letters, size_t(95 + 96 + 90));
}

// The same text in each font, as a label on a 72 x 16 grey display from (1, 1).
TEST_P(LvBuiltinFont, LabelShowsTheTextAsTheSourceDrawsIt) {
    const Builtin& b = GetParam();
    Bdf bdf;
    std::string why;
    ASSERT_TRUE(load_bdf(std::string(VELA_MISC_FIXED_DIR) + "/" + b.source, &bdf, &why)) << why;
    const uint32_t text[] = {'V', 'e', 'l', 'a', ' ', 'g', 0xE9, 0xFF, ' ', 0x416, 0x44F};
    const char* utf8 = "Vela g\xC3\xA9\xC3\xBF \xD0\x96\xD1\x8F";

    TestDisplay display;
    display.create(72, 16, LV_COLOR_FORMAT_L8);
    lv_obj_t* l = lv_label_create(display.screen());
    lv_obj_set_style_text_font(l, b.font, LV_PART_MAIN);
    lv_obj_set_style_text_color(l, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_pos(l, 1, 1);
    lv_label_set_text(l, utf8);
    lv_refr_now(display.disp);

    vela_picture::Picture want(72, 16, 1);
    int pen = 1;
    for (uint32_t c : text) {
        ASSERT_EQ(bdf.glyphs.count(c), 1u) << c;
        draw_bdf(&want, bdf.glyphs[c], pen, 1, b.line_height);
        pen += bdf.glyphs[c].dwidth;
    }
    expect_golden(std::string("builtin_") + b.name, want, display.picture());
}

// The generator refuses a source whose letters do not fit the line, and a file that is no font.
TEST(FontGen, RefusesWhatDoesNotFit) {
    std::string tool = "python3 " + std::string(VELA_FONTGEN) +
                       " --name f --base-line 2 "
                       "--range 0x41 --licence x -o /dev/null 2>&1";
    struct Case {
        std::string args, said;
    } cases[] = {
        // 6x13 has 11 rows above the base line: a 9-pixel line with base line 2 keeps 7.
        {"--pcf " + std::string(VELA_MISC_FIXED_DIR) + "/6x13.pcf.gz --line-height 9",
         "U+0041 does not fit the line"},
        {"--pcf /dev/null --line-height 9", "not a PCF file"},
    };
    for (const Case& c : cases) {
        std::string cmd = tool + " " + c.args;
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        int status = pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.args;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fonts,
    LvBuiltinFont,
    ::testing::ValuesIn(builtins),
    [](const ::testing::TestParamInfo<Builtin>& i) { return std::string(i.param.name); });

} // namespace
