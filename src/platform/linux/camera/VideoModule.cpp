// SPDX-License-Identifier: GPL-3.0-or-later
// The loadable module's one entry point: OpenCV's video reading, made on request.
#include "camera/VideoReader.h"

extern "C" __attribute__((visibility("default"))) brelt::FrameReader* brelt_make_video_reader() {
    return new brelt::VideoReader(); // the caller owns it at once (a unique_ptr)
}
