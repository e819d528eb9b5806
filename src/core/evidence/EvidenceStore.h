// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Time.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brelt {

struct EvidenceItem {
    std::vector<std::uint8_t> jpeg;
    Timestamp capturedAt;
    std::string trigger; // the raw value of the trigger that fired
    bool operator==(const EvidenceItem&) const = default;
};

class EvidenceStoring {
public:
    virtual ~EvidenceStoring() = default;
    // The file written, or nothing when writing failed.
    virtual std::optional<std::filesystem::path> save(const EvidenceItem& item) = 0;
    // Newest first.
    virtual std::vector<std::filesystem::path> allItems() const = 0;
    // The newest photographs' bytes, newest first, at most `limit`; unreadable files are skipped.
    virtual std::vector<std::vector<std::uint8_t>> recentJPEGs(int limit) const = 0;
    virtual const std::filesystem::path& directoryURL() const = 0;
};

// Photographs as plain JPEG files in one folder, named by capture time in UTC and trigger
// (2025-01-31T22-05-09.123-motion.jpg) so that name order is time order. Only files ending exactly in ".jpg"
// count: they are listed, and the oldest beyond `keepingMostRecent` are deleted after each save.
class FileEvidenceStore final : public EvidenceStoring {
public:
    explicit FileEvidenceStore(std::optional<std::filesystem::path> directory = std::nullopt,
                               int keepingMostRecent = 40);

    // $XDG_DATA_HOME/Brelt/Evidence, or ~/.local/share/Brelt/Evidence.
    static std::filesystem::path defaultDirectory();
    static std::string fileName(const EvidenceItem& item);

    std::optional<std::filesystem::path> save(const EvidenceItem& item) override;
    std::vector<std::filesystem::path> allItems() const override;
    std::vector<std::vector<std::uint8_t>> recentJPEGs(int limit) const override;
    const std::filesystem::path& directoryURL() const override { return directory_; }
    int keepingMostRecent() const { return keepingMostRecent_; }

private:
    void prune() const;

    std::filesystem::path directory_;
    int keepingMostRecent_;
};

} // namespace brelt
