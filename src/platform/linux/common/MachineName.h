// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace brelt {

// The name the owner gave this laptop: the "pretty" host name where one is set, else the host name.
std::string laptopName();
// A name fit for a message body: no control characters, at most 64 bytes of well-formed UTF-8, and "this
// laptop" when nothing is left.
std::string messageSafeName(const std::string& name);

// An identifier of this laptop for Brelt alone: derived from the machine ID for this application, so it is
// the same on every start and gives nothing of the machine ID away. Nothing when there is no machine ID.
std::optional<std::string> appMachineId();

} // namespace brelt
