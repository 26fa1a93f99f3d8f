/*
 * Builds DfuSe files by running the packing tools as shell commands on files in a temporary
 * folder, and patches the resulting bytes in memory. A list of elements becomes a packed file,
 * which a second step converts to the form the device accepts. Tests may then overwrite
 * little-endian fields; the CRC has to be recomputed after the last such change. A command or file
 * access that fails on the way throws.
 */
#include "dfu_oracle.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace dfu_oracle {

namespace {

void run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

} // namespace

bool tools_available() {
    return std::system("command -v dfuse-pack >/dev/null 2>&1 && command -v dfu-suffix "
                       ">/dev/null 2>&1") == 0;
}

std::string temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base ? base : "/tmp") + "/vela_dfu_XXXXXX";
    // mkdtemp replaces the six X in place, so templ holds the real path afterwards.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp");
    return templ;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(
        reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Bytes dfuse_pack(const std::vector<Element>& elements) {
    const std::string dir = temp_dir();
    std::string command = "dfuse-pack";
    for (size_t i = 0; i < elements.size(); ++i) {
        const std::string bin = dir + "/e" + std::to_string(i) + ".bin";
        write_file(bin, elements[i].data);
        command += " -b " + hex(elements[i].address);
        if (elements[i].alt)
            command += "@" + std::to_string(elements[i].alt);
        command += ":" + bin;
    }
    command += " " + dir + "/out.dfu";
    run(command);
    Bytes out = read_file(dir + "/out.dfu");
    std::filesystem::remove_all(dir);
    return out;
}

Bytes to_device(const Bytes& packed) {
    const std::string dir = temp_dir();
    const std::string file = dir + "/f.dfu";
    write_file(file, packed);
    run("dfu-suffix -D " + file);
    Bytes body = read_file(file);
    // Must happen between the two tool runs: the suffix added next carries a CRC over this field
    // too.
    put32(body, 6, static_cast<uint32_t>(body.size())); // the final file is 16 bytes longer
    write_file(file, body);
    run("dfu-suffix -a " + file + " -v 0483 -p df11 -d ffff -S 011a");
    Bytes out = read_file(file);
    std::filesystem::remove_all(dir);
    return out;
}

void fix_crc(Bytes& file) {
    // zlib inverts its result at the end; storing the inverse puts back the raw remainder, low
    // byte first, which cancels out when the whole file is hashed.
    const uLong crc = crc32(0L, file.data(), static_cast<uInt>(file.size() - 4));
    put32(file, file.size() - 4, static_cast<uint32_t>(~crc));
}

void put32(Bytes& file, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

void put16(Bytes& file, size_t offset, uint16_t value) {
    file.at(offset) = static_cast<uint8_t>(value);
    file.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

Bytes pattern(size_t size, uint8_t seed) {
    Bytes v(size);
    // i * 13 repeats every 256 bytes, so the term with i >> 13 is what sets 8 KiB pages apart:
    // page 1 starts at seed + 5.
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 13) * 5);
    return v;
}

} // namespace dfu_oracle
