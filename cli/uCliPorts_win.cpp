// Adapters on Windows: the port list reads the registry's serial-device map, and the
// watch waits for changes of that map (RegNotifyChangeKeyValue), which Windows updates
// whenever a port comes or goes. A change names no port: the list is read again.
#include "uCliPorts.h"

#include "uPortList.h"
#include "uRS232.h"

#include <windows.h>

#include <algorithm>
#include <thread>

namespace {

// The parent of the serial-device map: the map itself is missing while no port exists.
const wchar_t* const cDeviceMapKey = L"hardware\\devicemap";

} // namespace

TPortPlaces portPlacesFromEnvironment() {
    return TPortPlaces{};
}

std::vector<TAdapter> listAdapters(const TPortPlaces&) {
    std::vector<std::string> ports;
    getComPorts(ports);
    const TUsbIdentity wanted = loggerUsbIdentity();
    std::vector<TAdapter> adapters;
    for (const std::string& sPort : ports) {
        TAdapter adapter;
        adapter.sPort = sPort;
        TUsbIdentity found;
        if (getPortUsbIdentity(sPort, found)) {
            adapter.sIdentity = usbIdentityText(found);
            adapter.bLoggers = isLoggerUsbIdentity(found, wanted);
        }
        adapters.push_back(adapter);
    }
    return adapters;
}

TUsbSerial portUsbSerial(const std::string& sPort, const TPortPlaces&) {
    return getPortUsbSerial(sPort);
}

// Windows names a port without regard to case, and "\\.\COM5" (or "\\?\COM5") is the
// device path of COM5: the key is the bare name in capitals.
std::string portKey(const std::string& sPort) {
    std::string sKey = sPort;
    for (const char* pPrefix : {"\\\\.\\", "\\\\?\\"}) {
        const std::string sPrefix = pPrefix;
        if (sKey.size() > sPrefix.size() && sKey.compare(0, sPrefix.size(), sPrefix) == 0) {
            sKey.erase(0, sPrefix.size());
            break;
        }
    }
    std::transform(sKey.begin(), sKey.end(), sKey.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return comPortPath(sKey);
}

// A COM port has no other names than the spellings of its own.
std::string deviceKey(const std::string& sPort) {
    return portKey(sPort);
}

struct TPortWatch::TImpl {
    TCallback callback;
    HKEY hKey = nullptr;
    HANDLE hChanged = nullptr;
    HANDLE hStop = nullptr;
    std::thread thread;

    void run();
    void close();
};

// The notification belongs to the thread that asks for it, so this thread asks each time.
void TPortWatch::TImpl::run() {
    const HANDLE handles[2] = {hChanged, hStop};
    for (;;) {
        if (::RegNotifyChangeKeyValue(hKey, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                      hChanged, TRUE) != ERROR_SUCCESS)
            return;
        if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0)
            return;
        try {
            callback(std::string());
        } catch (...) {
        }
    }
}

void TPortWatch::TImpl::close() {
    if (hKey != nullptr)
        ::RegCloseKey(hKey);
    for (HANDLE* p : {&hChanged, &hStop})
        if (*p != nullptr)
            ::CloseHandle(*p);
    hKey = nullptr;
    hChanged = hStop = nullptr;
}

TPortWatch::TPortWatch(TCallback callback, const TPortPlaces&) : FImpl(std::make_unique<TImpl>()) {
    FImpl->callback = std::move(callback);
}

TPortWatch::~TPortWatch() {
    stop();
}

bool TPortWatch::start(std::string& sError) {
    if (FImpl->thread.joinable())
        return true;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, cDeviceMapKey, 0, KEY_NOTIFY, &FImpl->hKey) != ERROR_SUCCESS) {
        FImpl->hKey = nullptr;
        sError = "the registry key HKLM\\hardware\\devicemap cannot be watched";
        return false;
    }
    FImpl->hChanged = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    FImpl->hStop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (FImpl->hChanged == nullptr || FImpl->hStop == nullptr) {
        FImpl->close();
        sError = "CreateEventW failed";
        return false;
    }
    FImpl->thread = std::thread([impl = FImpl.get()] { impl->run(); });
    return true;
}

void TPortWatch::stop() {
    if (!FImpl->thread.joinable())
        return;
    ::SetEvent(FImpl->hStop);
    FImpl->thread.join();
    FImpl->close();
}
