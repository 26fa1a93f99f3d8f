/*
 * Draws the panels into the terminal with escape sequences, from one Preview object that the
 * change callback and the boot-end callback share. A change is compared with the picture last
 * drawn, then drawn at once or left waiting for a timer in device time, while wall time limits the
 * drawing rate. A drawing repaints every panel, not just the changed one, and finish() gives the
 * terminal back.
 */
#include "panel_view/panel_preview.h"

#include <sim/panel.h>

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace sim::panel_view {
namespace {

constexpr double kMinRedrawWall = 0.04;
constexpr Time kRetry = 20 * kMs;

double wall_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Preview {
    unsigned rows = 0; // terminal lines the panels take
    double last_draw = -1;
    bool waiting = false; // a change not drawn yet
    bool retry_set = false;

    // One label line plus half the pixel rows, rounded up: a panel 64 pixels high takes 1 + 32 =
    // 33 lines, one of 7 takes 1 + 4 = 5.
    unsigned height() const {
        unsigned h = 0;
        for (const Panel* p : panels())
            h += 1 + (p->panel_height() + 1) / 2;
        return h;
    }

    // The log scrolls in the lines below the panels.
    void reserve() {
        rows = height();
        winsize ws{};
        const unsigned term_rows = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_row : 0;
        std::string s;
        // With 40 panel lines and 60 terminal rows the scroll region becomes 41 to 60. A terminal
        // of unknown size, or with too few rows left, gets no region but is still cleared.
        if (term_rows > rows + 2)
            s += "\x1b[" + std::to_string(rows + 1) + ";" + std::to_string(term_rows) + "r";
        s += "\x1b[2J\x1b[" + std::to_string(rows + 1) + ";1H";
        std::fwrite(s.data(), 1, s.size(), stdout);
    }

    void draw() {
        if (rows != height())
            reserve();
        // The cursor is saved here and restored at the end, so the log goes on where it stopped.
        // The literal is split because "\x1b7" would be read as one hex escape.
        std::string s = "\x1b"
                        "7\x1b[H";
        char cell[64];
        for (const Panel* p : panels()) {
            const unsigned w = p->panel_width(), h = p->panel_height();
            s += std::string("\x1b[0m\x1b[2K") + p->panel_name() + " " + std::to_string(w) + "x" +
                 std::to_string(h) + "\r\n";
            const std::vector<uint8_t> rgb = p->panel_picture();
            drawn[p] = rgb;
            for (unsigned y = 0; y < h; y += 2) {
                // -1 equals no 24-bit colour, so the first cell of a line sends both colours. It
                // has to, since the line before ended with a colour reset.
                int fg = -1, bg = -1; // colours in force on this line (0xRRGGBB)
                for (unsigned x = 0; x < w; ++x) {
                    const uint8_t* top = &rgb[(size_t(y) * w + x) * 3];
                    static const uint8_t kBlack[3] = {0, 0, 0};
                    const uint8_t* bottom = y + 1 < h ? &rgb[(size_t(y + 1) * w + x) * 3] : kBlack;
                    const int t = top[0] << 16 | top[1] << 8 | top[2];
                    const int b = bottom[0] << 16 | bottom[1] << 8 | bottom[2];
                    // a colour is sent only where it changes along the line
                    if (t != fg) {
                        std::snprintf(
                            cell, sizeof cell, "\x1b[38;2;%u;%u;%um", top[0], top[1], top[2]);
                        s += cell;
                        fg = t;
                    }
                    if (b != bg) {
                        std::snprintf(
                            cell,
                            sizeof cell,
                            "\x1b[48;2;%u;%u;%um",
                            bottom[0],
                            bottom[1],
                            bottom[2]);
                        s += cell;
                        bg = b;
                    }
                    s += "\xE2\x96\x80";
                }
                s += "\x1b[0m\x1b[K\r\n";
            }
        }
        s += "\x1b"
             "8";
        std::fwrite(s.data(), 1, s.size(), stdout);
        std::fflush(stdout);
        last_draw = wall_now();
        waiting = false;
    }

    std::map<const Panel*, std::vector<uint8_t>> drawn; // each panel's picture as last drawn

    void changed(Panel& panel) {
        auto seen = drawn.find(&panel);
        if (seen != drawn.end() && seen->second == panel.panel_picture())
            return;
        changed();
    }

    void changed() {
        if (last_draw < 0 || wall_now() - last_draw >= kMinRedrawWall) {
            draw();
            return;
        }
        waiting = true;
        // At most one timer is pending. When it fires, a change drawn in the meantime needs
        // nothing more; otherwise changed() runs again and may set the next timer.
        if (!retry_set) {
            retry_set = true;
            after(kRetry, [this] {
                retry_set = false;
                if (waiting)
                    changed();
            });
        }
    }

    void finish() {
        // rows is 0 until the first drawing, so a terminal that was not drawn on is left as it is.
        if (rows == 0)
            return;
        draw();
        // the whole terminal scrolls again
        std::fputs("\x1b[r\x1b[999;1H", stdout);
        std::fflush(stdout);
    }
};

} // namespace

void preview_start() {
    auto* preview = new Preview; // lives for the boot (the process)
    panel_on_change([preview](Panel& panel) { preview->changed(panel); });
    on_boot_end([preview] { preview->finish(); });
}

} // namespace sim::panel_view
