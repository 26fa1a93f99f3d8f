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
    EXPECT_EQ(names, (std::set<std::string>{"back-0.png", "back-" + us + ".png"}));
    for (const std::string& n : names) {
        std::optional<vela_picture::Picture> png = vela_picture::read_png(dir + "/" + n);
        ASSERT_TRUE(png) << n;
        EXPECT_EQ(png->width, 640);
        EXPECT_EQ(png->height, 320);
        size_t lit = 0;
        for (uint8_t v : png->pixels)
            lit += v != 0;
        EXPECT_EQ(lit, 0u) << n << ": dark at power-on";
    }
}

} // namespace
