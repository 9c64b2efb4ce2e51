// Host-internal: the desktop's data as this process sees it, and the
// lookups of the open verb over it.
//
// One object owns all of it: the snapshot of the environment it was made
// from (the base directories and PATH), the Shared MIME-info files, the
// association lists and the desktop entries, each read at most once, on
// first need, and only when a lookup reaches it; and the one lock under
// which they are read. The parsers it calls are pure functions of the
// files' bytes. The one other state of the shell is the session bus's
// (bus.h): its library and what a launch learnt of its bus, which the
// portal route and D-Bus activation share, and which no lookup of the
// desktop's data reads but to ask whether there is a bus.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "checking_order.h"
#include "desktop_entry.h"
#include "xdg_dirs.h"

namespace host::xdg {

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

class DesktopData {
 public:
  // The data of the environment that env shows, read now: the base
  // directories and the program directories of PATH are kept, and env is
  // not asked again. No file is read until a lookup needs it.
  explicit DesktopData(const EnvFn &env);
  ~DesktopData();
  DesktopData(const DesktopData &) = delete;
  DesktopData &operator=(const DesktopData &) = delete;

  // This process's data, made from its environment on the first call (the
  // open verb's first lookup) and kept for the life of the process.
  static DesktopData &of_process();

  // Each call below takes the lock for its whole lookup.

  // The MIME type of an existing file whose stat mode is mode, and how it
  // was found: inode/directory and the other inode/* types for what is not
  // a regular file; text/plain for an empty regular file, whatever its name
  // (as gio decides it); for another regular file the checking order of
  // decide_type over its name's globs and, when they do not settle it, its
  // first bytes (as many as the magic rules reach, at least those of the
  // text test), read at once and without blocking.
  std::string type_of_file(const std::string &posix_path, mode_t mode, TypeEvidence *evidence);

  // The application for a MIME type (an alias means its canonical type),
  // trying its declared parent types in turn, nearest first, when the type
  // itself has none; never the implicit text/plain or
  // application/octet-stream. Each candidate entry, why one was passed over
  // and the one chosen go to the shell diagnostic channel.
  Lookup application_for_type(const std::string &type, Application *app);

  // The application for an lpClass value: a desktop file id (with or without
  // ".desktop") when one is installed, otherwise a MIME type.
  Lookup application_for_class(const std::string &cls, Application *app);

  // The path of the program named name along the PATH that the data was made
  // with, as an Exec line's program is found; empty when there is none.
  std::string program_along_path(const std::string &name);

 private:
  class State;
  std::mutex lock_;
  std::unique_ptr<State> state_;
};

}  // namespace host::xdg
