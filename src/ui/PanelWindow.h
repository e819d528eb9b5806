// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AppModel.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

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

    // Opens next to the tray icon (its geometry, when the tray gives one), else near the pointer, on screen.
    void showNear(const QRect& anchor);
    // Opens or closes it, as a click on the tray icon does.
    void toggleNear(const QRect& anchor);
    // Brings it up wherever it is (a second start of the application asks for this).
    void present();

    // Where a panel of `size` goes for an anchor (the icon, or a point) on a screen's usable area.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& screen);

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void fit();

    Mode mode_;
    std::shared_ptr<AppModel> model_;
    MenuBarContent* content_;
    QLabel* closeNote_ = nullptr;
    bool closeExplained_ = false;
    AppModel::Subscription subscription_;
};

} // namespace brelt::ui
