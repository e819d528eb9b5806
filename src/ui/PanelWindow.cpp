// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelWindow.h"

#include "MenuBarContent.h"
#include "Style.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace brelt::ui {

PanelWindow::PanelWindow(std::shared_ptr<AppModel> model, Mode mode, std::function<void()> quit)
    : QWidget(nullptr, mode == Mode::popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window)
    , mode_(mode)
    , model_(std::move(model)) {
    setObjectName(QStringLiteral("panel"));
    setWindowTitle(QStringLiteral("Brelt"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content_ = new MenuBarContent(model_, std::move(quit), this);
    layout->addWidget(content_);
    if (mode_ == Mode::window) {
        closeNote_ = wrappingLabel(this, TextStyle::caption, Tone::secondary, "closeNote");
        closeNote_->setText(
            QStringLiteral("Brelt keeps guarding with this window closed. Start Brelt again to "
                           "bring it back."));
        closeNote_->setContentsMargins(MenuBarContent::margin, 0, MenuBarContent::margin,
                                       MenuBarContent::margin);
        closeNote_->setVisible(false);
        layout->addWidget(closeNote_);
    }
    // The content changes height with every change of the model; the window follows.
    subscription_ = model_->subscribe([this](AppProperty) { fit(); });
    fit();
}

void PanelWindow::fit() {
    if (QLayout* l = layout()) {
        l->activate();
    }
    adjustSize();
}

QPoint PanelWindow::placement(const QRect& anchor, const QSize& size, const QRect& screen) {
    // Below an icon in the upper half of the screen, above one in the lower half; centred on it.
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.center().y() < screen.center().y() ? anchor.top() + anchor.height() + 4
                                                      : anchor.top() - size.height() - 4;
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void PanelWindow::showNear(const QRect& anchor) {
    const QRect target = anchor.isValid() && !anchor.isEmpty() ? anchor : QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(target.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    fit();
    if (screen != nullptr) {
        move(placement(target, size(), screen->availableGeometry()));
    }
    show();
    raise();
    activateWindow();
}

void PanelWindow::toggleNear(const QRect& anchor) {
    if (isVisible()) {
        hide();
    } else {
        showNear(anchor);
    }
}

void PanelWindow::present() {
    if (mode_ == Mode::popup) {
        showNear(QRect());
        return;
    }
    fit();
    showNormal();
    raise();
    activateWindow();
}

void PanelWindow::closeEvent(QCloseEvent* event) {
    if (mode_ == Mode::window && !closeExplained_) {
        // Said once, here, where the owner is looking: the alarm goes on without its window.
        closeExplained_ = true;
        closeNote_->setVisible(true);
        fit();
        event->ignore();
        return;
    }
    event->ignore();
    hide();
}

void PanelWindow::hideEvent(QHideEvent* event) {
    content_->forgetTypedPasscodes();
    QWidget::hideEvent(event);
}

} // namespace brelt::ui
