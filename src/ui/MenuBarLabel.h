// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AppModel.h"
#include "Icons.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QSystemTrayIcon;

namespace brelt::ui {

// The tray icon: one symbol by state, and the status line as its tooltip.
class MenuBarLabel final : public QObject {
public:
    MenuBarLabel(std::shared_ptr<AppModel> model, QSystemTrayIcon* tray, QObject* parent = nullptr);

    // "bell.badge.fill" while firing, "lock.shield.fill" while armed or counting down, else "lock.shield".
    static QString symbolName(const AppModel& model);
    // What the icon shows while nothing is armed, and before the model is there.
    static inline const QString disarmedSymbol = disarmedSymbolName;
    static inline const QString armedSymbol = QStringLiteral("lock.shield.fill");
    static inline const QString firingSymbol = QStringLiteral("bell.badge.fill");
    const QString& shownSymbol() const { return shown_; }

private:
    void sync();

    std::shared_ptr<AppModel> model_;
    QSystemTrayIcon* tray_;
    // Each symbol drawn once, here: a change of state (the alarm firing above all) only swaps pictures, and
    // leaves the moment to the siren.
    std::map<QString, QIcon> icons_;
    QString shown_;
    AppModel::Subscription subscription_;
};

} // namespace brelt::ui
