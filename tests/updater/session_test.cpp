// The session file's text as the JSON configuration reads it (host runtime, no boot): which parts
// are selected, and what the file holds afterwards when the object is rewritten.
#include <json_config.h>
#include <updater_session.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table: the text given to the loader, and what is expected of the returned status,
// the four selection flags, the pending write and the JSON tree left in memory.
struct Case {
    const char* name;
    std::string text;
    JsonConfigStatus status;
    UpdaterSessionConfig selected;
    // Compared with write_pending: true when reading the flags had to add a key or replace a value
    // that is no boolean. NothingSelected holds four proper booleans, so nothing is pending there.
    bool rewrite;
    // The rewritten file, compact (cJSON_PrintUnformatted of what close would write).
    const char* written;
};
// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing row is shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}
class SessionFile : public testing::TestWithParam<Case> {};

TEST_P(SessionFile, SelectionAndRewrite) {
    const Case c = GetParam();
    JsonConfig* json = json_config_alloc(UPDATER_SESSION_FILE_PATH);
    // The length is passed apart from the text, so EmptyFile is a load of 0 bytes. EXPECT rather
    // than ASSERT lets the test run on to json_config_free.
    EXPECT_EQ(json_config_load_text(json, c.text.data(), c.text.size()), c.status);
    UpdaterSessionConfig s{};
    // After a load error the tree is not consulted: everything is selected directly and no write
    // becomes pending, which is what OverTheSizeLimit expects. Missing takes the other branch,
    // where the absent keys are added.
    if (c.status == JsonConfigStatusError)
        updater_session_config_select_all(&s);
    else
        updater_session_config_from_json(json, &s);
    EXPECT_EQ(s.do_update_u5_firmware, c.selected.do_update_u5_firmware);
    EXPECT_EQ(s.do_update_917_firmware, c.selected.do_update_917_firmware);
    EXPECT_EQ(s.do_update_917_radio_stack, c.selected.do_update_917_radio_stack);
    EXPECT_EQ(s.do_update_resources, c.selected.do_update_resources);
    EXPECT_EQ(json->write_pending, c.rewrite);
    if (c.written) {
        // The printed text follows the order of the members in the tree, so the comparison also
        // fixes where added keys land. The string is allocated by cJSON and must go back through
        // cJSON_free.
        char* text = cJSON_PrintUnformatted(json->root);
        EXPECT_STREQ(text, c.written);
        cJSON_free(text);
    }
    json_config_free(json);
}

constexpr UpdaterSessionConfig kAll = {true, true, true, true};
// The keys stand in the order in which they are added to an empty object, so a row that starts
// from unusable text must end with exactly this string.
#define ALL_TRUE                                                                                   \
    R"({"do_update_u5_firmware":true,"do_update_917_firmware":true,)"                              \
    R"("do_update_917_radio_stack":true,"do_update_resources":true})"

INSTANTIATE_TEST_SUITE_P(
    Texts,
    SessionFile,
    testing::Values(
        Case{"EmptyFile", "", JsonConfigStatusMissing, kAll, true, ALL_TRUE},
        Case{
            "NotJson",
            "do_update_u5_firmware=false",
            JsonConfigStatusMissing,
            kAll,
            true,
            ALL_TRUE},
        Case{"ArrayIsNotAnObject", "[false]", JsonConfigStatusMissing, kAll, true, ALL_TRUE},
        Case{
            "TrailingText",
            R"({"do_update_u5_firmware":false} x)",
            JsonConfigStatusMissing,
            kAll,
            true,
            ALL_TRUE},
        Case{
            "NothingSelected",
            R"({"do_update_u5_firmware":false,"do_update_917_firmware":false,)"
            R"("do_update_917_radio_stack":false,"do_update_resources":false})",
            JsonConfigStatusOk,
            {false, false, false, false},
            false,
            nullptr},
        // A non-boolean is replaced in place; a missing key is appended at the end.
        Case{
            "WrongTypesAndMissingKeys",
            R"({"do_update_917_firmware":0,"other":1,"do_update_u5_firmware":false})",
            JsonConfigStatusOk,
            {false, true, true, true},
            true,
            R"({"do_update_917_firmware":true,"other":1,"do_update_u5_firmware":false,)"
            R"("do_update_917_radio_stack":true,"do_update_resources":true})"},
        Case{
            "StringIsNotABoolean",
            R"({"do_update_resources":"false"})",
            JsonConfigStatusOk,
            kAll,
            true,
            R"({"do_update_resources":true,"do_update_u5_firmware":true,)"
            R"("do_update_917_firmware":true,"do_update_917_radio_stack":true})"},
        Case{
            "OverTheSizeLimit",
            std::string(10241, ' '),
            JsonConfigStatusError,
            kAll,
            false,
            nullptr}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
