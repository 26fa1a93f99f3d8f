// What a user reads of the host tools: --help names every option with an example, the README's
// section on each tool names the same options, and a bad command line says what was wrong on a
// line of its own before the usage text, with the tool's exit status for bad usage.
#include <vela_test_process.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One row drives both suites: ToolHelp takes a whole row as its parameter, and ToolUsage reaches a
// row through the pointer in its case to get the program, its name and usage_status.
struct Tool {
    const char* name;
    const char* path;
    const char* readme_heading; // the README section that describes the tool
    int usage_status;           // exit status of a bad command line
};

// kUsageCases points at these rows by index, so a new tool goes at the end; reordering the rows
// would run existing cases against the wrong program. The heading has to equal the README line
// exactly, backquotes included.
const Tool kTools[] = {
    {"vela-pkg", VELA_PKG, "## Update packages: `vela-pkg`", 1},
    {"hsds_pack", HSDS_PACK, "## Heatshrink archives", 2},
    {"vela-image", VELA_IMAGE, "## Images: `vela-image`", 1},
    {"vela-anim", VELA_ANIM, "## Animations: `vela-anim`", 1},
};

// Callers pass only the arguments; args is a copy, so the program's path can be put in front of
// them here.
std::string run(const Tool& tool, std::vector<std::string> args, int* status) {
    args.insert(args.begin(), tool.path);
    std::string output;
    *status = vela_test::run_program(args, vela_test::test_path(tool.name, "out.txt"), &output);
    return output;
}

// Blank lines are kept, which option_entries needs to see where the option list ends, while a
// final newline adds no extra element: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// An option entry of --help: a line that starts with two blanks and a dash; its options are the
// dashed words before the description (two blanks or more after the option and its value).
struct OptionEntry {
    std::vector<std::string> options;
    std::string text; // the entry's lines up to the next entry
};

// Walks the help line by line: "Options:" opens the list, a blank line closes it, a line matching
// the entry pattern starts a new entry, and any other line in between belongs to the entry before
// it.
std::vector<OptionEntry> option_entries(const std::string& help) {
    std::vector<OptionEntry> entries;
    // The lazy group stops at the first run of two or more blanks, or at the line's end: "  -w,
    // --window BITS  text" gives "-w, --window BITS". A continuation line indented deeper than two
    // blanks does not match.
    const std::regex entry("^  (-[^ ].*?)(   *|$)");
    // A dash counts only at the start or after a blank or comma, so "--section NAME:FIRST-LAST"
    // yields --section and not -LAST.
    const std::regex option("(^|[ ,])(--?[A-Za-z0-9][A-Za-z0-9-]*)");
    bool in_options = false;
    for (const std::string& line : lines_of(help)) {
        if (line == "Options:") {
            in_options = true;
            continue;
        }
        if (line.empty())
            in_options = false;
        if (!in_options)
            continue;
        std::smatch m;
        if (std::regex_search(line, m, entry)) {
            OptionEntry e;
            const std::string head = m[1];
            // The iterator refers to the characters of head while it runs, so head must be a named
            // string that outlives the loop.
            for (std::sregex_iterator it(head.begin(), head.end(), option), end; it != end; ++it)
                e.options.push_back((*it)[2]);
            entries.push_back(e);
        }
        // The entry's own first line is added too, and the example check later cuts it off. Lines
        // ahead of the first entry have nothing to attach to and are dropped.
        if (!entries.empty())
            entries.back().text += line + "\n";
    }
    return entries;
}

// Returns the heading line and what follows it, or an empty string if the README cannot be read or
// has no such heading.
std::string readme_section(const std::string& heading) {
    std::ifstream in(README);
    std::string section;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Each second-level heading decides afresh, so the next one ends the section. A "### "
        // line does not start with "## " and stays inside it.
        if (line.rfind("## ", 0) == 0)
            inside = line == heading;
        if (inside)
            section += line + "\n";
    }
    return section;
}

// The option as a word of its own: "--skip-917" is not found inside "--skip-917-radio".
bool names_option(const std::string& text, const std::string& option) {
    // The option goes into the pattern unescaped, which works because option_entries yields only
    // letters, digits and dashes. The leading class also keeps "-w" from matching inside "--w".
    const std::regex word("(^|[^A-Za-z0-9-])" + option + "($|[^A-Za-z0-9-])");
    return std::regex_search(text, word);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Tool;
// failures then show the tool's name.
void PrintTo(const Tool& tool, std::ostream* out) {
    *out << tool.name;
}

class ToolHelp : public testing::TestWithParam<Tool> {};

TEST_P(ToolHelp, ExplainsEveryOptionWithAnExample) {
    const Tool& tool = GetParam();
    int status = -1;
    const std::string help = run(tool, {"--help"}, &status);
    EXPECT_EQ(status, 0);
    // rfind with position 0 tests for a prefix only, and the trailing blank makes the tool's name
    // match as a whole word.
    EXPECT_EQ(help.rfind("usage: " + std::string(tool.name) + " ", 0), 0u) << help;
    const std::vector<OptionEntry> entries = option_entries(help);
    ASSERT_FALSE(entries.empty()) << help;
    std::set<std::string> listed;
    for (const OptionEntry& e : entries) {
        // The messages below read options[0], so an entry without any option has to stop the test
        // here.
        ASSERT_FALSE(e.options.empty()) << e.text;
        listed.insert(e.options.begin(), e.options.end());
        // the example is a later line of the entry that uses the option (or one of its names)
        const std::string rest = e.text.substr(e.text.find('\n') + 1);
        const size_t eg = rest.find("e.g. ");
        ASSERT_NE(eg, std::string::npos) << e.options[0] << " has no example:\n" << e.text;
        bool used = false;
        // One name of the entry is enough: an example using "-o" satisfies an entry that lists
        // "-o, --out".
        for (const std::string& option : e.options)
            used = used || names_option(rest.substr(eg), option);
        EXPECT_TRUE(used) << e.options[0] << "'s example does not use it:\n" << e.text;
    }
    EXPECT_TRUE(listed.count("--help"));
    // every option of the usage lines has its entry
    std::istringstream usage(help.substr(0, help.find("\n\n")));
    // Splitting at whitespace leaves brackets on optional words: "[--stage" loses its first
    // character, "--help]" is cut at the bracket, and words that are values are skipped.
    for (std::string word; usage >> word;) {
        if (word[0] == '[')
            word.erase(0, 1);
        if (word[0] != '-')
            continue;
        word = word.substr(0, word.find(']'));
        EXPECT_TRUE(listed.count(word)) << word << " is in the usage but has no entry";
    }
}

// Checks one direction only: an option that the README mentions but --help lacks goes unnoticed.
// An empty option list would pass here, and the test above is what rejects it.
TEST_P(ToolHelp, ReadmeSectionNamesEveryOption) {
    const Tool& tool = GetParam();
    int status = -1;
    const std::string help = run(tool, {"--help"}, &status);
    const std::string section = readme_section(tool.readme_heading);
    ASSERT_FALSE(section.empty()) << "README.md has no section " << tool.readme_heading;
    for (const OptionEntry& e : option_entries(help))
        for (const std::string& option : e.options)
            EXPECT_TRUE(names_option(section, option))
                << tool.readme_heading << " does not mention " << option;
}

// GoogleTest allows only letters, digits and underscores in these names, so "vela-pkg" becomes
// "vela_pkg".
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolHelp, testing::ValuesIn(kTools), [](const testing::TestParamInfo<Tool>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '-')
                c = '_';
        return name;
    });

// A bad command line and the first line the tool answers with.
struct UsageCase {
    const char* label;
    const Tool* tool;
    std::vector<std::string> args;
    const char* first_line;
};

// The numeric cases sit just outside the accepted ranges: 3 and 16 around a window of 4 to 15, 256
// above 255, 0 below 1. PackLookaheadBelow gives no -w, so its expected text also pins the default
// window of 13 bits.
const UsageCase kUsageCases[] = {
    {"PkgUnknown", &kTools[0], {"--out", "o", "--bogus"}, "vela-pkg: unknown argument --bogus"},
    {"PkgNoValue", &kTools[0], {"--out"}, "vela-pkg: --out needs a value"},
    {"PkgNoOut", &kTools[0], {"--stage", "s"}, "vela-pkg: --out DIR is required"},
    {"PkgBadTarget",
     &kTools[0],
     {"--out", "o", "--stage", "s", "--target", "256"},
     "vela-pkg: --target must be a number from 0 to 255"},
    {"PkgAddressAlone",
     &kTools[0],
     {"--out", "o", "--stage", "s", "--address", "0x08000000"},
     "vela-pkg: --address applies to --firmware"},
    {"PackUnknown", &kTools[1], {"-x", "1", "a", "b"}, "hsds_pack: unknown option -x"},
    {"PackNoValue", &kTools[1], {"-w"}, "hsds_pack: -w needs a number of bits"},
    {"PackWindowAbove",
     &kTools[1],
     {"-w", "16", "a", "b"},
     "hsds_pack: -w 16: the window is 4 to 15 bits"},
    {"PackWindowBelow",
     &kTools[1],
     {"-w", "3", "a", "b"},
     "hsds_pack: -w 3: the window is 4 to 15 bits"},
    {"PackLookaheadAtWindow",
     &kTools[1],
     {"-w", "8", "-l", "8", "a", "b"},
     "hsds_pack: -l 8 with a window of 8 bits: the look-ahead is 3 bits up to one less than the "
     "window"},
    {"PackLookaheadBelow",
     &kTools[1],
     {"-l", "2", "a", "b"},
     "hsds_pack: -l 2 with a window of 13 bits: the look-ahead is 3 bits up to one less than the "
     "window"},
    {"PackOneFile",
     &kTools[1],
     {"a"},
     "hsds_pack: expected two file names, INPUT and OUTPUT, got 1"},
    {"ImageUnknown", &kTools[2], {"--bogus", "a", "b"}, "vela-image: unknown option --bogus"},
    {"ImageOneFile",
     &kTools[2],
     {"a.png"},
     "vela-image: expected two file names, IN and OUT, got 1"},
    {"ImageBadFormat",
     &kTools[2],
     {"--format", "RGB999", "a", "b"},
     "vela-image: --format RGB999 is not a colour format this tool writes"},
    {"AnimNoFormat",
     &kTools[3],
     {"--out", "a.anim", "f"},
     "vela-anim: --format FORMAT is required"},
    {"AnimBadFps",
     &kTools[3],
     {"--format", "Gray4", "--fps", "0", "--out", "a", "f"},
     "vela-anim: --fps 0: a number from 1 to 255"},
    {"AnimBadSection",
     &kTools[3],
     {"--format", "Gray4", "--section", "spin", "--out", "a", "f"},
     "vela-anim: --section spin: NAME:FIRST-LAST, e.g. loop:2-7"},
    {"AnimNoValue", &kTools[3], {"--format", "Gray4", "--out"}, "vela-anim: --out needs a value"},
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.label;
}

class ToolUsage : public testing::TestWithParam<UsageCase> {};

// The first line is compared in full, so rewording a tool's message means changing its case too.
// The size check guards the reads of lines[0] and lines[1].
TEST_P(ToolUsage, SaysWhatWasWrongBeforeTheUsage) {
    const UsageCase& c = GetParam();
    int status = -1;
    const std::vector<std::string> lines = lines_of(run(*c.tool, c.args, &status));
    EXPECT_EQ(status, c.tool->usage_status);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.first_line);
    EXPECT_EQ(lines[1].rfind("usage: " + std::string(c.tool->name) + " ", 0), 0u) << lines[1];
}

// Labels become test names unchanged, so each must be unique and free of dashes and blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ToolUsage,
    testing::ValuesIn(kUsageCases),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.label); });

} // namespace
