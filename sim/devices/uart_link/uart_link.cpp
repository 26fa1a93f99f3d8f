/*
 * Connects ports of the simulated board to host file descriptors. install_uart_link() makes one
 * Bridge per link in the boot options; bytes from the device queue in pending_ and go out through
 * write_pending(), while a periodic check() reads the peer and injects its bytes into the port's
 * model. From the first traffic in either direction, check() also holds device time back to wall
 * time. Once counts_.peer_closed is set, the periodic check stops and later device bytes are only
 * counted as dropped.
 */
#include "devices/uart_link/uart_link.h"

#include "board/models.h"
#include "models/usart/usart_model.h"

#include <sim/boot.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace sim::uart_link {
namespace {

double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// read_peer() and write_pending() loop until EAGAIN, so a blocking descriptor would stall the
// whole simulation there.
void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

class Bridge {
  public:
    // The callbacks registered here capture `this`, so a Bridge must keep its address while they
    // can still run.
    Bridge(const UartLink& link, UsartModel* usart) : link_(link), usart_(usart) {
        set_nonblocking(link_.read_fd);
        set_nonblocking(link_.write_fd);
        usart_->set_peer([this](const UsartModel::WireByte& b) { from_device(b); });
        after(kCheckPeriod, [this] { check(); });
        on_boot_end([this] { drain_to_peer(); });
    }
    const std::string& port() const { return link_.port; }
    const Counts& counts() const { return counts_; }

  private:
    // Pairs a device time with a wall time at the first traffic; until then the link does not slow
    // the simulation.
    void start_pacing() {
        if (counts_.paced)
            return;
        counts_.paced = true;
        paced_device_ = now();
        paced_wall_ = wall_seconds();
    }

    void from_device(const UsartModel::WireByte& b) {
        if (counts_.peer_closed) {
            ++counts_.dropped_to_peer;
            return;
        }
        start_pacing();
        // With the queue full the newest byte is lost; those already queued keep their order.
        if (pending_.size() >= kPendingLimit) {
            ++counts_.dropped_to_peer;
            return;
        }
        pending_.push_back(uint8_t(b.data & 0xFF));
        write_pending();
    }

    void write_pending() {
        while (!pending_.empty()) {
            ssize_t n = write(link_.write_fd, pending_.data(), pending_.size());
            if (n < 0 && errno == EINTR)
                continue;
            // The rest stays queued; the next device byte, check() or the drain at boot end tries
            // again.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) { // the peer is gone (EPIPE)
                counts_.dropped_to_peer += pending_.size();
                pending_.clear();
                close_peer();
                return;
            }
            counts_.to_peer += size_t(n);
            pending_.erase(pending_.begin(), pending_.begin() + n);
        }
    }

    void read_peer() {
        uint8_t buf[4096];
        for (;;) {
            ssize_t n = read(link_.read_fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) { // end of the command's output (or a pseudo-terminal error)
                close_peer();
                return;
            }
            start_pacing();
            deliver(buf, size_t(n));
        }
    }

    // The peer's bytes reach the port at its own programmed rate, one frame after another.
    void deliver(const uint8_t* data, size_t size) {
        const uint32_t baud = usart_->baud_rate();
        if (baud == 0) { // no usable rate programmed: nothing the receiver could take
            counts_.dropped_from_peer += size;
            return;
        }
        // Ten bits per frame: start, eight data, stop. At 115200 baud that is 86805 ns, rounded
        // down.
        const Time frame = Time(10ull * kSec / baud);
        // Starts where the last injected frame ended, so chunks read close together do not overlap
        // on the line. Three bytes at time 0 and 115200 baud end at 86805, 173610 and 260415; a
        // chunk read at 100000 then has its first byte end at 347220.
        Time t = std::max(now(), line_free_);
        for (size_t i = 0; i < size; ++i) {
            t += frame;
            usart_->inject_byte(data[i], baud, t);
        }
        line_free_ = t;
        counts_.from_peer += size;
    }

    void close_peer() { counts_.peer_closed = true; }

    // Every kCheckPeriod of device time: take the peer's bytes, and while the link is in use
    // wait until wall time has caught up with device time.
    void check() {
        read_peer();
        write_pending();
        if (counts_.paced && !counts_.peer_closed)
            follow_wall_time();
        if (!counts_.peer_closed)
            after(kCheckPeriod, [this] { check(); });
    }

    // If device time moved 1 ms since the reference pair and wall time only 0.4 ms, this waits the
    // other 0.6 ms, in ppoll so that peer traffic is still served meanwhile.
    void follow_wall_time() {
        const double target = paced_wall_ + double(now() - paced_device_) * 1e-9;
        for (;;) {
            const double left = target - wall_seconds();
            if (left <= 0)
                break;
            pollfd p[2] = {{link_.read_fd, POLLIN, 0}, {link_.write_fd, POLLOUT, 0}};
            // POLLOUT is asked for only with bytes queued: a writable descriptor would otherwise
            // end every ppoll at once and turn the wait into a busy loop.
            const nfds_t count = pending_.empty() ? 1 : 2;
            timespec wait{time_t(left), long((left - double(time_t(left))) * 1e9)};
            int n = ppoll(p, count, &wait, nullptr);
            if (n < 0 && errno != EINTR)
                break;
            if (n > 0) {
                if (p[0].revents)
                    read_peer();
                if (count == 2 && p[1].revents)
                    write_pending();
                if (counts_.peer_closed)
                    break;
            }
        }
        // a simulation slower than the wall clock is not made up: device time never runs ahead
        paced_device_ = now();
        paced_wall_ = wall_seconds();
    }

    // The last bytes the device sent still reach the peer after the boot ends.
    void drain_to_peer() {
        // Bounded to 100 polls of up to 10 ms, so a peer that stops reading delays the end by
        // about a second at most.
        for (int tries = 0; !pending_.empty() && !counts_.peer_closed && tries < 100; ++tries) {
            pollfd p{link_.write_fd, POLLOUT, 0};
            if (poll(&p, 1, 10) > 0)
                write_pending();
        }
    }

    UartLink link_;
    UsartModel* usart_;
    std::vector<uint8_t> pending_;
    Time line_free_ = 0;
    Time paced_device_ = 0;
    double paced_wall_ = 0;
    Counts counts_;
};

// Held by pointer so that growth of the vector does not move a Bridge its callbacks point to.
std::vector<std::unique_ptr<Bridge>> g_bridges;

} // namespace

// Returns a copy; a port without a bridge gives default Counts.
Counts counts(const std::string& port) {
    for (const auto& b : g_bridges)
        if (b->port() == port)
            return b->counts();
    return {};
}

} // namespace sim::uart_link

namespace sim {

void install_uart_link() {
    // Cleared before the early return, so a boot without links does not report an earlier boot's
    // counts.
    uart_link::g_bridges.clear();
    const std::vector<UartLink>& links = boot_options().uart_links;
    if (links.empty())
        return;
    // a peer that goes away ends its link, not the boot
    signal(SIGPIPE, SIG_IGN);
    for (const UartLink& l : links) {
        UsartModel* usart = usart_model(l.port);
        if (!usart || l.read_fd < 0 || l.write_fd < 0) {
            request_end(EndReason::Error, "uart link: no port \"" + l.port + "\" to bridge");
            return;
        }
        uart_link::g_bridges.push_back(std::make_unique<uart_link::Bridge>(l, usart));
    }
}

} // namespace sim
