// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelt {

// A USB device as the system names it. The texts are the device's own, already cleaned of control characters.
struct UsbDevice {
    std::string vendorId;  // four lower-case hex digits
    std::string productId; // four lower-case hex digits
    std::string serial;    // empty when the device reports none
    std::string portPath;  // where it is plugged in: bus and port chain, "1-2.3"
    std::string product;   // may be empty
    std::string maker;     // may be empty

    bool operator==(const UsbDevice&) const = default;
};

// A vendor or product id as the devices are kept: four lower-case hex digits.
bool isUsbId(const std::string& text);

// How the owner sees a device: "<product> — <maker>", with the serial's last characters where there is one.
std::string usbDeviceLabel(const UsbDevice& device);

// The device the owner tied the alarm to. It is the same device when vendor, product and serial agree; a
// device without a serial is told apart from identical ones by the port it is plugged into.
struct UsbDeviceChoice {
    std::string vendorId;
    std::string productId;
    std::string serial;
    std::string portPath; // only kept when there is no serial
    std::string product;  // the names, to show the choice while it is unplugged
    std::string maker;

    static UsbDeviceChoice of(const UsbDevice& device);
    bool matches(const UsbDevice& device) const;
    // Well-formed enough to be trusted from a file: hex identifiers, a serial or a port path, short plain
    // texts.
    bool isValid() const;
    // The name in the owner's words: the product, else the identifiers.
    std::string name() const;
    // While unplugged: "<product> (not connected)".
    std::string absentLabel() const;

    bool operator==(const UsbDeviceChoice&) const = default;
};

// The USB devices an owner may choose (hubs and the laptop's built-in devices left out), and notice of each
// one that comes or goes. Main thread only.
class UsbDeviceWatching {
public:
    enum class Change { added, removed };
    using OnChange = std::function<void(const UsbDevice& device, Change change)>;
    using Subscription = std::shared_ptr<void>;

    virtual ~UsbDeviceWatching() = default;
    // Whether devices can be watched at all on this machine.
    virtual bool isAvailable() const = 0;
    // The devices connected now, in a stable order.
    virtual std::vector<UsbDevice> connectedDevices() const = 0;
    // The callback is called for every change until the handle is dropped.
    [[nodiscard]] virtual Subscription subscribe(OnChange callback) = 0;
};

} // namespace brelt
