// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/DesktopFolderRevealer.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <sys/stat.h>

namespace brelt {

// Only a folder made here gets mode 0700; an existing one keeps its own. The file manager is asked
// even when making the folder failed.
void DesktopFolderRevealer::open(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (!ec) {
            ::chmod(folder.c_str(), 0700);
        }
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

} // namespace brelt
