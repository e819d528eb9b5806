// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppDelegate.h"

#include "Icons.h"
#include "MenuBarLabel.h"
#include "PanelWindow.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace brelt::ui {

AppDelegate::AppDelegate(bool reopenable)
    : AppDelegate(reopenable, showFirstTray()) {}

AppDelegate::AppDelegate(bool reopenable, FirstTray shown)
    : reopenable_(reopenable)
    , tray_(std::move(shown.icon))
    , menu_(std::move(shown.menu)) {
    // The menu's entries and the clicks only reach the delegate from the event loop, when the model is there.
    if (menu_) {
        connectMenu(shown.open, shown.quit);
    }
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
}

void AppDelegate::attach(std::shared_ptr<AppModel> model) {
    model_ = std::move(model);
    // The no-tray window, the panel and the shell's window list show Brelt's own icon.
    QApplication::setWindowIcon(applicationIcon());
    label_ = std::make_unique<MenuBarLabel>(model_, tray_.get());
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        waitForTray();
    }
}

AppDelegate::~AppDelegate() {
    restoreAudio();
}

void AppDelegate::connectTo(QGuiApplication& application) {
    QObject::connect(&application, &QGuiApplication::aboutToQuit, this, [this] { restoreAudio(); });
}

void AppDelegate::restoreAudio() {
    if (model_) {
        model_->restoreAudioBeforeTermination();
    }
}

void AppDelegate::quit() {
    restoreAudio();
    if (panel_) {
        panel_->hide();
    }
    // A disarm just before may still be cancelling the went-silent message: it is let finish first.
    model_->settleBeforeQuit([] {
        // exit, not quit: quit asks every window to close first, and the panel only ever hides.
        QApplication::exit(0);
    });
}

void AppDelegate::activated(int reason) {
    if (reason == QSystemTrayIcon::Context) {
        return;
    }
    if (panel_ && panel_->mode() == PanelWindow::Mode::window) {
        panel_->present();
    } else {
        popup().toggleNear(tray_->geometry());
    }
}

PanelWindow& AppDelegate::popup() {
    if (!panel_) {
        panel_ = std::make_unique<PanelWindow>(model_, PanelWindow::Mode::popup, [this] { quit(); });
    }
    return *panel_;
}

void AppDelegate::showPanel() {
    if (panel_) {
        panel_->present();
    } else {
        popup().showNear(tray_->geometry());
    }
}

// "Open Brelt" and "Quit" on the right button, for trays that offer a menu there.
void AppDelegate::connectMenu(QAction* open, QAction* quitAction) {
    QObject::connect(open, &QAction::triggered, this, [this] { showPanel(); });
    QObject::connect(quitAction, &QAction::triggered, this, [this] {
        if (model_->state().isDisarmed()) {
            quit();
        }
    });
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this,
                     [this, quitAction] { quitAction->setEnabled(model_->state().isDisarmed()); });
}

// No tray yet: a session that is still starting may bring one; if none comes, a window it is.
void AppDelegate::waitForTray() {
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
            std::fputs("brelt: this desktop shows no tray icons; Brelt opens as a window instead.\n", stderr);
            panel_ = std::make_unique<PanelWindow>(model_, PanelWindow::Mode::window, [this] { quit(); });
            panel_->setReopenable(reopenable_);
            panel_->present();
            watchForTray();
        }
    });
    timer->start(250);
}

// The owner may turn a tray on later (GNOME's AppIndicator extension, say): Brelt then moves into it.
void AppDelegate::watchForTray() {
    trayWatcher_ = std::make_unique<QDBusServiceWatcher>(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                         QDBusConnection::sessionBus(),
                                                         QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(trayWatcher_.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // The watcher's host registers a moment after the watcher itself.
        auto* timer = new QTimer(this);
        auto waited = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, this, [this, timer, waited] {
            *waited += 250;
            if (QSystemTrayIcon::isSystemTrayAvailable()) {
                timer->deleteLater();
                moveIntoTray();
            } else if (*waited >= trayWaitMs) {
                timer->deleteLater();
            }
        });
        timer->start(250);
    });
}

void AppDelegate::moveIntoTray() {
    if (!panel_ || panel_->mode() != PanelWindow::Mode::window) {
        return;
    }
    // Shown again, the item registers with the watcher that is there now.
    tray_->hide();
    tray_->show();
    panel_.reset();
    trayWatcher_.reset();
    std::fputs("brelt: a tray appeared; Brelt moves into it.\n", stderr);
}

} // namespace brelt::ui
