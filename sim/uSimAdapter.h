// The USB serial adapter between the logger's UART and the port: an FTDI-type chip
// collects the bytes it receives and hands them to the host in USB packets. A packet
// leaves when 62 data bytes are queued (64 with the two status bytes) or when the
// adapter's latency timer expires; the timer restarts with every packet sent, and an
// idle adapter sends a status-only packet at each expiry, so short replies wait for the
// next tick of that clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace sim {

inline constexpr size_t cUsbPacketData = 62;

struct TUsbPacket {
    std::chrono::steady_clock::time_point sent;
    size_t nBytes = 0; // data bytes, in order
};

// The packets that carry bytes arriving at the adapter at the given times (in order).
// lastPacket is the time of the adapter's last packet; it is moved to the last one sent.
std::vector<TUsbPacket> usbPackets(const std::vector<std::chrono::steady_clock::time_point>& arrivals,
                                   std::chrono::steady_clock::time_point& lastPacket,
                                   std::chrono::nanoseconds latency);

} // namespace sim
