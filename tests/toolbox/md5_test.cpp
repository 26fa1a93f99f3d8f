// MD5 on the simulated device against RFC 1321's own test suite and against md5sum (coreutils)
// for data given in pieces that end on and around the 64-byte block and the 56-byte padding edge.
#include <vela_test.h>

#include <md5.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t* digest) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < MD5_DIGEST_SIZE; ++i) {
        s.push_back(digits[digest[i] >> 4]);
        s.push_back(digits[digest[i] & 15]);
    }
    return s;
}

struct Input {
    std::vector<uint8_t> data;
    std::vector<size_t> pieces; // lengths given one by one, the rest in one piece
};

// Hashes every input on the device, in one boot.
std::vector<std::string> device_md5(const std::vector<Input>& inputs) {
    std::vector<std::string> out;
    auto r = vela_test::boot_with_body([&] {
        for (const Input& in : inputs) {
            Md5Context c;
            md5_init(&c);
            size_t at = 0;
            for (size_t n : in.pieces) {
                md5_update(&c, in.data.data() + at, n);
                at += n;
            }
            md5_update(&c, in.data.data() + at, in.data.size() - at);
            uint8_t digest[MD5_DIGEST_SIZE];
            md5_final(&c, digest);
            out.push_back(hex(digest));
        }
    });
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    out.resize(inputs.size());
    return out;
}

std::string md5sum(const std::vector<uint8_t>& data) {
    char path[] = "/tmp/vela_md5_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    FILE* p = popen((std::string("md5sum ") + path).c_str(), "r");
    char line[128] = {};
    const bool got = p && fgets(line, sizeof line, p);
    const int status = p ? pclose(p) : -1;
    std::remove(path);
    EXPECT_TRUE(got && status == 0) << "md5sum (coreutils) did not run";
    return std::string(line).substr(0, 32);
}

TEST(Md5, TestSuiteOfTheStandard) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    std::vector<Input> inputs;
    for (const Case& c : cases)
        inputs.push_back({std::vector<uint8_t>(c.text, c.text + std::strlen(c.text)), {}});
    const std::vector<std::string> got = device_md5(inputs);
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(got[i], cases[i].digest) << '"' << cases[i].text << '"';
}

TEST(Md5, PiecesAroundTheBlockEdgesAgreeWithMd5sum) {
    struct Case {
        size_t length;
        std::vector<size_t> pieces;
    };
    const Case cases[] = {
        {55, {}},
        {56, {}},
        {63, {1, 1}},
        {64, {63}},
        {65, {64}},
        {119, {55, 1}},
        {120, {}},
        {1000, {0, 3, 61, 64, 500}},
        {20000, {16384}},
    };
    std::vector<Input> inputs;
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.length);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 131 + (i >> 8));
        inputs.push_back({data, c.pieces});
    }
    const std::vector<std::string> got = device_md5(inputs);
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(got[i], md5sum(inputs[i].data)) << cases[i].length << " bytes";
}

} // namespace
