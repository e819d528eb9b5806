// SPDX-License-Identifier: GPL-3.0-or-later
// The entry point and the application delegate: one instance per user, the production services, the model,
// the tray icon and its panel, and an orderly end that always puts the audio output back.
#include "AppDependencies.h"
#include "AppModel.h"
#include "DBusControl.h"
#include "MenuBarLabel.h"
#include "PanelWindow.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifndef BRELT_VERSION
#define BRELT_VERSION "0"
#endif

namespace {

using namespace brelt;
using ui::MenuBarLabel;
using ui::PanelWindow;

bool hasDisplay() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Owns the model for the whole run and shows it in the tray, or in a window where there is no tray.
class AppDelegate final : public QObject {
public:
    // How long a desktop that is still starting gets to put up its tray before the window is shown instead.
    static constexpr int trayWaitMs = 5000;

    explicit AppDelegate(std::unique_ptr<DBusControl> control)
        : control_(std::move(control))
        , model_(AppModel::make(AppDependencies::production())) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        label_ = std::make_unique<MenuBarLabel>(model_, tray_.get());
        buildMenu();
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Context) {
                                 return;
                             }
                             if (panel_ && panel_->mode() == PanelWindow::Mode::window) {
                                 panel_->present();
                             } else {
                                 popup().toggleNear(tray_->geometry());
                             }
                         });
        tray_->show();
        if (control_) {
            control_->attach(model_, [this] { showPanel(); });
        }
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            waitForTray();
        }
    }

    ~AppDelegate() override { restoreAudio(); }

    // Harmless when nothing was changed, so every way out may call it.
    void restoreAudio() { model_->restoreAudioBeforeTermination(); }

    void quit() {
        restoreAudio();
        // exit, not quit: quit asks every window to close first, and the panel only ever hides.
        QApplication::exit(0);
    }

private:
    PanelWindow& popup() {
        if (!panel_) {
            panel_ = std::make_unique<PanelWindow>(model_, PanelWindow::Mode::popup, [this] { quit(); });
        }
        return *panel_;
    }

    void showPanel() {
        if (panel_) {
            panel_->present();
        } else {
            popup().showNear(tray_->geometry());
        }
    }

    // A context menu for trays that open only menus (some show no panel on a plain click).
    void buildMenu() {
        menu_ = std::make_unique<QMenu>();
        QAction* open = menu_->addAction(QStringLiteral("Open Brelt"));
        QObject::connect(open, &QAction::triggered, this, [this] { showPanel(); });
        menu_->addSeparator();
        QAction* quitAction = menu_->addAction(QStringLiteral("Quit"));
        QObject::connect(quitAction, &QAction::triggered, this, [this] {
            if (model_->state().isDisarmed()) {
                quit();
            }
        });
        QObject::connect(menu_.get(), &QMenu::aboutToShow, this,
                         [this, quitAction] { quitAction->setEnabled(model_->state().isDisarmed()); });
        tray_->setContextMenu(menu_.get());
    }

    // No tray yet: a session that is still starting may bring one; if none comes, a window it is.
    void waitForTray() {
        auto* timer = new QTimer(this);
        auto waited = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, this, [this, timer, waited] {
            *waited += 250;
            if (QSystemTrayIcon::isSystemTrayAvailable()) {
                timer->deleteLater();
                return;
            }
            if (*waited >= trayWaitMs) {
                timer->deleteLater();
                std::fputs("brelt: this desktop shows no tray icons; Brelt opens as a window instead.\n",
                           stderr);
                panel_ = std::make_unique<PanelWindow>(model_, PanelWindow::Mode::window, [this] { quit(); });
                panel_->present();
            }
        });
        timer->start(250);
    }

    std::unique_ptr<DBusControl> control_;
    std::shared_ptr<AppModel> model_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<MenuBarLabel> label_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<PanelWindow> panel_;
};

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Brelt %s\n", BRELT_VERSION);
            return 0;
        }
    }
    // Without a display Qt would abort with a plugin error; say plainly what is missing instead.
    if (!hasDisplay()) {
        std::fputs("brelt: no graphical session found (neither DISPLAY nor WAYLAND_DISPLAY is set). "
                   "Brelt lives in the desktop tray; start it from a desktop session.\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brelt"));
    QApplication::setApplicationVersion(QStringLiteral(BRELT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.tavrinel.Brelt"));
    QApplication::setQuitOnLastWindowClosed(false);

    QDBusConnection bus = QDBusConnection::sessionBus();
    SingleInstance instance(bus);
    std::unique_ptr<DBusControl> control;
    if (bus.isConnected()) {
        // The object goes up before the name, so a caller that sees the name can use it.
        control = std::make_unique<DBusControl>(bus);
        control->registerObject();
    }
    switch (instance.claim()) {
    case SingleInstance::Outcome::first:
        break;
    case SingleInstance::Outcome::alreadyRunning:
        return 0;
    case SingleInstance::Outcome::alreadyRunningNoBus:
        std::fputs("brelt: Brelt is already running.\n", stderr);
        return 0;
    }

    AppDelegate delegate(std::move(control));
    TerminationSignals terminations([&delegate](int) { delegate.quit(); });
    // However the loop ends (Quit, a signal, the session closing), the audio output is put back first.
    QObject::connect(&app, &QApplication::aboutToQuit, &delegate, [&delegate] { delegate.restoreAudio(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.restoreAudio(); });
    return QApplication::exec();
}
