// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/Logind.h"
#include "session/LogindScreenLocker.h"
#include "session/LogindSleepAssertion.h"
#include "session/LogindSleepWatchers.h"

#include "PrivateBus.h"
#include "Process.h"
#include "QtLoop.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QRegularExpression>

#include <optional>
#include <vector>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Runs the logind-backed sleep, lock and unlock classes against mock D-Bus services and checks
// mostly what those services saw: the inhibitors listed, the calls logged, the signals answered.
// LogindRig talks to the logind mock on a system bus that its tests share, so each test has to
// drop its inhibitors before the next SetUp looks. DesktopServices adds mocks of the desktop's own
// inhibitors on a session bus made for one case. Mocks are set up before the object under test
// acquires or fires, and expectations that depend on another process are polled with a deadline.
struct Inhibitor {
    QString what, who, why, mode;
    bool operator==(const Inhibitor&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Inhibitor. Without it a failed list comparison would print raw bytes instead of, say,
// sleep/Brelt/Brelt armed/block.
void PrintTo(const Inhibitor& i, std::ostream* os) {
    *os << i.what.toStdString() << "/" << i.who.toStdString() << "/" << i.why.toStdString() << "/"
        << i.mode.toStdString();
}

// Drives the logind mock on the rigs' system bus.
class LogindRig : public ::testing::Test {
protected:
    void SetUp() override {
        // QDBusConnection::systemBus() goes by the same variable, so the rig and the objects under
        // test meet on one bus. It must be set before the first inhibitors(), because call() reads
        // it.
        address = QString::fromStdString(requiredEnv("DBUS_SYSTEM_BUS_ADDRESS"));
        // Leave no inhibitor of an earlier test behind to confuse the listing.
        ASSERT_TRUE(inhibitors().isEmpty());
    }

    CommandResult call(const QString& path, const QString& method, const QStringList& args = {}) {
        return gdbusCall(address, logind::service, path, method, args);
    }

    // Reads the locks from the text of the reply. Each row begins with a parenthesis and four
    // quoted strings, so ('sleep', 'Brelt', 'Brelt armed', 'block', ...) gives one Inhibitor, and
    // the numbers after them are ignored. The pattern expects single quotes, so reasons used in
    // these tests must not contain an apostrophe: such a string is printed in double quotes and
    // its row would not match.
    QList<Inhibitor> inhibitors() {
        const auto result =
            call(logind::managerPath, QStringLiteral("org.freedesktop.login1.Manager.ListInhibitors"));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to
        // return a list.
        EXPECT_TRUE(result.ok()) << result.err.toStdString();
        QList<Inhibitor> list;
        static const QRegularExpression row(
            QStringLiteral(R"(\('([^']*)', '([^']*)', '([^']*)', '([^']*)')"));
        // The loop header has no step: next() in the body moves the iterator on.
        for (auto it = row.globalMatch(result.out); it.hasNext();) {
            const auto m = it.next();
            list.push_back({m.captured(1), m.captured(2), m.captured(3), m.captured(4)});
        }
        return list;
    }

    // Makes the mock that owns logind's name send the signal, with true before a sleep and false
    // after the wake. The last argument is GVariant text for an array of variants, here holding
    // one boolean to match the signature b.
    void emitPrepareForSleep(bool starting) {
        const auto result =
            call(logind::managerPath, QStringLiteral("org.freedesktop.DBus.Mock.EmitSignal"),
                 {logind::managerInterface, QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                  starting ? QStringLiteral("[<true>]") : QStringLiteral("[<false>]")});
        // A fatal failure here ends only this helper. The calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(result.ok()) << result.err.toStdString();
    }

    // Session c1 is the one that the unlock observer and the screen locker are expected to find as
    // their own, so a change here must reach the observer.
    void setLockedHint(bool locked) {
        const auto result = call(QStringLiteral("/org/freedesktop/login1/session/c1"),
                                 QStringLiteral("org.freedesktop.login1.Session.SetLockedHint"),
                                 {locked ? QStringLiteral("true") : QStringLiteral("false")});
        ASSERT_TRUE(result.ok()) << result.err.toStdString();
    }

    // Sends a signal from a connection that does not own org.freedesktop.login1.
    void sendAsStranger(QDBusMessage signal) {
        // A named connection of its own gets a unique bus name of its own, so the signal's sender
        // is not the owner of logind's name even though its path, interface and member are right.
        QDBusConnection stranger = QDBusConnection::connectToBus(address, QStringLiteral("stranger"));
        ASSERT_TRUE(stranger.isConnected());
        ASSERT_TRUE(stranger.send(signal));
        // Gives the signal time to arrive. The callers check that nothing happened, which would
        // prove little if the signal were still under way.
        spinFor(300);
        // Frees the connection name. A later connectToBus with a name still in use would hand back
        // the old connection, and one test comes here twice.
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    }

    QString address;
};

TEST_F(LogindRig, AssertionTakesTheSleepBlockerAndReleasesIt) {
    PrivateBus desktop; // a session bus with no desktop services on it
    std::vector<std::string> journal;
    // The second connection is where desktop inhibitors are looked for. The callback collects what
    // would go to the journal, so the test can count the lines.
    LogindSleepAssertion assertion(QDBusConnection::systemBus(), desktop.connection(),
                                   [&](const std::string& line) { journal.push_back(line); });
    EXPECT_FALSE(assertion.isHeld());
    ASSERT_TRUE(assertion.acquire("Brelt armed"));
    EXPECT_TRUE(assertion.isHeld());
    // Not "idle": the screen must still be able to dim and lock while armed.
    EXPECT_EQ(inhibitors(), (QList<Inhibitor>{{"sleep", "Brelt", "Brelt armed", "block"}}));
    ASSERT_TRUE(assertion.acquire("another reason"));
    EXPECT_EQ(inhibitors().size(), 1) << "a second acquire keeps the first hold";
    EXPECT_EQ(inhibitors().front().why, QStringLiteral("Brelt armed"));
    assertion.release();
    EXPECT_FALSE(assertion.isHeld());
    // logind drops an inhibitor when the descriptor that stands for it is closed, and notices that
    // in its own time. So the list is polled rather than checked once.
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }, 3000));
    // No desktop inhibitor anywhere: said once, in the journal.
    ASSERT_TRUE(assertion.acquire("Brelt armed"));
    assertion.release();
    // Two holds were taken from scratch and both found no desktop service, yet there is one line:
    // the second miss is not reported again.
    EXPECT_EQ(journal.size(), 1u);
    EXPECT_EQ(assertion.desktopInhibitor(), QString());
}

// The desktop services that decide idle suspend themselves, as mocks on a session bus of the test's own.
struct DesktopServices {
    // Each instance has a bus of its own, so mocks started for one case cannot be found by the
    // next.
    PrivateBus bus;
    CommandResult call(const QString& service, const QString& path, const QString& method,
                       const QStringList& args = {}) {
        return gdbusCall(bus.address(), service, path, method, args);
    }
    // The portal's Inhibit as the real one does it: the request at the path made of the caller's name and
    // its token, then the backend's answer on it (before the reply, as a fast backend gives it), or none.
    void portal(const QString& caller, std::optional<unsigned> response) {
        // The mock starts without an Inhibit method; AddMethod below supplies it as Python code
        // that runs inside the mock on each call.
        bus.startMock(QStringLiteral("org.freedesktop.portal.Desktop"),
                      QStringLiteral("/org/freedesktop/portal/desktop"),
                      QStringLiteral("org.freedesktop.portal.Inhibit"));
        QString sender = caller;
        // The portal derives request paths from the caller's unique name: the colon goes and dots
        // become underscores, so :1.7 turns into 1_7.
        sender.remove(QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char('_'));
        // args[2] is the a{sv} options argument of the signature sua{sv}, and the token in it ends
        // the path. The path variable is used again by the pieces of code appended below.
        QString code =
            QStringLiteral(
                "path = '/org/freedesktop/portal/desktop/request/%1/' + args[2]['handle_token']; "
                "self.AddObject(path, 'org.freedesktop.portal.Request', {}, [('Close', '', '', '')]); ")
                .arg(sender);
        // The signal goes out before the method returns, so a caller that subscribes only after
        // reading the path from the reply would miss it. Without a response value the request
        // object exists but stays silent.
        if (response) {
            code += QStringLiteral("objects[path].EmitSignal('org.freedesktop.portal.Request', 'Response', "
                                   "'ua{sv}', [dbus.UInt32(%1), dbus.Dictionary({}, signature='sv')]); ")
                        .arg(*response);
        }
        code += QStringLiteral("ret = dbus.ObjectPath(path)");
        call(QStringLiteral("org.freedesktop.portal.Desktop"),
             QStringLiteral("/org/freedesktop/portal/desktop"),
             QStringLiteral("org.freedesktop.DBus.Mock.AddMethod"),
             {QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"),
              QStringLiteral("sua{sv}"), QStringLiteral("o"), code});
    }
    // Returns the process so that a test can end the service while an inhibition is held. Inhibit
    // always answers with cookie 42, which is what Uninhibit must later be given.
    QProcess& gnomeSession() {
        QProcess& mock = bus.startMock(QStringLiteral("org.gnome.SessionManager"),
                                       QStringLiteral("/org/gnome/SessionManager"),
                                       QStringLiteral("org.gnome.SessionManager"));
        call(QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
             QStringLiteral("org.freedesktop.DBus.Mock.AddMethods"),
             {QStringLiteral("org.gnome.SessionManager"),
              QStringLiteral("[('Inhibit', 'susu', 'u', 'ret = 42'), ('Uninhibit', 'u', '', '')]")});
        return mock;
    }
    // Cookie 7 differs from the session manager's 42, so a release can be traced to the service
    // that granted it. This interface spells its method UnInhibit, with a capital I, unlike the
    // session manager's Uninhibit.
    void powerManagement() {
        bus.startMock(QStringLiteral("org.freedesktop.PowerManagement"),
                      QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
                      QStringLiteral("org.freedesktop.PowerManagement.Inhibit"));
        call(QStringLiteral("org.freedesktop.PowerManagement"),
             QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
             QStringLiteral("org.freedesktop.DBus.Mock.AddMethods"),
             {QStringLiteral("org.freedesktop.PowerManagement.Inhibit"),
              QStringLiteral("[('Inhibit', 'ss', 'u', 'ret = 7'), ('UnInhibit', 'u', '', '')]")});
    }
    // Gives the mock's call log as text, to be searched for substrings. Searching for 'Inhibit'
    // with its opening quote does not match 'Uninhibit' or 'UnInhibit', so taking and releasing
    // are told apart.
    QString calls(const QString& service, const QString& path) {
        return call(service, path, QStringLiteral("org.freedesktop.DBus.Mock.GetCalls")).out;
    }
};

TEST_F(LogindRig, DesktopSuspendInhibitionInOrderOfPreference) {
    const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    const QString gnome = QStringLiteral("org.gnome.SessionManager");
    const QString gnomePath = QStringLiteral("/org/gnome/SessionManager");
    const QString power = QStringLiteral("org.freedesktop.PowerManagement");
    const QString powerPath = QStringLiteral("/org/freedesktop/PowerManagement/Inhibit");
    {
        SCOPED_TRACE("GNOME's session manager, before the portal and PowerManagement");
        DesktopServices desktop;
        // Taken before the mocks are set up, because the portal mock needs this connection's
        // unique name to build its request path.
        QDBusConnection session = desktop.bus.connection();
        desktop.portal(session.baseService(), 2); // its backend fails, as it does for a program started from
                                                  // a terminal
        desktop.gnomeSession();
        desktop.powerManagement();
        LogindSleepAssertion assertion(QDBusConnection::systemBus(), session);
        ASSERT_TRUE(assertion.acquire("Brelt armed"));
        EXPECT_EQ(assertion.desktopInhibitor(), "gnome-session");
        const QString inhibit = desktop.calls(gnome, gnomePath);
        EXPECT_TRUE(inhibit.contains(
            QStringLiteral("'Inhibit', [<'com.tavrinel.Brelt'>, <uint32 0>, <'Brelt armed'>, <uint32 4>]")))
            << inhibit.toStdString();
        // The services lower in the order must not even be asked once the session manager has
        // granted the inhibition.
        EXPECT_FALSE(desktop.calls(power, powerPath).contains(QStringLiteral("'Inhibit'")));
        EXPECT_FALSE(desktop.calls(portal, portalPath).contains(QStringLiteral("'Inhibit'")));
        assertion.release();
        EXPECT_TRUE(waitFor(
            [&] { return desktop.calls(gnome, gnomePath).contains("'Uninhibit', [<uint32 42>]"); }, 3000));
    }
    {
        SCOPED_TRACE("org.freedesktop.PowerManagement (Plasma), before the portal");
        DesktopServices desktop;
        QDBusConnection session = desktop.bus.connection();
        // Here the portal would say yes. That it is still not called shows that PowerManagement
        // comes first by order, not because the portal failed.
        desktop.portal(session.baseService(), 0);
        desktop.powerManagement();
        LogindSleepAssertion assertion(QDBusConnection::systemBus(), session);
        ASSERT_TRUE(assertion.acquire("Brelt armed"));
        EXPECT_EQ(assertion.desktopInhibitor(), "power-management");
        EXPECT_TRUE(desktop.calls(power, powerPath)
                        .contains(QStringLiteral("'Inhibit', [<'Brelt'>, <'Brelt armed'>]")));
        EXPECT_FALSE(desktop.calls(portal, portalPath).contains(QStringLiteral("'Inhibit'")));
        assertion.release();
        EXPECT_TRUE(waitFor(
            [&] { return desktop.calls(power, powerPath).contains("'UnInhibit', [<uint32 7>]"); }, 3000));
    }
    // Both blocks also held a logind lock on the shared system bus. It has to be gone, or SetUp of
    // the next test would fail.
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }, 3000));
}

// A desktop service that restarts while armed forgets the inhibition it held: it is asked again when it is
// back. A portal request that got no answer in time is closed, so it cannot be granted later unwanted.
TEST_F(LogindRig, ARestartedDesktopServiceIsAskedAgainAndAnUnansweredRequestClosed) {
    const QString gnome = QStringLiteral("org.gnome.SessionManager");
    const QString gnomePath = QStringLiteral("/org/gnome/SessionManager");
    {
        DesktopServices desktop;
        // Kept by reference so that this service can be ended below while the assertion holds its
        // inhibition.
        QProcess& first = desktop.gnomeSession();
        LogindSleepAssertion assertion(QDBusConnection::systemBus(), desktop.bus.connection(),
                                       [](const std::string&) {});
        ASSERT_TRUE(assertion.acquire("Brelt armed"));
        ASSERT_EQ(assertion.desktopInhibitor(), "gnome-session");
        first.terminate();
        first.waitForFinished(5000);
        // The loss has to be seen before the service is started again. Otherwise the wait for
        // gnome-session further down could be met by the old state, with no new request made.
        ASSERT_TRUE(spinUntil([&] { return assertion.desktopInhibitor().isEmpty(); }, 3000));
        desktop.gnomeSession();
        EXPECT_TRUE(spinUntil([&] { return assertion.desktopInhibitor() == "gnome-session"; }, 5000));
        // The second mock is a new process with an empty call log, so an Inhibit in it can only be
        // the repeated request.
        EXPECT_TRUE(desktop.calls(gnome, gnomePath).contains(QStringLiteral("'Inhibit'")));
        assertion.release();
        EXPECT_TRUE(waitFor(
            [&] { return desktop.calls(gnome, gnomePath).contains("'Uninhibit', [<uint32 42>]"); }, 3000));
    }
    {
        DesktopServices desktop;
        QDBusConnection session = desktop.bus.connection();
        const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
        desktop.bus.startMock(portal, QStringLiteral("/org/freedesktop/portal/desktop"),
                              QStringLiteral("org.freedesktop.portal.Inhibit"));
        QString sender = session.baseService();
        sender.remove(QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char('_'));
        // The mock code below creates the request object itself, so the whole path must be known
        // beforehand. It relies on the first request of an assertion using the token brelt1: for
        // caller :1.5 the path ends in 1_5/brelt1.
        const QString request =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/brelt1").arg(sender);
        // Slower than the caller waits: the request exists, the reply comes too late.
        desktop.call(portal, QStringLiteral("/org/freedesktop/portal/desktop"),
                     QStringLiteral("org.freedesktop.DBus.Mock.AddMethod"),
                     {QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"),
                      QStringLiteral("sua{sv}"), QStringLiteral("o"),
                      QStringLiteral("self.AddObject('%1', 'org.freedesktop.portal.Request', {}, "
                                     "[('Close', '', '', '')]); import time; time.sleep(3); "
                                     "ret = dbus.ObjectPath('%1')")
                          .arg(request)});
        LogindSleepAssertion assertion(QDBusConnection::systemBus(), session, [](const std::string&) {});
        // Succeeds although the portal does not answer in time, because the result reflects
        // logind's block.
        ASSERT_TRUE(assertion.acquire("Brelt armed"));
        EXPECT_EQ(assertion.desktopInhibitor(), QString());
        // The mock sleeps three seconds inside the method and cannot serve other calls meanwhile,
        // GetCalls and Close included, so the deadline is well beyond that.
        EXPECT_TRUE(
            waitFor([&] { return desktop.calls(portal, request).contains(QStringLiteral("'Close'")); }, 8000))
            << "the request that came too late is closed";
        assertion.release();
    }
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }, 3000));
}

// Only the portal: its inhibition counts once its backend has said yes, and not when it says no or nothing.
TEST_F(LogindRig, ThePortalCountsOnlyWhenItsBackendSaysYes) {
    struct Case {
        const char* name;
        // The code in the portal's Response signal: 0 grants and 2 is a failure. An empty value
        // means that no Response is sent.
        std::optional<unsigned> response;
        QString held;
        // Whether a Close is expected on the request. A granted one is closed by release() and an
        // unanswered one when it is given up, while a failed one has already ended with its
        // Response and needs none.
        bool closed;
    };
    const Case cases[] = {
        {"yes", 0u, QStringLiteral("portal"), true},
        {"the backend failed", 2u, QString(), false},
        {"no answer", std::nullopt, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopServices desktop;
        QDBusConnection session = desktop.bus.connection();
        desktop.portal(session.baseService(), c.response);
        std::vector<std::string> journal;
        LogindSleepAssertion assertion(QDBusConnection::systemBus(), session,
                                       [&](const std::string& line) { journal.push_back(line); });
        ASSERT_TRUE(assertion.acquire("Brelt armed"));
        const QString calls = desktop.calls(QStringLiteral("org.freedesktop.portal.Desktop"),
                                            QStringLiteral("/org/freedesktop/portal/desktop"));
        EXPECT_TRUE(calls.contains(QStringLiteral("<uint32 4>"))) << calls.toStdString();
        EXPECT_TRUE(calls.contains(QStringLiteral("'reason': <'Brelt armed'>"))) << calls.toStdString();
        // Answers come on the loop; a silent portal is given up after two seconds.
        spinFor(c.response ? 300 : LogindSleepAssertion::portalAnswerMs + 500);
        EXPECT_EQ(assertion.desktopInhibitor(), c.held);
        // A line is written only when no desktop inhibitor was obtained, so the granted case
        // leaves the journal empty.
        EXPECT_EQ(journal.size(), c.held.isEmpty() ? 1u : 0u);
        EXPECT_TRUE(assertion.isHeld()) << "logind's block holds either way";
        assertion.release();
        // Rebuilds the request path from the connection's unique name. Every case expects brelt1,
        // so the token numbering has to begin anew for each case.
        QString request = session.baseService();
        request.remove(QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char('_'));
        request =
            QStringLiteral("/org/freedesktop/portal/desktop/request/") + request + QStringLiteral("/brelt1");
        // The result of the wait is itself compared. Where a Close is due it may take up to 3000
        // ms; where none is due, the wait has to run out its 500 ms without seeing one.
        EXPECT_EQ(waitFor(
                      [&] {
                          return desktop.calls(QStringLiteral("org.freedesktop.portal.Desktop"), request)
                              .contains("'Close'");
                      },
                      c.closed ? 3000 : 500),
                  c.closed);
    }
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }, 3000));
}

TEST(LogindAbsentDesktopPresent, OnlyTheDesktopHoldsAndTheFailureIsReported) {
    PrivateBus system; // no logind on it
    DesktopServices desktop;
    desktop.gnomeSession();
    LogindSleepAssertion assertion(system.connection(), desktop.bus.connection());
    // acquire() reports the failure of logind's block even though the desktop's inhibition was
    // obtained. A caller therefore still has to call release() after a failed acquire(), as
    // isHeld() shows.
    EXPECT_FALSE(assertion.acquire("Brelt armed"));
    EXPECT_TRUE(assertion.isHeld()) << "the desktop's inhibition still keeps idle suspend away";
    assertion.release();
    EXPECT_FALSE(assertion.isHeld());
}

TEST_F(LogindRig, DeferrerKeepsItsDelayWhileAskedToAndAnswersOnStop) {
    LogindSleepDeferrer deferrer;
    bool defer = true;
    int asked = 0;
    // The callback is asked when a sleep is announced: true keeps the delay lock and so holds the
    // sleep back, false lets it go. The counter shows how often it was asked.
    deferrer.start([&] {
        ++asked;
        return defer;
    });
    // start() takes the lock before any sleep is announced. One taken only on the announcement
    // would come too late to delay that sleep.
    EXPECT_EQ(inhibitors(),
              (QList<Inhibitor>{{"sleep", "Brelt", "Brelt is guarding this computer", "delay"}}));

    emitPrepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return asked == 1; }));
    EXPECT_TRUE(deferrer.sleepPending());
    EXPECT_EQ(inhibitors().size(), 1) << "sleep held back";

    deferrer.stop();
    EXPECT_FALSE(deferrer.sleepPending());
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }, 3000)) << "stop lets the sleep go ahead";

    // From here the answer is no. The counter stands at 1 from the first sleep, so the next
    // announcement must bring it to 2.
    defer = false;
    deferrer.start([&] {
        ++asked;
        return defer;
    });
    ASSERT_EQ(inhibitors().size(), 1);
    emitPrepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return asked == 2; }));
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }, 3000)) << "not deferred: released at once";

    // The lock was given up for the sleep, so the wake has to bring a new one or the next sleep
    // could not be delayed.
    emitPrepareForSleep(false);
    ASSERT_TRUE(spinUntil([&] { return deferrer.holdsDelay(); }));
    EXPECT_EQ(inhibitors().size(), 1) << "a fresh delay after the wake";
    EXPECT_EQ(asked, 2) << "waking asks nothing";
}

// A second start() during a pending sleep drops the lock being held back, which lets that sleep
// proceed, and takes a new one. A count of one inhibitor shows that the old lock was not left
// beside the new.
TEST_F(LogindRig, StartWhileASleepIsPendingAnswersItFirst) {
    LogindSleepDeferrer deferrer;
    deferrer.start([] { return true; });
    emitPrepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return deferrer.sleepPending(); }));
    deferrer.start([] { return true; });
    EXPECT_FALSE(deferrer.sleepPending());
    EXPECT_TRUE(deferrer.holdsDelay());
    EXPECT_EQ(inhibitors().size(), 1);
}

TEST_F(LogindRig, SleepObserverReportsSleepAndWakeOnlyFromLogind) {
    LogindSleepObserver observer;
    std::vector<std::string> events;
    observer.startObserving([&] { events.push_back("first-sleep"); },
                            [&] { events.push_back("first-wake"); });
    // Replaces the first pair of callbacks rather than adding to it: no first-sleep or first-wake
    // may show up in the events.
    observer.startObserving([&] { events.push_back("sleep"); }, [&] { events.push_back("wake"); });
    // One at a time, as logind's come (a sleep lasts at least seconds): two signals sent back to back were
    // once seen handed over in the wrong order on a loaded machine, which says nothing about the observer.
    emitPrepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return events.size() == 1; }));
    emitPrepareForSleep(false);
    ASSERT_TRUE(spinUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"sleep", "wake"}));

    // Equal to logind's own signal in path, interface, member and argument. Only the sender
    // differs, so a subscription that did not go by the sender would let it through.
    QDBusMessage fake = QDBusMessage::createSignal(logind::managerPath, logind::managerInterface,
                                                   QStringLiteral("PrepareForSleep"));
    fake << true;
    sendAsStranger(fake);
    EXPECT_EQ(events.size(), 2u);

    observer.stop();
    emitPrepareForSleep(true);
    // Leaves time for the signal to come in, so that the unchanged count means it was ignored
    // after stop().
    spinFor(200);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(LogindRig, DeferrerIgnoresAStrangersPrepareForSleep) {
    LogindSleepDeferrer deferrer;
    int asked = 0;
    deferrer.start([&] {
        ++asked;
        // With this answer an accepted signal would show twice: the counter would rise and the
        // delay lock would be gone.
        return false;
    });
    QDBusMessage fake = QDBusMessage::createSignal(logind::managerPath, logind::managerInterface,
                                                   QStringLiteral("PrepareForSleep"));
    fake << true;
    sendAsStranger(fake);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(deferrer.holdsDelay());
}

TEST_F(LogindRig, EachUnlockAndLockOfOurSessionGivesOneCall) {
    LogindScreenUnlockObserver observer;
    int first = 0, unlocks = 0, locks = 0;
    observer.startObserving([&] { ++first; });
    // Takes the place of the observer started just above, whose counter has to stay at 0.
    observer.startObserving([&] { ++unlocks; }, [&] { ++locks; });
    EXPECT_EQ(observer.sessionPath(), QStringLiteral("/org/freedesktop/login1/session/c1"));

    setLockedHint(true);
    setLockedHint(false);
    setLockedHint(true);
    setLockedHint(false);
    ASSERT_TRUE(spinUntil([&] { return unlocks == 2; }));
    // Runs on after the second unlock so that a change reported twice would still be counted.
    spinFor(200);
    EXPECT_EQ(unlocks, 2) << "locking is not an unlock";
    EXPECT_EQ(locks, 2);
    EXPECT_EQ(first, 0);

    // Follows the standard PropertiesChanged layout: the interface name, a map of changed
    // properties whose values are variants, and the list of invalidated names, empty here.
    const auto fakeLockedHint = [this](bool locked) {
        QDBusMessage fake = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1/session/c1"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("PropertiesChanged"));
        fake << logind::sessionInterface
             << QVariantMap{{QStringLiteral("LockedHint"), QVariant::fromValue(QDBusVariant(locked))}}
             << QStringList{};
        sendAsStranger(fake);
    };
    fakeLockedHint(false);
    EXPECT_EQ(unlocks, 2) << "a stranger cannot fake an unlock";
    fakeLockedHint(true);
    EXPECT_EQ(locks, 2) << "nor a lock";

    observer.stop();
    setLockedHint(true);
    setLockedHint(false);
    spinFor(200);
    EXPECT_EQ(unlocks, 2);
    EXPECT_EQ(locks, 2);
}

TEST(LogindAbsent, NothingToWatchAndNothingHeld) {
    // A bus where nobody answers for logind: the watchers stay quiet instead of failing.
    QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                            QStringLiteral("nowhere"));
    LogindSleepAssertion assertion(nowhere);
    const auto result = assertion.acquire("Brelt armed");
    // Ends the test if acquire() succeeded, because error() on the next line may be read only from
    // a failed result.
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().status, 0);
    EXPECT_FALSE(assertion.isHeld());
    LogindScreenUnlockObserver observer(nowhere);
    observer.startObserving([] {});
    EXPECT_TRUE(observer.sessionPath().isEmpty());
    EXPECT_FALSE(logind::findSessionPath(nowhere));
}

} // namespace

namespace {

TEST_F(LogindRig, ScreenLockerLocksOurSession) {
    const QString session = QStringLiteral("/org/freedesktop/login1/session/c1");
    // The mock on the shared bus keeps its call log between tests, and a Lock left from earlier
    // would satisfy the check at the end.
    call(session, QStringLiteral("org.freedesktop.DBus.Mock.ClearCalls"));
    LogindScreenLocker locker;
    ASSERT_TRUE(locker.isAvailable());
    EXPECT_EQ(locker.sessionPath(), session);
    // Uses a locker of its own, so the lock call comes by way of the alarm response and not from
    // the locker examined above.
    ScreenLockResponse response(std::make_shared<LogindScreenLocker>());
    response.fire(AlarmContext{TriggerID("power"), Timestamp()});
    ASSERT_TRUE(waitFor(
        [&] {
            return call(session, QStringLiteral("org.freedesktop.DBus.Mock.GetCalls")).out.contains("'Lock'");
        },
        3000));
}

TEST(LogindWithoutSession, LockerIsUnavailableAndFiringCallsNothing) {
    PrivateBus bus;
    // logind answers on this bus, but no session is added to it. That is another case than a bus
    // without logind: the service is there, with nothing to lock.
    bus.startTemplate(QStringLiteral("logind"), logind::service);
    auto locker = std::make_shared<LogindScreenLocker>(bus.connection());
    EXPECT_FALSE(locker->isAvailable());
    ScreenLockResponse response(locker);
    EXPECT_FALSE(response.isAvailable());
    // Fired although the response is unavailable: it has to cope with a locker that found no
    // session.
    response.fire(AlarmContext{TriggerID("power"), Timestamp()});
}

} // namespace
