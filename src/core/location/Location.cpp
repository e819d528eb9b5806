// SPDX-License-Identifier: GPL-3.0-or-later
#include "location/Location.h"

#include "common/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <system_error>

namespace brelt {

// The limits are inclusive, so longitudes -180 and 180 both pass. Accuracy has no upper limit,
// which leaves isfinite to reject an infinite one.
bool LocationFix::isValid() const {
    return std::isfinite(latitude) && std::isfinite(longitude) && std::isfinite(accuracyMeters) &&
           latitude >= -90 && latitude <= 90 && longitude >= -180 && longitude <= 180 && accuracyMeters >= 0;
}

namespace location {

namespace {

// Fixed-point text that does not depend on LC_NUMERIC (a desktop in German writes "48,8584").
std::string fixed(double value, int decimals) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // Very large values do not fit: 1e300 in fixed notation needs over 300 characters, so it comes
    // out as "?".
    if (result.ec != std::errc()) {
        return "?";
    }
    std::string text(buf, result.ptr);
    // "-0.0000" is a position on the prime meridian, not west of it.
    if (text.find_first_not_of("-0.") == std::string::npos && text.front() == '-') {
        text.erase(0, 1);
    }
    return text;
}

// Precision falls as the distance grows: 850.4 gives "850 m", 1234 gives "1.2 km" and 12345 gives
// "12 km".
std::string distance(double meters) {
    if (meters < 1000) {
        return std::to_string(static_cast<long>(std::lround(meters))) + " m";
    }
    return fixed(meters / 1000, meters < 10000 ? 1 : 0) + " km";
}

// Control characters, and the invisible ones that reorder or break the text around them.
bool isUnsafe(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

} // namespace

// Haversine formula on a sphere, in metres; one degree of latitude comes to about 111195. The
// squared sines make the 180 degree meridian no special case: longitudes 179 and -179 count as two
// degrees apart.
double distanceMeters(const LocationFix& a, const LocationFix& b) {
    constexpr double earthRadius = 6371008.8;
    constexpr double radians = std::numbers::pi / 180;
    const double dLat = (b.latitude - a.latitude) * radians;
    const double dLon = (b.longitude - a.longitude) * radians;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(a.latitude * radians) *
                                                                   std::cos(b.latitude * radians) *
                                                                   std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can push the root just above 1 for points on opposite sides of the globe, and asin
    // would then return NaN.
    return 2 * earthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

std::string coordinates(const LocationFix& fix) {
    return fixed(fix.latitude, 4) + ", " + fixed(fix.longitude, 4);
}

std::string describe(const LocationFix& fix, const std::string& time) {
    return coordinates(fix) + " (within " + distance(fix.accuracyMeters) + ", " + time + ")";
}

// Five decimals are about one metre of latitude, against about eleven for the four in coordinates.
std::string mapURL(const LocationFix& fix) {
    const std::string lat = fixed(fix.latitude, 5);
    const std::string lon = fixed(fix.longitude, 5);
    return "https://www.openstreetmap.org/?mlat=" + lat + "&mlon=" + lon + "#map=17/" + lat + "/" + lon;
}

std::optional<std::string> printableNetworkName(const std::string& raw) {
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto lead = static_cast<unsigned char>(raw[i]);
        // The lead byte announces the length of the sequence. A stray continuation byte, or one
        // from 0xF8 up, gives 0.
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        const std::string_view one =
            length == 0 ? std::string_view() : std::string_view(raw).substr(i, length);
        // Only one byte is consumed, so decoding can pick up again at the next one. A name that
        // ends after E2 82 yields two bytes where three were announced, and each becomes its own
        // "?".
        if (length == 0 || one.size() != length || !isValidUtf8(one)) {
            out += '?';
            ++i;
            continue;
        }
        // The shift keeps the payload bits of the lead byte, 0x0F for length 3. E2 80 AE thus
        // decodes to 0x202E, which isUnsafe turns into "?".
        std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(one[k]) & 0x3F);
        }
        out += isUnsafe(cp) ? std::string("?") : std::string(one);
        i += length;
    }
    // Cutting comes before trimming, so a space left at the end by the cut is removed too. An
    // empty name, or one of spaces alone, gives nullopt.
    out = std::string(truncateUtf8(out, 32));
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::nullopt;
    }
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

} // namespace location

} // namespace brelt
