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
    for (const QString& symbol : {disarmedSymbol, armedSymbol, firingSymbol}) {
        icons_.emplace(symbol, symbolIcon(symbol));
    }
    // shown_ is still empty here, so this first call sets the tray's icon whatever the state.
    sync();
    subscription_ = model_->subscribe([this](AppProperty property) {
        // The remaining seconds matter as well as the state, because the tooltip counts them down.
        if (property == AppProperty::state || property == AppProperty::graceRemaining) {
            sync();
        }
    });
}

QString MenuBarLabel::symbolName(const AppModel& model) {
    // Firing is tested first, so it wins over the armed symbol.
    if (model.isFiring()) {
        return firingSymbol;
    }
    if (model.isArmed()) {
        return armedSymbol;
    }
    return disarmedSymbol;
}

void MenuBarLabel::sync() {
    const QString symbol = symbolName(*model_);
    // A countdown tick leaves the symbol as it is, so it renews the tooltip without handing the
    // tray its icon again.
    if (symbol != shown_) {
        shown_ = symbol;
        tray_->setIcon(icons_.at(symbol));
    }
    tray_->setToolTip(QStringLiteral("Brelt — ") + MenuBarContent::statusText(*model_));
}

} // namespace brelt::ui
