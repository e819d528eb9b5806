// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/Desktop.h"

namespace brelt {

// The desktop clipboard. A secret goes on it as plain text together with the hint that KDE's and GNOME's
// clipboard managers read as "do not keep this in the history". Needs a QGuiApplication.
class SystemPasteboard final : public Pasteboarding {
public:
    static constexpr const char* concealedType = "x-kde-passwordManagerHint";

    void writeSecret(const std::string& text) override;
};

} // namespace brelt
