// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelWindow.h"

#include "DesktopSession.h"
#include "MenuBarContent.h"
#include "Style.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace brelt::ui {

namespace {

// A free function, since the flags are needed for the QWidget base before any member exists. A
// Qt::Popup closes itself on a click outside; the Qt::Tool variant does not, and relies on
// changeEvent() to hide it.
Qt::WindowFlags flagsFor(PanelWindow::Mode mode) {
    if (mode == PanelWindow::Mode::window) {
        return Qt::Window;
    }
    if (PanelWindow::grabsPointer()) {
        return Qt::Popup | Qt::FramelessWindowHint;
    }
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
}

} // namespace

PanelWindow::PanelWindow(std::shared_ptr<AppModel> model, Mode mode, std::function<void()> quit)
    : QWidget(nullptr, flagsFor(mode))
    , mode_(mode)
    , model_(std::move(model)) {
    setObjectName(QStringLiteral("panel"));
    setWindowTitle(QStringLiteral("Brelt"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Uses the member, as the parameter was moved from in the initializer list.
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

bool PanelWindow::grabsPointer() {
    // All three must hold. An X11 client under Wayland also reports "xcb", but its grab misses
    // clicks on native Wayland windows; there WAYLAND_DISPLAY or the session type makes this
    // false.
    return QGuiApplication::platformName() == QStringLiteral("xcb") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qgetenv("XDG_SESSION_TYPE") != "wayland";
}

std::optional<QRect> PanelWindow::guessedAnchor(const QRect& screen) {
    if (grabsPointer()) {
        // An X11 tray that gives no geometry (a StatusNotifierItem host): the pointer is on the icon now.
        return QRect(QCursor::pos(), QSize(1, 1));
    }
    if (onGnomeDesktop()) {
        // The tray icons sit at the right of GNOME's top bar.
        return QRect(screen.right() - 40, screen.top(), 1, 1);
    }
    return std::nullopt;
}

void PanelWindow::fit() {
    // Resizing can bring a layout request back through event(), which would call this again from
    // inside itself.
    if (fitting_) {
        return;
    }
    fitting_ = true;
    if (QLayout* l = layout()) {
        // Applies pending row changes first, so that adjustSize() works from the current size
        // hint.
        l->activate();
    }
    adjustSize();
    // Only a popup being shown is moved; a normal window keeps the place the user gave it. Moving
    // again after each resize keeps a popup above a bottom tray attached as it grows.
    if (mode_ == Mode::popup && (anchor_ || centred_)) {
        QScreen* screen = anchor_ ? QGuiApplication::screenAt(anchor_->center()) : nullptr;
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        if (screen != nullptr) {
            const QRect area = screen->availableGeometry();
            move(anchor_ ? placement(*anchor_, size(), area)
                         : QPoint(area.center().x() - width() / 2, area.center().y() - height() / 2));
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
    // Distances from the anchor's centre to each edge of the available area, negative when the
    // centre lies beyond that edge, in the space a desktop panel reserves. With bottom() at 1039
    // and an icon centred at y 1059, the bottom distance is -20, the smallest, so the tray is at
    // the bottom.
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
    // The icon lies inside the area, as when no space is reserved for the tray, so the nearer half
    // decides.
    return c.y() < screen.center().y() ? Edge::top : Edge::bottom;
}

QPoint PanelWindow::placement(const QRect& anchor, const QSize& size, const QRect& screen) {
    constexpr int gap = 4;
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.top();
    switch (trayEdge(anchor, screen)) {
    case Edge::top:
        // QRect::bottom() is the last row inside the rectangle, hence the + 1; right() below works
        // the same way.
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
    // The inner max covers a panel larger than the area: the upper bound would fall below the
    // lower one, which std::clamp does not allow. Such a panel is pinned to the left or top edge.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void PanelWindow::showNear(const QRect& anchor) {
    if (anchor.isValid() && !anchor.isEmpty()) {
        anchor_ = anchor;
    } else {
        QScreen* screen = QGuiApplication::primaryScreen();
        anchor_ = guessedAnchor(screen != nullptr ? screen->availableGeometry() : QRect());
    }
    centred_ = !anchor_;
    // Sized and placed before show(), so it does not appear elsewhere first and then jump.
    fit();
    show();
    raise();
    activateWindow();
}

void PanelWindow::toggleNear(const QRect& anchor) {
    if (isVisible()) {
        hide();
    } else if (!closedByFocusLoss_.isValid() || closedByFocusLoss_.elapsed() > 400) {
        showNear(anchor);
    }
}

void PanelWindow::present() {
    if (mode_ == Mode::popup) {
        // No icon position is known here, so an empty rectangle makes showNear() guess one or
        // centre the panel.
        showNear(QRect());
        return;
    }
    fit();
    showNormal();
    raise();
    activateWindow();
}

void PanelWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Where no grab closes it, losing the focus does: a click elsewhere, or on the tray icon.
    if (event->type() == QEvent::ActivationChange && mode_ == Mode::popup && !grabsPointer() && isVisible() &&
        !isActiveWindow()) {
        closedByFocusLoss_.start();
        hide();
    }
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && mode_ == Mode::popup) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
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
    // Hidden rather than closed, so the same window can be shown again; a popup comes straight
    // here.
    event->ignore();
    hide();
}

void PanelWindow::hideEvent(QHideEvent* event) {
    // Runs however the panel was hidden. With the anchor and the centring dropped, a model change
    // meanwhile only resizes the popup, and the next showing finds its place afresh.
    anchor_.reset();
    centred_ = false;
    content_->forgetTypedPasscodes();
    QWidget::hideEvent(event);
}

} // namespace brelt::ui
