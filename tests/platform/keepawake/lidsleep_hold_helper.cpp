// SPDX-License-Identifier: GPL-3.0-or-later
// Takes a keep-awake hold and then waits to be killed, so a test can show that the watchdog outlives the
// process that started it. usage: brelt_lidsleep_hold_helper SUDO SYSTEMCTL RUNTIME_DIR SECONDS
#include "keepawake/SudoersLidSleepSuppressor.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        return 2;
    }
    brelt::SudoersLidSleepSuppressor::Config config;
    config.sudo = QString::fromLocal8Bit(argv[1]);
    config.systemctl = QString::fromLocal8Bit(argv[2]);
    config.runtimeDirectory = QString::fromLocal8Bit(argv[3]);
    config.minimumHold = 1;
    config.watchdogPollSeconds = 1;
    config.log = [](int, const std::string&) {};
    brelt::SudoersLidSleepSuppressor helper(config);
    helper.hold(std::atof(argv[4]), [](bool taken) {
        std::printf("%s\n", taken ? "held" : "refused");
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}
