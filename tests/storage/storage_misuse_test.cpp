// Misuse by our own code ends in the crash report: null handles to the client API, a null file
// information, and a second creation of the service's descriptor table.
#include "storage_harness.h"

#include <storage_i.h>

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

struct MisuseCase {
    const char* name;
    // Runs on the booted device with the service's handle, which most cases ignore.
    std::function<void(Storage*)> misuse;
    const char* where; // the check's source text
};
// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}
class StorageMisuse : public ::testing::TestWithParam<MisuseCase> {};

// The failed check ends the boot, so the body is not expected to return. The report must name the
// check, the "Test" thread and the source text of the condition, which proves that the intended
// check fired and not a later one.
TEST_P(StorageMisuse, IsAFailedCheck) {
    const MisuseCase& c = GetParam();
    auto r = boot_storage({}, [&](Storage* storage) { c.misuse(storage); });
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed", "Test", c.where));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    StorageMisuse,
    ::testing::Values(
        MisuseCase{
            "null_storage_alloc",
            [](Storage*) { storage_file_alloc(nullptr); },
            "vela_check(storage)"},
        MisuseCase{
            "null_storage_stat",
            [](Storage*) { storage_common_stat(nullptr, "/ext/x", nullptr); },
            "vela_check(storage)"},
        MisuseCase{
            "null_file_read",
            [](Storage*) {
                char b[4];
                storage_file_read(nullptr, b, sizeof(b));
            },
            "vela_check(file)"},
        MisuseCase{
            "file_without_storage",
            [](Storage* storage) {
                File* file = storage_file_alloc(storage);
                // The handle itself is valid and passes the null test on file, so the check on its
                // storage is the one reached.
                file->storage = nullptr;
                storage_file_close(file);
            },
            "vela_check(file->storage)"},
        MisuseCase{
            "null_file_info", [](Storage*) { file_info_is_dir(nullptr); }, "vela_check(file_info)"},
        MisuseCase{
            "second_descriptor_table",
            [](Storage*) { storage_posix_init(); },
            "vela_check(storage_posix_table == NULL)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
