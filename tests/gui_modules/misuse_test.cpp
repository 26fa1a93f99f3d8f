// Misuse of the modules by our own code: each case ends in the crash report of its own check.
#include "modules_test_support.h"

#include <gtest/gtest.h>

using gui_test::boot_gui;
using namespace modules_test;

namespace {

struct MisuseCase {
    const char* name;
    // A plain function pointer, so the case lambdas can capture nothing and build whatever they
    // need from the back display's Main root.
    void (*misuse)(Widget* root);
    // Names the check meant to fail, so that a crash in a different check does not pass for this
    // one. The two cases that skip the flow share one text.
    const char* where;
};

class ModuleChecks : public ::testing::TestWithParam<MisuseCase> {};

// Each case gets a boot of its own, because the misuse ends the run it happens in. The suite is
// instantiated without a name generator, so gtest numbers the cases from 0, and a case inserted in
// the middle shifts the later numbers.
TEST_P(ModuleChecks, FailTheirCheck) {
    const MisuseCase& c = GetParam();
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        // No unlock follows: the call is expected to crash with the lock still held.
        c.misuse(main_root(gui, GuiDisplayIdBack));
    });
    // Numbered cases are hard to tell apart, so a failure also prints the name.
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed", "Test", c.where)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Interface,
    ModuleChecks,
    ::testing::Values(
        MisuseCase{"null parent", [](Widget*) { label_alloc(nullptr); }, "vela_check(parent)"},
        MisuseCase{
            "a flow other than row or column",
            [](Widget* root) { flex_box_set_flow(flex_box_alloc(root), FlexBoxFlowMax); },
            "flow < FlexBoxFlowMax"},
        MisuseCase{
            "box alignment before its flow",
            [](Widget* root) {
                // A new box has no flow yet. Both alignments are in range, which leaves the
                // missing flex layout as the only thing to refuse.
                flex_box_set_align(flex_box_alloc(root), FlexBoxAlignStart, FlexBoxAlignEnd);
            },
            "LV_LAYOUT_FLEX"},
        MisuseCase{
            "box spacing before its flow",
            [](Widget* root) { flex_box_set_spacing(flex_box_alloc(root), 2); },
            "LV_LAYOUT_FLEX"},
        MisuseCase{
            "box alignment out of range",
            [](Widget* root) {
                FlexBox* b = flex_box_alloc(root);
                // Setting the flow first gets past the flex layout check, so that the range of the
                // cross alignment is what fails.
                flex_box_set_flow(b, FlexBoxFlowRow);
                flex_box_set_align(b, FlexBoxAlignStart, FlexBoxAlignMax);
            },
            "cross < FlexBoxAlignMax"},
        MisuseCase{
            "layout type out of range",
            [](Widget* root) { flex_layout_alloc(root, FlexLayoutTypeMax); },
            "type < FlexLayoutTypeMax"},
        MisuseCase{
            "layout cross alignment spread",
            [](Widget* root) {
                // All three alignments are spread values, but the expected text names only cross,
                // whose last accepted value is FlexLayoutAlignCenter.
                flex_layout_set_align(
                    flex_layout_alloc(root, FlexLayoutTypeRow),
                    FlexLayoutAlignSpaceBetween,
                    FlexLayoutAlignSpaceEvenly,
                    FlexLayoutAlignSpaceAround);
            },
            "cross <= FlexLayoutAlignCenter"},
        MisuseCase{
            "grow of a null child",
            [](Widget* root) {
                flex_layout_set_child_widget_grow(
                    flex_layout_alloc(root, FlexLayoutTypeRow), nullptr, 1);
            },
            "vela_check(child)"},
        MisuseCase{
            "null text",
            [](Widget* root) { label_set_text(label_alloc(root), nullptr); },
            "vela_check(text)"},
        MisuseCase{
            "null format",
            [](Widget* root) { label_set_text_fmt(label_alloc(root), nullptr); },
            "vela_check(format)"},
        MisuseCase{
            "null image source",
            [](Widget* root) { image_set_source(image_alloc(root), nullptr); },
            "vela_check(source)"},
        MisuseCase{
            "null fader target",
            [](Widget* root) {
                overlap_fader_align_to(overlap_fader_alloc(root), nullptr, OverlapFaderSideLeft);
            },
            "vela_check(target)"},
        MisuseCase{
            "re-align before a target",
            [](Widget* root) { overlap_fader_realign(overlap_fader_alloc(root)); },
            "vela_check(fader->target)"},
        MisuseCase{
            "null progress bar",
            [](Widget*) { progress_bar_set_value(nullptr, 5); },
            "vela_check(bar)"},
        MisuseCase{
            "player option out of range",
            [](Widget* root) {
                anim_player_set_source_ex(anim_player_alloc(root), "/x.anim", AnimPlayerOptionMAX);
            },
            "options < AnimPlayerOptionMAX"},
        MisuseCase{
            "a context without a frame callback",
            [](Widget* root) {
                // Only the address counts. With no callback, a null context would still satisfy
                // callback || !context; a non-null one makes both halves false.
                static int context;
                anim_player_set_frame_callback(anim_player_alloc(root), nullptr, &context);
            },
            "callback || !context"}));

} // namespace
