// SPDX-License-Identifier: GPL-3.0-or-later
// The watchdog, and a hold that ends with the lid shut.
#include "SudoersTools.h"

#include "PrivateBus.h"
#include "Process.h"
#include "QtLoop.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <tuple>
#include <unistd.h>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Runs the keep-awake helper with fake tools but a real watchdog shell, and judges both by the
// fake tools' log and the deadline file. A hold masks the sleep targets and starts a watchdog; a
// release, the deadline, a deleted file or a TERM signal ends it with an unmask. Since the log
// only grows, tests clear it before waiting for a line that an earlier step may have written.
// Short holds and one-second polling keep the waits to a few seconds.
TEST(SudoersHelperWatchdog, EndsTheHoldAtTheDeadlineAndWhenTheFileGoes) {
    FakeTools tools;
    auto config = tools.config();
    config.minimumHold = 2;
    config.watchdogPollSeconds = 1;
    SudoersLidSleepSuppressor helper(config);
    ASSERT_TRUE(holdAndWait(helper, 2));
    // The list is searched for a whole line, so only the fake systemctl's own entry counts, not
    // sudo's line with the same words. Its absence here shows that the later unmask was not part
    // of taking the hold.
    EXPECT_FALSE(tools.log().contains(off));
    EXPECT_TRUE(waitFor([&] { return tools.log().contains(off); }, 6000))
        << "switched off after the deadline";
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(helper.deadlineFile()); }, 2000));

    // The first hold's unmask is still in the log and would satisfy the wait below at once.
    tools.clearLog();
    // A deadline 60 seconds away cannot explain an unmask within 4 seconds; only the deleted file
    // can.
    config.minimumHold = 60;
    SudoersLidSleepSuppressor longHold(config);
    ASSERT_TRUE(holdAndWait(longHold, 60));
    QFile::remove(longHold.deadlineFile());
    EXPECT_TRUE(waitFor([&] { return tools.log().contains(off); }, 4000))
        << "ended early by deleting the file";
}

TEST(SudoersHelperWatchdog, KeepsNoDescriptorOfOursAndLetsGoOnTerm) {
    FakeTools tools;
    auto config = tools.config();
    config.minimumHold = 60;
    SudoersLidSleepSuppressor helper(config);
    // A descriptor without close-on-exec, as OpenCV leaves the camera's.
    const int planted = ::open("/dev/null", O_RDONLY);
    // Had 0, 1 or 2 been free, the planted descriptor could take that number and pass for a
    // standard stream in the list below.
    ASSERT_GE(planted, 3);
    // The descriptor must still be open here, because the watchdog inherits what is open when it
    // is started.
    ASSERT_TRUE(holdAndWait(helper, 60));
    ::close(planted);
    std::optional<pid_t> watchdog;
    ASSERT_TRUE(waitFor([&] { return (watchdog = watchdogFor(helper.deadlineFile())).has_value(); }, 3000));
    // The command line is visible in /proc as soon as the shell starts, before its script has had
    // time to get to work.
    spinFor(300);
    // Entries here are links to devices, pipes and the like; Files alone would leave those out,
    // and System brings them in.
    QStringList descriptors =
        QDir(QStringLiteral("/proc/%1/fd").arg(*watchdog)).entryList(QDir::System | QDir::Files);
    descriptors.sort();
    EXPECT_EQ(descriptors, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));

    tools.clearLog();
    ::kill(*watchdog, SIGTERM);
    EXPECT_TRUE(waitFor([&] { return tools.log().contains(off); }, 3000)) << "TERM unmasks";
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(helper.deadlineFile()); }, 2000));
    EXPECT_TRUE(waitFor([&] { return !watchdogFor(helper.deadlineFile()); }, 2000));
}

// Sleep masked with nobody to unmask it would stay masked until a reboot: without a watchdog that says it
// runs, or without its deadline on disk, nothing is masked.
TEST(SudoersHelperWatchdog, NoWatchdogOrNoDeadlineNoMask) {
    FakeTools tools;
    {
        auto config = tools.config();
        config.shell = tools.root + QStringLiteral("/no-such-shell");
        SudoersLidSleepSuppressor helper(config);
        EXPECT_FALSE(holdAndWait(helper, 60)) << "the watchdog could not start";
        EXPECT_FALSE(QFileInfo::exists(helper.deadlineFile()));
    }
    {
        auto config = tools.config();
        config.runtimeDirectory = tools.root + QStringLiteral("/no-such-folder");
        SudoersLidSleepSuppressor helper(config);
        EXPECT_FALSE(holdAndWait(helper, 60)) << "the deadline could not be written";
    }
    spinFor(300);
    // Both blocks share one log, so this covers the two failures together, after a pause in which
    // a late mask would have shown.
    EXPECT_EQ(tools.count(on), 0) << tools.log().join(QLatin1Char('\n')).toStdString();
}

TEST(SudoersHelperWatchdog, AReleaseFollowedByAHoldKeepsTheNewHoldToItsOwnDeadline) {
    FakeTools tools;
    auto config = tools.config();
    config.minimumHold = 1;
    config.watchdogPollSeconds = 1;
    SudoersLidSleepSuppressor helper(config);
    ASSERT_TRUE(holdAndWait(helper, 1));
    releaseAndWait(helper);
    ASSERT_TRUE(holdAndWait(helper, 4));
    // The release wrote an unmask of its own, which must not count against the new hold.
    tools.clearLog();
    // The first watchdog wakes within a second, sees a hold that is not its own and leaves it alone.
    spinFor(2500);
    // By now the first hold's one-second deadline has passed with time for another poll, while the
    // second's four seconds have not. An unmask here could only come from the wrong watchdog.
    EXPECT_EQ(tools.count(off), 0);
    EXPECT_TRUE(QFileInfo::exists(helper.deadlineFile()));
    EXPECT_TRUE(waitFor([&] { return tools.count(off) == 1; }, 5000)) << "ended at its own deadline";
}

TEST(SudoersHelperWatchdog, OutlivesTheProcessThatTookTheHold) {
    FakeTools tools;
    QProcess holder;
    holder.start(QStringLiteral(BRELT_HOLD_HELPER),
                 {tools.tool(QStringLiteral("sudo")), tools.tool(QStringLiteral("systemctl")),
                  tools.root + QStringLiteral("/run"), QStringLiteral("3")});
    ASSERT_TRUE(holder.waitForStarted(5000));
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    EXPECT_EQ(holder.readLine().trimmed(), QByteArray("held"));
    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    // SIGKILL runs no handler or destructor, so the holder cannot unmask on its way out. Waiting
    // for its end leaves the watchdog as the only one who can.
    holder.waitForFinished(3000);
    EXPECT_FALSE(tools.log().contains(off));
    EXPECT_TRUE(waitFor([&] { return tools.log().contains(off); }, 8000)) << "the watchdog carried on";
}

// A laptop shut in a bag: once the hold ends, the suspend that was refused at lid close is asked for again.
TEST(SudoersHelperLid, AHoldEndingWithTheLidClosedAsksToSuspend) {
    PrivateBus system;
    system.startTemplate(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
    auto logind = [&](const QString& method, const QStringList& args = {}) {
        return gdbusCall(system.address(), QStringLiteral("org.freedesktop.login1"),
                         QStringLiteral("/org/freedesktop/login1"), method, args);
    };
    auto setLid = [&](bool closed, bool docked) {
        // Neither result is checked: AddProperty creates a property that does not exist yet and
        // fails on one that does, where Set is what changes the value.
        for (const auto& [name, value] : {std::pair{"LidClosed", closed}, std::pair{"Docked", docked}}) {
            logind(QStringLiteral("org.freedesktop.DBus.Mock.AddProperty"),
                   {QStringLiteral("org.freedesktop.login1.Manager"), QString::fromLatin1(name),
                    value ? QStringLiteral("<true>") : QStringLiteral("<false>")});
            logind(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                   {QStringLiteral("org.freedesktop.login1.Manager"), QString::fromLatin1(name),
                    value ? QStringLiteral("<true>") : QStringLiteral("<false>")});
        }
    };
    auto suspends = [&] {
        // The mock's call list adds up over the whole test, so the expected numbers are running
        // totals. The quotes keep out longer names such as SuspendThenHibernate.
        return static_cast<int>(
            logind(QStringLiteral("org.freedesktop.DBus.Mock.GetCalls")).out.count("'Suspend'"));
    };
    FakeTools tools;
    auto config = tools.config();
    config.systemBus = system.connection();
    config.minimumHold = 1;
    config.watchdogPollSeconds = 1;
    // The watchdog asks through dbus-send, on the bus its environment names.
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Set before any hold, because a watchdog gets its environment when it is started.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().toUtf8());
    {
        SudoersLidSleepSuppressor helper(config);
        setLid(true, false);
        ASSERT_TRUE(holdAndWait(helper, 60));
        releaseAndWait(helper);
        EXPECT_TRUE(spinUntil([&] { return suspends() == 1; }, 3000)) << "after a release";

        ASSERT_TRUE(holdAndWait(helper, 1));
        EXPECT_TRUE(waitFor([&] { return suspends() == 2; }, 6000)) << "after the deadline, by the watchdog";

        setLid(true, true);
        ASSERT_TRUE(holdAndWait(helper, 60));
        releaseAndWait(helper);
        setLid(false, false);
        ASSERT_TRUE(holdAndWait(helper, 60));
        releaseAndWait(helper);
        releaseAndWait(helper); // nothing held: nothing to end
        spinFor(500);
        EXPECT_EQ(suspends(), 2) << "docked, open, or nothing held: no suspend";

        // A laptop set never to sleep on a shut lid: neither the release nor the watchdog puts it to sleep;
        // one set to lock is locked.
        for (const char* setting : {"ignore", "lock"}) {
            logind(QStringLiteral("org.freedesktop.DBus.Mock.AddProperty"),
                   {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("HandleLidSwitch"),
                    QStringLiteral("<'%1'>").arg(setting)});
            logind(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                   {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("HandleLidSwitch"),
                    QStringLiteral("<'%1'>").arg(setting)});
            // Closed and undocked is the state that led to a suspend above, so only the lid
            // setting can hold it back now.
            setLid(true, false);
            ASSERT_TRUE(holdAndWait(helper, 60));
            releaseAndWait(helper);
            ASSERT_TRUE(holdAndWait(helper, 1));
            // Outlasts the one-second deadline and the next poll, so this pass's watchdog has
            // acted before the next pass changes the setting it goes by.
            spinFor(3500);
        }
        EXPECT_TRUE(waitFor(
            [&] {
                // The total must be exactly 2, one for each way the "lock" pass ends a hold; a
                // lock during the "ignore" pass would push it past that.
                return logind(QStringLiteral("org.freedesktop.DBus.Mock.GetCalls"))
                           .out.count("'LockSessions'") == 2;
            },
            6000))
            << "set to lock: locked after the release and after the watchdog's deadline";
        EXPECT_EQ(suspends(), 2) << "set to ignore or lock a shut lid: no suspend";
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
}

} // namespace
