/*
 * Gives the file-system tests their working parts: host files and disk images made with system
 * calls, shell tools run on those images, and the same tree of files written and read back through
 * FatFs. Content is never stored, since an entry's size and seed are enough to regenerate its
 * bytes for a comparison. The fixture owns a scratch folder per test, and the FatFs calls work on
 * whichever image is attached as the disk. An image has to be attached and mounted before the tree
 * helpers touch a volume path, and volumes are unregistered before the disk is detached.
 */
#include "fatfs_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fatfs_test {

// A shell ended by a signal also gives -1. The redirection is added to the end of the text, so in
// "a; b" it silences b alone.
int sh(const std::string& cmd) {
    int st = std::system((cmd + " >/dev/null 2>&1").c_str());
    return st == -1 || !WIFEXITED(st) ? -1 : WEXITSTATUS(st);
}

// The exit status is dropped, so a caller has to judge failure by the output; a failed popen gives
// an empty string too.
std::string sh_out(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Each byte takes one generator step, so with the same seed a shorter pattern is a prefix of a
// longer one.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = (uint8_t)g();
    return v;
}

// ASSERT_ macros need a void function and return from this helper alone: the test is marked
// failed, but the caller carries on.
void write_host_file(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!data.empty())
        fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// A missing file and an empty one both come back as an empty vector.
std::vector<uint8_t> read_host_file(const std::string& path) {
    std::vector<uint8_t> v;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return v;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        v.insert(v.end(), buf, buf + n);
    fclose(f);
    return v;
}

// O_TRUNC drops any earlier contents, so the whole length reads as zeros after ftruncate extends
// it.
void make_sparse(const std::string& path, uint64_t bytes) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t)bytes), 0);
    ::close(fd);
}

void patch(const std::string& img, uint64_t ofs, const std::vector<uint8_t>& bytes) {
    int fd = ::open(img.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), (off_t)ofs), (ssize_t)bytes.size());
    ::close(fd);
}

std::vector<uint8_t> peek(const std::string& img, uint64_t ofs, size_t n) {
    std::vector<uint8_t> v(n);
    int fd = ::open(img.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, v.data(), n, (off_t)ofs), (ssize_t)n);
    ::close(fd);
    return v;
}

// Goes from the highest byte down: 34 12 with n = 2 gives 0x12, then 0x1234. n may be at most 4
// for the value to fit, and at + n must stay inside b.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | b[at + i];
    return v;
}

// 0x1234 with n = 4 gives 34 12 00 00. Bytes above n are cut off, and n may be at most 8 because
// of the shift.
std::vector<uint8_t> le_bytes(uint64_t v, int n) {
    std::vector<uint8_t> b(n);
    for (int i = 0; i < n; i++)
        b[i] = (uint8_t)(v >> (8 * i));
    return b;
}

// Parents must come before their children: the functions that build the tree create entries in
// this order, one folder level per call.
std::vector<Entry> sample_tree(bool unicode) {
    std::vector<Entry> t;
    t.push_back({"Readme.TXT", false, 12, 1});
    t.push_back({"a file with a rather long name, spaces, and. several. dots.data", false, 513, 2});
    t.push_back({"empty.bin", false, 0, 3});
    t.push_back({"UPPER lower MiXeD.Txt", false, 4096, 4});
    t.push_back({"big.bin", false, 300001, 5});
    std::string deep;
    for (int i = 1; i <= 8; i++) {
        // The path grows each round, "Level 1 folder", then "Level 1 folder/Level 2 folder", and
        // each stage is added as its own entry.
        deep += (deep.empty() ? "" : "/") + std::string("Level ") + std::to_string(i) + " folder";
        t.push_back({deep, true, 0, 0});
    }
    t.push_back({deep + "/at the bottom.txt", false, 70000, 6});
    std::string name200(200, 'n');
    t.push_back({"Level 1 folder/" + name200 + ".end", false, 1, 7});
    t.push_back({"Level 1 folder/sector.bin", false, 512, 8});
    t.push_back({"Level 1 folder/cluster.bin", false, 65536, 9});
    t.push_back({"Empty folder", true, 0, 0});
    if (unicode) {
        t.push_back({"Ünïcödé ñame.txt", false, 100, 10});
        t.push_back({"Ελληνικά και кириллица", true, 0, 0});
        t.push_back({"Ελληνικά και кириллица/日本語のファイル.bin", false, 2000, 11});
    }
    return t;
}

void make_host_tree(const std::string& root, const std::vector<Entry>& tree) {
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    for (const auto& e : tree) {
        std::string p = root + "/" + e.path;
        if (e.dir)
            ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p;
        else
            write_host_file(p, pattern(e.size, e.seed));
    }
}

static void list_into(
    const std::string& base,
    const std::string& rel,
    std::map<std::string, std::pair<bool, uint64_t>>& out) {
    DIR d;
    std::string p = base + (rel.empty() ? "" : "/" + rel);
    ASSERT_EQ(f_opendir(&d, p.c_str()), FR_OK) << p;
    // Subfolders are gathered first and entered after the close, so the recursion holds one DIR
    // open at a time.
    std::vector<std::string> subdirs;
    for (;;) {
        FILINFO fi;
        ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
        if (!fi.fname[0])
            break;
        std::string r = rel.empty() ? fi.fname : rel + "/" + fi.fname;
        bool dir = fi.fattrib & AM_DIR;
        // Folders are listed with size 0, whatever the directory entry reports.
        out[r] = {dir, dir ? 0 : fi.fsize};
        if (dir)
            subdirs.push_back(r);
    }
    EXPECT_EQ(f_closedir(&d), FR_OK);
    for (const auto& s : subdirs)
        list_into(base, s, out);
}

std::map<std::string, std::pair<bool, uint64_t>> list_tree(const std::string& vol_path) {
    std::map<std::string, std::pair<bool, uint64_t>> out;
    list_into(vol_path, "", out);
    return out;
}

std::vector<uint8_t> read_file(const std::string& path, FRESULT* res) {
    std::vector<uint8_t> v;
    FIL* f = new FIL;
    *res = f_open(f, path.c_str(), FA_READ);
    if (*res == FR_OK) {
        std::vector<uint8_t> buf(70001);
        // Requests run 2, 11, 38, 119 and so on, up to 70001 bytes, so reads start and end at many
        // offsets within sectors.
        for (size_t piece = 1;; piece = piece * 3 + 7) {
            UINT want = (UINT)(piece % buf.size()) + 1, got = 0;
            *res = f_read(f, buf.data(), want, &got);
            if (*res != FR_OK)
                break;
            v.insert(v.end(), buf.begin(), buf.begin() + got);
            // A short read marks the end. If the file ends exactly on a request's edge, one more
            // round reads 0 bytes and stops.
            if (got < want)
                break;
        }
        FRESULT c = f_close(f);
        // The first error is kept; a close error counts only after clean reads.
        if (*res == FR_OK)
            *res = c;
    }
    delete f;
    return v;
}

FRESULT write_file(const std::string& path, const std::vector<uint8_t>& data) {
    FIL* f = new FIL;
    FRESULT res = f_open(f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
    size_t at = 0;
    // Pieces run 6, 29, 144 and so on, at most 90000 bytes and never past the data. Empty data
    // skips the loop and leaves an empty file.
    for (size_t piece = 5; res == FR_OK && at < data.size(); piece = piece * 5 + 3) {
        UINT n = (UINT)std::min<size_t>(piece % 90000 + 1, data.size() - at), done = 0;
        res = f_write(f, data.data() + at, n, &done);
        // FatFs reports a full volume as FR_OK with a short count, so that case is turned into an
        // error here.
        if (res == FR_OK && done != n)
            res = FR_DENIED;
        at += done;
    }
    // Closing flushes cached data and the directory entry, so its result decides whether the write
    // succeeded.
    if (res == FR_OK)
        res = f_close(f);
    delete f;
    return res;
}

void put_tree(const std::string& vol_root, const std::vector<Entry>& tree) {
    for (const auto& e : tree) {
        std::string p = vol_root + "/" + e.path;
        if (e.dir)
            ASSERT_EQ(f_mkdir(p.c_str()), FR_OK) << p;
        else
            ASSERT_EQ(write_file(p, pattern(e.size, e.seed)), FR_OK) << p;
    }
}

// On failure ok_ stays false and why_ holds the reason. loop_ is non-empty after construction only
// while a loop device is held.
FuseMount::FuseMount(const std::string& image, const std::string& dir, bool read_only) : dir_(dir) {
    if (geteuid() != 0) {
        why_ = "not root: no loop device";
        return;
    }
    loop_ = sh_out("losetup -f --show " + image);
    // losetup ends its line with a newline, which would split the mount command built from this
    // name.
    while (!loop_.empty() && (loop_.back() == '\n' || loop_.back() == ' '))
        loop_.pop_back();
    if (loop_.empty()) {
        why_ = "losetup found no free loop device";
        return;
    }
    ::mkdir(dir.c_str(), 0755);
    if (sh("mount.exfat-fuse " + std::string(read_only ? "-o ro " : "") + loop_ + " " + dir) != 0) {
        why_ = "mount.exfat-fuse failed on " + loop_;
        // The device is given back here and loop_ cleared, so the destructor does not detach it a
        // second time.
        sh("losetup -d " + loop_);
        loop_.clear();
        return;
    }
    ok_ = true;
}

// The folder is unmounted before its device is detached. Both states are cleared, so a repeated
// call does nothing and returns true.
bool FuseMount::unmount() {
    bool good = true;
    if (ok_)
        good = sh("umount " + dir_) == 0;
    ok_ = false;
    if (!loop_.empty())
        good = sh("losetup -d " + loop_) == 0 && good;
    loop_.clear();
    return good;
}

FuseMount::~FuseMount() {
    unmount();
}

void ScratchTest::SetUp() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal pointer.
    char tmpl[] = "/tmp/vela_fatfs.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
}

::testing::AssertionResult
ScratchTest::format_whole_disk(const std::string& img, uint64_t bytes, BYTE fmt, UINT work_size) {
    make_sparse(img, bytes);
    if (!host_disk::attach(img))
        return ::testing::AssertionFailure() << "cannot attach " << img;
    std::vector<BYTE> work(work_size);
    // The zeros leave the remaining choices, cluster size among them, to f_mkfs.
    MKFS_PARM p = {(BYTE)(fmt | FM_SFD), 0, 0, 0, 0};
    if (FRESULT r = f_mkfs("0:", &p, work.data(), work_size); r != FR_OK)
        return ::testing::AssertionFailure() << "f_mkfs: " << r;
    // Option 1 mounts at once instead of at first access, so an unusable volume is reported here.
    if (FRESULT r = f_mount(&fs0, "0:", 1); r != FR_OK)
        return ::testing::AssertionFailure() << "f_mount: " << r;
    return ::testing::AssertionSuccess();
}

// FatFs keeps pointers to fs0 and fs1 once registered, so both volumes are released before the
// disk goes and the members are destroyed.
void ScratchTest::TearDown() {
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    // dir is still empty if SetUp could not create the folder, and then there is nothing to
    // remove.
    host_disk::detach();
    if (!dir.empty())
        sh("rm -rf " + dir);
}

} // namespace fatfs_test
