// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the privileged step that installs the keep-awake rule, as the package installs it (root-owned, with
// its own administrator prompt): print-install-script SUDOERS_DIRECTORY SYSTEMCTL
#include "keepawake/SudoersLidSleepSuppressor.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: print-install-script SUDOERS_DIRECTORY SYSTEMCTL\n", stderr);
        return 2;
    }
    const QString script = brelt::SudoersLidSleepSuppressor::privilegedScript(
        QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    std::fputs("#!/bin/sh\n# Installs (or, given --remove, removes) Brelt's keep-awake sudoers rule for the "
               "user who "
               "asked through pkexec.\n",
               stdout);
    std::fputs(script.toUtf8().constData(), stdout);
    return 0;
}
