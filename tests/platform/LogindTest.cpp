// SPDX-License-Identifier: GPL-3.0-or-later
#include "Logind.h"
#include "LogindScreenLocker.h"
#include "LogindSleepAssertion.h"
#include "LogindSleepWatchers.h"

#include "PrivateBus.h"
#include "Process.h"
#include "QtLoop.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QRegularExpression>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Checks the logind-backed sleep, unlock and screen-lock classes from the bus side, against a mock
// logind. The fixture tests share one mock: they read its inhibitor list and make it emit signals
// through gdbus calls, then spin the Qt loop until the object under test has reacted. Because the
// mock keeps state between tests, the fixture refuses to start while an inhibitor is still listed.
// The last test and LogindAbsent do without the fixture, using a private bus with no session and a
// connection that leads nowhere. Inhibitor is one row of the mock's listing, compared field by
// field.
struct Inhibitor {
    QString what, who, why, mode;
    bool operator==(const Inhibitor&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as Inhibitor. It makes a failed list comparison readable.
void PrintTo(const Inhibitor& i, std::ostream* os) {
    *os << i.what.toStdString() << "/" << i.who.toStdString() << "/" << i.why.toStdString() << "/"
        << i.mode.toStdString();
}

// Drives the logind mock on the rigs' system bus.
class LogindRig : public ::testing::Test {
protected:
    void SetUp() override {
        // The address has to be set before inhibitors() runs, because call() connects to it.
        address = QString::fromStdString(requiredEnv("DBUS_SYSTEM_BUS_ADDRESS"));
        // Leave no inhibitor of an earlier test behind to confuse the listing.
        ASSERT_TRUE(inhibitors().isEmpty());
    }

    // Hands the result back unchecked; a caller that depends on success has to test ok() itself.
    CommandResult call(const QString& path, const QString& method, const QStringList& args = {}) {
        return gdbusCall(address, logind::service, path, method, args);
    }

    // Reads the live list from the mock on each call, so it can be polled inside waitFor. A failed
    // call is recorded as a test failure, and whatever output came back is still parsed.
    QList<Inhibitor> inhibitors() {
        const auto result =
            call(logind::managerPath, QStringLiteral("org.freedesktop.login1.Manager.ListInhibitors"));
        EXPECT_TRUE(result.ok()) << result.err.toStdString();
        QList<Inhibitor> list;
        // Matches the first four quoted strings of a printed struct and ignores the rest of it:
        // ('idle', 'Brelt', 'Brelt armed', 'block', ... becomes what, who, why and mode in that
        // order. A field that itself contains a single quote would not match.
        static const QRegularExpression row(
            QStringLiteral(R"(\('([^']*)', '([^']*)', '([^']*)', '([^']*)')"));
        for (auto it = row.globalMatch(result.out); it.hasNext();) {
            const auto m = it.next();
            list.push_back({m.captured(1), m.captured(2), m.captured(3), m.captured(4)});
        }
        return list;
    }

    // True announces a coming sleep, false the wake after it. The signal reaches the object under
    // test through the Qt loop, so callers spin before they check its effect.
    void emitPrepareForSleep(bool starting) {
        const auto result =
            call(logind::managerPath, QStringLiteral("org.freedesktop.DBus.Mock.EmitSignal"),
                 {logind::managerInterface, QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                  starting ? QStringLiteral("[<true>]") : QStringLiteral("[<false>]")});
        ASSERT_TRUE(result.ok()) << result.err.toStdString();
    }

    // Changes the hint on session c1, the session the observer is expected to pick as its own. As
    // with sleep signals, the observer hears of it once the loop runs.
    void setLockedHint(bool locked) {
        const auto result = call(QStringLiteral("/org/freedesktop/login1/session/c1"),
                                 QStringLiteral("org.freedesktop.login1.Session.SetLockedHint"),
                                 {locked ? QStringLiteral("true") : QStringLiteral("false")});
        ASSERT_TRUE(result.ok()) << result.err.toStdString();
    }

    // Sends a signal from a connection that does not own org.freedesktop.login1.
    void sendAsStranger(QDBusMessage signal) {
        // A connection of its own gives the signal a different sender name, which is the one thing
        // that sets it apart from a genuine one.
        QDBusConnection stranger = QDBusConnection::connectToBus(address, QStringLiteral("stranger"));
        ASSERT_TRUE(stranger.isConnected());
        ASSERT_TRUE(stranger.send(signal));
        // An ignored signal leaves nothing to wait for, so a wrongly accepted one gets 300 ms to
        // reach its callback before the caller checks.
        spinFor(300);
        // Qt keeps connections by name; dropping this one lets the next call open a new connection
        // under the same name.
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    }

    QString address;
};

TEST_F(LogindRig, AssertionTakesIdleAndSleepBlockersAndReleasesBoth) {
    LogindSleepAssertion assertion;
    EXPECT_FALSE(assertion.isHeld());
    ASSERT_TRUE(assertion.acquire("Brelt armed"));
    EXPECT_TRUE(assertion.isHeld());
    // List equality is sensitive to order, so this also expects the idle blocker to be listed
    // before the sleep blocker.
    EXPECT_EQ(inhibitors(), (QList<Inhibitor>{{"idle", "Brelt", "Brelt armed", "block"},
                                              {"sleep", "Brelt", "Brelt armed", "block"}}));
    // Acquiring while held succeeds without taking anything: still two inhibitors, still with the
    // first reason.
    ASSERT_TRUE(assertion.acquire("another reason"));
    EXPECT_EQ(inhibitors().size(), 2) << "a second acquire keeps the first hold";
    EXPECT_EQ(inhibitors().front().why, QStringLiteral("Brelt armed"));
    assertion.release();
    EXPECT_FALSE(assertion.isHeld());
    // The mock may notice the release a little after release() returns, so poll instead of looking
    // once.
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }, 3000));
}

TEST_F(LogindRig, DeferrerKeepsItsDelayWhileAskedToAndAnswersOnStop) {
    LogindSleepDeferrer deferrer;
    // Both callbacks below capture these two by reference. The count runs on across stop and the
    // second start, so it is 1 after the first sleep and 2 after the second.
    bool defer = true;
    int asked = 0;
    deferrer.start([&] {
        ++asked;
        return defer;
    });
    EXPECT_EQ(inhibitors(),
              (QList<Inhibitor>{{"sleep", "Brelt", "Brelt is guarding this computer", "delay"}}));

    emitPrepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return asked == 1; }));
    EXPECT_TRUE(deferrer.sleepPending());
    EXPECT_EQ(inhibitors().size(), 1) << "sleep held back";

    // Stopping with a sleep pending has to give up the delay as well; otherwise logind would keep
    // waiting for an answer.
    deferrer.stop();
    EXPECT_FALSE(deferrer.sleepPending());
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }, 3000)) << "stop lets the sleep go ahead";

    // Second round: the callback now declines to defer, so the delay should go without any call to
    // stop.
    defer = false;
    deferrer.start([&] {
        ++asked;
        return defer;
    });
    ASSERT_EQ(inhibitors().size(), 1);
    emitPrepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return asked == 2; }));
    EXPECT_TRUE(waitFor([&] { return inhibitors().isEmpty(); }, 3000)) << "not deferred: released at once";

    // The delay was given up for the last sleep, so the wake has to take a new one or the next
    // sleep would go unannounced to the callback's decision.
    emitPrepareForSleep(false);
    ASSERT_TRUE(spinUntil([&] { return deferrer.holdsDelay(); }));
    EXPECT_EQ(inhibitors().size(), 1) << "a fresh delay after the wake";
    EXPECT_EQ(asked, 2) << "waking asks nothing";
}

TEST_F(LogindRig, StartWhileASleepIsPendingAnswersItFirst) {
    LogindSleepDeferrer deferrer;
    deferrer.start([] { return true; });
    emitPrepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return deferrer.sleepPending(); }));
    // The second start settles the pending sleep by dropping the old delay, then takes a new one.
    // A count of exactly one shows that the old inhibitor was not left beside the new.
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
    // Starting again replaces the callbacks. The exact comparison below would fail if a
    // first-sleep or first-wake entry turned up as well.
    observer.startObserving([&] { events.push_back("sleep"); }, [&] { events.push_back("wake"); });
    emitPrepareForSleep(true);
    emitPrepareForSleep(false);
    ASSERT_TRUE(spinUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"sleep", "wake"}));

    // Path, interface, member and argument equal those of the real signal, so the sender is all
    // the observer can reject it by.
    QDBusMessage fake = QDBusMessage::createSignal(logind::managerPath, logind::managerInterface,
                                                   QStringLiteral("PrepareForSleep"));
    fake << true;
    sendAsStranger(fake);
    EXPECT_EQ(events.size(), 2u);

    observer.stop();
    emitPrepareForSleep(true);
    spinFor(200);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(LogindRig, DeferrerIgnoresAStrangersPrepareForSleep) {
    LogindSleepDeferrer deferrer;
    int asked = 0;
    // Returning false makes an accepted fake visible twice: the count would rise and the delay
    // would be released.
    deferrer.start([&] {
        ++asked;
        return false;
    });
    QDBusMessage fake = QDBusMessage::createSignal(logind::managerPath, logind::managerInterface,
                                                   QStringLiteral("PrepareForSleep"));
    fake << true;
    sendAsStranger(fake);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(deferrer.holdsDelay());
}

TEST_F(LogindRig, EachUnlockOfOurSessionGivesOneCall) {
    LogindScreenUnlockObserver observer;
    int first = 0, unlocks = 0;
    // The second start replaces this callback, so first has to stay 0 throughout.
    observer.startObserving([&] { ++first; });
    observer.startObserving([&] { ++unlocks; });
    EXPECT_EQ(observer.sessionPath(), QStringLiteral("/org/freedesktop/login1/session/c1"));

    // Four changes of the hint, two of them unlocks, so two calls are expected.
    setLockedHint(true);
    setLockedHint(false);
    setLockedHint(true);
    setLockedHint(false);
    ASSERT_TRUE(spinUntil([&] { return unlocks == 2; }));
    // Reaching 2 does not rule out a third call still on its way; spin on before checking the
    // final count.
    spinFor(200);
    EXPECT_EQ(unlocks, 2) << "locking is not an unlock";
    EXPECT_EQ(first, 0);

    QDBusMessage fake = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1/session/c1"),
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
    // The arguments of PropertiesChanged: the interface, the changed values and the names of
    // invalidated properties.
    fake << logind::sessionInterface
         << QVariantMap{{QStringLiteral("LockedHint"), QVariant::fromValue(QDBusVariant(false))}}
         << QStringList{};
    sendAsStranger(fake);
    EXPECT_EQ(unlocks, 2) << "a stranger cannot fake an unlock";

    observer.stop();
    setLockedHint(true);
    setLockedHint(false);
    spinFor(200);
    EXPECT_EQ(unlocks, 2);
}

TEST(LogindAbsent, NothingToWatchAndNothingHeld) {
    // A bus where nobody answers for logind: the watchers stay quiet instead of failing.
    QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                            QStringLiteral("nowhere"));
    // Passing the dead connection in replaces the default bus, so this test needs no mock.
    LogindSleepAssertion assertion(nowhere);
    const auto result = assertion.acquire("Brelt armed");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().status, 0);
    EXPECT_FALSE(assertion.isHeld());
    LogindScreenUnlockObserver observer(nowhere);
    // With no session to be found, starting has to return normally and leave the session path
    // empty.
    observer.startObserving([] {});
    EXPECT_TRUE(observer.sessionPath().isEmpty());
    EXPECT_FALSE(logind::findSessionPath(nowhere));
}

} // namespace

namespace {

TEST_F(LogindRig, ScreenLockerLocksOurSession) {
    const QString session = QStringLiteral("/org/freedesktop/login1/session/c1");
    // Empties the mock's call record, so a Lock found below was made by this test.
    call(session, QStringLiteral("org.freedesktop.DBus.Mock.ClearCalls"));
    LogindScreenLocker locker;
    ASSERT_TRUE(locker.isAvailable());
    EXPECT_EQ(locker.sessionPath(), session);
    ScreenLockResponse response(std::make_shared<LogindScreenLocker>());
    response.fire(AlarmContext{TriggerID("power"), Timestamp()});
    // The quotes are part of the search text, so a longer method name such as 'LockSession' would
    // not count as a match.
    ASSERT_TRUE(waitFor(
        [&] {
            return call(session, QStringLiteral("org.freedesktop.DBus.Mock.GetCalls")).out.contains("'Lock'");
        },
        3000));
}

TEST(LogindWithoutSession, LockerIsUnavailableAndFiringCallsNothing) {
    PrivateBus bus;
    // Starts the logind mock without adding a session, so the service answers but there is nothing
    // to lock.
    bus.startTemplate(QStringLiteral("logind"), logind::service);
    auto locker = std::make_shared<LogindScreenLocker>(bus.connection());
    EXPECT_FALSE(locker->isAvailable());
    ScreenLockResponse response(locker);
    EXPECT_FALSE(response.isAvailable());
    // Firing has to return normally although the locker has no session.
    response.fire(AlarmContext{TriggerID("power"), Timestamp()});
}

} // namespace
