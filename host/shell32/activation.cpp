// D-Bus activation (org.freedesktop.Application) of desktop entries that
// ask for it, over the session bus of bus.h.
#include "activation.h"

#include <dbus/dbus.h>

#include "bus.h"
#include "render.h"

#include <zelk/debug.h>

// Turns a desktop file id into a bus name and an object path, sends that application one method
// call and waits for the reply. In activate(), the exits for a missing bus, library, valid name or
// connection return false; once the connection is open, the result is true and the outcome is in
// *error. The deadline is taken once, just before connecting, so connecting and the call share it.
ZELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace host::bus {

using host::xdg::debugstr_bytes;

namespace {

constexpr const char *kApplication = "org.freedesktop.Application";

// Builds the call's arguments: the URIs for Open, then platform-data.
// ERROR_SUCCESS, ERROR_DDE_FAIL for a URI that D-Bus cannot carry, or
// ERROR_NOT_ENOUGH_MEMORY.
DWORD append_arguments(const Library &lib, DBusMessage *call, const std::vector<std::string> &uris) {
  DBusMessageIter args, list, dict;
  lib.message_iter_init_append(call, &args);
  // Open takes the URI array before platform-data and Activate takes platform-data alone, so an
  // empty list appends no array. This test must agree with the one that picks the method in
  // activate().
  if (!uris.empty()) {
    if (!lib.message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &list))
      return ERROR_NOT_ENOUGH_MEMORY;
    for (const std::string &uri : uris)
      if (!append_string(lib, &list, uri)) {
        lib.message_iter_abandon_container(&args, &list);
        // append_string gives the same false for unusable text and for a failed append, so the
        // text is validated again to choose the error code.
        if (lib.validate_utf8(uri.c_str(), nullptr)) return ERROR_NOT_ENOUGH_MEMORY;
        TRACE("the URI is not UTF-8, which D-Bus cannot carry: %s\n", debugstr_bytes(uri));
        return ERROR_DDE_FAIL;
      }
    if (!lib.message_iter_close_container(&args, &list)) return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!lib.message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict))
    return ERROR_NOT_ENOUGH_MEMORY;
  // What lets the application's window take the focus, under Wayland and
  // under X11.
  if (!append_environment_entry(lib, &dict, "activation-token", "XDG_ACTIVATION_TOKEN") ||
      !append_environment_entry(lib, &dict, "desktop-startup-id", "DESKTOP_STARTUP_ID")) {
    // The helpers have already abandoned the entry they were building, so just the array is left
    // to abandon.
    lib.message_iter_abandon_container(&args, &dict);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return lib.message_iter_close_container(&args, &dict) ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

std::string bus_name_of_id(const std::string &desktop_id) {
  constexpr std::string_view suffix = ".desktop";
  // The strict comparison keeps a bare ".desktop" whole instead of making an empty name.
  // "org.example.App.desktop" has 23 characters and loses 8, which leaves "org.example.App".
  if (desktop_id.size() > suffix.size() && desktop_id.ends_with(suffix))
    return desktop_id.substr(0, desktop_id.size() - suffix.size());
  return desktop_id;
}

std::string object_path_of_name(const std::string &name) {
  std::string path = "/" + name;
  for (char &c : path)
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  return path;
}

bool activate(const std::string &desktop_id, const std::vector<std::string> &uris, DWORD *error) {
  SessionBus &bus = SessionBus::of_process();
  std::string address;
  const char *no_bus = nullptr;
  // The address comes first because finding it loads nothing: without a bus, libdbus is not
  // mapped.
  if (!bus.address(&address, &no_bus)) {
    TRACE("no activation of %s: %s\n", debugstr_bytes(desktop_id), no_bus);
    return false;
  }
  const Library *lib = bus.library();
  if (!lib) {
    TRACE("no activation of %s: no D-Bus library\n", debugstr_bytes(desktop_id));
    return false;
  }
  std::string name = bus_name_of_id(desktop_id), path = object_path_of_name(name);
  // Not every id passes: "editor.desktop" gives "editor", which has no dot and so is no bus name.
  if (!lib->validate_bus_name(name.c_str(), nullptr) || !lib->validate_path(path.c_str(), nullptr)) {
    TRACE("no activation of %s: its id is no bus name\n", debugstr_bytes(desktop_id));
    return false;
  }

  Connection connection(*lib, route_deadline());
  std::string why;
  Connection::Opened opened = connection.open(address, &why);
  if (opened != Connection::Opened::yes) {
    // Makes address() refuse from now on, so a later open does not wait on this bus again.
    bus.failed();
    TRACE("no activation of %s: %s\n", debugstr_bytes(desktop_id),
          opened == Connection::Opened::late
              ? "the session bus did not let us in in time"
              : debugstr_bytes("no session bus at " + address + ": " + why));
    return false;
  }
  const char *method = uris.empty() ? "Activate" : "Open";
  DBusMessage *call = lib->message_new_method_call(name.c_str(), path.c_str(), kApplication, method);
  DWORD built = call ? append_arguments(*lib, call, uris) : ERROR_NOT_ENOUGH_MEMORY;
  if (built != ERROR_SUCCESS) {
    // round_trip() would have released the call; one that is not sent is released here.
    if (call) lib->message_unref(call);
    *error = built;
    return true;
  }
  TRACE("activating %s: %s on %s\n", debugstr_bytes(desktop_id), method, debugstr_bytes(path));
  // The bus starts the application from its service file when it does not
  // run; that start counts against the deadline too.
  DBusMessage *reply = connection.round_trip(call);
  // An error reply arrives as null with the connection's error set, so a reply here means success
  // and its content is not read.
  if (reply) {
    lib->message_unref(reply);
    TRACE("%s answered\n", debugstr_bytes(name));
    *error = ERROR_SUCCESS;
  } else if (connection.timed_out()) {
    TRACE("%s did not answer %s in time\n", debugstr_bytes(name), method);
    *error = ERROR_TIMEOUT;
  } else {
    TRACE("%s was not opened: %s\n", debugstr_bytes(name), connection.error_text("out of memory").c_str());
    *error = ERROR_DDE_FAIL;
  }
  return true;
}

}  // namespace host::bus
