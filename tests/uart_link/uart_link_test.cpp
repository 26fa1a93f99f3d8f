// A UART of the simulated device bridged to host peers (sim/devices/uart_link): bytes both ways
// at the port's rate through `cat`, device time that follows wall time as a peer with its own
// clock measures it, and a Kermit transfer to a real receiver (Debian's gkermit, "gkermit -r").
#include <vela_test.h>
#include <vela_test_early.h>

#include <core/kernel.h>
#include <core/stream_buffer.h>
#include <kermit_i.h>
#include <vela_hal_clock.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_serial.h>

#include "devices/uart_link/host_peer.h"
#include "models/usart/usart_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One frame of 8N1 (start, 8 data, stop) at 115200 bit/s: 10 / 115200 s = 86.806 us; the
// divider the port programs from its kernel clock may be off by 0.1 %, the range below.
constexpr sim::Time kFrameMin = 86700, kFrameMax = 86900;

sim::HostPeer open_peer(const std::string& arg) {
    sim::HostPeerSpec spec;
    std::string error;
    EXPECT_TRUE(sim::host_peer_parse(arg, spec, error)) << error;
    sim::HostPeer peer;
    EXPECT_TRUE(sim::host_peer_open(spec, peer, error)) << error;
    return peer;
}

// Boots with the serial control and interrupts up and USART2 bridged to `peer`.
vela_test::Result boot_linked(const sim::HostPeer& peer, std::function<void()> body) {
    vela_test::Options options;
    options.boot.uart_links.push_back(peer.link);
    options.before_scheduler = vela_test::early_bring_up;
    return vela_test::boot_with_body(
        [body] {
            vela_hal_clock_init();
            vela_hal_serial_control_init();
            vela_hal_interrupt_init();
            body();
        },
        options);
}

// The port's received bytes into a stream buffer (the callback runs in the port's interrupt).
struct Inbox {
    VelaStreamBuffer* bytes = nullptr;
    static void callback(VelaHalSerialHandle* h, VelaHalSerialRxEvent, void* ctx) {
        auto* self = static_cast<Inbox*>(ctx);
        while (vela_hal_serial_rx_available(h)) {
            uint8_t b = vela_hal_serial_rx(h);
            vela_stream_buffer_send(self->bytes, &b, 1, 0);
        }
    }
};

VelaHalSerialHandle* open_port(Inbox& inbox, uint32_t baud) {
    inbox.bytes = vela_stream_buffer_alloc(16384, 1);
    VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
    vela_hal_serial_init(h, baud);
    vela_hal_serial_set_rx_callback(h, Inbox::callback, &inbox);
    vela_hal_serial_async_rx_start(h, false);
    return h;
}

void close_port(VelaHalSerialHandle* h, Inbox& inbox) {
    vela_hal_serial_async_rx_stop(h);
    vela_hal_serial_set_rx_callback(h, nullptr, nullptr);
    vela_hal_serial_control_release(h);
    vela_stream_buffer_free(inbox.bytes);
}

// Up to `want` bytes, giving up after `quiet_ms` of device time without one.
std::string receive(Inbox& inbox, size_t want, uint32_t quiet_ms) {
    std::string got;
    char buf[256];
    while (got.size() < want) {
        size_t n = vela_stream_buffer_receive(
            inbox.bytes, buf, std::min(sizeof buf, want - got.size()), quiet_ms);
        if (n == 0)
            break;
        got.append(buf, n);
    }
    return got;
}

TEST(UartLink, CatEchoesEveryByteValueAtThePortsRate) {
    sim::HostPeer peer = open_peer("2=exec:cat");
    std::string sent;
    for (int i = 0; i < 256; ++i)
        sent.push_back(char(i));
    std::string echoed;
    std::vector<sim::UsartModel::WireByte> on_wire, taken;
    auto r = boot_linked(peer, [&] {
        Inbox inbox;
        VelaHalSerialHandle* h = open_port(inbox, 115200);
        vela_hal_serial_tx(
            h, reinterpret_cast<const uint8_t*>(sent.data()), sent.size(), VelaWaitForever);
        echoed = receive(inbox, sent.size(), 1000);
        on_wire = sim::usart_model(sim::UsartPort::Usart2)->sent();
        taken = sim::usart_model(sim::UsartPort::Usart2)->received();
        close_port(h, inbox);
    });
    sim::host_peer_close(peer, 0); // cat ends with its line
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(echoed, sent);
    ASSERT_EQ(taken.size(), sent.size());
    ASSERT_EQ(on_wire.size(), sent.size());
    // An echo cannot be back before its byte has left, and then takes a frame of its own.
    EXPECT_GE(taken.front().time, on_wire.front().time + kFrameMin);
    bool back_to_back = false;
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_NEAR(double(taken[i].baud), 115200.0, 115200 * 0.001) << "byte " << i;
        if (i == 0)
            continue;
        const sim::Time gap = taken[i].time - taken[i - 1].time;
        EXPECT_GE(gap, kFrameMin) << "byte " << i;
        back_to_back |= gap <= kFrameMax;
    }
    EXPECT_TRUE(back_to_back) << "a burst from the peer comes frame after frame";
}

// The device waits 300 ms of device time between two bytes; the peer, on its own clock, sees
// at least that much wall time between them (less the link's 1 ms check period).
TEST(UartLink, DeviceTimeFollowsWallTimeOnceTheLinkIsInUse) {
    sim::HostPeer peer = open_peer(std::string("usart2=exec:") + VELA_INTERVAL_PEER);
    std::string answer;
    sim::Time waited = 0;
    auto r = boot_linked(peer, [&] {
        Inbox inbox;
        VelaHalSerialHandle* h = open_port(inbox, 115200);
        const uint8_t a = 'a', b = 'b';
        vela_hal_serial_tx(h, &a, 1, VelaWaitForever);
        sim::Time t0 = sim::now();
        vela_delay_ms(300);
        waited = sim::now() - t0;
        vela_hal_serial_tx(h, &b, 1, VelaWaitForever);
        answer = receive(inbox, 16, 1000);
        close_port(h, inbox);
    });
    sim::host_peer_close(peer);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_GE(waited, 300 * sim::kMs);
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer.back(), '\n') << answer;
    EXPECT_GE(std::atol(answer.c_str()), 298) << answer;
    EXPECT_EQ(peer.exit_status, 0);
}

// What the engine sends, read from memory.
struct Source {
    Bytes file;
    size_t pos = 0;
    VelaHalSerialHandle* port = nullptr;
};

int32_t source_read(void* context, uint8_t* buffer, int32_t length) {
    auto* s = static_cast<Source*>(context);
    size_t n = std::min<size_t>(size_t(length), s->file.size() - s->pos);
    if (n)
        std::memcpy(buffer, s->file.data() + s->pos, n);
    s->pos += n;
    return int32_t(n);
}

int32_t source_send(void* context, const uint8_t* buffer, int32_t length) {
    auto* s = static_cast<Source*>(context);
    return int32_t(vela_hal_serial_tx(s->port, buffer, size_t(length), VelaWaitForever));
}

const KermitIo kSourceIo = {source_read, source_send};

TEST(UartLink, KermitTransferToGkermitOverTheBridge) {
    ASSERT_EQ(access("/usr/bin/gkermit", X_OK), 0)
        << "gkermit is not installed (scripts/setup.sh installs it)";
    char dir_template[] = "/tmp/uart_link_gk_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    sim::HostPeer peer = open_peer("2=exec:cd " + dir + " && exec /usr/bin/gkermit -r -q");
    Source source;
    std::mt19937 rng(917);
    source.file.resize(30001);
    for (uint8_t& b : source.file)
        b = uint8_t(rng());
    bool finished = false;
    std::string failure;
    auto r = boot_linked(peer, [&] {
        Inbox inbox;
        source.port = open_port(inbox, 921600);
        Kermit* kermit = kermit_alloc(&kSourceIo, &source);
        if (!kermit_start(kermit, 2))
            failure = "Send-Init not sent";
        uint8_t buf[512];
        while (failure.empty() && kermit_is_active(kermit)) {
            size_t n = vela_stream_buffer_receive(inbox.bytes, buf, sizeof buf, 5000);
            if (n == 0)
                failure = "the receiver went silent";
            else if (!kermit_feed_serial_data(kermit, buf, n))
                failure = "the engine refused the receiver's bytes";
        }
        finished = !kermit_is_active(kermit);
        kermit_free(kermit);
        close_port(source.port, inbox);
    });
    sim::host_peer_close(peer, 5000);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(finished) << failure;
    EXPECT_EQ(peer.exit_status, 0) << "gkermit's exit status";
    Bytes received;
    std::string name;
    for (const auto& entry : fs::directory_iterator(dir)) {
        name = entry.path().filename();
        std::ifstream in(entry.path(), std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove_all(dir);
    EXPECT_EQ(name, "firmwa.rps") << "gkermit lower-cases incoming names";
    EXPECT_TRUE(received == source.file)
        << "received " << received.size() << " bytes of " << source.file.size();
}

} // namespace
