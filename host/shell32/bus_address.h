// Host-internal: D-Bus addresses, read as the shell's bus route reads them
// (bus.h), without the library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host::bus {

// The elements of a D-Bus address (';'-separated) whose transport reaches a
// bus that is already there: unix: (paths, directories, abstract names),
// tcp: and nonce-tcp:, in their order, joined again with ';'. The others
// (autolaunch:, unixexec:, launchd:, ...) start a program to find or make
// a bus; they are left out and appended to *passed_over.
std::string reachable_elements(std::string_view address, std::vector<std::string> *passed_over);

// A path as a D-Bus address value, its bytes outside [-0-9A-Za-z_/.\*]
// written %XX (the library reads either letter case of the digits).
std::string escape_address_value(std::string_view value);

}  // namespace host::bus
