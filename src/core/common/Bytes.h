// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace brelt {

using Bytes = std::vector<std::uint8_t>;

} // namespace brelt
