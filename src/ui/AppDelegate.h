// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AppModel.h"
#include "FirstTray.h"

#include <QObject>

#include <memory>

class QDBusServiceWatcher;
class QGuiApplication;
class QMenu;
class QSystemTrayIcon;

namespace brelt::ui {

class MenuBarLabel;
class PanelWindow;

// Owns the model for the whole run and shows it in the tray, or in a window where there is no tray; ends the
// application so that the audio output is always put back first.
class AppDelegate final : public QObject {
public:
    // How long a desktop that is still starting gets to put up its tray before the window is shown instead.
    static constexpr int trayWaitMs = 5000;

    // `reopenable`: a second start can show the panel again (there is a session bus to ask through). The icon
    // is in the tray, disarmed, from here on: the model, which takes the longest to start, is attached after.
    explicit AppDelegate(bool reopenable);
    // The same with the icon already shown (by the program, before it loaded the application).
    AppDelegate(bool reopenable, FirstTray shown);
    ~AppDelegate() override;

    // Once, before the event loop runs: the icon, the panel and the menu show this model from now on.
    void attach(std::shared_ptr<AppModel> model);

    // Puts the audio back when the application really ends. Not when the session asks to save its state: a
    // logout may still be cancelled, and a silenced alarm that goes on firing would be the worst outcome.
    void connectTo(QGuiApplication& application);

    // Harmless when nothing was changed, so every way out may call it.
    void restoreAudio();
    void quit();
    // Shows the panel (or the window), as a second start asks.
    void showPanel();

    const std::shared_ptr<AppModel>& model() const { return model_; }
    PanelWindow* panel() const { return panel_.get(); }

private:
    PanelWindow& popup();
    void activated(int reason);
    void connectMenu(QAction* open, QAction* quit);
    void waitForTray();
    void watchForTray();
    void moveIntoTray();

    std::shared_ptr<AppModel> model_;
    bool reopenable_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<MenuBarLabel> label_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<PanelWindow> panel_;
    std::unique_ptr<QDBusServiceWatcher> trayWatcher_;
};

} // namespace brelt::ui
