// Running one race scenario under many interrupt-latency seeds. Each seed is one boot in a child
// process; a failure names its seed, and
//   vela-sim --set cpu.jitter_seed=N
// (or the same setting in a test's boot options) replays it.
#pragma once

#include <vela_test.h>
#include <vela_test_child.h>

#include <functional>
#include <string>
#include <vector>

namespace race {

enum Verdict { kClean = 0, kRaced = 1, kCrashed = 2, kOther = 3 };

// Runs scenario under no seed and seeds 0..count-1; the seeds ("none" for no seed) whose
// verdict was not clean, with the verdict.
inline std::vector<std::string>
failing_seeds(int count, const std::function<Verdict(vela_test::Options)>& scenario) {
    std::vector<std::string> failing;
    for (int seed = -1; seed < count; ++seed) {
        int v = vela_test::in_child([&] {
            vela_test::Options o;
            if (seed >= 0)
                o.boot.settings["cpu.jitter_seed"] = std::to_string(seed);
            return static_cast<int>(scenario(o));
        });
        if (v != kClean) {
            failing.push_back(
                (seed < 0 ? std::string("none") : std::to_string(seed)) + "=" + std::to_string(v));
        }
    }
    return failing;
}

inline std::string join(const std::vector<std::string>& items) {
    std::string s;
    for (const auto& i : items)
        s += " " + i;
    return s;
}

inline Verdict verdict_of(const vela_test::Result& r, unsigned raced) {
    if (vela_test::crash_of(r.log).found)
        return kCrashed;
    if (!r.body_returned)
        return kOther;
    return raced ? kRaced : kClean;
}

} // namespace race
