// Window-manager services that a console program uses: show states, string resources.
#pragma once

#include "windef.h"

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// Copies string uID of the program's own resources (hInstance NULL or
// GetModuleHandleW(NULL)), in the language the environment chooses; with
// cchBufferMax 0 stores a read-only pointer to it in *(LPCWSTR *)lpBuffer.
// Returns its length in characters, 0 on failure (see GetLastError).
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
