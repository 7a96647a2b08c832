// The loggers' ports, on every system alike.
#include "uCliPorts.h"

std::vector<std::string> listAdapterPorts(const TPortPlaces& places) {
    std::vector<std::string> ports;
    for (const TAdapter& adapter : listAdapters(places))
        if (adapter.bLoggers)
            ports.push_back(adapter.sPort);
    return ports;
}
