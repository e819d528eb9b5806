// SPDX-License-Identifier: GPL-3.0-or-later
// The rule and the privileged step that installs it, run for real on a temp tree.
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

// Checks the text of the sudoers rule and the shell step that installs or removes it. The first
// two tests look at what the helper returns: the rule goes through visudo, and the step's path is
// held against the polkit policy. The fixture then runs the real script as root in a temp folder.
// The script learns its caller from PKEXEC_UID and its mode from its arguments, and is judged by
// its exit status and the files it leaves.
TEST(SudoersRule, PermitsExactlyTheTwoCommandLinesForOneUserByNumberAndPassesVisudo) {
    FakeTools tools;
    SudoersLidSleepSuppressor helper(SudoersLidSleepSuppressor::Config{});
    const QString rule = helper.rule(1000);
    // In sudoers a # followed by digits is a user ID, so the fourth line is the rule itself and
    // the three above it are comments. One arg() call fills both %1 places, so mask and unmask
    // name the same targets.
    EXPECT_EQ(rule,
              QStringLiteral("# Installed by Brelt so the alarm can keep this laptop awake while the siren\n"
                             "# is sounding and the lid is shut. Exactly two commands, nothing else.\n"
                             "# Remove this file, or untick the setting in Brelt, to revoke it.\n"
                             "#1000 ALL=(root) NOPASSWD: /usr/bin/systemctl --runtime mask %1, "
                             "/usr/bin/systemctl --runtime unmask %1")
                  .arg(targets));
    QFile staged(tools.root + QStringLiteral("/rule"));
    staged.open(QIODevice::WriteOnly | QIODevice::Truncate);
    staged.write(rule.toUtf8());
    // Closing flushes QFile's buffer; visudo is another process and reads only what has reached
    // the file.
    staged.close();
    const ShellResult check = helper.run(QStringLiteral("/usr/sbin/visudo"),
                                         {QStringLiteral("-c"), QStringLiteral("-f"), staged.fileName()});
    EXPECT_TRUE(check.output) << check.stderrText;
    EXPECT_EQ(helper.ruleFile(), QStringLiteral("/etc/sudoers.d/brelt-disablesleep-%1").arg(::getuid()));
}

// pkexec compares the path it is given with its actions' exec.path as strings: the one Brelt passes must be
// exactly the one the installed action names, or the owner sees the generic prompt and local rules never
// match.
TEST(SudoersRule, ThePrivilegedStepIsNamedAsItsPolkitActionNamesIt) {
    QFile policy(QStringLiteral(BRELT_BINARY_DIR "/com.tavrinel.brelt.install-sleep-rule.policy"));
    ASSERT_TRUE(policy.open(QIODevice::ReadOnly)) << "the configured policy file";
    const QString text = QString::fromUtf8(policy.readAll());
    const QString key = QStringLiteral("<annotate key=\"org.freedesktop.policykit.exec.path\">");
    const int start = text.indexOf(key);
    ASSERT_GE(start, 0);
    // The value runs from the end of the key to the next '<'. With the 52-character key found at
    // 100 and that '<' at 170, it starts at 152 and is 170 - 100 - 52 = 18 characters long.
    const QString execPath =
        text.mid(start + key.size(), text.indexOf(QLatin1Char('<'), start + key.size()) - start - key.size());
    EXPECT_EQ(SudoersLidSleepSuppressor::installedStep(), execPath);
    EXPECT_TRUE(execPath.startsWith(QLatin1Char('/')));
    EXPECT_FALSE(execPath.contains(QStringLiteral("/../"))) << "a canonical path";
    SudoersLidSleepSuppressor::Config config;
    // Two booleans are compared, so this holds with and without an install: a missing file, or one
    // not owned by root, must give a command that starts with some other path.
    EXPECT_EQ(SudoersLidSleepSuppressor(config).privilegedCommand(false).first() == execPath,
              QFileInfo(execPath).exists() && QFileInfo(execPath).ownerId() == 0)
        << "the installed step, when it is there and root's";
}

// Run as root (as pkexec runs it) against a folder of the test's own.
class PrivilegedScript : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the privileged step sets root as the owner: run the tests as root (CI does)";
        }
    }
    // A null uid leaves PKEXEC_UID unset; any other string is passed on as it is, so malformed
    // values reach the script's own check.
    CommandResult runScript(const QString& uid, const QStringList& extra = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Tests started through pkexec would inherit its value, and the unset case would never be
        // tried.
        env.remove(QStringLiteral("PKEXEC_UID"));
        if (!uid.isNull()) {
            env.insert(QStringLiteral("PKEXEC_UID"), uid);
        }
        process.setProcessEnvironment(env);
        // After -c and the script, sh takes the next argument as $0, so "brelt" fills that place
        // and extra starts at $1.
        process.start(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"),
                                  SudoersLidSleepSuppressor::privilegedScript(folder(), systemctl),
                                  QStringLiteral("brelt")} +
                          extra);
        process.waitForFinished(20000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    QString folder() const { return dir.path() + QStringLiteral("/sudoers.d"); }
    // Hidden and System bring in dot files and broken links, so a leftover temporary file is seen
    // too. QDir sorts by name, which allows comparison with a fixed list.
    QStringList entries() const {
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir dir;
    QString systemctl = QStringLiteral("/usr/bin/systemctl");
};

TEST_F(PrivilegedScript, WritesExactlyTheRuleForTheUserPkexecNamesOneFileEach) {
    QDir().mkpath(folder());
    SudoersLidSleepSuppressor::Config config;
    config.systemctl = systemctl;
    SudoersLidSleepSuppressor reference(config);
    for (const uid_t uid : {uid_t(0), uid_t(65534)}) {
        const auto result = runScript(QString::number(uid));
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const QString rule = folder() + QStringLiteral("/brelt-disablesleep-%1").arg(uid);
        EXPECT_EQ(readText(rule), reference.rule(uid)) << uid;
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(rule).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask keeps the setuid, setgid and sticky bits, so 04440 would fail as surely as
        // 0644. lstat above does not follow links, so a symlink to a good file fails too.
        EXPECT_EQ(st.st_mode & 07777, 0440u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
    }
    // Two users, two rules, nothing left on the side; each removes only their own.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("brelt-disablesleep-0"),
                                      QStringLiteral("brelt-disablesleep-65534")}));
    EXPECT_EQ(runScript(QStringLiteral("0"), {QStringLiteral("--remove")}).exitCode, 0);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("brelt-disablesleep-65534")});
    EXPECT_EQ(runScript(QStringLiteral("65534"), {QStringLiteral("--remove")}).exitCode, 0);
    EXPECT_TRUE(entries().isEmpty());

    // An earlier version's shared rule goes with --remove only when it names the caller.
    const QString shared = folder() + QStringLiteral("/brelt-disablesleep");
    const QString line = QStringLiteral(" ALL=(root) NOPASSWD: /usr/bin/systemctl --runtime mask x\n");
    // Each case is the user the old rule names, the caller, and whether the file must go. In the
    // second, user 0 asks but the rule names another user: the script still exits 0 and the file
    // stays.
    for (const auto& [named, caller, removed] :
         {std::tuple{QStringLiteral("root"), QStringLiteral("0"), true},
          std::tuple{userName(65534), QStringLiteral("0"), false},
          std::tuple{userName(65534), QStringLiteral("65534"), true}}) {
        QFile old(shared);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Three comment lines put the user's line fourth, where the current rule has it too.
        old.write(("# 1\n# 2\n# 3\n" + named + line).toUtf8());
        old.close();
        EXPECT_EQ(runScript(caller, {QStringLiteral("--remove")}).exitCode, 0);
        EXPECT_EQ(QFileInfo::exists(shared), !removed)
            << named.toStdString() << " removed by " << caller.toStdString();
        // The second case leaves the file in place; the checks after the loop need an empty
        // folder.
        QFile::remove(shared);
    }

    // Nobody named, or a name that is not a number: nothing is written.
    for (const QString& uid :
         {QString(), QStringLiteral(""), QStringLiteral("0; rm -rf /"), QStringLiteral("-1")}) {
        // The values include one that begins with a valid digit and one with a minus sign, so
        // looking at the first character alone, or accepting any integer, would not pass.
        const auto result = runScript(uid);
        EXPECT_EQ(result.exitCode, 4) << uid.toStdString();
        EXPECT_TRUE(entries().isEmpty());
    }
}

TEST_F(PrivilegedScript, ARuleVisudoRejectsIsNeverLiveAndLeavesNothing) {
    QDir().mkpath(folder());
    systemctl = QStringLiteral("relative/path"); // sudoers wants absolute command paths
    const auto result = runScript(QStringLiteral("0"));
    EXPECT_EQ(result.exitCode, SudoersLidSleepSuppressor::ruleRejected);
    EXPECT_TRUE(entries().isEmpty());
    // NOPASSWD is part of the rule's text, so finding it in the error output would mean that the
    // rejected file had been quoted there.
    EXPECT_FALSE(result.err.contains(QStringLiteral("NOPASSWD"))) << "no file's content in the error";
}

} // namespace
