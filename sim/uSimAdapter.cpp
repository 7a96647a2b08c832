#include "uSimAdapter.h"

namespace sim {

namespace {

using TTime = std::chrono::steady_clock::time_point;

// While nothing is queued the adapter still sends a status-only packet at each expiry of
// its latency timer: the clock ticks on from the last packet.
TTime lastTickBefore(TTime lastPacket, TTime when, std::chrono::nanoseconds latency) {
    if (when <= lastPacket)
        return lastPacket;
    return lastPacket + latency * ((when - lastPacket) / latency);
}

} // namespace

std::vector<TUsbPacket> usbPackets(const std::vector<TTime>& arrivals, TTime& lastPacket,
                                   std::chrono::nanoseconds latency) {
    std::vector<TUsbPacket> packets;
    size_t nQueued = 0;
    for (const TTime arrival : arrivals) {
        if (nQueued > 0 && lastPacket + latency <= arrival) {
            lastPacket += latency;
            packets.push_back({lastPacket, nQueued});
            nQueued = 0;
        }
        if (nQueued == 0)
            lastPacket = lastTickBefore(lastPacket, arrival, latency);
        if (++nQueued == cUsbPacketData) {
            lastPacket = arrival;
            packets.push_back({lastPacket, nQueued});
            nQueued = 0;
        }
    }
    if (nQueued > 0) {
        lastPacket += latency;
        packets.push_back({lastPacket, nQueued});
    }
    return packets;
}

} // namespace sim
