// Host-internal: the DOS namespace mapped onto POSIX paths.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace host {

// The POSIX path of a DOS path: a drive path (C:\x, C:/x), a relative or
// drive-relative name (made full as GetFullPathNameW does), or a
// \\?\unix/posix/path. Each component that exists is matched by its exact
// name first, otherwise by an entry equal to it ignoring case; components
// that do not exist are kept as written. ERROR_SUCCESS with *posix set, or
// the error code (ERROR_INVALID_DRIVE, ERROR_INVALID_NAME, ...).
DWORD posix_path_from_dos(std::u16string_view dos, std::string *posix);

// The DOS path (C:\...) of an absolute POSIX path, on the drive whose
// directory is the longest prefix of it; false when no drive holds it.
bool dos_path_from_posix(std::string_view posix, std::u16string *dos);

}  // namespace host
