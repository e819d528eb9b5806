// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/UsbDevices.h"

#include "common/Utf8.h"

#include <algorithm>
#include <cctype>

namespace brelt {

namespace {

// Checks, compares and names USB devices. of() turns a connected device into a choice, isValid()
// checks the form of a choice, and matches() finds its device again. They share one rule: a choice
// is tied to a serial or, without one, to a port path, and not to both.
constexpr std::size_t serialTail = 4;
constexpr std::size_t longestText = 255;

// The limit counts bytes, not characters, and empty text passes. Without the unsigned cast, UTF-8
// bytes from 0x80 up could be negative and be taken for control characters.
bool isPlainText(const std::string& text) {
    return text.size() <= longestText && isValidUtf8(text) &&
           std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// "1-2" or "3-1.4.2": a bus number, then port numbers joined by dots.
bool isPortPath(const std::string& text) {
    const auto dash = text.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == text.size() || text.size() > 64) {
        return false;
    }
    const auto digits = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (!std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(dash), digits)) {
        return false;
    }
    // Starting from the dash makes a dot right after it fail, as in "1-.2". A doubled dot fails in
    // the loop, and a trailing one, as in "1-2.", at the final return.
    char previous = '-';
    for (std::size_t i = dash + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (previous == '.' || previous == '-') {
                return false;
            }
        } else if (!digits(c)) {
            return false;
        }
        previous = c;
    }
    return previous != '.';
}

std::string nameOf(const std::string& product, const std::string& vendorId, const std::string& productId) {
    return product.empty() ? "USB device " + vendorId + ":" + productId : product;
}

} // namespace

// Upper case is refused because matches() compares ids as plain text: "00af" passes, "00AF" does
// not.
bool isUsbId(const std::string& text) {
    return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

std::string usbDeviceLabel(const UsbDevice& device) {
    std::string label = nameOf(device.product, device.vendorId, device.productId);
    if (!device.maker.empty()) {
        label += " — " + device.maker;
    }
    if (!device.serial.empty()) {
        // The tail tells two keys of one model apart; the whole serial is no one's business on screen.
        const std::size_t from = device.serial.size() > serialTail ? device.serial.size() - serialTail : 0;
        // "AB12CD34" is cut from index 4 and shows as "(…CD34)"; a serial of four bytes or fewer
        // appears whole.
        label += " (…" + device.serial.substr(from) + ")";
    } else if (!device.portPath.empty()) {
        label += " (port " + device.portPath + ")";
    }
    return label;
}

UsbDeviceChoice UsbDeviceChoice::of(const UsbDevice& device) {
    return {device.vendorId, device.productId,
            device.serial,   device.serial.empty() ? device.portPath : std::string(),
            device.product,  device.maker};
}

bool UsbDeviceChoice::matches(const UsbDevice& device) const {
    if (device.vendorId != vendorId || device.productId != productId) {
        return false;
    }
    // With a serial the port is ignored, so the device still matches after moving to another port.
    if (!serial.empty()) {
        return device.serial == serial;
    }
    // A device that reports a serial is refused here even on the right port, since the chosen one
    // had none.
    return device.serial.empty() && device.portPath == portPath;
}

bool UsbDeviceChoice::isValid() const {
    if (!isUsbId(vendorId) || !isUsbId(productId)) {
        return false;
    }
    if (!isPlainText(serial) || !isPlainText(product) || !isPlainText(maker)) {
        return false;
    }
    // Mirrors what of() produces: no serial needs a well-formed port path, and a serial needs an
    // empty one.
    if (serial.empty()) {
        return isPortPath(portPath);
    }
    return portPath.empty();
}

std::string UsbDeviceChoice::name() const {
    return nameOf(product, vendorId, productId);
}

std::string UsbDeviceChoice::absentLabel() const {
    return name() + " (not connected)";
}

} // namespace brelt
