// SPDX-License-Identifier: GPL-3.0-or-later
// Installing through the administrator prompt, the probe, and the holds.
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

TEST(SudoersHelperInstall, InstallsThroughTheAdministratorPromptThenReportsEnabled) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the privileged step sets root as the owner: run the tests as root (CI does)";
    }
    FakeTools tools;
    SudoersLidSleepSuppressor helper(tools.config());
    EXPECT_EQ(helper.stateDescription(), "not installed");
    // Another process of the same user, busy while the password dialog is open: it plants a rule granting
    // everything where the rule used to be staged, and a link where the rule goes.
    QFile secret(tools.root + QStringLiteral("/secret"));
    secret.open(QIODevice::WriteOnly);
    secret.write("root:$y$secret\n");
    secret.close();
    struct PlantedFile {
        QString path = QDir::tempPath() + QStringLiteral("/brelt-sudoers-XXXXXX");
        ~PlantedFile() { QFile::remove(path); }
    } planted;
    tools.mark(
        QStringLiteral("pkexec-attack"),
        QStringLiteral("echo 'owner ALL=(ALL) NOPASSWD: ALL' > \"${TMPDIR:-/tmp}/brelt-sudoers-XXXXXX\"\n"
                       "ln -s '%1/secret' '%1/sudoers.d/brelt-disablesleep-%2'\n")
            .arg(tools.root)
            .arg(::getuid())
            .toUtf8());
    ASSERT_FALSE(installAndWait(helper));
    QFileInfo installed(helper.ruleFile());
    ASSERT_TRUE(installed.exists());
    EXPECT_FALSE(installed.isSymLink());
    EXPECT_EQ(readText(helper.ruleFile()), helper.rule(::getuid()));
    EXPECT_EQ(readText(tools.root + QStringLiteral("/secret")), QStringLiteral("root:$y$secret\n"));
    EXPECT_EQ(helper.stateDescription(), "enabled");
    EXPECT_TRUE(helper.isAvailable());
    EXPECT_EQ(tools.count(QStringLiteral("pkexec /bin/sh")), 1);

    tools.mark(QStringLiteral("sudo-refuses"));
    refreshAndWait(helper);
    EXPECT_EQ(helper.stateDescription(), "installed but not permitted");
    EXPECT_FALSE(helper.isAvailable());
    tools.unmark(QStringLiteral("sudo-refuses"));

    bool uninstalled = false;
    helper.uninstall([&] { uninstalled = true; });
    ASSERT_TRUE(spinUntil([&] { return uninstalled; }, 20000));
    EXPECT_EQ(helper.stateDescription(), "not installed");
    EXPECT_TRUE(tools.log().contains(off));
}

TEST(SudoersHelperInstall, TheInstalledStepIsUsedWhenRootOwnsIt) {
    FakeTools tools;
    auto config = tools.config();
    const QString script = tools.root + QStringLiteral("/install-sleep-rule");
    config.installedScript = script;
    QFile f(script);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SudoersLidSleepSuppressor helper(config);
    if (::geteuid() == 0) {
        EXPECT_EQ(helper.privilegedCommand(false), QStringList{script});
        EXPECT_EQ(helper.privilegedCommand(true), (QStringList{script, QStringLiteral("--remove")}));
        // Writable by others: not trusted.
        f.setPermissions(f.permissions() | QFileDevice::WriteOther);
    }
    EXPECT_EQ(helper.privilegedCommand(false).first(), QStringLiteral("/bin/sh"));
    EXPECT_EQ(helper.privilegedCommand(false).size(), 4) << "the script's text, and nothing of the user's";
}

TEST(SudoersHelperInstall, FailureOutcomes) {
    struct Case {
        const char* name;
        QByteArray exit;
        QByteArray stderrText;
        std::optional<LidInstallError> expected;
    };
    const Case cases[] = {
        {"dialog dismissed", "126", {}, LidInstallError{LidHelperError::notAuthorised(), {}}},
        {"not authorised", "127", {}, LidInstallError{LidHelperError::notAuthorised(), {}}},
        {"the rule failed the check", "3", "brelt: visudo rejected the rule",
         LidInstallError{LidHelperError::invalidRule(), {}}},
        {"other failure with a reason", "5", "  mktemp: failed to create file: Read-only file system\n",
         LidInstallError{
             LidHelperError::installFailed("mktemp: failed to create file: Read-only file system"), {}}},
        {"other failure, silent",
         "4",
         {},
         LidInstallError{LidHelperError::installFailed("no error output"), {}}},
    };
    for (const Case& c : cases) {
        FakeTools tools;
        tools.mark(QStringLiteral("pkexec-exit"), c.exit);
        tools.mark(QStringLiteral("pkexec-stderr"), c.stderrText);
        SudoersLidSleepSuppressor helper(tools.config());
        EXPECT_EQ(installAndWait(helper), c.expected) << c.name;
        EXPECT_FALSE(QFileInfo::exists(helper.ruleFile())) << c.name << ": no rule left behind";
        ASSERT_EQ(tools.logLines.size(), 1u) << c.name;
        EXPECT_EQ(tools.logLines[0].first, LOG_ERR);
        EXPECT_TRUE(tools.logLines[0].second.starts_with("helper install failed (")) << c.name;
    }
}

TEST(SudoersHelperInstall, QuittingWithTheDialogOpenReportsIntoNothing) {
    FakeTools tools;
    tools.mark(QStringLiteral("pkexec-waits"));
    bool called = false;
    {
        SudoersLidSleepSuppressor helper(tools.config());
        helper.install([&](std::optional<LidInstallError>) { called = true; });
        ASSERT_TRUE(spinUntil([&] { return tools.count(QStringLiteral("pkexec /bin/sh")) == 1; }, 5000));
    }
    spinFor(300);
    EXPECT_FALSE(called);
}

TEST(SudoersHelperProbe, AsksSudoAndRunsNothing) {
    FakeTools tools;
    SudoersLidSleepSuppressor helper(tools.config());
    refreshAndWait(helper);
    refreshAndWait(helper);
    const QString probe =
        QStringLiteral("sudo -n -l %1 --runtime mask %2").arg(tools.tool("systemctl"), targets);
    EXPECT_EQ(tools.log(), (QStringList{probe, probe, probe}))
        << "the constructor's, then two: and no systemctl";
    EXPECT_FALSE(helper.isAvailable()) << "no rule file";
    tools.mark(QStringLiteral("sudoers.d/brelt-disablesleep-%1").arg(::getuid()));
    EXPECT_TRUE(helper.isAvailable());
    tools.unmark(QStringLiteral("sudoers.d/brelt-disablesleep-%1").arg(::getuid()));
    tools.mark(QStringLiteral("sudoers.d/brelt-disablesleep"));
    EXPECT_TRUE(helper.isAvailable()) << "an earlier version's shared rule counts while the probe allows it";
    EXPECT_EQ(helper.stateDescription(), "enabled");
}

TEST(SudoersHelperProbe, AToolThatHangsIsStoppedAndTheCallFails) {
    FakeTools tools;
    tools.mark(QStringLiteral("sudo-hangs"));
    auto config = tools.config();
    config.toolTimeoutMs = 500;
    config.watchdogPollSeconds = 1;
    SudoersLidSleepSuppressor helper(config);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(holdAndWait(helper, 60));
    EXPECT_LT(timer.elapsed(), 3000) << "the probe and the hold, each stopped at the limit";
    // Not known to be taken, nor known not to be: the mask may still land, and its watchdog stays for it.
    EXPECT_TRUE(QFileInfo::exists(helper.deadlineFile())) << "the deadline of a mask in doubt stays";
    refreshAndWait(helper);
    EXPECT_FALSE(helper.isAvailable());
    tools.unmark(QStringLiteral("sudo-hangs"));
    releaseAndWait(helper);
    EXPECT_TRUE(spinUntil([&] { return !watchdogFor(helper.deadlineFile()); }, 6000));
}

TEST(SudoersHelperHold, ClampsTheDeadlineAndSwitchesSleepOff) {
    struct Case {
        double asked;
        int held;
    };
    for (const Case c : {Case{10, 30}, Case{1000, 300}, Case{120, 120}}) {
        FakeTools tools;
        SudoersLidSleepSuppressor helper(tools.config());
        const long long before = QDateTime::currentSecsSinceEpoch();
        ASSERT_TRUE(holdAndWait(helper, c.asked));
        const long long deadline =
            readText(helper.deadlineFile()).section(QLatin1Char(' '), 0, 0).toLongLong();
        EXPECT_GE(deadline, before + c.held - 1) << c.asked;
        EXPECT_LE(deadline, QDateTime::currentSecsSinceEpoch() + c.held) << c.asked;
        EXPECT_TRUE(tools.log().contains(on));
        EXPECT_EQ(QFileInfo(helper.deadlineFile()).permissions() & 0x0077, 0) << "private to the owner";
        tools.clearLog();
        releaseAndWait(helper);
        EXPECT_FALSE(QFileInfo::exists(helper.deadlineFile()));
        EXPECT_TRUE(tools.log().contains(off));
    }
}

TEST(SudoersHelperHold, ARefusedSwitchOnLogsAndItsWatchdogEndsAtOnce) {
    FakeTools tools;
    tools.mark(QStringLiteral("sudo-refuses"));
    auto config = tools.config();
    config.minimumHold = 1;
    config.watchdogPollSeconds = 1;
    SudoersLidSleepSuppressor helper(config);
    refreshAndWait(helper);
    tools.clearLog();
    EXPECT_FALSE(holdAndWait(helper, 60));
    ASSERT_EQ(tools.logLines.size(), 1u);
    EXPECT_EQ(tools.logLines[0],
              (std::pair<int, std::string>{LOG_NOTICE, "hold refused: sudo rule not in place"}));
    EXPECT_FALSE(QFileInfo::exists(helper.deadlineFile()));
    // The watchdog started before the switch-on finds no hold of its own and leaves.
    EXPECT_TRUE(spinUntil([&] { return !watchdogFor(helper.deadlineFile()); }, 4000));
    releaseAndWait(helper);
    EXPECT_EQ(tools.count(QStringLiteral("sudo -n %1").arg(tools.tool("systemctl")) +
                          QStringLiteral(" --runtime mask ") + targets),
              1);
}

// Leaving the firing state, starting and every other change release the hold: with none taken, nothing runs.
TEST(SudoersHelperHold, NoReleaseWithoutAHold) {
    FakeTools tools;
    auto config = tools.config();
    config.watchdogPollSeconds = 1;
    SudoersLidSleepSuppressor helper(config);
    refreshAndWait(helper);
    tools.clearLog();
    releaseAndWait(helper);
    releaseAndWait(helper);
    EXPECT_TRUE(tools.log().isEmpty()) << tools.log().join('|').toStdString();
    ASSERT_TRUE(holdAndWait(helper, 60));
    releaseAndWait(helper);
    releaseAndWait(helper);
    // The hold's watchdog finds its file gone at its next look and switches sleep on as well, on its own
    // time: once it has left, that is one switch-on from the helper and one from the watchdog.
    EXPECT_TRUE(spinUntil([&] { return !watchdogFor(helper.deadlineFile()); }, 4000));
    EXPECT_EQ(
        tools.count(QStringLiteral("sudo -n %1 --runtime unmask %2").arg(tools.tool("systemctl"), targets)),
        2);
}

// A switch-on whose sudo is stopped at the time limit may still have masked sleep: its watchdog is already
// there to undo it. And whatever is still running when the helper goes is ended, not left behind.
TEST(SudoersHelperHold, TheWatchdogComesBeforeTheMaskAndNoToolOutlivesTheHelper) {
    FakeTools tools;
    auto config = tools.config();
    config.toolTimeoutMs = 2500;
    config.watchdogPollSeconds = 60; // it stays out of the way until the test ends it
    auto helper = std::make_unique<SudoersLidSleepSuppressor>(config);
    refreshAndWait(*helper);
    tools.mark(QStringLiteral("sudo-hangs"));
    std::optional<bool> taken;
    helper->hold(60, [&](bool t) { taken = t; });
    ASSERT_TRUE(spinUntil([&] { return tools.log().size() >= 2; }, 5000));
    // (The watchdog is a grandchild: it may take a moment to be the shell it becomes.)
    std::optional<pid_t> watchdog;
    EXPECT_TRUE(spinUntil(
        [&] {
            watchdog = watchdogFor(helper->deadlineFile());
            return watchdog.has_value() || taken.has_value();
        },
        2000))
        << "watching while the switch-on still runs";
    EXPECT_FALSE(taken.has_value());
    ASSERT_TRUE(spinUntil([&] { return taken.has_value(); }, 6000));
    EXPECT_FALSE(*taken);
    // Another tool in flight when the helper goes: it is stopped and reaped.
    helper->refresh(nullptr);
    spinFor(100);
    helper.reset();
    QFile hung(tools.root + QStringLiteral("/hung"));
    ASSERT_TRUE(hung.open(QIODevice::ReadOnly));
    const QStringList pids = QString::fromUtf8(hung.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(pids.size(), 2) << "the switch-on and the probe";
    for (const QString& pid : pids) {
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + pid)) << "a tool outlived the helper";
    }
    tools.unmark(QStringLiteral("sudo-hangs"));
    if (watchdog) {
        ::kill(*watchdog, SIGTERM);
    }
}

// sudo stopped at the time limit does not stop the systemctl it started, whose mask may land after anything
// Brelt does next: sleep is switched on again after that mask, at the hold's deadline or, released sooner, a
// few seconds after the release. A laptop that never sleeps again drains its battery in a bag.
TEST(SudoersHelperHold, AMaskThatLandsAfterItsSudoWasStoppedIsUndoneAfterIt) {
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released before the mask lands" : "left to its deadline");
        FakeTools tools;
        auto config = tools.config();
        config.toolTimeoutMs = 1000;
        config.watchdogPollSeconds = 1;
        config.minimumHold = 4;
        SudoersLidSleepSuppressor helper(config);
        refreshAndWait(helper);
        tools.mark(QStringLiteral("sudo-straggles"), "2");
        EXPECT_FALSE(holdAndWait(helper, 4)) << "not known to be taken";
        EXPECT_TRUE(QFileInfo::exists(helper.deadlineFile())) << "its watchdog still has work";
        if (released) {
            releaseAndWait(helper);
        }
        const auto settled = [&] {
            const QStringList log = tools.log();
            const auto mask = log.lastIndexOf(on);
            return mask >= 0 && log.lastIndexOf(off) > mask;
        };
        EXPECT_TRUE(spinUntil(settled, 12000)) << tools.log().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(spinUntil([&] { return !watchdogFor(helper.deadlineFile()); }, 4000));
    }
}

TEST(SudoersHelperHold, NoRuntimeFolderMeansNoHold) {
    FakeTools tools;
    auto config = tools.config();
    config.runtimeDirectory.clear();
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    SudoersLidSleepSuppressor helper(config);
    qputenv("XDG_RUNTIME_DIR", saved);
    EXPECT_FALSE(holdAndWait(helper, 60)) << "a hold no watchdog could end";
    EXPECT_FALSE(tools.log().contains(on)) << "sleep was never switched off";
}

} // namespace
