// SPDX-License-Identifier: GPL-3.0-or-later
// Every text the owner reads, on the screen or on the phone, speaks of this laptop and its desktop.
#include "AppMessages.h"
#include "PanelRig.h"
#include "alerts/AlertResponse.h"
#include "security/LidSleep.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

namespace brelt::testing {
namespace {

// Words of another operating system that a Linux user cannot act on.
const QRegularExpression foreignWords(QStringLiteral(R"(\bMac\b|macOS|Keychain|System Settings|Login Items|)"
                                                     R"(/Applications|\bFinder\b|menu bar)"),
                                      QRegularExpression::CaseInsensitiveOption);

// Everything a widget and its children show or say to a screen reader.
void collect(const QWidget& root, std::vector<QString>& texts) {
    std::vector<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>()) {
        widgets.push_back(child);
    }
    for (const QWidget* w : widgets) {
        texts.push_back(w->toolTip());
        texts.push_back(w->accessibleName());
        texts.push_back(w->accessibleDescription());
        texts.push_back(w->windowTitle());
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            texts.push_back(label->text());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            texts.push_back(button->text());
        } else if (const auto* field = qobject_cast<const QLineEdit*>(w)) {
            texts.push_back(field->placeholderText());
        } else if (const auto* menu = qobject_cast<const QComboBox*>(w)) {
            for (int i = 0; i < menu->count(); ++i) {
                texts.push_back(menu->itemText(i));
            }
        }
    }
}

TEST(LinuxWords, NoTextSpeaksOfAnotherSystem) {
    std::vector<QString> texts;
    for (const char* message : messages::all) {
        texts.push_back(QString::fromUtf8(message));
    }
    texts.push_back(QString::fromUtf8(AlertResponse::testBody));
    texts.push_back(QString::fromUtf8(AlertResponse::sleepNoticeBody));
    for (const auto& error : {LidHelperError::installFailed("x"), LidHelperError::registrationRefused(),
                              LidHelperError::invalidRule(), LidHelperError::notAuthorised()}) {
        texts.push_back(QString::fromStdString(error.description()));
    }

    // The panel in each state, settings open, every group shown.
    PanelRig rig;
    rig.preferences->enabled = {{"motion", true}, {"snapshot", true}, {"alert", true}};
    rig.topics->topic = "abc";
    rig.open();
    rig.expand();
    collect(*rig.panel, texts);
    rig.model->startCalibration();
    rig.model->copyAlertTopic();
    collect(*rig.panel, texts);
    rig.armOrFail();
    collect(*rig.panel, texts);
    rig.unplug();
    collect(*rig.panel, texts);
    // Without a passcode the screen's unlock is the only way to disarm, and the texts say so.
    PanelRig bare;
    (void)bare.passcodes->clear();
    bare.open();
    bare.expand();
    collect(*bare.panel, texts);
    bare.armOrFail();
    collect(*bare.panel, texts);

    ASSERT_GT(texts.size(), 100u);
    for (const QString& text : texts) {
        EXPECT_FALSE(foreignWords.match(text).hasMatch()) << text.toStdString();
    }
}

} // namespace
} // namespace brelt::testing
