// SPDX-License-Identifier: GPL-3.0-or-later
// The application delegate: what ends the siren, and what must not.
#include "AppDelegate.h"
#include "ModelRig.h"

#include <QApplication>
#include <QSessionManager>

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

// The session asks every application to save its state before a logout, and the logout may still be
// cancelled: a siren silenced then would stay silent while the alarm goes on firing.
TEST(Delegate, OnlyTheRealEndPutsTheAudioBack) {
    ModelRig rig;
    rig.start();
    {
        ui::AppDelegate early(true); // ended before its model came: nothing to put back
        early.restoreAudio();
    }
    ui::AppDelegate delegate(true);
    delegate.attach(rig.model);
    delegate.connectTo(*qApp);
    rig.armOrFail();
    rig.unplug();
    ASSERT_TRUE(rig.model->isSirenSounding());

    auto* session = qApp->findChild<QSessionManager*>();
    ASSERT_NE(session, nullptr);
    emit qApp->commitDataRequest(*session);
    emit qApp->saveStateRequest(*session);
    EXPECT_TRUE(rig.player->playing);
    EXPECT_TRUE(rig.audio->restored.empty());

    QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection); // a private signal
    EXPECT_FALSE(rig.player->playing);
    EXPECT_EQ(rig.audio->restored.size(), 1u);
}

} // namespace
} // namespace brelt::testing
