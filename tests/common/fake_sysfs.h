// A sysfs tree and a device directory in a temporary folder, laid out as the kernel does
// for USB serial adapters, for the port list of the window and of korvex-cli (POSIX only).
#pragma once

#include "korvex_usb_identity.h"
#include "temp_dir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

class TFakeSysfs {
  public:
    using path = std::filesystem::path;

    // The serial number of the USB device made first, which holds the adapters of addUsbSerial.
    static constexpr char cSerialNumber[] = "KX7Q0001";

    TFakeSysfs() {
        namespace fs = std::filesystem;
        if (!FRoot.made())
            return;
        for (const char* pBus : {"usb", "usb-serial", "platform", "pci"})
            fs::create_directories(sys() / "bus" / pBus);
        fs::create_directories(sys() / "class" / "tty");
        fs::create_directories(dev());
        fs::create_directories(sys() / "devices/pci0000:00/0000:00:14.0/usb1");
        subsystem(sys() / "devices/pci0000:00/0000:00:14.0", "pci");
        subsystem(sys() / "devices/pci0000:00/0000:00:14.0/usb1", "usb");
        FUsbDevice = addUsbDevice("1-1", loggersId(KORVEX_USB_VENDOR_ID), loggersId(KORVEX_USB_PRODUCT_ID),
                                  KORVEX_USB_PRODUCT, cSerialNumber);
    }
    TFakeSysfs(const TFakeSysfs&) = delete;
    TFakeSysfs& operator=(const TFakeSysfs&) = delete;

    // False when the temporary folder could not be made.
    bool made() const { return FRoot.made(); }
    // The tree's root, as the port list takes it, and the device directory beside it.
    path sys() const { return FRoot / "sys"; }
    path dev() const { return FRoot / "dev"; }
    // The USB device whose interfaces hold the adapters.
    const path& usbDevice() const { return FUsbDevice; }
    path interface(int nInterface) const { return FUsbDevice / ("1-1:1." + std::to_string(nInterface)); }

    // Another USB device on the root hub, sName ("1-2"), with its attribute texts as the
    // kernel writes them ("0403"); no product (serial) attribute when sProductString
    // (sSerial) is empty. The device made first (1-1) carries the build's identity of the
    // loggers' adapters and the serial number cSerialNumber.
    path addUsbDevice(const std::string& sName, const std::string& sVendor, const std::string& sProduct,
                      const std::string& sProductString = "", const std::string& sSerial = "") {
        const path device = sys() / "devices/pci0000:00/0000:00:14.0/usb1" / sName;
        std::filesystem::create_directories(device);
        subsystem(device, "usb");
        std::ofstream(device / "idVendor") << sVendor << '\n';
        std::ofstream(device / "idProduct") << sProduct << '\n';
        if (!sProductString.empty())
            std::ofstream(device / "product") << sProductString << '\n';
        if (!sSerial.empty())
            std::ofstream(device / "serial") << sSerial << '\n';
        return device;
    }

    // ttyUSB<n>: USB interface -> usb-serial port (served by sDriver) -> tty.
    void addUsbSerial(const std::string& sName, int nInterface, const std::string& sDriver = "ftdi_sio") {
        addUsbSerialOn(FUsbDevice, sName, nInterface, sDriver);
    }
    // The same on the USB device usbDevice (from addUsbDevice).
    void addUsbSerialOn(const path& usbDevice, const std::string& sName, int nInterface,
                        const std::string& sDriver = "ftdi_sio") {
        const path dir = usbDevice / (usbDevice.filename().string() + ":1." + std::to_string(nInterface));
        std::filesystem::create_directories(dir);
        subsystem(dir, "usb");
        const path port = dir / sName;
        std::filesystem::create_directories(port);
        subsystem(port, "usb-serial");
        driver(port, "usb-serial", sDriver);
        addTty(sName, port);
    }
    // ttyACM<n>: the tty hangs directly below its USB interface, served by cdc_acm.
    void addAcm(const std::string& sName, int nInterface) {
        const path dir = interface(nInterface);
        std::filesystem::create_directories(dir);
        subsystem(dir, "usb");
        if (!std::filesystem::exists(dir / "driver"))
            driver(dir, "usb", "cdc_acm");
        addTty(sName, dir);
    }
    // A tty on a platform device (a built-in UART, or an ACM-named one off the USB bus).
    void addPlatform(const std::string& sName) {
        const path device = sys() / "devices/platform" / ("uart-" + sName);
        std::filesystem::create_directories(device);
        subsystem(device, "platform");
        addTty(sName, device);
    }
    // A virtual tty: no device link at all.
    void addVirtual(const std::string& sName) {
        const path tty = sys() / "devices/virtual/tty" / sName;
        std::filesystem::create_directories(tty);
        classLink(sName, tty);
    }
    // The tty's entry in /sys/class/tty goes first, then its USB interface.
    void removeUsb(const std::string& sName, int nInterface) {
        std::filesystem::remove(sys() / "class" / "tty" / sName);
        std::filesystem::remove_all(interface(nInterface));
    }
    // The device node of a tty: a link to sTarget (a simulated logger's port, /dev/null).
    // The device number of a character device there leads to the tty in dev/char, as the
    // kernel's /sys/dev/char/<major>:<minor> does (the node added last has the number).
    std::string addNode(const std::string& sName, const std::string& sTarget) {
        std::filesystem::create_symlink(sTarget, dev() / sName);
        struct stat st {};
        if (::stat(sTarget.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            const path numbers = sys() / "dev" / "char";
            std::filesystem::create_directories(numbers);
            const path link =
                numbers / (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
            std::error_code ec;
            const path tty = std::filesystem::canonical(sys() / "class" / "tty" / sName, ec);
            std::filesystem::remove(link); // a number is one device's at a time: the newest
            if (!ec)
                std::filesystem::create_directory_symlink(std::filesystem::relative(tty, numbers), link);
        }
        return (dev() / sName).string();
    }

    // The device's link to its driver, as the kernel makes it below the bus.
    void driver(const path& dir, const std::string& sBus, const std::string& sDriver) {
        const path target = sys() / "bus" / sBus / "drivers" / sDriver;
        std::filesystem::create_directories(target);
        std::filesystem::create_directory_symlink(target, dir / "driver");
    }
    // The tty's entry in /sys/class/tty, a relative link as the kernel makes it.
    void classLink(const std::string& sName, const path& tty) {
        std::filesystem::create_directory_symlink(std::filesystem::relative(tty, sys() / "class" / "tty"),
                                                  sys() / "class" / "tty" / sName);
    }

  private:
    static std::string loggersId(unsigned nId) {
        char text[8];
        std::snprintf(text, sizeof text, "%04x", nId);
        return text;
    }
    void subsystem(const path& dir, const std::string& sBus) {
        if (!std::filesystem::exists(dir / "subsystem"))
            std::filesystem::create_directory_symlink(sys() / "bus" / sBus, dir / "subsystem");
    }
    void addTty(const std::string& sName, const path& device) {
        const path tty = device / "tty" / sName;
        std::filesystem::create_directories(tty);
        std::filesystem::create_directory_symlink(std::filesystem::relative(device, tty), tty / "device");
        classLink(sName, tty);
    }

    TTempDir FRoot{"korvex-sysfs"};
    path FUsbDevice;
};
