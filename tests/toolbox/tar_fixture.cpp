/*
 * Builds a source tree on disk, works out what a reader should find in it, and has the system's
 * tar pack it. A TempDir gives the folder, Tree fills it and lists the top-level names, and both
 * gnu_tar and entries() start from that list, so archive and expectation cover the same paths. The
 * record helpers work in memory instead: ustar_record lays out one header, and after an edit to it
 * fix_checksum has to run again for the checksum to match.
 */
#include "tar_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace tar_fixture {

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void write_file(const std::string& path, const Bytes& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/vela_tar_XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The path is empty when mkdtemp failed; the error_code overload keeps a failed removal from
    // throwing out of the destructor.
    if (!path.empty())
        fs::remove_all(path, ec);
}

namespace {

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

} // namespace

Tree::Tree(const std::string& dir, bool long_names, bool ustar_only) {
    root = dir + "/src";
    fs::create_directories(root);
    write_file(root + "/a.txt", text("hello, tar\n"));
    write_file(root + "/empty.bin", {});
    // Sizes around one 512-byte record: their padding in the archive is 1, 0 and 511 bytes.
    write_file(root + "/r511", random_bytes(511, 1));
    write_file(root + "/r512", random_bytes(512, 2));
    write_file(root + "/r513", random_bytes(513, 3));
    write_file(root + "/sub/deep/big.bin", random_bytes(70000, 4));
    write_file(root + "/sub/notes.txt", text("line 1\nline 2\n"));
    fs::create_directories(root + "/sub/empty_dir");
    fs::create_symlink("a.txt", root + "/link");
    top = {"a.txt", "empty.bin", "link", "r511", "r512", "r513", "sub"};
    if (long_names) {
        // exactly 100 characters: the whole name field, without a terminator
        std::string hundred = std::string(96, 'g') + ".txt";
        write_file(root + "/" + hundred, text("one hundred\n"));
        top.push_back(hundred);
        // 211 characters: prefix "long/d.../e..." and name "f....txt"
        std::string split = "long/" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/" +
                            std::string(80, 'f') + ".txt";
        // The split fits: the prefix up to the "e" part is 126 characters (limit 155), the name 84
        // (limit 100).
        write_file(root + "/" + split, random_bytes(1500, 5));
        top.push_back("long");
        if (!ustar_only) {
            // 249 characters that no prefix/name split holds
            std::string deep = "p/" + std::string(100, 'q') + "/" + std::string(60, 'r') + "/" +
                               std::string(80, 's') + ".bin";
            // Cutting before the "s" part leaves a prefix of 163 characters, over 155; cutting
            // before the "r" part leaves a name of 145, over 100.
            write_file(root + "/" + deep, random_bytes(2000, 6));
            top.push_back("p");
        }
    }
}

std::map<std::string, Entry> Tree::entries() const {
    std::map<std::string, Entry> out;
    for (const auto& t : top) {
        fs::path p = fs::path(root) / t;
        auto add = [&](const fs::path& path) {
            std::string name = path.lexically_relative(root).generic_string();
            Entry e;
            // The link test comes first and does not follow the link; the calls below would, and
            // "link" would be listed as a file with the contents of a.txt.
            if (fs::is_symlink(fs::symlink_status(path))) {
                e.type = '2';
            } else if (fs::is_directory(path)) {
                e.type = '5';
            } else {
                e.type = '0';
                e.data = read_file(path.string());
            }
            out[name] = e;
        };
        add(p);
        if (fs::is_directory(fs::symlink_status(p)))
            for (const auto& d : fs::recursive_directory_iterator(p))
                add(d.path());
    }
    return out;
}

Bytes gnu_tar(
    const Tree& tree,
    const std::string& format,
    const std::string& out_path,
    const std::string& compress,
    bool dot_prefix) {
    std::string cmd = "tar --format=" + format +
                      " --sort=name --owner=0 --group=0 --mtime=2024-02-29 -C " + tree.root +
                      " -cf - ";
    for (const auto& t : tree.top)
        cmd += std::string("'") + (dot_prefix ? "./" : "") + t + "' ";
    if (!compress.empty())
        cmd += "| " + compress + " -n ";
    cmd += "> " + out_path + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return read_file(out_path);
}

Bytes ustar_record(const std::string& name, char type, const std::string& size_octal) {
    Bytes r(512, 0);
    std::memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(r.data() + 100, "0000644", 7);
    std::memcpy(r.data() + 108, "0000000", 7);
    std::memcpy(r.data() + 116, "0000000", 7);
    std::memcpy(r.data() + 124, size_octal.data(), std::min<size_t>(size_octal.size(), 11));
    std::memcpy(r.data() + 136, "14567305400", 11);
    r[156] = uint8_t(type);
    // The literal is in two pieces because "\000" would be read as one octal escape and lose the
    // version digits.
    std::memcpy(
        r.data() + 257,
        "ustar\0"
        "00",
        8);
    fix_checksum(r, 0);
    return r;
}

void fix_checksum(Bytes& archive, size_t offset) {
    uint8_t* r = archive.data() + offset;
    // The sum counts the checksum field as eight spaces, so they go in before the loop. The
    // largest sum, 512 * 255 = 130560, is 377000 in octal and fits the six digits.
    std::memset(r + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; i++)
        sum += r[i];
    std::snprintf(reinterpret_cast<char*>(r + 148), 8, "%06o", sum);
    r[155] = ' ';
}

} // namespace tar_fixture
