// SPDX-License-Identifier: GPL-3.0-or-later
#include "evidence/EvidenceStore.h"

#include "common/AtomicFile.h"
#include "common/XdgPaths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace brelt {

namespace fs = std::filesystem;

namespace {

// Makes every missing folder on the way private to the owner: who else uses the computer need not learn when
// the alarm went off.
void createPrivately(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || fs::exists(folder, ec)) {
        return;
    }
    createPrivately(folder.parent_path());
    if (fs::create_directory(folder, ec)) {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
}

} // namespace

FileEvidenceStore::FileEvidenceStore(std::optional<fs::path> directory, int keepingMostRecent)
    : directory_(directory ? std::move(*directory) : defaultDirectory())
    , keepingMostRecent_(std::max(keepingMostRecent, 1)) {
    createPrivately(directory_);
    std::error_code ec;
    if (!directory && fs::is_directory(directory_, ec) && !fs::is_symlink(directory_, ec)) {
        // Our own folder, made by an earlier version with the default mode: tighten it.
        fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
}

fs::path FileEvidenceStore::defaultDirectory() {
    return xdgDirectory("XDG_DATA_HOME", fs::path(".local") / "share") / "Brelt" / "Evidence";
}

std::string FileEvidenceStore::fileName(const EvidenceItem& item) {
    using namespace std::chrono;
    // Whole milliseconds, rounded down, so a photograph never claims a later moment than it was taken.
    const auto ms = floor<milliseconds>(item.capturedAt.time_since_epoch());
    const auto secs = floor<seconds>(ms);
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((ms - secs).count()));
    return std::string(stamp) + "-" + item.trigger + ".jpg";
}

std::optional<fs::path> FileEvidenceStore::save(const EvidenceItem& item) {
    const fs::path file = directory_ / fileName(item);
    // Photographs of whoever is at the computer are private: readable by the owner only.
    if (writeFileAtomically(file, item.jpeg, 0600)) {
        return std::nullopt;
    }
    prune();
    return file;
}

void FileEvidenceStore::prune() const {
    const auto items = allItems();
    for (std::size_t i = static_cast<std::size_t>(keepingMostRecent_); i < items.size(); ++i) {
        std::error_code ec;
        fs::remove(items[i], ec);
    }
}

std::vector<fs::path> FileEvidenceStore::allItems() const {
    std::vector<fs::path> items;
    std::error_code ec;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".jpg") {
            items.push_back(it->path());
        }
    }
    std::sort(items.begin(), items.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() > b.filename().string();
    });
    return items;
}

std::vector<std::vector<std::uint8_t>> FileEvidenceStore::recentJPEGs(int limit) const {
    std::vector<std::vector<std::uint8_t>> photographs;
    if (limit <= 0) {
        return photographs;
    }
    const auto items = allItems();
    const std::size_t count = std::min(items.size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < count; ++i) {
        if (auto bytes = readWholeFile(items[i])) {
            photographs.push_back(std::move(*bytes));
        }
    }
    return photographs;
}

} // namespace brelt
