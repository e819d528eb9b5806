// SPDX-License-Identifier: GPL-3.0-or-later
// The pairing block and its QR code, and pictures of the panel in its main states.
#include "AlertFakes.h"
#include "MenuBarContent.h"
#include "ModelRig.h"
#include "PanelRig.h"
#include "PanelWindow.h"
#include "SettingsSection.h"
#include "SubscribeQRCode.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

using ui::PanelWindow;

// What a phone's camera would read from the image (zbar, as a separate program).
QByteArray decode(const QImage& image) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    EXPECT_TRUE(image.save(file));
    QProcess zbar;
    // The bytes as encoded: a reader guessing a character set must not stand between the code and the test.
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), file});
    EXPECT_TRUE(zbar.waitForFinished(10000)) << "zbarimg (zbar-tools) is needed";
    return zbar.readAllStandardOutput();
}

TEST(SubscribeQRCode, ImageSizeMarginAndContent) {
    EXPECT_FALSE(ui::SubscribeQRCode::image("", 6));
    const std::string payload = "ntfy://ntfy.sh/0123456789abcdef0123456789abcdef";
    const auto image = ui::SubscribeQRCode::image(payload, 6);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), image->height());
    // Modules × 6, plus 24 white pixels on each side.
    const int scaled = image->width() - 48;
    EXPECT_EQ(scaled % 6, 0);
    EXPECT_GE(scaled / 6, 21);
    for (int i = 0; i < image->width(); ++i) {
        for (int edge : {0, 23, image->width() - 24, image->width() - 1}) {
            ASSERT_EQ(image->pixel(i, edge), qRgb(255, 255, 255));
            ASSERT_EQ(image->pixel(edge, i), qRgb(255, 255, 255));
        }
    }
    // The finder pattern's corner module is dark.
    EXPECT_EQ(image->pixel(24, 24), qRgb(0, 0, 0));
    EXPECT_EQ(decode(*image).toStdString(), payload);
    // Non-ASCII text goes through as its UTF-8 bytes.
    EXPECT_EQ(decode(*ui::SubscribeQRCode::image("https://push.example/é", 6)),
              QByteArray("https://push.example/é"));
}

// The panel with phone alerts on (or off) and the settings open.
struct PairingRig : PanelRig {
    void open(bool alerts = true) {
        preferences->enabled["alert"] = alerts;
        topics->topic = "0123456789abcdef0123456789abcdef";
        PanelRig::open();
        expand();
    }
};

TEST(PairingBlock, PhoneChoiceChangesTextAndCodeTogether) {
    PairingRig rig;
    rig.open();
    ASSERT_TRUE(rig.shown("alertRows"));
    auto* code = rig.find<QLabel>("pairingCode");
    auto* outcome = rig.find<QLabel>("scanOutcome");
    EXPECT_EQ(code->accessibleName(), "Code that pairs your phone with this laptop");
    EXPECT_EQ(code->pixmap().size(), QSize(84, 84));
    EXPECT_EQ(code->property("payload").toString(), "https://ntfy.sh/0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(outcome->text().startsWith("Scan to open your alerts in a browser."));
    const QString topic = rig.find<QLabel>("topic")->text();

    QTest::mouseClick(rig.find<QPushButton>("phone-android"), Qt::LeftButton);
    EXPECT_EQ(code->property("payload").toString(), "ntfy://ntfy.sh/0123456789abcdef0123456789abcdef");
    EXPECT_EQ(outcome->text(), "Scan to open the ntfy app and subscribe. Or enter the topic by hand:");
    EXPECT_EQ(rig.find<QLabel>("topic")->text(), topic);
    EXPECT_EQ(QString(topic).remove(QLatin1Char(0x0a)), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(rig.find<QLabel>("sentThrough")->text(), "Sent through ntfy.sh, photos included. Install the "
                                                       "free ntfy app on your phone, then pair it below.");

    QTest::mouseClick(rig.find<QAbstractButton>("copyLinkButton"), Qt::LeftButton);
    EXPECT_EQ(rig.pasteboard->written.back(), "https://ntfy.sh/0123456789abcdef0123456789abcdef");
}

TEST(PairingBlock, NoTopicNoCodeButTheRestStays) {
    PairingRig rig;
    rig.open();
    rig.topics->failCreate = true;
    QTest::mouseClick(rig.find<QAbstractButton>("newTopicButton"), Qt::LeftButton);
    // Alerts are switched off by the failure, and the block with them.
    EXPECT_FALSE(rig.shown("alertRows"));
    EXPECT_FALSE(rig.model->alertEnabled());
    // Inside it: no code and no empty box where it was, while the chooser and the buttons stay.
    auto* rows = rig.find("alertRows");
    EXPECT_TRUE(rig.find<QLabel>("pairingCode")->pixmap().isNull());
    EXPECT_FALSE(rig.find("codeRow")->isVisibleTo(rows));
    for (const char* name : {"phone-iPhone", "phone-android", "copyTopicButton", "copyLinkButton",
                             "sendTestButton", "newTopicButton"}) {
        EXPECT_TRUE(rig.find(name)->isVisibleTo(rows)) << name;
    }
    // A new topic brings the code back.
    rig.topics->failCreate = false;
    rig.model->setAlertEnabled(true);
    EXPECT_TRUE(rig.shown("codeRow"));
    EXPECT_FALSE(rig.find<QLabel>("pairingCode")->pixmap().isNull());
}

TEST(PairingBlock, TheWentSilentRowsFollowTheModel) {
    PairingRig rig;
    rig.open();
    auto* toggle = rig.find<QCheckBox>("silenceToggle");
    auto* delay = rig.find<QComboBox>("silenceDelayMenu");
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(delay->currentText(), "30 minutes");
    EXPECT_FALSE(rig.shown("silenceNote"));
    delay->activated(delay->findData(10));
    EXPECT_EQ(rig.model->silenceMinutes(), 10);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(rig.model->silenceAlertEnabled());
    EXPECT_FALSE(delay->isEnabled());
    EXPECT_EQ(rig.preferences->enabled.at("silenceAlert"), false);
    // Its text wraps, and a click on the text toggles it too.
    QWidget* row = toggle->parentWidget();
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 10, row->height() / 2));
    EXPECT_TRUE(rig.model->silenceAlertEnabled());
}

TEST(PairingBlock, TheLocationSwitchAndWhyThereWasNoPosition) {
    PairingRig rig;
    rig.open();
    auto* toggle = rig.find<QCheckBox>("locationToggle");
    EXPECT_TRUE(toggle->isChecked()) << "on by default";
    EXPECT_FALSE(rig.shown("locationNote"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(rig.model->location().isEnabled());
    EXPECT_EQ(rig.preferences->enabled.at("includeLocation"), false);
    QTest::mouseClick(toggle, Qt::LeftButton);

    // Armed, GeoClue refuses: the note says so under the switch, and stays after the disarm.
    rig.model->arm();
    rig.location->refuse("the location service refused Brelt");
    rig.model->setPasscodeEntry("1234");
    ASSERT_TRUE(rig.model->disarm());
    ASSERT_TRUE(rig.shown("locationNote"));
    EXPECT_EQ(rig.find<QLabel>("locationNote")->text(),
              "Location unavailable at the last arming: the location service refused Brelt.");
}

// With no topic from the start there is no code row at all, not an empty 84-point box.
TEST(PairingBlock, NoCodeRowBeforeThereIsATopic) {
    PairingRig rig;
    rig.topics->topic.reset();
    PanelRig& panel = rig;
    panel.open();
    panel.expand();
    EXPECT_FALSE(rig.find("codeRow")->isVisibleTo(rig.find("alertRows")));
}

// The share of pixels that differ from the top-left one: a picture of a panel with text has plenty.
double inkShare(const QImage& image) {
    if (image.isNull()) {
        return 0;
    }
    const QRgb background = image.pixel(0, 0);
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ink += image.pixel(x, y) != background ? 1 : 0;
        }
    }
    return static_cast<double>(ink) / (static_cast<double>(image.width()) * image.height());
}

// Pictures of the panel for people to look at; written to the build folder, never compared.
TEST(PanelPictures, MainStates) {
    const QString folder = QStringLiteral(BRELT_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    auto save = [&](QWidget* window, const char* name) {
        QApplication::processEvents();
        window->adjustSize();
        const QImage picture = window->grab().toImage();
        EXPECT_EQ(picture.size(), window->size()) << name;
        EXPECT_GT(inkShare(picture), 0.01) << name << " is blank";
        EXPECT_TRUE(picture.save(folder + "/" + name + ".png")) << name;
    };
    {
        PairingRig rig;
        rig.preferences->enabled["motion"] = true;
        rig.preferences->enabled["snapshot"] = true;
        rig.evidence->saved.resize(3);
        rig.lidSleep->available = true;
        rig.preferences->enabled["usb"] = true;
        rig.usbDevices->connected = {
            {"0951", "1666", "E0D55EA5740BF3A0", "1-2", "DataTraveler 3.0", "Kingston"}};
        rig.preferences->usb = UsbDeviceChoice::of(rig.usbDevices->connected.front());
        rig.open(false);
        save(rig.panel.get(), "disarmed-settings");
        rig.find<QScrollArea>("settingsBody")->ensureWidgetVisible(rig.find("armOnLockToggle"), 0, 120);
        save(rig.panel.get(), "disarmed-settings-arming");
        rig.find<QScrollArea>("settingsBody")->verticalScrollBar()->setValue(10000);
        save(rig.panel.get(), "disarmed-settings-end");
    }
    {
        PairingRig rig;
        rig.open();
        rig.find<QScrollArea>("settingsBody")->ensureWidgetVisible(rig.find("codeRow"));
        save(rig.panel.get(), "pairing");
    }
    {
        // After arming on a server too old to keep the went-silent message.
        PairingRig rig;
        FakeNtfyScheduler ntfy;
        ntfy.replaces = false;
        rig.http->responder = [&ntfy](const HTTPRequest& r) { return ntfy.answer(r); };
        rig.open();
        rig.armOrFail();
        rig.clock->advance(0);
        rig.model->setPasscodeEntry("1234");
        ASSERT_TRUE(rig.model->disarm());
        rig.find<QScrollArea>("settingsBody")->ensureWidgetVisible(rig.find("silenceNote"), 0, 60);
        save(rig.panel.get(), "phone-went-silent");
    }
    {
        // After an arming where the location service refused.
        PairingRig rig;
        rig.open();
        rig.armOrFail();
        rig.location->refuse("the location service refused Brelt ('com.tavrinel.Brelt' disallowed, no agent "
                             "for UID 1000)");
        rig.model->setPasscodeEntry("1234");
        ASSERT_TRUE(rig.model->disarm());
        rig.find<QScrollArea>("settingsBody")->ensureWidgetVisible(rig.find("locationNote"), 0, 60);
        save(rig.panel.get(), "phone-location");
    }
    {
        PairingRig rig;
        rig.preferences->grace = 10;
        rig.open(false);
        rig.panel->content()->settings()->setExpanded(false);
        rig.armOrFail();
        rig.power->notify(false);
        rig.clock->advance(3);
        save(rig.panel.get(), "grace");
        rig.clock->advance(8);
        save(rig.panel.get(), "firing");
    }
    {
        PairingRig rig;
        (void)rig.passcodes->clear();
        rig.locker->available = false;
        rig.open(false);
        save(rig.panel.get(), "setup");
    }
    {
        // The tray at the bottom of the screen, as Plasma, Cinnamon and Xfce have it, the settings open: the
        // panel above the icon, all of it on the screen.
        PanelRig rig;
        rig.start();
        PanelWindow panel(rig.model, PanelWindow::Mode::popup, [] {});
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect bar(screen.left(), screen.bottom() - 35, screen.width(), 36);
        const QRect icon(bar.right() - 60, bar.top() + 2, 22, 32); // the icon's cell in the bar
        panel.showNear(icon);
        panel.content()->settings()->setExpanded(true);
        QApplication::processEvents();
        ASSERT_TRUE(screen.contains(panel.geometry()));
        EXPECT_LT(panel.geometry().bottom(), icon.top());
        QImage desktop(screen.size(), QImage::Format_RGB32);
        desktop.fill(QColor(0x3a, 0x5a, 0x78));
        QPainter painter(&desktop);
        painter.fillRect(bar, QColor(0x20, 0x22, 0x26));
        painter.fillRect(icon, QColor(0xd0, 0xd0, 0xd0));
        painter.drawImage(panel.geometry().topLeft(), panel.grab().toImage());
        painter.end();
        EXPECT_TRUE(desktop.save(folder + "/bottom-tray-settings.png"));
    }
}

} // namespace
} // namespace brelt::testing
