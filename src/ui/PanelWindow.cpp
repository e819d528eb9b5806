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

#include <algorithm>
#include <iterator>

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
    if (fitting_) {
        return;
    }
    fitting_ = true;
    if (QLayout* l = layout()) {
        l->activate();
    }
    adjustSize();
    if (anchor_ && mode_ == Mode::popup) {
        QScreen* screen = QGuiApplication::screenAt(anchor_->center());
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        if (screen != nullptr) {
            move(placement(*anchor_, size(), screen->availableGeometry()));
        }
    }
    fitting_ = false;
}

bool PanelWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // A row that came or went inside (the settings opening or closing, a message) changes the height the
    // content asks for; the window follows at once, also when the model did not change.
    if (event->type() == QEvent::LayoutRequest) {
        fit();
    }
    return handled;
}

PanelWindow::Edge PanelWindow::trayEdge(const QRect& anchor, const QRect& screen) {
    const QPoint c = anchor.center();
    const std::pair<int, Edge> outside[] = {
        {c.y() - screen.top(), Edge::top},
        {screen.bottom() - c.y(), Edge::bottom},
        {c.x() - screen.left(), Edge::left},
        {screen.right() - c.x(), Edge::right},
    };
    const auto* beyond = std::min_element(std::begin(outside), std::end(outside),
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
    if (beyond->first < 0) {
        return beyond->second;
    }
    return c.y() < screen.center().y() ? Edge::top : Edge::bottom;
}

QPoint PanelWindow::placement(const QRect& anchor, const QSize& size, const QRect& screen) {
    constexpr int gap = 4;
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.top();
    switch (trayEdge(anchor, screen)) {
    case Edge::top:
        y = anchor.bottom() + 1 + gap;
        break;
    case Edge::bottom:
        y = anchor.top() - gap - size.height();
        break;
    case Edge::left:
        x = anchor.right() + 1 + gap;
        break;
    case Edge::right:
        x = anchor.left() - gap - size.width();
        break;
    }
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void PanelWindow::showNear(const QRect& anchor) {
    anchor_ = anchor.isValid() && !anchor.isEmpty() ? anchor : QRect(QCursor::pos(), QSize(1, 1));
    fit();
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
    if (mode_ == Mode::window && !reopenable_) {
        // Nothing could bring a hidden window back; the taskbar can bring a minimised one.
        event->ignore();
        showMinimized();
        return;
    }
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
    anchor_.reset();
    content_->forgetTypedPasscodes();
    QWidget::hideEvent(event);
}

} // namespace brelt::ui
