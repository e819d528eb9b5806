// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Process.h"

#include <gtest/gtest.h>

namespace brelt::testing {

// The rig's Secret Service, worked directly: lock and unlock its login collection without a prompt, and plant
// or remove items. Unlocks again when it goes, so one test's lock never leaks into the next.
class RigKeyring {
public:
    RigKeyring() {
        requiredEnv("DBUS_SESSION_BUS_ADDRESS");
        requiredEnv("BRELT_RIG_KEYRING_PASSWORD");
    }
    ~RigKeyring() { setLocked(false); }

    static void setLocked(bool locked) { tool({locked ? QStringLiteral("lock") : QStringLiteral("unlock")}); }
    static void clear(const QString& service, const QString& account) {
        tool({QStringLiteral("clear"), service, account});
    }
    static void storeRaw(const QString& service, const QString& account, const QByteArray& value) {
        tool({QStringLiteral("store"), service, account, QString::fromLatin1(value.toHex())});
    }
    static int count(const QString& service, const QString& account) {
        return tool({QStringLiteral("count"), service, account}).trimmed().toInt();
    }

private:
    static QString tool(const QStringList& args) {
        const auto result =
            runCommand(QStringLiteral("/usr/bin/python3"),
                       QStringList{QStringLiteral(BRELT_SOURCE_DIR "/tests/support/keyring.py")} + args);
        EXPECT_TRUE(result.ok()) << "keyring.py " << args.first().toStdString() << ": "
                                 << result.err.toStdString();
        return result.out;
    }
};

} // namespace brelt::testing
