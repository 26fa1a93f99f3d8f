// A UART of the device bridged to a host peer for one boot (the descriptors of
// sim::BootOptions::uart_links, opened by host_peer.h): every byte the port sends goes to the
// peer as it leaves the wire, every byte the peer sends arrives at the port's programmed rate,
// frames back to back. The device's own model of that peer (the co-processor on USART2) is not
// installed; the log port keeps feeding the device log.
//
// Time: from the first byte either way until the peer closes its side (a command that ends),
// device time follows wall time: the link checks the peer every millisecond of device time and
// waits there until as much wall time has passed, so a firmware time-out cannot run out before
// a peer that needs real time has had it to answer. Device time never moves faster than wall
// time then; when the simulation is slower, it lags and is not made up. A link not used yet
// runs the device at simulation speed.
//
// Contract: models' host code of one boot; installed by the board after the port models.
// A peer that stops reading holds at most kPendingLimit bytes here; more is dropped (counted),
// as bytes sent to a line nobody listens on are lost.
#pragma once

#include <sim/core.h>

#include <cstddef>
#include <string>

namespace sim::uart_link {

constexpr size_t kPendingLimit = 1 << 20;
constexpr Time kCheckPeriod = kMs;

struct Counts {
    size_t to_peer = 0, from_peer = 0, dropped_to_peer = 0, dropped_from_peer = 0;
    bool paced = false; // the link has been in use (device time followed wall time)
    bool peer_closed = false;
};
// What the link of that port did in this boot (zeros when it has none).
Counts counts(const std::string& port);

} // namespace sim::uart_link
