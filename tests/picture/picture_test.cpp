// The PNG picture library: round trips and what a failing comparison leaves behind.
#include "picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using vela_picture::Picture;

namespace {

std::string tmp_path(const std::string& name) {
    const char* dir = std::getenv("TEST_TMPDIR");
    std::string base = dir ? dir : "/tmp";
    // The folder carries the running test's name, so two tests can use the same file name without
    // overwriting each other. The name comes from gtest's current test, which is null outside a
    // running test, so call this only from a test body.
    std::string folder =
        base + "/picture_test_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}

// Three by two pixels of three channels make 18 bytes. The largest value is 17 * 13 = 221, so
// nothing wraps, all bytes differ, and a swapped channel or pixel shows up.
Picture sample() {
    Picture p(3, 2, 3);
    for (int i = 0; i < 18; i++)
        p.pixels[i] = uint8_t(i * 13);
    return p;
}

TEST(Picture, RgbAndGreyRoundTrip) {
    Picture rgb = sample();
    ASSERT_TRUE(vela_picture::write_png(tmp_path("rgb.png"), rgb));
    auto back = vela_picture::read_png(tmp_path("rgb.png"));
    // Must be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channels, 3);
    EXPECT_EQ(back->pixels, rgb.pixels);
    Picture grey(2, 2, 1);
    grey.pixels = {0, 50, 128, 255};
    ASSERT_TRUE(vela_picture::write_png(tmp_path("grey.png"), grey));
    back = vela_picture::read_png(tmp_path("grey.png"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channels, 1);
    EXPECT_EQ(back->pixels, grey.pixels);
}

TEST(Picture, FrameBuffersAreConvertedFromTheirByteOrder) {
    // Two pixels in one row; the first and third byte swap within each pixel, and the pixels keep
    // their order.
    const uint8_t bgr[] = {1, 2, 3, 4, 5, 6};
    Picture p = vela_picture::from_bgr888(bgr, 2, 1);
    EXPECT_EQ(p.pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST(Picture, AFailingComparisonWritesTheActualFrameAndADifferenceBesideTheExpected) {
    std::string expected_path = tmp_path("scene.png");
    Picture expected = sample();
    ASSERT_TRUE(vela_picture::write_png(expected_path, expected));
    Picture actual = expected;
    // Flipping the lowest bit of one channel in the last pixel is the smallest possible
    // difference, and it must still count.
    actual.at(2, 1)[0] ^= 1;
    vela_picture::Comparison r = vela_picture::compare_to_png(expected_path, actual);
    EXPECT_FALSE(r.equal);
    std::string actual_path = tmp_path("scene.actual.png"), diff_path = tmp_path("scene.diff.png");
    EXPECT_NE(r.message.find("1 pixels differ; first at (2,1)"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(actual_path), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(diff_path), std::string::npos) << r.message;
    auto written = vela_picture::read_png(actual_path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->pixels, actual.pixels);
    auto diff = vela_picture::read_png(diff_path);
    ASSERT_TRUE(diff);
    // A differing pixel gets full red and no green, however small the difference: here it is a
    // single step.
    EXPECT_EQ(diff->at(2, 1)[0], 255);
    EXPECT_EQ(diff->at(2, 1)[1], 0);
    // An equal pixel: a quarter of the mean of the expected (0 + 13 + 26) / 3 = 13 -> 3.
    EXPECT_EQ(diff->at(0, 0)[0], 3);
    EXPECT_TRUE(vela_picture::compare_to_png(expected_path, expected).equal);
}

TEST(Picture, AMissingExpectedFileOrAnotherSizeFails) {
    vela_picture::Comparison r = vela_picture::compare_to_png(tmp_path("none.png"), sample());
    EXPECT_FALSE(r.equal);
    EXPECT_NE(r.message.find("cannot read"), std::string::npos);
    // Only the width differs from the sample's 3 by 2.
    Picture other(2, 2, 3);
    r = vela_picture::compare(sample(), other);
    EXPECT_FALSE(r.equal);
    EXPECT_NE(r.message.find("size differs"), std::string::npos);
}

} // namespace
