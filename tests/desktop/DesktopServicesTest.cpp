// SPDX-License-Identifier: GPL-3.0-or-later
// The services that need the desktop's display: the clipboard, and the production wiring on every rig at
// once.
#include "AppModel.h"
#include "Process.h"
#include "QtLoop.h"
#include "desktop/SystemPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

QStringList clipboardTargets() {
    const auto result = runCommand(QStringLiteral("xclip"),
                                   {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                    QStringLiteral("-t"), QStringLiteral("TARGETS"), QStringLiteral("-o")});
    return result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString clipboardAs(const QString& type) {
    return runCommand(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-t"), type, QStringLiteral("-o")})
        .out;
}

TEST(SystemPasteboard, PutsTheTextAndTheConcealedHintOnTheXClipboard) {
    requiredEnv("DISPLAY");
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SystemPasteboard pasteboard;
    for (const QString& text : {QStringLiteral("3f9a0c"), QString()}) {
        pasteboard.writeSecret(text.toStdString());
        // xclip asks this process for the data, so the loop must run while it waits.
        QStringList targets;
        QString hint;
        QString plain;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            targets = clipboardTargets();
            hint = clipboardAs(QStringLiteral("x-kde-passwordManagerHint"));
            plain = clipboardAs(QStringLiteral("UTF8_STRING"));
            done = true;
        });
        spinUntil([&] { return done.load(); }, 20000);
        reader.join();
        EXPECT_TRUE(targets.contains(QStringLiteral("x-kde-passwordManagerHint")))
            << targets.join(',').toStdString();
        EXPECT_EQ(hint, QStringLiteral("secret"));
        EXPECT_EQ(plain, text);
    }
}

// The Linux services all at once, on the rigs: the model starts as an owner with nothing stored would see it.
TEST(ProductionWiring, StartsWithTheDefaultsAndNoMessage) {
    requiredEnv("DBUS_SYSTEM_BUS_ADDRESS");
    requiredEnv("DBUS_SESSION_BUS_ADDRESS");
    auto first = AppDependencies::production();
    auto second = AppDependencies::production();
    EXPECT_NE(first.camera, second.camera);
    EXPECT_NE(first.passcodes, second.passcodes);
    EXPECT_NE(first.clock, second.clock);

    auto model = AppModel::make(first);
    EXPECT_TRUE(model->state().isDisarmed());
    EXPECT_EQ(model->startupMessage(), std::nullopt);
    EXPECT_EQ(model->settingsMessage(), std::nullopt);
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_TRUE(model->sirenEnabled());
    EXPECT_TRUE(model->screenLockAvailable()); // the mocked logind session
    EXPECT_TRUE(model->screenLockEnabled());
    EXPECT_TRUE(model->powerEnabled());
    EXPECT_FALSE(model->motionEnabled());
    EXPECT_FALSE(model->snapshotEnabled());
    EXPECT_FALSE(model->alertEnabled());
    // No hinge sensor here, but the mocked UPower reports a lid: the lid switch is the lid trigger's.
    EXPECT_TRUE(model->lidAvailable());
    EXPECT_TRUE(model->lidIsSwitch());
    EXPECT_FALSE(model->lidEnabled());
    EXPECT_EQ(model->graceSeconds(), 0);
    EXPECT_EQ(model->lidHoldSeconds(), 60);
    EXPECT_FALSE(model->needsPasscodeSetup()); // the screen lock disarms
    EXPECT_EQ(model->protectionWarning(), std::nullopt);
    EXPECT_FALSE(model->launchAtLogin());
    EXPECT_EQ(model->alertSubscribeURL(), "");
}

} // namespace
} // namespace brelt::testing
