// SPDX-License-Identifier: GPL-3.0-or-later
// make-moved-clips [--still <seconds>] [--moving <seconds>] <folder> <clip>…: for each still clip, writes to
// <folder> the clip as the camera would see it left alone (<name>.still.avi) and with each synthetic camera
// path after <seconds> of stillness (<name>.<path>.avi; 2 s unless given, then 4 s of movement), 15 frames a
// second at 320 × 240 in Motion-JPEG, and a labels.tsv that scripts/motion-eval-folder reads. The same clips
// are what the tests build in memory.
#include "CameraPaths.h"

#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: make-moved-clips [--still <seconds>] [--moving <seconds>] <folder> <still clip>…\n");
    return 2;
}

// Writes the frames at 15 a second; false when the file cannot be written.
bool write(const std::vector<cv::Mat>& frames, const std::string& out) {
    cv::VideoWriter writer(out, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15, cv::Size(320, 240));
    if (!writer.isOpened()) {
        return false;
    }
    for (const cv::Mat& frame : frames) {
        writer.write(frame);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    double stillSeconds = 2;
    double movingSeconds = 4;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--still" || arg == "--moving") && i + 1 < argc) {
            char* end = nullptr;
            const double seconds = std::strtod(argv[++i], &end);
            // Stillness may be left out; movement may not.
            if (end == argv[i] || *end != '\0' || !(seconds > 0 || (arg == "--still" && seconds == 0))) {
                return usage();
            }
            (arg == "--still" ? stillSeconds : movingSeconds) = seconds;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            args.push_back(arg);
        }
    }
    if (args.size() < 2) {
        return usage();
    }
    const std::filesystem::path folder = args[0];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream labels(folder / "labels.tsv");
    if (!labels) {
        std::fprintf(stderr, "make-moved-clips: cannot write %s\n", (folder / "labels.tsv").c_str());
        return 1;
    }
    labels << "# clip\tlabel (made by make-moved-clips: moved after " << stillSeconds << " s of stillness)\n";
    int status = 0;
    for (std::size_t c = 1; c < args.size(); ++c) {
        const std::string stem = std::filesystem::path(args[c]).stem().string();
        auto still = brelt::cameraClip(args[c], nullptr, stillSeconds, movingSeconds);
        if (!still) {
            std::fprintf(stderr, "make-moved-clips: cannot read %s\n", args[c].c_str());
            status = 1;
            continue;
        }
        std::vector<std::pair<std::string, std::string>> made;
        if (write(*still, (folder / (stem + ".still.avi")).string())) {
            made.emplace_back(stem + ".still.avi", "still");
        }
        for (const auto& path : brelt::cameraPaths()) {
            const std::string name = stem + "." + path.name + ".avi";
            const auto moved = brelt::cameraClip(args[c], &path, stillSeconds, movingSeconds);
            if (moved && write(*moved, (folder / name).string())) {
                made.emplace_back(name, "moved");
            }
        }
        if (made.size() != 1 + brelt::cameraPaths().size()) {
            std::fprintf(stderr, "make-moved-clips: cannot write the clips of %s in %s\n", args[c].c_str(),
                         folder.c_str());
            status = 1;
        }
        for (const auto& [name, label] : made) {
            labels << name << '\t' << label << '\n';
            std::printf("%s\n", (folder / name).c_str());
        }
    }
    return status;
}
