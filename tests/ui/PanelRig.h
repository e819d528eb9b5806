// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MenuBarContent.h"
#include "ModelRig.h"
#include "PanelWindow.h"
#include "SettingsSection.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace brelt::testing {

// The model on fakes inside a panel.
struct PanelRig : ModelRig {
    // Null until open() has run. find() and the helpers built on it go through this pointer, so a
    // test calls open() first, or start() alone when it makes its own PanelWindow.
    std::unique_ptr<ui::PanelWindow> panel;
    int quits = 0;

    ui::MenuBarContent& open() {
        start();
        // The callback keeps this rig's address, so the rig must stay where it was made while the
        // panel lives.
        panel = std::make_unique<ui::PanelWindow>(model, ui::PanelWindow::Mode::window, [this] { ++quits; });
        panel->show();
        return *panel->content();
    }
    template <class T = QWidget>
    T* find(const char* name) const {
        // A missing name fails the test but does not stop it: the null comes back to the caller.
        auto* widget = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Asks about the widget relative to the panel, so the answer does not depend on the panel
    // itself being on screen.
    bool shown(const char* name) const { return find(name)->isVisibleTo(panel.get()); }
    QString text(const char* name) const { return find<QLabel>(name)->text(); }
    ui::SettingsSection& settings() const { return *panel->content()->settings(); }
    void expand() { settings().setExpanded(true); }
    // A check box answers clicks on its box and text only, so aim at the box.
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        const bool box = qobject_cast<QCheckBox*>(button) != nullptr;
        // A null QPoint makes QTest click the widget's centre.
        QTest::mouseClick(button, Qt::LeftButton, {}, box ? QPoint(6, button->height() / 2) : QPoint());
    }
    void type(const char* name, const QString& text) { QTest::keyClicks(find<QLineEdit>(name), text); }
    void pressReturn(const char* name) { QTest::keyClick(find<QLineEdit>(name), Qt::Key_Return); }
};

} // namespace brelt::testing
