// Host-internal: the freedesktop.org lookups over this process's own
// directories, as ShellExecuteExW uses them.
//
// Every file is read at most once per process, on first need, and only the
// files that a lookup reaches are read. The caches are shared, so every call
// here is made with lookup_lock() held.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

#include "desktop_entry.h"
#include "mime.h"
#include "mimeapps.h"
#include "xdg_dirs.h"

namespace host::xdg {

std::mutex &lookup_lock();

// Forgets everything read so far, the environment included, so that the next
// lookup starts afresh (the tests change the XDG variables between cases).
// Takes lookup_lock() itself.
void reset_caches();

// The base directories of this process's environment (read once).
const BaseDirs &base_dirs();

// The MIME type of an existing file whose stat mode is mode, and how it was
// found: inode/directory and the other inode/* types for what is not a
// regular file (literal); for a regular file the checking order of
// decide_type over its name's globs and, when they do not settle it, its
// first sniff_length() bytes, read at once; an empty file that no glob
// names is text/plain (empty).
std::string mime_type_of_file(const std::string &posix_path, mode_t mode, TypeEvidence *evidence);

// How many leading bytes of a document sniffing reads: what the magic rules
// of all directories can reach, at most kSniffBytes (and kSniffBytes when
// there are no rules, for the text test).
size_t sniff_length();

// The aliases and parent types of all data directories.
const TypeRelations &type_relations();
// The same with only the aliases read so far: enough to compare types,
// which is all that a type with an application of its own needs.
const TypeRelations &type_aliases();

// An application ready to open a document.
struct Application {
  std::string id;
  std::string desktop_path;  // the desktop file, for %k
  DesktopEntry entry;
  ExecLine exec;
  std::string program;  // the program of the Exec line, found
};

enum class Lookup {
  found,
  no_association,  // nothing can open it
  not_installed,   // the named entry exists, but its program is not there
};

// The application for a MIME type (an alias means its canonical type),
// trying its declared parent types in turn, nearest first, when the type
// itself has none; never the implicit text/plain or
// application/octet-stream. Each candidate entry, why one was passed over
// and the one chosen go to the shell diagnostic channel.
Lookup application_for_type(const std::string &type, Application *app);

// The application for an lpClass value: a desktop file id (with or without
// ".desktop") when one is installed, otherwise a MIME type.
Lookup application_for_class(const std::string &cls, Application *app);

// How the process-wide entry cache sees one desktop file id.
enum class EntryState {
  absent,         // no such file, or Hidden=true
  unusable,       // not Type=Application, or no valid Exec line
  not_installed,  // TryExec or the Exec program is not found
  usable,
};

// Looks an id up in the applications directories in priority order (the
// first file found decides) and checks the entry. *layer receives the index
// of the data directory where it was found (-1 when none); *app, when not
// null, the application when usable; *why, when not null, why it is not
// usable ("not installed", "hidden", "TryExec program missing", ...).
EntryState lookup_entry(const std::string &id, int *layer, Application *app, const char **why = nullptr);

// The desktop entries of one applications directory by MIME type: its
// mimeinfo.cache when there is one, else the MimeType keys of its entries.
const IdTable &entries_of_data_dir(size_t data_index);

// Internal resets, called by reset_caches().
void reset_mime_cache();
void reset_entry_cache();
void reset_assoc_cache();

}  // namespace host::xdg
