// SPDX-License-Identifier: GPL-3.0-or-later
// One Brelt per user, and nothing that another program can use to keep it from starting.
#include "SingleInstance.h"
#include "DBusControl.h"
#include "ModelRig.h"
#include "Process.h"
#include "QtLoop.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace brelt::testing {
namespace {

// XDG_RUNTIME_DIR pointing at a folder of the test's own while it lives.
struct RuntimeFolder {
    RuntimeFolder()
        : saved(qgetenv("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    }
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", saved); }
    QTemporaryDir dir;
    QByteArray saved;
};

TEST(SingleInstance, WithoutABusTheLockFileExcludesButOnlyWhenItIsOurs) {
    RuntimeFolder runtime;
    const QDBusConnection noBus(QStringLiteral("no bus"));
    {
        SingleInstance first(noBus);
        EXPECT_EQ(first.claim(), SingleInstance::Outcome::first);
        SingleInstance second(noBus);
        EXPECT_EQ(second.claim(), SingleInstance::Outcome::alreadyRunningNoBus);
    }
    const QString lock = SingleInstance::lockFilePath();
    EXPECT_EQ(lock, runtime.dir.path() + QStringLiteral("/brelt.lock"));
    // A lock file anybody may write, or a link: whoever holds it could keep the alarm from starting.
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0666), 0);
    EXPECT_EQ(SingleInstance(noBus).claim(), SingleInstance::Outcome::unlocked);
    QFile::remove(lock);
    ASSERT_TRUE(QFile::link(runtime.dir.filePath(QStringLiteral("elsewhere")), lock));
    EXPECT_EQ(SingleInstance(noBus).claim(), SingleInstance::Outcome::unlocked);
}

TEST(SingleInstance, OnTheBusTheOwnerMustBeThisProgram) {
    requiredEnv("DBUS_SESSION_BUS_ADDRESS");
    ModelRig rig;
    rig.start();
    {
        // A Brelt (this very program) with its control object: a second start asks it to show its panel.
        QDBusConnection first =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("first"));
        DBusControl control(first);
        ASSERT_TRUE(control.registerObject());
        int shown = 0;
        control.attach(rig.model, [&] { ++shown; });
        EXPECT_EQ(SingleInstance(first).claim(), SingleInstance::Outcome::first);
        QDBusConnection second =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
        SingleInstance again(second);
        // The first answers on this thread's loop, which the blocking call cannot run: it gets no answer.
        EXPECT_EQ(again.claim(), SingleInstance::Outcome::notAnswering);
        QDBusConnection::disconnectFromBus(QStringLiteral("second"));
        QDBusConnection::disconnectFromBus(QStringLiteral("first"));
    }
    // Another program on the name: told apart by what it runs.
    QTemporaryDir dir;
    const QString ready = dir.filePath(QStringLiteral("ready"));
    QProcess squatter;
    squatter.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(BRELT_SOURCE_DIR "/tests/support/squatter.py"), ready});
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(ready); }, 10000));
    QDBusConnection third =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("third"));
    SingleInstance instance(third);
    EXPECT_EQ(instance.claim(), SingleInstance::Outcome::foreignOwner);
    EXPECT_EQ(instance.ownerPid(), static_cast<pid_t>(squatter.processId()));
    EXPECT_TRUE(instance.ownerProgram().contains(QStringLiteral("python")))
        << instance.ownerProgram().toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("third"));
    squatter.terminate();
    squatter.waitForFinished(5000);
}

} // namespace
} // namespace brelt::testing
