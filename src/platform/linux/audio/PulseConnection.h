// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brelt::pulse {

struct Port {
    std::string name;
    std::string description;
    std::uint32_t type = 0;
};

struct Sink {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::string formFactor;
    std::string bus;
    std::string api;
    std::vector<Port> ports;
    std::string activePort;
    pa_cvolume volume{};
    bool muted = false;
    std::uint32_t rate = 0;
};

// A playback stream.
struct SinkInput {
    std::uint32_t index = 0;
    std::uint32_t sink = 0;
    std::string mediaName;
    std::string processId; // application.process.id
    std::uint8_t channels = 0;
};

// A short-lived, synchronous connection to the sound server on a private main loop, every wait bounded by one
// deadline. Owns its loop and context and tears both down when it goes.
class Connection {
public:
    explicit Connection(int timeoutMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    // The last failure, as a negative PulseAudio error code.
    std::int32_t error() const { return error_; }

    std::optional<std::string> defaultSinkName();
    std::vector<Sink> sinks();
    std::optional<Sink> sinkByName(const std::string& name);
    std::optional<Sink> sinkByIndex(std::uint32_t index);
    std::vector<SinkInput> sinkInputs();

    // 0 on success, else a negative PulseAudio error code.
    std::int32_t setDefaultSink(const std::string& name);
    std::int32_t setMute(std::uint32_t index, bool muted);
    std::int32_t setVolume(std::uint32_t index, const pa_cvolume& volume);
    std::int32_t setPort(std::uint32_t index, const std::string& port);
    std::int32_t moveSinkInput(std::uint32_t input, const std::string& sinkName);
    std::int32_t setSinkInputVolume(std::uint32_t input, const pa_cvolume& volume);
    std::int32_t setSinkInputMute(std::uint32_t input, bool muted);

private:
    bool waitFor(const std::function<bool()>& done);
    bool complete(pa_operation* operation);
    std::int32_t
    runSuccessOperation(const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start);
    void noteError();

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    bool connected_ = false;
    std::int32_t error_ = 0;
};

} // namespace brelt::pulse
