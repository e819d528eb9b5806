// SPDX-License-Identifier: GPL-3.0-or-later
#include "SudoersLidSleepSuppressor.h"

#include "Process.h"
#include "QtLoop.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Exercises the sudoers-based helper that masks systemd's sleep targets, from the rule's text
// through install, hold and release to the watchdog that ends a hold. FakeTools builds a temp tree
// of fake programs and a Config pointing at them; tests steer the outcome with marker files and
// judge it by the shared log, the rule file and the deadline file. installAndWait and holdAndWait
// turn callback-based calls into blocking ones by spinning the Qt loop. A FakeTools has to outlive
// the helpers built from it, because the Config's log callback points back to it. The list of
// targets has to match the helper's own, including its order.
const QString targets = QStringLiteral(
    "sleep.target suspend.target hibernate.target hybrid-sleep.target suspend-then-hibernate.target");

// Fake sudo, systemctl, pkexec and visudo in a temp tree; each records its arguments in one log. Behaviour is
// switched by marker files: sudo-refuses, pkexec-exit (a status, with pkexec-stderr as its error text),
// visudo-rejects-installed. Without pkexec-exit the fake pkexec runs the privileged command for real.
class FakeTools {
public:
    // In the script bodies %1 stands for the root of the tree and is filled in by write(). The
    // fake install discards seven arguments before it reads source and target, so for a non-root
    // run the helper's install command has to keep those two in eighth and ninth place.
    FakeTools() {
        root = dir.path();
        QDir().mkpath(root + QStringLiteral("/sudoers.d"));
        QDir().mkpath(root + QStringLiteral("/run"));
        QFile::setPermissions(root + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(root + QStringLiteral("/tmp"));
        // Logs first, then either refuses or drops -n and runs the rest. A permitted call
        // therefore leaves two log lines, one from sudo and one from systemctl; a refused call
        // leaves only the sudo line.
        write(QStringLiteral("sudo"),
              QStringLiteral("echo \"sudo $*\" >> '%1/log'\n"
                             "if [ -f '%1/sudo-refuses' ]; then echo 'sudo: a password is "
                             "required' >&2; exit 1; fi\n"
                             "[ \"$1\" = -n ] && shift\nexec \"$@\"\n"));
        // Only logs and succeeds, so the sleep targets of the machine running the tests are not
        // touched.
        write(QStringLiteral("systemctl"), QStringLiteral("echo \"systemctl $*\" >> '%1/log'\n"));
        // The order of the redirections matters: cat's output goes to the script's stderr first,
        // then cat's own complaints are dropped. A missing pkexec-stderr thus gives a failure with
        // no error text.
        write(QStringLiteral("pkexec"),
              QStringLiteral("echo \"pkexec $1 $2\" >> '%1/log'\n"
                             "if [ -f '%1/pkexec-exit' ]; then cat '%1/pkexec-stderr' >&2 2>/dev/null; "
                             "exit \"$(cat '%1/pkexec-exit')\"; fi\n"
                             "exec \"$@\"\n"));
        // The third argument is the file after -c -f. Only a file inside sudoers.d can be rejected
        // by the marker; the staged copy still gets the real check, so a failure after installing
        // can be told from one before it.
        write(QStringLiteral("visudo"),
              QStringLiteral(
                  "echo \"visudo $*\" >> '%1/log'\n"
                  "case \"$3\" in '%1/sudoers.d/'*) [ -f '%1/visudo-rejects-installed' ] && exit 1;; esac\n"
                  "exec /usr/sbin/visudo \"$@\"\n"));
        // Root may set the owner; anybody else gets the same copy and mode without it.
        write(QStringLiteral("install"),
              QStringLiteral("if [ \"$(id -u)\" = 0 ]; then exec /usr/bin/install \"$@\"; fi\n"
                             "shift 7; exec /usr/bin/install -m 0440 -- \"$1\" \"$2\"\n"));
    }

    // Returns a fresh copy, so a test can change fields before it builds the helper.
    SudoersLidSleepSuppressor::Config config() const {
        SudoersLidSleepSuppressor::Config c;
        c.sudo = tool(QStringLiteral("sudo"));
        c.systemctl = tool(QStringLiteral("systemctl"));
        c.pkexec = tool(QStringLiteral("pkexec"));
        c.visudo = tool(QStringLiteral("visudo"));
        c.install = tool(QStringLiteral("install"));
        c.sudoersDirectory = root + QStringLiteral("/sudoers.d");
        c.runtimeDirectory = root + QStringLiteral("/run");
        c.tempDirectory = root + QStringLiteral("/tmp");
        c.userName = QStringLiteral("owner");
        // Captures this FakeTools, not a copy of its list, so messages show up in logLines as the
        // helper reports them.
        c.log = [this](int priority, const std::string& message) {
            logLines.emplace_back(priority, message);
        };
        return c;
    }

    QString tool(const QString& name) const { return root + QStringLiteral("/bin/") + name; }
    // Creates the file or replaces its content. For some switches its presence is enough, while
    // pkexec-exit and pkexec-stderr are also read. It stays in force until the file is removed.
    void mark(const QString& name, const QByteArray& content = {}) const {
        QFile f(root + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    // One entry for each logged command, oldest first. With no log file yet the list is empty,
    // which tests use as proof that nothing ran.
    QStringList log() const {
        QFile f(root + QStringLiteral("/log"));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Lets a later contains() check see just the commands run from here on.
    void clearLog() const { QFile::remove(root + QStringLiteral("/log")); }
    // Hidden files are included, so a leftover whose name starts with a dot is noticed too.
    QStringList tempFiles() const {
        return QDir(root + QStringLiteral("/tmp")).entryList(QDir::Files | QDir::Hidden);
    }

    // Deletes the whole tree when the FakeTools is destroyed.
    QTemporaryDir dir;
    QString root;
    // Mutable because config() is const, yet the callback it hands out appends here.
    mutable std::vector<std::pair<int, std::string>> logLines;

private:
    void write(const QString& name, const QString& body) {
        QDir().mkpath(root + QStringLiteral("/bin"));
        QFile f(tool(name));
        f.open(QIODevice::WriteOnly);
        // Calls arg() only where %1 occurs, since QString warns about an argument without a place
        // marker. Shell parameters such as $1 are left as they are.
        f.write(("#!/bin/sh\n" + (body.contains(QLatin1String("%1")) ? body.arg(root) : body)).toUtf8());
        // The script has to be flushed and closed before use: Linux refuses to execute a file that
        // is still open for writing.
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

// An empty result means no error was reported, so callers assert that it is false. A timeout also
// returns empty, but records a test failure first.
std::optional<LidInstallError> installAndWait(SudoersLidSleepSuppressor& helper) {
    bool done = false;
    std::optional<LidInstallError> outcome;
    helper.install([&](std::optional<LidInstallError> e) {
        outcome = e;
        done = true;
    });
    EXPECT_FALSE(done) << "install completes on the main loop, not inside the call";
    EXPECT_TRUE(spinUntil([&] { return done; }, 20000));
    return outcome;
}

// The optional tells no answer yet from a refusal. If no answer comes, a test failure is recorded
// and the hold counts as not taken.
bool holdAndWait(SudoersLidSleepSuppressor& helper, double seconds) {
    std::optional<bool> taken;
    helper.hold(seconds, [&](bool t) { taken = t; });
    EXPECT_TRUE(spinUntil([&] { return taken.has_value(); }));
    return taken.value_or(false);
}

// Gives -1 if the file cannot be opened and 0 if its content is not a number; both fall below the
// range a test accepts for a real deadline.
long long readDeadline(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return f.readAll().toLongLong();
}

TEST(SudoersRule, PermitsExactlyTheTwoCommandLinesAndPassesVisudo) {
    FakeTools tools;
    // The default Config makes the rule name the real systemctl path, as the expected text below
    // does. FakeTools only lends its folder here.
    SudoersLidSleepSuppressor helper(SudoersLidSleepSuppressor::Config{});
    const QString rule = helper.rule(QStringLiteral("owner"));
    // The full text is compared because sudo matches the listed arguments too: a change in them
    // would permit other commands or refuse the helper's own. One arg() call fills both %1
    // markers.
    EXPECT_EQ(rule,
              QStringLiteral("# Installed by Brelt so the alarm can keep this Mac awake while the siren\n"
                             "# is sounding and the lid is shut. Exactly two commands, nothing else.\n"
                             "# Remove this file, or untick the setting in Brelt, to revoke it.\n"
                             "owner ALL=(root) NOPASSWD: /usr/bin/systemctl --runtime mask %1, "
                             "/usr/bin/systemctl --runtime unmask %1")
                  .arg(targets));
    // The second name holds a space, both kinds of quote and a backslash, which the rule has to
    // escape for visudo to accept it.
    for (const QString& user : {QStringLiteral("owner"), QStringLiteral("o w'n\"e\\r")}) {
        QFile staged(tools.root + QStringLiteral("/rule"));
        staged.open(QIODevice::WriteOnly | QIODevice::Truncate);
        staged.write(helper.rule(user).toUtf8());
        staged.close();
        const ShellResult check = helper.run(QStringLiteral("/usr/sbin/visudo"),
                                             {QStringLiteral("-c"), QStringLiteral("-f"), staged.fileName()});
        EXPECT_TRUE(check.output) << user.toStdString() << ": " << check.stderrText;
    }
    // And the real visudo does reject a broken rule.
    QFile broken(tools.root + QStringLiteral("/broken"));
    // The colon after NOPASSWD is missing. This shows that visudo's acceptance above means
    // something.
    broken.open(QIODevice::WriteOnly);
    broken.write("owner ALL=(root) NOPASSWD /usr/bin/systemctl");
    broken.close();
    const ShellResult rejected = helper.run(QStringLiteral("/usr/sbin/visudo"),
                                            {QStringLiteral("-c"), QStringLiteral("-f"), broken.fileName()});
    EXPECT_FALSE(rejected.output);
    EXPECT_NE(rejected.status, 0);
    EXPECT_NE(rejected.stderrText.find("syntax error"), std::string::npos) << rejected.stderrText;
}

TEST(SudoersHelperRun, ResultSemantics) {
    FakeTools tools;
    SudoersLidSleepSuppressor helper(tools.config());
    const ShellResult ok =
        helper.run(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("printf ' out \\n'; echo '  err  ' >&2")});
    EXPECT_EQ(ok.status, 0);
    // Standard output comes back byte for byte, while error text is trimmed at both ends.
    EXPECT_EQ(ok.output, std::optional<std::string>(" out \n")) << "untrimmed";
    EXPECT_EQ(ok.stderrText, "err");
    const ShellResult failed =
        helper.run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo x; exit 3")});
    // A non-zero exit withholds the output even though the command printed x, so callers can test
    // output alone for success.
    EXPECT_EQ(failed.status, 3);
    EXPECT_FALSE(failed.output);
    const ShellResult missing = helper.run(QStringLiteral("/nonexistent/tool"), {});
    // A status of -1 marks a program that could not be started, with the reason in stderrText.
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.output);
    EXPECT_FALSE(missing.stderrText.empty());
    EXPECT_TRUE(tools.tempFiles().isEmpty()) << "error captures are removed";
}

TEST(SudoersHelperInstall, InstallsTheRuleAsRootWithTheRightModeThenReportsEnabled) {
    FakeTools tools;
    SudoersLidSleepSuppressor helper(tools.config());
    EXPECT_EQ(helper.stateDescription(), "not installed");
    ASSERT_FALSE(installAndWait(helper));
    QFileInfo rule(helper.ruleFile());
    ASSERT_TRUE(rule.exists());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(helper.ruleFile()).constData(), &st), 0);
    // The mask keeps the set-id and sticky bits as well as the permissions, so a stray special bit
    // fails the check too.
    EXPECT_EQ(st.st_mode & 07777, 0440u);
    // The fake install sets the owner only when the tests run as root, so ownership can be checked
    // only then.
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
    }
    QFile installed(helper.ruleFile());
    installed.open(QIODevice::ReadOnly);
    EXPECT_EQ(QString::fromUtf8(installed.readAll()), helper.rule(QStringLiteral("owner")));
    EXPECT_TRUE(tools.tempFiles().isEmpty()) << "the staged rule is deleted";
    EXPECT_EQ(helper.stateDescription(), "enabled");
    EXPECT_TRUE(helper.isAvailable());

    // The rule file is still there but sudo now refuses, which has to read as a third state and
    // not as enabled.
    tools.mark(QStringLiteral("sudo-refuses"));
    EXPECT_EQ(helper.stateDescription(), "installed but not permitted");
    EXPECT_FALSE(helper.isAvailable());
    // Lets sudo work again, because uninstalling has to be able to switch sleep back on.
    QFile::remove(tools.root + QStringLiteral("/sudo-refuses"));

    bool uninstalled = false;
    helper.uninstall([&] { uninstalled = true; });
    ASSERT_TRUE(spinUntil([&] { return uninstalled; }, 20000));
    EXPECT_EQ(helper.stateDescription(), "not installed");
    // The rule is what permits unmasking without a password, so removing it has to go together
    // with an unmask.
    EXPECT_TRUE(tools.log().contains(QStringLiteral("systemctl --runtime unmask ") + targets));
}

TEST(SudoersHelperInstall, OddPathsAndNamesReachThePrivilegedScriptIntact) {
    FakeTools tools;
    auto config = tools.config();
    // A space, both quotes and a backslash would each break a path pasted into shell text without
    // quoting.
    const QString odd = tools.root + QStringLiteral("/tmp/a b'c\"d\\e");
    QDir().mkpath(odd);
    config.tempDirectory = odd;
    config.userName = QStringLiteral("o w'n\"e\\r");
    SudoersLidSleepSuppressor helper(config);
    ASSERT_FALSE(installAndWait(helper));
    QFile installed(helper.ruleFile());
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(installed.readAll()), helper.rule(config.userName));
    EXPECT_TRUE(QDir(odd).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // A path split at its space could have put a second file here.
    EXPECT_EQ(QDir(config.sudoersDirectory).entryList(QDir::Files).size(), 1) << "nothing else was created";
    EXPECT_FALSE(SudoersLidSleepSuppressor::privilegedInstallScript().contains(odd))
        << "paths travel as parameters, never in the script's text";
}

TEST(SudoersHelperInstall, FailureOutcomes) {
    struct Case {
        const char* name;
        // Runs before the helper is built and may change the fake tree, the Config or both.
        std::function<void(FakeTools&, SudoersLidSleepSuppressor::Config&)> setup;
        std::optional<LidInstallError> expected;
    };
    // Statuses 126 and 127 are pkexec's own for a dismissed dialog and a missing authorisation, so
    // both map to notAuthorised. Other statuses become installFailed with the error text, or "no
    // error output" if there is none. In the case checked in place, the rule has already been
    // installed when visudo rejects it, so the script has to take it away again.
    const Case cases[] = {
        {"dialog dismissed", [](FakeTools& t, auto&) { t.mark(QStringLiteral("pkexec-exit"), "126"); },
         LidInstallError{LidHelperError::notAuthorised(), {}}},
        {"not authorised", [](FakeTools& t, auto&) { t.mark(QStringLiteral("pkexec-exit"), "127"); },
         LidInstallError{LidHelperError::notAuthorised(), {}}},
        {"other failure with a reason",
         [](FakeTools& t, auto&) {
             t.mark(QStringLiteral("pkexec-exit"), "1");
             // The spaces in front and the newline at the end test trimming; the expected error
             // has neither.
             t.mark(QStringLiteral("pkexec-stderr"),
                    "  install: cannot create regular file: Read-only file system\n");
         },
         LidInstallError{
             LidHelperError::installFailed("install: cannot create regular file: Read-only file system"),
             {}}},
        {"other failure, silent", [](FakeTools& t, auto&) { t.mark(QStringLiteral("pkexec-exit"), "4"); },
         LidInstallError{LidHelperError::installFailed("no error output"), {}}},
        {"installed rule fails the check in place",
         [](FakeTools& t, auto&) { t.mark(QStringLiteral("visudo-rejects-installed")); },
         LidInstallError{LidHelperError::installFailed("no error output"), {}}},
        {"staged rule rejected",
         [](FakeTools&, SudoersLidSleepSuppressor::Config& c) { c.visudo = QStringLiteral("/bin/false"); },
         LidInstallError{LidHelperError::invalidRule(), {}}},
        {"temp folder unwritable",
         [](FakeTools& t, SudoersLidSleepSuppressor::Config& c) {
             // Staging the rule fails here, so the result carries a system error code and no
             // helper error.
             c.tempDirectory = t.root + QStringLiteral("/no/such/folder");
         },
         LidInstallError{std::nullopt, std::make_error_code(std::errc::no_such_file_or_directory)}},
    };
    for (const Case& c : cases) {
        // A new tree for each case keeps markers and log lines from reaching the next one.
        FakeTools tools;
        auto config = tools.config();
        c.setup(tools, config);
        SudoersLidSleepSuppressor helper(config);
        EXPECT_EQ(installAndWait(helper), c.expected) << c.name;
        EXPECT_FALSE(QFileInfo::exists(helper.ruleFile())) << c.name << ": no rule left behind";
        EXPECT_TRUE(tools.tempFiles().isEmpty()) << c.name;
        const bool privileged = tools.log().join('\n').contains(QStringLiteral("pkexec"));
        // Failures at or after the password prompt are logged once as errors. A rejected staged
        // rule and an unwritable temp folder are found earlier, so pkexec must not appear in the
        // log.
        if (c.expected && c.expected->helper &&
            c.expected->helper->kind != LidHelperError::Kind::invalidRule) {
            ASSERT_EQ(tools.logLines.size(), 1u) << c.name;
            EXPECT_EQ(tools.logLines[0].first, LOG_ERR);
            EXPECT_TRUE(tools.logLines[0].second.starts_with("helper install failed (")) << c.name;
        } else {
            EXPECT_FALSE(privileged) << c.name << ": never asks for the password";
        }
    }
}

TEST(SudoersHelperHold, ClampsTheDeadlineAndSwitchesSleepOff) {
    struct Case {
        double asked;
        int held;
    };
    // With the default limits 10 is raised to 30, 1000 is cut to 300 and 120 stays as asked.
    for (const Case c : {Case{10, 30}, Case{1000, 300}, Case{120, 120}}) {
        FakeTools tools;
        SudoersLidSleepSuppressor helper(tools.config());
        const long long before = QDateTime::currentSecsSinceEpoch();
        ASSERT_TRUE(holdAndWait(helper, c.asked));
        const long long deadline = readDeadline(helper.deadlineFile());
        // The deadline is set somewhere between the two clock readings. If 10 is asked at second
        // 1000, the hold is 30, so the deadline may be no less than 1029, with one second of
        // slack, and no more than the present second plus 30.
        EXPECT_GE(deadline, before + c.held - 1) << c.asked;
        EXPECT_LE(deadline, QDateTime::currentSecsSinceEpoch() + c.held) << c.asked;
        EXPECT_TRUE(tools.log().contains(QStringLiteral("systemctl --runtime mask ") + targets));
        // Qt's permission flags are hexadecimal groups, not octal modes: 0x0070 is the group and
        // 0x0007 everybody else.
        EXPECT_EQ(QFileInfo(helper.deadlineFile()).permissions() & 0x0077, 0) << "private to the owner";

        // The unmask looked for below then has to come from after this point.
        tools.clearLog();
        bool released = false;
        helper.release([&] { released = true; });
        ASSERT_TRUE(spinUntil([&] { return released; }));
        EXPECT_FALSE(QFileInfo::exists(helper.deadlineFile()));
        // The watchdog, seeing the file gone, may switch off once more on its own; the release did it at
        // once.
        EXPECT_TRUE(tools.log().contains(QStringLiteral("systemctl --runtime unmask ") + targets));
    }
}

TEST(SudoersHelperHold, RefusedSwitchOnStartsNoWatchdogAndLogs) {
    FakeTools tools;
    tools.mark(QStringLiteral("sudo-refuses"));
    auto config = tools.config();
    // With a one-second hold and a one-second poll, a watchdog started by mistake would switch
    // sleep off and add to the log within the 2.5 seconds waited below.
    config.minimumHold = 1;
    config.watchdogPollSeconds = 1;
    SudoersLidSleepSuppressor helper(config);
    EXPECT_FALSE(holdAndWait(helper, 1));
    ASSERT_EQ(tools.logLines.size(), 1u);
    EXPECT_EQ(tools.logLines[0],
              (std::pair<int, std::string>{LOG_NOTICE, "hold refused: sudo rule not in place"}));
    spinFor(2500);
    EXPECT_EQ(tools.log().size(), 1) << "only the refused switch-on: no watchdog";
}

TEST(SudoersHelperHold, NoRuntimeFolderMeansNoHold) {
    FakeTools tools;
    auto config = tools.config();
    // With no folder configured, the environment variable is the remaining source, so it has to go
    // as well.
    config.runtimeDirectory.clear();
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    SudoersLidSleepSuppressor helper(config);
    // Put back as soon as the helper is built; the test relies on the folder being settled in the
    // constructor.
    qputenv("XDG_RUNTIME_DIR", saved);
    EXPECT_FALSE(holdAndWait(helper, 60)) << "a hold no watchdog could end";
    EXPECT_TRUE(tools.log().isEmpty()) << "sleep was never switched off";
}

TEST(SudoersHelperHold, ReleaseWithNothingHeldRunsTheSwitchOff) {
    FakeTools tools;
    SudoersLidSleepSuppressor helper(tools.config());
    bool released = false;
    helper.release([&] { released = true; });
    // The callback comes through the main loop, not from inside release().
    EXPECT_FALSE(released);
    ASSERT_TRUE(spinUntil([&] { return released; }));
    // Compares the whole log: the sudo line comes first because the fake sudo writes it before
    // running systemctl.
    EXPECT_EQ(
        tools.log(),
        QStringList{QStringLiteral("sudo -n %1 --runtime unmask %2").arg(tools.tool("systemctl"), targets)}
            << QStringLiteral("systemctl --runtime unmask ") + targets);
}

TEST(SudoersHelperWatchdog, EndsTheHoldAtTheDeadlineAndWhenTheFileGoes) {
    FakeTools tools;
    auto config = tools.config();
    // Lowers the minimum so that a hold of 2 seconds is not stretched to the default 30.
    config.minimumHold = 2;
    config.watchdogPollSeconds = 1;
    SudoersLidSleepSuppressor helper(config);
    const QString off = QStringLiteral("systemctl --runtime unmask ") + targets;

    ASSERT_TRUE(holdAndWait(helper, 2));
    // Sleep has to be still off at this point; otherwise the wait below would prove nothing about
    // the deadline.
    EXPECT_FALSE(tools.log().contains(off));
    EXPECT_TRUE(waitFor([&] { return tools.log().contains(off); }, 6000))
        << "switched off after the deadline";
    // The watchdog also removes the deadline file, shortly after switching sleep back on.
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(helper.deadlineFile()); }, 2000));

    tools.clearLog();
    // With 60 seconds to go, an unmask within the 4 seconds below cannot come from the deadline,
    // which leaves the deleted file as its cause.
    config.minimumHold = 60;
    SudoersLidSleepSuppressor longHold(config);
    ASSERT_TRUE(holdAndWait(longHold, 60));
    QFile::remove(longHold.deadlineFile());
    EXPECT_TRUE(waitFor([&] { return tools.log().contains(off); }, 4000))
        << "ended early by deleting the file";
}

TEST(SudoersHelperWatchdog, OutlivesTheProcessThatTookTheHold) {
    FakeTools tools;
    QProcess holder;
    // The hold is taken in a separate process so that it can be killed without ending the test.
    holder.start(QStringLiteral(BRELT_HOLD_HELPER),
                 {tools.tool(QStringLiteral("sudo")), tools.tool(QStringLiteral("systemctl")),
                  tools.root + QStringLiteral("/run"), QStringLiteral("3")});
    ASSERT_TRUE(holder.waitForStarted(5000));
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    // This line says the hold is in place, so the kill comes after it. SIGKILL cannot be caught,
    // which leaves the holder no chance to release anything itself.
    EXPECT_EQ(holder.readLine().trimmed(), QByteArray("held"));
    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    holder.waitForFinished(3000);
    const QString off = QStringLiteral("systemctl --runtime unmask ") + targets;
    EXPECT_FALSE(tools.log().contains(off));
    // The holder is dead by now, so the unmask has to come from a process that outlived it.
    EXPECT_TRUE(waitFor([&] { return tools.log().contains(off); }, 8000)) << "the watchdog carried on";
}

} // namespace
