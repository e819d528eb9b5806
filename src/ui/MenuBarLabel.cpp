// SPDX-License-Identifier: GPL-3.0-or-later
#include "MenuBarLabel.h"

#include "Icons.h"
#include "MenuBarContent.h"

#include <QSystemTrayIcon>

namespace brelt::ui {

MenuBarLabel::MenuBarLabel(std::shared_ptr<AppModel> model, QSystemTrayIcon* tray, QObject* parent)
    : QObject(parent)
    , model_(std::move(model))
    , tray_(tray) {
    sync();
    subscription_ = model_->subscribe([this](AppProperty property) {
        if (property == AppProperty::state || property == AppProperty::graceRemaining) {
            sync();
        }
    });
}

QString MenuBarLabel::symbolName(const AppModel& model) {
    if (model.isFiring()) {
        return QStringLiteral("bell.badge.fill");
    }
    if (model.isArmed()) {
        return QStringLiteral("lock.shield.fill");
    }
    return disarmedSymbol;
}

void MenuBarLabel::sync() {
    const QString symbol = symbolName(*model_);
    if (symbol != shown_) {
        shown_ = symbol;
        tray_->setIcon(symbolIcon(symbol));
    }
    tray_->setToolTip(QStringLiteral("Brelt — ") + MenuBarContent::statusText(*model_));
}

} // namespace brelt::ui
