// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/JsonFilePreferences.h"

#include "common/AtomicFile.h"
#include "common/XdgPaths.h"
#include "settings/Limits.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace brelt {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Keeps settings in one JSON object on disk without caching it: each getter reads the file again,
// and each setter goes through write(), which loads the object, changes one key and replaces the
// file, so the other keys survive. Numbers are brought into range both when stored and when read,
// because the file can be edited by hand. Content that can't be used reads as empty, and is moved
// aside before anything is written in its place.
enum class FileState { absent, valid, corrupt };

// The object stays empty unless the state is valid, so getters look keys up without testing the
// state and fall back to their defaults. Only write() has to tell absent from corrupt.
struct Loaded {
    FileState state = FileState::absent;
    json object = json::object();
};

Loaded load(const fs::path& file) {
    Loaded loaded;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        return loaded;
    }
    const auto bytes = readWholeFile(file);
    if (!bytes) {
        // There but unreadable (a folder in its place, no permission): never overwrite it.
        loaded.state = FileState::corrupt;
        return loaded;
    }
    // Parse errors come back as a discarded value instead of an exception. Valid JSON that is not
    // an object, such as a list, counts as corrupt too, as it has no keys to read or set. An empty
    // file does not parse either.
    json parsed = json::parse(bytes->begin(), bytes->end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        loaded.state = FileState::corrupt;
        return loaded;
    }
    loaded.state = FileState::valid;
    loaded.object = std::move(parsed);
    return loaded;
}

double clamp(double value, double low, double high) {
    // NaN and anything at or below the floor take the floor, so a stored value is always in range.
    if (!(value > low)) {
        return low;
    }
    // Infinity ends here and becomes the upper limit.
    return value > high ? high : value;
}

// The stamp is 16 characters and a terminator, well inside the buffer, and has no colons or spaces
// to trouble a file name.
std::string utcStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
    return buffer;
}

// Moves a corrupt file out of the way under a name that is not taken yet.
std::error_code keepAside(const fs::path& file) {
    const std::string base = file.string() + ".corrupt-" + utcStamp();
    fs::path aside = base;
    std::error_code ec;
    // A rename would replace an existing file, so taken names are skipped: the plain stamp first,
    // then "-1", "-2" and so on for files set aside within the same second.
    for (int n = 1; fs::exists(aside, ec); ++n) {
        aside = base + "-" + std::to_string(n);
    }
    fs::rename(file, aside, ec);
    return ec;
}

} // namespace

JsonFilePreferences::JsonFilePreferences(fs::path file)
    : file_(std::move(file)) {}

fs::path JsonFilePreferences::defaultPath() {
    return xdgDirectory("XDG_CONFIG_HOME", ".config") / "brelt" / "preferences.json";
}

bool JsonFilePreferences::isEnabled(const std::string& identifier, bool defaultValue) const {
    const Loaded loaded = load(file_);
    const auto it = loaded.object.find("enabled." + identifier);
    if (it == loaded.object.end()) {
        return defaultValue;
    }
    if (it->is_boolean()) {
        return it->get<bool>();
    }
    // Numbers are accepted as switches: 0 is off, anything else on. Other kinds, such as the
    // string "true", give the default.
    if (it->is_number()) {
        return it->get<double>() != 0;
    }
    return defaultValue;
}

// Whole and fractional numbers both count; a boolean, a string or null is treated like a missing
// key.
std::optional<double> JsonFilePreferences::readNumber(const char* key) const {
    const Loaded loaded = load(file_);
    const auto it = loaded.object.find(key);
    if (it == loaded.object.end() || !it->is_number()) {
        return std::nullopt;
    }
    return it->get<double>();
}

// The template is defined here, so it can only be used with types that this source file itself
// passes.
template <class Value>
void JsonFilePreferences::write(const std::string& key, Value value) {
    Loaded loaded = load(file_);
    std::error_code ec;
    // The folder may not exist before the first save. Its error is not kept; lastWriteError_ takes
    // the result of the file write below.
    fs::create_directories(file_.parent_path(), ec);
    if (loaded.state == FileState::corrupt) {
        // Never overwrite what could not be kept aside: losing this one setting is the smaller harm.
        if (auto aside = keepAside(file_)) {
            lastWriteError_ = aside;
            return;
        }
    }
    // After a corrupt file the object is empty, so the new file holds this key alone and the other
    // settings return to their defaults.
    loaded.object[key] = value;
    // A successful write clears an earlier error. Strings must be UTF-8, or dump() throws before
    // the file is touched.
    lastWriteError_ = writeFileAtomically(file_, loaded.object.dump(2) + "\n");
}

void JsonFilePreferences::setEnabled(bool value, const std::string& identifier) {
    write("enabled." + identifier, value);
}

double JsonFilePreferences::graceSeconds() const {
    const auto v = readNumber("graceSeconds");
    // A missing value gives the default, but one out of range gives the nearest limit.
    return v ? clamp(*v, GraceLimits::minimum, GraceLimits::maximum) : GraceLimits::defaultValue;
}

void JsonFilePreferences::setGraceSeconds(double seconds) {
    // Clamping also keeps NaN out of the file: JSON has no such number, and it would be stored as
    // null.
    write("graceSeconds", clamp(seconds, GraceLimits::minimum, GraceLimits::maximum));
}

int JsonFilePreferences::silenceMinutes() const {
    const auto v = readNumber("silenceMinutes");
    // The same check runs in the setter, so a value changed in the file meets the same rule as one
    // set by the program.
    return v ? SilenceDelay::checked(*v) : SilenceDelay::defaultValue;
}

void JsonFilePreferences::setSilenceMinutes(int minutes) {
    write("silenceMinutes", SilenceDelay::checked(minutes));
}

double JsonFilePreferences::lidHoldSeconds() const {
    const auto v = readNumber("lidHoldSeconds");
    return v ? clamp(*v, LidHoldLimits::minimum, LidHoldLimits::maximum) : LidHoldLimits::defaultValue;
}

void JsonFilePreferences::setLidHoldSeconds(double seconds) {
    write("lidHoldSeconds", clamp(seconds, LidHoldLimits::minimum, LidHoldLimits::maximum));
}

double JsonFilePreferences::motionThreshold() const {
    const auto v = readNumber("motionThreshold");
    return v ? clamp(*v, MotionSensitivity::minimum, MotionSensitivity::maximum)
             : MotionSensitivity::defaultValue;
}

void JsonFilePreferences::setMotionThreshold(double threshold) {
    write("motionThreshold", clamp(threshold, MotionSensitivity::minimum, MotionSensitivity::maximum));
}

std::optional<UsbDeviceChoice> JsonFilePreferences::usbDevice() const {
    const Loaded loaded = load(file_);
    const auto it = loaded.object.find("usbDevice");
    if (it == loaded.object.end() || !it->is_object()) {
        return std::nullopt;
    }
    // A missing field becomes an empty string, while one of the wrong type gives nothing and
    // rejects the whole choice: no "serial" is fine, "serial": 5 is not. The lambda refers into
    // loaded, which must outlive it.
    const auto field = [&it](const char* key) -> std::optional<std::string> {
        const auto value = it->find(key);
        if (value == it->end()) {
            return std::string();
        }
        if (!value->is_string()) {
            return std::nullopt;
        }
        return value->get<std::string>();
    };
    const auto vendor = field("vendor");
    const auto product = field("product");
    const auto serial = field("serial");
    const auto port = field("port");
    const auto name = field("name");
    const auto maker = field("maker");
    if (!vendor || !product || !serial || !port || !name || !maker) {
        return std::nullopt;
    }
    // The order follows the struct's fields. In the file "product" is the product's id and "name"
    // its readable name.
    UsbDeviceChoice choice{*vendor, *product, *serial, *port, *name, *maker};
    if (!choice.isValid()) {
        return std::nullopt;
    }
    return choice;
}

void JsonFilePreferences::setUsbDevice(const std::optional<UsbDeviceChoice>& choice) {
    if (!choice) {
        // The key stays with a null value, which usbDevice() reads as no choice because it is not
        // an object.
        write("usbDevice", nullptr);
        return;
    }
    json stored = json::object();
    stored["vendor"] = choice->vendorId;
    stored["product"] = choice->productId;
    // An empty serial or port is left out and reads back as an empty string, so the choice
    // survives the round trip.
    if (!choice->serial.empty()) {
        stored["serial"] = choice->serial;
    }
    if (!choice->portPath.empty()) {
        stored["port"] = choice->portPath;
    }
    stored["name"] = choice->product;
    stored["maker"] = choice->maker;
    write("usbDevice", stored);
}

// An empty string is returned as a value; only a missing key or another type gives nothing.
std::optional<std::string> JsonFilePreferences::text(const std::string& key) const {
    const Loaded loaded = load(file_);
    const auto it = loaded.object.find(key);
    if (it == loaded.object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace brelt
