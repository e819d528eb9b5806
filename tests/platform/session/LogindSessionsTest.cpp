// SPDX-License-Identifier: GPL-3.0-or-later
// Which of this user's sessions the locker and the unlock observer take, on a logind of the test's own.
#include "session/Logind.h"
#include "session/LogindScreenLocker.h"

#include "PrivateBus.h"
#include "Process.h"
#include "QtLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

using namespace brelt;
using namespace brelt::testing;

namespace {

// A logind of the test's own with sessions of this user, to see which one the locker and the unlock observer
// pick.
struct Sessions {
    PrivateBus bus;
    QString uid = QString::number(::getuid());

    // The mock must be running before AddMethod can reach it. The added body is Python, where
    // args[0] is the uid: 1000 gives /org/freedesktop/login1/user/1000, the same form of path that
    // displaySession writes to.
    Sessions() {
        bus.startTemplate(QStringLiteral("logind"), logind::service);
        // The template's own GetUser cannot take a number.
        call(logind::managerPath, QStringLiteral("org.freedesktop.DBus.Mock.AddMethod"),
             {logind::managerInterface, QStringLiteral("GetUser"), QStringLiteral("u"), QStringLiteral("o"),
              QStringLiteral("ret = '/org/freedesktop/login1/user/%d' % args[0]")});
    }

    CommandResult call(const QString& path, const QString& method, const QStringList& args = {}) {
        return gdbusCall(bus.address(), logind::service, path, method, args);
    }
    static QString path(const QString& id) { return QStringLiteral("/org/freedesktop/login1/session/") + id; }

    // A session is made in two steps, because AddSession is given no type here: it is created
    // first, then its Type property is set, for example to <'x11'>. All sessions belong to the uid
    // running the test, so all of them are candidates.
    void add(const QString& id, const QString& type, bool active) {
        ASSERT_TRUE(
            call(logind::managerPath, QStringLiteral("org.freedesktop.DBus.Mock.AddSession"),
                 {id, QStringLiteral("seat0"), uid, QStringLiteral("owner"), active ? "true" : "false"})
                .ok());
        ASSERT_TRUE(
            call(path(id), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                 {logind::sessionInterface, QStringLiteral("Type"), QStringLiteral("<'%1'>").arg(type)})
                .ok());
    }
    // The answer is the same for every pid, so the process running the test appears to belong to
    // this session.
    void ownSession(const QString& id) {
        ASSERT_TRUE(call(logind::managerPath, QStringLiteral("org.freedesktop.DBus.Mock.AddMethod"),
                         {logind::managerInterface, QStringLiteral("GetSessionByPID"), QStringLiteral("u"),
                          QStringLiteral("o"), QStringLiteral("ret = '%1'").arg(path(id))})
                        .ok());
    }
    // Display is a pair of session id and object path. The objectpath keyword gives the second
    // part its D-Bus type; without it the text would be read as a plain string.
    void displaySession(const QString& id) {
        ASSERT_TRUE(call(QStringLiteral("/org/freedesktop/login1/user/") + uid,
                         QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                         {QStringLiteral("org.freedesktop.login1.User"), QStringLiteral("Display"),
                          QStringLiteral("<('%1', objectpath '%2')>").arg(id, path(id))})
                        .ok());
    }
};

// Sets XDG_SESSION_ID for one scope.
struct SessionIdVariable {
    // A null id removes the variable, so a session id inherited from the developer's own login
    // can't take part in the choice.
    explicit SessionIdVariable(const char* id) {
        if (const char* old = std::getenv("XDG_SESSION_ID")) {
            // The value is copied, since setenv and unsetenv may invalidate the pointer that
            // getenv returned.
            saved = old;
        }
        id ? ::setenv("XDG_SESSION_ID", id, 1) : ::unsetenv("XDG_SESSION_ID");
    }
    ~SessionIdVariable() {
        // An empty optional means the variable wasn't set before, which is different from being
        // set to an empty text, and each is restored as it was.
        saved ? ::setenv("XDG_SESSION_ID", saved->c_str(), 1) : ::unsetenv("XDG_SESSION_ID");
    }
    std::optional<std::string> saved;
};

TEST(LogindSessions, ThePidsSessionThenTheDisplayThenTheEnvironmentActiveGraphicalFirst) {
    struct Case {
        const char* name;
        // In byPid, display and environment a null pointer means that this source names no
        // session.
        const char* byPid;
        const char* display;
        const char* environment;
        const char* expected;
    };
    // c1: a text console, active; c2: x11, active; c3: wayland, inactive; c4: "test" (unspecified), inactive.
    const Case cases[] = {
        {"the process's own session, a console, loses to the active graphical display", "c1", "c2", nullptr,
         "c2"},
        {"a stale environment loses to the display", nullptr, "c2", "c1", "c2"},
        {"graphical before active non-graphical", "c1", nullptr, "c3", "c3"},
        {"a single candidate of another type", nullptr, nullptr, "c4", "c4"},
        {"the process's own graphical session", "c3", nullptr, nullptr, "c3"},
        {"nothing names one: the user's sessions", nullptr, nullptr, nullptr, "c2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a bus and a logind of its own, so a GetSessionByPID answer or a Display
        // set for one case can't leak into the next.
        Sessions s;
        s.add(QStringLiteral("c1"), QStringLiteral("tty"), true);
        s.add(QStringLiteral("c2"), QStringLiteral("x11"), true);
        s.add(QStringLiteral("c3"), QStringLiteral("wayland"), false);
        s.add(QStringLiteral("c4"), QStringLiteral("test"), false);
        if (c.byPid) {
            s.ownSession(QString::fromLatin1(c.byPid));
        }
        if (c.display) {
            s.displaySession(QString::fromLatin1(c.display));
        }
        // The object has to live until findSessionPath has run; it restores the variable at the
        // end of each pass. In the third case it names c3, which is inactive but graphical and so
        // beats the active console c1.
        SessionIdVariable environment(c.environment);
        // No result becomes an empty path, which fails the comparison with a readable message. In
        // the last case nothing names a session, and c2 is expected as the only one of the four
        // that is both active and graphical.
        EXPECT_EQ(logind::findSessionPath(s.bus.connection()).value_or(QString()).toStdString(),
                  Sessions::path(QString::fromLatin1(c.expected)).toStdString());
    }
}

TEST(LogindSessions, ScreenSaverLocksWhenTheSessionDoesNotReportItselfLocked) {
    Sessions s;
    s.add(QStringLiteral("c1"), QStringLiteral("x11"), true);
    s.ownSession(QStringLiteral("c1"));
    // The screen saver lives on a second bus, apart from logind, as the session and system buses
    // are on a desktop.
    PrivateBus desktop;
    desktop.startMock(QStringLiteral("org.freedesktop.ScreenSaver"),
                      QStringLiteral("/org/freedesktop/ScreenSaver"),
                      QStringLiteral("org.freedesktop.ScreenSaver"));
    auto screenSaver = [&](const QString& method, const QStringList& args = {}) {
        return gdbusCall(desktop.address(), QStringLiteral("org.freedesktop.ScreenSaver"),
                         QStringLiteral("/org/freedesktop/ScreenSaver"), method, args);
    };
    // Lock has to exist on the mock so that a call to it succeeds and is recorded for GetCalls.
    ASSERT_TRUE(screenSaver(QStringLiteral("org.freedesktop.DBus.Mock.AddMethod"),
                            {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Lock"), QString(),
                             QString(), QString()})
                    .ok());
    // Calls are counted in the printed log. The quotes are part of the search text, so a longer
    // name such as 'SetLockedHint' isn't counted.
    const auto screenSaverLocks = [&] {
        return screenSaver(QStringLiteral("org.freedesktop.DBus.Mock.GetCalls"))
            .out.count(QStringLiteral("'Lock'"));
    };

    LogindScreenLocker locker(s.bus.connection(), desktop.connection(), 500);
    ASSERT_EQ(locker.sessionPath(), Sessions::path(QStringLiteral("c1")));
    // The desktop's locker listens to logind: the session says it is locked, nothing more is asked.
    locker.lock();
    // The test plays the desktop's part and reports the session as locked before the wait begins.
    ASSERT_TRUE(s.call(Sessions::path(QStringLiteral("c1")),
                       QStringLiteral("org.freedesktop.login1.Session.SetLockedHint"),
                       {QStringLiteral("true")})
                    .ok());
    // The fixed wait gives a call to the screen saver time to appear, so that the zero below means
    // it was not made rather than not made yet.
    spinFor(1200);
    EXPECT_EQ(screenSaverLocks(), 0);
    // It does not: the screen saver is asked.
    ASSERT_TRUE(s.call(Sessions::path(QStringLiteral("c1")),
                       QStringLiteral("org.freedesktop.login1.Session.SetLockedHint"),
                       {QStringLiteral("false")})
                    .ok());
    // With the hint back to false the second request goes unconfirmed, and exactly one call to the
    // screen saver must follow.
    locker.lock();
    EXPECT_TRUE(spinUntil([&] { return screenSaverLocks() == 1; }, 3000));
    const auto logindLocks =
        s.call(Sessions::path(QStringLiteral("c1")), QStringLiteral("org.freedesktop.DBus.Mock.GetCalls"))
            .out;
    // Both lock() calls reached logind, so the screen saver is asked in addition to the session
    // and not in its place.
    EXPECT_EQ(logindLocks.count(QStringLiteral("'Lock'")), 2);
}

} // namespace
