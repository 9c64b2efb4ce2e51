// Host-internal: the open verb's route through the desktop portal, which
// opens documents, folders and URLs on the host from inside a sandbox.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include <windows.h>

namespace host::portal {

// What the open verb has found lpFile to name, and what else it was asked.
struct Request {
  std::string_view url;    // the URL as given, empty for a file
  std::string_view scheme; // the URL's scheme, lower-cased, empty for a file
  std::string_view path;   // the file's POSIX path; for a file: URL its local path, if any
  mode_t mode = 0;         // the file's mode (0 for a URL)
  bool with_class = false;  // SEE_MASK_CLASSNAME with a class: a local application is asked for
  std::u16string_view parameters;  // lpParameters
};

// Opens the request through the portal when this process should (in a
// sandbox, /.flatpak-info, or with GIO_USE_PORTALS=1) and can (a session bus
// with the portal on it). True when the portal took the request: *error is
// then ERROR_SUCCESS (no process was started that the caller could wait
// for), ERROR_CANCELLED (the user cancelled), ERROR_DDE_FAIL (the portal
// refused or failed), ERROR_TIMEOUT (no answer in time), or a file error of
// the document. False when the caller should look the application up
// itself; *error is untouched, and *unfound is set to what the caller
// reports if its own lookup then finds nothing, when that is not the
// ERROR_NO_ASSOCIATION of a lookup that had the desktop's data to read: in
// a sandbox (where that data is out of sight) whose portal could not be
// asked, ERROR_DDE_FAIL for no bus or no portal on it, ERROR_DLL_NOT_FOUND
// for no D-Bus library. The bus's address, library and deadline are
// bus.h's.
bool open_through_portal(const Request &request, DWORD *error, DWORD *unfound);

}  // namespace host::portal
