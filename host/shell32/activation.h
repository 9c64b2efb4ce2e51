// Host-internal: D-Bus activation of an application whose desktop entry
// says DBusActivatable=true, as the desktops start such applications: the
// session bus starts it from its service file, or reaches the instance
// that runs, and it opens the documents itself.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace host::bus {

// The bus name of a desktop file id: the id without ".desktop".
std::string bus_name_of_id(const std::string &desktop_id);

// The object path of a bus name: "/" and the name with '.' as '/' and '-'
// as '_' (org.example.App-1 is /org/example/App_1).
std::string object_path_of_name(const std::string &name);

// Calls org.freedesktop.Application.Open(uris, platform-data) on the bus
// name and object path that the desktop file id gives, Activate(
// platform-data) when uris is empty; platform-data holds activation-token
// from XDG_ACTIVATION_TOKEN and desktop-startup-id from DESKTOP_STARTUP_ID,
// each where it is set. The session bus and the deadline are those of the
// portal route (bus.h). True when the call was sent: *error is then
// ERROR_SUCCESS, ERROR_TIMEOUT (no reply before the deadline), ERROR_DDE_FAIL
// (an error reply: the bus cannot start the application, or it failed), or
// ERROR_NOT_ENOUGH_MEMORY. False when there is no bus to send it on (none,
// no library, not reachable, or the id is no bus name); *error untouched.
bool activate(const std::string &desktop_id, const std::vector<std::string> &uris, DWORD *error);

}  // namespace host::bus
