// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AppModel.h"

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace brelt::ui {

class MenuBarContent;

// The panel that holds MenuBarContent: a frameless popup next to the tray icon, or, on a desktop without a
// tray, a small ordinary window titled "Brelt" that closing only hides.
class PanelWindow final : public QWidget {
public:
    enum class Mode { popup, window };

    PanelWindow(std::shared_ptr<AppModel> model, Mode mode, std::function<void()> quit);

    Mode mode() const { return mode_; }
    MenuBarContent* content() const { return content_; }

    // Opens next to the tray icon (its geometry, when the tray gives one), else where the platform allows:
    // at the pointer on X11, at the top right under GNOME's top bar, else in the middle of the screen.
    void showNear(const QRect& anchor);
    // Opens or closes it, as a click on the tray icon does.
    void toggleNear(const QRect& anchor);
    // Brings it up wherever it is (a second start of the application asks for this).
    void present();
    // Whether a second start of the application can bring the window back (it needs the session bus). When
    // it cannot, closing the window minimises it instead of hiding it.
    void setReopenable(bool reopenable) { reopenable_ = reopenable; }

    // The side of the usable area the tray is on, judged from its icon: an icon outside the area is on the
    // side it lies beyond; one inside it (a tray that reserves no space, or the pointer) is on the top or
    // bottom, whichever half it is in.
    enum class Edge { top, bottom, left, right };
    static Edge trayEdge(const QRect& anchor, const QRect& screen);
    // Where a panel of `size` goes for an anchor (the icon, or a point) on a screen's usable area: beside the
    // icon, its edge facing the icon a few pixels off it, as much of it on the screen as fits.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& screen);

    // How the popup is made on this platform. On an X11 session a popup grabs the pointer, and a click
    // anywhere else closes it. Elsewhere (Wayland, or X11 clients on a Wayland desktop, where such a grab
    // does not reach the shell) it is a frameless tool window that closes when it loses the focus.
    static bool grabsPointer();
    // Where the panel goes when the tray tells nothing of its icon: an icon-sized spot to open next to, or
    // nothing for the middle of the screen.
    static std::optional<QRect> guessedAnchor(const QRect& screen);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Takes the size the content asks for and, next to an icon, moves so that the edge facing it stays.
    void fit();

    Mode mode_;
    std::shared_ptr<AppModel> model_;
    MenuBarContent* content_;
    QLabel* closeNote_ = nullptr;
    bool closeExplained_ = false;
    bool reopenable_ = true;
    bool fitting_ = false;
    // Where it was opened: next to an icon, or in the middle of the screen; nothing while hidden.
    std::optional<QRect> anchor_;
    bool centred_ = false;
    // A click on the tray icon takes the focus from the panel before the tray reports it: that click closed
    // the panel and must not open it again.
    QElapsedTimer closedByFocusLoss_;
    AppModel::Subscription subscription_;
};

} // namespace brelt::ui
