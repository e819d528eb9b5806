// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

#include <optional>
#include <string>

namespace brelt::ui::SubscribeQRCode {

// A QR code of the text's UTF-8 bytes (error correction M), `scale` pixels per module, inside a white quiet
// zone of four modules; square. Nothing for an empty text or when no code can hold it.
std::optional<QImage> image(const std::string& text, double scale);

} // namespace brelt::ui::SubscribeQRCode
