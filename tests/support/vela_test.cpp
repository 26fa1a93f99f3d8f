// The boots of system tests. See vela_test.h.
#include "vela_test.h"

#include <core/log.h>
#include <core/thread.h>
#include <vela.h>

#include <sim/core.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include <unistd.h>

// With the linker's --wrap option, calls to vela_log_init go to the __wrap_ function at the end of
// this file, and this name reaches the wrapped original.
extern "C" void __real_vela_log_init(void);

namespace vela_test {
namespace {

// What the host side hands to the running boot and what the boot leaves behind. The log sink and
// the "Test" thread reach it through state(), as a thread entry and a C callback cannot capture
// anything.
struct BootState {
    std::string captured;
    std::string until_log;
    std::function<void()> body;
    // Set on normal return of the body alone, so a crash or an early match of until_log leaves it
    // false.
    bool body_returned = false;
};

// One object at a fixed address. The log handler keeps a pointer to it, so a new boot assigns to
// it in place and never replaces it.
BootState& state() {
    static BootState s;
    return s;
}

// Output may arrive in pieces, so the search runs over the captured text and not over the piece
// just received.
void sink(const uint8_t* data, size_t size, void* context) {
    BootState& s = *static_cast<BootState*>(context);
    s.captured.append(reinterpret_cast<const char*>(data), size);
    if (!s.until_log.empty() && size > 0 && data[size - 1] == '\n') {
        // Only whole lines: the match ends the boot on the line's own thread.
        size_t line_end = s.captured.size() - 1;
        // Finds the end of the line before. With "a\nbc\n" line_end is 4, the search back from 3
        // stops at 1, and the line to examine starts at 2.
        size_t prev = s.captured.rfind('\n', line_end == 0 ? 0 : line_end - 1);
        size_t start = prev == std::string::npos ? 0 : prev + 1;
        if (s.captured.find(s.until_log, start) != std::string::npos) {
            sim::end_boot(sim::EndReason::Until, "test log showed: " + s.until_log);
        }
    }
}

int32_t test_thread(void*) {
    BootState& s = state();
    s.body();
    // Must come before end_boot: control does not come back to this function, which has no return
    // statement after the call.
    s.body_returned = true;
    sim::end_boot(sim::EndReason::Until, "test body returned");
}

int32_t reaper_thread(void*) {
    vela_thread_set_current_priority(VelaThreadPriorityHighest);
    vela_background();
    return 0;
}

// Copies everything out of the shared state, so a Result stays as it is when a later boot clears
// that state.
Result finish(const sim::BootResult& boot) {
    Result r;
    r.boot = boot;
    r.log = state().captured;
    r.body_returned = state().body_returned;
    return r;
}

} // namespace

Result boot_with_body(std::function<void()> body, Options options) {
    BootState& s = state();
    // Clears the log, the until text and the result flag of an earlier boot in the same process.
    s = BootState{};
    s.body = std::move(body);
    s.until_log = options.until_log;
    // The entry closure is stored inside options itself, so it takes copies of the settings it
    // needs rather than a reference to the object that holds it.
    const uint32_t stack_size = options.stack_size;
    const bool reaper = options.reaper;
    auto before = options.before_scheduler;
    // The order matters: the kernel is initialised before the hook and the threads use it, and the
    // threads are started before vela_run hands control to the scheduler.
    options.boot.entry = [stack_size, reaper, before] {
        vela_init();
        if (before)
            before();
        if (reaper) {
            VelaThread* init = vela_thread_alloc_ex("Init", 4096, reaper_thread, nullptr);
            vela_thread_set_priority(init, VelaThreadPriorityHighest);
            vela_thread_start(init);
        }
        VelaThread* test = vela_thread_alloc_ex("Test", stack_size, test_thread, nullptr);
        vela_thread_start(test);
        vela_run();
        // Reached if the scheduler ever returns; ending with Error keeps that from passing for a
        // finished body or a crash reset.
        sim::end_boot(sim::EndReason::Error, "vela_run returned");
    };
    return finish(sim::boot_run(options.boot));
}

Result boot_full(Options options) {
    BootState& s = state();
    s = BootState{};
    s.until_log = options.until_log;
    // Replaces any entry the caller has set; a null entry selects the firmware's own main.
    options.boot.entry = nullptr;
    return finish(sim::boot_run(options.boot));
}

// A live reference, not a snapshot: it grows as the sink appends and is emptied when the next boot
// starts.
const std::string& captured_log() {
    return state().captured;
}

// "a\r\nb\nc" gives "a" and "b"; the unfinished "c" is left out.
std::vector<std::string> lines(const std::string& log) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (true) {
        size_t nl = log.find('\n', pos);
        if (nl == std::string::npos)
            break;
        // The test nl > pos keeps an empty line from looking at the character before its own
        // start.
        size_t end = (nl > pos && log[nl - 1] == '\r') ? nl - 1 : nl;
        out.push_back(log.substr(pos, end - pos));
        pos = nl + 1;
    }
    return out;
}

// Lines without the prefix are skipped, so positions in this list do not match positions in
// lines().
std::vector<std::string> messages(const std::string& log) {
    static const std::string reset = "] \x1b[0m";
    std::vector<std::string> out;
    for (const std::string& line : lines(log)) {
        size_t p = line.find(reset);
        if (p != std::string::npos)
            out.push_back(line.substr(p + reset.size()));
    }
    return out;
}

// The whole message must be equal. To check an order of messages, pass the position found plus one
// as the next from.
size_t
find_message(const std::vector<std::string>& messages, const std::string& text, size_t from) {
    for (size_t i = from; i < messages.size(); ++i) {
        if (messages[i] == text)
            return i;
    }
    return std::string::npos;
}

// "[CRASH][Test] s != nullptr\r\n" gives the origin "Test" and the message "s != nullptr". The
// first report in the log is the one used.
Crash crash_of(const std::string& log) {
    Crash crash;
    static const std::string marker = "[CRASH][";
    size_t p = log.find(marker);
    if (p == std::string::npos)
        return crash;
    p += marker.size();
    size_t close = log.find("] ", p);
    if (close == std::string::npos)
        return crash;
    // Without a line end, as when the boot stopped in the middle of the report, the message runs
    // to the end of the log.
    size_t end = log.find("\r\n", close + 2);
    crash.found = true;
    crash.origin = log.substr(p, close - p);
    crash.message =
        log.substr(close + 2, end == std::string::npos ? std::string::npos : end - (close + 2));
    return crash;
}

namespace {

// Line `line` (from 1) of a source file, or "" when unreadable.
std::string source_line(const std::string& file, unsigned line) {
    static std::map<std::string, std::vector<std::string>> cache;
    auto it = cache.find(file);
    // A file that cannot be opened is cached as an empty list, so it is not tried again and yields
    // "" for any line.
    if (it == cache.end()) {
        std::vector<std::string> text;
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);)
            text.push_back(l);
        it = cache.emplace(file, std::move(text)).first;
    }
    return line >= 1 && line <= it->second.size() ? it->second[line - 1] : "";
}

} // namespace

CrashSite crash_site(const std::string& log) {
    CrashSite site;
    size_t crash = log.find("[CRASH][");
    // The register is looked for after the crash marker, so similar text earlier in the log is not
    // taken for it.
    size_t p = crash == std::string::npos ? crash : log.find("\tlr : ", crash);
    if (p == std::string::npos)
        return site;
    // The label "\tlr : " is 6 characters long, and 8 hex digits follow.
    site.lr = static_cast<uint32_t>(std::stoul(log.substr(p + 6, 8), nullptr, 16));
    // On this target lr is the address of the crash call itself (see check_target.h). The
    // optimiser may start that block with a prologue instruction of the function's opening
    // line, so the first few bytes are looked up and the first crash statement among them wins.
    char exe[4096] = {};
    // readlink does not terminate the path; the zeroed buffer and the byte held back do.
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
        return site;
    std::string command = std::string("addr2line -a -f -i -C -e '") + exe + "'";
    // The eight addresses from lr to lr + 7 go into one command, so the debug information is
    // loaded once. The -a option prints each address before its frames, which is what separates
    // the groups below.
    for (uint32_t a = site.lr; a < site.lr + 8; ++a)
        command += " 0x" + [](uint32_t v) {
            char b[16];
            std::snprintf(b, sizeof b, "%x", v);
            return std::string(b);
        }(a);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return site;
    std::vector<std::string> out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out.emplace_back(buffer, std::strcspn(buffer, "\n"));
    pclose(pipe);
    // Groups: the address, then function and place per inline frame; the first is innermost.
    bool first = true;
    // A group opens with a line starting in "0x"; the outer inline frames after the first pair do
    // not, and are passed over. The bound keeps i + 1 and i + 2 inside the output.
    for (size_t i = 0; i + 2 < out.size() + 0; ++i) {
        if (out[i].compare(0, 2, "0x") != 0)
            continue;
        const std::string& function = out[i + 1];
        const std::string& where = out[i + 2];
        // The last colon separates the line number, so colons within the path do no harm.
        size_t colon = where.rfind(':');
        if (colon == std::string::npos || where.compare(0, 2, "??") == 0)
            continue;
        CrashSite candidate = site;
        candidate.function = function;
        candidate.file = where.substr(0, colon);
        // strtoul stops at the first non-digit, so a note after the number is ignored, and a "?"
        // gives 0, which counts as not found.
        candidate.line =
            static_cast<unsigned>(std::strtoul(where.c_str() + colon + 1, nullptr, 10));
        candidate.source = source_line(candidate.file, candidate.line);
        candidate.found = candidate.line != 0;
        const bool crash_statement = candidate.source.find("vela_check") != std::string::npos ||
                                     candidate.source.find("vela_assert") != std::string::npos ||
                                     candidate.source.find("vela_crash") != std::string::npos;
        // The first resolved address is kept as a fallback; the first one whose source line holds
        // a crash statement replaces it and ends the search.
        if (first || crash_statement)
            site = candidate;
        first = false;
        if (crash_statement)
            break;
    }
    return site;
}

::testing::AssertionResult crashed_with(
    const Result& r,
    const std::string& message,
    const std::string& origin,
    const std::string& where) {
    // Collects every difference before failing, so one run shows them all; an empty text means
    // success.
    std::string wrong;
    if (r.body_returned)
        wrong += "the body returned\n";
    if (r.boot.reason != sim::EndReason::Reset)
        wrong += std::string("the boot ended with ") + sim::end_reason_name(r.boot.reason) +
                 ", not a reset\n";
    const Crash crash = crash_of(r.log);
    if (!crash.found) {
        wrong += "no crash report in the log\n";
    } else {
        if (crash.origin != origin)
            wrong += "crash origin \"" + crash.origin + "\", expected \"" + origin + "\"\n";
        if (crash.message != message)
            wrong += "crash message \"" + crash.message + "\", expected \"" + message + "\"\n";
        // The lookup starts an external program, so it is done only when the caller names a source
        // text.
        if (!where.empty()) {
            const CrashSite site = crash_site(r.log);
            if (!site.found)
                wrong += "no source line for the crash's lr\n";
            else if (site.source.find(where) == std::string::npos)
                wrong += "crashed at " + site.file + ":" + std::to_string(site.line) + " in " +
                         site.function + ": \"" + site.source + "\", expected a line with \"" +
                         where + "\"\n";
        }
    }
    if (wrong.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << wrong << "end of boot: " << r.boot.message << "\n--- log ---\n"
           << r.log;
}

} // namespace vela_test

// The test sink goes in right after the logger is initialised, whoever initialises it.
extern "C" void __wrap_vela_log_init(void) {
    // The real initialiser goes first, so the handler is added to a logger that is already set up.
    __real_vela_log_init();
    vela_log_add_handler(VelaLogHandler{vela_test::sink, &vela_test::state()});
}
