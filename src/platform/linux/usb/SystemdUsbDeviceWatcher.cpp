// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/SystemdUsbDeviceWatcher.h"

#include "common/Utf8.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <systemd/sd-device.h>
#include <systemd/sd-event.h>

#include <algorithm>
#include <cstring>

namespace brelt {

namespace {

struct EnumeratorDeleter {
    void operator()(sd_device_enumerator* e) const { sd_device_enumerator_unref(e); }
};
using Enumerator = std::unique_ptr<sd_device_enumerator, EnumeratorDeleter>;

constexpr std::size_t longestText = 255;

std::string attribute(sd_device* device, const char* name) {
    const char* value = nullptr;
    if (sd_device_get_sysattr_value(device, name, &value) < 0 || value == nullptr) {
        return {};
    }
    return value;
}

// A device's own words, fit to show and to store: no control characters, valid UTF-8, trimmed, not too long.
std::string cleanText(std::string text) {
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (!isValidUtf8(text)) {
        std::replace_if(
            text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }, '?');
    }
    if (text.size() > longestText) {
        text.resize(longestText);
        // Never end in the middle of a character.
        while (!text.empty() && !isValidUtf8(text)) {
            text.pop_back();
        }
    }
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

constexpr const char* hubClass = "09";
// Classes that, on a port the firmware does not describe, mean a part of the laptop: a camera, a radio.
bool isBuiltInClass(const std::string& code) {
    return code == "0e" || code == "e0";
}

bool hasBuiltInInterface(sd_device* device) {
    sd_device_enumerator* raw = nullptr;
    if (sd_device_enumerator_new(&raw) < 0) {
        return false;
    }
    Enumerator children(raw);
    sd_device_enumerator_add_match_subsystem(raw, "usb", 1);
    sd_device_enumerator_add_match_parent(raw, device);
    for (sd_device* child = sd_device_enumerator_get_device_first(raw); child != nullptr;
         child = sd_device_enumerator_get_device_next(raw)) {
        if (isBuiltInClass(lower(attribute(child, "bInterfaceClass")))) {
            return true;
        }
    }
    return false;
}

} // namespace

void SystemdUsbDeviceWatcher::EventDeleter::operator()(sd_event* event) const {
    sd_event_unref(event);
}

void SystemdUsbDeviceWatcher::MonitorDeleter::operator()(sd_device_monitor* monitor) const {
    sd_device_monitor_unref(monitor);
}

SystemdUsbDeviceWatcher::SystemdUsbDeviceWatcher() {
    sd_event* event = nullptr;
    if (int r = sd_event_new(&event); r < 0) {
        qWarning("USB devices cannot be watched: no event loop (%s)", std::strerror(-r));
        return;
    }
    event_.reset(event);
    sd_device_monitor* monitor = nullptr;
    if (int r = sd_device_monitor_new(&monitor); r < 0) {
        qWarning("USB devices cannot be watched: udev's device monitor did not open (%s)", std::strerror(-r));
        return;
    }
    std::unique_ptr<sd_device_monitor, MonitorDeleter> owned(monitor);
    int r = sd_device_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device");
    if (r >= 0) {
        r = sd_device_monitor_attach_event(monitor, event);
    }
    if (r >= 0) {
        r = sd_device_monitor_start(monitor, &SystemdUsbDeviceWatcher::received, this);
    }
    if (r < 0) {
        qWarning("USB devices cannot be watched: udev's device monitor did not start (%s)",
                 std::strerror(-r));
        if (sd_device_monitor_get_event(monitor) != nullptr) {
            sd_device_monitor_detach_event(monitor);
        }
        return;
    }
    // Room for a burst (a dock with a dozen devices going at once): an overrun drops messages, and libsystemd
    // drops them silently. Beyond the system's own limit the kernel keeps its limit; the reconciliation below
    // covers what is lost anyway.
    if (int rb = sd_device_monitor_set_receive_buffer_size(monitor, receiveBufferBytes); rb < 0) {
        qWarning("USB devices: the monitor's buffer stays at its default (%s)", std::strerror(-rb));
    }
    monitor_ = std::move(owned);
    // The event loop's own descriptor is readable whenever a monitor message waits; Qt's loop watches it.
    notifier_ = std::make_unique<QSocketNotifier>(sd_event_get_fd(event), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { dispatch(); });
    // After the monitor started, so that nothing plugged in meanwhile goes unseen.
    connectedDevices();
    reconciler_ = std::make_unique<QTimer>();
    QObject::connect(reconciler_.get(), &QTimer::timeout, reconciler_.get(), [this] { reconcile(); });
    reconciler_->start(reconcileMs);
}

SystemdUsbDeviceWatcher::~SystemdUsbDeviceWatcher() {
    reconciler_.reset();
    notifier_.reset();
    if (monitor_) {
        sd_device_monitor_stop(monitor_.get());
        sd_device_monitor_detach_event(monitor_.get());
    }
    monitor_.reset();
}

std::optional<UsbDevice> SystemdUsbDeviceWatcher::describe(sd_device* device) {
    const char* devtype = nullptr;
    if (sd_device_get_devtype(device, &devtype) < 0 || devtype == nullptr ||
        std::strcmp(devtype, "usb_device") != 0) {
        return std::nullopt;
    }
    const std::string deviceClass = lower(attribute(device, "bDeviceClass"));
    if (deviceClass == hubClass) {
        return std::nullopt;
    }
    const std::string removable = attribute(device, "removable");
    if (removable == "fixed") {
        return std::nullopt;
    }
    if (removable != "removable" && (isBuiltInClass(deviceClass) || hasBuiltInInterface(device))) {
        return std::nullopt;
    }
    UsbDevice usb;
    usb.vendorId = lower(attribute(device, "idVendor"));
    usb.productId = lower(attribute(device, "idProduct"));
    if (!isUsbId(usb.vendorId) || !isUsbId(usb.productId)) {
        return std::nullopt;
    }
    const char* sysname = nullptr;
    if (sd_device_get_sysname(device, &sysname) < 0 || sysname == nullptr) {
        return std::nullopt;
    }
    usb.portPath = sysname;
    usb.serial = cleanText(attribute(device, "serial"));
    usb.product = cleanText(attribute(device, "product"));
    usb.maker = cleanText(attribute(device, "manufacturer"));
    return usb;
}

std::map<std::string, UsbDevice> SystemdUsbDeviceWatcher::listing() const {
    std::map<std::string, UsbDevice> devices;
    sd_device_enumerator* raw = nullptr;
    if (!monitor_ || sd_device_enumerator_new(&raw) < 0) {
        return devices;
    }
    Enumerator all(raw);
    sd_device_enumerator_add_match_subsystem(raw, "usb", 1);
    for (sd_device* device = sd_device_enumerator_get_device_first(raw); device != nullptr;
         device = sd_device_enumerator_get_device_next(raw)) {
        const char* syspath = nullptr;
        if (sd_device_get_syspath(device, &syspath) < 0 || syspath == nullptr) {
            continue;
        }
        if (auto usb = describe(device)) {
            devices.emplace(syspath, std::move(*usb));
        }
    }
    return devices;
}

void SystemdUsbDeviceWatcher::reconcile() {
    // What udev has said comes first; only then does a difference from sysfs mean something was lost.
    dispatch();
    const auto present = listing();
    std::map<std::string, UsbDevice> differing;
    for (const auto& [syspath, device] : known_) {
        const auto now = present.find(syspath);
        if (now == present.end() || !(now->second == device)) {
            differing.emplace(syspath, device);
        }
    }
    for (const auto& [syspath, device] : present) {
        if (!known_.contains(syspath)) {
            differing.emplace(syspath, device);
        }
    }
    // A difference seen twice in a row, two seconds apart, is no message still on its way from udev.
    std::map<std::string, UsbDevice> confirmed;
    for (const auto& [syspath, device] : differing) {
        if (const auto before = suspects_.find(syspath);
            before != suspects_.end() && before->second == device) {
            confirmed.emplace(syspath, device);
        }
    }
    suspects_ = std::move(differing);
    for (const auto& [syspath, device] : confirmed) {
        suspects_.erase(syspath);
        const auto was = known_.find(syspath);
        if (was != known_.end() && was->second == device) {
            qWarning("USB devices: a removal was not reported by udev (its messages were lost); found by "
                     "listing the devices again");
            known_.erase(was);
            tell(device, Change::removed);
        }
        const auto now = present.find(syspath);
        if (now != present.end() && !known_.contains(syspath)) {
            known_.emplace(syspath, now->second);
            tell(now->second, Change::added);
        }
    }
}

std::vector<UsbDevice> SystemdUsbDeviceWatcher::connectedDevices() const {
    std::vector<UsbDevice> devices;
    if (!monitor_) {
        return devices;
    }
    sd_device_enumerator* raw = nullptr;
    if (sd_device_enumerator_new(&raw) < 0) {
        return devices;
    }
    Enumerator all(raw);
    sd_device_enumerator_add_match_subsystem(raw, "usb", 1);
    for (sd_device* device = sd_device_enumerator_get_device_first(raw); device != nullptr;
         device = sd_device_enumerator_get_device_next(raw)) {
        if (auto usb = describe(device)) {
            const char* syspath = nullptr;
            // Only what udev has not spoken of yet: a port whose removal is still on its way keeps the device
            // that was there. Were the newcomer recorded now, the removal would be told as the newcomer's,
            // and a tether swapped for a decoy in its port would go unnoticed.
            if (sd_device_get_syspath(device, &syspath) >= 0 && syspath != nullptr) {
                known_.try_emplace(syspath, *usb);
            }
            devices.push_back(std::move(*usb));
        }
    }
    std::sort(devices.begin(), devices.end(), [](const UsbDevice& a, const UsbDevice& b) {
        return std::tie(a.portPath, a.vendorId, a.productId) < std::tie(b.portPath, b.vendorId, b.productId);
    });
    return devices;
}

UsbDeviceWatching::Subscription SystemdUsbDeviceWatcher::subscribe(OnChange callback) {
    auto shared = std::make_shared<OnChange>(std::move(callback));
    std::erase_if(subscribers_, [](const std::weak_ptr<OnChange>& s) { return s.expired(); });
    subscribers_.push_back(shared);
    return shared;
}

void SystemdUsbDeviceWatcher::dispatch() {
    // Everything that waits, without blocking: the monitor's messages and the loop's own bookkeeping.
    for (int i = 0; i < 64; ++i) {
        if (sd_event_run(event_.get(), 0) <= 0) {
            break;
        }
    }
}

int SystemdUsbDeviceWatcher::received(sd_device_monitor*, sd_device* device, void* self) {
    static_cast<SystemdUsbDeviceWatcher*>(self)->handle(device);
    return 0;
}

void SystemdUsbDeviceWatcher::handle(sd_device* device) {
    sd_device_action_t action = _SD_DEVICE_ACTION_INVALID;
    const char* syspath = nullptr;
    if (sd_device_get_action(device, &action) < 0 || sd_device_get_syspath(device, &syspath) < 0 ||
        syspath == nullptr) {
        return;
    }
    if (action == SD_DEVICE_ADD) {
        if (auto usb = describe(device)) {
            known_[syspath] = *usb;
            tell(*usb, Change::added);
        } else if (const auto it = known_.find(syspath); it != known_.end()) {
            // Pulled out again before its arrival was read: what a listing saw of it still counts.
            tell(it->second, Change::added);
        }
        return;
    }
    if (action == SD_DEVICE_REMOVE) {
        const auto it = known_.find(syspath);
        if (it == known_.end()) {
            return;
        }
        const UsbDevice gone = it->second;
        known_.erase(it);
        tell(gone, Change::removed);
    }
}

void SystemdUsbDeviceWatcher::tell(const UsbDevice& device, Change change) {
    // A copy: a subscriber may subscribe or drop its handle while being told.
    const auto subscribers = subscribers_;
    for (const auto& weak : subscribers) {
        if (auto callback = weak.lock()) {
            (*callback)(device, change);
        }
    }
}

} // namespace brelt
