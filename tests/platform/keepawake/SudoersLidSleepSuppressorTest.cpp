// SPDX-License-Identifier: GPL-3.0-or-later
#include "keepawake/SudoersLidSleepSuppressor.h"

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

// Drives the helper that masks systemd's sleep targets through sudo, and checks what it leaves
// behind. Most tests build a temporary tree of fake tools, pass the helper a config pointing into
// it, start an asynchronous call and spin the Qt loop until its callback arrives. They judge the
// result from state outside the helper: the tools' shared log, the rule and deadline files, and
// /proc for processes. Marker files set before a call decide how the fakes behave during it. The
// tests of the privileged script run it in a real shell and need root.
const QString targets = QStringLiteral(
    "sleep.target suspend.target hibernate.target hybrid-sleep.target suspend-then-hibernate.target");

// Fake sudo, systemctl and pkexec in a temp tree; each records its arguments in one log. Behaviour is
// switched by marker files: sudo-refuses, sudo-hangs, pkexec-exit (a status, with pkexec-stderr as its error
// text), pkexec-waits (a "dialog" nobody answers), pkexec-attack (a script another process of the user runs
// while the dialog is open). Without pkexec-exit the fake pkexec runs the privileged command for real, with
// PKEXEC_UID set as pkexec sets it. The fake sudo answers -l as sudo does, running nothing.
class FakeTools {
public:
    FakeTools() {
        root = dir.path();
        QDir().mkpath(root + QStringLiteral("/sudoers.d"));
        QDir().mkpath(root + QStringLiteral("/run"));
        // Mode 0700, as the XDG convention asks of a runtime directory, so that the outcome does
        // not depend on the umask of whoever runs the tests.
        QFile::setPermissions(root + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Logging comes first, so hung and refused calls are counted too. The hang uses exec, so
        // the pid written to hung stays that of the running process and can be looked up in /proc
        // later. An allowed call ends by running the fake systemctl and so leaves two lines: "sudo
        // -n <path> --runtime mask ..." and then "systemctl --runtime mask ...".
        write(QStringLiteral("sudo"),
              QStringLiteral(
                  "echo \"sudo $*\" >> '%1/log'\n"
                  "[ -f '%1/sudo-hangs' ] && { echo $$ >> '%1/hung'; exec sleep 100; }\n"
                  "if [ -f '%1/sudo-refuses' ]; then echo 'sudo: a password is required' >&2; exit 1; fi\n"
                  "[ \"$1\" = -n ] && shift\n"
                  "if [ \"$1\" = -l ]; then shift; echo \"$*\"; exit 0; fi\n"
                  "exec \"$@\"\n"));
        // Logs the bare word systemctl instead of its path, which lets the constants on and off
        // match this line without knowing the temporary folder.
        write(QStringLiteral("systemctl"), QStringLiteral("echo \"systemctl $*\" >> '%1/log'\n"));
        // Only the program name is logged, since the arguments may hold a whole script: the line
        // is "pkexec /bin/sh" for the inline form. The planted script runs to its end before
        // anything else is decided, so whatever it creates is in place when the privileged command
        // starts. In the redirection, the error text goes to stderr while a complaint from cat
        // about an absent file is dropped.
        write(QStringLiteral("pkexec"),
              QStringLiteral("echo \"pkexec $1\" >> '%1/log'\n"
                             "[ -f '%1/pkexec-attack' ] && sh '%1/pkexec-attack'\n"
                             "[ -f '%1/pkexec-waits' ] && exec sleep 100\n"
                             "if [ -f '%1/pkexec-exit' ]; then cat '%1/pkexec-stderr' >&2 2>/dev/null; "
                             "exit \"$(cat '%1/pkexec-exit')\"; fi\n"
                             "PKEXEC_UID=$(id -u) exec \"$@\"\n"));
    }

    // The returned config points back into this object through its log callback, so a FakeTools
    // has to outlive each helper built from it. The tests get this by declaring the tools first,
    // as locals are destroyed in reverse order.
    SudoersLidSleepSuppressor::Config config() const {
        SudoersLidSleepSuppressor::Config c;
        c.sudo = tool(QStringLiteral("sudo"));
        c.systemctl = tool(QStringLiteral("systemctl"));
        c.pkexec = tool(QStringLiteral("pkexec"));
        c.sudoersDirectory = root + QStringLiteral("/sudoers.d");
        // A path that does not exist, so the helper falls back to handing the script's text to
        // /bin/sh. The test of the installed step replaces it with a real file.
        c.installedScript = root + QStringLiteral("/no-installed-script");
        c.runtimeDirectory = root + QStringLiteral("/run");
        c.uid = ::getuid();
        c.log = [this](int priority, const std::string& message) {
            logLines.emplace_back(priority, message);
        };
        return c;
    }

    QString tool(const QString& name) const { return root + QStringLiteral("/bin/") + name; }
    // Creates or truncates the file, so marking twice replaces the content. The name may include a
    // subfolder: "sudoers.d/brelt-disablesleep-1000" plants an empty rule file. The scripts test
    // most markers with -f, for which an empty file is enough.
    void mark(const QString& name, const QByteArray& content = {}) const {
        QFile f(root + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    void unmark(const QString& name) const { QFile::remove(root + QLatin1Char('/') + name); }
    // Before any tool has run, or after clearLog, there is no file: the open fails, the read
    // yields nothing and the list is empty. Callers can therefore treat "no log" and "no calls"
    // alike.
    QStringList log() const {
        QFile f(root + QStringLiteral("/log"));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Compares whole lines. Counting off therefore leaves out the sudo line for the same call,
    // which starts differently and carries the full path.
    int count(const QString& line) const { return static_cast<int>(log().count(line)); }
    void clearLog() const { QFile::remove(root + QStringLiteral("/log")); }

    QTemporaryDir dir;
    QString root;
    // Mutable because config() is const while the callback it creates appends here.
    mutable std::vector<std::pair<int, std::string>> logLines;

private:
    void write(const QString& name, const QString& body) {
        QDir().mkpath(root + QStringLiteral("/bin"));
        QFile f(tool(name));
        f.open(QIODevice::WriteOnly);
        // One arg() call replaces every %1 in the body, so the scripts carry absolute paths and
        // work from any current directory.
        f.write(("#!/bin/sh\n" + (body.contains(QLatin1String("%1")) ? body.arg(root) : body)).toUtf8());
        // Closed before anyone can run it: Linux refuses to execute a file that is still open for
        // writing, and buffered text would not be on disk yet.
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

// The exact log lines of a switch-on and a switch-off that reached systemctl; a call that sudo
// refused leaves neither. Both are built at start-up from targets, which has to stay above them
// because initialisation within one file follows declaration order.
const QString on = QStringLiteral("systemctl --runtime mask ") + targets;
const QString off = QStringLiteral("systemctl --runtime unmask ") + targets;

// Gives a null string when the user database has no entry for the number.
QString userName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

QString readText(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// An empty result means success. A timeout also returns empty, but by then the failed expectation
// has marked the test, so the two cannot be confused in the outcome.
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

// The optional keeps "no answer yet" apart from "answered no". A timeout counts as not taken, in
// addition to the recorded failure. Unlike the install and release helpers, this one does not
// demand that the callback comes after the call has returned.
bool holdAndWait(SudoersLidSleepSuppressor& helper, double seconds) {
    std::optional<bool> taken;
    helper.hold(seconds, [&](bool t) { taken = t; });
    EXPECT_TRUE(spinUntil([&] { return taken.has_value(); }, 15000));
    return taken.value_or(false);
}

// The first check requires the callback to arrive from the loop even when nothing is held, since
// tests also call this without a hold.
void releaseAndWait(SudoersLidSleepSuppressor& helper) {
    bool released = false;
    helper.release([&] { released = true; });
    EXPECT_FALSE(released);
    EXPECT_TRUE(spinUntil([&] { return released; }, 15000));
}

void refreshAndWait(SudoersLidSleepSuppressor& helper) {
    bool done = false;
    helper.refresh([&] { done = true; });
    EXPECT_TRUE(spinUntil([&] { return done; }, 15000));
}

// The watchdog shell started for `file`, found among the processes.
std::optional<pid_t> watchdogFor(const QString& file) {
    // /proc mixes process folders with others such as "self" and "sys"; toInt fails for those and
    // they are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) {
            continue;
        }
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process may end between the listing and this open, so a failure here is ordinary and
        // means trying the next one.
        if (!cmdline.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        // Arguments in cmdline are separated by NUL bytes. In the form "sh -c script name file"
        // the name is at index 3 and the file at index 4, hence the size check before indexing.
        // Comparing the file as well keeps watchdogs of other tests, which use other temporary
        // folders, out of the result.
        if (args.size() > 4 && args[3] == "brelt-watchdog" && args[4] == QFile::encodeName(file)) {
            return pid;
        }
    }
    return std::nullopt;
}

TEST(SudoersRule, PermitsExactlyTheTwoCommandLinesForOneUserByNumberAndPassesVisudo) {
    FakeTools tools;
    // A default config on purpose: the expected text names the real /usr/bin/systemctl, and this
    // test goes through none of the fakes.
    SudoersLidSleepSuppressor helper(SudoersLidSleepSuppressor::Config{});
    const QString rule = helper.rule(1000);
    // In sudoers a "#" followed by digits at the start of an entry is a user ID, while the "#"
    // lines above it are comments. For 1000 the last line must therefore begin "#1000 ALL=". Both
    // commands spell out all five targets, because sudo matches the arguments given in a rule, and
    // a change of order or spacing in the helper's call would no longer match.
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
    // The text has to be flushed to disk before visudo reads the file by name.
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
    // Takes what lies between the end of the key and the next "<", which opens the closing tag.
    // For key">/usr/x</annotate> that is "/usr/x".
    const QString execPath =
        text.mid(start + key.size(), text.indexOf(QLatin1Char('<'), start + key.size()) - start - key.size());
    EXPECT_EQ(SudoersLidSleepSuppressor::installedStep(), execPath);
    EXPECT_TRUE(execPath.startsWith(QLatin1Char('/')));
    EXPECT_FALSE(execPath.contains(QStringLiteral("/../"))) << "a canonical path";
    SudoersLidSleepSuppressor::Config config;
    // Compares two truths, so it holds on machines with and without an installation. Where the
    // step is absent, or belongs to someone other than root, both sides must be false and the
    // command has to start with something else.
    EXPECT_EQ(SudoersLidSleepSuppressor(config).privilegedCommand(false).first() == execPath,
              QFileInfo(execPath).exists() && QFileInfo(execPath).ownerId() == 0)
        << "the installed step, when it is there and root's";
}

// Run as root (as pkexec runs it) against a folder of the test's own.
class PrivilegedScript : public ::testing::Test {
protected:
    // A skip issued in SetUp also keeps the test body from running, so the bodies below may take
    // root for granted.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the privileged step sets root as the owner: run the tests as root (CI does)";
        }
    }
    // Runs the script as "sh -c script brelt [extra]": "brelt" becomes $0, so that --remove
    // arrives as $1. The caller's identity travels solely in PKEXEC_UID, which is cleared first so
    // that a value inherited from the test's own environment cannot stand in for it.
    CommandResult runScript(const QString& uid, const QStringList& extra = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("PKEXEC_UID"));
        // isNull and not isEmpty: a null string leaves the variable unset, while an empty one sets
        // it to nothing. The test of bad callers uses both as separate cases.
        if (!uid.isNull()) {
            env.insert(QStringLiteral("PKEXEC_UID"), uid);
        }
        process.setProcessEnvironment(env);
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
    // Hidden and System are included so that a staging file with a leading dot or a dangling link
    // would show up as a leftover.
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
    // The process is root both times, so the second pass shows that the rule follows PKEXEC_UID
    // and not the process's own user.
    for (const uid_t uid : {uid_t(0), uid_t(65534)}) {
        const auto result = runScript(QString::number(uid));
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const QString rule = folder() + QStringLiteral("/brelt-disablesleep-%1").arg(uid);
        EXPECT_EQ(readText(rule), reference.rule(uid)) << uid;
        struct stat st {};
        // lstat does not follow links, so a link in the rule's place would fail the regular-file
        // check even if it pointed to a proper file. The mask 07777 takes in the setuid, setgid
        // and sticky bits, so 0440 has to be the entire mode.
        ASSERT_EQ(::lstat(QFile::encodeName(rule).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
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
    // Each case is the name in the file, the caller's number, and whether the file should go. Root
    // removes its own rule, root leaves the one naming user 65534, and 65534 removes that same
    // one. Being root is thus not enough; the name has to match.
    for (const auto& [named, caller, removed] :
         {std::tuple{QStringLiteral("root"), QStringLiteral("0"), true},
          std::tuple{userName(65534), QStringLiteral("0"), false},
          std::tuple{userName(65534), QStringLiteral("65534"), true}}) {
        QFile old(shared);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Three comment lines and then the rule, so the entry sits on the fourth line just as in
        // the text made by rule().
        old.write(("# 1\n# 2\n# 3\n" + named + line).toUtf8());
        old.close();
        EXPECT_EQ(runScript(caller, {QStringLiteral("--remove")}).exitCode, 0);
        EXPECT_EQ(QFileInfo::exists(shared), !removed)
            << named.toStdString() << " removed by " << caller.toStdString();
        // The second case leaves the file there by design. Clearing it gives the next case a fresh
        // start and keeps the emptiness checks further down meaningful.
        QFile::remove(shared);
    }

    // Nobody named, or a name that is not a number: nothing is written.
    for (const QString& uid :
         {QString(), QStringLiteral(""), QStringLiteral("0; rm -rf /"), QStringLiteral("-1")}) {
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
    // The rule itself contains this word, so finding it in the error output would mean that the
    // file's text had been echoed back.
    EXPECT_FALSE(result.err.contains(QStringLiteral("NOPASSWD"))) << "no file's content in the error";
}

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
    tools.mark(
        QStringLiteral("pkexec-attack"),
        QStringLiteral("echo 'owner ALL=(ALL) NOPASSWD: ALL' > \"${TMPDIR:-/tmp}/brelt-sudoers-XXXXXX\"\n"
                       "ln -s '%1/secret' '%1/sudoers.d/brelt-disablesleep-%2'\n")
            .arg(tools.root)
            .arg(::getuid())
            .toUtf8());
    // No error is success here, as the optional is empty in that case.
    ASSERT_FALSE(installAndWait(helper));
    QFileInfo installed(helper.ruleFile());
    ASSERT_TRUE(installed.exists());
    // exists() follows links and would also accept one, so three checks work together: the path is
    // no link, it holds exactly the rule, and the file the link pointed to is unchanged. Writing
    // through the link would alter the secret and fail the last of them.
    EXPECT_FALSE(installed.isSymLink());
    EXPECT_EQ(readText(helper.ruleFile()), helper.rule(::getuid()));
    EXPECT_EQ(readText(tools.root + QStringLiteral("/secret")), QStringLiteral("root:$y$secret\n"));
    EXPECT_EQ(helper.stateDescription(), "enabled");
    EXPECT_TRUE(helper.isAvailable());
    EXPECT_EQ(tools.count(QStringLiteral("pkexec /bin/sh")), 1);

    // The rule file stays while sudo starts refusing, which separates the two conditions for being
    // available: the file exists and the probe is allowed. The refresh is needed for the helper to
    // learn of the new answer.
    tools.mark(QStringLiteral("sudo-refuses"));
    refreshAndWait(helper);
    EXPECT_EQ(helper.stateDescription(), "installed but not permitted");
    EXPECT_FALSE(helper.isAvailable());
    tools.unmark(QStringLiteral("sudo-refuses"));

    bool uninstalled = false;
    helper.uninstall([&] { uninstalled = true; });
    ASSERT_TRUE(spinUntil([&] { return uninstalled; }, 20000));
    EXPECT_EQ(helper.stateDescription(), "not installed");
    // Uninstalling also has to switch sleep back on, since without the rule there would be no
    // passwordless way left to do it.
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
    // The file belongs to whoever runs the test. As root it qualifies at first and then loses that
    // through the added write bit; as another user it does not qualify at all. Both routes meet at
    // the same fallback checks below. The same helper gives both answers, so the file has to be
    // examined at each call.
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
    // 126 and 127 are pkexec's own codes for a dismissed dialog and for missing authorisation;
    // other statuses come from the script. Status 3 maps to a fixed error without its text. Status
    // 5 carries the error text trimmed, so the leading spaces and final newline disappear, and
    // silence is replaced by "no error output".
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
        // Exactly one line per failed install, so an error is neither lost nor reported twice. The
        // tools are created anew for each case, which keeps the count from adding up.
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
        // Waiting for the log line ensures that the dialog process is really running when the
        // scope ends and destroys the helper.
        ASSERT_TRUE(spinUntil([&] { return tools.count(QStringLiteral("pkexec /bin/sh")) == 1; }, 5000));
    }
    // A callback still queued after the destruction would be delivered while this spins; checking
    // at once could miss it.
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
    // Availability changes without another refresh, so the existence of the file is looked up at
    // the time of asking while the probe's answer is remembered. An empty file is enough.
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
    SudoersLidSleepSuppressor helper(config);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(holdAndWait(helper, 60));
    // The two waits take about 500 ms each, so roughly one second in total; the limit of 3000
    // leaves room for a slow machine while staying far below the fake's 100-second sleep.
    EXPECT_LT(timer.elapsed(), 3000) << "the probe and the hold, each stopped at the limit";
    EXPECT_FALSE(QFileInfo::exists(helper.deadlineFile())) << "no deadline for a hold not taken";
    refreshAndWait(helper);
    EXPECT_FALSE(helper.isAvailable());
}

TEST(SudoersHelperHold, ClampsTheDeadlineAndSwitchesSleepOff) {
    struct Case {
        double asked;
        int held;
    };
    // Requests are clamped to the default range of 30 to 300 seconds: 10 becomes 30, 1000 becomes
    // 300, and 120 passes unchanged.
    for (const Case c : {Case{10, 30}, Case{1000, 300}, Case{120, 120}}) {
        FakeTools tools;
        SudoersLidSleepSuppressor helper(tools.config());
        const long long before = QDateTime::currentSecsSinceEpoch();
        ASSERT_TRUE(holdAndWait(helper, c.asked));
        // The deadline is the first space-separated field of the file, in seconds since the epoch.
        const long long deadline =
            readText(helper.deadlineFile()).section(QLatin1Char(' '), 0, 0).toLongLong();
        // The clock can tick between the two readings, so the bounds are taken before and after
        // the hold, with one second of slack below. With before at 1000 and a request of 10,
        // anything from 1029 up to the present time plus 30 is accepted.
        EXPECT_GE(deadline, before + c.held - 1) << c.asked;
        EXPECT_LE(deadline, QDateTime::currentSecsSinceEpoch() + c.held) << c.asked;
        EXPECT_TRUE(tools.log().contains(on));
        // Qt's permission flags use one hex digit per class, with group and others in the lowest
        // two; 0x0077 covers both.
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
    // Waits out the probing before the log is cleared, so that no late line from it lands among
    // those examined afterwards.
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
    // Counts the sudo line, which is written even for a refusal. One means that the switch-on was
    // tried once and not repeated; probes carry -l and do not match.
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
    // Longer than the 2000 ms allowed for finding the watchdog, so that the hanging switch-on is
    // still running when it is looked for.
    config.toolTimeoutMs = 2500;
    config.watchdogPollSeconds = 60; // it stays out of the way until the test ends it
    auto helper = std::make_unique<SudoersLidSleepSuppressor>(config);
    refreshAndWait(*helper);
    // Set once the earlier probing is over, so the pid file lists just the calls that hang from
    // here on: the switch-on and the later refresh.
    tools.mark(QStringLiteral("sudo-hangs"));
    std::optional<bool> taken;
    helper->hold(60, [&](bool t) { taken = t; });
    ASSERT_TRUE(spinUntil([&] { return tools.log().size() >= 2; }, 5000));
    // (The watchdog is a grandchild: it may take a moment to be the shell it becomes.)
    std::optional<pid_t> watchdog;
    // Also stops when the hold has been answered. Only if taken is still empty afterwards is it
    // shown that the watchdog existed while sudo was running.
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
    // Gives the new tool time to start and write down its pid before the helper is destroyed.
    spinFor(100);
    helper.reset();
    QFile hung(tools.root + QStringLiteral("/hung"));
    ASSERT_TRUE(hung.open(QIODevice::ReadOnly));
    const QStringList pids = QString::fromUtf8(hung.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(pids.size(), 2) << "the switch-on and the probe";
    for (const QString& pid : pids) {
        // An ended process that nobody has waited for keeps its /proc entry, so this demands that
        // the tool was reaped as well as stopped.
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + pid)) << "a tool outlived the helper";
    }
    // Lifted before the signal, because the watchdog calls sudo to unmask when it is terminated
    // and would otherwise hang there. With a poll of 60 seconds it would linger long after the
    // test if not ended here.
    tools.unmark(QStringLiteral("sudo-hangs"));
    if (watchdog) {
        ::kill(*watchdog, SIGTERM);
    }
}

TEST(SudoersHelperHold, NoRuntimeFolderMeansNoHold) {
    FakeTools tools;
    auto config = tools.config();
    config.runtimeDirectory.clear();
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // The variable is unset just while the helper is constructed and restored before the hold, so
    // the refusal depends on the folder having been settled at construction.
    qunsetenv("XDG_RUNTIME_DIR");
    SudoersLidSleepSuppressor helper(config);
    qputenv("XDG_RUNTIME_DIR", saved);
    EXPECT_FALSE(holdAndWait(helper, 60)) << "a hold no watchdog could end";
    EXPECT_FALSE(tools.log().contains(on)) << "sleep was never switched off";
}

TEST(SudoersHelperWatchdog, EndsTheHoldAtTheDeadlineAndWhenTheFileGoes) {
    FakeTools tools;
    auto config = tools.config();
    // Lowered so that the requested 2 seconds are not raised to the usual minimum, which would
    // make the test wait half a minute.
    config.minimumHold = 2;
    config.watchdogPollSeconds = 1;
    SudoersLidSleepSuppressor helper(config);
    ASSERT_TRUE(holdAndWait(helper, 2));
    EXPECT_FALSE(tools.log().contains(off));
    EXPECT_TRUE(waitFor([&] { return tools.log().contains(off); }, 6000))
        << "switched off after the deadline";
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(helper.deadlineFile()); }, 2000));

    tools.clearLog();
    // With a deadline a minute away, an unmask within 4 seconds can only come from the deleted
    // file, which the watchdog notices at one of its one-second polls.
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
    // Must lie above the standard three, or the comparison with 0, 1 and 2 at the end could not
    // reveal it. It stays open across the hold, when the watchdog is started, and is closed just
    // in the test; a copy inherited by the watchdog would remain visible.
    ASSERT_GE(planted, 3);
    ASSERT_TRUE(holdAndWait(helper, 60));
    ::close(planted);
    std::optional<pid_t> watchdog;
    ASSERT_TRUE(waitFor([&] { return (watchdog = watchdogFor(helper.deadlineFile())).has_value(); }, 3000));
    spinFor(300);
    // System is needed in the filter because descriptors often lead to devices, pipes or sockets,
    // which a listing of plain files leaves out.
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

TEST(SudoersHelperWatchdog, AReleaseFollowedByAHoldKeepsTheNewHoldToItsOwnDeadline) {
    FakeTools tools;
    auto config = tools.config();
    config.minimumHold = 1;
    config.watchdogPollSeconds = 1;
    SudoersLidSleepSuppressor helper(config);
    ASSERT_TRUE(holdAndWait(helper, 1));
    releaseAndWait(helper);
    ASSERT_TRUE(holdAndWait(helper, 4));
    // Drops the unmask logged by the release, so that from here on any off belongs to a watchdog.
    tools.clearLog();
    // The first watchdog wakes within a second, sees a hold that is not its own and leaves it alone.
    spinFor(2500);
    // After 2.5 seconds the first watchdog has polled and its one-second deadline is past, while
    // the second hold still has over a second to run. An unmask now would mean that the old
    // watchdog had ended the new hold.
    EXPECT_EQ(tools.count(off), 0);
    EXPECT_TRUE(QFileInfo::exists(helper.deadlineFile()));
    EXPECT_TRUE(waitFor([&] { return tools.count(off) == 1; }, 5000)) << "ended at its own deadline";
}

TEST(SudoersHelperWatchdog, OutlivesTheProcessThatTookTheHold) {
    FakeTools tools;
    // The hold is taken in a separate process because SIGKILL leaves no chance for destructors or
    // handlers to run; whatever unmasks afterwards must have survived on its own.
    QProcess holder;
    holder.start(QStringLiteral(BRELT_HOLD_HELPER),
                 {tools.tool(QStringLiteral("sudo")), tools.tool(QStringLiteral("systemctl")),
                  tools.root + QStringLiteral("/run"), QStringLiteral("3")});
    ASSERT_TRUE(holder.waitForStarted(5000));
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    // Waiting for this line puts the kill after the hold has been reported as taken.
    EXPECT_EQ(holder.readLine().trimmed(), QByteArray("held"));
    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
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
        // AddProperty creates a property the mock does not have yet, and Set gives the value when
        // it already exists, as on the second and later calls. Results are ignored, since one of
        // the two may be turned down.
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
        // The quotes are part of the pattern, which keeps longer method names that begin with
        // Suspend from being counted. The calls accumulate over the whole test, so the expected
        // totals go from 1 to 2 and then stay there.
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
    // Has to be set before a hold is taken, because the watchdog inherits its environment when it
    // starts. The helper itself uses the connection given in the config, so both of them reach the
    // same mock.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().toUtf8());
    {
        SudoersLidSleepSuppressor helper(config);
        setLid(true, false);
        ASSERT_TRUE(holdAndWait(helper, 60));
        releaseAndWait(helper);
        EXPECT_TRUE(spinUntil([&] { return suspends() == 1; }, 3000)) << "after a release";

        // This time nobody calls release: the hold runs out by itself after a second, which
        // exercises the watchdog's own request.
        ASSERT_TRUE(holdAndWait(helper, 1));
        EXPECT_TRUE(waitFor([&] { return suspends() == 2; }, 6000)) << "after the deadline, by the watchdog";

        setLid(true, true);
        ASSERT_TRUE(holdAndWait(helper, 60));
        releaseAndWait(helper);
        setLid(false, false);
        ASSERT_TRUE(holdAndWait(helper, 60));
        releaseAndWait(helper);
        releaseAndWait(helper); // nothing held: nothing to end
        // Leaves time for an unwanted request to arrive; comparing at once would pass even if one
        // were on its way.
        spinFor(500);
        EXPECT_EQ(suspends(), 2) << "docked, open, or nothing held: no suspend";
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
}

} // namespace
