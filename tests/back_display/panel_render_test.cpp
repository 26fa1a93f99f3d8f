// The pictures --frames writes: square pixels scaled by 4, or round lamps (diameter 8 in a 10-pixel
// cell, sampled at pixel centres) with black gaps. Expected pixels follow from that geometry.
#include <panel_view/panel_render.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A panel of two lamps in one row whose picture is the same under either style, so the expected
// images differ only by how the style draws them.
struct TwoLamps : sim::Panel {
    sim::PanelStyle style;
    explicit TwoLamps(sim::PanelStyle s) : style(s) {}
    const char* panel_name() const override { return "test"; }
    unsigned panel_width() const override { return 2; }
    unsigned panel_height() const override { return 1; }
    sim::PanelStyle panel_style() const override { return style; }
    // Three bytes a lamp, red, green, blue, left lamp first: 2 x 1 x 3 = 6. The second lamp's
    // values all differ, so a swapped channel shows.
    std::vector<uint8_t> panel_picture() const override { return {255, 0, 0, 10, 20, 30}; }
};

TEST(PanelRender, DotsWithGaps) {
    TwoLamps p(sim::PanelStyle::Dots);
    const vela_picture::Picture pic = sim::panel_view::render(p, p.panel_picture());
    ASSERT_EQ(pic.width, 20);
    ASSERT_EQ(pic.height, 10);
    auto red = [&](int x, int y) { return pic.at(x, y)[0]; };
    EXPECT_EQ(red(5, 5), 255) << "the first lamp's centre";
    EXPECT_EQ(red(1, 5), 255) << "(-3.5, 0.5) from the centre: inside the radius of 4";
    EXPECT_EQ(red(0, 5), 0) << "(-4.5, 0.5): the gap";
    // (-3.5, -3.5) from the centre is about 4.95 away, beyond the radius of 4.
    EXPECT_EQ(red(1, 1), 0) << "the cell's corner";
    EXPECT_EQ(red(9, 5), 0) << "(4.5, 0.5): the gap between the lamps";
    EXPECT_EQ(pic.at(15, 5)[2], 30) << "the second lamp";
}

TEST(PanelRender, PixelsAsSquares) {
    TwoLamps p(sim::PanelStyle::Pixels);
    const vela_picture::Picture pic = sim::panel_view::render(p, p.panel_picture());
    ASSERT_EQ(pic.width, 8);
    ASSERT_EQ(pic.height, 4);
    // Opposite corners of the first 4 x 4 square are lit: this style leaves no gap.
    EXPECT_EQ(pic.at(0, 0)[0], 255);
    EXPECT_EQ(pic.at(3, 3)[0], 255);
    // Column 4 starts the second square.
    EXPECT_EQ(pic.at(4, 0)[1], 20);
    EXPECT_EQ(pic.at(7, 3)[2], 30);
}

} // namespace
