// Our sender delivers files to a real Kermit receiver (Debian's gkermit, "gkermit -r") over a
// pseudo-terminal, byte for byte (its default transfer mode, messages off with -q), with the long
// packets the receiver offers (4000 bytes). Blocking I/O throughout; poll's time-out only guards
// against a receiver that died.
#include <kermit_i.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Bounds each single wait for bytes, not the whole transfer, so a long file that keeps making
// progress does not run into it.
constexpr int kGuardMs = 20000; // a receiver that is alive answers in far less

bool have_gkermit() {
    return access("/usr/bin/gkermit", X_OK) == 0;
}

struct Transfer {
    Bytes file;
    size_t pos = 0;
    int fd = -1;
    unsigned max_lenx = 0; // longest extended packet we sent (its length field)
    unsigned data_packets = 0;
    unsigned damage_data_packet = 0; // the line flips a bit in this D packet (from 1), once
};

int32_t read_file(void* context, uint8_t* buffer, int32_t length) {
    auto* t = static_cast<Transfer*>(context);
    size_t n = std::min<size_t>(size_t(length), t->file.size() - t->pos);
    // An empty vector may return a null data(), which memcpy must not get even for zero bytes. The
    // 0 returned then means end of file.
    if (n)
        std::memcpy(buffer, t->file.data() + t->pos, n);
    t->pos += n;
    return int32_t(n);
}

int32_t send_bytes(void* context, const uint8_t* buffer, int32_t length) {
    auto* t = static_cast<Transfer*>(context);
    if (length > 7 && buffer[1] == 0x20 && buffer[3] == 'D') {
        t->max_lenx =
            std::max(t->max_lenx, unsigned(buffer[4] - 32) * 95 + unsigned(buffer[5] - 32));
        ++t->data_packets;
    }
    std::vector<uint8_t> line(buffer, buffer + length);
    if (t->damage_data_packet && t->data_packets == t->damage_data_packet && line[3] == 'D') {
        t->damage_data_packet = 0;
        line[length / 2] ^= 0x04; // inside the data field
    }
    int32_t done = 0;
    while (done < length) {
        ssize_t n = write(t->fd, line.data() + done, size_t(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done;
        done += int32_t(n);
    }
    return done;
}

const KermitIo kIo = {read_file, send_bytes};

struct Outcome {
    bool done = false;
    int exit_status = -1;
    Bytes received;
    std::string received_name;
    uint32_t max_ext = 0;
    unsigned block_check = 0;
    unsigned max_lenx = 0;
    unsigned data_packets = 0;
    std::string failure;
};

Outcome send_to_gkermit(const Bytes& file, unsigned damage_data_packet = 0) {
    Outcome out;
    char dir_template[] = "/tmp/kermit_gk_XXXXXX";
    std::string dir = mkdtemp(dir_template);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        out.failure = "no pseudo-terminal";
        return out;
    }
    std::string slave_name = ptsname(master);
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    // Raw from the start: no echo of our first packet before the receiver sets its own mode.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);

    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        {
            int fd = open(slave_name.c_str(), O_RDWR); // becomes the controlling terminal
            dup2(fd, 0);
            dup2(fd, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
        }
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execl("/usr/bin/gkermit", "gkermit", "-r", "-q", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);

    Transfer t;
    t.file = file;
    t.fd = master;
    t.damage_data_packet = damage_data_packet;
    Kermit* kermit = kermit_alloc(&kIo, &t);
    if (!kermit_start(kermit, 2))
        out.failure = "Send-Init not sent";
    uint8_t buf[4096];
    while (out.failure.empty() && kermit_is_active(kermit)) {
        pollfd p{master, POLLIN, 0};
        int r = poll(&p, 1, kGuardMs);
        if (r == 0) {
            out.failure = "receiver silent";
            break;
        }
        if (r < 0 && errno == EINTR)
            continue;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            out.failure = "line closed";
            break;
        }
        if (!kermit_feed_serial_data(kermit, buf, size_t(n)))
            out.failure = "engine refused the receiver's bytes";
    }
    out.done = !kermit_is_active(kermit);
    out.max_ext = kermit->max_ext_packet_length;
    out.block_check = kermit->block_check;
    out.max_lenx = t.max_lenx;
    out.data_packets = t.data_packets;
    kermit_free(kermit);

    int status = 0;
    if (!out.done)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    out.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(master);

    for (const auto& entry : fs::directory_iterator(dir)) {
        out.received_name = entry.path().filename();
        std::ifstream in(entry.path(), std::ios::binary);
        out.received.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove_all(dir);
    return out;
}

struct FileCase {
    const char* name;
    size_t size;
};

// Lets gtest show the case name in place of the raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class KermitGkermit : public ::testing::TestWithParam<FileCase> {};

TEST_P(KermitGkermit, ReceiverGetsTheFileByteForByte) {
    ASSERT_TRUE(have_gkermit()) << "gkermit is not installed (scripts/setup.sh installs it)";
    const FileCase& c = GetParam();
    Bytes file(c.size);
    std::mt19937 rng(unsigned(c.size) + 7);
    for (auto& b : file)
        b = uint8_t(rng());

    Outcome o = send_to_gkermit(file);
    ASSERT_TRUE(o.failure.empty()) << o.failure;
    EXPECT_TRUE(o.done);
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.received_name, "firmwa.rps") << "gkermit lower-cases incoming names";
    EXPECT_EQ(o.received.size(), file.size());
    EXPECT_TRUE(o.received == file) << "contents differ";
    EXPECT_EQ(o.max_ext, 4000u) << "the receiver's offer";
    EXPECT_EQ(o.block_check, 3u) << "it agrees to the proposed CRC and checks every packet by it";
    EXPECT_LE(o.max_lenx, 4000u);
    if (c.size >= 4000) {
        // A full packet carries (4000 - 3) / 2 = 1998 file bytes; 66 of the 256 byte values take
        // a prefix, so random data makes it about 1998 * 322 / 256 + 3 = 2516 long.
        EXPECT_GT(o.max_lenx, 2400u);
        EXPECT_LT(o.max_lenx, 2650u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    KermitGkermit,
    ::testing::Values(
        FileCase{"Empty", 0},
        FileCase{"OneByte", 1},
        FileCase{"Size4512", 4512},
        FileCase{"Size4513", 4513},
        FileCase{"OneMiB", 1u << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte value, each needing its own treatment (prefix, doubled prefix, or none).
TEST(KermitGkermitBytes, EveryByteValueArrives) {
    ASSERT_TRUE(have_gkermit()) << "gkermit is not installed (scripts/setup.sh installs it)";
    Bytes file;
    for (int round = 0; round < 20; ++round)
        for (int b = 0; b < 256; ++b)
            file.push_back(uint8_t(b));
    Outcome o = send_to_gkermit(file);
    ASSERT_TRUE(o.failure.empty()) << o.failure;
    EXPECT_TRUE(o.received == file);
}

// A data packet damaged on the line: gkermit answers it at once by repeating its last ACK (that
// of the packet before), and the packet goes out again. No time-out is waited for.
TEST(KermitGkermitLine, DamagedDataPacketIsSentAgain) {
    ASSERT_TRUE(have_gkermit()) << "gkermit is not installed (scripts/setup.sh installs it)";
    Bytes file(12000);
    std::mt19937 rng(5);
    for (auto& b : file)
        b = uint8_t(rng());
    Outcome o = send_to_gkermit(file, 2);
    ASSERT_TRUE(o.failure.empty()) << o.failure;
    EXPECT_TRUE(o.done);
    EXPECT_TRUE(o.received == file);
    // 12000 bytes in packets of 1998: 7 packets, the damaged one twice
    EXPECT_EQ(o.data_packets, 8u);
}

} // namespace
