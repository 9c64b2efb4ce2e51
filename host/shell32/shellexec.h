// Host-internal: the open verb over given desktop data.
#pragma once

#include <shellapi.h>

#include "desktop_data.h"

namespace host {

// ShellExecuteExW (its contract is in shellapi.h) over data, or with data
// null over DesktopData::of_process(), made when a document is first looked
// up (so that an allocation failure there is reported as any other):
// ShellExecuteExW itself passes null, the in-process tests data made afresh
// for each directory tree.
BOOL shell_execute(SHELLEXECUTEINFOW *info, xdg::DesktopData *data);

}  // namespace host
