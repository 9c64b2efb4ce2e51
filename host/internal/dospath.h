// Host-internal: the DOS namespace mapped onto POSIX paths.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace host {

// The POSIX path of a DOS path: a drive path (C:\x, C:/x), a relative or
// drive-relative name (made full as GetFullPathNameW does), or a
// \\?\unix/posix/path. The DOS form of a character that DOS names cannot
// hold (U+F000 plus it, utf.h) stands for that character; the POSIX form
// after \\?\unix/ is taken as written. Each component that exists is
// matched by its exact name first, otherwise by an entry equal to it
// ignoring case; components
// that do not exist are kept as written. ERROR_SUCCESS with *posix set, or
// the error code: ERROR_PATH_NOT_FOUND for a drive that is not mapped or a
// name outside every namespace this host has, ERROR_BAD_NETPATH for a UNC
// name, ERROR_INVALID_NAME for an empty name, or the error of reading the
// current directory.
DWORD posix_path_from_dos(std::u16string_view dos, std::string *posix);

// The same, and *missing set when the resolution itself found that the file
// does not exist while its directory does (the name is not there as written,
// and no entry of the directory equals it ignoring case), so that a caller
// that only asks after the file can answer ERROR_FILE_NOT_FOUND at once.
DWORD posix_path_from_dos(std::u16string_view dos, std::string *posix, bool *missing);

// The POSIX path that a DOS path names when every component exists as
// written: posix_path_from_dos without consulting the disk, so that a caller
// that is about to open the path can try it first and resolve letter case
// only when that open finds nothing. The same errors for names that have no
// POSIX path.
DWORD posix_path_as_written(std::u16string_view dos, std::string *posix);

// The DOS path (C:\...) of an absolute POSIX path, on the drive whose
// directory is the longest prefix of it, each component in its DOS form
// (utf.h); false when no drive holds it.
bool dos_path_from_posix(std::string_view posix, std::u16string *dos);

// ---- PATH in DOS form ----

// The value of a PATH variable as GetEnvironmentVariableW shows it: a value
// that is plainly in DOS form already (its first element, after empty ones
// and inside its double quote, begins with a drive letter, a colon and a
// backslash) as it stands; otherwise the POSIX form, split at
// ':', each directory as its DOS path (dos_form_of_posix; a relative one
// relative still, with '\' separators; an empty one "."), joined by ';', and
// an element that holds a ';' written in double quotes. (env_variables.cpp)
std::u16string dos_form_of_search_path(std::string_view value);

// The elements of a search list in DOS form, in order, as the program search
// reads them: split at each ';' outside double quotes, with one double quote
// taken from each end of an element; empty elements are left out. The one
// splitter of PATH in the host.
std::vector<std::u16string> search_path_elements(std::u16string_view list);

// The POSIX directories of the full paths (a drive's, or \\?\unix) among the
// elements of a search list in DOS form, in order, as posix_path_as_written
// gives them; relative elements are left out.
std::vector<std::string> posix_search_directories(std::u16string_view list);

// ---- The drive map ----

// One drive: its letter (upper case) and the POSIX directory it stands for,
// as written in the map with repeated and trailing slashes removed, and
// that directory's real path when it existed as the map was read (else empty).
struct Drive {
  char16_t letter;
  std::string root;
  std::string real_root;
};

// Parses a ZELK_DRIVES value ("C:=/;D:=/srv/data"): the valid entries,
// sorted by letter, with real_root left empty. An entry is valid when it is
// a letter, ':', '=' and an absolute path; other entries, and a letter that
// an earlier entry already mapped, are ignored. Empty when no entry is valid.
std::vector<Drive> parse_drive_map(std::string_view text);

// The drive map of this process: ZELK_DRIVES as parse_drive_map reads it,
// or C: = / when that variable is absent or has no valid entry. Read on the
// first use and kept; never empty.
std::shared_ptr<const std::vector<Drive>> drive_map();

// Forgets the kept drive map, so that the next use reads ZELK_DRIVES again.
// For tests that change the map.
void reset_drive_map();

// ---- Pure path rules, for GetFullPathNameW and its tests ----

// The full DOS path of name, given the DOS form of the current directory
// (C:\work, \\?\unix\tmp, \\server\share\dir). Lexical only: nothing on disk
// is consulted. '/' and '\' both separate and are written as '\'; "." and
// ".." are removed, ".." at a root stays there; "D:name" is relative to the
// current directory when D is its drive, else to D's root; "\name" is on the
// current directory's root; \\?\unix\... keeps its prefix and is normalised
// like a rooted path; a drive letter is written in upper case; a trailing
// separator is kept. ERROR_SUCCESS with *full set, or ERROR_INVALID_NAME for
// an empty name or a current directory that is not a full path.
DWORD full_dos_path(std::u16string_view name, std::u16string_view current_dir,
                    std::u16string *full);

// Whether name is written in the POSIX form of the \\?\unix namespace,
// "\\?\unix/...": a POSIX path as written, whose components only '/'
// separates and whose characters are all the file names' own ('\', '*' and
// '"' included). "\\?\unix\..." is the DOS form of such a path, in which the
// characters that DOS names cannot hold are written as U+F000 plus the
// character, as on a drive.
bool is_posix_form(std::u16string_view name);

// The DOS form of the current POSIX directory: its drive path, or \\?\unix
// and the POSIX path (with '\' separators) when no drive holds it.
// ERROR_SUCCESS with *dos set, or the error of reading the directory.
DWORD current_dos_directory(std::u16string *dos);

// The DOS form of an absolute POSIX path: dos_path_from_posix, or \\?\unix
// and the path with '\' separators when no drive holds it.
std::u16string dos_form_of_posix(std::string_view posix);

// The attributes of a file: FILE_ATTRIBUTE_DIRECTORY for a directory,
// FILE_ATTRIBUTE_READONLY when the user may not write it, and
// FILE_ATTRIBUTE_NORMAL when neither holds.
DWORD attributes_of(bool is_directory, bool writable);

}  // namespace host
