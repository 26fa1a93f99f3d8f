#include "tar_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using tar_fixture::Bytes;

namespace tar_device {

Outcome unpack_on_device(const std::string& image, const Job& job) {
    Outcome run;
    storage_test::BootSpec spec;
    spec.image = image;
    run.boot = storage_test::boot_storage(spec, [&](Storage* storage) {
        TarArchive* archive = tar_archive_alloc(storage);
        if (job.filter_r512) {
            tar_archive_set_file_callback(
                archive,
                [](const char* name, bool is_dir, void* ctx) {
                    auto* seen = static_cast<std::vector<std::string>*>(ctx);
                    seen->push_back(std::string(is_dir ? "d:" : "") + name);
                    return std::strcmp(name, "r512") != 0 &&
                           std::strcmp(name, "sub/notes.txt") != 0;
                },
                &run.filtered);
        }
        tar_archive_set_written_callback(
            archive,
            [](const char* name, uint32_t size, const uint8_t md5[16], void* ctx) {
                static const char* digits = "0123456789abcdef";
                std::string hex;
                for (int i = 0; i < 16; ++i) {
                    hex.push_back(digits[md5[i] >> 4]);
                    hex.push_back(digits[md5[i] & 15]);
                }
                (*static_cast<decltype(run.written)*>(ctx))[name] = {size, hex};
            },
            &run.written);
        run.progress_closed = tar_archive_get_read_progress(archive, nullptr, nullptr);
        run.opened = tar_archive_open(archive, job.card_archive.c_str(), job.mode);
        if (run.opened) {
            tar_archive_get_read_progress(archive, &run.before[0], &run.before[1]);
            run.unpacked = tar_archive_unpack_to(archive, job.destination.c_str(), nullptr);
            tar_archive_get_read_progress(archive, &run.after[0], &run.after[1]);
        }
        tar_archive_free(archive);
    });
    return run;
}

std::string put_on_card(const std::string& image, const Bytes& archive, const std::string& dir) {
    std::string host = dir + "/archive.bin";
    tar_fixture::write_file(host, archive);
    std::string out;
    EXPECT_EQ(storage_test::sdcard({"put", image, host, "/ext/archive"}, &out), 0) << out;
    return out;
}

std::string fetch(const std::string& image, const std::string& card_path, const std::string& dir) {
    std::string host = dir + "/fetched";
    fs::remove_all(host);
    std::string out;
    if (storage_test::sdcard({"get", image, card_path, host}, &out) != 0)
        return "";
    return host;
}

std::map<std::string, tar_fixture::Entry> host_entries(const std::string& root) {
    std::map<std::string, tar_fixture::Entry> out;
    for (const auto& d : fs::recursive_directory_iterator(root)) {
        tar_fixture::Entry e;
        e.type = d.is_directory() ? '5' : '0';
        if (e.type == '0')
            e.data = tar_fixture::read_file(d.path().string());
        out[d.path().lexically_relative(root).generic_string()] = e;
    }
    return out;
}

void expect_extracted(
    const std::map<std::string, tar_fixture::Entry>& got,
    const tar_fixture::Tree& tree,
    const std::vector<std::string>& left_out) {
    auto expected = tree.entries();
    for (auto it = expected.begin(); it != expected.end();) {
        bool drop = it->second.type == '2'; // symbolic links are not extracted
        for (const auto& l : left_out)
            drop = drop || it->first == l;
        it = drop ? expected.erase(it) : std::next(it);
    }
    for (const auto& [name, e] : expected) {
        auto it = got.find(name);
        if (it == got.end()) {
            ADD_FAILURE() << "not extracted: " << name;
            continue;
        }
        EXPECT_EQ(it->second.type, e.type) << name;
        if (e.type == '0') {
            EXPECT_TRUE(it->second.data == e.data)
                << name << ": " << it->second.data.size() << " bytes, expected " << e.data.size();
        }
    }
    for (const auto& [name, e] : got)
        EXPECT_TRUE(expected.count(name)) << "extracted but not expected: " << name;
}

} // namespace tar_device
