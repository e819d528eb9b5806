// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>

namespace brelt::pulse {

namespace {

// Wraps PulseAudio's asynchronous calls as blocking ones. A request starts an operation,
// complete() turns the main loop through waitFor() until it is over, and the callbacks run inside
// that loop on the caller's own thread, so no lock is needed. They fill a query block on the
// calling method's stack, from which the result is returned. Connecting and all later requests
// share one deadline, set at construction. After a failed connection, queries return empty and
// setters return the stored error.
std::string property(const pa_proplist* properties, const char* key) {
    const char* value = pa_proplist_gets(properties, key);
    return value != nullptr ? value : "";
}

// Copies everything, because the server's structure is valid only during the callback. Null
// strings become empty ones, as std::string must not be built from null.
Sink toSink(const pa_sink_info* info) {
    Sink sink;
    sink.index = info->index;
    sink.name = info->name != nullptr ? info->name : "";
    sink.description = info->description != nullptr ? info->description : "";
    sink.formFactor = property(info->proplist, "device.form_factor");
    sink.bus = property(info->proplist, "device.bus");
    sink.api = property(info->proplist, "device.api");
    for (std::uint32_t i = 0; i < info->n_ports; ++i) {
        const pa_sink_port_info* port = info->ports[i];
        sink.ports.push_back(Port{port->name != nullptr ? port->name : "",
                                  port->description != nullptr ? port->description : "", port->type});
    }
    // A sink without ports has no active port; the name then stays empty.
    if (info->active_port != nullptr && info->active_port->name != nullptr) {
        sink.activePort = info->active_port->name;
    }
    sink.volume = info->volume;
    sink.muted = info->mute != 0;
    sink.rate = info->sample_spec.rate;
    return sink;
}

struct SinkQuery {
    std::vector<Sink> sinks;
    bool done = false;
};

// Serves both the full list and single lookups. An unknown name or index arrives as a nonzero eol
// with no sink before it, so the list stays empty, and that is how the lookups recognise it.
void collectSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* query = static_cast<SinkQuery*>(userdata);
    if (eol != 0) {
        query->done = true;
        return;
    }
    if (info != nullptr) {
        query->sinks.push_back(toSink(info));
    }
}

} // namespace

// The clock starts here: with 2000, a connect that takes 300 ms leaves 1700 ms for all later
// requests together. Failure does not throw; it leaves connected_ false and error_ set.
Connection::Connection(int timeoutMs)
    : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) {
        // There is no context yet to ask for an error, so the code is fixed.
        error_ = -PA_ERR_INTERNAL;
        return;
    }
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Brelt");
    if (context_ == nullptr) {
        error_ = -PA_ERR_INTERNAL;
        return;
    }
    // Never start a server of our own: the owner's session decides which sound server runs.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        noteError();
        return;
    }
    const bool ready = waitFor([this] {
        const auto state = pa_context_get_state(context_);
        // Stops on failure as well as on success, so a refused connection does not use up the
        // deadline. The state is therefore checked again afterwards.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    connected_ = ready && pa_context_get_state(context_) == PA_CONTEXT_READY;
    if (!connected_) {
        noteError();
        if (error_ == 0) {
            error_ = -PA_ERR_TIMEOUT;
        }
    }
}

Connection::~Connection() {
    if (context_ != nullptr) {
        // The context runs on the loop's API, so it has to go before the loop. Either may be null
        // after an early return from the constructor.
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) {
        pa_mainloop_free(loop_);
    }
}

void Connection::noteError() {
    const int e = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_INTERNAL;
    // Negated, so "no such entity" (5) is stored as -5. The fallback keeps a noted failure from
    // being stored as 0, which means success to callers.
    error_ = -(e != 0 ? e : PA_ERR_UNKNOWN);
}

// The condition is tested before the clock, so one that already holds succeeds even after the
// deadline.
bool Connection::waitFor(const std::function<bool()>& done) {
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline_ - std::chrono::steady_clock::now());
        // Also keeps a negative timeout from reaching the loop, which would take it as "wait for
        // ever".
        if (left.count() <= 0) {
            return false;
        }
        // One turn of the loop, with the timeout in microseconds. Dispatch is where callbacks run;
        // a turn may bring something unrelated, so the condition is tested again.
        if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
            pa_mainloop_dispatch(loop_) < 0) {
            return false;
        }
    }
    return true;
}

// Takes over the operation's reference. True means only that the operation is no longer running:
// one cancelled by a lost connection counts too, so callers must look at what their callback
// stored.
bool Connection::complete(pa_operation* operation) {
    if (operation == nullptr) {
        noteError();
        return false;
    }
    const bool finished = waitFor([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!finished) {
        // Once cancelled, the callback is not called any more. Without this, a late answer would
        // write into the caller's query block after its stack frame is gone.
        pa_operation_cancel(operation);
        error_ = -PA_ERR_TIMEOUT;
    }
    pa_operation_unref(operation);
    return finished;
}

// Shared by the setters: `start` gets the callback and its data and returns the operation. A
// success does not clear error_, so judge a setter by its return value and not by error().
std::int32_t
Connection::runSuccessOperation(const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start) {
    if (!connected_) {
        return error_ != 0 ? error_ : -PA_ERR_CONNECTIONREFUSED;
    }
    struct Outcome {
        bool done = false;
        bool success = false;
    } outcome;
    auto callback = [](pa_context*, int success, void* userdata) {
        auto* o = static_cast<Outcome*>(userdata);
        o->done = true;
        o->success = success != 0;
    };
    if (!complete(start(callback, &outcome))) {
        return error_;
    }
    // Also reached when the operation ended without its callback, since success starts out false.
    if (!outcome.success) {
        noteError();
        return error_;
    }
    return 0;
}

// Empty when the request fails and equally when the server names no default.
std::optional<std::string> Connection::defaultSinkName() {
    if (!connected_) {
        return std::nullopt;
    }
    struct Query {
        std::optional<std::string> name;
    } query;
    auto callback = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        if (info != nullptr && info->default_sink_name != nullptr) {
            q->name = info->default_sink_name;
        }
    };
    if (!complete(pa_context_get_server_info(context_, callback, &query))) {
        return std::nullopt;
    }
    return query.name;
}

std::vector<Sink> Connection::sinks() {
    if (!connected_) {
        return {};
    }
    SinkQuery query;
    // The result is not checked: whatever arrived before the deadline is returned. An empty or
    // short list is therefore no proof that there are no other sinks.
    complete(pa_context_get_sink_info_list(context_, collectSink, &query));
    return query.sinks;
}

std::optional<Sink> Connection::sinkByName(const std::string& name) {
    if (!connected_) {
        return std::nullopt;
    }
    SinkQuery query;
    if (!complete(pa_context_get_sink_info_by_name(context_, name.c_str(), collectSink, &query)) ||
        query.sinks.empty()) {
        noteError();
        return std::nullopt;
    }
    return query.sinks.front();
}

std::optional<Sink> Connection::sinkByIndex(std::uint32_t index) {
    if (!connected_) {
        return std::nullopt;
    }
    SinkQuery query;
    if (!complete(pa_context_get_sink_info_by_index(context_, index, collectSink, &query)) ||
        query.sinks.empty()) {
        noteError();
        return std::nullopt;
    }
    return query.sinks.front();
}

std::vector<SinkInput> Connection::sinkInputs() {
    if (!connected_) {
        return {};
    }
    struct Query {
        std::vector<SinkInput> inputs;
    } query;
    auto callback = [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
        // The end marker needs no note, because complete() watches the operation's own state.
        if (eol != 0 || info == nullptr) {
            return;
        }
        SinkInput input;
        input.index = info->index;
        // The index of the sink it plays on, comparable with Sink::index.
        input.sink = info->sink;
        input.mediaName = property(info->proplist, "media.name");
        input.processId = property(info->proplist, "application.process.id");
        input.channels = info->channel_map.channels;
        static_cast<Query*>(userdata)->inputs.push_back(std::move(input));
    };
    complete(pa_context_get_sink_input_info_list(context_, callback, &query));
    return query.inputs;
}

std::int32_t Connection::setPort(std::uint32_t index, const std::string& port) {
    // Capturing by reference is fine here, as the function is called before runSuccessOperation
    // returns.
    return runSuccessOperation([&](pa_context_success_cb_t cb, void* ud) {
        return pa_context_set_sink_port_by_index(context_, index, port.c_str(), cb, ud);
    });
}

std::int32_t Connection::moveSinkInput(std::uint32_t input, const std::string& sinkName) {
    return runSuccessOperation([&](pa_context_success_cb_t cb, void* ud) {
        return pa_context_move_sink_input_by_name(context_, input, sinkName.c_str(), cb, ud);
    });
}

// `input` is a SinkInput index. Streams and sinks are numbered separately, so a sink's index here
// would address some unrelated stream.
std::int32_t Connection::setSinkInputVolume(std::uint32_t input, const pa_cvolume& volume) {
    return runSuccessOperation([&](pa_context_success_cb_t cb, void* ud) {
        return pa_context_set_sink_input_volume(context_, input, &volume, cb, ud);
    });
}

std::int32_t Connection::setSinkInputMute(std::uint32_t input, bool muted) {
    return runSuccessOperation([&](pa_context_success_cb_t cb, void* ud) {
        return pa_context_set_sink_input_mute(context_, input, muted ? 1 : 0, cb, ud);
    });
}

std::int32_t Connection::setDefaultSink(const std::string& name) {
    return runSuccessOperation([&](pa_context_success_cb_t cb, void* ud) {
        return pa_context_set_default_sink(context_, name.c_str(), cb, ud);
    });
}

std::int32_t Connection::setMute(std::uint32_t index, bool muted) {
    return runSuccessOperation([&](pa_context_success_cb_t cb, void* ud) {
        return pa_context_set_sink_mute_by_index(context_, index, muted ? 1 : 0, cb, ud);
    });
}

// Takes a Sink index, unlike setSinkInputVolume.
std::int32_t Connection::setVolume(std::uint32_t index, const pa_cvolume& volume) {
    return runSuccessOperation([&](pa_context_success_cb_t cb, void* ud) {
        return pa_context_set_sink_volume_by_index(context_, index, &volume, cb, ud);
    });
}

} // namespace brelt::pulse
