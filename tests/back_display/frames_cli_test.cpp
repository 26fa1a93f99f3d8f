// vela-sim --frames DIR on a run of two boots (a board without its charger resets once a second):
// each boot writes the panel's dark power-on picture, named by the run's device time in
// microseconds, which for the second boot is where the first ended (its trace's "boot end" line).
// Nothing is drawn on this branch's image, so nothing else changes.
#include <picture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

TEST(VelaSimFrames, OnePngPerBootAtItsPowerOn) {
    const std::string dir = std::string(std::getenv("TEST_TMPDIR")) + "/vela_sim_frames";
    std::filesystem::remove_all(dir);
    const std::string trace = dir + ".trace";
    const std::string cmd = std::string(VELA_SIM) +
                            " --quiet --set charger.absent=1 --max-boots 2 --frames " + dir +
                            " --trace " + trace + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "too many boots";
    std::ifstream in(trace);
    std::string line, first_end;
    while (std::getline(in, line))
        if (first_end.empty() && line.find(" boot end") != std::string::npos)
            first_end = line.substr(0, line.find(' '));
    ASSERT_FALSE(first_end.empty());
    // "S.NNNNNNNNN": whole microseconds are the seconds and the first six decimals
    const size_t dot = first_end.find('.');
    const std::string us = std::to_string(
        std::stoull(first_end.substr(0, dot)) * 1000000 +
        std::stoull(first_end.substr(dot + 1, 6)));
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    EXPECT_EQ(
        names,
        (std::set<std::string>{
            "back-0.png", "back-" + us + ".png", "front-0.png", "front-" + us + ".png"}));
    for (const std::string& n : names) {
        std::optional<vela_picture::Picture> png = vela_picture::read_png(dir + "/" + n);
        ASSERT_TRUE(png) << n;
        // the OLED as 4 x 4 squares; the matrix as dots in 10 x 10 cells
        const bool back = n.rfind("back-", 0) == 0;
        EXPECT_EQ(png->width, back ? 640 : 720) << n;
        EXPECT_EQ(png->height, back ? 320 : 160) << n;
        size_t lit = 0;
        for (uint8_t v : png->pixels)
            lit += v != 0;
        EXPECT_EQ(lit, 0u) << n << ": dark at power-on";
    }
}

} // namespace

namespace {

std::string run_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// --preview into a pipe draws nothing; on a terminal (script(1) gives the run one) the back
// panel appears under its label, one upper half block per two pixels: 160 x 40 cells a drawing,
// drawn at its power-on and when the boot ends (it stays dark in between: nothing is drawn on
// this branch's image).
TEST(VelaSimPreview, OnlyOnATerminal) {
    const std::string sim = std::string(VELA_SIM) + " --preview --quiet --time-limit 0.3";
    EXPECT_EQ(run_output(sim + " 2>/dev/null"), "");
    const std::string shown = run_output("script -qec '" + sim + "' /dev/null 2>/dev/null");
    const size_t drawings = count_of(shown, "back 160x80");
    const size_t front_drawings = count_of(shown, "front 72x16");
    EXPECT_EQ(drawings, 2u);
    EXPECT_EQ(front_drawings, 2u);
    // one half block for two rows of pixels
    EXPECT_EQ(count_of(shown, "\xE2\x96\x80"), drawings * 160u * 40u + front_drawings * 72u * 8u)
        << "whole drawings";
    EXPECT_NE(shown.find("\x1b[38;2;0;0;0m"), std::string::npos) << "24-bit colour";
}

} // namespace
