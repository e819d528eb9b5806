// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/SpeakerChoice.h"

#include <algorithm>
#include <cctype>

namespace brelt::audio {

namespace {

// Picks the laptop's own speakers from a list of sinks by their listed properties alone, without
// asking the server. chooseSpeakers skips what isExternal rejects and tries three signs, the
// strongest first: port type, port wording, then the sink's form factor. Text is compared in lower
// case.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool mentions(const std::string& text, const char* word) {
    // Only the text is lowered, so `word` must be in lower case already.
    return lower(text).find(word) != std::string::npos;
}

bool isVideoPort(const PortListing& port) {
    return port.type == hdmiPortType || mentions(port.name, "hdmi") || mentions(port.description, "hdmi") ||
           mentions(port.name, "displayport") || mentions(port.description, "displayport");
}

bool saysSpeaker(const PortListing& port) {
    return mentions(port.name, "speaker") || mentions(port.description, "speaker");
}

} // namespace

bool isExternal(const SinkListing& sink) {
    if (sink.bus == "usb" || sink.bus == "bluetooth" || sink.api == "bluez" ||
        sink.name.starts_with("bluez")) {
        return true;
    }
    // HDMI outputs of the laptop's own sound card call themselves internal too.
    for (const char* word : {"hdmi", "displayport"}) {
        if (mentions(sink.name, word) || mentions(sink.description, word)) {
            return true;
        }
    }
    // all_of is true for an empty list, so without the first test a sink with no ports would count
    // as external.
    return !sink.ports.empty() && std::all_of(sink.ports.begin(), sink.ports.end(), isVideoPort);
}

std::optional<SpeakerChoice> chooseSpeakers(const std::vector<SinkListing>& sinks) {
    // The first match in list order wins.
    const auto byPort = [&sinks](auto&& isSpeaker) -> std::optional<SpeakerChoice> {
        for (const auto& sink : sinks) {
            if (isExternal(sink)) {
                continue;
            }
            for (const auto& port : sink.ports) {
                if (!isVideoPort(port) && isSpeaker(port)) {
                    return SpeakerChoice{sink.name, port.name};
                }
            }
        }
        return std::nullopt;
    };
    // Runs over all sinks before any wording counts: a typed port on the second sink beats one
    // merely called "Speaker" on the first.
    if (auto typed = byPort([](const PortListing& p) { return p.type == speakerPortType; })) {
        return typed;
    }
    if (auto named = byPort(saysSpeaker)) {
        return named;
    }
    for (const auto& sink : sinks) {
        if (!isExternal(sink) && sink.formFactor == "internal") {
            // No port is known here, so the choice names only the sink.
            return SpeakerChoice{sink.name, std::nullopt};
        }
    }
    return std::nullopt;
}

} // namespace brelt::audio
