// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/LogindSleepAssertion.h"

#include "desktop/SystemJournal.h"
#include "session/Logind.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QTimer>
#include <QVariantMap>
#include <QWindow>

#include <syslog.h>

namespace brelt {

namespace {

// Takes two sleep holds together and gives them back together: logind's descriptor and one
// inhibition from a desktop service. desktop_ records which service was asked and the handle or
// cookie that undoes it; release, the portal's answer, its deadline and changes of service owner
// all act on that kind. The portal answers by signal, possibly while the call to it is still in
// flight, so its state is set up before the call. Later answers, the deadline and the service
// watch need a running event loop.
constexpr int timeoutMs = 1500;
// GNOME's session manager and the portal both take this same bit for suspend.
constexpr unsigned suspendFlag = 4;

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString gnomeService = QStringLiteral("org.gnome.SessionManager");
const QString gnomePath = QStringLiteral("/org/gnome/SessionManager");
const QString powerService = QStringLiteral("org.freedesktop.PowerManagement");
const QString powerPath = QStringLiteral("/org/freedesktop/PowerManagement/Inhibit");
const QString powerInterface = QStringLiteral("org.freedesktop.PowerManagement.Inhibit");

// The X11 window the session manager may show beside the inhibition (Brelt's panel); 0 elsewhere.
unsigned topLevelWindowId() {
    // Without a GUI application there are no windows to look through, and on platforms other than
    // xcb a window id is not an X11 id.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr ||
        QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return 0;
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // Hidden windows are skipped; asking one for its id could also create its native window.
        if (window->isVisible()) {
            return static_cast<unsigned>(window->winId());
        }
    }
    return 0;
}

} // namespace

LogindSleepAssertion::LogindSleepAssertion(QDBusConnection systemBus, QDBusConnection sessionBus, Log log)
    : bus_(std::move(systemBus))
    , sessionBus_(std::move(sessionBus))
    , log_(std::move(log)) {}

// Closing the descriptor ends only logind's block; the desktop's inhibition has to be given back
// by a message.
LogindSleepAssertion::~LogindSleepAssertion() {
    release();
}

Expected<void, SleepAssertionError> LogindSleepAssertion::acquire(const std::string& reason) {
    if (isHeld()) {
        return {};
    }
    const QString why = QString::fromStdString(reason);
    auto result = logind::inhibit(bus_, QStringLiteral("sleep"), why, QStringLiteral("block"));
    sleep_ = std::move(result.fd);
    // Kept so that desktopServiceChanged can ask again with the same words.
    reason_ = why;
    if (sessionBus_.isConnected()) {
        // The watch starts before the desktop is asked, so a service that leaves or appears from
        // then on is noticed.
        desktopWatcher_ = std::make_unique<QDBusServiceWatcher>();
        desktopWatcher_->setConnection(sessionBus_);
        desktopWatcher_->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        desktopWatcher_->setWatchedServices({gnomeService, powerService, portalService});
        QObject::connect(desktopWatcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged,
                         [this](const QString& service, const QString&, const QString& newOwner) {
                             desktopServiceChanged(service, newOwner);
                         });
    }
    // Taken even when logind refused: the desktop's own idle suspend is the likelier one.
    desktop_ = inhibitDesktop(why);
    if (desktop_.kind == Desktop::none) {
        noteNoDesktop("No desktop suspend inhibitor (GNOME session manager, PowerManagement or the desktop "
                      "portal) is available");
    }
    // Only logind's refusal is an error. The desktop inhibition taken above stays in place, so
    // isHeld can be true after a failed acquire, and release is still what ends it.
    if (!sleep_.valid()) {
        return unexpected(SleepAssertionError{result.status != 0 ? result.status : -1});
    }
    return {};
}

// Asks the services in order of preference and stops at the first that replies, so at most one
// desktop inhibition is held. Each call waits up to 1500 ms, which means two silent services can
// cost 3 seconds before the portal is tried.
LogindSleepAssertion::Desktop LogindSleepAssertion::inhibitDesktop(const QString& reason) {
    if (!sessionBus_.isConnected()) {
        return {};
    }
    const auto gnome =
        callDBus(sessionBus_, gnomeService, gnomePath, gnomeService, QStringLiteral("Inhibit"),
                 {QStringLiteral("com.tavrinel.Brelt"), topLevelWindowId(), reason, suspendFlag}, timeoutMs);
    if (gnome) {
        return {Desktop::gnomeSession, {}, gnome->toUInt()};
    }
    const auto power = callDBus(sessionBus_, powerService, powerPath, powerInterface,
                                QStringLiteral("Inhibit"), {QStringLiteral("Brelt"), reason}, timeoutMs);
    if (power) {
        return {Desktop::powerManagement, {}, power->toUInt()};
    }
    return askPortal(reason);
}

// Returns the state for the caller to store in desktop_: asked, already granted, or none. The
// token's counter goes up with each request, so a late answer to an earlier one arrives on a
// different path.
LogindSleepAssertion::Desktop LogindSleepAssertion::askPortal(const QString& reason) {
    // The request's path follows from our name and the token, so its answer can be caught even when it
    // comes before the reply to Inhibit.
    const QString token = QStringLiteral("brelt%1").arg(++portalRequests_);
    QString sender = sessionBus_.baseService();
    // The portal builds the path from the unique bus name without its colon and with dots as
    // underscores: ":1.42" and token "brelt1" give
    // /org/freedesktop/portal/desktop/request/1_42/brelt1.
    sender.remove(QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expected = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    // Two subscriptions may share this handler. The first answer moves the kind on from
    // portalAsked, so a second one is ignored.
    auto onResponse = [this](const QDBusMessage& message) {
        if (desktop_.kind == Desktop::portalAsked && !message.arguments().isEmpty()) {
            portalAnswered(message.arguments().constFirst().toUInt());
        }
    };
    portalResponse_ = std::make_unique<DBusSignalSubscription>(
        sessionBus_, portalService, expected, requestInterface, QStringLiteral("Response"), onResponse);
    // Set before the call because onResponse accepts an answer only in this state.
    desktop_ = {Desktop::portalAsked, expected, 0};
    const auto reply =
        callDBus(sessionBus_, portalService, portalPath, QStringLiteral("org.freedesktop.portal.Inhibit"),
                 QStringLiteral("Inhibit"),
                 {QString(), suspendFlag,
                  QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("reason"), reason}}},
                 timeoutMs);
    if (desktop_.kind != Desktop::portalAsked) {
        // Answered already, while the call was in flight.
        return desktop_;
    }
    if (!reply) {
        // No answer in time: the request may still be made, and granted later, when nobody wants it.
        portalResponse_.reset();
        // No handle came back, so the request is closed at the path worked out above.
        sessionBus_.send(QDBusMessage::createMethodCall(portalService, expected, requestInterface,
                                                        QStringLiteral("Close")));
        return {};
    }
    const QString handle = reply->value<QDBusObjectPath>().path();
    if (handle != expected) {
        // An older portal that chooses its own path.
        portalResponseAtReturnedPath_ = std::make_unique<DBusSignalSubscription>(
            sessionBus_, portalService, handle, requestInterface, QStringLiteral("Response"), onResponse);
    }
    // The deadline runs from the portal's reply, not from the start of the call.
    portalDeadline_ = std::make_unique<QTimer>();
    portalDeadline_->setSingleShot(true);
    QObject::connect(portalDeadline_.get(), &QTimer::timeout, [this] {
        if (desktop_.kind == Desktop::portalAsked) {
            closePortalRequest();
            desktop_ = {};
            noteNoDesktop("The desktop portal did not confirm the suspend inhibition within two seconds");
        }
    });
    portalDeadline_->start(portalAnswerMs);
    // Carries the path the portal returned, so that a later Close reaches the real request even
    // when it differs from the expected one.
    return {Desktop::portalAsked, handle, 0};
}

// Response 0 means granted. The handle is then kept, because closing the request is what ends the
// inhibition.
void LogindSleepAssertion::portalAnswered(unsigned response) {
    portalDeadline_.reset();
    if (response == 0) {
        desktop_.kind = Desktop::portal;
        return;
    }
    // A failed request is gone already; there is nothing to close.
    desktop_ = {};
    portalResponse_.reset();
    portalResponseAtReturnedPath_.reset();
    noteNoDesktop("The desktop portal's backend refused the suspend inhibition (response " +
                  std::to_string(response) + ")");
}

// Serves both an unanswered and a granted request. It leaves desktop_ as it is, since the handle
// is still needed for Close; the callers clear it afterwards.
void LogindSleepAssertion::closePortalRequest() {
    portalDeadline_.reset();
    portalResponse_.reset();
    portalResponseAtReturnedPath_.reset();
    if (!desktop_.handle.isEmpty()) {
        sessionBus_.send(QDBusMessage::createMethodCall(portalService, desktop_.handle, requestInterface,
                                                        QStringLiteral("Close")));
    }
}

void LogindSleepAssertion::noteNoDesktop(const std::string& why) {
    if (notedNoDesktop_) {
        return;
    }
    // Never reset, so the note is written once in this object's life, not once for each acquire,
    // and a later, different cause is not logged.
    notedNoDesktop_ = true;
    const std::string line = why + "; only logind's sleep block keeps the computer awake while armed.";
    if (log_) {
        log_(line);
    } else {
        writeJournal(LOG_NOTICE, "sleep", line);
    }
}

void LogindSleepAssertion::desktopServiceChanged(const QString& service, const QString& newOwner) {
    // Only the loss of the service that was asked matters: the power manager leaving while GNOME
    // holds the inhibition changes nothing.
    const bool ours = (desktop_.kind == Desktop::gnomeSession && service == gnomeService) ||
                      (desktop_.kind == Desktop::powerManagement && service == powerService) ||
                      ((desktop_.kind == Desktop::portal || desktop_.kind == Desktop::portalAsked) &&
                       service == portalService);
    if (ours) {
        // The inhibition went with the service that held it (a restart is a leaving and a coming back).
        portalDeadline_.reset();
        portalResponse_.reset();
        portalResponseAtReturnedPath_.reset();
        desktop_ = {};
    }
    // An empty owner means the service left, and nothing else is asked in its place. When GNOME's
    // session manager restarts, the first signal clears desktop_ and stops here; the second brings
    // a new owner and goes on. A direct handover does both in one signal.
    if (newOwner.isEmpty() || desktop_.kind != Desktop::none) {
        return;
    }
    // Goes through the whole order of preference again, not just the service that appeared.
    desktop_ = inhibitDesktop(reason_);
    const std::string line = "The desktop's " + service.toStdString() +
                             " came up while armed; the suspend inhibition was asked for again.";
    if (log_) {
        log_(line);
    } else {
        writeJournal(LOG_NOTICE, "sleep", line);
    }
}

void LogindSleepAssertion::release() {
    // The watch goes first, so that no change of owner can take a new inhibition once the release
    // has begun.
    desktopWatcher_.reset();
    sleep_.reset();
    switch (desktop_.kind) {
    case Desktop::none:
        break;
    case Desktop::portalAsked:
    case Desktop::portal:
        closePortalRequest();
        break;
    case Desktop::gnomeSession: {
        QDBusMessage message = QDBusMessage::createMethodCall(gnomeService, gnomePath, gnomeService,
                                                              QStringLiteral("Uninhibit"));
        // The cookie is what tells the session manager which inhibition to end.
        message << desktop_.cookie;
        sessionBus_.send(message);
        break;
    }
    case Desktop::powerManagement: {
        // This interface spells the method UnInhibit, the session manager Uninhibit; D-Bus names
        // are case-sensitive.
        QDBusMessage message = QDBusMessage::createMethodCall(powerService, powerPath, powerInterface,
                                                              QStringLiteral("UnInhibit"));
        message << desktop_.cookie;
        sessionBus_.send(message);
        break;
    }
    }
    // Back to none, so a second release, such as the destructor's, sends nothing.
    desktop_ = {};
}

QString LogindSleepAssertion::desktopInhibitor() const {
    switch (desktop_.kind) {
    case Desktop::portal:
        return QStringLiteral("portal");
    case Desktop::gnomeSession:
        return QStringLiteral("gnome-session");
    case Desktop::powerManagement:
        return QStringLiteral("power-management");
    // A request still waiting for its answer is not reported as an inhibition here, though isHeld
    // already counts it.
    case Desktop::portalAsked:
    case Desktop::none:
        break;
    }
    return {};
}

} // namespace brelt
