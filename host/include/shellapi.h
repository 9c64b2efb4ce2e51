// The shell's verbs.
#pragma once

#include "windows.h"

#define SEE_MASK_DEFAULT 0x00000000u
#define SEE_MASK_CLASSNAME 0x00000001u
#define SEE_MASK_CLASSKEY 0x00000003u
#define SEE_MASK_IDLIST 0x00000004u
#define SEE_MASK_NOCLOSEPROCESS 0x00000040u
#define SEE_MASK_NOASYNC 0x00000100u
#define SEE_MASK_FLAG_DDEWAIT 0x00000100u
#define SEE_MASK_DOENVSUBST 0x00000200u
#define SEE_MASK_FLAG_NO_UI 0x00000400u
#define SEE_MASK_UNICODE 0x00004000u
#define SEE_MASK_NO_CONSOLE 0x00008000u

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_DLLNOTFOUND 32
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31

typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void *lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  };
  HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

static_assert(sizeof(SHELLEXECUTEINFOW) == 112);

// Opens lpFile with the verb "open" (lpVerb NULL, empty or "open" in any
// letter case). lpFile is a URL with a scheme ("https:", "mailto:", ...), a
// DOS path, or a relative name looked for in lpDirectory (else the current
// directory) and then, when bare, along PATH. An executable file is run with
// lpParameters split by the standard rules, in lpDirectory. Anything else is
// opened with the application that the freedesktop.org associations name
// for its MIME type (or that lpClass names with SEE_MASK_CLASSNAME: a
// desktop file id, with or without ".desktop", or a MIME type), its Exec line
// expanded with the document, lpParameters appended, in lpDirectory (else
// the entry's Path). No shell is involved, and one application is started
// at most.
// TRUE on success: hInstApp is above 32; with SEE_MASK_NOCLOSEPROCESS
// hProcess is the started process, otherwise its handle is closed.
// FALSE on failure, with the last error set and hInstApp holding SE_ERR_FNF
// (a missing file, or an entry whose program is not found), SE_ERR_PNF (a
// missing directory), SE_ERR_ACCESSDENIED, SE_ERR_OOM, SE_ERR_NOASSOC (no
// application, or another verb; ERROR_NO_ASSOCIATION) or ERROR_BAD_FORMAT
// (an executable that cannot be run); hProcess is then NULL. A NULL
// pExecInfo or a cbSize other than sizeof(SHELLEXECUTEINFOW) fails with
// ERROR_INVALID_PARAMETER and writes nothing.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW *pExecInfo);
