// Host-internal: the open verb over given desktop data.
#pragma once

#include <shellapi.h>

#include "desktop_data.h"

namespace host {

// ShellExecuteExW (its contract is in shellapi.h) with data in place of
// DesktopData::of_process(): what ShellExecuteExW itself calls, and what the
// in-process tests call with data made afresh for each directory tree.
BOOL shell_execute(SHELLEXECUTEINFOW *info, xdg::DesktopData &data);

}  // namespace host
