// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/FrameReader.h"

#include "common/ProcessIdentity.h"
#include "common/TrustedModule.h"
#include "desktop/SystemJournal.h"

#include <syslog.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace brelt {

namespace {

using Make = FrameReader* (*)();

// A failure is logged here and comes back as null, which makeOpenCvReader remembers.
Make loadModule() {
    const std::filesystem::path file =
        moduleFolder(ownProgram(), BRELT_BUILD_FOLDER, BRELT_INSTALLED_MODULE_FOLDER) / "brelt-video.so";
    // Never unloaded: readers made from it may live as long as the process.
    std::string problem;
    auto make = reinterpret_cast<Make>(loadTrustedSymbol(file, "brelt_make_video_reader", problem));
    if (make == nullptr) {
        writeJournal(LOG_WARNING, "camera", "The camera's video module was not loaded: " + problem + ".");
    }
    return make;
}

} // namespace

std::optional<GrayscaleFrame> processGrabbed(FrameReader& reader, CapturePipeline& pipeline, RawFrame& raw,
                                             cv::Mat& bgr, Timestamp now) {
    // The reader's answer tells which of the two arguments it filled, and just that one is passed
    // on. Raw data belongs to the reader, so it is processed before the next grab.
    switch (reader.retrieve(raw, bgr)) {
    case FrameReader::Retrieved::raw:
        return pipeline.process(raw, now);
    case FrameReader::Retrieved::bgr:
        return pipeline.process(bgr, now);
    case FrameReader::Retrieved::none:
        break;
    }
    return std::nullopt;
}

std::unique_ptr<FrameReader> makeOpenCvReader() {
    // Threads asking together wait for a single load. A failed load is not tried again: later
    // calls return nothing, without another journal entry.
    static std::once_flag once;
    static Make make = nullptr;
    std::call_once(once, [] { make = loadModule(); });
    // The module is shared, but each call makes a separate reader, owned by the caller.
    return make != nullptr ? std::unique_ptr<FrameReader>(make()) : nullptr;
}

} // namespace brelt
