// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/SystemPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace brelt {

// Hint and text travel in one data object, so a clipboard manager never sees the secret without
// its hint. Without a clipboard nothing is written.
void SystemPasteboard::writeSecret(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return;
    }
    clipboard->clear();
    // The clipboard takes the data over.
    auto* data = new QMimeData();
    data->setData(QString::fromLatin1(concealedType), QByteArrayLiteral("secret"));
    data->setText(QString::fromStdString(text));
    clipboard->setMimeData(data);
}

} // namespace brelt
