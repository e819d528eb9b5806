// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelt::audio {

// What the sound server says about one output and its ports, as far as choosing the laptop's speakers goes.
struct PortListing {
    std::string name;
    std::string description;
    std::uint32_t type = 0; // the server's port type (2 = speaker, 10 = HDMI); 0 when it does not say
    bool operator==(const PortListing&) const = default;
};

struct SinkListing {
    std::string name;
    std::string description;
    std::string formFactor; // device.form_factor
    std::string bus;        // device.bus
    std::string api;        // device.api
    std::vector<PortListing> ports;
    std::string activePort;
    bool operator==(const SinkListing&) const = default;
};

// The laptop's own speakers: an output and, when the output has ports, the speaker port to select on it.
struct SpeakerChoice {
    std::string sink;
    std::optional<std::string> port;
    bool operator==(const SpeakerChoice&) const = default;
};

inline constexpr std::uint32_t speakerPortType = 2;
inline constexpr std::uint32_t hdmiPortType = 10;

// Never an HDMI/DisplayPort, USB or Bluetooth output. Among the others: a port whose type is speaker, else a
// port whose name or description says speaker, else an output that calls itself internal (its ports left as
// they are). Nothing when none qualifies.
std::optional<SpeakerChoice> chooseSpeakers(const std::vector<SinkListing>& sinks);

// An output that cannot be the laptop's speakers: a monitor's, a USB device's or a Bluetooth one.
bool isExternal(const SinkListing& sink);

} // namespace brelt::audio
