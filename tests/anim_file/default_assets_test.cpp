// The update screens' default assets as the build makes them: the spinners, read from a card
// by the device's animation library, play their source frames in a loop; the checkmarks decode
// to their source pictures; a missing animation is refused with the library's error line.
#include "../storage/storage_harness.h"

#include <picture.h>
#include <vela_test_process.h>

#include <anim_file.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The built assets under test come from here; the PNG pictures they are compared with come from
// kSources.
const std::string kShared = std::string(VELA_DEFAULT_ASSETS) + "/apps_assets/shared";
const std::string kSources = VELA_ASSET_SOURCES;

// The size is one number because the test expects width and height to be equal. frames also sets
// how many calls are made and which source picture each call must match.
struct Spinner {
    const char* name;
    size_t size, frames, fps;
};

void PrintTo(const Spinner& s, std::ostream* out) {
    *out << s.name;
}

const Spinner kSpinners[] = {
    {"spinner_front_8x8", 8, 8, 10},
    {"spinner_back_16x16", 16, 12, 12},
};

class DefaultSpinner : public testing::TestWithParam<Spinner> {};

TEST_P(DefaultSpinner, LoopsOverItsSourceFramesFromTheCard) {
    const Spinner& s = GetParam();
    const std::string card_path =
        std::string("/ext/apps_assets/shared/animations/") + s.name + ".anim";
    const std::string image = storage_test::make_card();
    ASSERT_EQ(
        storage_test::sdcard(
            {"put", image, kShared + "/animations/" + s.name + ".anim", card_path}),
        0);
    // Declared outside the boot body so that the results outlive it and can be compared after the
    // boot has ended.
    AnimFileInfo info{};
    bool opened = false, missing_refused = false;
    std::vector<std::vector<uint8_t>> shown;
    std::vector<uint32_t> flags;
    storage_test::BootSpec spec;
    spec.image = image;
    auto r = storage_test::boot_storage(spec, [&](Storage* storage) {
        // Tried before the real file, so the refusal must leave the library able to open the next
        // one. Its error line is looked for in the log after the boot.
        missing_refused =
            anim_file_alloc(storage, "/ext/nothing.anim", AnimFileOptionNone) == nullptr;
        AnimFile* a = anim_file_alloc(storage, card_path.c_str(), AnimFileOptionNone);
        if (!a)
            return;
        opened = true;
        info = anim_file_info(a);
        // Four bytes per pixel. The library draws into this memory on each frame call, so it has
        // to live until the animation is freed.
        std::vector<uint8_t> buffer(info.width * info.height * 4, 0);
        anim_file_set_out_buf(a, info.width, info.height, buffer.data());
        // Without the loop flag the default section would play once and then report Finished, and
        // the two extra calls below would not wrap.
        EXPECT_TRUE(anim_file_set_section(a, AnimFilePlayFlagLoop, "default"));
        // Two calls past the end show the wrap: with 8 frames, calls 8 and 9 must give frames 0
        // and 1 again.
        for (size_t i = 0; i < s.frames + 2; i++) {
            flags.push_back(anim_file_frame(a).flags);
            // Stores a copy, as the next call draws over the same buffer.
            shown.push_back(buffer);
        }
        anim_file_free(a);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(missing_refused);
    EXPECT_TRUE(
        storage_test::has_message(r.log, "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail"));
    ASSERT_TRUE(opened) << r.log;
    EXPECT_EQ(info.width, s.size);
    EXPECT_EQ(info.height, s.size);
    EXPECT_EQ(info.fps, s.fps);
    EXPECT_EQ(info.frames, s.frames);
    for (size_t i = 0; i < shown.size(); i++) {
        EXPECT_EQ(flags[i] & AnimFileFrameFlagError, 0u) << i;
        char name[32];
        // Source pictures are numbered from 00, so call 9 of an 8-frame spinner is compared with
        // /01.png.
        std::snprintf(name, sizeof(name), "/%02u.png", unsigned(i % s.frames));
        const auto source = vela_picture::read_png_rgba(kSources + "/" + s.name + name);
        ASSERT_TRUE(source) << name;
        std::vector<uint8_t> expected(source->pixels.size());
        // The PNG reader gives red, green, blue, alpha while the output buffer holds blue, green,
        // red, alpha, so bytes 0 and 2 trade places.
        for (size_t p = 0; p < expected.size() / 4; p++) {
            expected[p * 4] = source->pixels[p * 4 + 2];
            expected[p * 4 + 1] = source->pixels[p * 4 + 1];
            expected[p * 4 + 2] = source->pixels[p * 4];
            expected[p * 4 + 3] = source->pixels[p * 4 + 3];
        }
        EXPECT_EQ(shown[i], expected) << "call " << i;
    }
    // Flags are indexed by call: for 12 frames, call 11 carries Last and call 12, the first of the
    // second round, carries Looping.
    EXPECT_TRUE(flags[s.frames - 1] & AnimFileFrameFlagLast);
    EXPECT_TRUE(flags[s.frames] & AnimFileFrameFlagLooping);
}

INSTANTIATE_TEST_SUITE_P(
    Assets,
    DefaultSpinner,
    testing::ValuesIn(kSpinners),
    [](const testing::TestParamInfo<Spinner>& info) { return std::string(info.param.name); });

TEST(DefaultCheckmarks, DecodeToTheirSources) {
    for (const char* name : {"checkmark_front_8x8", "checkmark_back_11x11"}) {
        const std::string back = vela_test::test_path(name, "back.png");
        std::string out;
        ASSERT_EQ(
            vela_test::run_program(
                {VELA_IMAGE, "--to-png", kShared + "/images/" + name + ".image", back},
                back + ".txt",
                &out),
            0)
            << out;
        const auto decoded = vela_picture::read_png_rgba(back);
        const auto source = vela_picture::read_png_rgba(kSources + "/" + name + ".png");
        // Both reads must have succeeded before the pixels are dereferenced below.
        ASSERT_TRUE(decoded && source) << name;
        EXPECT_EQ(decoded->pixels, source->pixels) << name;
    }
}

} // namespace
